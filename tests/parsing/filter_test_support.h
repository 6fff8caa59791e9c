// Helpers shared by the filter tests: run writes and describe results.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "parsing/filter.h"

namespace quenla::parsing {

// Readable failure messages.
inline void PrintTo(const FilterCitation& c, std::ostream* os) {
  *os << "{" << c.start_index << ".." << c.end_index << " '" << c.text << "'"
      << (c.is_thinking ? " thinking" : "");
  // Each source prints its tool call index, then its result indices each followed by a comma, then
  // its document ids.
  for (const Source& s : c.sources) {
    *os << " " << s.tool_call_index << ":[";
    for (std::size_t i : s.tool_result_indices) *os << i << ",";
    *os << "]";
    for (const std::string& id : s.document_ids) *os << " id='" << id << "'";
  }
  *os << "}";
}

// gtest finds these PrintTo overloads by argument-dependent lookup because they sit in the types'
// namespace, so a failed comparison prints every field of both results.
inline void PrintTo(const FilterAggregatedResult& r, std::ostream* os) {
  *os << "{content=" << (r.content ? "'" + *r.content + "'" : "none")
      << " reasoning=" << (r.reasoning ? "'" + *r.reasoning + "'" : "none");
  for (const FilterCitation& c : r.citations) {
    *os << " citation=";
    PrintTo(c, os);
  }
  for (const AccumulatedToolCall& t : r.tool_calls) {
    *os << " tool#" << t.index << "(id='" << t.id << "' name='" << t.name << "' args='"
        << t.arguments << "'";
    for (const FilterToolParameter& p : t.processed_params) {
      *os << " " << p.name << "=" << p.value_delta;
    }
    *os << ")";
  }
  for (const SearchQueryDelta& q : r.search_queries)
    *os << " query" << q.index << "='" << q.text << "'";
  *os << "}";
}

}  // namespace quenla::parsing

namespace quenla::parsing::testing {

// One aggregated result per write.
inline std::vector<FilterAggregatedResult> write_each(FilterImpl& filter,
                                                      const std::vector<std::string>& pieces) {
  std::vector<FilterAggregatedResult> out;
  // Each write is aggregated on its own, so a write with no output compares equal to an empty
  // result.
  for (const std::string& piece : pieces) out.push_back(aggregate(filter.write_text(piece)));
  return out;
}

// These builders fill one field and leave every other field empty, matching results that carry a
// single kind of output.
inline FilterAggregatedResult content(std::string text) {
  FilterAggregatedResult r;
  r.content = std::move(text);
  return r;
}

inline FilterAggregatedResult reasoning(std::string text) {
  FilterAggregatedResult r;
  r.reasoning = std::move(text);
  return r;
}

// In the tests each delta is written as {index, text}, the order PrintTo also uses.
inline FilterAggregatedResult queries(std::vector<SearchQueryDelta> q) {
  FilterAggregatedResult r;
  r.search_queries = std::move(q);
  return r;
}

// A stream written piece by piece, with the aggregated result expected from
// each write and from the final flush.
struct StreamCase {
  const char* name;
  FilterOptions options;
  std::vector<std::string> writes;
  std::vector<FilterAggregatedResult> expected;
  // Defaults to an empty result, so cases that leave nothing held need not name it.
  FilterAggregatedResult flushed = {};
};

inline void run_stream_case(const StreamCase& c) {
  SCOPED_TRACE(c.name);
  FilterImpl f = new_filter(c.options.clone());
  const std::vector<FilterAggregatedResult> got = write_each(f, c.writes);
  // An ASSERT here stops a miscounted case before the loop indexes past either vector.
  ASSERT_EQ(got.size(), c.expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], c.expected[i]) << "write " << i << ": " << c.writes[i];
  }
  EXPECT_EQ(f.flush_partials(), c.flushed);
  // Every stream case must end stopped once it has been flushed.
  EXPECT_TRUE(f.stopped());
}

}  // namespace quenla::parsing::testing
