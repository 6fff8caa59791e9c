// The parser's events and results: what the mode handlers report
// (FilterOutput) and what every caller receives once the events of one
// operation are merged (FilterAggregatedResult, built by `aggregate`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "conversation/citation.h"

namespace quenla::parsing {

// The filter's modes, one byte, values 0 to 9 in this order.
enum class FilterMode : std::uint8_t {
  PlainText = 0,
  Ignore = 1,
  ToolAction = 2,
  Reasoning = 3,
  NonGroundedAnswer = 4,
  GroundedAnswer = 5,
  InclusiveStop = 6,
  ExclusiveStop = 7,
  SearchQuery = 8,
  NextSearchQuery = 9,
};

// Citations are records of the conversation layer: the renderer reads them
// from messages, the parser produces them.
using conversation::FilterCitation;
using conversation::Source;

struct SearchQueryDelta {
  std::size_t index = 0;
  std::string text;
  bool operator==(const SearchQueryDelta&) const = default;
};

struct FilterToolParameter {
  std::string name;
  std::string value_delta;
  bool operator==(const FilterToolParameter&) const = default;
};

struct FilterToolCallDelta {
  std::size_t index = 0;
  std::string id;
  std::string name;
  std::optional<FilterToolParameter> processed_param;
  std::string arguments;
  bool operator==(const FilterToolCallDelta&) const = default;
};

struct FilterOutput {
  // Declared, so that `events.emplace_back()` does not value-initialize the
  // record, which would zero all of its bytes first (over 300, most of them
  // in the absent tool-call piece): a cost that a short write feels.
  FilterOutput() noexcept {}

  std::string text;
  std::optional<SearchQueryDelta> search_query;
  std::vector<FilterCitation> citations;
  std::optional<FilterToolCallDelta> tool_call_delta;
  bool is_reasoning = false;
  bool operator==(const FilterOutput&) const = default;
};

struct AccumulatedToolCall {
  std::size_t index = 0;
  std::string id;
  std::string name;
  std::string arguments;
  std::vector<FilterToolParameter> processed_params;
  bool operator==(const AccumulatedToolCall&) const = default;
};

struct FilterAggregatedResult {
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::vector<AccumulatedToolCall> tool_calls;
  std::vector<FilterCitation> citations;
  std::vector<SearchQueryDelta> search_queries;
  bool operator==(const FilterAggregatedResult&) const = default;
};

// Merges the events of one operation into one result. Never fails.
FilterAggregatedResult aggregate(std::vector<FilterOutput> events);
// The same on events the caller keeps: their texts and lists are moved out,
// so a caller may clear and reuse its list (and its memory) for the next
// operation.
FilterAggregatedResult aggregate_events(std::span<FilterOutput> events);
// The same without `content` and `reasoning`: the events' texts are left
// untouched, for a caller that joins them itself.
FilterAggregatedResult aggregate_events_without_texts(std::span<FilterOutput> events);

}  // namespace quenla::parsing
