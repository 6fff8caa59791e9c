// FilterOptions::with_message_history: the document-id table built from the
// conversation, and the rest of the options left alone.
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"
#include "parsing/options.h"
#include "templating/records.h"

namespace quenla::parsing {
namespace {

using Table = std::vector<std::vector<std::string>>;

std::vector<templating::Message> messages(std::string_view text) {
  return templating::read_messages(json::parse_json(text).value()).value();
}
std::vector<json::JsonObject> docs(std::string_view text) {
  return templating::read_json_objects(json::parse_json(text).value()).value();
}

constexpr const char* kCallA = R"([
  {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
  {"role": "tool", "tool_call_id": "a", "content": [
    {"type": "document", "document": {"id": "d1"}},
    {"type": "document", "document": {"id": "d2"}}]}
])";

TEST(WithMessageHistory, Table) {
  struct Case {
    const char* name;
    const char* messages;
    const char* documents;
    Table table;
  };
  const Case cases[] = {
      {"nothing", "[]", "[]", {}},
      {"documents only", "[]", R"([{"id":"doc-a"},{"id":"doc-b"}])", {{"doc-a", "doc-b"}}},
      {"one call", kCallA, "[]", {{"d1", "d2"}}},
      {"one call after a document", kCallA, R"([{"id":"t1"}])", {{"t1"}, {"d1", "d2"}}},
      {"text item first",
       R"([{"role":"tool","tool_call_id":"x","content":[{"type":"text","text":"t"},
            {"type":"document","document":{"id":"d"}}]}])",
       "[]",
       {{"", "d"}}},
      // Malformed for the renderer, numbered all the same.
      {"tool message without id",
       R"([{"role":"tool","content":[{"type":"document","document":{"id":"d"}}]}])",
       "[]",
       {{"d"}}},
  };
  for (const auto& c : cases) {
    FilterOptions o;
    o.with_message_history(messages(c.messages), docs(c.documents));
    EXPECT_EQ(o.document_id_table, c.table) << c.name;
  }
}

TEST(WithMessageHistory, ReplacesTheTableOnly) {
  FilterOptions o;
  o.vlr4().with_exclusive_stops({"<stop>"}).with_chunk_size(4).stream_tool_actions();
  o.document_id_table = {{"old"}, {"older"}};
  FilterOptions expected = o.clone();
  expected.document_id_table = {{"d1", "d2"}};

  o.with_message_history(messages(kCallA), {});
  EXPECT_EQ(o.document_id_table, expected.document_id_table);
  EXPECT_EQ(o.exclusive_stops, expected.exclusive_stops);
  EXPECT_EQ(o.special_tokens, expected.special_tokens);
  EXPECT_EQ(o.chunk_size, 4u);
  EXPECT_TRUE(o.fields().stream_tool_actions);

  // Two empty lists empty the table.
  o.with_message_history({}, {});
  EXPECT_TRUE(o.document_id_table.empty());
}

}  // namespace
}  // namespace quenla::parsing
