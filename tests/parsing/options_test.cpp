#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// What a filter made from `options` reads from a model output written in
// the given pieces: the answer, the reasoning, each tool call as "id name
// arguments", the number of citations and the search queries.
struct Read {
  std::string content;
  std::string reasoning;
  std::vector<std::string> calls;
  std::size_t citations = 0;
  std::vector<std::string> queries;
  bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Read& r) {
  os << "content '" << r.content << "' reasoning '" << r.reasoning << "' calls [";
  for (const auto& c : r.calls) os << "'" << c << "' ";
  os << "] citations " << r.citations << " queries [";
  for (const auto& q : r.queries) os << "'" << q << "' ";
  return os << "]";
}

Read read(const FilterOptions& options, const std::vector<std::string>& pieces) {
  const FilterAggregatedResult r = new_filter(options.clone()).process_full(pieces);
  Read out{r.content.value_or(""), r.reasoning.value_or(""), {}, r.citations.size(), {}};
  for (const auto& call : r.tool_calls)
    out.calls.push_back(call.id + " " + call.name + " " + call.arguments);
  for (const auto& query : r.search_queries) {
    if (out.queries.size() <= query.index) out.queries.resize(query.index + 1);
    out.queries[query.index] += query.text;
  }
  return out;
}

// A format-3/4 output: text before any token, a plan, a JSON action with a
// call id, an answer with a citation in the newer syntax, text after the
// answer, a text span and trailing blanks.
const std::string kJsonActionOutput =
    "first<|START_THINKING|>plan<|END_THINKING|>mid"
    "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": 1}}]"
    "<|END_ACTION|>gone<|START_RESPONSE|>r <zv>cited</zv: 0:[0]><|END_RESPONSE|>gone"
    "<|START_TEXT|>t  ";
// A format-5 output: the same with plix tool calls in nested values.
const std::string kPlixOutput =
    "first<|END_THINKING|>mid<plix:tool_calls><plix:tool_call id=\"0\" name=\"f\">"
    "<plix:value name=\"a\" type=\"json\">1</plix:value></plix:tool_call></plix:tool_calls>"
    "gone<|START_TEXT|>t <zv>cited</zv: 0:[0]><|END_TEXT|>gone  ";

TEST(FilterOptions, FormatPresetsReadTheirFormat) {
  struct Case {
    const char* name;
    FilterOptions options;
    std::vector<std::string> output;
    Read expected;
  };
  const std::string action =
      "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": "
      "1}}]<|END_ACTION|>";
  const Case cases[] = {
      // Starts in the answer; no text spans.
      {"vlr3",
       FilterOptions().vlr3(),
       {kJsonActionOutput},
       {"firstmidr cited", "plan", {"0 f {\"a\": 1}"}, 1, {}}},
      // Starts in reasoning; text spans are answers too.
      {"vlr4",
       FilterOptions().vlr4(),
       {kJsonActionOutput},
       {"midr citedt", "firstplan", {"0 f {\"a\": 1}"}, 1, {}}},
      {"vlr5",
       FilterOptions().vlr5(),
       {kPlixOutput},
       {"midt cited", "first", {"0 f {\"a\": 1}"}, 1, {}}},
      // Without the tool tokens an action is answer text.
      {"vlr4 then no_tools",
       FilterOptions().vlr4().no_tools(),
       {kJsonActionOutput},
       {"mid" + action + "goner citedt", "firstplan", {}, 1, {}}},
      {"plain text by default",
       FilterOptions(),
       {"a<|START_TEXT|>b  "},
       {"a<|START_TEXT|>b  ", "", {}, 0, {}}},
      // The older plain-text formats start ignoring text.
      {"handle_rag",
       FilterOptions().handle_rag(),
       {"noise Answer: dropped Grounded answer: g  "},
       {"g", "", {}, 0, {}}},
      {"handle_multi_hop",
       FilterOptions().handle_multi_hop().stream_tool_actions(),
       {"noise Plan: p Action: [{\"tool_name\": \"f\", \"parameters\": {\"q\": 1}}] Relevant "
        "Documents: 0 Cited Documents: 0 Grounded answer: g"},
       {" g", "p", {" f {\"q\": 1}"}, 0, {}}},
      {"handle_search_query",
       FilterOptions().handle_search_query(),
       {"noise Search:", " a", " |||", " b", "\n", "c"},
       {"", "", {}, 0, {"a", "b", "c"}}},
      // The rag tokens join the format-4 ones, and the start is ignored.
      {"vlr4 then handle_rag",
       FilterOptions().vlr4().handle_rag(),
       {"first<|START_TEXT|>t<|END_TEXT|> Grounded answer: g"},
       {"t g", "", {}, 0, {}}},
      // A preset removes only its own two tokens: the text spans stay.
      {"vlr3 after vlr5",
       FilterOptions().vlr5().vlr3(),
       {kJsonActionOutput},
       {"firstmidr citedt", "plan", {"0 f {\"a\": 1}"}, 1, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.options, c.output), c.expected);
  }
}

TEST(FilterOptions, LaterFormatPresetsWin) {
  for (const std::string& text : {kJsonActionOutput, kPlixOutput}) {
    SCOPED_TRACE(text);
    const std::vector<std::string> output = {text};
    EXPECT_EQ(read(FilterOptions().vlr4().vlr5(), output), read(FilterOptions().vlr5(), output));
    EXPECT_EQ(read(FilterOptions().vlr5().vlr4(), output), read(FilterOptions().vlr4(), output));
  }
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
