// Runaway templates end in errors, never in crashes or unbounded work:
// recursion, nesting, loop work, ranges, sizes, overflow and division by zero.
#include <gtest/gtest.h>

#include <string>

#include "jinja/environment.h"

namespace quenla::jinja {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

RenderResult render(const std::string& source, const Limits& limits = {}) {
  Environment env;
  env.trim_blocks = true;
  env.lstrip_blocks = true;
  env.limits = limits;
  return env.render(source, Json::object());
}

struct RunawayCase {
  std::string name;
  std::string source;
  std::string message_part;
};

class Runaway : public ::testing::TestWithParam<RunawayCase> {};

TEST_P(Runaway, FailsWithAnError) {
  const auto& c = GetParam();
  auto result = render(c.source);
  ASSERT_FALSE(result.ok()) << result.value().substr(0, 200);
  EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
      << result.error().to_string();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Runaway,
    ::testing::Values(
        RunawayCase{"self_calling_macro", "{% macro m(n) %}{{ m(n + 1) }}{% endmacro %}{{ m(0) }}",
                    "recursion"},
        RunawayCase{"nested_parentheses",
                    "{{ " + repeat("(", 10000) + "1" + repeat(")", 10000) + " }}",
                    "nested too deeply"},
        RunawayCase{"nested_ifs",
                    repeat("{% if true %}", 10000) + "x" + repeat("{% endif %}", 10000),
                    "nested too deeply"},
        RunawayCase{"nested_lists", "{{ " + repeat("[", 10000) + repeat("]", 10000) + " }}",
                    "nested too deeply"},
        RunawayCase{"long_operator_chain", "{{ 1" + repeat(" + 1", 100000) + " }}",
                    "nested too deeply"},
        RunawayCase{"long_filter_chain", "{{ 'x'" + repeat("|upper", 100000) + " }}",
                    "nested too deeply"},
        RunawayCase{"not_chain", "{{ " + repeat("not ", 100000) + "1 }}", "nested too deeply"},
        RunawayCase{"minus_chain", "{{ " + repeat("-", 100000) + "1 }}", "nested too deeply"},
        RunawayCase{"huge_range", "{% for i in range(10**9) %}{{ i }}{% endfor %}",
                    "Range too big"},
        RunawayCase{"floor_division_by_zero", "{{ 1 // 0 }}", "by zero"},
        RunawayCase{"division_by_zero", "{{ 1 / 0 }}", "by zero"},
        RunawayCase{"modulo_by_zero", "{{ 1 % 0 }}", "by zero"},
        RunawayCase{"float_modulo_by_zero", "{{ 1.5 % 0.0 }}", "modulo"},
        RunawayCase{"integer_overflow_mul", "{{ 4294967296 * 4294967296 * 2 }}", "overflow"},
        RunawayCase{"integer_overflow_pow", "{{ 3 ** 100 }}", "overflow"},
        RunawayCase{"integer_overflow_neg", "{{ -(-9223372036854775807 - 1) * 2 - 2 ** 64 }}",
                    "overflow"},
        RunawayCase{"literal_too_large", "{{ 99999999999999999999999 }}", "too large"},
        RunawayCase{
            "nested_loops_exhaust_budget",
            "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}",
            "too much work"},
        RunawayCase{"string_repeat_too_long", "{{ 'x' * 1000000000000 }}", "too long"},
        RunawayCase{"list_repeat_too_long", "{{ [1, 2] * 100000000000 }}", "too long"},
        RunawayCase{"nested_values",
                    "{% set ns = namespace(v=[]) %}{% for i in range(100000) %}"
                    "{% set ns.v = [ns.v] %}{% endfor %}{{ ns.v|length }}",
                    "nested too deeply"},
        RunawayCase{"recursive_loop", "{% for x in [1] recursive %}{{ loop([1]) }}{% endfor %}",
                    "recursion"},
        // Byte-heavy work in a loop is charged to the work budget, so none of
        // these holds a core for long (each once ran for seconds or minutes).
        RunawayCase{"upper_of_a_large_string_in_a_loop",
                    "{% set s = 'x' * 200000000 %}{% for i in range(10) %}{% set t = s|upper %}"
                    "{% endfor %}",
                    "too much work"},
        RunawayCase{"replace_of_empty_text_repeated",
                    "{% set ns = namespace(s='x' * 1000000) %}{% for i in range(30) %}"
                    "{% set ns.s = ns.s|replace('', 'y') %}{% endfor %}",
                    "too much work"},
        RunawayCase{"join_of_a_range_in_a_loop",
                    "{% for i in range(100000) %}{% set x = range(100000)|join %}{% endfor %}",
                    "too much work"},
        RunawayCase{"macro_calling_itself_twice",
                    "{% macro f(n) %}{% if n > 0 %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}"
                    "{% endmacro %}{{ f(60) }}",
                    "too much work"},
        RunawayCase{"arithmetic_in_nested_loops",
                    "{% for i in range(100000) %}{% for j in range(100000) %}"
                    "{{ (((i + j) * 2 - 1) // 3) % 7 }}{% endfor %}{% endfor %}",
                    "too much work"},
        RunawayCase{"dict_of_many_pairs", "{{ dict(range(100000)|batch(2))|length }}",
                    "too much work"},
        RunawayCase{"unique_of_many_items", "{{ range(100000)|unique|list|length }}",
                    "too much work"},
        RunawayCase{"comparing_large_strings_in_a_loop",
                    "{% set s = 'x' * 1000000 %}{% for i in range(100000) %}"
                    "{% if s == s ~ '' %}{% endif %}{% endfor %}",
                    "too much work"},
        RunawayCase{"indexing_a_large_text_in_a_loop",
                    "{% set s = '\u00e9' * 1000000 %}{% for i in range(100000) %}{{ s[3] }}"
                    "{% endfor %}",
                    "too much work"},
        RunawayCase{"length_of_a_large_text_in_a_loop",
                    "{% set s = 'x' * 5000000 %}{% for i in range(100000) %}{{ s|length }}"
                    "{% endfor %}",
                    "too much work"},
        RunawayCase{"list_index_in_a_loop",
                    "{% set l = range(100000)|list %}{% for i in range(100000) %}"
                    "{{ l.index(99999) }}{% endfor %}",
                    "too much work"},
        RunawayCase{"split_into_many_parts",
                    "{% set s = 'ab' * 5000000 %}{% set t = s.split('a') %}", "too much work"},
        RunawayCase{"wide_center", "{{ 'x'|center(100000000)|length }}", "too much work"},
        RunawayCase{"sort_of_many_items", "{{ (range(100000)|list * 40)|sort|length }}",
                    "too much work"},
        RunawayCase{"batch_filled_to_a_huge_size", "{{ [1]|batch(100000000, 0)|length }}",
                    "too long"},
        RunawayCase{"wide_percent_format", "{{ '%200000000s' % 'x' }}", "too much work"},
        RunawayCase{"tojson_with_a_huge_indent", "{{ range(1000)|list|tojson(indent=100000) }}",
                    "too long"}),
    [](const auto& info) { return info.param.name; });

// Templates near the limits that must still render, quickly.
struct WithinCase {
  std::string name;
  std::string source;
  std::string output;
};

class Within : public ::testing::TestWithParam<WithinCase> {};

TEST_P(Within, Renders) {
  const auto& c = GetParam();
  auto result = render(c.source);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result.value(), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Within,
    ::testing::Values(
        // Repeating nothing 10**18 times is nothing, at once (it once looped).
        WithinCase{"empty_text_repeated", "[{{ '' * 10**18 }}]", "[]"},
        WithinCase{"empty_list_repeated", "{{ ([] * 10**18)|length }}", "0"},
        // `ns.x = ns.x + [i]` appends in place when nothing else holds the
        // list, so 100,000 appends fit a budget that copying would exceed
        // many times over; the same for texts.
        WithinCase{"list_grown_in_a_loop",
                   "{% set ns = namespace(l=[]) %}{% for i in range(100000) %}"
                   "{% set ns.l = ns.l + [i] %}{% endfor %}{{ ns.l|length }} {{ ns.l[99999] }}",
                   "100000 99999"},
        WithinCase{"text_grown_in_a_loop",
                   "{% set ns = namespace(s='') %}{% for i in range(100000) %}"
                   "{% set ns.s = ns.s ~ 'ab' ~ i %}{% endfor %}{{ ns.s|length }}",
                   "688890"}),
    [](const auto& info) { return info.param.name; });

TEST(Limits, OutputLimitIsAnError) {
  Limits limits;
  limits.max_string_bytes = 1000;
  auto result = render("{% for i in range(300) %}abcd{% endfor %}", limits);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message.find("too long"), std::string::npos);
  EXPECT_TRUE(render("{% for i in range(200) %}abcd{% endfor %}", limits).ok());
}

TEST(Limits, GrowingStringsStopAtTheSizeLimit) {
  Limits limits;
  limits.max_string_bytes = 1 << 20;
  for (const char* op : {"ns.s ~ ns.s", "ns.s + ns.s", "ns.s * 2", "[ns.s, ns.s]|join",
                         "ns.s|replace('x', 'xx')", "ns.s|center(ns.s|length * 2 + 1)"}) {
    std::string source =
        "{% set ns = namespace(s='x') %}{% for i in range(40) %}{% set ns.s = " + std::string(op) +
        " %}{% endfor %}";
    auto result = render(source, limits);
    ASSERT_FALSE(result.ok()) << op;
    EXPECT_NE(result.error().message.find("too long"), std::string::npos)
        << op << ": " << result.error().to_string();
  }
}

TEST(Limits, MacroCallsCostMoreThanLoopIterations) {
  // A macro call costs what it costs the machine: several loop iterations.
  Limits limits;
  limits.max_work = 1100;
  EXPECT_TRUE(render("{% for i in range(100) %}{% endfor %}", limits).ok());
  EXPECT_FALSE(
      render("{% macro m() %}{% endmacro %}{% for i in range(100) %}{{ m() }}{% endfor %}", limits)
          .ok());
}

// The smallest work budget that renders `source`, or 0 when none up to a
// million does.
uint64_t least_work(const std::string& source, Limits limits = {}) {
  uint64_t low = 0, high = 1'000'000;
  limits.max_work = high;
  if (!render(source, limits).ok()) return 0;
  while (high - low > 1) {
    limits.max_work = (low + high) / 2;
    (render(source, limits).ok() ? high : low) = limits.max_work;
  }
  return high;
}

TEST(Limits, ListsGrownByDisplaysCostTheSameWhicheverWayTheyGrow) {
  // `x = x + [...]` appends the display's items in place when it can; what
  // it renders or fails with, and the work it needs, are fixed here. The
  // figures are those of building the display as a list and adding it.
  struct Case {
    const char* source;
    const char* result;  // the output, or the error with its place
    uint64_t work;       // the least budget that renders it (0: none)
  };
  const std::string grow = "{% set ns = namespace(l=[]) %}{% for i in range(10) %}";
  const Case cases[] = {
      {"{% set ns.l = ns.l + [i] %}{% endfor %}{{ ns.l }}", "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]", 168},
      {"{% set ns.l = ns.l + [i, [i * 2], 'ab' ~ i, none] %}{% endfor %}{{ ns.l|length }}", "40",
       362},
      {"{% set ns.l = ns.l + [] %}{% endfor %}{{ ns.l }}", "[]", 111},
      // Held twice: a new list each time, the other holder unchanged.
      {"{% set keep = ns.l %}{% set ns.l = ns.l + [i] %}{% endfor %}{{ ns.l|length }}", "10", 372},
      {"{% endfor %}{% set l = (1,) %}{% set l = l + [2] %}{{ l }}",
       "unsupported operand type(s) for +: 'tuple' and 'list' (line 1, column 96: `l + [2]`)", 0},
      {"{% endfor %}{% set l = [0] %}{% for i in range(3) %}{% set l = l + [i] %}{{ l|length }}"
       "{% endfor %}",
       "222", 128},
      {"{% endfor %}{% set l = 'a' %}{% set l = l + [2] %}{{ l }}",
       "unsupported operand type(s) for +: 'str' and 'list' (line 1, column 95: `l + [2]`)", 0},
      // An item nested as deep as a value may be.
      {"{% endfor %}{% for i in range(600) %}{% set ns.l = ns.l + [ns.l] %}{% endfor %}",
       "value nested too deeply (line 1, column 114: `ns.l`)", 0},
  };
  for (const auto& c : cases) {
    const std::string source = grow + c.source;
    auto result = render(source);
    EXPECT_EQ(result.ok() ? result.value() : result.error().to_string(), c.result) << c.source;
    EXPECT_EQ(least_work(source), c.work) << c.source;
  }
}

TEST(Limits, CaseFiltersWrittenOutCostWhatTheirStringsWould) {
  // `{{ x|upper }}` writes its text without making a string first; its
  // output, failures and work are those of making the string and writing
  // it (the figures of that path).
  struct Case {
    const char* source;
    size_t max_string_bytes;  // 0: the default
    const char* result;       // the output, or the error with its place
    uint64_t work;            // the least budget that renders it (0: none)
  };
  const Case cases[] = {
      {"{{ 'Role-a_Z@[`{'|upper }}|{{ 'ROLE-A_z@[`{'|lower }}", 0, "ROLE-A_Z@[`{|role-a_z@[`{", 25},
      {"{% for i in range(20) %}{{ 'assistant'|upper }}{% endfor %}", 0,
       "ASSISTANTASSISTANTASSISTANTASSISTANTASSISTANTASSISTANTASSISTANTASSISTANTASSISTANTASSISTANT"
       "ASSISTANTASSISTANTASSISTANTASSISTANTASSISTANTASSISTANTASSISTANTASSISTANTASSISTANTASSISTANT",
       284},
      {"{{ ''|upper }}[{{ none|upper }}|{{ 42|lower }}|{{ '\u00e9t\u00e9'|upper }}]", 0,
       "[NONE|42|\u00c9T\u00c9]", 22},
      {"{% macro m(r) %}<{{ r|upper }}>{% endmacro %}{{ m('user') }}"
       "{% set x %}{{ 'tool'|upper }}{% endset %}{{ x }}",
       0, "<USER>TOOL", 33},
      {"{% for i in range(9) %}{{ 'abcdefgh'|lower }}{% endfor %}", 60,
       "output too long (line 1, column 27: `'abcdefgh'|lower`)", 0},
      // Kept as values: a text the filter leaves as it is.
      {"{% set r = 'user'|lower %}{% set u = 'TOOL-1'|upper %}{% set m = 'Aa'|lower %}"
       "{{ r }}{{ u }}{{ m }} {{ r is sameas 'user' }}{{ ('<b>'|safe|lower)|escape }}",
       0, "userTOOL-1aa False&lt;b&gt;", 36},
  };
  for (const auto& c : cases) {
    Limits limits;
    if (c.max_string_bytes != 0) limits.max_string_bytes = c.max_string_bytes;
    auto result = render(c.source, limits);
    EXPECT_EQ(result.ok() ? result.value() : result.error().to_string(), c.result) << c.source;
    EXPECT_EQ(least_work(c.source, limits), c.work) << c.source;
  }
}

TEST(Limits, CaseFiltersComparedCostWhatTheirStringsWould) {
  // `x|lower == 'text'` compares without making the filter's string; its
  // result, failures and work are those of making the string and comparing
  // it (the figures of that path).
  struct Case {
    const char* source;
    const char* result;         // the output
    uint64_t work;              // the least budget that renders it
    const char* short_of_work;  // the error with one unit less
  };
  const Case cases[] = {
      {"{{ 'User'|lower == 'user' }}{{ 'user'|upper != 'USER' }}{{ 'abc'|lower == 'abcd' }}"
       "{{ 'abcdefgh'|upper == 'ABCDEFGX' }}",
       "TrueFalseFalseFalse", 40, "column 87: `'abcdefgh'|upper == 'ABCDEFGX'`"},
      {"{% for r in ['User', 'tool', 'ASSISTANT', 'x'] %}{% if r|lower == 'assistant' %}A"
       "{% elif r|upper == 'TOOL' %}T{% elif r|lower != 'user' %}?{% else %}-{% endif %}"
       "{% endfor %}",
       "-TA?", 84, "column 119: `r|lower != 'user'`"},
      // Other inputs take the filter's own path.
      {"{{ none|lower == 'none' }}{{ 42|upper == '42' }}{{ '\u00c9t\u00e9'|lower == "
       "'\u00e9t\u00e9' }}{% set s = 'AB' ~ 'c' %}{{ s|lower == 'abc' }}{{ s|upper == s }}",
       "TrueTrueTrueTrueFalse", 45, "column 124: `s|upper == s`"},
      {"{% macro m(r) %}{{ r|lower == 'tool' }}{% endmacro %}{{ m('TOOL') }}"
       "{% set x %}{{ 'a'|upper == 'A' }}{% endset %}{{ x }}{{ ('Ab'|lower == 'ab') ~ '!' }}",
       "TrueTrueTrue!", 46, "column 125: `'Ab'|lower == 'ab'`"},
  };
  for (const auto& c : cases) {
    auto result = render(c.source);
    EXPECT_EQ(result.ok() ? result.value() : result.error().to_string(), c.result) << c.source;
    const uint64_t work = least_work(c.source);
    EXPECT_EQ(work, c.work) << c.source;
    Limits limits;
    limits.max_work = work - 1;
    result = render(c.source, limits);
    EXPECT_EQ(result.ok() ? "" : result.error().to_string(),
              std::string("template needs too much work (line 1, ") + c.short_of_work + ")")
        << c.source;
  }
  // Where each budget short of the work runs out, as the filter and the
  // comparison charge in turn.
  const std::string source = "{{ 'ABCDEFGH'|lower == 'abcdefgh' }}";
  std::string places, last;
  int run = 0;
  Limits limits;
  for (limits.max_work = 0;; ++limits.max_work) {
    auto failed = render(source, limits);
    const std::string place = failed.ok() ? "rendered" : "at `" + failed.error().snippet + "`";
    if (place != last && run > 0) places += last + " x" + std::to_string(run) + ", ";
    if (place != last) run = 0;
    last = place;
    ++run;
    if (failed.ok()) break;
  }
  EXPECT_EQ(places + last,
            "at `` x4, at `'ABCDEFGH'|lower` x5, at `'ABCDEFGH'|lower == 'abcdefgh'` x4, rendered");
}

TEST(Limits, SelfReferencingNamespacesDoNotCrashOrLeak) {
  // A namespace that holds itself prints as far as the depth limit allows,
  // and the cycle is broken when the render ends (LeakSanitizer checks).
  auto result =
      render("{% set ns = namespace() %}{% set ns.self = ns %}{{ ns.self.self is defined }}");
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result.value(), "True");
  EXPECT_FALSE(render("{% set ns = namespace() %}{% set ns.self = ns %}{{ ns }}").ok());
}

TEST(Limits, LongNamespaceChainsAreFreedWithoutRecursion) {
  auto result = render(
      "{% set ns = namespace(head=namespace()) %}{% for i in range(50000) %}"
      "{% set n = namespace(next=ns.head) %}{% set ns.head = n %}{% endfor %}done");
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result.value(), "done");
}

TEST(Limits, DeepContextIsAnErrorWhenPrinted) {
  Json deep = Json::array();
  Json* cur = &deep;
  for (int i = 0; i < 2000; ++i) {
    cur->push_back(Json::array());
    cur = &(*cur)[0];
  }
  Environment env;
  Json context = {{"deep", deep}};
  auto result = env.render("{{ deep }}", context);
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(env.render("{{ deep == deep }}", context).ok() == false);
}

}  // namespace
}  // namespace quenla::jinja
