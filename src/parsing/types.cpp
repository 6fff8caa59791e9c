/*
 * Folds the events of one operation into one result in a single pass, moving each event's strings
 * and lists out instead of copying them, so the events passed in are not left intact. Texts go to
 * `reasoning` or `content` according to the event's flag. Citations and search queries are
 * appended in event order. Tool-call deltas merge into one call per index, and a single sort at
 * the end puts the calls in order. All three public entry points share one fold and differ only in
 * whether texts are gathered.
 */
#include "parsing/types.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quenla::parsing {
namespace {

bool by_index(const AccumulatedToolCall& a, const AccumulatedToolCall& b) {
  return a.index < b.index;
}

}  // namespace

// The events are taken by value, so the fold's moves empty this function's own list and not the
// caller's.
FilterAggregatedResult aggregate(std::vector<FilterOutput> events) {
  return aggregate_events(events);
}

namespace {

FilterAggregatedResult fold(std::span<FilterOutput> events, bool texts) {
  FilterAggregatedResult result;
  for (FilterOutput& event : events) {
    if (texts && !event.text.empty()) {
      // The first text is moved in whole and later ones are appended, so "ab" then "c" gives
      // "abc".
      std::optional<std::string>& target = event.is_reasoning ? result.reasoning : result.content;
      if (target) {
        target->append(event.text);
      } else {
        target = std::move(event.text);
      }
    }
    // While the result has no citations, the event's list is taken whole by move; only later lists
    // are moved in element by element.
    if (result.citations.empty()) {
      result.citations = std::move(event.citations);
    } else {
      result.citations.insert(result.citations.end(),
                              std::make_move_iterator(event.citations.begin()),
                              std::make_move_iterator(event.citations.end()));
    }
    if (event.tool_call_delta) {
      FilterToolCallDelta& delta = *event.tool_call_delta;
      // One write touches few calls, most often the one it touched last: a
      // list searched from its end, sorted once at the end, costs less than
      // a tree.
      auto it = std::find_if(result.tool_calls.rbegin(), result.tool_calls.rend(),
                             [&](const AccumulatedToolCall& c) { return c.index == delta.index; });
      // An unseen index gets a new call at the back, which `rbegin()` then points at.
      if (it == result.tool_calls.rend()) {
        result.tool_calls.emplace_back().index = delta.index;
        it = result.tool_calls.rbegin();
      }
      AccumulatedToolCall& call = *it;
      if (!delta.id.empty()) call.id = std::move(delta.id);
      if (!delta.name.empty()) call.name = std::move(delta.name);
      // The first piece of the arguments is moved in, and later pieces are appended in arrival
      // order.
      if (call.arguments.empty()) {
        call.arguments = std::move(delta.arguments);
      } else {
        call.arguments.append(delta.arguments);
      }
      if (delta.processed_param) {
        FilterToolParameter& param = *delta.processed_param;
        // Consecutive pieces of one parameter join into one entry, and a different name starts a
        // new entry: pieces named a, a, b give two entries.
        if (!call.processed_params.empty() && call.processed_params.back().name == param.name) {
          call.processed_params.back().value_delta.append(param.value_delta);
        } else {
          call.processed_params.push_back(std::move(param));
        }
      }
    }
    if (event.search_query) result.search_queries.push_back(std::move(*event.search_query));
  }
  // Ascending by index; the indices are distinct.
  if (!std::is_sorted(result.tool_calls.begin(), result.tool_calls.end(), by_index)) {
    std::sort(result.tool_calls.begin(), result.tool_calls.end(), by_index);
  }
  return result;
}

}  // namespace

FilterAggregatedResult aggregate_events(std::span<FilterOutput> events) {
  return fold(events, true);
}

FilterAggregatedResult aggregate_events_without_texts(std::span<FilterOutput> events) {
  return fold(events, false);
}

}  // namespace quenla::parsing
