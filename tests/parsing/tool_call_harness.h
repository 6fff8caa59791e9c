// Test helpers for the JSON tool-call parser: a harness that drives a
// FilterAction the way the filter core does (keep the unconsumed rest, append
// the next piece, offer it all again), and the plain re-parsing measure of a
// JSON value, the oracle of JsonValueScanner.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/action_filter.h"
#include "parsing/json_value_scanner.h"
#include "parsing/types.h"
#include "util/utf8.h"

namespace quenla::parsing::testing {

class ActionHarness {
 public:
  explicit ActionHarness(ToolCallSettings settings) : settings_(settings) {}

  // One write: the core hands over only whole characters.
  void write(std::string_view piece) {
    pending_.append(piece);
    const std::size_t hold = util::incomplete_suffix_length(pending_);
    buffer_.append(pending_, 0, pending_.size() - hold);
    pending_.erase(0, pending_.size() - hold);
    offer();
  }
  // End of stream: the rest is offered once more.
  void finish() { offer(); }
  // The block ends (its unconsumed rest is dropped) and a new one begins.
  void start_block() {
    buffer_.clear();
    pending_.clear();
    action_.start_block();
  }

  ToolCallSettings& settings() { return settings_; }
  const std::string& buffer() const { return buffer_; }
  const std::vector<FilterOutput>& events() const { return events_; }

 private:
  void offer() {
    if (buffer_.empty()) return;
    HandlerResult r = action_.parse_actions(buffer_, settings_);
    // The contract: never more than offered, and only whole characters.
    EXPECT_LE(r.consumed, buffer_.size());
    EXPECT_TRUE(util::is_char_boundary(buffer_, r.consumed)) << buffer_;
    for (auto& e : r.events) events_.push_back(std::move(e));
    buffer_.erase(0, r.consumed);
  }

  ToolCallSettings settings_;
  FilterAction action_;
  std::string buffer_;
  std::string pending_;
  std::vector<FilterOutput> events_;
};

// Tool-call deltas merged per index, in index order.
inline std::vector<AccumulatedToolCall> merge_tool_calls(const std::vector<FilterOutput>& events) {
  return aggregate(events).tool_calls;
}

// Feeds `pieces` to a fresh parser and returns the merged tool calls.
inline std::vector<AccumulatedToolCall> run_pieces(const ToolCallSettings& settings,
                                                   const std::vector<std::string>& pieces) {
  ActionHarness h(settings);
  for (const auto& p : pieces) h.write(p);
  h.finish();
  return merge_tool_calls(h.events());
}

// The plain measure: append the new text one character at a time and parse
// the whole after each. Quadratic; the oracle for JsonValueScanner. A value
// that parses only without the depth limit ends there, not complete.
inline std::optional<JsonValueEnd> find_valid_json_value_plain(std::string_view so_far,
                                                               std::string_view new_text) {
  std::string whole(so_far);
  std::size_t i = 0;
  while (i < new_text.size()) {
    const std::size_t len = util::decode_at(new_text, i).length;
    whole.append(new_text.substr(i, len));
    i += len;
    if (is_complete_json_value(whole)) return JsonValueEnd{i, true};
    if (!whole.starts_with("\xEF\xBB\xBF") && nlohmann::json::accept(whole)) {
      return JsonValueEnd{i, false};
    }
  }
  return std::nullopt;
}

}  // namespace quenla::parsing::testing
