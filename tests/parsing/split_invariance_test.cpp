// Feeding a model output in one write, token by token, or split at any
// character boundary gives the same joined content, reasoning, citations,
// tool calls and search queries. To cover a new markup, add a fixture to
// kFixtures below.
//
// Not every output is split-invariant, by design: an opening tag with
// attributes ("<zv x>") streams as plain text when its closing tag comes in a
// later write; a separator's effects take place before the text in front of
// it is handled; a stop sequence emits the buffered text as it stands, markup
// included; a closing tag in front of an opening one holds the rest of the
// block. Such outputs are tested with their expected results elsewhere.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "parsing/filter.h"
#include "parsing/filter_test_support.h"
#include "parsing/joined_result.h"

namespace quenla::parsing {
namespace {

// A named model output and the filter options it is read under; every way of cutting `text` into
// writes must give the same Joined result as the single write.
struct Fixture {
  const char* name;
  FilterOptions options;
  std::string text;
};

// The vlr4 preset plus start_in_answer, shared by fixtures whose text has no opening token in
// front of the answer.
FilterOptions vlr4_answer() {
  return FilterOptions().vlr4().start_in_answer();
}

// Built once, on the first call, as a function-local static and returned by reference, so every
// test iteration walks the same list. Each fixture must produce a non-empty result, which the test
// checks before comparing.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> kFixtures = {
      {"format 4 reasoning and answer", FilterOptions().vlr4(),
       "<|START_THINKING|>I should  look\tthis up.<|END_THINKING|>"
       "<|START_RESPONSE|>The answer is 42. <|END_RESPONSE|>"},
      {"format 4 answer with citations", FilterOptions().vlr4(),
       "<|START_RESPONSE|>Hello <zv>world</zv: 0:[1,2]> and <zv>more text</zv: 1:[0], 2:[3]>."
       "<|END_RESPONSE|>"},
      {"format 4 citations in reasoning", FilterOptions().vlr4(),
       "<|START_THINKING|>Per <zv>the doc</zv: 0:[0]>, yes.<|END_THINKING|>"
       "<|START_TEXT|>Yes <zv>it is</zv: 0:[0]>.<|END_TEXT|>"},
      {"citation markup near-misses", vlr4_answer(),
       "a < b <z d </zv e <zv>f</zv: 0:[2] g</zv: 0:[3]> h <<zv>i</zv: 1:[1]>"},
      {"document ids",
       [] {
         // The lambda builds the options in place, so this fixture with a document id table can
         // sit in the same brace list as the others.
         FilterOptions o = vlr4_answer();
         o.document_id_table = {{"d0", "d1"}, {"e0"}};
         return o;
       }(),
       "x <zv>y</zv: 0:[1],1:[0,5]> z"},
      {"non-ASCII text and citations", vlr4_answer(),
       "\xC3\xA9t\xC3\xA9 <zv>\xE2\x82\xAC 5</zv: 0:[0]> \xF0\x9F\x98\x80 done\xE2\x80\x83 x"},
      {"format 3 legacy-free answer", FilterOptions().vlr3(),
       "Sure <zv>cited</zv: 0:[0]> text<|END_RESPONSE|>ignored"},
      {"format 5 reasoning and answer", FilterOptions().vlr5(),
       "<|START_THINKING|>plan<|END_THINKING|><|START_RESPONSE|>done <zv>x</zv: "
       "0:[0]><|END_RESPONSE|>"},
      {"legacy citations in a rag answer", FilterOptions().handle_rag(),
       "Relevant Documents: 0\nGrounded answer: The sky <zv: 0>is blue</zv: 0>, <zv: 1,2>yes</zv: "
       "1,2>."},
      {"held markup in front of tokens", FilterOptions().vlr4(),
       "<|START_THINKING|>think <zv<|END_THINKING|>hello<<|START_RESPONSE|>See <zv x"
       "<|START_TEXT|>ab <<|END_TEXT|><|START_RESPONSE|>a <zv>b</zv: 0:[1]> c <zv<|END_RESPONSE|>"},
      {"held open citation in front of a token",
       FilterOptions().vlr4().start_in_answer().stream_non_grounded_answer(),
       "a <zv>b c</zv: 0:[1]> d <zv>e<|END_RESPONSE|><|START_RESPONSE|>f"},
      {"held citations with stream_non_grounded_answer",
       FilterOptions().vlr4().start_in_answer().stream_non_grounded_answer(),
       "  a <zv>b c</zv: 0:[1]> d <zv>e"},
      {"exclusive stop", FilterOptions().vlr4().start_in_answer().with_exclusive_stops({"<eos>"}),
       "Hi there  you <eos> never"},
      {"inclusive stop", FilterOptions().vlr4().start_in_answer().with_inclusive_stops({"<eos>"}),
       "Hi there <eos> never"},
      {"stop in ignored text", FilterOptions().handle_rag().with_exclusive_stops({"<eos>"}),
       "Relevant: x <b> y<eos>z"},
      {"plain text with trimming", FilterOptions().with_left_trimmed().with_right_trimmed(),
       " \n a  b \t c \n "},
      {"chunked plain text", FilterOptions().with_chunk_size(3), "abc def <ghi> jkl"},
      {"search query without separators", FilterOptions().handle_search_query(),
       "Ignored Search: what is  the weather"},
      {"multi-hop", FilterOptions().handle_multi_hop().stream_tool_actions(),
       "Plan: look it up Relevant Documents: 1 Grounded answer: It <zv: 0>is</zv: 0>."},
      {"format 3 JSON tool calls, raw arguments", FilterOptions().vlr3(),
       "<|START_RESPONSE|>Looking.<|END_RESPONSE|><|START_ACTION|>[\n  {\"tool_call_id\": \"0\", "
       "\"tool_name\": \"search\", \"parameters\": {\n      \"query\": \"two  words \\\"q\\\"\", "
       "\"n\": [1, {\"a\": \"}\"}]\n  }},\n  {\"tool_call_id\": \"1\", \"tool_name\": \"none\", "
       "\"parameters\": {}}, {\"tool_call_id\": \"2\", \"tool_name\": \"caf\xC3\xA9\", "
       "\"parameters\": {\"t\": \"\xE2\x98\x83 \xF0\x9F\x98\x80\"}}\n]<|END_ACTION|>"},
      {"format 3 JSON tool calls, processed parameters, a call cut by its block",
       FilterOptions().vlr3().stream_processed_params(),
       "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"a\", \"parameters\": "
       "{\"q\": \"cut  off <|END_ACTION|><|START_ACTION|>[{\"tool_call_id\": \"1\", "
       "\"tool_name\": \"b\", \"parameters\": {}}, {\"tool_call_id\": \"2\", \"tool_name\": "
       "\"c\", \"parameters\": {\"x\":  {\"y\": [1 , 2]} , \"flag\": true, \"s\": \" a  b \"}}]"
       "<|END_ACTION|>"},
      {"format 5 nested plix tool calls", FilterOptions().vlr5(),
       "<|START_THINKING|>plan<|END_THINKING|><plix:tool_calls>\n"
       R"(<plix:tool_call id="1" name="f"><plix:value name="q" type="raw">hi </pl</plix:value>)"
       R"(<plix:value name="opts" type="dict"><plix:value name="n" type="json"> 3 </plix:value>)"
       R"(<plix:value name="tags" type="list"><plix:value type="raw">a&amp;</plix:value>)"
       R"(<plix:value type="json"></plix:value></plix:value></plix:value></plix:tool_call>)"
       "\n < plix:tool_call\u00a0id=\"2\" name=\"g\" ><\u3000plix:value name=\"e\" "
       "type=\"dict\" ></ plix:value\n></plix:tool_call >\n"
       "</plix:tool_calls><|START_RESPONSE|>done<|END_RESPONSE|>"},
      {"format 5 nested plix with processed params",
       FilterOptions().vlr5().stream_processed_params(),
       "<plix:tool_calls>"
       R"(<plix:tool_call id="1" name="f"><plix:value name="q" type="raw">hi</plix:value>)"
       R"(<plix:value name="l" type="list"><plix:value type="json">[1]</plix:value>)"
       R"(<plix:value type="dict"></plix:value></plix:value></plix:tool_call>)"
       "</plix:tool_calls>"},
      {"flat plix tool calls with entities",
       FilterOptions().vlr5().plix_nested_xml(false).plix_decode_xml_text(true),
       "<plix:tool_calls>\n"
       R"(<plix:tool_call id="a&amp;b" name="f"><plix:tool_param name="q">x &lt; y &amp;&amp; "z"</plix:tool_param>)"
       R"(<plix:tool_param name="n" string="false">{"k": [1, 2]}</plix:tool_param></plix:tool_call>)"
       "\n"
       R"(<plix:tool_call name="g"><plix:tool_param name="e" string="false"> </plix:tool_param></plix:tool_call>)"
       "\n</plix:tool_calls><|START_RESPONSE|>ok<|END_RESPONSE|>"},
      {"plix call cut by the end of its block", FilterOptions().vlr5(),
       R"(<plix:tool_calls><plix:tool_call id="a" name="f"><plix:value name="d" type="dict">)"
       R"(<plix:value name="s">ab</plix:tool_calls><|START_RESPONSE|>x<|END_RESPONSE|>)"
       R"(<plix:tool_calls><plix:tool_call id="b" name="g"><plix:value name="n" type="json">1)"
       R"(</plix:value></plix:tool_call></plix:tool_calls>)"},
  };
  // The reference stays valid for the whole program, as the vector is static.
  return kFixtures;
}

}  // namespace

// Found by GoogleTest through the namespace of Joined.
void PrintTo(const Joined& j, std::ostream* os) {
  *os << "{content='" << j.content << "' reasoning='" << j.reasoning << "' citations=[";
  // Only the number of sources per citation is printed, so a failing comparison shows differing
  // citation text but not which sources differ.
  for (const auto& [text, sources] : j.citations)
    *os << "'" << text << "'/" << sources.size() << " ";
  *os << "] tool_calls=" << j.tool_calls.size() << " queries=[";
  // Search queries print with their index, so a query that lands under another index after a cut
  // is visible.
  for (const auto& [i, q] : j.search_queries) *os << i << ":'" << q << "' ";
  *os << "]}";
}

namespace {

// Each run builds a fresh filter from its own clone of the fixture options, so runs share no
// state. The events of every write are aggregated and added into one Joined, and flush_partials at
// the end releases what the filter still holds, which matters most for the single-write reference.
Joined run_pieces(const Fixture& f, const std::vector<std::string>& pieces) {
  FilterImpl filter = new_filter(f.options.clone());
  Joined joined;
  for (const std::string& piece : pieces) joined.add(aggregate(filter.write_text(piece)));
  joined.add(filter.flush_partials());
  return joined;
}

// True at the end of the text or where the byte is not a UTF-8 continuation byte (10xxxxxx). In
// "\xC3\xA9", index 1 holds 0xA9, and 0xA9 & 0xC0 is 0x80, so no piece may end there.
bool is_boundary(const std::string& text, std::size_t i) {
  return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// Token by token: each special token and stop sequence is one piece, other
// text comes in pieces of up to three characters.
std::vector<std::string> tokenize(const Fixture& f) {
  // The tokens are the special tokens and both stop lists; find_partial reports the earliest
  // complete one in the rest of the text.
  std::vector<std::string> tokens;
  for (const auto& [t, m] : f.options.special_tokens) tokens.push_back(t);
  for (const std::string& t : f.options.inclusive_stops) tokens.push_back(t);
  for (const std::string& t : f.options.exclusive_stops) tokens.push_back(t);
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < f.text.size()) {
    const filter::PartialMatch m = filter::find_partial(std::string_view(f.text).substr(i), tokens);
    // A complete token right at `i` becomes a piece of its own, as a model emits a special token
    // in one step.
    if (m.kind == filter::MatchKind::Complete && m.position == 0) {
      pieces.emplace_back(m.token);
      i += m.token.size();
      continue;
    }
    // Otherwise up to three characters are taken, skipping continuation bytes so no piece ends
    // inside a character; in "\xE2\x82\xAC 5" the first character alone is three bytes.
    std::size_t end = i;
    for (int chars = 0; chars < 3 && end < f.text.size(); ++chars) {
      ++end;
      while (!is_boundary(f.text, end)) ++end;
    }
    // A token found further on ends the piece in front of it, so a token is never split. For
    // "abc<|START_THINKING|>" at i = 0, position 3 limits the piece to "abc". Position is above
    // zero here, so the piece is never empty and the loop always advances; a partial match is not
    // cut, so a held prefix is split like any text.
    if (m.kind == filter::MatchKind::Complete) end = std::min(end, i + m.position);
    pieces.push_back(f.text.substr(i, end - i));
    i = end;
  }
  return pieces;
}

// The single write is the reference. It is checked against process_full_text, token-by-token
// writes, one character per write, every two-way split on a character boundary and 20 rounds of
// random pieces.
TEST(SplitInvariance, EverySplitGivesTheSameJoinedResult) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const Joined whole = run_pieces(f, {f.text});
    // Guards against a fixture whose options drop everything, which would let every later
    // comparison pass without testing anything.
    EXPECT_FALSE(whole == Joined{}) << "a fixture must produce something";

    // process_full_text runs on its own filter, so its result cannot lean on state left by the
    // streamed run.
    FilterImpl full = new_filter(f.options.clone());
    Joined one_shot;
    one_shot.add(full.process_full_text(f.text));
    EXPECT_EQ(one_shot, whole) << "process_full_text";

    EXPECT_EQ(run_pieces(f, tokenize(f)), whole) << "token by token";

    // Each piece is one whole character: one byte for ASCII, two to four for other characters.
    std::vector<std::string> bytes;
    for (std::size_t i = 0; i < f.text.size();) {
      std::size_t end = i + 1;
      while (!is_boundary(f.text, end)) ++end;
      bytes.push_back(f.text.substr(i, end - i));
      i = end;
    }
    EXPECT_EQ(run_pieces(f, bytes), whole) << "one character per write";

    // Every cut lands on a character boundary, matching the writes of valid UTF-8 that the file's
    // opening comment promises invariance for.
    for (std::size_t i = 1; i < f.text.size(); ++i) {
      if (!is_boundary(f.text, i)) continue;
      EXPECT_EQ(run_pieces(f, {f.text.substr(0, i), f.text.substr(i)}), whole) << "split at " << i;
    }

    // The fixed seed makes the random cuts the same on every run, so a failing round number can be
    // reproduced.
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> pieces;
      for (std::size_t i = 0; i < f.text.size();) {
        // A piece is 1 to 7 bytes, capped at the end of the text, then stretched to the next
        // boundary. The inner loop always stops, since is_boundary is true at text.size().
        std::size_t end = std::min(f.text.size(), i + 1 + rng() % 7);
        while (!is_boundary(f.text, end)) ++end;
        pieces.push_back(f.text.substr(i, end - i));
        i = end;
      }
      // The round number in the message identifies which seeded cutting failed.
      EXPECT_EQ(run_pieces(f, pieces), whole) << "random pieces, round " << round;
    }
  }
}

}  // namespace
}  // namespace quenla::parsing
