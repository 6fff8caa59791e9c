// Render, then read back: every conversation of the corpus is rendered
// through every built-in text of its formats, and each closed chatbot turn
// of the prompt goes through the output filter of that format. The filter
// must find what went into the turn: the tool calls with their numbers,
// names and arguments (equal as JSON values) and the citations with their
// spans, sources and the document ids the numbering files under them. The
// turn that brings the top-level documents reads back as its one call.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conversation/prompt_render_ids.h"
#include "parsing/options.h"
#include "template_test_support.h"
#include "templating/round_trip_support.h"

namespace quenla::templating::testing {
namespace {

using conversation::Message;
using conversation::Role;

// The filter settings that read what `name` writes.
parsing::FilterOptions filter_options_for(const std::string& name) {
  switch (format_of(name)) {
    case 3:
      return parsing::FilterOptions().vlr3();
    case 4:
      return parsing::FilterOptions().vlr4();
  }
  parsing::FilterOptions o;
  o.vlr5();
  if (name == "vlr5-strict.jinja") o.plix_nested_xml(false).plix_decode_xml_text(true);
  if (name == "vlr5-no-escape.jinja") o.plix_nested_xml(false).plix_decode_xml_text(false);
  return o;
}

TEST(RoundTrip, ChatbotTurnsReadBackAsTheCallsAndCitationsThatWentIn) {
  // The turn that brings the top-level documents: call 0, no arguments.
  Message document_turn;
  document_turn.role = Role::Chatbot;
  document_turn.tool_calls.push_back({"", "direct-injected-document", "{}"});
  // Per built-in text: the conversations rendered, and the calls and
  // citations read back from their turns.
  struct Counts {
    std::size_t calls = 0, citations = 0;
  };
  std::map<std::string, Counts> read;
  std::set<std::string> conversations;
  for (const CorpusCase& c : corpus_cases()) {
    SCOPED_TRACE(c.conversation + " / " + c.name);
    const RenderVlr4Options o =
        read_render_vlr4_options([&] {
          json::JsonValue common = c.options;
          for (const char* key : {"safety_mode", "citation_quality", "skip_preamble"})
            common.erase(key);
          return common;
        }())
            .value();
    const std::string prompt = prompt_of_value(c.name, c.options);
    const auto ids = conversation::PromptRenderIds::from_messages(o.messages, o.documents);
    parsing::FilterOptions filter_options = filter_options_for(c.name);
    filter_options.with_message_history(o.messages, o.documents);
    const bool raw_names = format_of(c.name) == 5;
    const bool reasoning_shown = o.reasoning_type != conversation::ReasoningType::Disabled;
    std::vector<const Message*> chatbot_messages;
    for (const Message& m : o.messages) {
      if (m.role == Role::Chatbot) chatbot_messages.push_back(&m);
    }
    Counts& counts = read[c.name];
    conversations.insert(c.conversation);
    std::size_t next_message = 0;
    for (const std::string& turn : chatbot_turns(prompt)) {
      if (turn.find("direct-injected-document") != std::string::npos) {
        check_turn(turn, filter_options, {document_turn, ids, false, true});
        continue;
      }
      ASSERT_LT(next_message, chatbot_messages.size()) << turn;
      const TurnRead turn_read = check_turn(turn, filter_options,
                                            {*chatbot_messages[next_message++], ids,
                                             !o.documents.empty(), raw_names, reasoning_shown});
      counts.calls += turn_read.calls;
      counts.citations += turn_read.citations;
    }
    EXPECT_EQ(next_message, chatbot_messages.size());
  }
  // Every conversation of the corpus rendered, and every built-in text read
  // back calls and citations: a corpus that yields fewer cases tests less.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(QUENLA_TEMPLATE_CORPUS_DIR)) {
    if (entry.path().extension() == ".json") files.insert(entry.path().stem().string());
  }
  EXPECT_FALSE(files.empty());
  EXPECT_EQ(conversations, files);
  for (int format : {3, 4, 5}) {
    for (const std::string& name : builtin_names(format)) {
      SCOPED_TRACE(name);
      EXPECT_GT(read[name].calls, 0u);
      EXPECT_GT(read[name].citations, 0u);
    }
  }
}

}  // namespace
}  // namespace quenla::templating::testing
