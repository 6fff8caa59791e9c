// Render limits in proportion to the context: what the size counts, limits
// that stay the engines' defaults over small contexts, and every built-in
// text rendering large conversations that the defaults would refuse.
#include "templating/budget.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "templating/render.h"

namespace quenla::templating {
namespace {

using json::JsonValue;

JsonValue parse(std::string_view text) {
  return json::parse_json(text).value();
}

// `value` as the Jinja engine's own lists and dicts, with every object at
// depth 4 or more left a JSON view, so that both kinds are walked.
jinja::Value jinja_value(const JsonValue& value, int depth = 0) {
  if (depth >= 4 && value.is_object()) return jinja::Value::json(value);
  if (value.is_string()) return jinja::Value::string(value.get<std::string>());
  if (value.is_array()) {
    jinja::List items;
    for (const JsonValue& item : value) items.push_back(jinja_value(item, depth + 1));
    return jinja::Value::list(std::move(items));
  }
  if (value.is_object()) {
    jinja::Dict dict;
    for (const auto& [key, item] : value.items()) {
      dict.items.emplace_back(jinja::Value::string(key), jinja_value(item, depth + 1));
    }
    return jinja::Value::dict(std::move(dict));
  }
  return jinja::Value::json(value);
}

TEST(MeasureContext, CountsStringAndKeyBytesAndEveryItem) {
  struct Case {
    const char* json;
    std::uint64_t bytes;
    std::uint64_t items;
  };
  // Forty arrays of forty two-byte strings: more values wait to be visited
  // at once than a walk holds without the heap.
  std::string row = "[";
  for (int i = 0; i < 40; ++i) row += i == 0 ? "\"ab\"" : ", \"ab\"";
  row += "]";
  std::string wide = "{\"w\": [";
  for (int i = 0; i < 40; ++i) wide += (i == 0 ? "" : ", ") + row;
  wide += "]}";
  const Case cases[] = {
      {wide.c_str(), 1 + 40 * 40 * 2, 1 + 40 + 40 * 40},
      {"{}", 0, 0},
      {R"({"ab": "cde"})", 5, 1},
      {R"({"a": [1, "xy", null, true]})", 3, 5},
      {R"([{"k": {"kk": ["v"]}}, "", 2.5])", 4, 6},
      {R"({"m": [{"r": "ab", "c": [{"t": "x", "d": {"e": "yz"}}]}], "s": "q"})", 13, 9},
  };
  for (const Case& c : cases) {
    const JsonValue json = parse(c.json);
    // The same count whichever engine's values hold the context.
    const ContextSize sizes[] = {measure_context(json),
                                 measure_context(liquid::Value::from_json(json)),
                                 measure_context(jinja_value(json))};
    for (const ContextSize& size : sizes) {
      EXPECT_EQ(size.bytes, c.bytes) << c.json;
      EXPECT_EQ(size.items, c.items) << c.json;
    }
  }
}

TEST(MeasureContext, WalksDeepValuesWithoutRecursion) {
  // Deeper than any parser here allows, built by hand.
  JsonValue value = "x";
  for (int i = 0; i < 100000; ++i) {
    JsonValue outer = JsonValue::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  const ContextSize size = measure_context(value);
  EXPECT_EQ(size.bytes, 1u);
  EXPECT_EQ(size.items, 100000u);
  // nlohmann's destructor is iterative too.
}

TEST(RenderLimits, AnEmptyContextKeepsTheEngineDefaults) {
  const liquid::Limits liquid_defaults;
  const liquid::Limits liquid = liquid_limits({});
  EXPECT_EQ(liquid.max_work, liquid_defaults.max_work);
  EXPECT_EQ(liquid.max_iterations, liquid_defaults.max_iterations);
  EXPECT_EQ(jinja_limits({}).max_work, jinja::Limits().max_work);
}

TEST(RenderLimits, GrowWithBytesAndItemsAndSaturate) {
  const ContextSize small{1000, 100};
  const ContextSize more_bytes{2000, 100};
  const ContextSize more_items{1000, 200};
  for (const ContextSize& larger : {more_bytes, more_items}) {
    EXPECT_GT(liquid_limits(larger).max_work, liquid_limits(small).max_work);
    EXPECT_GT(jinja_limits(larger).max_work, jinja_limits(small).max_work);
  }
  EXPECT_GT(liquid_limits(more_items).max_iterations, liquid_limits(small).max_iterations);
  const ContextSize huge{~std::uint64_t{0}, ~std::uint64_t{0}};
  EXPECT_EQ(liquid_limits(huge).max_work, ~std::uint64_t{0});
  EXPECT_EQ(jinja_limits(huge).max_work, ~std::uint64_t{0});
}

// ---- Through the renderer

Message text_message(Role role, std::string text) {
  Message message;
  message.role = role;
  Content item;
  item.type = ContentType::Text;
  item.text = std::move(text);
  message.content.push_back(std::move(item));
  return message;
}

// The built-in texts: the default Liquid texts by format, the Jinja texts
// by template id.
const char* const kBuiltinTexts[] = {
    "velor3.liquid", "vlr3-v1", "vlr3-v2", "vlr3-v3",     "velor4.liquid",  "vlr4-v1",
    "vlr4-v2",       "vlr4_hf", "vlr5",    "vlr5-strict", "vlr5-no-escape",
};

// The prompt of the built-in text `name` over `messages`, which the
// options borrow for the call (they are large: a copy would cost more than
// the render).
std::string render_builtin(std::string_view name, std::vector<Message>& messages) {
  Result<std::string, QuenlaError> prompt = std::string();
  if (name.starts_with("velor3") || name.starts_with("vlr3")) {
    RenderVlr3Options options;
    options.messages.swap(messages);
    if (!name.starts_with("velor")) options.use_jinja = true, options.template_id = name;
    prompt = render_vlr3(options);
    options.messages.swap(messages);
  } else {
    RenderVlr4Options options;
    options.messages.swap(messages);
    if (!name.starts_with("velor")) options.template_id = name;
    options.use_jinja = name.starts_with("vlr4");
    prompt = name.starts_with("vlr5") ? render_vlr5(options) : render_vlr4(options);
    options.messages.swap(messages);
  }
  EXPECT_TRUE(prompt) << name << ": " << prompt.error().display();
  return prompt ? std::move(prompt).value() : std::string();
}

// 100,000 messages need several times the engines' default work budgets.
TEST(LargeInput, EveryBuiltinTextRendersAHundredThousandMessages) {
  std::vector<Message> messages;
  messages.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    messages.push_back(
        text_message(i % 2 == 0 ? Role::User : Role::Chatbot, "message " + std::to_string(i)));
  }
  for (const char* name : kBuiltinTexts) {
    const std::string prompt = render_builtin(name, messages);
    EXPECT_NE(prompt.find("message 99999"), std::string::npos) << name;
  }
}

// 32 MiB of text, in a user message and in a tool result (whose document
// the vlr5 texts escape for XML, the dearest work per byte), through one
// text of each family: the Liquid texts, the Jinja texts that write tool
// calls as JSON, and those that write plix markup.
TEST(LargeInput, ThirtyTwoMebibytesOfTextRender) {
  const std::string text(std::size_t{32} << 20, 'a');
  Message call = text_message(Role::Chatbot, "plan");
  call.tool_calls.push_back({"a", "f", "{}"});
  Message result;
  result.role = Role::Tool;
  result.tool_call_id = "a";
  result.content.push_back(text_message(Role::Tool, text).content[0]);
  std::vector<Message> in_user_text = {text_message(Role::User, text)};
  std::vector<Message> in_tool_result = {text_message(Role::User, "q"), call, result};
  for (const char* name : {"velor4.liquid", "vlr4-v2", "vlr5"}) {
    for (auto* messages : {&in_user_text, &in_tool_result}) {
      EXPECT_GT(render_builtin(name, *messages).size(), text.size()) << name;
    }
  }
}

// Tool calls, tool results, documents and citations cost the most per item:
// the heaviest text of each engine over 100,000 such messages.
TEST(LargeInput, TheCostliestTextsRenderAHundredThousandMessagesWithTools) {
  const JsonValue round = parse(R"([
    {"role": "user", "content": [{"type": "text", "text": "Find the figures."}]},
    {"role": "chatbot", "content": [{"type": "text", "text": "I will search."}],
     "tool_calls": [{"id": "a", "name": "search", "parameters": "{\"q\": \"figures\", \"n\": 5}"}]},
    {"role": "tool", "tool_call_id": "a", "content": [
      {"type": "document", "document": {"id": "d1", "text": "Revenue rose by 12 percent."}},
      {"type": "text", "text": "Costs fell."}]},
    {"role": "chatbot", "content": [{"type": "text", "text": "Revenue rose by 12 percent."}],
     "citations": [{"start_index": 0, "end_index": 12, "text": "Revenue rose",
                    "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}],
                    "is_thinking": false}]}])");
  const std::vector<Message> shape = conversation::read_messages(round).value();
  std::vector<Message> messages;
  messages.reserve(100000);
  for (std::size_t i = 0; messages.size() < 100000; ++i) {
    for (Message message : shape) {
      for (ToolCall& call : message.tool_calls) call.id += std::to_string(i);
      if (message.tool_call_id) *message.tool_call_id += std::to_string(i);
      messages.push_back(std::move(message));
    }
  }
  for (const char* name : {"velor4.liquid", "vlr5"}) {
    EXPECT_NE(render_builtin(name, messages).find("Revenue rose"), std::string::npos) << name;
  }
}

// A runaway template over a small context still meets the default budget.
TEST(LargeInput, ARunawayTemplateOverASmallContextStillFails) {
  RenderVlr4Options jinja;
  jinja.use_jinja = true;
  jinja.template_jinja =
      "{% for a in range(100000) %}{% for b in range(100000) %}x{% endfor %}{% endfor %}";
  auto rendered = render_vlr4(jinja);
  ASSERT_FALSE(rendered);
  EXPECT_NE(rendered.error().display().find("too much work"), std::string::npos)
      << rendered.error().display();

  RenderVlr4Options liquid;
  liquid.template_ =
      "{% for a in (1..100000) %}{% for b in (1..100000) %}{{ a }}{% endfor %}{% endfor %}";
  rendered = render_vlr4(liquid);
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().display().rfind("Template parsing error: ", 0), 0u);
}

}  // namespace
}  // namespace quenla::templating
