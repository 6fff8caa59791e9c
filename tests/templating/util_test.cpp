// Special-token escaping, template values of tools and documents, and
// RawJsonString.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "templating/json_helpers.h"
#include "templating/util.h"
#include "util/utf8.h"

namespace quenla::templating {
namespace {

using testing::compact;
using testing::parse;

// Each case runs escape_special_tokens on its input and table. The cases pin down how the table is
// applied. Entries are applied one after another in table order. Each pass scans left to right
// without overlap and does not rescan what it inserted. For example, {"a","<b>"},{"b","B"} turns
// "a b" into "<b> b", and then into "<B> B".
TEST(EscapeSpecialTokens, Table) {
  struct Case {
    const char* name;
    EscapeTable table;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"empty table", {}, "<|A|> x", "<|A|> x"},
      {"every occurrence", {{"<T>", "[T]"}}, "<T>a<T><T", "[T]a[T]<T"},
      {"no overlap, left to right", {{"aa", "b"}}, "aaa", "ba"},
      {"not searched inside the inserted value", {{"a", "aa"}}, "aba", "aabaa"},
      // The smaller key's value holds the larger key: rewritten by both.
      {"chained forward", {{"a", "<b>"}, {"b", "B"}}, "a b", "<B> B"},
      // The larger key's value holds the smaller key: never touched again.
      {"not chained backward", {{"a", "A"}, {"b", "<a>"}}, "a b", "A <a>"},
      {"empty key between characters", {{"", "|"}}, "ab", "|a|b|"},
      {"empty key on empty text", {{"", "|"}}, "", "|"},
      {"empty key keeps characters whole", {{"", "."}}, "é😀", ".é.😀."},
      {"empty key keeps ill-formed runs whole", {{"", "."}}, "a\xE2\x82z", ".a.\xE2\x82.z."},
      {"empty key first, then the others see its output", {{"", "x"}, {"xa", "Y"}}, "aa", "YYx"},
      {"empty value removes", {{"<|END|>", ""}}, "a<|END|>b", "ab"},
      {"utf-8 key", {{"é", "e"}}, "café é", "cafe e"},
  };
  // The case name labels a failing expectation, since the loop otherwise hides which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(escape_special_tokens(c.input, c.table), c.output) << c.name;
  }
}

// An empty key matches at every character boundary, so the function must step past each insertion
// instead of finding the same empty match again.
TEST(EscapeSpecialTokens, EmptyKeyNeverLoopsAndStaysValid) {
  EscapeTable table{{"", "<>"}, {"<", "&lt;"}};
  std::string text;
  // 1000 copies make 2000 three-byte characters, so there are 2001 boundaries for the empty key.
  for (int i = 0; i < 1000; ++i) text += "日本";
  std::string out = escape_special_tokens(text, table);
  EXPECT_TRUE(util::is_valid_utf8(out));
  // Each of the 2001 insertions of "<>" grows by 2 bytes. The second entry then rewrites its "<"
  // as "&lt;", which adds 3 more bytes. That gives 5 bytes per boundary, written as 4 for "&lt;"
  // plus 1 for ">".
  EXPECT_EQ(out.size(), text.size() + 2001 * (4 + 1));
}

// The texts are matched as one joined text. A match that crosses a join puts its whole value into
// the text where the match starts. The following texts lose the bytes it consumed, so
// "x<A","BC",">y" becomes "x_","","y". The empty key is applied within each text alone, unlike the
// other keys.
TEST(EscapeJoinedSpecialTokens, Table) {
  struct Case {
    const char* name;
    EscapeTable table;
    std::vector<std::string_view> texts;
    std::vector<std::string> output;
  };
  const EscapeTable t{{"<T>", "[T]"}};
  const Case cases[] = {
      {"one text as escape_special_tokens", t, {"a<T>b<T"}, {"a[T]b<T"}},
      {"no match over a join: each text alone", t, {"<T>x", "y<T>"}, {"[T]x", "y[T]"}},
      {"a match over a join lands where it starts", t, {"a<", "T>b"}, {"a[T]", "b"}},
      {"a match at a text's start stays there", t, {"a", "<T>"}, {"a", "[T]"}},
      {"over three texts", {{"<ABC>", "_"}}, {"x<A", "BC", ">y"}, {"x_", "", "y"}},
      {"an empty text between", t, {"<", "", "T>"}, {"[T]", "", ""}},
      {"left to right without overlap over the join", {{"aa", "b"}}, {"a", "aa"}, {"b", "a"}},
      // An earlier entry's value meets the next text: the later entry sees it.
      {"passes see the joined output", {{"#", "<"}, {"<T>", "[T]"}}, {"#", "T>"}, {"[T]", ""}},
      {"the empty key within each text", {{"", "|"}}, {"a", "", "b"}, {"|a|", "|", "|b|"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_joined_special_tokens(c.texts, c.table), c.output) << c.name;
  }
}

// Joined, the results are what escaping the joined text gives, for every
// way of cutting it.
TEST(EscapeJoinedSpecialTokens, JoinedResultsAreTheJoinedTextEscaped) {
  // Later keys match in the values of earlier ones, and keys overlap.
  const EscapeTable table{{"<T>", "[T]"}, {"T>", "}"}, {"]a", "<T>"}, {"aa", "a"}};
  const std::string text = "aa<T>a<<T>>Taaa<T";
  // All pairs i <= j cut the 17-byte text into three pieces, including empty ones, which gives
  // 18*19/2 = 171 cuts.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    for (std::size_t j = i; j <= text.size(); ++j) {
      const std::string_view v(text);
      const std::vector<std::string_view> texts{v.substr(0, i), v.substr(i, j - i), v.substr(j)};
      std::string joined;
      for (const std::string& s : escape_joined_special_tokens(texts, table)) joined += s;
      // Concatenated, the pieces must equal the escape of the whole text, whatever the cut points.
      EXPECT_EQ(joined, escape_special_tokens(text, table)) << "cut at " << i << ", " << j;
    }
  }
}

// Object keys and string values are escaped at every depth, while numbers, booleans and null pass
// through unchanged.
TEST(EscapeDocument, KeysValuesAndDepth) {
  EscapeTable table{{"<T>", "[T]"}};
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {R"({})", R"({})"},
      {R"({"a<T>":"<T>","n":[1,2.5,true,null,{"k":["x<T>"]}]})",
       R"({"a[T]":"[T]","n":[1,2.5,true,null,{"k":["x[T]"]}]})"},
      // Two keys that escape alike: one member, the later value, the first position.
      {R"({"[T]":1,"m":2,"<T>":3})", R"({"[T]":3,"m":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(escape_document_special_tokens(parse(c.input), table).value()), c.output);
  }
  // With an empty table, keys come back unchanged.
  EXPECT_EQ(compact(escape_document_special_tokens(parse(R"({"<T>":1})"), {}).value()),
            R"({"<T>":1})");
  // escape_value_special_tokens also accepts a bare value: a string is escaped and a number is
  // returned as it was.
  EXPECT_EQ(compact(escape_value_special_tokens(JsonValue("<T>"), table).value()), "\"[T]\"");
  EXPECT_EQ(compact(escape_value_special_tokens(JsonValue(7), table).value()), "7");

  // Past the depth limit: an error, not a stack overflow.
  JsonValue deep = JsonValue::array();
  // Each round wraps the previous value as the "k" member of a new object. This gives kMaxDepth +
  // 5 levels of objects around an empty array.
  for (std::size_t i = 0; i < json::kMaxDepth + 5; ++i) {
    JsonValue outer = JsonValue::object();
    outer["k"] = std::move(deep);
    deep = std::move(outer);
  }
  auto r = escape_document_special_tokens(deep, table);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "JSON serialization error: recursion limit exceeded");
  // The Jinja document conversion reaches the same limit and fails too.
  EXPECT_FALSE(docs_to_template_jinja({deep}, table).ok());
}

// Names and descriptions come back already JSON-escaped, so the template shows `web\"search` as it
// would appear inside a JSON string. The schema becomes JSON text with ", " and ": " separators,
// in its original key order.
TEST(TemplateValues, Tools) {
  std::vector<Tool> tools(2);
  tools[0] = {"web\"search", "Finds\tthings", parse(R"({"type":"object","p":{"q":["a,b:c"]}})")};
  tools[1] = {"<T>", "", JsonValue::object()};
  auto out = tools_to_template(tools).value();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(compact(out[0]),
            R"({"name":"web\\\"search","definition":{"description":"Finds\\tthings",)"
            R"("json_schema":"{\"type\": \"object\", \"p\": {\"q\": [\"a,b:c\"]}}"}})");
  // Tool texts are not escaped for special tokens; an empty schema is "{}".
  EXPECT_EQ(out[1]["name"], "<T>");
  EXPECT_EQ(out[1]["definition"]["json_schema"], "{}");
  // No tools give an empty list, not an error.
  EXPECT_TRUE(tools_to_template({}).value().empty());
}

// The Liquid form is one escaped JSON text per document, with spaced separators. The Jinja form is
// a JSON value.
TEST(TemplateValues, Documents) {
  EscapeTable table{{"<T>", "[T]"}};
  std::vector<JsonObject> docs = {parse(R"({"title":"a<T>","n":[1,{"x":null}]})"),
                                  JsonValue::object()};
  auto liquid = docs_to_template(docs, table).value();
  ASSERT_EQ(liquid.size(), 2u);
  EXPECT_EQ(liquid[0], R"({"title": "a[T]", "n": [1, {"x": null}]})");
  EXPECT_EQ(liquid[1], "{}");
  auto jinja = docs_to_template_jinja(docs, table).value();
  EXPECT_EQ(compact(jinja[0]), R"({"title":"a[T]","n":[1,{"x":null}]})");
  EXPECT_TRUE(docs_to_template({}, table).value().empty());
  EXPECT_TRUE(docs_to_template_jinja({}, table).value().empty());
}

// to_compact_json parses the text and rewrites it in compact form. For example, 1.50 becomes 1.5,
// 1e2 becomes 100.0 and -0 becomes 0. A repeated key keeps its first position and its later value.
TEST(RawJsonString, WrittenAsItsValue) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"{ }", "{}"},
      {" [1.50, 1e2, -0, 7] ", "[1.5,100.0,0,7]"},
      {R"({"b": 1, "a": {"c": "x y"}, "b": 2})", R"({"b":2,"a":{"c":"x y"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(RawJsonString{c.text}.to_compact_json().value(), c.written);
  // Empty input, truncated input, trailing text and an extra bracket are all reported as Json-kind
  // parse errors.
  for (const char* bad : {"", "{\"a\":", "{} x", "[1]]"}) {
    auto r = RawJsonString{bad}.to_compact_json();
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), QuenlaError::Kind::Json);
    EXPECT_TRUE(r.error().display().starts_with("JSON serialization error: parse error")) << bad;
  }
}

}  // namespace
}  // namespace quenla::templating
