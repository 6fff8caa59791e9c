// The template context: the messages of each engine made from the model,
// and the keys added for Jinja templates.
#include <string>

#include <gtest/gtest.h>

#include "conversation/records.h"
#include "json/json.h"
#include "templating/context.h"
#include "templating/json_helpers.h"
#include "templating/messages.h"

namespace quenla::templating {
namespace {

using testing::compact;
using testing::parse;

// The Jinja messages of a conversation, as compact JSON, or the error.
std::string jinja_messages_of(std::string_view conversation, bool raw_names = false) {
  auto messages = conversation::read_messages(parse(conversation)).value();
  auto model = messages_to_template(messages, {}, {});
  if (!model) return "error: " + model.error().display();
  return compact(JsonValue(jinja_messages(*model, raw_names)));
}

TEST(JinjaMessages, Table) {
  struct Case {
    const char* name;
    const char* conversation;
    const char* expected;
  };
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
  for (const auto& c : cases) EXPECT_EQ(jinja_messages_of(c.conversation), c.expected) << c.name;
}

TEST(JinjaMessages, ToolCallNamesAreEscapedUnlessRaw) {
  const char* conversation =
      R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "say \"hi\"", "parameters": "{}"}]}])";
  const std::string escaped = jinja_messages_of(conversation, false);
  const std::string raw = jinja_messages_of(conversation, true);
  EXPECT_NE(escaped.find(R"("name":"say \\\"hi\\\"")"), std::string::npos) << escaped;
  EXPECT_NE(raw.find(R"("name":"say \"hi\"")"), std::string::npos) << raw;
}

// Each tool document holds the value its Liquid text stands for: a text or
// an image as a one-member object, a document as it is, a multipart item
// as the list of its parts; the tool-call number is a signed integer.
TEST(JinjaMessages, ToolDocumentsAsValues) {
  const char* conversation = R"([{"role": "tool", "tool_call_id": "a", "content": [
      {"type": "text", "text": "r"},
      {"type": "image", "image": {"template_placeholder": "<img>"}},
      {"type": "document", "document": {"id": "d", "n": [1, 2.5]}},
      {"type": "multipart", "multipart": [{"type": "text", "text": "x"},
                                          {"type": "image", "image": {"template_placeholder": "p"}}]}]}])";
  EXPECT_EQ(
      jinja_messages_of(conversation),
      R"([{"role":"tool","tool_call_id":0,"content":[)"
      R"({"type":"document","document":{"data":{"content":"r"}}},)"
      R"({"type":"document","document":{"data":{"image_content":"<img>"}}},)"
      R"({"type":"document","document":{"data":{"id":"d","n":[1,2.5]}}},)"
      R"({"type":"document","document":{"data":[{"content":"x"},{"image_content":"p"}]}}]}])");
  const auto messages = conversation::read_messages(parse(conversation)).value();
  const auto model = messages_to_template(messages, {}, {}).value();
  EXPECT_TRUE(jinja_messages(model, false)[0]["tool_call_id"].is_number_integer());
  EXPECT_TRUE(
      liquid_messages(model).value()[0]["tool_results"][0]["tool_call_id"].is_number_unsigned());
}

TEST(JinjaSubstitutions, KeysReplacedInPlaceOrAppended) {
  JsonObject context =
      parse(R"({"add_generation_prompt": false, "x": 1, "available_tools": [{"t": 1}],
                "preamble": "p"})");
  add_jinja_substitutions_common(context, false, std::string("{\"type\": \"object\"}"),
                                 ReasoningType::Unknown);
  RenderVlr3Options o3;
  add_jinja_substitutions_vlr3(context, o3);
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
    for (const char* fixed : {"add_generation_prompt", "bos_token", "regen_tool_call_ids",
                              "convert_first_system_msg"}) {
      ctx.erase(fixed);
    }
    EXPECT_EQ(compact(ctx), c.expected) << c.name;
  }
}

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

}  // namespace
}  // namespace quenla::templating
