// The Jinja variables: converted messages, tools and documents, the keys
// added for Jinja templates, the tojson filter and the environment.
#include <string>

#include <gtest/gtest.h>

#include "conversation/records.h"
#include "json/json.h"
#include "templating/json_helpers.h"
#include "templating/jinja_vars.h"
#include "templating/messages.h"

namespace quenla::templating {
namespace {

using testing::compact;
using testing::parse;

// The Jinja messages of a conversation, as compact JSON, or the error.
std::string jinja_messages(std::string_view conversation, bool raw_names = false) {
  // Reading the records is expected to succeed here; only the failures of the two conversions
  // below are turned into text for comparison.
  auto messages = conversation::read_messages(parse(conversation)).value();
  // With no documents and an empty escape table, tool calls are numbered from 0, which the
  // expected ids "0" and "1" below rely on.
  auto liquid = messages_to_template(messages, {}, {});
  if (!liquid) return "error: " + liquid.error().display();
  // The Liquid form is moved into the Jinja conversion; raw_names chooses whether tool-call names
  // keep their text or get escaped, as the next test shows.
  auto jinja = convert_messages_for_jinja(std::move(liquid).value(), raw_names);
  if (!jinja) return "error: " + jinja.error().display();
  return compact(JsonValue(*jinja));
}

// The expected JSON shows the conversion's rules: upper-case roles for ordinary messages, calls
// renumbered with string ids and parsed arguments, one "tool" message per answered call carrying a
// numeric id, and text items holding both "data" and "text".
TEST(JinjaMessages, Table) {
  struct Case {
    const char* name;
    const char* conversation;
    const char* expected;
  };
  // In the first case the entry answering b comes first, so the tool messages follow result order
  // (1 then 0), not call order, and a result's text becomes a document {"content": ...}; the third
  // case turns the first text of a message with calls into a thinking item, while a message
  // without calls keeps its first text as text.
  const Case cases[] = {
      {"one tool message per answered call, in the entry's place, in result order",
       R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"},
                                              {"id": "b", "name": "g", "parameters": "{}"}]},
           {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "rb"}]},
           {"role": "tool", "tool_call_id": "a"},
           {"role": "user", "content": [{"type": "text", "text": "next"}]}])",
       R"([{"role":"CHATBOT","tool_calls":[)"
       R"({"id":"0","type":"function","function":{"name":"f","arguments":{}}},)"
       R"({"id":"1","type":"function","function":{"name":"g","arguments":{}}}],)"
       R"("content":[],"tool_results":[]},)"
       R"({"role":"tool","tool_call_id":1,"content":[{"type":"document","document":{"data":{"content":"rb"}}}]},)"
       R"({"role":"tool","tool_call_id":0,"content":[]},)"
       R"({"role":"USER","tool_calls":[],"content":[{"type":"text","data":"next","text":"next"}],"tool_results":[]}])"},
      {"two entries answering the same call give two tool messages",
       R"([{"role": "tool", "tool_call_id": "a"}, {"role": "user"},
           {"role": "tool", "tool_call_id": "a"}])",
       R"([{"role":"tool","tool_call_id":0,"content":[]},)"
       R"({"role":"USER","tool_calls":[],"content":[],"tool_results":[]},)"
       R"({"role":"tool","tool_call_id":0,"content":[]}])"},
      {"the first text of a message with tool calls is its plan",
       R"([{"role": "chatbot", "content": [{"type": "text", "text": "plan"},
              {"type": "text", "text": "more"}],
            "tool_calls": [{"id": "a", "name": "f", "parameters": "{\"n\": [1, 2.0]}"}]},
           {"role": "chatbot", "content": [{"type": "text", "text": "answer"},
              {"type": "image", "image": {"template_placeholder": "<img>"}}]}])",
       R"([{"role":"CHATBOT","tool_calls":[)"
       R"({"id":"0","type":"function","function":{"name":"f","arguments":{"n":[1,2.0]}}}],)"
       R"("content":[{"type":"thinking","data":"plan","thinking":"plan"},)"
       R"({"type":"text","data":"more","text":"more"}],"tool_results":[]},)"
       R"({"role":"CHATBOT","tool_calls":[],"content":[{"type":"text","data":"answer","text":"answer"},)"
       R"({"type":"image","data":"<img>","image":"<img>"}],"tool_results":[]}])"},
  };
  // Each case's name goes into the failure message so a broken row can be found.
  for (const auto& c : cases) EXPECT_EQ(jinja_messages(c.conversation), c.expected) << c.name;
}

// A name holding quotes must come out with its quotes backslash-escaped inside the value unless
// the raw flag is set.
TEST(JinjaMessages, ToolCallNamesAreEscapedUnlessRaw) {
  const char* conversation =
      R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "say \"hi\"", "parameters": "{}"}]}])";
  const std::string escaped = jinja_messages(conversation, false);
  const std::string raw = jinja_messages(conversation, true);
  // Escaped, the name value itself holds backslash-quote, so its compact JSON shows three
  // backslashes before each quote; raw, only the writer's own escaping appears.
  EXPECT_NE(escaped.find(R"("name":"say \\\"hi\\\"")"), std::string::npos) << escaped;
  EXPECT_NE(raw.find(R"("name":"say \"hi\"")"), std::string::npos) << raw;
}

// These messages are hand-built JSON in the converted form, with "TOOL" roles and tool_results, so
// malformed shapes reach the Jinja conversion directly.
TEST(JinjaMessages, ChecksOfToolResults) {
  struct Case {
    const char* messages;
    const char* error;
  };
  // Ids must be integers that fit a signed 64-bit value: a string id and 9223372036854775808, one
  // past the largest, are rejected alike; a result also needs a documents array whose items are
  // objects.
  const Case cases[] = {
      {R"([{"role": "TOOL", "tool_results": [{"tool_call_id": "1", "documents": []}]}])",
       "Template validation error: Invalid tool call id in results during jinja conversion"},
      {R"([{"role": "TOOL", "tool_results": [{"tool_call_id": 9223372036854775808,
                                              "documents": []}]}])",
       "Template validation error: Invalid tool call id in results during jinja conversion"},
      {R"([{"role": "TOOL", "tool_results": [{"tool_call_id": 1}]}])",
       "Template validation error: Invalid tool result documents during jinja conversion"},
      {R"([{"role": "TOOL", "tool_results": [{"tool_call_id": 1, "documents": [{}]}]}])",
       "Template validation error: Invalid tool document format during jinja conversion"},
  };
  for (const auto& c : cases) {
    auto messages = parse(c.messages).get<std::vector<JsonValue>>();
    auto out = convert_messages_for_jinja(messages, false);
    ASSERT_FALSE(out.ok()) << c.messages;
    EXPECT_EQ(out.error().display(), c.error);
  }
  // Document and tool-call texts that do not parse as JSON fail with the Json kind rather than a
  // template validation error.
  for (const char* bad : {R"([{"tool_results": [{"tool_call_id": 1, "documents": ["{"]}]}])",
                          R"([{"tool_calls": ["not json"]}])"}) {
    auto out = convert_messages_for_jinja(parse(bad).get<std::vector<JsonValue>>(), false);
    ASSERT_FALSE(out.ok()) << bad;
    EXPECT_EQ(out.error().kind(), QuenlaError::Kind::Json) << bad;
  }
  // What is not an object, an empty tool-call text and an item without a
  // type pass unchanged; the largest signed 64-bit number is a valid id.
  auto out = convert_messages_for_jinja(parse(R"([7, {"tool_calls": [""], "content": [{"data": 1}],
                    "tool_results": [{"tool_call_id": 9223372036854775807, "documents": []}]}])")
                                            .get<std::vector<JsonValue>>(),
                                        false);
  ASSERT_TRUE(out.ok());
  // The 7 stays as it is, while the object yields only its tool message: its tool_calls and
  // content do not appear in the output.
  EXPECT_EQ(compact(JsonValue(*out)),
            R"([7,{"role":"tool","tool_call_id":9223372036854775807,"content":[]}])");
}

// Tool names and descriptions are escaped as JSON string content, parameters stay a value, and
// documents pass their string values through the escape table while numbers are left alone; with
// no messages given, the messages list is empty.
TEST(JinjaVars, ToolsAndDocuments) {
  std::vector<Tool> tools = {{"a\"b", "line\nbreak", parse(R"({"type": "object", "x": 1})")}};
  std::vector<JsonObject> documents = {parse(R"({"t": "<T>", "n": 2})")};
  auto vars = get_jinja_vars({}, tools, documents, {{"<T>", "[T]"}}, true);
  ASSERT_TRUE(vars.ok());
  // The quote in a"b becomes backslash-quote and the line break becomes backslash-n in the values,
  // so the compact output doubles those backslashes.
  EXPECT_EQ(compact(JsonValue(vars->tools)),
            R"([{"type":"function","function":{"name":"a\\\"b","description":"line\\nbreak",)"
            R"("parameters":{"type":"object","x":1}}}])");
  // Only the string value "<T>" is replaced; the key "t" and the number 2 are unchanged.
  EXPECT_EQ(compact(JsonValue(vars->documents)), R"([{"t":"[T]","n":2}])");
  EXPECT_TRUE(vars->messages.empty());
}

// Existing keys are overwritten where they stand, as add_generation_prompt going from false to
// true shows, and new keys are appended in the order the functions add them.
TEST(JinjaSubstitutions, KeysReplacedInPlaceOrAppended) {
  JsonObject context =
      parse(R"({"add_generation_prompt": false, "x": 1, "available_tools": [{"t": 1}],
                "preamble": "p"})");
  add_jinja_substitutions_common(context, false, std::string("{\"type\": \"object\"}"),
                                 ReasoningType::Unknown);
  RenderVlr3Options o3;
  add_jinja_substitutions_vlr3(context, o3);
  // From this run: available_tools is copied to tools, preamble to developer_preamble, a schema
  // yields a json_object response_format even with json mode off, the Unknown reasoning type gives
  // false, and default vlr3 options enable citations.
  EXPECT_EQ(compact(context),
            R"({"add_generation_prompt":true,"x":1,"available_tools":[{"t":1}],"preamble":"p",)"
            R"("bos_token":"<BOS_TOKEN>","regen_tool_call_ids":false,)"
            R"("convert_first_system_msg":false,"tools":[{"t":1}],"reasoning":false,)"
            R"("response_format":{"type":"json_object","schema":"{\"type\": \"object\"}"},)"
            R"("developer_preamble":"p","enable_citations":true})");

  struct Case {
    const char* name;
    bool json_mode;
    std::optional<std::string> schema;
    std::optional<ReasoningType> reasoning;
    const char* expected;
  };
  // Tools is null without available_tools, reasoning is absent when not given, and json mode
  // without a schema writes a response_format with no schema key.
  const Case cases[] = {
      {"nothing asked", false, std::nullopt, std::nullopt, R"({"tools":null})"},
      {"json mode without schema", true, std::nullopt, ReasoningType::Enabled,
       R"({"tools":null,"reasoning":true,"response_format":{"type":"json_object"}})"},
      {"reasoning disabled", false, std::nullopt, ReasoningType::Disabled,
       R"({"tools":null,"reasoning":false})"},
  };
  for (const auto& c : cases) {
    JsonObject ctx = JsonValue::object();
    add_jinja_substitutions_common(ctx, c.json_mode, c.schema, c.reasoning);
    // These keys are erased so the comparison covers only what the case varies.
    for (const char* fixed : {"add_generation_prompt", "bos_token", "regen_tool_call_ids",
                              "convert_first_system_msg"}) {
      ctx.erase(fixed);
    }
    EXPECT_EQ(compact(ctx), c.expected) << c.name;
  }
}

// Vlr3 writes enable_citations true unless the quality is Off, when the key is left out;
// developer_preamble is null here because the context has no preamble. Vlr4 writes true only for
// Grounding::Enabled and copies developer_instruction into developer_preamble.
TEST(JinjaSubstitutions, Citations) {
  auto vlr3 = [](std::optional<CitationQuality> q) {
    RenderVlr3Options o;
    o.citation_quality = q;
    JsonObject ctx = JsonValue::object();
    add_jinja_substitutions_vlr3(ctx, o);
    return compact(ctx);
  };
  EXPECT_EQ(vlr3(CitationQuality::Off), R"({"developer_preamble":null})");
  for (auto q : {std::optional(CitationQuality::On), std::optional(CitationQuality::Unknown),
                 std::optional<CitationQuality>()}) {
    EXPECT_EQ(vlr3(q), R"({"developer_preamble":null,"enable_citations":true})");
  }
  auto vlr4 = [](std::optional<Grounding> g) {
    RenderVlr4Options o;
    o.grounding = g;
    JsonObject ctx = parse(R"({"developer_instruction": "d"})");
    add_jinja_substitutions_vlr4(ctx, o);
    return compact(ctx["enable_citations"]) + " " + compact(ctx["developer_preamble"]);
  };
  EXPECT_EQ(vlr4(Grounding::Enabled), R"(true "d")");
  EXPECT_EQ(vlr4(Grounding::Disabled), R"(false "d")");
  EXPECT_EQ(vlr4(std::nullopt), R"(false "d")");
}

// Syntax errors surface when the environment is built and render errors when the template runs;
// the two prefixes keep them apart in the checks below.
std::string render(std::string source, const char* context = "{}") {
  auto env = get_jinja_env("chat_template.jinja", std::move(source));
  if (!env) return "syntax error: " + env.error().to_string();
  auto r = (*env)->render_template("chat_template.jinja", parse(context));
  return r.ok() ? r.output() : "error: " + r.error().to_string();
}

TEST(JinjaEnvironment, TojsonAndWhitespace) {
  // tojson keeps the input's key order (b, a, c), writes ", " and ": " separators and keeps 1.0 as
  // a float.
  EXPECT_EQ(render("{{ v|tojson }}", R"({"v": {"b": [1, "x,y:z"], "a": null, "c": 1.0}})"),
            R"({"b": [1, "x,y:z"], "a": null, "c": 1.0})");
  // Non-ASCII text and "<" are written as they are, not as escape sequences.
  EXPECT_EQ(render("{{ {'z': 1, 'a': [true, 'é<']}|tojson }}"), R"({"z": 1, "a": [true, "é<"]})");
  // The largest unsigned 64-bit integer comes out exactly.
  EXPECT_EQ(render("{{ 18446744073709551615|tojson }}"), "18446744073709551615");
  // Its text is safe: never escaped again.
  EXPECT_EQ(render("{{ {'a': '<b>'}|tojson|e }}"), R"({"a": "<b>"})");
  // The line break after each block tag is dropped while the indentation before x is kept.
  EXPECT_EQ(render("{% if true %}\n  x\n{% endif %}\n"), "  x\n");
  // Undefined values and macros cannot be serialized, and tojson rejects any argument.
  EXPECT_TRUE(render("{{ missing|tojson }}").starts_with("error: cannot serialize to JSON"));
  EXPECT_TRUE(render("{% macro m() %}{% endmacro %}{{ m|tojson }}")
                  .starts_with("error: cannot serialize to JSON"));
  EXPECT_TRUE(render("{{ 1|tojson(2) }}").starts_with("error: tojson takes no arguments"));
  EXPECT_TRUE(render("{% if %}").starts_with("syntax error: "));
}

}  // namespace
}  // namespace quenla::templating
