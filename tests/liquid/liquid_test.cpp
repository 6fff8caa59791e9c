// The Liquid engine through its one entry point: rendering, error values and
// where they point, the context rules and the limits that stop runaway
// templates.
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
  EXPECT_TRUE(r.ok()) << tpl << " -> " << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? r.value() : "";
}

quenla::liquid::Error fails(std::string_view tpl, const json& ctx = json::object()) {
  auto r = render(tpl, ctx);
  EXPECT_FALSE(r.ok()) << tpl << " rendered " << r.value();
  return r.ok() ? quenla::liquid::Error{} : r.error();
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
  EXPECT_EQ(e.line, 0);
  EXPECT_EQ(e.to_string(), e.message);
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

// Every error points at the offending template text: the line, the column in
// characters, and the text itself.
TEST(LiquidRender, ErrorsSayWhereTheyArose) {
  struct Case {
    const char* tpl;
    int line, column;
    const char* snippet;
    const char* text;
  } cases[] = {
      {"a\nb\n{{ x | nope }}", 3, 8, "nope", "unknown filter 'nope'"},
      {"\n\n\n{% nope %}", 4, 1, "{% nope %}", "unknown tag 'nope'"},
      {"{% if x %}\n\n", 1, 1, "{% if x %}", "'if' tag was never closed"},
      {"ok\n{{ x\nmore", 2, 1, "{{ x", "not properly terminated"},
      {"1\n2\n{{ 1 | divided_by: 0 }}", 3, 8, "divided_by: 0", "divided by 0"},
      {"{% liquid\nassign a = 1\n  bogus x\n%}", 3, 3, "bogus x", "unknown tag 'bogus'"},
      {"{% liquid\nif true\n%}", 2, 1, "if true", "'if' tag was never closed"},
      {"{% liquid\n  comment\n%}", 2, 3, "comment", "'comment' tag was never closed"},
      {"{% for i in (1..3) %}\n{% include 'x' %}{% endfor %}", 2, 1, "{% include 'x' %}",
       "'include' is not available"},
      {"{{ '2024-01-01' | date: '%Y' }}", 1, 19, "date: '%Y'", "'date' filter is not available"},
      {"{{ a | upcase: 1 }}", 1, 8, "upcase: 1", "wrong number of arguments"},
      {"{{ 'a' | default: 'b', bogus: true }}", 1, 10, "default: 'b', bogus: true", "bogus"},
      {"{% assign = 1 %}", 1, 11, "=", "expected a variable name"},
      {"{% assign %}", 1, 1, "{% assign %}", "expected a variable name but found the end"},
      {"{{ 'unterminated }}", 1, 4, "'unterminated", "unterminated string"},
      {"{{ a ! b }}", 1, 6, "!", "unexpected character '!'"},
      {"{{ a \xc3\xa9 b }}", 1, 6, "\xc3\xa9", "unexpected character '\xc3\xa9'"},
      {"{% if true and '1' > 0 %}{% endif %}", 1, 16, "'1' > 0", "cannot compare"},
      {"{% case 1 %}{% when 1, 2 %}{% when '1' > 0 %}{% endcase %}", 1, 40, ">",
       "expected nothing more"},
      {"{% for i in x limit: 'abc' %}{% endfor %}", 1, 1, "{% for i in x limit: 'abc' %}",
       "invalid integer"},
      {"{% raw %}never closed", 1, 1, "{% raw %}", "'raw' tag was never closed"},
      {"x{% comment %}{% comment %}{% endcomment %}", 1, 2, "{% comment %}",
       "'comment' tag was never closed"},
      // Columns count characters, not bytes.
      {"\xc3\xa9\xc3\xa9{{ x | nope }}", 1, 10, "nope", "unknown filter"},
  };
  for (const Case& c : cases) {
    auto e = fails(c.tpl);
    EXPECT_EQ(e.line, c.line) << c.tpl;
    EXPECT_EQ(e.column, c.column) << c.tpl;
    EXPECT_EQ(e.snippet, c.snippet) << c.tpl;
    EXPECT_THAT(e.message, HasSubstr(c.text)) << c.tpl;
  }
  auto e = fails("\n  {{ 1 | divided_by: 0 }}");
  EXPECT_EQ(e.to_string(), "divided by 0 (line 2, column 10: `divided_by: 0`)");
}

// A syntax error of the tokens (an unterminated tag, a raw or comment block
// never closed, a bad line of a `liquid` tag) is reported before an error
// in what an earlier token says.
TEST(LiquidRender, SyntaxErrorsOfTheTokensComeFirst) {
  struct Case {
    const char* tpl;
    const char* error;
  } cases[] = {
      {"{% nope %}{{ x",
       "output '{{' was not properly terminated with '}}' (line 1, column 11: `{{ x`)"},
      {"{% if %}{% raw %}", "'raw' tag was never closed (line 1, column 9: `{% raw %}`)"},
      {"{% liquid\nnope x\ncomment\n%}",
       "'comment' tag was never closed (line 3, column 1: `comment`)"},
      {"{% liquid\nassign = 1\n%}{% comment %}",
       "'comment' tag was never closed (line 3, column 3: `{% comment %}`)"},
      {"{% liquid\nif x\n  echo 1\n  ]\n%}",
       "tag name expected in 'liquid' tag (line 4, column 3: `]`)"},
      // A parse error ends the parse before a later `liquid` tag is read.
      {"{{ a | nope }}{% liquid\ncomment\n%}", "unknown filter 'nope' (line 1, column 8: `nope`)"},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(c.tpl).to_string(), c.error) << c.tpl;
}

// Members read from objects of many shapes, and read again from the same
// object, are found wherever they stand.
TEST(LiquidRender, MembersOfObjectsOfManyShapes) {
  const json ctx = json::parse(
      R"({"list": [{"a": 1, "b": 2}, {"b": 3}, {"c": 4}, {"b": 5, "a": 6}, {}, {"a": 7, "b": 8}]})");
  EXPECT_EQ(ok("{% for o in list %}[{{ o.b }}|{{ o.a }}|{{ o['b'] }}|{{ o.b }}]{% endfor %}", ctx),
            "[2|1|2|2][3||3|3][|||][5|6|5|5][|||][8|7|8|8]");
}

// A name of the length of a tag's name, one letter off, is no tag.
TEST(LiquidRender, NamesBesideTagNamesAreUnknownTags) {
  for (const char* name : {"fi", "fro", "ecko", "cass", "brake", "cycel", "assigm", "unlesz",
                           "liquix", "rendez", "captura", "includo", "tablerov", "continux",
                           "incremenx", "decremenx", "ifchangex", "endfoo"}) {
    EXPECT_THAT(fails(std::string("{% ") + name + " %}").message,
                HasSubstr(std::string(name).starts_with("end") ? "unexpected tag" : "unknown tag"))
        << name;
  }
}

// Keys and texts of every length up to past two words, each beside one that
// differs from it in a single byte (first, middle or last), are told apart:
// as members, as texts passed through a filter, and in comparisons.
TEST(LiquidRender, KeysAndTextsThatDifferInOneByte) {
  for (std::size_t n = 1; n <= 20; ++n) {
    for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      const std::string a(n, 'k');
      std::string b = a;
      b[at] = 'x';
      const json ctx = {{"o", {{a, "A"}, {b, "B"}}}, {"l", {a, b, a, b}}, {"ta", a}, {"tb", b}};
      EXPECT_EQ(ok("{{ o." + b + " }}{{ o." + a + " }}{{ o." + b + " }}" +
                       "{% for t in l %}{{ t | append: '' }}{% endfor %}" + "{% if tb == '" + a +
                       "' %}same{% endif %}{% if ta == '" + a + "' %}eq{% endif %}",
                   ctx),
                "BAB" + a + b + a + b + "eq")
          << "length " << n << ", byte " << at;
    }
  }
}

// A long offending text is cut to its first 200 bytes, at a character boundary.
TEST(LiquidRender, LongSnippetsAreCutBetweenCharacters) {
  std::string tpl = "{% if x == 'a";
  for (int i = 0; i < 300; ++i) tpl += "\xc3\xa9";
  tpl += "' %}";
  const auto e = fails(tpl);
  EXPECT_EQ(e.snippet.size(), 199u);
  EXPECT_EQ(e.snippet, tpl.substr(0, 199));
}

// Each limit lets a template come up to it and fails one that goes past it,
// with a message that states the limit.
TEST(LiquidLimits, EachLimitHoldsAtItsValueAndNamesItInTheError) {
  using quenla::liquid::Limits;
  struct Case {
    void (*set)(Limits&);
    std::string within, past_limit, message;
  } cases[] = {
      {[](Limits& l) { l.max_nesting = 2; }, "{% if 1 %}{% if 1 %}x{% endif %}{% endif %}",
       "{% if 1 %}{% if 1 %}{% if 1 %}x{% endif %}{% endif %}{% endif %}",
       "blocks nested too deeply: blocks may nest 2 levels deep"},
      {[](Limits& l) { l.max_nesting = 2; }, "{{ a[a[1]] }}", "{{ a[a[a[1]]] }}",
       "expression nested too deeply: expressions may nest 2 levels deep"},
      {[](Limits& l) { l.max_value_depth = 2; }, "{{ d2 }}", "{{ d3 }}",
       "value nested too deeply: values may nest 2 levels deep"},
      {[](Limits& l) { l.max_iterations = 4; },
       "{% for i in (1..2) %}{% for j in (1..1) %}{% endfor %}{% endfor %}",
       "{% for i in (1..5) %}{% endfor %}", "render stopped: more than 4 loop iterations"},
      {[](Limits& l) { l.max_range_items = 3; }, "{{ (1..3) | join }}",
       "{% for i in (1..4) %}{% endfor %}", "range too large: a range may hold at most 3 items"},
      {[](Limits& l) { l.max_array_items = 3; }, "{{ 'a,b,c' | split: ',' | size }}",
       "{{ 'a b c d' | split: ' ' | size }}", "array too large: an array may hold at most 3 items"},
      {[](Limits& l) { l.max_string_bytes = 1024; },
       "{% capture s %}{% for i in (1..128) %}abcdefgh{% endfor %}{% endcapture %}",
       "{% capture s %}{% for i in (1..128) %}abcdefgh{% endfor %}x{% endcapture %}",
       "string too long: a text may hold at most 1 KiB"},
      {[](Limits& l) { l.max_work = 10000; }, "{{ s }}{{ s }}", "{{ s }}{{ s }}{{ s }}",
       "render stopped: the template reads and copies more than 10000 bytes of data"},
  };
  const json ctx = {{"a", {1, 1}}, {"d2", {{1}}}, {"d3", {{{1}}}}, {"s", std::string(3000, 's')}};
  for (const Case& c : cases) {
    Limits limits;
    c.set(limits);
    auto at = render(c.within, ctx, limits);
    EXPECT_TRUE(at.ok()) << c.within << " -> " << (at.ok() ? "" : at.error().to_string());
    auto past = render(c.past_limit, ctx, limits);
    ASSERT_FALSE(past.ok()) << c.past_limit;
    EXPECT_EQ(past.error().message, c.message) << c.past_limit;
  }
}

// The work each template is charged, pinned: a faster engine charges the
// budget exactly what it always has, so the same templates fail at the same
// limits.
TEST(LiquidLimits, ChargesTheWorkTheBudgetHasAlwaysCharged) {
  const json ctx = json::parse(R"({
    "messages": [{"role": "user", "content": "  hi there  "},
      {"role": "assistant", "content": "ok", "tool_calls": [{"name": "a", "args": {"q": 1}}]},
      {"content": "x", "role": "tool"}, {"role": "user", "content": "bye"}],
    "obj": {"k": "v", "n": [1, 2, {"x": 1}]}, "s": "abcabcabc", "n": 7})");
  struct Case {
    const char* tpl;
    std::uint64_t work;
  } cases[] = {
      {"{% for m in messages %}{% if m.role == 'user' %}U:{{ m.content | strip }}{% elsif m.role "
       "== 'assistant' and m.tool_calls %}{% for c in m.tool_calls %}{{ c.name }}{{ c.args }}"
       "{% endfor %}{% else %}{{ m.content | upcase }}{% endif %}{% endfor %}",
       204},
      {"{% capture c %}{% for i in (1..50) %}{{ i }},{% endfor %}{% endcapture %}{{ c | size }}"
       "{{ c | replace: ',', ';' }}",
       2242},
      {"{% for p in obj %}{{ p[0] }}={{ p[1] }};{% endfor %}{{ obj }}{% if obj == obj %}eq"
       "{% endif %}{% if obj contains 'k' %}has{% endif %}",
       942},
      {"{{ messages | map: 'role' | join: '-' }}{{ messages | where: 'role', 'user' | size }}"
       "{{ messages | sort: 'role' | first | map: 'content' }}",
       2882},
      {"{% assign a = s | split: 'b' %}{{ a | reverse | join }}{% for x in a limit: 2 offset: 1 "
       "%}{{ forloop.index }}{{ x }}{% endfor %}{% increment n %}{% cycle 'a', 'b' %}{% cycle "
       "'a', 'b' %}",
       1742},
      {"{% for i in (1..20) %}{{ messages[0].content }}{{ messages.last.role }}{{ messages.size }}"
       "{{ obj.n[2].x }}{{ obj['k'] }}{% endfor %}",
       1890},
      // The same roles through the same text filters again, whose results a
      // render keeps: charged as the filters charge them, to the last byte.
      {"{% for i in (1..2) %}{% for m in messages %}{% assign r = m.role | downcase %}{{ r | "
       "replace: 'user', 'U' | replace: 'tool', 'T' | upcase }},{% endfor %}{% endfor %}",
       773},
  };
  for (const Case& c : cases) {
    quenla::liquid::Limits limits;
    limits.max_work = c.work;
    EXPECT_TRUE(render(c.tpl, ctx, limits).ok()) << c.tpl;
    limits.max_work = c.work - 1;
    const auto r = render(c.tpl, ctx, limits);
    ASSERT_FALSE(r.ok()) << c.tpl;
    EXPECT_THAT(r.error().message, HasSubstr("reads and copies more than")) << c.tpl;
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

// A render with small limits, so that templates meet them quickly.
quenla::liquid::Error fails_within(std::string_view tpl, void (*set)(quenla::liquid::Limits&),
                                   const json& ctx = json::object()) {
  quenla::liquid::Limits limits;
  set(limits);
  auto r = render(tpl, ctx, limits);
  EXPECT_FALSE(r.ok()) << tpl << " rendered " << r.value().size() << " bytes";
  return r.ok() ? quenla::liquid::Error{} : r.error();
}

TEST(LiquidLimits, StringsStopGrowingAtTheSizeLimit) {
  const auto small_texts = [](quenla::liquid::Limits& l) { l.max_string_bytes = 1 << 20; };
  std::string tpl = "{% assign s = 'ab' %}";
  for (int i = 0; i < 40; ++i) tpl += "{% assign s = s | append: s %}";
  EXPECT_THAT(fails_within(tpl, small_texts).message, HasSubstr("at most 1 MiB"));

  std::string arrays = "{% assign a = 'x,y' | split: ',' %}";
  for (int i = 0; i < 40; ++i) arrays += "{% assign a = a | concat: a %}";
  EXPECT_THAT(
      fails_within(arrays, [](quenla::liquid::Limits& l) { l.max_array_items = 1000; }).message,
      HasSubstr("array too large"));

  // The output, and a capture alike, stop at the same limit.
  std::string big = "{% assign s = 'x' %}";
  for (int i = 0; i < 14; ++i) big += "{% assign s = s | append: s %}";
  EXPECT_THAT(fails_within(big + "{% for i in (1..100) %}{{ s }}{% endfor %}", small_texts).message,
              HasSubstr("at most 1 MiB"));
  EXPECT_THAT(fails_within(
                  big + "{% capture c %}{% for i in (1..100) %}{{ s }}{% endfor %}{% endcapture %}",
                  small_texts)
                  .message,
              HasSubstr("at most 1 MiB"));
}

// Filters whose result outgrows their input stop at whichever limit comes
// first, the size of a text or the work budget, before they build past it.
TEST(LiquidLimits, GrowingFiltersStopAtTheSmallerLimit) {
  const json ctx = {
      {"s", std::string(400, '<')}, {"nl", std::string(400, '\n')}, {"a", {1, 2, 3, 4}}};
  const char* templates[] = {
      "{{ s | escape }}",
      "{{ s | url_encode }}",
      "{{ nl | newline_to_br }}",
      "{{ s | replace: '<', 'abc' }}",
      "{{ s | replace: '', 'ab' }}",
      "{{ s | append: s | append: s }}",
      "{{ s | prepend: s | prepend: s }}",
      "{{ s | append: s | base64_encode }}",
      "{{ a | join: s }}",
  };
  for (const char* tpl : templates) {
    EXPECT_EQ(fails_within(
                  tpl, [](quenla::liquid::Limits& l) { l.max_string_bytes = 1000; }, ctx)
                  .message,
              "string too long: a text may hold at most 1000 bytes")
        << tpl;
    EXPECT_THAT(fails_within(
                    tpl, [](quenla::liquid::Limits& l) { l.max_work = 2000; }, ctx)
                    .message,
                HasSubstr("reads and copies more than 2000 bytes"))
        << tpl;
  }
}

// Templates that would hold a core for minutes fail on the work budget with
// the default limits.
TEST(LiquidLimits, RunawayTemplatesExhaustTheWorkBudget) {
  // `s` doubled `n` times from `seed`.
  const auto doubled = [](int n, const char* seed, const char* var = "s") {
    std::string t = std::string("{% assign ") + var + " = '" + seed + "' %}";
    for (int i = 0; i < n; ++i)
      t += std::string("{% assign ") + var + " = " + var + " | append: " + var + " %}";
    return t;
  };
  const auto loop = [](const std::string& body) {
    return "{% for i in (1..100000) %}" + body + "{% endfor %}";
  };
  const std::string near_miss =
      doubled(20, "a") + doubled(12, "a", "n") + "{% assign n = n | append: 'b' %}";
  const std::string items = doubled(18, "x,") + "{% assign a = s | split: ',' %}";
  const std::string cases[] = {
      // Case mapping of a 256 MiB text, again and again: building the text is
      // already too much. Of a 1 MiB text: the mapping is.
      doubled(28, "x") + loop("{% assign t = s | upcase %}"),
      doubled(20, "x") + loop("{% assign t = s | upcase %}"),
      // A copy of 16 MiB, again and again.
      doubled(20, "abcdefghijklmnop") + loop("{% assign t = s | append: 'x' %}"),
      // Replacing the empty text works on every character.
      doubled(22, "x") + loop("{% assign t = s | replace: '', '' %}"),
      // A search that nearly matches everywhere.
      near_miss + loop("{% if s contains n %}{% endif %}"),
      near_miss + loop("{% assign p = s | split: n %}"),
      // Reading, comparing and measuring texts costs as much as copying them.
      doubled(23, "x") + "{% assign t = s | append: '' %}" + loop("{% if s == t %}{% endif %}"),
      doubled(23, "x") + loop("{% assign n = s | size %}"),
      doubled(23, " ") + loop("{% if s == blank %}{% endif %}"),
      doubled(20, "x") + loop("{{ s }}"),
      doubled(20, "x") + loop("{% cycle s: 1, 2 %}"),
      // Large arrays, sorted or copied again and again.
      items + loop("{% assign b = a | sort %}"),
      items + loop("{% assign b = a | map: 'x' %}"),
      // Small steps, ten million times.
      "{% for i in (1..100000) %}{% for j in (1..100) %}{% if i == j %}{% endif %}{% if j == i "
      "%}{% endif %}{% endfor %}{% endfor %}",
  };
  for (const std::string& tpl : cases)
    EXPECT_THAT(fails(tpl).message, HasSubstr("reads and copies more than 64 MiB")) << tpl;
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
  // Loops after it leave a kept value as it was, and each starts afresh,
  // whatever loop ran before it.
  EXPECT_EQ(ok("{% for i in (1..3) %}{% assign f = forloop %}{% endfor %}"
               "{% for j in (1..2) %}{{ forloop.index }}{% endfor %}"
               "|{{ f.index }} {{ f.length }} {{ f.name }}"),
            "12|3 3 i-(1..3)");
  EXPECT_EQ(ok("{% for i in (1..2) %}{% for j in (1..3) %}{% endfor %}"
               "{% for k in (1..2) %}{{ forloop.parentloop.index }}{{ forloop.name }}{% endfor %}"
               "{% endfor %}{% for m in (1..4) %}{{ forloop.parentloop.index }}{{ forloop.name }}"
               "{{ forloop.rindex }}{% endfor %}"),
            "1k-(1..2)1k-(1..2)2k-(1..2)2k-(1..2)m-(1..4)4m-(1..4)3m-(1..4)2m-(1..4)1");
}

// A loop whose body never reads `forloop` makes no loop value; every way of
// reading one still finds the right loop.
TEST(LiquidSemantics, ForloopIsFoundWhereverItIsRead) {
  const std::pair<const char*, const char*> cases[] = {
      // only an inner loop reads the outer one, through parentloop
      {"{% for i in (1..2) %}{% for j in (1..1) %}{{ forloop.parentloop.index }}{% endfor %}"
       "{% endfor %}",
       "12"},
      // an inner loop that does not read it, between reads of the outer one
      {"{% for i in (1..2) %}{{ forloop.index }}{% for j in (5..6) %}{{ j }}{% endfor %}"
       "{{ forloop.index }}{% endfor %}",
       "15612562"},
      // an inner loop that reads it inside one that does not
      {"{% for i in (1..2) %}{% for j in (1..2) %}{{ forloop.index }}{% endfor %}{% endfor %}",
       "1212"},
      // a name computed as the template renders
      {"{% assign n = 'forloop' %}{% for i in (1..3) %}{{ [n].index0 }}{% endfor %}", "012"},
      // a loop that does not read it inside a loop whose value an outer read keeps
      {"{% for i in (1..2) %}{% assign f = forloop %}{% for j in (1..2) %}{% endfor %}"
       "{% endfor %}{{ f.index }}{{ f.length }}",
       "22"},
  };
  for (const auto& [tpl, expected] : cases) EXPECT_EQ(ok(tpl), expected) << tpl;
}

// A render keeps what a pipeline of text filters made of the last few short
// texts; older texts, other kinds of value and long texts run the filters.
TEST(LiquidSemantics, TextFiltersGiveTheSameResultForTextsSeenBefore) {
  const std::string long_text(100, 'a');
  const json ctx = {{"roles", {"a", "b", "c", "d", "e", "a", "b", "c", "d", "e", "a"}},
                    {"values", {1, "1", 1.5, "1", 1}},
                    {"long", {long_text, long_text + "b", long_text}}};
  const std::pair<const char*, std::string> cases[] = {
      {"{% for r in roles %}{{ r | replace: 'a', '1' | upcase }}{% endfor %}", "1BCDE1BCDE1"},
      {"{% for v in values %}{{ v | replace: '1', 'x' }},{% endfor %}", "x,x,x.5,x,x,"},
      {"{% for l in long %}{% assign t = l | remove_first: 'a' %}{{ t.size }},{% endfor %}",
       "99,100,99,"},
  };
  for (const auto& [tpl, expected] : cases) EXPECT_EQ(ok(tpl, ctx), expected) << tpl;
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

// `break` and `continue` end every block up to their loop, which takes
// them; the loop around that one goes on. Outside any loop they end the
// render, which keeps what it wrote. Wherever they are pending, a failure
// still fails the render.
TEST(LiquidSemantics, BreakAndContinueEndTheBlocksUpToTheirLoop) {
  const json ctx = {{"xs", {1, 2, 3, 4}}, {"k", 2}};
  const std::pair<const char*, const char*> cases[] = {
      {"{% tablerow x in xs cols: 2 %}{{ x }}{% if x == 2 %}{% break %}{% endif %}{% endtablerow "
       "%}",
       "<tr class=\"row1\">\n<td class=\"col1\">1</td><td class=\"col2\">2</td></tr>\n"},
      {"{% tablerow x in xs %}{% if x == 2 %}{% continue %}{% endif %}{{ x }}{% endtablerow %}",
       "<tr class=\"row1\">\n<td class=\"col1\">1</td><td class=\"col2\"></td><td "
       "class=\"col3\">3</td><td class=\"col4\">4</td></tr>\n"},
      {"{% for x in xs %}{% case x %}{% when 2 %}{% break %}{% else %}{{ x }}{% endcase %}-"
       "{% endfor %}",
       "1-"},
      {"{% for x in xs %}{% case x %}{% when 2 %}{% continue %}{% when 2 %}W{% endcase %}{{ x }}"
       "{% endfor %}",
       "134"},
      {"{% for x in xs %}{% capture c %}<{{ x }}{% if x == 2 %}{% break %}{% endif %}>"
       "{% endcapture %}[{{ c }}]{% endfor %}",
       "[<1>]"},
      {"{% for x in xs %}{% capture c %}<{{ x }}{% if x == 2 %}{% continue %}{% endif %}>"
       "{% endcapture %}[{{ c }}]{% endfor %}",
       "[<1>][<3>][<4>]"},
      {"{% for x in xs %}{% ifchanged %}{{ x }}{% if x == 2 %}{% break %}{% endif %}"
       "{% endifchanged %}{% endfor %}",
       "12"},
      {"{% for x in xs %}{% for y in xs %}{% if y == k %}{% break %}{% endif %}{{ x }}{{ y }} "
       "{% endfor %}{% if x == 3 %}{% break %}{% endif %}{% endfor %}",
       "11 21 31 "},
      {"{% for x in xs %}{% if x == 2 %}{% continue %}{% endif %}{{ x }}{% else %}E{% endfor %}",
       "134"},
      {"{% for x in xs %}{{ x }}{% if x == 3 %}{% continue %}{{ 1 | divided_by: 0 }}{% endif %}"
       "{% endfor %}",
       "1234"},
      {"a{% break %}b{% for x in xs %}{{ x }}{% endfor %}", "a"},
      {"{% if true %}a{% continue %}b{% endif %}c", "a"},
  };
  for (const auto& [tpl, expected] : cases) EXPECT_EQ(ok(tpl, ctx), expected) << tpl;
  EXPECT_THAT(fails("{% for x in xs %}{% if x == 3 %}{{ 1 | divided_by: 0 }}{% break %}{% endif %}"
                    "{% endfor %}",
                    ctx)
                  .message,
              HasSubstr("divided by 0"));
}

TEST(LiquidSemantics, InvalidUtf8IsCarriedThrough) {
  const std::string tpl = "a\xff{{ 'b\xfe' | upcase }}";
  EXPECT_EQ(ok(tpl),
            "a\xff"
            "B\xfe");
}

}  // namespace
