// The caller's fields given as JSON text (the C door) against the same
// fields given as a parsed object (the JSON and Python doors): the context
// and what templates render from it must not tell them apart.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jinja/value.h"
#include "json/json.h"
#include "templating/context.h"
#include "templating/fields.h"
#include "templating/render.h"

namespace quenla::templating {
namespace {

using json::JsonValue;

// The fields a text gives through the parsed-object door: the object, or
// the empty object for anything else.
CallerFields as_tree(const std::string& text) {
  auto parsed = json::parse_json(text);
  if (parsed && parsed->is_object()) return CallerFields(*parsed);
  return CallerFields(JsonValue::object());
}

RenderVlr4Options jinja_options(CallerFields fields) {
  RenderVlr4Options o;
  o.use_jinja = true;
  o.dev_instruction = "be brief";
  o.additional_template_fields = std::move(fields);
  return o;
}

// The Jinja context as compact JSON text (numbers keep their form) and its
// counted size.
struct Seen {
  std::string json;
  ContextSize size;
};
Seen jinja_context(const CallerFields& fields) {
  const ContextChoice choice{TemplateEngine::Jinja, false, ContentJoins::None};
  const RenderVlr4Options options = jinja_options(fields);  // the context borrows from it
  auto context = build_jinja_context_vlr4(options, choice);
  EXPECT_TRUE(context.ok());
  // The values borrow nothing that a later parse on this thread reuses.
  EXPECT_TRUE(json::parse_json(R"({"other": ["text", "read after the fields"]})").ok());
  jinja::Json out;
  EXPECT_TRUE(context->value.to_json(out));
  return {json::write_json(out).value(), context->size};
}

std::string large_object_with_repeat() {
  std::string text = "{";
  for (int i = 0; i < 40; ++i)
    text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  return text + "\"k3\": \"last\", \"k39\": [true]}";
}

std::string nested(int levels) {
  return "{\"v\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
}

struct Case {
  std::string text;
  const char* expected;  // the fields as compact JSON; nullptr: as the tree reads them
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {R"({"a": {"b": [1, {"c": null}], "e": {}}, "d": [], "t": true})",
       R"({"a":{"b":[1,{"c":null}],"e":{}},"d":[],"t":true})"},
      {R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})"},
      {R"({"o": {"x": 1, "y": 0, "x": [2]}})", R"({"o":{"x":[2],"y":0}})"},
      {large_object_with_repeat(), nullptr},
      {R"({"i": -5, "u": 18446744073709551615, "z": 0, "f": 1.5, "e": 1e2,
          "min": -9223372036854775808, "small": -2.5e-7, "one": 1.0})",
       R"({"i":-5,"u":18446744073709551615,"z":0,"f":1.5,"e":100.0,)"
       R"("min":-9223372036854775808,"small":-2.5e-7,"one":1.0})"},
      {R"({"big": 18446744073709551616, "s": "x"})", R"({"big":1.8446744073709552e19,"s":"x"})"},
      {R"({"mz": -0, "ff": -0.0})", R"({"mz":0,"ff":-0.0})"},
      {R"({"s": "\u00e9\ud83d\ude00\n\"", "k\u0041": "\u0000"})",
       "{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\\n\\\"\",\"kA\":\"\\u0000\"}"},
      {R"({"messages": "mine", "x": 1, "json_mode": "mine too"})", nullptr},
      {nested(40), nullptr},
      // Anything but one JSON object gives the empty object.
      {"[1, 2]", "{}"},
      {"5", "{}"},
      {R"({"x": 1} trailing)", "{}"},
      {R"({"x": )", "{}"},
      {"", "{}"},
      {"\xEF\xBB\xBF{\"x\": 1}", "{}"},
      {nested(600), "{}"},
      {" {} ", "{}"},
  };
  return all;
}

TEST(CallerFields, TextAndTreeGiveTheSameJinjaContext) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const CallerFields from_text = CallerFields::from_text(c.text);
    const CallerFields tree = as_tree(c.text);
    if (c.expected != nullptr) {
      EXPECT_EQ(json::write_json(*from_text.tree()).value(), c.expected);
    }
    EXPECT_EQ(from_text, tree);
    const Seen text_context = jinja_context(from_text);
    const Seen tree_context = jinja_context(tree);
    EXPECT_EQ(text_context.json, tree_context.json);
    EXPECT_EQ(text_context.size.bytes, tree_context.size.bytes);
    EXPECT_EQ(text_context.size.items, tree_context.size.items);
  }
}

TEST(CallerFields, FormatKeysAreWrittenOverTheCallersInPlace) {
  const Seen seen = jinja_context(
      CallerFields::from_text(R"({"messages": "mine", "x": {"y": [1]}, "json_mode": 7})"));
  EXPECT_EQ(seen.json.rfind(R"({"messages":[],"x":{"y":[1]},"json_mode":false,)", 0), 0u)
      << seen.json;
}

TEST(CallerFields, TextContainersBecomeTheEnginesOwnValues) {
  jinja::Dict members;
  std::shared_ptr<const void> keep;
  append_jinja_fields(CallerFields::from_text(R"({"x": {"y": [1]}, "s": "t"})"), members, keep);
  ASSERT_EQ(members.items.size(), 2u);
  EXPECT_EQ(members.items[0].second.kind(), jinja::Value::Kind::Dict);
  EXPECT_EQ(members.items[1].second.as_string(), "t");
}

// The text's containers become the engine's own lists and dicts, which
// templates must read exactly as they read JSON values.
TEST(CallerFields, TemplatesReadTextFieldsAsTheyReadJsonValues) {
  const char* const templates[] = {
      "{{ v }}|{{ v|tojson }}|{{ v|length }}|{{ v is mapping }}",
      "{% for k in v %}{{ k }}={{ v[k] }};{% endfor %}{{ v.a.b[1] }}{{ v['a'] }}",
      "{% for k, x in v|items %}{{ k }}:{{ x is sequence }}{% endfor %}{{ v.missing is defined }}",
      "{{ v.a == {'b': [1, 2.0], 'c': none} }}{{ v.l|sort|join(',') }}{{ v.l[-1] }}{{ v.l[1:] }}",
      "{{ v.s|upper }}{{ 'b' in v.a }}{{ v.l|first }}{{ v|dictsort|first }}",
  };
  const std::string text =
      R"({"v": {"a": {"b": [1, 2.0], "c": null}, "l": [3, 1, 2], "s": "x\u00e9", "z": false}})";
  for (const char* source : templates) {
    SCOPED_TRACE(source);
    RenderVlr4Options from_text = jinja_options(CallerFields::from_text(text));
    from_text.template_jinja = source;
    RenderVlr4Options tree = jinja_options(as_tree(text));
    tree.template_jinja = source;
    auto a = render_vlr4(from_text);
    auto b = render_vlr4(tree);
    ASSERT_TRUE(b.ok()) << b.error().message();
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(*a, *b);
  }
}

TEST(CallerFields, LiquidReadsTheTextAsItsTree) {
  RenderVlr4Options o;
  o.template_ = "{{ a.b[1] }}|{{ a.c }}|{{ n }}";
  o.additional_template_fields = CallerFields::from_text(R"({"a": {"b": [1, "two"], "c": 3}})");
  EXPECT_EQ(render_vlr4(o).value(), "two|3|");
  o.additional_template_fields = CallerFields::from_text(R"({"n": 18446744073709551615})");
  auto refused = render_vlr4(o);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), QuenlaError::Kind::Liquid);
}

}  // namespace
}  // namespace quenla::templating
