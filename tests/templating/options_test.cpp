// Rendering options: defaults, null against absent, and reader failures.
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"
#include "templating/builtin_templates.h"
#include "templating/options.h"

namespace quenla::templating {
namespace {

// Every literal in this file is expected to be valid JSON, so the result is unwrapped here and the
// readers only ever see a parsed value.
JsonValue parse(std::string_view text) {
  return json::parse_json(text).value();
}

// Folds the reader's result into one string, "ok" on success or the error's text, so one table row
// can check success and failure for either format with a single EXPECT_EQ.
std::string v3_error(std::string_view text) {
  auto r = read_render_vlr3_options(parse(text));
  return r ? "ok" : r.error().text();
}
// The format-4 twin of v3_error; FailureTexts runs every input through both.
std::string v4_error(std::string_view text) {
  auto r = read_render_vlr4_options(parse(text));
  return r ? "ok" : r.error().text();
}

// The tail that the format-3 reader adds to an unknown-field error: its 17 keys, in this order.
// The order is also the positional order of the array form, so ArrayForm's 18-element array is one
// too many.
constexpr const char* kV3Keys =
    "one of `messages`, `template_id`, `template`, `template_jinja`, `use_jinja`, "
    "`dev_instruction`, `documents`, `available_tools`, `safety_mode`, `citation_quality`, "
    "`reasoning_type`, `skip_preamble`, `response_prefix`, `json_schema`, `json_mode`, "
    "`additional_template_fields`, `escaped_special_tokens`";
// The format-4 list has 16 keys. It adds `platform_instruction` and `grounding` and drops
// `safety_mode`, `citation_quality` and `skip_preamble`, so each of those keys is an unknown field
// in the other format.
constexpr const char* kV4Keys =
    "one of `messages`, `template_id`, `template`, `template_jinja`, `use_jinja`, "
    "`dev_instruction`, `platform_instruction`, `documents`, `available_tools`, `grounding`, "
    "`reasoning_type`, `response_prefix`, `json_schema`, `json_mode`, "
    "`additional_template_fields`, `escaped_special_tokens`";

// Absent members take their defaults, so `{}` reads as defaults(). An empty array reads the same
// way, because the array form is positional and zero elements leave every member at its default.
TEST(RenderOptions, Defaults) {
  auto v3 = RenderVlr3Options::defaults();
  EXPECT_EQ(v3.citation_quality, CitationQuality::On);
  // These members are optionals, empty by default, and the flags on the next line are false by
  // default; each is tested as a bool.
  EXPECT_FALSE(v3.safety_mode || v3.reasoning_type || v3.template_id || v3.dev_instruction);
  EXPECT_FALSE(v3.use_jinja || v3.skip_preamble || v3.json_mode);
  EXPECT_EQ(v3.additional_template_fields, JsonValue::object());
  EXPECT_EQ(read_render_vlr3_options(parse("{}")).value(), v3);
  EXPECT_EQ(read_render_vlr3_options(parse("[]")).value(), v3);

  auto v4 = RenderVlr4Options::defaults();
  EXPECT_EQ(v4.grounding, Grounding::Enabled);
  // No JSON key sets this member: FailureTexts shows `raw_tool_call_names` rejected as an unknown
  // field by both readers.
  EXPECT_FALSE(v4.raw_tool_call_names);
  EXPECT_EQ(read_render_vlr4_options(parse("{}")).value(), v4);
  EXPECT_EQ(read_render_vlr4_options(parse("[]")).value(), v4);
}

// An explicit null empties a member whose default is set (citation_quality On, grounding Enabled),
// while an absent key keeps the default. Enum values match without regard to case: "STRICT" reads
// as Strict.
TEST(RenderOptions, NullAgainstAbsent) {
  auto v3 = read_render_vlr3_options(parse(R"({"citation_quality":null,"template_id":null,
      "safety_mode":"STRICT","reasoning_type":"Disabled"})"))
                .value();
  // Here null gives an empty optional, not the On that `{}` yields.
  EXPECT_FALSE(v3.citation_quality);
  EXPECT_FALSE(v3.template_id);
  EXPECT_EQ(v3.safety_mode, SafetyMode::Strict);
  EXPECT_EQ(v3.reasoning_type, ReasoningType::Disabled);

  auto v4 = read_render_vlr4_options(parse(R"({"grounding":null})")).value();
  EXPECT_FALSE(v4.grounding);
  EXPECT_EQ(read_render_vlr4_options(parse(R"({"grounding":"disabled"})")).value().grounding,
            Grounding::Disabled);
}

// Array elements fill members in kV3Keys order: element 0 is `messages`, element 1 is
// `template_id`. Every later member, such as citation_quality, keeps its default.
TEST(RenderOptions, ArrayForm) {
  auto v3 = read_render_vlr3_options(parse(R"([[], "abc"])")).value();
  EXPECT_TRUE(v3.messages.empty());
  EXPECT_EQ(v3.template_id, "abc");
  EXPECT_EQ(v3.citation_quality, CitationQuality::On);

  // Eighteen elements, one more than the 17 format-3 members, each of a type its position accepts,
  // so only the length can fail.
  std::string eighteen =
      "[[],null,\"t\",\"\",false,null,[],[],null,null,null,false,null,null,"
      "false,{},{},0]";
  EXPECT_EQ(v3_error(eighteen), "invalid length 18, expected fewer elements in array");
  // The elements are read before the length is checked.
  EXPECT_EQ(v3_error("[5,null,null,null,null,null,null,null,null,null,null,null,null,null,"
                     "null,null,null,null]"),
            "[0]: invalid type: integer `5`, expected a sequence");
  // For format 4 the limit is its 16 members, so 17 elements are refused.
  EXPECT_EQ(v4_error("[[],null,\"t\",\"\",false,null,null,[],[],null,null,null,null,false,{},{},"
                     "0]"),
            "invalid length 17, expected fewer elements in array");
}

// `escaped_special_tokens` comes back sorted by key ("a" before "b", though "b" was given first),
// while `additional_template_fields` keeps the members in the order they were given.
TEST(RenderOptions, EscapeTableOrderAndFieldOrder) {
  auto v3 = read_render_vlr3_options(parse(R"({"escaped_special_tokens":{"b":"1","a":"2"},
      "additional_template_fields":{"b":1,"a":{"x":[null]}}})"))
                .value();
  ASSERT_EQ(v3.escaped_special_tokens.size(), 2u);
  EXPECT_EQ(v3.escaped_special_tokens.begin()->first, "a");
  // Byte order: a non-ASCII key sorts after every ASCII one.
  auto bytes = read_render_vlr3_options(parse(R"({"escaped_special_tokens":{"é":"1","z":"2"}})"))
                   .value()
                   .escaped_special_tokens;
  // 'z' is byte 0x7A, and the first UTF-8 byte of "é" is 0xC3, so "z" comes first.
  EXPECT_EQ(bytes.begin()->first, "z");
  // Writing the fields back gives the input order and the nested null unchanged.
  EXPECT_EQ(json::write_json(*v3.additional_template_fields.tree()).value(),
            R"({"b":1,"a":{"x":[null]}})");
}

// Errors carry the path of the failing member (`messages[1].role`, `escaped_special_tokens.x`),
// and enum errors quote the value lowercased: "FAST" is reported as 'fast'.
TEST(RenderOptions, FailureTexts) {
  struct Case {
    const char* input;
    const char* v3;
    const char* v4;  // nullptr: same as v3
  };
  // Keys are matched with case: "Messages" is not `messages`, so it is an unknown field.
  std::string unknown_messages_v3 =
      std::string("Messages: unknown field `Messages`, expected ") + kV3Keys;
  std::string unknown_messages_v4 =
      std::string("Messages: unknown field `Messages`, expected ") + kV4Keys;
  // The rows show `template` and `template_jinja` expecting "a borrowed string" where
  // `template_id` expects "a string". A Message given as an array needs 5 elements. The last rows
  // mark which keys only one of the two formats accepts.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct RenderVlr3Options",
       "invalid type: integer `5`, expected struct RenderVlr4Options"},
      {"\"x\"", "invalid type: string \"x\", expected struct RenderVlr3Options",
       "invalid type: string \"x\", expected struct RenderVlr4Options"},
      {R"({"use_jinja":1})", "use_jinja: invalid type: integer `1`, expected a boolean", nullptr},
      {R"({"template":null})", "template: invalid type: null, expected a borrowed string", nullptr},
      {R"({"template_jinja":3.5})",
       "template_jinja: invalid type: floating point `3.5`, expected a borrowed string", nullptr},
      {R"({"template_id":false})", "template_id: invalid type: boolean `false`, expected a string",
       nullptr},
      {R"({"messages":null})", "messages: invalid type: null, expected a sequence", nullptr},
      {R"({"messages":[{"role":"user"},{"role":"robot"}]})",
       "messages[1].role: invalid Role 'robot', expected one of: unknown, system, user, "
       "chatbot, tool",
       nullptr},
      {R"({"messages":[{"role":"user"},{}]})", "messages[1]: missing field `role`", nullptr},
      {R"({"messages":[["user",[],[]]]})",
       "messages[0]: invalid length 3, expected struct Message with 5 elements", nullptr},
      {R"({"documents":[1]})", "documents[0]: invalid type: integer `1`, expected a map", nullptr},
      {R"({"documents":{}})", "documents: invalid type: map, expected a sequence", nullptr},
      {R"({"available_tools":[{"name":"t","description":"d","parameters":"{}"}]})",
       "available_tools[0].parameters: invalid type: string \"{}\", expected a map", nullptr},
      {R"({"additional_template_fields":null})",
       "additional_template_fields: invalid type: null, expected a map", nullptr},
      {R"({"escaped_special_tokens":null})",
       "escaped_special_tokens: invalid type: null, expected a map", nullptr},
      {R"({"escaped_special_tokens":{"ok":"y","x":1}})",
       "escaped_special_tokens.x: invalid type: integer `1`, expected a string", nullptr},
      {R"({"reasoning_type":"on"})",
       "reasoning_type: invalid ReasoningType 'on', expected one of: unknown, enabled, disabled",
       nullptr},
      {R"({"safety_mode":"bogus"})",
       "safety_mode: invalid SafetyMode 'bogus', expected one of: unknown, none, strict, "
       "contextual",
       "safety_mode: unknown field `safety_mode`, expected "},
      {R"({"citation_quality":"FAST"})",
       "citation_quality: invalid CitationQuality 'fast', expected one of: unknown, off, on",
       "citation_quality: unknown field `citation_quality`, expected "},
      {R"({"skip_preamble":true})", "ok",
       "skip_preamble: unknown field `skip_preamble`, expected "},
      {R"({"grounding":"maybe"})", "grounding: unknown field `grounding`, expected ",
       "grounding: invalid Grounding 'maybe', expected one of: unknown, enabled, disabled"},
      {R"({"platform_instruction":"p"})",
       "platform_instruction: unknown field `platform_instruction`, expected ", "ok"},
      {R"({"raw_tool_call_names":true})",
       "raw_tool_call_names: unknown field `raw_tool_call_names`, expected ",
       "raw_tool_call_names: unknown field `raw_tool_call_names`, expected "},
      // The first member's failure is the one reported.
      {R"({"Messages":[],"use_jinja":1})", unknown_messages_v3.c_str(),
       unknown_messages_v4.c_str()},
      {R"({"use_jinja":1,"Messages":[]})",
       "use_jinja: invalid type: integer `1`, expected a boolean", nullptr},
  };
  for (const auto& c : cases) {
    std::string want3 = c.v3;
    std::string want4 = c.v4 ? c.v4 : c.v3;
    // Unknown-key cases list the record's keys after "expected ".
    if (want3.ends_with("expected ")) want3 += kV3Keys;
    if (want4.ends_with("expected ")) want4 += kV4Keys;
    // Each row pins both readers at once. A v3 "ok" next to a v4 failure, as for `skip_preamble`,
    // shows a key accepted by one format only.
    EXPECT_EQ(v3_error(c.input), want3) << c.input;
    EXPECT_EQ(v4_error(c.input), want4) << c.input;
  }
}

// Sets every format-4 key in one object. The "DISABLED" and "enabled" enum values are read without
// regard to case.
TEST(RenderOptions, ReadsEveryField) {
  auto v4 = read_render_vlr4_options(parse(R"({
      "messages": [{"role": "user", "content": [{"type": "text", "text": "hi"}]}],
      "template_id": "vlr4-v2", "template": "T", "template_jinja": "J", "use_jinja": true,
      "dev_instruction": "d", "platform_instruction": "p",
      "documents": [{"id": "x"}], "available_tools": [{"name": "n", "description": "",
      "parameters": {"type": "object"}}], "grounding": "DISABLED", "reasoning_type": "enabled",
      "response_prefix": "r", "json_schema": "{}", "json_mode": true})"))
                .value();
  EXPECT_EQ(v4.messages.size(), 1u);
  EXPECT_EQ(v4.template_id, "vlr4-v2");
  // The `template` key is stored in the member `template_`.
  EXPECT_EQ(v4.template_, "T");
  EXPECT_EQ(v4.template_jinja, "J");
  EXPECT_TRUE(v4.use_jinja && v4.json_mode);
  EXPECT_EQ(v4.platform_instruction, "p");
  EXPECT_EQ(v4.documents.size(), 1u);
  // `parameters` is kept as parsed JSON and compared by structure with a fresh parse, whereas
  // `json_schema` stays the text "{}".
  EXPECT_EQ(v4.available_tools.at(0).parameters, parse(R"({"type":"object"})"));
  EXPECT_EQ(v4.grounding, Grounding::Disabled);
  EXPECT_EQ(v4.reasoning_type, ReasoningType::Enabled);
  EXPECT_EQ(v4.response_prefix, "r");
  EXPECT_EQ(v4.json_schema, "{}");
  // Stays false: no key in the input can set it.
  EXPECT_FALSE(v4.raw_tool_call_names);
}

}  // namespace
}  // namespace quenla::templating
