#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "parsing/filter.h"
#include "parsing/options.h"

namespace quenla::parsing {
namespace {

using M = FilterMode;

std::set<std::string> keys(const FilterOptions& o) {
  std::set<std::string> out;
  for (const auto& [k, v] : o.special_tokens) out.insert(k);
  return out;
}

TEST(FilterOptions, Defaults) {
  const FilterOptions o;
  const FilterOptionsFields& f = o.fields();
  EXPECT_TRUE(f.inclusive_stops.empty());
  EXPECT_TRUE(f.exclusive_stops.empty());
  EXPECT_TRUE(f.special_tokens.empty());
  EXPECT_TRUE(f.document_id_table.empty());
  EXPECT_EQ(f.chunk_size, 1u);
  EXPECT_FALSE(f.left_trimmed || f.right_trimmed || f.stream_non_grounded_answer ||
               f.stream_tool_actions || f.stream_processed_params || f.expect_tool_call_id ||
               f.vlr3_citation_format || f.plix_tool_calls || f.plix_nested_xml);
  EXPECT_TRUE(f.plix_decode_xml_text);
  EXPECT_EQ(f.initial_mode, M::PlainText);
}

TEST(FilterOptions, FormatPresetTables) {
  struct Case {
    const char* name;
    FilterOptions options;
    std::map<std::string, M> tokens;
    bool plix;
    M initial;
  };
  const std::map<std::string, M> common = {{"<|START_RESPONSE|>", M::GroundedAnswer},
                                           {"<|END_RESPONSE|>", M::Ignore},
                                           {"<|START_THINKING|>", M::Reasoning},
                                           {"<|END_THINKING|>", M::GroundedAnswer}};
  auto with = [&](std::map<std::string, M> extra) {
    extra.insert(common.begin(), common.end());
    return extra;
  };
  const std::vector<Case> cases = {
      {"vlr3", FilterOptions().vlr3(),
       with({{"<|START_ACTION|>", M::ToolAction}, {"<|END_ACTION|>", M::Ignore}}), false,
       M::GroundedAnswer},
      {"vlr4", FilterOptions().vlr4(),
       with({{"<|START_ACTION|>", M::ToolAction},
             {"<|END_ACTION|>", M::Ignore},
             {"<|START_TEXT|>", M::GroundedAnswer},
             {"<|END_TEXT|>", M::Ignore}}),
       false, M::Reasoning},
      {"vlr5", FilterOptions().vlr5(),
       with({{"<plix:tool_calls>", M::ToolAction},
             {"</plix:tool_calls>", M::Ignore},
             {"<|START_TEXT|>", M::GroundedAnswer},
             {"<|END_TEXT|>", M::Ignore}}),
       true, M::Reasoning},
      // Later presets win where they touch the same token or flag.
      {"vlr5 after vlr4", FilterOptions().vlr4().vlr5(),
       with({{"<plix:tool_calls>", M::ToolAction},
             {"</plix:tool_calls>", M::Ignore},
             {"<|START_TEXT|>", M::GroundedAnswer},
             {"<|END_TEXT|>", M::Ignore}}),
       true, M::Reasoning},
      {"vlr4 after vlr5", FilterOptions().vlr5().vlr4(),
       with({{"<|START_ACTION|>", M::ToolAction},
             {"<|END_ACTION|>", M::Ignore},
             {"<|START_TEXT|>", M::GroundedAnswer},
             {"<|END_TEXT|>", M::Ignore}}),
       false, M::Reasoning},
      {"vlr4 then no_tools", FilterOptions().vlr4().no_tools(),
       with({{"<|START_TEXT|>", M::GroundedAnswer}, {"<|END_TEXT|>", M::Ignore}}), false,
       M::Reasoning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterOptionsFields& f = c.options.fields();
    const std::map<std::string, M> tokens(f.special_tokens.begin(), f.special_tokens.end());
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_TRUE(f.right_trimmed && f.stream_tool_actions && f.expect_tool_call_id &&
                f.vlr3_citation_format);
    EXPECT_EQ(f.plix_tool_calls, c.plix);
    EXPECT_EQ(f.plix_nested_xml, c.plix);
    EXPECT_EQ(f.plix_decode_xml_text, !c.plix);
    EXPECT_EQ(f.initial_mode, c.initial);
    EXPECT_FALSE(f.left_trimmed || f.stream_non_grounded_answer || f.stream_processed_params);
  }
}

TEST(FilterOptions, PlainPresets) {
  const FilterOptions rag = FilterOptions().handle_rag();
  EXPECT_EQ(keys(rag), (std::set<std::string>{"Grounded answer:", "Answer:"}));
  EXPECT_EQ(rag.special_tokens.at("Answer:"), M::NonGroundedAnswer);
  EXPECT_EQ(rag.initial_mode, M::Ignore);
  EXPECT_TRUE(rag.right_trimmed);
  EXPECT_FALSE(rag.fields().stream_tool_actions);

  const FilterOptions hop = FilterOptions().handle_multi_hop();
  EXPECT_EQ(keys(hop),
            (std::set<std::string>{"Grounded answer:", "Answer:", "Plan:", "Reflection:", "Action:",
                                   "Relevant Documents:", "Cited Documents:"}));
  EXPECT_EQ(hop.special_tokens.at("Reflection:"), M::Reasoning);
  EXPECT_EQ(hop.special_tokens.at("Action:"), M::ToolAction);
  EXPECT_EQ(hop.special_tokens.at("Cited Documents:"), M::Ignore);

  const FilterOptions search = FilterOptions().handle_search_query();
  EXPECT_EQ(keys(search), (std::set<std::string>{"Search:", "|||", "\n"}));
  EXPECT_EQ(search.special_tokens.at("\n"), M::NextSearchQuery);

  // handle_rag after vlr4: ten tokens, initial mode Ignore, vlr4 flags kept.
  const FilterOptions both = FilterOptions().vlr4().handle_rag();
  EXPECT_EQ(both.special_tokens.size(), 10u);
  EXPECT_EQ(both.initial_mode, M::Ignore);
  EXPECT_TRUE(both.fields().stream_tool_actions && both.vlr3_citation_format);
}

TEST(FilterOptions, SettersChangeOneFieldEach) {
  FilterOptions o;
  o.with_left_trimmed()
      .with_right_trimmed()
      .stream_non_grounded_answer()
      .stream_tool_actions()
      .stream_processed_params()
      .plix_decode_xml_text(false)
      .plix_nested_xml(true)
      .with_chunk_size(0)
      .start_in_answer();
  const FilterOptionsFields& f = o.fields();
  EXPECT_TRUE(f.left_trimmed && f.right_trimmed && f.stream_non_grounded_answer &&
              f.stream_tool_actions && f.stream_processed_params && f.plix_nested_xml);
  EXPECT_FALSE(f.plix_decode_xml_text || f.expect_tool_call_id || f.vlr3_citation_format ||
               f.plix_tool_calls);
  EXPECT_EQ(f.chunk_size, 0u);
  EXPECT_EQ(f.initial_mode, M::GroundedAnswer);
  o.plix_decode_xml_text(true);
  EXPECT_TRUE(o.fields().plix_decode_xml_text);
}

TEST(FilterOptions, StopListsAreReplacedWholeAndSurvivePresets) {
  FilterOptions o;
  o.with_inclusive_stops({"a", "b"}).with_inclusive_stops({"c"}).with_exclusive_stops({"x"});
  o.document_id_table = {{"doc"}};
  o.vlr4().handle_rag().vlr5().no_tools();
  EXPECT_EQ(o.inclusive_stops, std::vector<std::string>{"c"});
  EXPECT_EQ(o.exclusive_stops, std::vector<std::string>{"x"});
  EXPECT_EQ(o.document_id_table, (DocumentIdTable{{"doc"}}));
  o.with_inclusive_stops({});
  EXPECT_TRUE(o.inclusive_stops.empty());
}

TEST(FilterOptions, RemoveTokenAndClone) {
  FilterOptions o = FilterOptions().vlr4();
  const FilterOptions before = o.clone();
  o.remove_token("not a token");
  EXPECT_EQ(keys(o), keys(before));
  o.remove_token("<|START_THINKING|>");
  EXPECT_EQ(o.special_tokens.count("<|START_THINKING|>"), 0u);
  // The clone is deep: the change did not reach it.
  EXPECT_EQ(before.special_tokens.count("<|START_THINKING|>"), 1u);
}

TEST(FilterOptions, FilterTakesItsOwnCopy) {
  FilterOptions o = FilterOptions().with_exclusive_stops({"<eos>"});
  FilterImpl f = new_filter(o.clone());
  o.with_exclusive_stops({});
  EXPECT_EQ(aggregate(f.write_text("a<eos>b")).content, "a");
}

}  // namespace
}  // namespace quenla::parsing
