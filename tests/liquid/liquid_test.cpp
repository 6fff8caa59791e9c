// The Liquid engine through its one entry point: rendering, error values
// with lines, the context rules and the limits that stop runaway templates.
// Language coverage against liquidjs is in tests/differential/liquid/.
#include "liquid/liquid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using json = nlohmann::ordered_json;
using quenla::liquid::render;
using ::testing::HasSubstr;

std::string ok(std::string_view tpl, const json& ctx = json::object()) {
  auto r = render(tpl, ctx);
  EXPECT_TRUE(r.ok()) << tpl << " -> " << (r.error ? r.error->to_string() : "");
  return r.output;
}

quenla::liquid::Error fails(std::string_view tpl, const json& ctx = json::object()) {
  auto r = render(tpl, ctx);
  EXPECT_FALSE(r.ok()) << tpl << " rendered " << r.output;
  EXPECT_TRUE(r.output.empty());
  return r.error.value_or(quenla::liquid::Error{});
}

TEST(LiquidRender, ReadsTheContextInOrderAndWithoutCopies) {
  json ctx = {{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}};
  EXPECT_EQ(ok("{% for p in a %}{{ p[0] }}={{ p[1] }};{% endfor %}", ctx), "z=1;y=2;");
  EXPECT_EQ(ok("{{ a }}", ctx), "{\"z\"=>1, \"y\"=>2}");
}

TEST(LiquidRender, NonObjectContextIsEmpty) {
  EXPECT_EQ(ok("[{{ x }}]", json::array({1, 2})), "[]");
}

TEST(LiquidRender, SignedIntegersOfTheContext) {
  json ctx = {{"max", INT64_MAX}, {"min", INT64_MIN}};
  EXPECT_EQ(ok("{{ max }} {{ min }}", ctx), "9223372036854775807 -9223372036854775808");
  json big = {{"deep", {{"list", {1, json(std::uint64_t{1} << 63)}}}}};
  auto e = fails("{{ deep }}", big);
  EXPECT_THAT(e.message, HasSubstr("64-bit"));
  EXPECT_EQ(e.line, 0u);
}

TEST(LiquidRender, IntegerOverflowIsAnError) {
  for (const char* tpl :
       {"{{ 9223372036854775807 | plus: 1 }}", "{{ -9223372036854775808 | minus: 1 }}",
        "{{ 9223372036854775807 | times: 2 }}", "{{ -9223372036854775808 | abs }}",
        "{{ -9223372036854775808 | divided_by: -1 }}", "{{ 99999999999999999999 }}",
        "{{ '99999999999999999999' | plus: 1 }}", "{{ 1e300 | round }}"})
    fails(tpl);
  EXPECT_EQ(ok("{{ -9223372036854775808 | modulo: -1 }}"), "0");
}

TEST(LiquidRender, ErrorsCarryTheLine) {
  struct Case {
    const char* tpl;
    std::size_t line;
    const char* text;
  } cases[] = {
      {"a\nb\n{{ x | nope }}", 3, "unknown filter 'nope'"},
      {"\n\n\n{% nope %}", 4, "unknown tag 'nope'"},
      {"{% if x %}\n\n", 1, "'if' tag was never closed"},
      {"ok\n{{ x", 2, "not properly terminated"},
      {"1\n2\n{{ 1 | divided_by: 0 }}", 3, "divided by 0"},
      {"{% liquid\nassign a = 1\nbogus x\n%}", 3, "unknown tag 'bogus'"},
      {"{% for i in (1..3) %}\n{% include 'x' %}{% endfor %}", 2, "'include' is not available"},
      {"{% render 'x' %}", 1, "'render' is not available"},
      {"{{ '2024-01-01' | date: '%Y' }}", 1, "'date' filter is not available"},
      {"{{ a | upcase: 1 }}", 1, "wrong number of arguments"},
      {"{{ 'a' | default: 'b', bogus: true }}", 1, "bogus"},
      {"{% assign = 1 %}", 1, "expected a variable name"},
      {"{{ 'unterminated }}", 1, "unterminated string"},
      {"{% if '1' > 0 %}{% endif %}", 1, "cannot compare"},
      {"{% for i in x limit: 'abc' %}{% endfor %}", 1, "invalid integer"},
      {"{% raw %}never closed", 1, "'raw' tag was never closed"},
      {"{% comment %}never closed", 1, "'comment' tag was never closed"},
  };
  for (const Case& c : cases) {
    auto e = fails(c.tpl);
    EXPECT_EQ(e.line, c.line) << c.tpl;
    EXPECT_THAT(e.message, HasSubstr(c.text)) << c.tpl;
    EXPECT_EQ(e.to_string(), "line " + std::to_string(c.line) + ": " + e.message);
  }
}

TEST(LiquidLimits, DeepNestingIsAnErrorNotACrash) {
  std::string tpl;
  for (int i = 0; i < 10000; ++i) tpl += "{% if true %}";
  for (int i = 0; i < 10000; ++i) tpl += "{% endif %}";
  EXPECT_THAT(fails(tpl).message, HasSubstr("nested too deeply"));

  std::string brackets = "{{ a";
  for (int i = 0; i < 10000; ++i) brackets += "[a";
  for (int i = 0; i < 10000; ++i) brackets += "]";
  EXPECT_THAT(fails(brackets + " }}").message, HasSubstr("nested too deeply"));

  std::string ranges = "{{ ";
  for (int i = 0; i < 10000; ++i) ranges += "(";
  EXPECT_THAT(fails(ranges + "1 }}").message, HasSubstr("nested too deeply"));

  std::string liquid;
  for (int i = 0; i < 10000; ++i) liquid += "{% liquid if true\n";
  EXPECT_FALSE(render(liquid, json::object()).ok());

  // Ninety-nine levels are fine.
  std::string fine;
  for (int i = 0; i < 99; ++i) fine += "{% if true %}";
  fine += "x";
  for (int i = 0; i < 99; ++i) fine += "{% endif %}";
  EXPECT_EQ(ok(fine), "x");
}

TEST(LiquidLimits, DeeplyNestedContextValues) {
  json ctx = {{"v", json::array()}};
  json* inner = &ctx["v"];
  for (int i = 0; i < 5000; ++i) {
    inner->push_back(json::array());
    inner = &inner->back();
  }
  EXPECT_THAT(fails("{{ v }}", ctx).message, HasSubstr("nested too deeply"));
  EXPECT_THAT(fails("{{ v | join: ',' }}", ctx).message, HasSubstr("nested too deeply"));
  EXPECT_THAT(fails("{% if v == v %}{% endif %}", ctx).message, HasSubstr("nested too deeply"));
}

TEST(LiquidLimits, HugeRangesAreErrors) {
  EXPECT_THAT(fails("{% for i in (1..1000000000) %}{% endfor %}").message,
              HasSubstr("range too large"));
  EXPECT_THAT(fails("{{ (1..1000000) | join: ',' }}").message, HasSubstr("range too large"));
  EXPECT_THAT(
      fails("{% for i in (-9223372036854775808..9223372036854775807) %}{% endfor %}").message,
      HasSubstr("range too large"));
  // Printing a range or reading its ends does not expand it; 100,000 items may be walked.
  EXPECT_EQ(
      ok("{% assign r = (-9223372036854775808..9223372036854775807) %}{{ r.first }} {{ r.last }} "
         "{{ r | last }} [{{ r[5] }}]"),
      "-9223372036854775808 9223372036854775807 9223372036854775807 []");
  EXPECT_EQ(ok("{{ (1..1000000000) }}"), "1..1000000000");
  EXPECT_EQ(ok("{% for i in (1..100000) %}{% endfor %}done"), "done");
}

TEST(LiquidLimits, LoopIterationBudget) {
  const std::string tpl =
      "{% for a in (1..1000) %}{% for b in (1..1000) %}{% for c in (1..1000) %}"
      "{% endfor %}{% endfor %}{% endfor %}";
  EXPECT_THAT(fails(tpl).message, HasSubstr("loop iterations"));
}

TEST(LiquidLimits, StringsStopGrowingAtTheSizeLimit) {
  std::string tpl = "{% assign s = 'ab' %}";
  for (int i = 0; i < 40; ++i) tpl += "{% assign s = s | append: s %}";
  EXPECT_THAT(fails(tpl).message, HasSubstr("256 MiB"));

  std::string arrays = "{% assign a = 'x,y' | split: ',' %}";
  for (int i = 0; i < 40; ++i) arrays += "{% assign a = a | concat: a %}";
  EXPECT_THAT(fails(arrays).message, HasSubstr("array too large"));

  // The output, and a capture alike, stop at the same limit.
  std::string big = "{% assign s = 'x' %}";
  for (int i = 0; i < 20; ++i) big += "{% assign s = s | append: s %}";
  EXPECT_THAT(fails(big + "{% for i in (1..300) %}{{ s }}{% endfor %}").message,
              HasSubstr("256 MiB"));
  EXPECT_THAT(
      fails(big + "{% capture c %}{% for i in (1..300) %}{{ s }}{% endfor %}{% endcapture %}")
          .message,
      HasSubstr("256 MiB"));
}

TEST(LiquidLimits, RepeatedLargeCopiesExhaustTheWorkBudget) {
  // Each step copies ~16 MiB and the loop would run 100,000 times.
  std::string tpl = "{% assign s = 'abcdefghijklmnop' %}";
  for (int i = 0; i < 20; ++i) tpl += "{% assign s = s | append: s %}";
  tpl += "{% for i in (1..100000) %}{% assign t = s | append: 'x' %}{% endfor %}";
  EXPECT_THAT(fails(tpl).message, HasSubstr("copies too much"));
}

TEST(LiquidSemantics, FloatsPrintLikeTheReference) {
  EXPECT_EQ(ok("{{ a }} {{ b }} {{ c }} {{ d }} {{ e }} {{ f }}",
               {{"a", 1.0}, {"b", 0.1}, {"c", 1e16}, {"d", 1e15}, {"e", 0.0001}, {"f", -2.5e-7}}),
            "1.0 0.1 1.0e+16 1000000000000000.0 0.0001 -2.5e-07");
  EXPECT_EQ(
      ok("{{ 1.25 | round: 1 }} {{ 1.35 | round: 1 }} {{ 1234 | round: -2 }} {{ 1250 | round: -2 "
         "}} {{ 9.96 | round: 1 }} {{ 0.04 | round: 1 }}"),
      "1.3 1.4 1200 1300 10.0 0.0");
}

TEST(LiquidSemantics, CountersContinueFromContextIntegers) {
  EXPECT_EQ(ok("{% increment n %}{% increment n %}{{ n }}", {{"n", 5}}), "567");
  EXPECT_EQ(ok("{% decrement m %}{% increment m %}"), "-1-1");
}

TEST(LiquidSemantics, ForloopValueOutlivesItsLoop) {
  EXPECT_EQ(
      ok("{% for i in (1..2) %}{% for j in (1..2) %}{% assign f = forloop %}{% endfor %}{% endfor "
         "%}{{ f.index }} {{ f.parentloop.index }} {{ f.length }}"),
      "2 2 2");
}

TEST(LiquidSemantics, CaseRendersEveryMatchingWhen) {
  EXPECT_EQ(ok("{% case 1 %}{% when 1 %}a{% when 1 %}b{% else %}c{% endcase %}"), "ab");
}

TEST(LiquidSemantics, TablerowColumnsAndLoopValues) {
  EXPECT_EQ(
      ok("{% tablerow i in (1..4) cols: 2 limit: 3 %}{{ tablerowloop.col }}{{ tablerowloop.row "
         "}}{% if tablerowloop.col_last %}L{% endif %}{% endtablerow %}"),
      "<tr class=\"row1\">\n<td class=\"col1\">11</td><td class=\"col2\">21L</td></tr>\n"
      "<tr class=\"row2\"><td class=\"col1\">12</td></tr>\n");
  EXPECT_EQ(ok("{% tablerow i in empty %}x{% endtablerow %}", {{"empty", json::array()}}),
            "<tr class=\"row1\">\n</tr>\n");
}

TEST(LiquidSemantics, InvalidUtf8IsCarriedThrough) {
  const std::string tpl = "a\xff{{ 'b\xfe' | upcase }}";
  EXPECT_EQ(ok(tpl),
            "a\xff"
            "B\xfe");
}

}  // namespace
