// The Jinja environment of a render: block trimming, the final newline,
// and the renderer's tojson filter.
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"
#include "templating/jinja_env.h"
#include "templating/json_helpers.h"

namespace quenla::templating {
namespace {

using testing::parse;

std::string render(std::string source, const char* context = "{}") {
  auto env = get_jinja_env("chat_template.jinja", std::move(source));
  if (!env) return "syntax error: " + env.error().to_string();
  auto r = (*env)->render_template("chat_template.jinja", parse(context));
  return r.ok() ? r.value() : "error: " + r.error().to_string();
}

TEST(JinjaEnvironment, TojsonAndWhitespace) {
  EXPECT_EQ(render("{{ v|tojson }}", R"({"v": {"b": [1, "x,y:z"], "a": null, "c": 1.0}})"),
            R"({"b": [1, "x,y:z"], "a": null, "c": 1.0})");
  EXPECT_EQ(render("{{ {'z': 1, 'a': [true, 'é<']}|tojson }}"), R"({"z": 1, "a": [true, "é<"]})");
  EXPECT_EQ(render("{{ 18446744073709551615|tojson }}"), "18446744073709551615");
  // Its text is safe: never escaped again.
  EXPECT_EQ(render("{{ {'a': '<b>'}|tojson|e }}"), R"({"a": "<b>"})");
  EXPECT_EQ(render("{% if true %}\n  x\n{% endif %}\n"), "  x\n");
  EXPECT_TRUE(render("{{ missing|tojson }}").starts_with("error: cannot serialize to JSON"));
  EXPECT_TRUE(render("{% macro m() %}{% endmacro %}{{ m|tojson }}")
                  .starts_with("error: cannot serialize to JSON"));
  EXPECT_TRUE(render("{{ 1|tojson(2) }}").starts_with("error: tojson takes no arguments"));
  EXPECT_TRUE(render("{% if %}").starts_with("syntax error: "));
}

}  // namespace
}  // namespace quenla::templating
