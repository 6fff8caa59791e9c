// What a streaming caller has after joining the results of all its calls:
// the split-invariance test and the filter fuzz target compare these.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "parsing/types.h"

namespace quenla::parsing {

// Joins the aggregated results of successive filter calls into one value, so two runs over
// differently split input can be compared with the defaulted ==.
struct Joined {
  std::string content;
  std::string reasoning;
  std::vector<std::pair<std::string, std::vector<Source>>> citations;
  std::map<std::size_t, AccumulatedToolCall> tool_calls;
  std::map<std::size_t, std::string> search_queries;
  bool operator==(const Joined&) const = default;

  // Text is appended, citations are kept in arrival order, and tool calls are merged into the
  // entry with the same index. An id or name replaces the stored one only when it is non-empty, so
  // a later chunk without an id keeps the earlier id.
  void add(const FilterAggregatedResult& r) {
    if (r.content) content += *r.content;
    if (r.reasoning) reasoning += *r.reasoning;
    for (const FilterCitation& c : r.citations) citations.emplace_back(c.text, c.sources);
    for (const AccumulatedToolCall& call : r.tool_calls) {
      AccumulatedToolCall& into = tool_calls[call.index];
      into.index = call.index;
      if (!call.id.empty()) into.id = call.id;
      if (!call.name.empty()) into.name = call.name;
      into.arguments += call.arguments;
      for (const FilterToolParameter& p : call.processed_params) {
        // A parameter with the same name as the last stored one extends its value. For example,
        // ("q","a") then ("q","b") join to ("q","ab"), but ("q","a"), ("n","1"), ("q","b") stay
        // three entries.
        if (!into.processed_params.empty() && into.processed_params.back().name == p.name) {
          into.processed_params.back().value_delta += p.value_delta;
        } else {
          into.processed_params.push_back(p);
        }
      }
    }
    // Query text is joined per index, so pieces of one query that arrive in different calls become
    // one string.
    for (const SearchQueryDelta& q : r.search_queries) search_queries[q.index] += q.text;
  }
};

}  // namespace quenla::parsing
