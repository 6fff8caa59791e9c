#include "parsing/types.h"

#include <iterator>
#include <map>
#include <utility>

namespace quenla::parsing {

FilterAggregatedResult aggregate(std::vector<FilterOutput> events) {
  FilterAggregatedResult result;
  // Keyed by index, so the calls come out in ascending order.
  std::map<std::size_t, AccumulatedToolCall> calls;
  for (FilterOutput& event : events) {
    if (!event.text.empty()) {
      std::optional<std::string>& target = event.is_reasoning ? result.reasoning : result.content;
      if (target) {
        target->append(event.text);
      } else {
        target = std::move(event.text);
      }
    }
    if (result.citations.empty()) {
      result.citations = std::move(event.citations);
    } else {
      result.citations.insert(result.citations.end(),
                              std::make_move_iterator(event.citations.begin()),
                              std::make_move_iterator(event.citations.end()));
    }
    if (event.tool_call_delta) {
      FilterToolCallDelta& delta = *event.tool_call_delta;
      auto [it, inserted] = calls.try_emplace(delta.index);
      AccumulatedToolCall& call = it->second;
      if (inserted) call.index = delta.index;
      if (!delta.id.empty()) call.id = std::move(delta.id);
      if (!delta.name.empty()) call.name = std::move(delta.name);
      call.arguments.append(delta.arguments);
      if (delta.processed_param) {
        FilterToolParameter& param = *delta.processed_param;
        if (!call.processed_params.empty() && call.processed_params.back().name == param.name) {
          call.processed_params.back().value_delta.append(param.value_delta);
        } else {
          call.processed_params.push_back(std::move(param));
        }
      }
    }
    if (event.search_query) result.search_queries.push_back(std::move(*event.search_query));
  }
  result.tool_calls.reserve(calls.size());
  for (auto& [index, call] : calls) result.tool_calls.push_back(std::move(call));
  return result;
}

}  // namespace quenla::parsing
