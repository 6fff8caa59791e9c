// Tool-call numbering, with and without top-level documents.
#include <string>

#include <gtest/gtest.h>

#include "conversation/prompt_render_ids.h"
#include "json/json.h"

namespace quenla::conversation {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Ids = std::vector<std::string>;

// Both steps unwrap with value(), so every case text must parse as JSON and read as messages
// without fault.
std::vector<Message> messages(std::string_view text) {
  return read_messages(json::parse_json(text).value()).value();
}
std::vector<JsonObject> docs(std::string_view text) {
  return read_json_objects(json::parse_json(text).value()).value();
}

// A chatbot message calling a and b; a tool message answering b with two
// documents.
constexpr const char* kCallsAB = R"([
  {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"},
                                     {"id": "b", "name": "g", "parameters": "{}"}]},
  {"role": "tool", "tool_call_id": "b", "content": [
    {"type": "document", "document": {"id": "d1"}},
    {"type": "document", "document": {"x": 1, "id": "d2"}}]}
])";

// Each case fixes the whole numbering: one key per number, and one row of document ids per key in
// the same order. With top-level documents, entry 0 has the key "" and holds their ids. For
// example, "calls after two documents" gives the keys "", "a", "b" and the rows {"t1",""}, {},
// {"d1","d2"}.
TEST(PromptRenderIds, Table) {
  struct Case {
    const char* name;
    const char* messages;
    const char* documents;
    // Keys in number order, so the key at index n is the one numbered n.
    Ids tool_call_ids;
    // One row per key: an entry per content item of the answers to that call, "" where the item
    // yields no string id.
    Rows document_ids;
  };
  // Repeated answers append to one row, as u gets {"1","2"}. Repeated calls keep one key. An
  // answer that comes before its call still takes the first number, as late does.
  const Case cases[] = {
      {"empty", "[]", "[]", {}, {}},
      {"documents only", "[]", R"([{"id":"doc-a"},{"id":"doc-b"}])", {""}, {{"doc-a", "doc-b"}}},
      {"ids that are not strings",
       "[]",
       R"([{"id":1},{"id":null},{},{"ID":"x"},{"id":"ok"}])",
       {""},
       {{"", "", "", "", "ok"}}},
      {"calls without documents", kCallsAB, "[]", {"a", "b"}, {{}, {"d1", "d2"}}},
      {"calls after two documents",
       kCallsAB,
       R"([{"id":"t1"},{}])",
       {"", "a", "b"},
       {{"t1", ""}, {}, {"d1", "d2"}}},
      {"one entry per content item",
       R"([{"role":"tool","tool_call_id":"x","content":[
            {"type":"text","text":"hi"},{"type":"document","document":{"id":"d"}},
            {"type":"document"},{"type":"image","image":{"template_placeholder":"p"}},
            {"type":"thinking","thinking":"t"},{"type":"unknown"}]}])",
       "[]",
       {"x"},
       {{"", "d", "", "", "", ""}}},
      {"multipart looks at the first part only",
       R"([{"role":"tool","tool_call_id":"x","content":[
            {"type":"multipart","multipart":[{"type":"text","document":{"id":"first"}}]},
            {"type":"multipart","multipart":[{"type":"text"},{"type":"document","document":{"id":"later"}}]},
            {"type":"multipart","multipart":[]},
            {"type":"multipart"},
            {"type":"text","document":{"id":"not a document item"}}]}])",
       "[]",
       {"x"},
       {{"first", "", "", "", ""}}},
      {"answers without calls, repeated answers, repeated calls",
       R"([{"role":"tool","tool_call_id":"late","content":[{"type":"text"}]},
           {"role":"user","tool_calls":[{"id":"u","name":"f","parameters":""},
                                        {"id":"u","name":"f","parameters":""}]},
           {"role":"system","tool_calls":[{"id":"late","name":"f","parameters":""}]},
           {"role":"tool","tool_call_id":"u","content":[{"type":"document","document":{"id":"1"}}]},
           {"role":"chatbot","content":[{"type":"document","document":{"id":"ignored"}}]},
           {"role":"tool","tool_call_id":"u","content":[{"type":"document","document":{"id":"2"}}],
            "tool_calls":[{"id":"ignored","name":"f","parameters":""}]}])",
       "[]",
       {"late", "u"},
       {{""}, {"1", "2"}}},
      {"the empty key never joins the documents' entry",
       R"([{"role":"tool","content":[{"type":"document","document":{"id":"m"}}]},
           {"role":"chatbot","tool_calls":[{"id":"","name":"f","parameters":""}]},
           {"role":"tool","tool_call_id":"","content":[{"type":"text"}]}])",
       R"([{"id":"top"}])",
       {"", ""},
       {{"top"}, {"m", ""}}},
  };
  for (const auto& c : cases) {
    const std::vector<Message> msgs = messages(c.messages);
    const std::vector<JsonObject> documents = docs(c.documents);
    // Computes both tables in one pass; the checks below compare them with the case's
    // expectations.
    auto ids = PromptRenderIds::from_messages(msgs, documents);
    EXPECT_EQ(ids.tool_call_ids, c.tool_call_ids) << c.name;
    EXPECT_EQ(ids.document_ids, c.document_ids) << c.name;
    // The numbers alone: every key but the documents' pseudo tool call, at
    // its position in the list.
    const std::size_t first = documents.empty() ? 0 : 1;
    // Numbering starts at first, so with top-level documents the calls count from 1. In "calls
    // after two documents", a maps to 1 and b to 2, two keys for three ids. In the last case, the
    // chatbot's empty key is numbered 1, not 0.
    const auto numbers = tool_call_numbers(msgs, first);
    EXPECT_EQ(numbers.size(), c.tool_call_ids.size() - first) << c.name;
    for (std::size_t n = first; n < c.tool_call_ids.size(); ++n) {
      // find gives a pointer, null for a key it does not hold.
      const std::uint64_t* number = numbers.find(c.tool_call_ids[n]);
      ASSERT_NE(number, nullptr) << c.name << " " << n;
      EXPECT_EQ(*number, n) << c.name;
    }
  }
}

// One chatbot message carries 200,000 calls, and one tool message answers only the last of them.
TEST(PromptRenderIds, ManyCallsStayLinear) {
  // 200,000 distinct ids: a linear search per id would take minutes.
  std::vector<Message> msgs(1);
  msgs[0].role = Role::Chatbot;
  for (int i = 0; i < 200000; ++i) msgs[0].tool_calls.push_back({std::to_string(i), "f", "{}"});
  Message answer;
  answer.role = Role::Tool;
  answer.tool_call_id = "199999";
  // One default content item, which has no document id, so the row of key 199999 is {""}.
  answer.content.resize(1);
  msgs.push_back(answer);
  auto ids = PromptRenderIds::from_messages(msgs, {});
  ASSERT_EQ(ids.tool_call_ids.size(), 200000u);
  // The last row belongs to the last key, so this checks that the answer found its call among all
  // 200,000.
  EXPECT_EQ(ids.document_ids.back(), Ids{""});
}

// Only a string under the lowercase key "id" counts. Arrays, other spellings of the key and empty
// objects give "".
TEST(ExtractDocId, OnlyStringIds) {
  EXPECT_EQ(extract_doc_id(json::parse_json(R"({"id":"x"})").value()), "x");
  EXPECT_EQ(extract_doc_id(json::parse_json(R"({"id":["x"]})").value()), "");
  EXPECT_EQ(extract_doc_id(json::parse_json(R"({"Id":"x"})").value()), "");
  EXPECT_EQ(extract_doc_id(JsonValue::object()), "");
}

}  // namespace
}  // namespace quenla::conversation
