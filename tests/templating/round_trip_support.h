// Render, then read back: the checks shared by the round-trip tests of
// caller templates (templating/round_trip_test.cpp) and of the built-in
// texts (builtin_templates/round_trip_test.cpp). A rendered chatbot turn goes
// through the output filter of its format, which must find the tool calls
// and citations of the message it was rendered from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "conversation/prompt_render_ids.h"
#include "conversation/records.h"
#include "json/json.h"
#include "parsing/filter.h"
#include "parsing/options.h"

namespace quenla::templating::testing {

// The bodies of the closed chatbot turns of a prompt, in order.
inline std::vector<std::string> chatbot_turns(const std::string& prompt) {
  const std::string open = "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>";
  const std::string close = "<|END_OF_TURN_TOKEN|>";
  std::vector<std::string> turns;
  for (std::size_t at = prompt.find(open); at != std::string::npos; at = prompt.find(open, at)) {
    at += open.size();
    const std::size_t end = prompt.find(close, at);
    if (end == std::string::npos) break;
    turns.push_back(prompt.substr(at, end - at));
  }
  return turns;
}

// Tool-call arguments as a JSON value. The filter reports a call whose
// parameters are the empty object without any argument text.
inline json::JsonValue arguments_value(const std::string& text) {
  if (text.empty()) return json::JsonValue::object();
  auto value = json::parse_json(text);
  return value ? *value : json::JsonValue("not JSON: " + text);
}

// What the filter reads from the turn of `message`, given the numbering of
// its conversation (`has_documents`: top-level documents took number 0):
// the calls with their numbers, names (`raw_names`: as given; otherwise as
// the JSON text wrote them, escapes included) and arguments, and the
// citations with the document ids filed under their sources, those in
// reasoning only when the prompt shows reasoning.
struct TurnExpectation {
  const conversation::Message& message;
  const conversation::PromptRenderIds& ids;
  bool has_documents = false;
  bool raw_names = false;
  bool reasoning_shown = true;
};

struct TurnRead {
  std::size_t calls = 0;
  std::size_t citations = 0;
};

// Reads `turn` with `options` and checks it against `expected`; returns how
// many calls and citations the filter read.
inline TurnRead check_turn(const std::string& turn, const parsing::FilterOptions& options,
                           const TurnExpectation& expected) {
  SCOPED_TRACE(turn);
  parsing::FilterImpl filter = parsing::new_filter(options.clone());
  const parsing::FilterAggregatedResult parsed = filter.process_full_text(turn);
  const conversation::Message& message = expected.message;
  EXPECT_EQ(parsed.tool_calls.size(), message.tool_calls.size());
  for (std::size_t i = 0; i < std::min(parsed.tool_calls.size(), message.tool_calls.size()); ++i) {
    const auto& call = message.tool_calls[i];
    std::size_t number = expected.has_documents ? 1 : 0;
    while (number < expected.ids.tool_call_ids.size() &&
           expected.ids.tool_call_ids[number] != call.id) {
      ++number;
    }
    EXPECT_EQ(parsed.tool_calls[i].id, std::to_string(number));
    EXPECT_EQ(parsed.tool_calls[i].name,
              expected.raw_names ? call.name : json::json_escape_string(call.name));
    EXPECT_EQ(arguments_value(parsed.tool_calls[i].arguments), arguments_value(call.parameters));
  }
  std::vector<conversation::FilterCitation> citations;
  for (conversation::FilterCitation citation : message.citations) {
    if (citation.is_thinking && !expected.reasoning_shown) continue;
    for (auto& source : citation.sources) {
      for (std::size_t result : source.tool_result_indices) {
        source.document_ids.push_back(
            expected.ids.document_ids.at(source.tool_call_index).at(result));
      }
    }
    citations.push_back(std::move(citation));
  }
  EXPECT_EQ(parsed.citations, citations);
  return {parsed.tool_calls.size(), parsed.citations.size()};
}

}  // namespace quenla::templating::testing
