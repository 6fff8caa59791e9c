// The engine's public interface: options, named templates, custom filters,
// error positions and values handed to filters. Template semantics are
// covered by the differential corpus against Python jinja2
// (tests/differential/jinja/).
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "jinja/environment.h"

namespace quenla::jinja {
namespace {

TEST(Environment, DefaultsKeepWhitespaceAndDropOneFinalNewline) {
  Environment env;
  auto result = env.render("  {% if true %}\nx\n  {% endif %}\n\n", Json::object());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), "  \nx\n  \n");
  env.keep_trailing_newline = true;
  EXPECT_EQ(env.render("a\n", Json::object()).value(), "a\n");
}

TEST(Environment, BlockTrimmingOptions) {
  Environment env;
  env.trim_blocks = true;
  env.lstrip_blocks = true;
  auto result = env.render("  {% if true %}\nx\n  {% endif %}\n", Json::object());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), "x\n");
}

TEST(Environment, NamedTemplates) {
  Environment env;
  EXPECT_FALSE(env.add_template("chat_template.jinja", "Hi {{ name }}\n").has_value());
  EXPECT_TRUE(env.has_template("chat_template.jinja"));
  auto result = env.render_template("chat_template.jinja", Json{{"name", "Ada"}});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), "Hi Ada");

  auto missing = env.render_template("other.jinja", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("other.jinja"), std::string::npos);

  auto bad = env.add_template("bad.jinja", "line one\n{% if x %}\n{% endfor %}");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->line, 3);
  EXPECT_FALSE(env.has_template("bad.jinja"));
}

TEST(Environment, ErrorsCarryLineColumnAndText) {
  Environment env;
  auto result =
      env.render("first\nsecond {{ 1 }}\n  x {{ items | length + 1 // 0 }}", Json{{"items", {1}}});
  ASSERT_FALSE(result.ok());
  const Error& e = result.error();
  EXPECT_EQ(e.line, 3);
  EXPECT_EQ(e.column, 25);
  EXPECT_EQ(e.snippet, "1 // 0");
  EXPECT_NE(e.message.find("by zero"), std::string::npos);
  EXPECT_EQ(e.to_string(), e.message + " (line 3, column 25: `1 // 0`)");

  auto lexical = env.render("ok\n{{ 'unterminated }}", Json::object());
  ASSERT_FALSE(lexical.ok());
  EXPECT_EQ(lexical.error().line, 2);
  EXPECT_EQ(lexical.error().column, 4);

  // The template is lexed as it is parsed, yet a lexical error anywhere
  // comes before a syntax error earlier in the text, as when the whole text
  // was lexed first.
  auto both = env.render("{% if %}{% endif %}\n{{ x }} {{ 'unterminated }}", Json::object());
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().message, "unexpected end of string literal");
  EXPECT_EQ(both.error().line, 2);
  auto syntax = env.render("{% if %}{% endif %}\n{{ x }}", Json::object());
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().line, 1);

  // A character the lexer does not know is quoted whole, never cut inside
  // its UTF-8 sequence.
  auto stray = env.render("{% if \xc3\xa9 %}", Json::object());
  ASSERT_FALSE(stray.ok());
  EXPECT_EQ(stray.error().message, "unexpected char '\xc3\xa9'");
  EXPECT_EQ(stray.error().snippet, "\xc3\xa9");
}

TEST(Environment, MissingAttributeNamedAtRenderTimeKeepsItsName) {
  // The attr filter's name is made while rendering; the undefined value it
  // gives names it after the name's own text is gone.
  Environment env;
  auto result = env.render("{{ ('a'|attr('z' ~ 'z' * 20)).y }}", Json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "'" + std::string(21, 'z') + "' is undefined");
}

TEST(Environment, CustomFilterReceivesValueAndArguments) {
  Environment env;
  env.add_filter("describe", [](const Value& input, const CallArgs& args) -> CallResult {
    Json j;
    if (!input.to_json(j)) return Err("cannot serialize to JSON");
    std::string out = j.dump();
    for (const auto& a : args.positional) out += "|" + to_str(a);
    for (const auto& [k, v] : args.keyword) out += "|" + std::string(k) + "=" + to_str(v);
    return CallResult(Value::string(out));
  });
  Json context = {{"msg", {{"role", "user"}, {"n", 18446744073709551615ULL}}}};
  auto result = env.render(
      "{{ msg|describe }} {{ [1, 'a', none]|describe(2, 'x', indent=4, ensure_ascii=false) }}",
      context);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(
      result.value(),
      R"({"role":"user","n":18446744073709551615} [1,"a",null]|2|x|indent=4|ensure_ascii=False)");

  auto failure = env.render("\n{{ range|describe }}", Json::object());
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().message, "cannot serialize to JSON");
  EXPECT_EQ(failure.error().line, 2);
}

TEST(Environment, CustomFilterReplacesBuiltIn) {
  Environment env;
  env.add_filter(
      "upper", [](const Value&, const CallArgs&) { return CallResult(Value::string("replaced")); });
  EXPECT_EQ(env.render("{{ 'a'|upper }} {{ ['a']|map('upper')|first }}", Json::object()).value(),
            "replaced replaced");
}

// The host interface chat frameworks give templates: raise_exception and a
// clock, registered by the host, not by the engine.
class HostGlobals : public ::testing::Test {
 protected:
  HostGlobals() {
    env.add_global_function("raise_exception", [](const CallArgs& args) -> CallResult {
      if (args.positional.size() != 1) return Err("raise_exception takes a message");
      return Err(to_str(args.positional[0]));
    });
    env.add_global_function("strftime_now", [](const CallArgs& args) {
      const Value* format = args.positional.empty() ? args.kw("format") : &args.positional[0];
      return CallResult(Value::string(format && to_str(*format) == "%Y" ? "2025" : "?"));
    });
    env.add_global_value("model", Json{{"name", "velor"}, {"sizes", {3, 4, 5}}});
  }
  std::string render(std::string_view source, const Json& context = Json::object()) {
    auto result = env.render(source, context);
    return result.ok() ? result.value() : "error: " + result.error().to_string();
  }
  Environment env;
};

TEST_F(HostGlobals, RaisedMessageIsTheError) {
  auto result = env.render(
      "{% for m in messages %}\n{% if m.role != 'user' %}"
      "{{ raise_exception('Conversation roles must alternate user/assistant') }}"
      "{% endif %}{% endfor %}",
      Json{{"messages", {{{"role", "user"}}, {{"role", "tool"}}}}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Conversation roles must alternate user/assistant");
  EXPECT_EQ(result.error().line, 2);
  auto empty = env.render("{{ raise_exception('') }}", Json::object());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "");
}

TEST_F(HostGlobals, FunctionsAndValuesAreSeenAndTestedAsDefined) {
  EXPECT_EQ(render("{{ strftime_now('%Y') }} {{ strftime_now(format='%Y') }}"), "2025 2025");
  EXPECT_EQ(render("{{ raise_exception is defined }} {{ strftime_now is callable }} "
                   "{{ clock is defined }}"),
            "True True False");
  EXPECT_EQ(render("{{ model.name }} {{ model.sizes|sum }}"), "velor 12");
  // The render context hides a global of the same name, as in jinja2.
  EXPECT_EQ(render("{{ model }}", Json{{"model", "local"}}), "local");
}

TEST_F(HostGlobals, ReplaceBuiltInGlobals) {
  env.add_global_value("range", "no ranges here");
  EXPECT_EQ(render("{{ range }}"), "no ranges here");
  env.add_global_function("range", [](const CallArgs&) { return CallResult(Value::integer(7)); });
  EXPECT_EQ(render("{{ range(3) }}"), "7");
}

// Running out of memory and internal faults are not template errors: they
// leave the engine for the library's front door, which reports a fault with
// its own prefix and ends the process on running out of memory.
TEST_F(HostGlobals, FaultsAndMemoryExhaustionPassThrough) {
  env.add_global_function("no_memory",
                          [](const CallArgs&) -> CallResult { throw std::bad_alloc(); });
  env.add_global_function(
      "broken", [](const CallArgs&) -> CallResult { throw std::logic_error("broken invariant"); });
  for (const char* text : {"{{ no_memory() }}", "{% set x = no_memory() %}{{ x }}"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)env.render(text, Json::object()), std::bad_alloc);
    ASSERT_FALSE(env.add_template("t", text).has_value());
    EXPECT_THROW((void)env.render_template("t", Json::object()), std::bad_alloc);
  }
  EXPECT_THROW((void)env.render("{{ broken() }}", Json::object()), std::logic_error);
}

TEST(Environment, ContextIsReadInPlace) {
  // Values read from the context view it: a large context renders without
  // being copied per access, and it keeps its key order.
  Json context = Json::object();
  context["z"] = 1;
  context["a"] = Json::array({Json::object({{"k2", 1}, {"k1", 2}})});
  Environment env;
  auto result = env.render("{% for k in a[0] %}{{ k }}{% endfor %} {{ a[0] }}", context);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), "k2k1 {'k2': 1, 'k1': 2}");
}

TEST(Environment, NamesTheTemplateBindsShadowTheContext) {
  // A name the template never binds is read from the context alone; one it
  // binds anywhere (set, loop, with, macro and its parameters) is the
  // binding's wherever one is in scope, and the context's elsewhere.
  const Json context = Json::parse(R"({"x": 1, "y": 2, "m": 3})");
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ x }}{% set x = 5 %}{{ x }}", "15"},
      {"{% for y in [7] %}{{ y }}{% endfor %}{{ y }}", "72"},
      {"{% with x = 4 %}{{ x }}{% endwith %}{{ x }}", "41"},
      {"{% macro f(y) %}{{ x }}{{ y }}{% endmacro %}{{ f(9) }}{{ y }}", "192"},
      {"{{ m }}{% macro m() %}6{% endmacro %}{{ m() }}", "36"},
      {"{% macro f() %}{{ y }}{% endmacro %}{% for y in [8] %}{{ f() }}{% endfor %}", "2"},
  };
  Environment env;
  for (const auto& c : cases) {
    auto result = env.render(c.source, context);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result.value(), c.expected) << c.source;
  }
}

TEST(Environment, MembersOfObjectsOfMixedShapes) {
  // One attribute or item read over objects or dicts whose keys stand in
  // other orders, are missing or are not strings: each one's own member,
  // wherever it is.
  const Json context = Json::parse(
      R"({"ms": [{"a": 1, "b": 2}, {"b": 3}, {"c": 4, "a": 5}, {"x": 1, "y": 2, "b": 6}, {}]})");
  const std::string dicts =
      "{% set ms = [{'a': 1, 'b': 2}, {'b': 3}, {'c': 4, 'a': 5}, {'x': 1, 'y': 2, 'b': 6}, {}] %}";
  const struct {
    std::string source;
    const char* expected;
  } cases[] = {
      {"{% for m in ms %}[{{ m.b }}{{ m['b'] }}]{% endfor %}", "[22][33][][66][]"},
      {dicts + "{% for m in ms %}[{{ m.b }}{{ m['b'] }}]{% endfor %}", "[22][33][][66][]"},
      {"{% for m in [{'': 1}, {0: 2}, {1: 3, '': 4}, {2: 5}] %}[{{ m[''] }}]{% endfor %}",
       "[1][][4][]"},
      {"{% for m in [{'items': 1}, {'a': 2}] %}[{{ m.items()|list|length }}]{% endfor %}",
       "[1][1]"},
  };
  for (const auto& c : cases) {
    Environment env;
    ASSERT_FALSE(env.add_template("t", c.source).has_value());
    for (int i = 0; i < 2; ++i) {
      auto result = env.render_template("t", context);
      ASSERT_TRUE(result.ok()) << result.error().to_string();
      EXPECT_EQ(result.value(), c.expected) << c.source;
    }
  }
}

TEST(Environment, ContextBuiltAsValuesRendersAsItsJson) {
  // A caller may build the context as the engine's values instead of JSON:
  // moved-in strings and lists, dicts, borrowed text and JSON members. It
  // must render exactly as the same context given as JSON.
  const Json json = {{"messages", Json::array({Json{{"role", "user"}, {"content", "<hi>"}},
                                               Json{{"role", "assistant"}, {"content", ""}}})},
                     {"tools", Json::array({Json{{"name", "f"}, {"b", 1}, {"a", nullptr}}})},
                     {"bos", "<s>"},
                     {"flag", true}};
  const std::string bos = "<s>";
  List messages;
  messages.reserve(2);
  for (const char* role : {"user", "assistant"}) {
    Dict m;
    m.items.reserve(2);
    m.set(Value::string("role"), Value::string(role));
    m.set(Value::string("content"), Value::string(std::string(role[0] == 'u' ? "<hi>" : "")));
    messages.push_back(Value::dict(std::move(m)));
  }
  Dict context;
  context.set(Value::string("messages"), Value::list(std::move(messages)));
  context.set(Value::string("tools"), Value::json(json["tools"]));
  context.set(Value::string("bos"), Value::borrowed_string(bos));
  context.set(Value::string("flag"), Value::boolean(true));
  const Value as_values = Value::dict(std::move(context));

  Environment env;
  env.add_global_value("bos", "global");
  env.add_global_value("other", "global");
  const std::string source =
      "{{ bos }}{% for m in messages %}[{{ loop.index }} {{ m.role }}: {{ m['content'] | e }}"
      "{{ m.missing is defined }}]{% endfor %}{{ messages | tojson }}{{ tools[0] | tojson }}"
      "{{ messages[-1].content or 'none' }} {{ flag }} {{ other }} {{ absent is defined }}"
      "{{ messages | map(attribute='role') | join(',') }}";
  auto expected = env.render(source, json);
  ASSERT_TRUE(expected.ok()) << expected.error().to_string();
  ASSERT_FALSE(env.add_template("t", source).has_value());
  for (int i = 0; i < 2; ++i) {  // a context renders any number of times
    auto result = env.render_template("t", as_values);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result.value(), expected.value());
  }
  EXPECT_EQ(env.render("{{ bos }}", Value::json(json)).value(), "<s>");
  // Anything but a dict or a JSON object holds no variables.
  EXPECT_EQ(env.render("{{ bos }}", Value::string("x")).value(), "global");
}

TEST(Environment, LoopsWithoutTheLoopVariableRenderAsWithIt) {
  // A loop whose body never reads `loop` makes no loop object; one that
  // reads it anywhere inside (a nested loop, a macro or a call block
  // defined there) still sees it, and a list too deep for a loop object
  // fails either way.
  const std::string deep =
      "{% set ns = namespace(v=[]) %}{% for i in range(499) %}"
      "{% set ns.v = [ns.v] %}{% endfor %}";
  const struct {
    std::string source;
    std::string expected;
  } cases[] = {
      {"{% for x in [1, 2] %}{{ x }}{% set y = x %}{% endfor %}", "12"},
      {"{% for x in [1, 2] %}{% for y in 'ab' %}{{ loop.index }}{% endfor %}{% endfor %}", "1212"},
      {"{% for x in [1, 2] %}{% for y in 'ab' %}{{ y }}{% endfor %}{{ loop.index }}{% endfor %}",
       "ab1ab2"},
      {"{% for x in [1, 2] %}{% macro m() %}{{ loop.index }}{% endmacro %}{{ m() }}{% endfor %}",
       "12"},
      {"{% macro m() %}{{ caller() }}{% endmacro %}"
       "{% for x in [1, 2] %}{% call m() %}{{ loop.last }}{% endcall %}{% endfor %}",
       "FalseTrue"},
      {"{% for x in [1, 2] %}{% set loop = x * 10 %}{{ loop }}{% endfor %}", "1020"},
      // `loop.name` reads the loop's own attributes only from a loop object.
      {"{% set loop = namespace(index=5) %}{{ loop.index }}{% for x in [1] %}{{ loop.index }}"
       "{% endfor %}",
       "51"},
      {"{% for x in [1, 2] %}{{ loop.depth0 }}{{ loop.index is defined }}"
       "{{ loop.indexes is defined }}{{ loop.changed(x) }}{{ loop.cycle('a', 'b') }}{% endfor %}",
       "0TrueFalseTruea0TrueFalseTrueb"},
      {"{% for x in [[1], [2]] %}{% for y in x %}{{ loop.revindex }}{% endfor %}{% endfor %}",
       "11"},
      {deep + "{% for x in ns.v %}{% endfor %}ok", "error"},
      {deep + "{% for x in ns.v %}{{ loop.index }}{% endfor %}ok", "error"},
      {deep + "{% for x in ns.v[0] %}{% endfor %}ok", "ok"},
  };
  Environment env;
  for (const auto& c : cases) {
    auto result = env.render(c.source, Json::object());
    if (c.expected == "error") {
      ASSERT_FALSE(result.ok()) << c.source;
      EXPECT_NE(result.error().message.find("nested too deeply"), std::string::npos)
          << result.error().to_string();
    } else {
      ASSERT_TRUE(result.ok()) << result.error().to_string();
      EXPECT_EQ(result.value(), c.expected) << c.source;
    }
  }
}

TEST(Environment, MacroParametersBindInOrder) {
  // Each parameter takes its argument by position, else by keyword, else
  // its default (which sees the parameters before it), else undefined.
  // When two parameters share a name the last one wins, whatever it got.
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{% macro f(a, b='d', c=a ~ b) %}{{ a }}{{ b }}{{ c }}.{% endmacro %}"
       "{{ f(1) }}{{ f(1, 2) }}{{ f(c=3, a=4) }}{{ f(b=5, a=6) }}",
       "1d1d.1212.4d3.6565."},
      {"{% macro f(a, b, c, d, e, g=e) %}{{ a }}{{ b }}{{ c }}{{ d }}{{ e }}{{ g }}{% endmacro %}"
       "{{ f(1, 2, 3, 4, 5) }}|{{ f(1, 2, 3, 4, e=7, g=8) }}|{{ f(1, 2, 3, 4) }}",
       "123455|123478|1234"},
      {"{% macro f(a, a) %}[{{ a }}]{% endmacro %}{{ f(1, 2) }}{{ f(1) }}", "[2][]"},
      {"{% macro f(a, b, a=b ~ '!') %}[{{ a }}]{% endmacro %}{{ f(1, 2) }}{{ f(1, 2, 3) }}",
       "[2!][3]"},
      {"{% macro f(x, y) %}{{ x }}{{ y }}{{ varargs }}{{ kwargs }}{% endmacro %}"
       "{{ f(1, 2, 3, z=4) }}",
       "12(3,){'z': 4}"},
      {"{% macro f(a) %}{{ a }}{{ caller() }}{% endmacro %}{% call f(1) %}c{% endcall %}", "1c"},
  };
  Environment env;
  for (const auto& c : cases) {
    auto result = env.render(c.source, Json::object());
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result.value(), c.expected) << c.source;
  }
}

TEST(Environment, NamespaceGrownWhileItsOperandsAddAttributes) {
  // `ns.a = ns.a ~ m()` where the macro gives the namespace new attributes
  // as it runs: the attribute being grown may move, and must be found
  // again where it is now (the sanitizers see it when it is not).
  const struct {
    const char* start;
    const char* grown;
    const char* expected;  // ns.a then, or its length for a list
  } cases[] = {
      {"'x'", "ns.a ~ m()", "x"},
      {"'x'", "ns.a + m()", "x"},
      {"['x']", "ns.a + [m()]", "2"},
      {"['x']", "ns.a + [m(), 1, 2]", "4"},
  };
  for (const auto& c : cases) {
    const std::string source =
        std::string("{% set ns = namespace(a=") + c.start +
        ") %}{% macro m() %}{% set ns.b = 1 %}{% set ns.c = 2 %}{% set ns.d = 3 %}"
        "{% set ns.e = 4 %}{% endmacro %}{% set ns.a = " +
        c.grown +
        " %}{{ ns.a if ns.a is string else ns.a|length }}|{{ ns.b }}{{ ns.c }}{{ ns.d }}{{ ns.e }}";
    auto result = Environment().render(source, Json::object());
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result.value(), std::string(c.expected) + "|1234") << c.grown;
  }
}

TEST(Environment, StringsMadeAtTheirFinalSize) {
  // Joins, trims, lower and upper make their string in one block; such a
  // string still grows in place when its one holder appends to it, and
  // stays as it was for anyone else who holds it.
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{% set ns = namespace(s='a' ~ b) %}{% for i in range(3) %}{% set ns.s = ns.s ~ i %}"
       "{% endfor %}{{ ns.s }}",
       "axy012"},
      {"{% set s = ' ab '|trim %}{% set s = s + '!' %}{% set s = s + '?' %}{{ s }}", "ab!?"},
      {"{% set s = 'q' ~ 1 %}{% set t = s %}{% set s = s ~ 'z' %}{{ s }} {{ t }}", "q1z q1"},
      {"{{ 'x' ~ none ~ 2.5 ~ [1] }}|{{ 'a' ~ 'b' ~ 3 ~ 'd' ~ 'e' }}|{{ '' ~ '' }}.",
       "xNone2.5[1]|ab3de|."},
      {"{{ '@AZ[`az{ 09'|lower }}|{{ '@AZ[`az{ 09'|upper }}|{{ b|upper }}",
       "@az[`az{ 09|@AZ[`AZ{ 09|XY"},
  };
  Environment env;
  for (const auto& c : cases) {
    auto result = env.render(c.source, Json{{"b", "xy"}});
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result.value(), c.expected) << c.source;
  }
}

TEST(Value, AssignmentKeepsWhatItTakesFromTheValueItReplaces) {
  // A value assigned from inside the value it replaces (a list's item to
  // the list, a value to itself) must stay alive: the old one goes last.
  const std::string text(40, 'x');  // longer than any in-place string
  Value v = Value::list({Value::list({Value::string(text)})});
  v = v.as_list()[0];
  ASSERT_TRUE(v.is_list());
  v = v.as_list()[0];
  EXPECT_EQ(v.as_string(), text);
  const Value& same = v;
  v = same;
  EXPECT_EQ(v.as_string(), text);
  Value w = Value::list({Value::string(text)}, true);
  Value item = w.as_list()[0];
  w = std::move(item);
  EXPECT_EQ(w.as_string(), text);
  EXPECT_TRUE(item.is_undefined());
  w.reset();
  EXPECT_TRUE(w.is_undefined());
  // Each maker gives a value of its kind with its payload.
  EXPECT_EQ(Value::integer(-(Int(1) << 62)).as_int(), -(Int(1) << 62));
  EXPECT_EQ(Value::integer(kIntMax).as_int(), kIntMax);
  EXPECT_TRUE(Value::boolean(true).as_bool());
  EXPECT_FALSE(Value::boolean(false).truthy());
  EXPECT_EQ(Value::number(-2.5).as_float(), -2.5);
  EXPECT_TRUE(Value::none().is_none());
  EXPECT_EQ(Value::undefined("name").undefined_name(), "name");
  EXPECT_TRUE(Value::borrowed_string(text).as_safe().is_safe());
  EXPECT_FALSE(Value::integer(1).as_safe().is_safe());
  EXPECT_EQ(Value::undefined_named(Value::string(text).as_safe()).undefined_name(), text);
  EXPECT_FALSE(Value::undefined_named(Value::string(text).as_safe()).is_safe());
}

TEST(Environment, IntegersAreSixtyFourBitSignedAndUnsigned) {
  Environment env;
  Json context = {{"max", 18446744073709551615ULL}, {"min", INT64_MIN}};
  EXPECT_EQ(env.render("{{ max }} {{ min }} {{ max - min }}", context).ok(), false);
  EXPECT_EQ(env.render("{{ max }} {{ min }} {{ max // 3 }}", context).value(),
            "18446744073709551615 -9223372036854775808 6148914691236517205");
}

TEST(Environment, RendersConcurrentlyFromOneEnvironment) {
  Environment env;
  env.trim_blocks = true;
  ASSERT_FALSE(env.add_template("t", "{% for i in range(n) %}{{ i }}{% endfor %}").has_value());
  std::vector<std::string> outputs(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { outputs[t] = env.render_template("t", Json{{"n", 5}}).value(); });
  for (auto& th : threads) th.join();
  for (const auto& o : outputs) EXPECT_EQ(o, "01234");
}

}  // namespace
}  // namespace quenla::jinja
