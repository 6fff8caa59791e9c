// The eleven built-in texts are all compiled in and each one parses in its
// engine. What they render is held by the golden prompts of this folder.
#include <gtest/gtest.h>

#include <string>

#include "jinja/environment.h"
#include "liquid/liquid.h"
#include "templating/builtin_templates.h"

namespace {

using quenla::templating::builtin_template;

// Nine Jinja texts, and the two Liquid files of the next test.
constexpr const char* kJinjaTexts[] = {
    "vlr3-v1.jinja", "vlr3-v2.jinja", "vlr3-v3.jinja",     "vlr4-v1.jinja",
    "vlr4-v2.jinja", "vlr4_hf.jinja", "vlr5.jinja",        "vlr5-strict.jinja",
    "vlr5-no-escape.jinja"};

// Each text is added to a fresh environment with trim_blocks and lstrip_blocks set and a tojson
// filter that returns its argument. An empty optional from add_template means the text parsed.
TEST(BuiltinTexts, JinjaTextsParse) {
  for (const char* name : kJinjaTexts) {
    SCOPED_TRACE(name);
    auto text = builtin_template(name);
    ASSERT_TRUE(text.has_value());
    quenla::jinja::Environment env;
    env.trim_blocks = true;
    env.lstrip_blocks = true;
    env.add_filter("tojson", [](const quenla::jinja::Value& v, auto) {
      return quenla::jinja::CallResult::ok(v);
    });
    auto error = env.add_template("chat_template.jinja", std::string(*text));
    EXPECT_FALSE(error.has_value()) << error->to_string();
  }
}

// Each Liquid text is rendered over an empty ordered object, and its output must begin with
// "<BOS_TOKEN>": rfind from position 0 checks only that prefix.
TEST(BuiltinTexts, LiquidTextsRenderAnEmptyContext) {
  for (auto name : {quenla::templating::kVelor3LiquidFile, quenla::templating::kVelor4LiquidFile}) {
    SCOPED_TRACE(name);
    auto text = builtin_template(name);
    ASSERT_TRUE(text.has_value());
    auto result = quenla::liquid::render(*text, nlohmann::ordered_json::object());
    ASSERT_TRUE(result.ok()) << result.error->to_string();
    EXPECT_EQ(result.output.rfind("<BOS_TOKEN>", 0), 0u);
  }
}

}  // namespace
