// Typed reads of the conversation records: accepted input, and the exact
// failure texts with their paths.
#include <string>

#include <gtest/gtest.h>

#include "conversation/records.h"
#include "json/json.h"

namespace quenla::conversation {
namespace {

// Every literal in these tests is meant to be valid JSON; value() unwraps the parse so that only
// the record readers' errors are under test.
JsonValue parse(std::string_view text) {
  return json::parse_json(text).value();
}

// Reduces a read_message result to one string that can be compared: "ok" on success, else the
// error's text(), which puts the path before the message, as in "content[0].type: ...".
std::string message_error(std::string_view text) {
  auto r = read_message(parse(text));
  return r ? "ok" : r.error().text();
}

// The same for read_messages, whose paths start at the element's index in the outer array, as in
// "[1].role: ...".
std::string messages_error(std::string_view text) {
  auto r = read_messages(parse(text));
  return r ? "ok" : r.error().text();
}

// Each row pairs an input with the exact text read_message must fail with. Enumeration errors
// quote the value lowered for ASCII letters only, so "ÜSER" appears as 'Üser', and " user" keeps
// its space. An unknown key is reported before a bad member that follows it. A missing field is
// reported only once all members were read, so {"content":[7]} fails at content[0] rather than at
// role. Keys appear in paths exactly as written, dots and brackets included.
TEST(ReadMessage, FailureTexts) {
  struct Case {
    const char* input;
    const char* error;
  };
  // In array form the position decides the field, in the order role, content, tool_calls,
  // tool_call_id, citations. Paths then name indices, so "[4][0][3][0]" is the first source of the
  // first citation.
  const Case cases[] = {
      // Wrong kinds, with the description of the value.
      {"5", "invalid type: integer `5`, expected struct Message"},
      {"\"user\"", "invalid type: string \"user\", expected struct Message"},
      {R"({"role":"user","content":null})", "content: invalid type: null, expected a sequence"},
      {R"({"role":"user","tool_call_id":7})",
       "tool_call_id: invalid type: integer `7`, expected a string"},
      {R"({"role":true})", "role: invalid type: boolean `true`, expected a string"},
      // Enumerations: ASCII letters lowered, nothing trimmed.
      {R"({"role":"robot"})",
       "role: invalid Role 'robot', expected one of: unknown, system, user, chatbot, tool"},
      {R"({"role":" user"})",
       "role: invalid Role ' user', expected one of: unknown, system, user, chatbot, tool"},
      {R"({"role":"ASSISTANT"})",
       "role: invalid Role 'assistant', expected one of: unknown, system, user, chatbot, tool"},
      {R"({"role":""})",
       "role: invalid Role '', expected one of: unknown, system, user, chatbot, tool"},
      {R"({"role":"ÜSER"})",
       "role: invalid Role 'Üser', expected one of: unknown, system, user, chatbot, tool"},
      {R"({"role":"user","content":[{"type":"Picture"}]})",
       "content[0].type: invalid ContentType 'picture', expected one of: unknown, text, "
       "thinking, image, document, multipart"},
      // Unknown keys, with the list of field names; reported before what follows.
      {R"({"Role":"user"})",
       "Role: unknown field `Role`, expected one of `role`, `content`, `tool_calls`, "
       "`tool_call_id`, `citations`"},
      {R"({"role":"user","x.y[0]":1,"content":5})",
       "x.y[0]: unknown field `x.y[0]`, expected one of `role`, `content`, `tool_calls`, "
       "`tool_call_id`, `citations`"},
      {R"({"role":"user","content":[{"type":"image","image":{"url":"x"}}]})",
       "content[0].image.url: unknown field `url`, expected `template_placeholder`"},
      {R"({"role":"user","tool_calls":[{"id":"a","name":"n","parameters":"{}","x":1}]})",
       "tool_calls[0].x: unknown field `x`, expected one of `id`, `name`, `parameters`"},
      // Missing fields are reported at the record, after every member was read.
      {R"({})", "missing field `role`"},
      {R"({"content":[]})", "missing field `role`"},
      {R"({"content":[7]})", "content[0]: invalid type: integer `7`, expected struct Content"},
      {R"({"role":"user","content":[{"type":"image","image":{}}]})",
       "content[0].image: missing field `template_placeholder`"},
      {R"({"role":"user","content":[{"text":"x"}]})", "content[0]: missing field `type`"},
      // Tool calls: parameters must be JSON text.
      {R"({"role":"chatbot","tool_calls":[{"id":"a","name":"n","parameters":{}}]})",
       "tool_calls[0].parameters: invalid type: map, expected a string"},
      {R"({"role":"chatbot","tool_calls":[{"id":"a","name":"n"}]})",
       "tool_calls[0]: missing field `parameters`"},
      // Citations and sources: extra members passed over, unsigned checks.
      {R"({"role":"chatbot","citations":[{"start_index":-1,"end_index":1,"text":"",
           "sources":[],"is_thinking":false}]})",
       "citations[0].start_index: invalid value: integer `-1`, expected u64"},
      {R"({"role":"chatbot","citations":[{"start_index":2.0,"end_index":1,"text":"",
           "sources":[],"is_thinking":false}]})",
       "citations[0].start_index: invalid type: floating point `2.0`, expected u64"},
      {R"({"role":"chatbot","citations":[{"start_index":0,"end_index":1,"text":"",
           "sources":[{"tool_call_index":0,"tool_result_indices":[1,"2"]}],"is_thinking":false}]})",
       "citations[0].sources[0].tool_result_indices[1]: invalid type: string \"2\", expected u64"},
      {R"({"role":"chatbot","citations":[{"start_index":0,"end_index":1,"text":"",
           "sources":[{"tool_call_index":0,"tool_result_indices":[],"document_ids":null}],
           "is_thinking":false}]})",
       "citations[0].sources[0].document_ids: invalid type: null, expected a sequence"},
      {R"({"role":"chatbot","citations":[{"start_index":0,"end_index":1,"text":"",
           "sources":[],"bogus":{"x":[]}}]})",
       "citations[0]: missing field `is_thinking`"},
      // Array form.
      {R"(["user"])", "invalid length 3, expected struct Message with 5 elements"},
      {R"(["user",[],[]])", "invalid length 3, expected struct Message with 5 elements"},
      {R"([])", "invalid length 0, expected struct Message with 5 elements"},
      {R"(["user",[],[],null,[],6])", "invalid length 6, expected fewer elements in array"},
      {R"(["robot",[],[],null,[],6])",
       "[0]: invalid Role 'robot', expected one of: unknown, system, user, chatbot, tool"},
      {R"(["user",[["text","hi",null,null,null]]])",
       "[1][0]: invalid length 5, expected struct Content with 6 elements"},
      {R"(["user",[["text","hi",null,["x", 1],null,null]],[],null])",
       "[1][0][3]: invalid length 2, expected fewer elements in array"},
      {R"(["chatbot",[],[],null,[[0,1,"t",[[0,[1],[]]],false,"extra"]]])",
       "[4][0]: invalid length 6, expected fewer elements in array"},
      {R"(["chatbot",[],[],null,[[0,1,"t",[[0,[1],[],9]],false]]])",
       "[4][0][3][0]: invalid length 4, expected fewer elements in array"},
      {R"(["chatbot",[],[],null,[[0,1,"t",[[0]],false]]])",
       "[4][0][3][0]: invalid length 1, expected struct Source with 3 elements"},
  };
  // Streaming the input into the failure message shows which row failed.
  for (const auto& c : cases) EXPECT_EQ(message_error(c.input), c.error) << c.input;
}

TEST(ReadMessage, AcceptedForms) {
  // Case-insensitive enumerations, null against absent, defaults.
  auto m = read_message(parse(R"({"role":"ChatBot","tool_call_id":null})")).value();
  EXPECT_EQ(m.role, Role::Chatbot);
  EXPECT_FALSE(m.tool_call_id);
  EXPECT_TRUE(m.content.empty() && m.tool_calls.empty() && m.citations.empty());

  // Changing only the case gives a record equal to m. So does the array form, with four elements
  // or with a fifth, empty citations list.
  EXPECT_EQ(read_message(parse(R"({"role":"CHATBOT"})")).value(), m);
  EXPECT_EQ(read_message(parse(R"(["chatbot",[],[],null])")).value(), m);
  EXPECT_EQ(read_message(parse(R"(["chatbot",[],[],null,[]])")).value(), m);

  // One message that touches each content form: text without its text, a document whose own keys
  // are kept, multipart nested inside multipart, and a content record in array form where position
  // 2 holds the thinking text. Its citation mixes an object-form and an array-form source and
  // carries members the reader passes over.
  auto full = read_message(parse(R"({
    "role": "tool", "tool_call_id": "call-1",
    "content": [
      {"type": "text"},
      {"type": "document", "document": {"z": 1, "id": "d1", "a": [true]}},
      {"type": "multipart", "multipart": [{"type": "image", "image": {"template_placeholder": "<img>"}},
                                         {"type": "multipart", "multipart": []}]},
      ["thinking", null, "hmm", null, null, null]
    ],
    "citations": [{"start_index": 1, "end_index": 18446744073709551615, "text": "t",
                   "sources": [{"tool_call_index": 2, "tool_result_indices": [0, 3], "extra": 1},
                               [1, [], ["d"]]],
                   "is_thinking": true, "other": null}]
  })"))
                  .value();
  EXPECT_EQ(full.role, Role::Tool);
  EXPECT_EQ(full.tool_call_id, "call-1");
  ASSERT_EQ(full.content.size(), 4u);
  EXPECT_EQ(full.content[0].type, ContentType::Text);
  EXPECT_FALSE(full.content[0].text);
  // The document is kept as a JSON value: written back, its keys come out in input order z, id, a,
  // not sorted.
  EXPECT_EQ(json::write_json(*full.content[1].document).value(), R"({"z":1,"id":"d1","a":[true]})");
  ASSERT_TRUE(full.content[2].multipart);
  EXPECT_EQ((*full.content[2].multipart)[0].image->template_placeholder, "<img>");
  EXPECT_TRUE((*full.content[2].multipart)[1].multipart->empty());
  EXPECT_EQ(full.content[3].type, ContentType::Thinking);
  EXPECT_EQ(full.content[3].thinking, "hmm");
  ASSERT_EQ(full.citations.size(), 1u);
  const auto& cit = full.citations[0];
  // 18446744073709551615 is 2^64 − 1, the largest u64, so end_index covers the whole unsigned
  // range without loss.
  EXPECT_EQ(cit.end_index, 18446744073709551615ull);
  EXPECT_TRUE(cit.is_thinking);
  ASSERT_EQ(cit.sources.size(), 2u);
  EXPECT_EQ(cit.sources[0].tool_result_indices, (std::vector<std::size_t>{0, 3}));
  // The object-form source leaves out document_ids, which reads as an empty list; the array-form
  // source [1, [], ["d"]] gives it at position 2.
  EXPECT_TRUE(cit.sources[0].document_ids.empty());
  EXPECT_EQ(cit.sources[1].document_ids, std::vector<std::string>{"d"});
}

// Tool, ToolCall and Image can also be read from arrays by position. The two parameters fields
// differ: a Tool's must be a JSON map, kept as a value, while a ToolCall's is JSON text, kept as a
// string.
TEST(ReadRecords, ArrayFormsOfTheSmallRecords) {
  EXPECT_EQ(read_tool(parse(R"(["n","d",{"type":"object"}])")).value(),
            (Tool{"n", "d", parse(R"({"type":"object"})")}));
  EXPECT_EQ(read_tool_call(parse(R"(["id","n","{\"a\":1}"])")).value(),
            (ToolCall{"id", "n", R"({"a":1})"}));
  // A short array is reported with its length and the element count the struct needs.
  EXPECT_EQ(read_tool_call(parse(R"(["id","n"])")).error().text(),
            "invalid length 2, expected struct ToolCall with 3 elements");
  EXPECT_EQ(read_tool(parse(R"({"name":"n","description":"d","parameters":"{}"})")).error().text(),
            "parameters: invalid type: string \"{}\", expected a map");
  auto image = read_content(parse(R"({"type":"image","image":["<img>"]})")).value();
  EXPECT_EQ(image.image->template_placeholder, "<img>");
  EXPECT_EQ(read_content(parse(R"({"type":"image","image":[]})")).error().text(),
            "image: invalid length 0, expected struct Image with 1 element");
  // null is rejected as a whole record, so the text has no path.
  EXPECT_EQ(read_filter_citation(parse("null")).error().text(),
            "invalid type: null, expected struct FilterCitation");
}

TEST(ReadMessages, PathsFromTheRoot) {
  EXPECT_EQ(
      messages_error(R"([{"role":"user"},{"role":"robot"}])"),
      "[1].role: invalid Role 'robot', expected one of: unknown, system, user, chatbot, tool");
  // A missing field is reported at the element, with the element's index as the whole path.
  EXPECT_EQ(messages_error(R"([{}])"), "[0]: missing field `role`");
  // The top level must be an array; a single message object is refused.
  EXPECT_EQ(messages_error(R"({"role":"user"})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(messages_error(R"([])"), "ok");
  // read_json_objects takes an array of maps. The integer at index 1 fails, while the map before
  // it, with keys out of order, passes.
  auto docs = read_json_objects(parse(R"([{"b":1,"a":2}, 3])"));
  EXPECT_EQ(docs.error().text(), "[1]: invalid type: integer `3`, expected a map");
}

TEST(ReadContent, DeepMultipartIsAnErrorNotACrash) {
  // Build the value directly: deeper than any parsed text may be.
  JsonValue deep = JsonValue::parse(R"({"type":"text"})");
  // Each pass wraps the value built so far as the single part of a new multipart record, giving
  // 5000 nested levels; read_content must fail with an error rather than recurse without bound.
  for (int i = 0; i < 5000; ++i) {
    JsonValue outer = JsonValue::object();
    outer["type"] = "multipart";
    outer["multipart"] = JsonValue::array();
    outer["multipart"].push_back(std::move(deep));
    deep = std::move(outer);
  }
  auto r = read_content(deep);
  ASSERT_FALSE(r.ok());
  // Only the message is compared, so the long path the error carries at that depth does not
  // matter.
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // A reasonable depth reads fine.
  JsonValue shallow = JsonValue::parse(
      R"({"type":"multipart","multipart":[{"type":"multipart","multipart":[{"type":"text","text":"x"}]}]})");
  // Three levels, multipart in multipart around text, stay under the limit.
  EXPECT_TRUE(read_content(shallow).ok());
}

// The from_str functions lower ASCII letters before matching, so "TOOL" and "MultiPart" match. The
// empty string fails with the same list that read errors show. Template names are the upper-case
// spellings.
TEST(Enumerations, FromTextAndTemplateNames) {
  EXPECT_EQ(role_from_str("TOOL").value(), Role::Tool);
  EXPECT_EQ(content_type_from_str("MultiPart").value(), ContentType::Multipart);
  EXPECT_EQ(content_type_from_str("").error(),
            "invalid ContentType '', expected one of: unknown, text, thinking, image, document, "
            "multipart");
  EXPECT_EQ(role_template_name(Role::Chatbot), "CHATBOT");
  EXPECT_EQ(role_template_name(Role::Unknown), "UNKNOWN");
  EXPECT_EQ(citation_quality_template_name(CitationQuality::Off), "OFF");
  EXPECT_EQ(grounding_template_name(Grounding::Disabled), "DISABLED");
  EXPECT_EQ(safety_mode_template_name(SafetyMode::Contextual), "CONTEXTUAL");
}

// How text() builds the prefix: a key is written as it stands and joined to what comes before with
// a dot, an index is appended in brackets, an Unknown segment shows as '?', and ": " separates the
// path from the message.
TEST(JsonPathError, Texts) {
  using json::PathSegment;
  json::JsonPathError e;
  e.message = "m";
  EXPECT_EQ(e.text(), "m");
  // An Unknown segment by itself yields no prefix, so text() is the bare message.
  e.path = {{PathSegment::Kind::Unknown, "", 0}};
  EXPECT_EQ(e.text(), "m");
  // Traced: "messages", then "[0]" and "[3]" with no dots, then ".?" and ".a.b", because the key
  // "a.b" is not quoted or escaped.
  e.path = {{PathSegment::Kind::Key, "messages", 0},
            {PathSegment::Kind::Index, "", 0},
            {PathSegment::Kind::Index, "", 3},
            {PathSegment::Kind::Unknown, "", 0},
            {PathSegment::Kind::Key, "a.b", 0}};
  EXPECT_EQ(e.text(), "messages[0][3].?.a.b: m");
}

}  // namespace
}  // namespace quenla::conversation
