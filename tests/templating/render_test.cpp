// The render entry points: the template context of each format, the
// template choice tables, and every error text of the entry points.
#include <string>

#include <gtest/gtest.h>

#include "conversation/records.h"
#include "json/json.h"
#include "templating/builtin_templates.h"
#include "templating/json_helpers.h"
#include "templating/render.h"

namespace quenla::templating {
namespace {

using testing::compact;
using testing::parse;
// A built-in text by file name, or "" for an unknown name. It is used both as an expectation and
// as a caller's own copy of a default.
std::string builtin(std::string_view file) {
  return std::string(builtin_template(file).value_or(""));
}

// Returns "no error" on success, so a check on the error text fails readably when the render
// succeeds.
template <class Result>
std::string error_of(const Result& r) {
  return r.ok() ? "no error" : r.error().display();
}

// Default options pick Liquid with the built-in format-3 text. The context gives citation On as
// "citation_mode":"ON", an empty dev_instruction as "preamble": null, and response_prefix as ""
// rather than null. It has no `reasoning_type` key.
TEST(RenderContext, Format3Defaults) {
  auto plan = build_render_plan_vlr3(RenderVlr3Options{});
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->engine, TemplateEngine::Liquid);
  EXPECT_EQ(plan->template_file, kVelor3LiquidFile);
  EXPECT_EQ(compact(plan->context),
            R"({"preamble":null,"messages":[],"documents":[],"available_tools":[],)"
            R"("citation_mode":"ON","safety_mode":null,"skip_preamble":false,)"
            R"("skip_thinking":false,"response_prefix":"","json_schema":null,"json_mode":false})");
}

// Format 4 renames its members in the context: dev_instruction to developer_instruction,
// platform_instruction to platform_instruction_override, and grounding as the uppercase "ENABLED".
TEST(RenderContext, Format4Defaults) {
  auto plan = build_render_plan_vlr4(RenderVlr4Options{});
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->engine, TemplateEngine::Liquid);
  EXPECT_EQ(plan->template_file, kVelor4LiquidFile);
  EXPECT_EQ(compact(plan->context),
            R"({"developer_instruction":null,"platform_instruction_override":null,"messages":[],)"
            R"("documents":[],"available_tools":[],"grounding":"ENABLED","response_prefix":"",)"
            R"("json_schema":null,"json_mode":false})");
}

TEST(RenderContext, OptionValues) {
  RenderVlr3Options o3;
  o3.dev_instruction = "dev";
  o3.safety_mode = SafetyMode::Strict;
  o3.citation_quality = std::nullopt;
  o3.skip_preamble = true;
  o3.response_prefix = "pre";
  o3.json_schema = "{}";
  o3.json_mode = true;
  // Documents enter the context as JSON text with ", " and ": " between parts, and the escape
  // table is applied to that text: "d<T>" becomes "d[T]".
  o3.documents = {parse(R"({"id": "d<T>"})")};
  o3.escaped_special_tokens = {{"<T>", "[T]"}};
  // A tool becomes a name plus a `definition` whose `json_schema` is the parameters written as
  // text, here "{\"a\": 1}".
  o3.available_tools = {{"t", "d", parse(R"({"a":1})")}};
  auto plan = build_render_plan_vlr3(o3);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(compact(plan->context),
            R"({"preamble":"dev","messages":[],"documents":["{\"id\": \"d[T]\"}"],)"
            R"("available_tools":[{"name":"t","definition":{"description":"d",)"
            R"("json_schema":"{\"a\": 1}"}}],"citation_mode":null,"safety_mode":"STRICT",)"
            R"("skip_preamble":true,"skip_thinking":false,"response_prefix":"pre",)"
            R"("json_schema":"{}","json_mode":true})");

  RenderVlr4Options o4;
  o4.platform_instruction = "plat";
  o4.grounding = Grounding::Disabled;
  o4.reasoning_type = ReasoningType::Enabled;  // no key of its own for Liquid
  plan = build_render_plan_vlr4(o4);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(compact(plan->context),
            R"({"developer_instruction":null,"platform_instruction_override":"plat",)"
            R"("messages":[],"documents":[],"available_tools":[],"grounding":"DISABLED",)"
            R"("response_prefix":"","json_schema":null,"json_mode":false})");
}

// `reasoning_options` appears only when reasoning_type is set, with enabled true only for Enabled.
// `skip_thinking` is true only for Disabled, so Unknown gives enabled false and no skipping.
TEST(RenderContext, ReasoningOfFormat3) {
  struct Case {
    std::optional<ReasoningType> reasoning;
    const char* reasoning_options;  // null when the key is absent
    bool skip_thinking;
  };
  const Case cases[] = {
      {std::nullopt, nullptr, false},
      {ReasoningType::Unknown, R"({"enabled":false})", false},
      {ReasoningType::Disabled, R"({"enabled":false})", true},
      {ReasoningType::Enabled, R"({"enabled":true})", false},
  };
  for (const auto& c : cases) {
    RenderVlr3Options o;
    o.reasoning_type = c.reasoning;
    const JsonValue context = build_render_plan_vlr3(o).value().context;
    // A missing key and a null value differ, so absence is checked with contains.
    if (c.reasoning_options == nullptr) {
      EXPECT_FALSE(context.contains("reasoning_options"));
    } else {
      EXPECT_EQ(compact(context["reasoning_options"]), c.reasoning_options);
    }
    EXPECT_EQ(context["skip_thinking"], c.skip_thinking);
  }
}

// The caller's fields form the context first and the format's keys are then written over them.
// "messages" keeps its second place but takes the rendered []. "x" and "add_generation_prompt"
// stay as given for Liquid, and the remaining format keys follow in their fixed order.
TEST(RenderContext, AdditionalFieldsAreTheBase) {
  RenderVlr4Options o;
  o.additional_template_fields =
      parse(R"({"x": {"k": [1]}, "messages": "theirs", "add_generation_prompt": false})");
  auto plan = build_render_plan_vlr4(o);
  EXPECT_EQ(compact(plan->context),
            R"({"x":{"k":[1]},"messages":[],"add_generation_prompt":false,)"
            R"("developer_instruction":null,"platform_instruction_override":null,)"
            R"("documents":[],"available_tools":[],"grounding":"ENABLED","response_prefix":"",)"
            R"("json_schema":null,"json_mode":false})");
  // The Jinja keys replace the caller's in place too.
  o.use_jinja = true;
  o.template_jinja = "{{ x.k[0] }} {{ messages|length }} {{ add_generation_prompt }}";
  plan = build_render_plan_vlr4(o);
  EXPECT_TRUE(compact(plan->context)
                  .starts_with(R"({"x":{"k":[1]},"messages":[],"add_generation_prompt":true,)"));
  // x.k[0] is 1 and there are 0 messages. add_generation_prompt is set to true on the Jinja path
  // and printed as "True".
  EXPECT_EQ(render_vlr4(o).value(), "1 0 True");
}

// Which template each combination of the template fields renders: the file
// name of a built-in text, "caller" for the caller's own text, or the error.
struct Choice {
  bool use_jinja;
  std::optional<std::string> template_id;
  std::string template_jinja;
  std::string template_;  // "" keeps the default
  // "liquid " or "jinja " followed by a file name or "caller", as describe forms it, or the
  // error's display text.
  std::string expected;
};

// An empty template_file marks the caller's own text.
std::string describe(const Result<RenderPlan, QuenlaError>& plan) {
  if (!plan) return plan.error().display();
  std::string engine = plan->engine == TemplateEngine::Jinja ? "jinja " : "liquid ";
  return engine +
         (plan->template_file.empty() ? std::string("caller") : std::string(plan->template_file));
}

// `template_` is left alone when the case gives "", so the record keeps the built-in default.
// `template_jinja` is always set, and "" acts as no Jinja text.
template <class Options>
Options with_choice(const Choice& c) {
  Options o;
  o.use_jinja = c.use_jinja;
  o.template_id = c.template_id;
  o.template_jinja = c.template_jinja;
  if (!c.template_.empty()) o.template_ = c.template_;
  return o;
}

// Without use_jinja, the id and the Jinja text are ignored, even a bogus id. With it and no id,
// the caller's Jinja text wins, and otherwise vlr3-v1 is used. An id beats the caller's Jinja
// text. Ids match with case, and a format-4 id is unknown here.
TEST(TemplateChoice, Format3) {
  const Choice cases[] = {
      {false, std::nullopt, "", "", "liquid velor3.liquid"},
      {false, std::nullopt, "{{ x }}", "custom", "liquid caller"},
      {false, "bogus", "", "", "liquid velor3.liquid"},
      {true, std::nullopt, "", "custom", "jinja vlr3-v1.jinja"},
      {true, std::nullopt, "{{ x }}", "", "jinja caller"},
      {true, "vlr3-v1", "{{ x }}", "", "jinja vlr3-v1.jinja"},
      {true, "vlr3-v2", "", "", "jinja vlr3-v2.jinja"},
      {true, "vlr3-v3", "", "", "jinja vlr3-v3.jinja"},
      {true, "VLR3-V1", "", "", "Template validation error: unknown template id: VLR3-V1"},
      {true, "vlr4-v1", "", "", "Template validation error: unknown template id: vlr4-v1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(build_render_plan_vlr3(with_choice<RenderVlr3Options>(c))), c.expected)
        << c.template_id.value_or("-") << " " << c.use_jinja;
  }
}

// "vlr4-hf" and "vlr4_hf" name one file. A leading space is kept, hence two spaces after "id:".
// vlr5 is no format-4 id, and with use_jinja and no id, vlr4-v1 is the default.
TEST(TemplateChoice, Format4) {
  const Choice cases[] = {
      {false, std::nullopt, "", "", "liquid velor4.liquid"},
      {false, std::nullopt, "{{ x }}", "custom", "liquid caller"},
      {true, std::nullopt, "", "", "jinja vlr4-v1.jinja"},
      {true, std::nullopt, "{{ x }}", "custom", "jinja caller"},
      {true, "vlr4-v1", "", "", "jinja vlr4-v1.jinja"},
      {true, "vlr4-v2", "{{ x }}", "", "jinja vlr4-v2.jinja"},
      {true, "vlr4_hf", "", "", "jinja vlr4_hf.jinja"},
      {true, "vlr4-hf", "", "", "jinja vlr4_hf.jinja"},
      {true, "vlr5", "", "", "Template validation error: unknown template id: vlr5"},
      {true, " vlr4-v1", "", "", "Template validation error: unknown template id:  vlr4-v1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(build_render_plan_vlr4(with_choice<RenderVlr4Options>(c))), c.expected)
        << c.template_id.value_or("-") << " " << c.use_jinja;
  }
}

// Format 5 always renders Jinja. In these rows the refusal appears only where use_jinja is false,
// there is no id or Jinja text, and template_ differs from the built-in Liquid text. An id beats
// the caller's Jinja text.
TEST(TemplateChoice, Format5) {
  const std::string refusal =
      "Template validation error: VLR5 does not support liquid templates; use "
      "template_jinja or template_id instead";
  // The default text plus one byte, showing the default is recognised by all its bytes and not by
  // a prefix.
  std::string almost = builtin(kVelor4LiquidFile) + "x";
  const Choice cases[] = {
      {false, std::nullopt, "", "", "jinja vlr5.jinja"},
      {false, std::nullopt, "", "custom", refusal},
      {false, std::nullopt, "", almost, refusal},
      {false, std::nullopt, "{{ x }}", "custom", "jinja caller"},
      {true, std::nullopt, "", "custom", "jinja vlr5.jinja"},
      {false, "vlr5", "", "custom", "jinja vlr5.jinja"},
      {false, "vlr5-strict", "{{ x }}", "", "jinja vlr5-strict.jinja"},
      {false, "vlr5-no-escape", "", "", "jinja vlr5-no-escape.jinja"},
      {false, "vlr4-v1", "", "", "Template validation error: unknown template id: vlr4-v1"},
      {false, "VLR5", "", "", "Template validation error: unknown template id: VLR5"},
      // The refusal comes before the template id is looked at.
      {false, std::nullopt, "", "custom", refusal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(build_render_plan_vlr5(with_choice<RenderVlr4Options>(c))), c.expected)
        << c.template_id.value_or("-") << " " << c.template_;
  }
}

TEST(TemplateChoice, BuiltinTextsAreTheOnesNamed) {
  // The text an id names is exactly the text of its file.
  EXPECT_EQ(VLR3JinjaTemplates::from_str("vlr3-v2").value().text(), builtin(kVlr3V2JinjaFile));
  EXPECT_EQ(VLR4JinjaTemplates::from_str("vlr4_hf").value().file_name(),
            VLR4JinjaTemplates::from_str("vlr4-hf").value().file_name());
  // A record's default Liquid text is the built-in file's text for each format.
  EXPECT_EQ(RenderVlr3Options{}.template_, builtin(kVelor3LiquidFile));
  EXPECT_EQ(RenderVlr4Options{}.template_, builtin(kVelor4LiquidFile));
  // The default is the built-in text itself, not a copy made per record.
  EXPECT_EQ(RenderVlr4Options{}.template_.view().data(),
            builtin_template(kVelor4LiquidFile)->data());
}

TEST(TemplateChoice, CallersCopyOfTheDefaultIsTheDefault) {
  // A caller's `template` with the default's bytes renders as the default
  // does, and format 5 takes it as no Liquid text of the caller's.
  RenderVlr4Options o;
  // The message is taken from the JSON reader so that it is a complete, valid Message.
  o.messages = read_render_vlr4_options(parse(R"({"messages": [
      {"role": "user", "content": [{"type": "text", "text": "hi"}]}]})"))
                   .value()
                   .messages;
  RenderVlr4Options copy = o;
  copy.template_ = std::string(builtin(kVelor4LiquidFile));
  // Same bytes, separate storage: the checks below hold by content, not by address.
  ASSERT_NE(copy.template_.view().data(), o.template_.view().data());
  EXPECT_EQ(render_vlr4(copy).value(), render_vlr4(o).value());
  EXPECT_EQ(render_vlr5(copy).value(), render_vlr5(o).value());
  // One trailing space makes it the caller's own Liquid text, which format 5 refuses.
  copy.template_ = std::string(builtin(kVelor4LiquidFile)) + " ";
  EXPECT_FALSE(render_vlr5(copy).ok());
}

// A small format-4 conversation: a tool call named with a quote and a cited
// answer, rendered through caller templates of both engines.
RenderVlr4Options conversation() {
  // A user text holding `<T>` (escaped to `<t>`), a tool call named with quotes, its result, and a
  // citation in array form: start 0, end 4, its text, sources [[1, [0]]], not thinking.
  auto o = read_render_vlr4_options(parse(R"({
    "messages": [
      {"role": "user", "content": [{"type": "text", "text": "hi <T>"}]},
      {"role": "chatbot", "tool_calls": [{"id": "x", "name": "say \"it\"", "parameters": "{\"n\": 1}"}]},
      {"role": "tool", "tool_call_id": "x", "content": [{"type": "text", "text": "ok"}]},
      {"role": "chatbot", "content": [{"type": "text", "text": "done"}],
       "citations": [[0, 4, "done", [[1, [0]]], false]]}],
    "documents": [{"id": "top"}],
    "escaped_special_tokens": {"<T>": "<t>"}})"));
  return std::move(o).value();
}

TEST(Render, CallerTemplatesOfBothEngines) {
  RenderVlr4Options o = conversation();
  o.template_ =
      "{% for m in messages %}{{ m.role }}:{% for c in m.content %}{{ c.data }}{% endfor %}"
      "{{ m.tool_calls | join: ',' }}{% for r in m.tool_results %}#{{ r.tool_call_id }}"
      "{{ r.documents }}{% endfor %};{% endfor %}{{ documents.size }}";
  // Liquid gets uppercase roles and the tool call id "x" renumbered to "1". The call is written as
  // JSON text with the name's quotes escaped, the result as {"content": "ok"}, and the citation as
  // <zv>done</zv: 1:[0]>.
  EXPECT_EQ(render_vlr4(o).value(),
            "USER:hi <t>;CHATBOT:{\"tool_call_id\": \"1\", \"tool_name\": \"say \\\"it\\\"\", "
            "\"parameters\": {\"n\": 1}};TOOL:#1{\"content\": \"ok\"};"
            "CHATBOT:<zv>done</zv: 1:[0]>;1");

  o.use_jinja = true;
  // In Jinja the tool message's role stays lowercase "tool". function.name carries the escaped
  // quotes in format 4, and with no tools given, `tools` renders as [].
  o.template_jinja =
      "{{ bos_token }}{% for m in messages %}{{ m.role }}:"
      "{% for c in m.content %}{{ c.text or c.document.data|tojson }}{% endfor %}"
      "{% for t in m.tool_calls %}{{ t.id }}/{{ t.function.name }}/"
      "{{ t.function.arguments|tojson }}{% endfor %};\n{% endfor %}"
      "{{ documents[0].id }} {{ enable_citations }} {{ tools }}";
  const char* expected_jinja =
      "<BOS_TOKEN>USER:hi <t>;\nCHATBOT:1/say \\\"it\\\"/{\"n\": 1};\n"
      "tool:{\"content\": \"ok\"};\nCHATBOT:<zv>done</zv: 1:[0]>;\ntop True []";
  EXPECT_EQ(render_vlr4(o).value(), expected_jinja);
  // Format 5: the same text, the tool-call name verbatim.
  std::string expected5 = expected_jinja;
  const std::string escaped_name = "say \\\"it\\\"";
  // Only the first match is replaced; the name occurs once in the expected text.
  expected5.replace(expected5.find(escaped_name), escaped_name.size(), "say \"it\"");
  EXPECT_EQ(render_vlr5(o).value(), expected5);
}

// Parse errors of both engines display with "Template parsing error: " and carry the engine's
// kind. An unknown Jinja filter is reported at parse time.
TEST(Render, EngineErrors) {
  RenderVlr4Options o;
  o.template_ = "{% if %}";
  auto liquid = render_vlr4(o);
  ASSERT_FALSE(liquid.ok());
  EXPECT_EQ(liquid.error().kind(), QuenlaError::Kind::Liquid);
  EXPECT_TRUE(liquid.error().display().starts_with("Template parsing error: ")) << error_of(liquid);

  o.use_jinja = true;
  o.template_jinja = "{{ 1 | no_such_filter }}";
  auto jinja = render_vlr4(o);
  ASSERT_FALSE(jinja.ok());
  EXPECT_EQ(jinja.error().kind(), QuenlaError::Kind::Jinja);
  EXPECT_TRUE(jinja.error().display().starts_with("Template parsing error: ")) << error_of(jinja);

  // An error raised while rendering belongs to the engine too.
  o.template_jinja = "{{ raise_exception('no') }}";
  // Only failure is checked here, not the error's kind or text.
  EXPECT_EQ(render_vlr4(o).ok(), false);
}

TEST(Render, LargestUnsignedIntegerRefusedByLiquidOnly) {
  RenderVlr4Options o;
  // 18446744073709551615 is 2^64 − 1, the largest uint64.
  o.additional_template_fields = parse(R"({"big": 18446744073709551615})");
  o.template_ = "{{ big }}";
  auto liquid = render_vlr4(o);
  ASSERT_FALSE(liquid.ok());
  EXPECT_EQ(liquid.error().kind(), QuenlaError::Kind::Liquid);
  o.use_jinja = true;
  o.template_jinja = "{{ big }}";
  EXPECT_EQ(render_vlr4(o).value(), "18446744073709551615");
  // The template is parsed before the context is read: its syntax error
  // comes first.
  o.use_jinja = false;
  o.template_ = "{% if %}";
  // The error must not mention the integer, which shows the syntax error was reported instead.
  EXPECT_EQ(error_of(render_vlr4(o)).find("integer"), std::string::npos)
      << error_of(render_vlr4(o));
}

// Parameters the message model accepts, nested as deep as the JSON reader
// allows, render through both engines and every format; one level more
// fails the same way in all of them.
TEST(Render, ToolCallParametersAtTheDepthLimit) {
  // Depth counts object levels: depth 3 gives {"a": {"a": {}}}, and depth 1 gives {}.
  auto with_parameters_of_depth = [](std::size_t depth) {
    RenderVlr4Options o;
    Message call{Role::Chatbot, {}, {}, std::nullopt, {}};
    // {"a": {"a": ... {}}}: format 5 takes objects only.
    std::string parameters;
    for (std::size_t i = 1; i < depth; ++i) parameters += "{\"a\": ";
    parameters += "{}" + std::string(depth - 1, '}');
    call.tool_calls = {{"x", "f", parameters}};
    o.messages = {call};
    return o;
  };
  RenderVlr4Options o = with_parameters_of_depth(json::kMaxDepth);
  EXPECT_TRUE(render_vlr4(o).ok()) << error_of(render_vlr4(o));
  o.use_jinja = true;
  EXPECT_TRUE(render_vlr4(o).ok()) << error_of(render_vlr4(o));
  // (The vlr5 text walks parameters with a macro call per level, which the
  // engine's own depth limit stops well before this.)
  o.template_jinja = "{{ (messages[0].tool_calls[0].function.arguments|tojson)[:6] }}";
  // The first 6 characters show the arguments reached the template as a parsed object that tojson
  // writes back with ": " after each key.
  EXPECT_EQ(render_vlr4(o).value(), "{\"a\": ");
  EXPECT_EQ(render_vlr5(o).value(), "{\"a\": ");

  // One level past kMaxDepth fails with the same serialization error in both engines and in format
  // 5.
  o = with_parameters_of_depth(json::kMaxDepth + 1);
  const std::string too_deep = "JSON serialization error: recursion limit exceeded";
  EXPECT_EQ(error_of(render_vlr4(o)), too_deep);
  o.use_jinja = true;
  EXPECT_EQ(error_of(render_vlr4(o)), too_deep);
  EXPECT_EQ(error_of(render_vlr5(o)), too_deep);
}

TEST(Render, Format3RefusesMultipartFirst) {
  // In every role, before the conversation's own faults, and only at the
  // top level of the content.
  auto o = read_render_vlr3_options(parse(R"({"messages": [
      {"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": []}]},
      {"role": "tool"}]})"));
  // The second message, a tool message without tool_call_id, is a conversion fault, yet the
  // multipart error is the one reported.
  EXPECT_EQ(error_of(render_vlr3(o.value())),
            "Template validation error: multipart content type is not supported for velor 3");
  o = read_render_vlr3_options(parse(R"({"template": "ok", "messages": [
      {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "x",
         "multipart": [{"type": "multipart", "multipart": []}]}]}]})"));
  // A multipart list nested in a text item is not looked at, so the caller's text renders.
  EXPECT_EQ(render_vlr3(o.value()).value(), "ok");
  // Format 4 accepts multipart tool content.
  auto o4 = read_render_vlr4_options(
      parse(R"({"template": "{{ messages[0].tool_results[0].documents[0] }}",
      "messages": [{"role": "tool", "tool_call_id": "a", "content": [
        {"type": "multipart", "multipart": [{"type": "text", "text": "x"}]}]}]})"));
  // Format 4 turns the multipart tool content into one document holding its text.
  EXPECT_EQ(render_vlr4(o4.value()).value(), "[{\"content\": \"x\"}]");
}

// A tool message without tool_call_id is reported before a Liquid syntax error and before an
// unknown template id. Clearing the messages exposes the id error.
TEST(Render, ConversionErrorsComeBeforeTheTemplate) {
  RenderVlr4Options o;
  o.template_ = "{% if %}";
  o.messages = {Message{Role::Tool, {}, {}, std::nullopt, {}}};
  EXPECT_EQ(error_of(render_vlr4(o)),
            "Template validation error: tool message[0] missing tool_call_id");
  o.use_jinja = true;
  o.template_id = "nope";
  EXPECT_EQ(error_of(render_vlr4(o)),
            "Template validation error: tool message[0] missing tool_call_id");
  o.messages.clear();
  EXPECT_EQ(error_of(render_vlr4(o)), "Template validation error: unknown template id: nope");
}

// A token cut over two text items that vlr4-v1 writes back to back: the
// built-in text, chosen or passed as the caller's text byte for byte, has
// them escaped together; any other caller text has each escaped alone.
TEST(Render, NeighbouringItemsOfABuiltinTextAreEscapedTogether) {
  RenderVlr4Options o;
  auto text = [](std::string t) {
    Content item;
    item.type = ContentType::Text;
    item.text = std::move(t);
    return item;
  };
  Message user{Role::User, {text("<|USER_"), text("TOKEN|>")}, {}, std::nullopt, {}};
  o.messages = {user};
  o.escaped_special_tokens = {{"<|USER_TOKEN|>", "[user]"}};
  o.use_jinja = true;
  // Counts the unescaped token in the prompt. It is 1 when the two halves were escaped together
  // and 2 when each was escaped alone, so the extra one is the halves rejoined in the output.
  auto user_tokens = [&] {
    const std::string prompt = render_vlr4(o).value();
    std::size_t count = 0;
    for (auto at = prompt.find("<|USER_TOKEN|>"); at != std::string::npos;
         at = prompt.find("<|USER_TOKEN|>", at + 1)) {
      ++count;
    }
    return count;
  };
  o.template_id = "vlr4-v1";
  EXPECT_EQ(user_tokens(), 1u);
  o.template_id.reset();
  o.template_jinja = builtin(kVlr4V1JinjaFile);
  EXPECT_EQ(user_tokens(), 1u);
  // Adds bytes that render as nothing, so the output stays the same but the text no longer matches
  // the built-in byte for byte.
  o.template_jinja += "{{ '' }}";
  EXPECT_EQ(user_tokens(), 2u);
}

TEST(Render, InvalidUtf8InATemplate) {
  // Both engines copy the template's own bytes as they stand; the C
  // interface refuses such a template before rendering.
  for (bool use_jinja : {false, true}) {
    RenderVlr4Options o;
    o.use_jinja = use_jinja;
    // A byte that is not valid UTF-8 inside the text and a cut multi-byte sequence at its end.
    // Both appear unchanged around the rendered 1.
    o.template_ = "a\xff{{ 1 }}\xe2\x82";
    o.template_jinja = o.template_;
    EXPECT_EQ(render_vlr4(o).value(),
              "a\xff"
              "1\xe2\x82")
        << use_jinja;
  }
}

}  // namespace
}  // namespace quenla::templating
