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

// Dicts and lists of plain values are written as they stand; anything else
// in them (a JSON view, an undefined value, a key that is no string,
// nesting past what is written in place) through their JSON form. Both
// give the same text.
TEST(JinjaEnvironment, TojsonOfDictsAndLists) {
  const std::string deep = std::string(70, '[') + "1" + std::string(70, ']');
  const struct {
    const char* source;
    std::string expected;
  } cases[] = {
      {"{{ {'a': 1, 'b': -9223372036854775808, 'c': 18446744073709551615}|tojson }}",
       R"({"a": 1, "b": -9223372036854775808, "c": 18446744073709551615})"},
      {"{{ [1.0, 1e16, 1.5e-7, 0.1, -2.5, true, false, none]|tojson }}",
       "[1.0, 1e16, 1.5e-7, 0.1, -2.5, true, false, null]"},
      {"{{ {'s': s, 'k': {s: 1}}|tojson }}",
       R"({"s": "q\"\\\t\u0001\u001bé/", "k": {"q\"\\\t\u0001\u001bé/": 1}})"},
      {"{{ {'a': [[], {}, [{'b': none}]], 'c': (1, 2), 'd': 'x,y:z'}|tojson }}",
       R"({"a": [[], {}, [{"b": null}]], "c": [1, 2], "d": "x,y:z"})"},
      {"{{ {'v': v, 'w': [v.b]}|tojson }}", R"({"v": {"b": [1, "x"]}, "w": [[1, "x"]]})"},
      {"{% set ns = namespace(v=1) %}{% for i in range(70) %}{% set ns.v = [ns.v] %}"
       "{% endfor %}{{ ns.v|tojson }}",
       deep},
      {"{{ {1: 'x'}|tojson }}", "error: cannot serialize to JSON: the value has no JSON form"},
      {"{{ [1, missing]|tojson }}", "error: cannot serialize to JSON: the value has no JSON form"},
  };
  const char* context = R"({"s": "q\"\\\t\u0001\u001bé/", "v": {"b": [1, "x"]}})";
  for (const auto& c : cases) {
    const std::string out = render(c.source, context);
    EXPECT_EQ(out.substr(0, c.expected.starts_with("error") ? c.expected.size() : out.size()),
              c.expected)
        << c.source;
  }
}

}  // namespace
}  // namespace quenla::templating
