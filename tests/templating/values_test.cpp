// The template values of the tools and the top-level documents, in the
// form of each engine.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "templating/documents.h"
#include "templating/json_helpers.h"
#include "templating/tools.h"

namespace quenla::templating {
namespace {

using testing::compact;
using testing::parse;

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
  EXPECT_TRUE(tools_to_template({}).value().empty());
}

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

// The Jinja form of a tool is a "function" object. Its name and description are JSON-escaped as in
// the Liquid form, but its parameters stay a JSON object and are not turned into text.
TEST(TemplateValues, JinjaToolsAndDocuments) {
  std::vector<Tool> tools = {{"a\"b", "line\nbreak", parse(R"({"type": "object", "x": 1})")}};
  EXPECT_EQ(compact(JsonValue(tools_to_template_jinja(tools))),
            R"([{"type":"function","function":{"name":"a\\\"b","description":"line\\nbreak",)"
            R"("parameters":{"type":"object","x":1}}}])");
  // The Jinja documents are escaped with the given table before they become template values.
  std::vector<JsonObject> documents = {parse(R"({"t": "<T>", "n": 2})")};
  EXPECT_EQ(compact(JsonValue(docs_to_template_jinja(documents, {{"<T>", "[T]"}}).value())),
            R"([{"t":"[T]","n":2}])");
}

// The same nesting as in the escaping tests, kMaxDepth + 5 objects deep, is used here.
TEST(TemplateValues, DocumentsPastTheDepthLimitFailInBothForms) {
  JsonValue deep = JsonValue::array();
  for (std::size_t i = 0; i < json::kMaxDepth + 5; ++i) {
    JsonValue outer = JsonValue::object();
    outer["k"] = std::move(deep);
    deep = std::move(outer);
  }
  // The depth limit applies even with an empty table. An empty table gives no special tokens to
  // rewrite, yet both forms must still fail.
  for (const EscapeTable& table : {EscapeTable{}, EscapeTable{{"<T>", "[T]"}}}) {
    auto liquid = docs_to_template({deep}, table);
    ASSERT_FALSE(liquid.ok());
    // The Liquid form reports the serialization recursion limit. The Jinja form is only required
    // to fail.
    EXPECT_EQ(liquid.error().display(), "JSON serialization error: recursion limit exceeded");
    EXPECT_FALSE(docs_to_template_jinja({deep}, table).ok());
  }
}

}  // namespace
}  // namespace quenla::templating
