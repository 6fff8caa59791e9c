// FilterOptions::with_message_history: the document-id table built from the
// conversation, and the rest of the options left alone.
#include <string>

#include <gtest/gtest.h>

#include "conversation/records.h"
#include "json/json.h"
#include "parsing/filter.h"
#include "parsing/options.h"

namespace quenla::parsing {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Both helpers call value() on the parse and on the read, so they are meant only for well-formed
// test JSON.
std::vector<conversation::Message> messages(std::string_view text) {
  return conversation::read_messages(json::parse_json(text).value()).value();
}
std::vector<json::JsonObject> docs(std::string_view text) {
  return conversation::read_json_objects(json::parse_json(text).value()).value();
}

// One chatbot call "a", answered by a tool message holding two documents, d1 then d2.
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
  // When the document list is non-empty it becomes row 0, and each tool message adds a row after
  // it. Empty documents add no row. A text item takes an empty id, so ids keep the positions of
  // the content items.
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
  // Each case starts from default options, so no earlier table carries over.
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
  // The clone is taken before the call and differs only in the table, so every other field can be
  // checked against the old values.
  FilterOptions expected = o.clone();
  expected.document_id_table = {{"d1", "d2"}};

  o.with_message_history(messages(kCallA), {});
  EXPECT_EQ(o.document_id_table, expected.document_id_table);
  EXPECT_EQ(o.exclusive_stops, expected.exclusive_stops);
  EXPECT_EQ(o.special_tokens, expected.special_tokens);
  EXPECT_EQ(o.chunk_size, 4u);
  // stream_tool_actions is read through fields(), the same flag that the setter chain set.
  EXPECT_TRUE(o.fields().stream_tool_actions);

  // Two empty lists empty the table.
  o.with_message_history({}, {});
  EXPECT_TRUE(o.document_id_table.empty());
}

TEST(WithMessageHistory, CitationsCarryDocumentIds) {
  FilterOptions options;
  // The table is {{doc-a, doc-b}, {d1, d2}}: the documents form row 0 and call "a" forms row 1.
  options.vlr4().with_message_history(messages(kCallA), docs(R"([{"id":"doc-a"},{"id":"doc-b"}])"));
  auto result = new_filter(options).process_full_text(
      "<|START_RESPONSE|>See <zv>this</zv: 0:[1,5],1:[0],2:[0]>.<|END_RESPONSE|>");
  ASSERT_EQ(result.citations.size(), 1u);
  const auto& sources = result.citations[0].sources;
  ASSERT_EQ(sources.size(), 3u);
  // Source 0 reads row 0. Index 1 gives doc-b, and index 5 lies past the row, so it gives an empty
  // id in its place.
  EXPECT_EQ(sources[0].document_ids, (std::vector<std::string>{"doc-b", ""}));
  EXPECT_EQ(sources[1].document_ids, (std::vector<std::string>{"d1"}));
  // Source 2 names row 2, which does not exist, so it gets no ids at all.
  EXPECT_TRUE(sources[2].document_ids.empty());  // no tool call 2

  // Without a history the sources carry no ids.
  auto plain = new_filter(FilterOptions().vlr4())
                   .process_full_text("<|START_RESPONSE|><zv>x</zv: 0:[0]><|END_RESPONSE|>");
  ASSERT_EQ(plain.citations.size(), 1u);
  EXPECT_TRUE(plain.citations[0].sources.at(0).document_ids.empty());
}

}  // namespace
}  // namespace quenla::parsing
