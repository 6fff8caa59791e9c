// The template context: the messages of each engine made from the model,
// the keys added for Jinja templates, and the context as each engine's
// values.
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "conversation/records.h"
#include "json/json.h"
#include "templating/budget.h"
#include "templating/context.h"
#include "templating/jinja_env.h"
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

// A Liquid value as JSON, to compare with the JSON form of the context.
JsonValue as_json(const liquid::Value& value) {
  switch (value.type()) {
    case liquid::Value::Type::Bool:
      return value.as_bool();
    case liquid::Value::Type::Int:
      return value.as_int();
    case liquid::Value::Type::Float:
      return value.as_float();
    case liquid::Value::Type::String:
      return std::string(value.str());
    case liquid::Value::Type::Array: {
      JsonValue out = JsonValue::array();
      for (std::size_t i = 0; i < value.size(); ++i) out.push_back(as_json(value.at(i)));
      return out;
    }
    case liquid::Value::Type::Object: {
      JsonValue out = JsonValue::object();
      for (std::size_t i = 0; i < value.object_size(); ++i) {
        out[std::string(value.key_at(i))] = as_json(value.value_at(i));
      }
      return out;
    }
    default:
      return JsonValue();
  }
}

// A conversation with every kind of message part (multipart ones only in
// format 4), two tool messages answering one call, documents and tools,
// and caller fields that the context replaces in place.
template <class Options>
void fill_conversation(Options& o) {
  const std::string multipart =
      std::is_same_v<Options, RenderVlr4Options>
          ? R"(, {"type": "multipart", "multipart": [{"type": "text", "text": "p"},
                 {"type": "image", "image": {"template_placeholder": "<i>"}}]})"
          : "";
  const std::string conversation = R"([
    {"role": "system", "content": [{"type": "text", "text": "be brief"}]},
    {"role": "user", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"},
                                 {"type": "image", "image": {"template_placeholder": "<img>"}}]},
    {"role": "chatbot", "content": [{"type": "text", "text": "plan"}],
     "tool_calls": [{"id": "c1", "name": "se\"arch", "parameters": "{\"q\": [1, 2.5]}"}]},
    {"role": "tool", "tool_call_id": "c1",
     "content": [{"type": "text", "text": "found <tok>"},
                 {"type": "document", "document": {"id": "d", "n": 3}})" +
                                   multipart + R"(]},
    {"role": "tool", "tool_call_id": "c1", "content": [{"type": "text", "text": "more"}]}
  ])";
  o.messages = conversation::read_messages(parse(conversation)).value();
  o.documents = {parse(R"({"title": "t <tok>", "snippet": "s"})"), parse(R"({"n": [1.5]})")};
  o.available_tools = {Tool{"se\"arch", "finds", parse(R"({"type": "object"})")}};
  o.additional_template_fields = parse(
      R"({"x": {"k": [1, null]}, "messages": "theirs", "json_mode": 7, "tools": 1,
          "add_generation_prompt": false})");
  o.response_prefix = "Sure";
  o.json_schema = "{}";
}

// The Liquid values hold the JSON context and measure as it does for the
// render's budget; moved elsewhere, the context (its arena with it) still
// holds them.
void expect_same(Result<LiquidContext, QuenlaError> values,
                 const Result<JsonObject, QuenlaError>& json) {
  ASSERT_TRUE(values.ok()) << values.error().display();
  ASSERT_TRUE(json.ok()) << json.error().display();
  const LiquidContext moved = std::move(values).value();
  EXPECT_EQ(compact(as_json(moved.value)), compact(*json));
  const ContextSize a = measure_context(moved.value), b = measure_context(*json);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.items, b.items);
  // The size counted while building is the measured one.
  EXPECT_EQ(moved.size.bytes, b.bytes);
  EXPECT_EQ(moved.size.items, b.items);
}

// The values built for the Liquid engine hold what its JSON context holds,
// members in the same order, with every kind of message part, caller
// fields replaced in place, and the optional keys of each format.
TEST(LiquidContext, ValuesHoldTheJsonContext) {
  const ContextChoice liquid{TemplateEngine::Liquid, false, ContentJoins::None};
  RenderVlr3Options v3;
  fill_conversation(v3);
  v3.reasoning_type = ReasoningType::Enabled;
  v3.citation_quality = CitationQuality::On;
  expect_same(build_liquid_context_vlr3(v3, ContentJoins::None), build_context_vlr3(v3, liquid));
  RenderVlr4Options v4;
  fill_conversation(v4);
  v4.dev_instruction = "dev";
  expect_same(build_liquid_context_vlr4(v4, ContentJoins::None), build_context_vlr4(v4, liquid));
  // Failures are those of the JSON form.
  v4.messages = conversation::read_messages(parse(R"([{"role": "tool", "content": []}])")).value();
  EXPECT_EQ(build_liquid_context_vlr4(v4, ContentJoins::None).error().display(),
            build_context_vlr4(v4, liquid).error().display());
}

// A Jinja value as JSON, members in their order.
std::string jinja_json(const jinja::Value& value) {
  JsonValue out;
  EXPECT_TRUE(value.to_json(out));
  return compact(out);
}

// The Jinja values hold the JSON context and measure as it does.
void expect_same(const Result<JinjaContext, QuenlaError>& values,
                 const Result<JsonObject, QuenlaError>& json) {
  ASSERT_TRUE(values.ok()) << values.error().display();
  ASSERT_TRUE(json.ok()) << json.error().display();
  EXPECT_EQ(jinja_json(values->value), compact(*json));
  const ContextSize a = measure_context(values->value), b = measure_context(*json);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.items, b.items);
  // The size counted while building is the measured one.
  EXPECT_EQ(values->size.bytes, b.bytes);
  EXPECT_EQ(values->size.items, b.items);
}

// The values built for the Jinja engine hold what its JSON context holds,
// Jinja keys included, and measure the same for the render's budget: with
// escaped documents and texts, raw and escaped tool-call names, and each
// format's optional keys present and absent.
TEST(JinjaContext, ValuesHoldTheJsonContext) {
  const EscapeTable escapes{{"<tok>", "<_tok_>"}};
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    const ContextChoice jinja{TemplateEngine::Jinja, raw, ContentJoins::None};
    RenderVlr3Options v3;
    fill_conversation(v3);
    v3.escaped_special_tokens = escapes;
    v3.reasoning_type = ReasoningType::Disabled;
    v3.citation_quality = raw ? CitationQuality::Off : CitationQuality::On;
    v3.json_mode = raw;
    if (raw) v3.json_schema.reset();
    expect_same(build_jinja_context_vlr3(v3, jinja), build_context_vlr3(v3, jinja));

    RenderVlr4Options v4;
    fill_conversation(v4);
    v4.escaped_special_tokens = escapes;
    v4.dev_instruction = "dev";
    v4.grounding = raw ? std::optional(Grounding::Enabled) : std::nullopt;
    expect_same(build_jinja_context_vlr4(v4, jinja), build_context_vlr4(v4, jinja));
  }
  // Failures are those of the JSON form, in the same order.
  const ContextChoice jinja{TemplateEngine::Jinja, false, ContentJoins::None};
  RenderVlr3Options v3;
  v3.messages = conversation::read_messages(
                    parse(R"([{"role": "user", "content": [{"type": "multipart"}]}])"))
                    .value();
  EXPECT_EQ(build_jinja_context_vlr3(v3, jinja).error().display(),
            build_context_vlr3(v3, jinja).error().display());
  RenderVlr4Options v4;
  v4.messages = conversation::read_messages(parse(R"([{"role": "tool", "content": []}])")).value();
  EXPECT_EQ(build_jinja_context_vlr4(v4, jinja).error().display(),
            build_context_vlr4(v4, jinja).error().display());
}

// A template sees the lists and dicts of the Jinja values as it sees those
// of the JSON context: each the same object wherever it is read, distinct
// from every other (empty ones too), and never changed by a template that
// grows a copy of one. The context is read after a move.
TEST(JinjaContext, ContainersBehaveAsTheJsonOnes) {
  const std::string text =
      "{% set m = messages %}"
      "{{ m is sameas messages }},{{ messages[1] is sameas messages[1] }},"
      "{{ messages[1] is sameas messages[2] }},"
      "{{ messages[2].tool_calls[0].function is sameas messages[2].tool_calls[0].function }},"
      "{{ messages[0].tool_results is sameas messages[1].tool_results }}\n"
      "{% set grown = messages[1].content %}{% set grown = grown + [7] %}"
      "{% set grown = grown + [8] %}{{ grown|length }},{{ messages[1].content|length }}";
  auto env = get_jinja_env("t", text).value();
  RenderVlr4Options v4;
  fill_conversation(v4);
  const ContextChoice jinja{TemplateEngine::Jinja, false, ContentJoins::None};
  auto built = build_jinja_context_vlr4(v4, jinja);
  ASSERT_TRUE(built.ok()) << built.error().display();
  const JinjaContext values = std::move(built).value();
  const JsonObject json = build_context_vlr4(v4, jinja).value();
  const auto from_values = env->render_template("t", values.value);
  const auto from_json = env->render_template("t", json);
  ASSERT_TRUE(from_values.ok()) << from_values.error().to_string();
  ASSERT_TRUE(from_json.ok()) << from_json.error().to_string();
  EXPECT_EQ(from_values.value(), "True,True,False,True,False\n5,3");
  EXPECT_EQ(from_values.value(), from_json.value());
}

}  // namespace
}  // namespace quenla::templating
