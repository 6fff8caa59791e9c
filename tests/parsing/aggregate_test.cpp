/*
 * Checks aggregate, which folds a list of filter outputs into one result. Answer text and
 * reasoning are joined separately, and tool-call deltas merge per call index in index order. A
 * parameter piece joins the entry before it only when that entry has the same name. Search-query
 * pieces and citations keep event order. Small builders make one output of each kind.
 */
#include <gtest/gtest.h>

#include "parsing/types.h"

namespace quenla::parsing {
namespace {

FilterOutput text(std::string t, bool reasoning = false) {
  FilterOutput o;
  o.text = std::move(t);
  o.is_reasoning = reasoning;
  return o;
}

// Empty id, name or arguments strings add nothing when merged, which lets later pieces carry only
// arguments.
FilterOutput tool(std::size_t index, std::string id, std::string name, std::string args,
                  std::optional<FilterToolParameter> param = std::nullopt) {
  FilterOutput o;
  o.tool_call_delta =
      FilterToolCallDelta{index, std::move(id), std::move(name), std::move(param), std::move(args)};
  return o;
}

FilterOutput query(std::size_t index, std::string t) {
  FilterOutput o;
  o.search_query = SearchQueryDelta{index, std::move(t)};
  return o;
}

TEST(Aggregate, EmptyListGivesEmptyResult) {
  EXPECT_EQ(aggregate({}), FilterAggregatedResult{});
}

TEST(Aggregate, TextsJoinPerKindAndEmptyTextsAddNothing) {
  const FilterAggregatedResult r = aggregate({text("Hel"), text("think", true), text("lo")});
  EXPECT_EQ(r.content, "Hello");
  EXPECT_EQ(r.reasoning, "think");
  // Empty texts leave both fields unset rather than set to empty strings.
  const FilterAggregatedResult empty = aggregate({text(""), text("", true)});
  EXPECT_FALSE(empty.content.has_value());
  EXPECT_FALSE(empty.reasoning.has_value());
}

TEST(Aggregate, ToolCallPiecesMergePerIndexInIndexOrder) {
  // Index 1 arrives first, yet the result puts index 0 first. The arguments "[1," and "2]" join
  // into "[1,2]".
  const FilterAggregatedResult r = aggregate({
      tool(1, "c2", "other", ""),
      tool(0, "c1", "search", ""),
      tool(0, "", "", "[1,"),
      tool(0, "", "", "2]"),
  });
  ASSERT_EQ(r.tool_calls.size(), 2u);
  EXPECT_EQ(r.tool_calls[0], (AccumulatedToolCall{0, "c1", "search", "[1,2]", {}}));
  EXPECT_EQ(r.tool_calls[1].index, 1u);
  EXPECT_EQ(r.tool_calls[1].name, "other");
}

TEST(Aggregate, ParametersMergeOnlyWithTheLastOne) {
  // "\"hel" and "lo\"" join into "\"hello\"". After "limit", a later "query" opens a new entry
  // instead of joining the first one.
  const FilterAggregatedResult r = aggregate({
      tool(0, "", "", "", FilterToolParameter{"query", "\"hel"}),
      tool(0, "", "", "", FilterToolParameter{"query", "lo\""}),
      tool(0, "", "", "", FilterToolParameter{"limit", "3"}),
      tool(0, "", "", "", FilterToolParameter{"query", "x"}),
  });
  ASSERT_EQ(r.tool_calls.size(), 1u);
  EXPECT_EQ(
      r.tool_calls[0].processed_params,
      (std::vector<FilterToolParameter>{{"query", "\"hello\""}, {"limit", "3"}, {"query", "x"}}));
}

TEST(Aggregate, SearchQueryPiecesAndCitationsKeepEventOrder) {
  FilterOutput cited = text("w");
  cited.citations = {FilterCitation{0, 1, "w", {}, false}};
  const FilterAggregatedResult r = aggregate({query(0, "a"), query(1, "c"), query(0, "b"), cited});
  EXPECT_EQ(r.search_queries, (std::vector<SearchQueryDelta>{{0, "a"}, {1, "c"}, {0, "b"}}));
  ASSERT_EQ(r.citations.size(), 1u);
  EXPECT_EQ(r.citations[0].text, "w");
}

}  // namespace
}  // namespace quenla::parsing
