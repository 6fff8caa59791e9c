// The engine's own values as a context: built by a caller (counted, or
// borrowing text and JSON that outlive the render), read exactly as the same
// JSON is read, shared by renders on several threads; the values a template
// builds outliving what they came from; a parsed template rendered again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "liquid/liquid.h"
#include "liquid/template.h"

namespace {

using json = nlohmann::ordered_json;
using quenla::liquid::Array;
using quenla::liquid::ArrayBuilder;
using quenla::liquid::Limits;
using quenla::liquid::Members;
using quenla::liquid::ObjectBuilder;
using quenla::liquid::render;
using quenla::liquid::RenderResult;
using quenla::liquid::Template;
using quenla::liquid::Value;
using quenla::liquid::ValueArena;

// A JSON value as the engine's values, every string, array and object
// counted, as a caller builds its context from records of its own.
Value native(const json& j) {
  switch (j.type()) {
    case json::value_t::object: {
      Members members;
      members.reserve(j.size());
      for (const auto& [key, value] : j.items())
        members.push_back({Value::string(key), native(value)});
      return Value::object(std::move(members));
    }
    case json::value_t::array: {
      Array items;
      items.reserve(j.size());
      for (const json& item : j) items.push_back(native(item));
      return Value::array(std::move(items));
    }
    case json::value_t::string:
      return Value::string(j.get<std::string>());
    case json::value_t::boolean:
      return Value::boolean(j.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return Value::integer(j.get<std::int64_t>());
    case json::value_t::number_float:
      return Value::floating(j.get<double>());
    default:
      return {};
  }
}

// The same through the builders, as a caller that knows every size builds
// it: keys added without a search, texts copied into their blocks, in
// `arena` when one is given. Builders get one more room than they use,
// which a caller may leave unused; in an arena, every third text is counted
// (the arena holds it).
Value built(const json& j, ValueArena* arena = nullptr) {
  switch (j.type()) {
    case json::value_t::object: {
      ObjectBuilder members =
          arena ? ObjectBuilder(j.size() + 1, *arena) : ObjectBuilder(j.size() + 1);
      for (const auto& [key, value] : j.items())
        members.add(arena ? Value::copied_string(key, *arena) : Value::copied_string(key),
                    built(value, arena));
      return std::move(members).build();
    }
    case json::value_t::array: {
      ArrayBuilder items = arena ? ArrayBuilder(j.size() + 1, *arena) : ArrayBuilder(j.size() + 1);
      for (const json& item : j) items.push_back(built(item, arena));
      return std::move(items).build();
    }
    case json::value_t::string: {
      static int n = 0;
      const std::string& text = j.get_ref<const std::string&>();
      return arena && ++n % 3 != 0 ? Value::copied_string(text, *arena)
                                   : Value::copied_string(text);
    }
    default:
      return native(j);
  }
}

std::string outcome(const RenderResult& r) {
  return r.ok() ? "ok: " + r.value() : "error: " + r.error().to_string();
}

// The least work budget under which `tpl` renders as it does without one.
template <class Context>
std::uint64_t least_work(const char* tpl, const Context& ctx) {
  const std::string unlimited = outcome(render(tpl, ctx));
  std::uint64_t lo = 0, hi = std::uint64_t{1} << 20;
  while (lo < hi) {
    Limits limits;
    limits.max_work = (lo + hi) / 2;
    if (outcome(render(tpl, ctx, limits)) == unlimited)
      hi = limits.max_work;
    else
      lo = limits.max_work + 1;
  }
  return lo;
}

const json& context() {
  static const json ctx = json::parse(R"({
    "messages": [
      {"role": "user", "content": "  hi  "},
      {"content": "sure", "role": "assistant", "tool_calls": [{"name": "a", "args": {"q": 1}}]},
      {"role": "tool", "tool_call_id": "c1"},
      {}
    ],
    "obj": {"k": "v", "size": null, "n": [1, 2.5, {"x": true}]},
    "names": ["b", "a", "c"], "count": 3, "key": "obj", "pad": "  padded  "
  })");
  return ctx;
}

// Every way a template reads values gives the same result, and charges the
// same work, from the JSON context and from the same context built as values.
TEST(LiquidValues, ANativeContextReadsAsItsJson) {
  const char* templates[] = {
      "{% for m in messages %}[{{ m.role }}|{{ m['content'] }}|{{ m.tool_calls.first.args }}]"
      "{% endfor %}",
      "{% for m in messages %}{% if m.role == 'user' %}u{% elsif m.role == 'assistant' and "
      "m.tool_calls %}a{% elsif m.role %}t{% else %}-{% endif %}{% endfor %}",
      "{% for p in obj %}{{ p[0] }}={{ p[1] }};{% endfor %}{{ obj }}{{ obj.size }}{{ obj.first }}",
      "{% if obj == obj %}eq{% endif %}{% if obj contains 'k' %}k{% endif %}{% if messages[0] == "
      "messages[1] %}ne{% endif %}{{ messages.size }}{{ messages.last }}",
      "{{ messages | map: 'role' | join: ',' }}|{{ messages | where: 'role', 'tool' | size }}|"
      "{{ names | sort | join }}|{{ messages | compact: 'role' | size }}|{{ names | reverse }}",
      "{{ [key].k }}{{ obj.n[1] | plus: 1 }}{{ obj.n[-1].x }}{% increment count %}{{ count }}",
      "{% for i in names %}{% for j in obj.n %}{{ forloop.parentloop.index }}{{ j }}{% endfor %}"
      "{% endfor %}{% tablerow n in names cols: 2 %}{{ n }}{% endtablerow %}",
      "{{ pad | strip }}|{{ pad | upcase }}|{{ names | concat: obj.n | size }}|{{ obj.nope.x }}",
      "{{ obj.n | sum }}{{ messages | uniq: 'role' | size }}{{ names | sort_natural | first }}",
      "{% if messages contains messages[2] %}in{% endif %}{{ 1 | divided_by: obj.n[0] }}",
      "{{ obj.n[0] | divided_by: 0 }}",
  };
  ValueArena arena;
  const Value ctx = native(context()), by_builders = built(context()),
              in_arena = built(context(), &arena);
  for (const char* tpl : templates) {
    for (const Value* v : {&ctx, &by_builders, &in_arena}) {
      EXPECT_EQ(outcome(render(tpl, *v)), outcome(render(tpl, context()))) << tpl;
      EXPECT_EQ(least_work(tpl, *v), least_work(tpl, context())) << tpl;
    }
  }
}

// What a builder leaves: `set` replaces in place like set_member; an empty
// builder gives an empty array or object, which reads as one; one dropped
// unbuilt frees what it holds (the sanitizer build checks); adding past the
// capacity is a fault of the caller.
TEST(LiquidValues, BuildersKeepOrderReplaceAndStayInBounds) {
  ObjectBuilder o(3);
  o.set(Value::borrowed_string("a"), Value::integer(1));
  o.add(Value::borrowed_string("b"), Value::copied_string("two"));
  o.set(Value::borrowed_string("a"), Value::string("x"));
  EXPECT_EQ(o.size(), 2u);
  ObjectBuilder root(4);
  root.add(Value::borrowed_string("o"), std::move(o).build());
  root.add(Value::borrowed_string("e"), ArrayBuilder(0).build());
  root.add(Value::borrowed_string("f"), ArrayBuilder(5).build());
  root.add(Value::borrowed_string("g"), ObjectBuilder(2).build());
  EXPECT_EQ(outcome(render("{% for p in o %}{{ p[0] }}{{ p[1] }}{% endfor %}|{{ e.size }}{{ f.size "
                           "}}{{ g.size }}|{% if e == empty and g == empty %}empty{% endif %}"
                           "{% for x in f %}x{% else %}none{% endfor %}{{ e.first }}{{ g.a }}",
                           std::move(root).build())),
            "ok: axbtwo|000|emptynone");

  ArrayBuilder dropped(2);
  dropped.push_back(Value::copied_string("held"));
  ArrayBuilder full(1);
  full.push_back(Value::integer(1));
  EXPECT_THROW(full.push_back(Value::integer(2)), std::length_error);
  ObjectBuilder none(0);
  EXPECT_THROW(none.set(Value::borrowed_string("k"), Value()), std::length_error);
}

// An arena keeps what its values hold, counted values added to them
// included, until it is destroyed, also after it is moved; texts larger
// than a chunk get their own (the sanitizer build checks every read).
TEST(LiquidValues, AnArenaKeepsItsValuesUntilItGoes) {
  const std::string large(std::size_t{3} << 20, 'x');
  ValueArena first;
  ObjectBuilder o(4, first);
  o.add(Value::copied_string("counted", first), Value::string("held by the arena"));
  o.add(Value::copied_string("large", first), Value::copied_string(large, first));
  ArrayBuilder items(2, first);
  items.push_back(Value::array({Value::copied_string("inner")}));
  o.add(Value::borrowed_string("items"), std::move(items).build());
  const Value ctx = std::move(o).build();
  const ValueArena moved = std::move(first);
  const RenderResult r = render("{{ counted }}|{{ large.size }}|{{ items[0][0] }}", ctx);
  EXPECT_EQ(outcome(r), "ok: held by the arena|3145728|inner");
}

TEST(LiquidValues, SetMemberReplacesInPlaceOrAppends) {
  Members m;
  quenla::liquid::set_member(m, "a", Value::integer(1));
  quenla::liquid::set_member(m, "b", Value::integer(2));
  quenla::liquid::set_member(m, "a", Value::string("x"));
  const Value ctx = Value::object(std::move(m));
  EXPECT_EQ(outcome(render("{% for p in o %}{{ p[0] }}{{ p[1] }}{% endfor %}",
                           Value::object({{Value::string("o"), ctx}}))),
            "ok: axb2");
}

// Loops over lists long enough that the renderer fetches items ahead: every
// kind of item (objects, arrays, empty ones, scalars, JSON lent in place)
// up to the last, forward, sliced, reversed and nested, read as the same
// JSON reads.
TEST(LiquidValues, LongListsOfMixedItemsReadAsTheirJson) {
  json items = json::array();
  for (int i = 0; i < 70; ++i) {
    switch (i % 6) {
      case 0:
        items.push_back({{"n", i}, {"tags", {"a", i}}});
        break;
      case 1:
        items.push_back(json::array({i, {{"k", i}}}));
        break;
      case 2:
        items.push_back(json::object());
        break;
      case 3:
        items.push_back(json::array());
        break;
      case 4:
        items.push_back("s" + std::to_string(i));
        break;
      default:
        items.push_back(i % 4 == 1 ? json(nullptr) : json(i * 0.5));
    }
  }
  const json ctx = {{"items", items}, {"lists", {items, json::array(), items}}};
  Members lent;
  lent.push_back({Value::borrowed_string("items"), Value::from_json(items)});
  lent.push_back({Value::borrowed_string("lists"), native(ctx.at("lists"))});
  ValueArena arena;
  const Value counted = native(ctx), by_builders = built(ctx), in_arena = built(ctx, &arena),
              mixed = Value::object(std::move(lent));
  const char* templates[] = {
      "{% for x in items %}{{ x.n }}{{ x[1].k }}{{ x.tags.last }}{{ x.size }}{{ x }};{% endfor %}",
      "{% for x in items offset: 33 limit: 40 %}{{ forloop.index }}{{ x.first }}|{% endfor %}",
      "{% for x in items reversed %}{{ x.n }}{{ x[0] }}{% endfor %}",
      "{% for l in lists %}{% for x in l %}{{ x.n }}{{ forloop.last }}{% endfor %}/{% endfor %}",
  };
  for (const char* tpl : templates) {
    const RenderResult expected = render(tpl, ctx);
    ASSERT_TRUE(expected.ok()) << outcome(expected);
    EXPECT_EQ(outcome(render(tpl, counted)), outcome(expected)) << tpl;
    EXPECT_EQ(outcome(render(tpl, by_builders)), outcome(expected)) << tpl;
    EXPECT_EQ(outcome(render(tpl, in_arena)), outcome(expected)) << tpl;
    EXPECT_EQ(outcome(render(tpl, mixed)), outcome(expected)) << tpl;
  }
}

// A context may lend text and JSON that outlive the render instead of
// copying them.
TEST(LiquidValues, BorrowedTextAndJsonInsideANativeContext) {
  const std::string text = "lent";
  const json doc = {{"id", "d1"}, {"parts", {1, 2}}};
  Members m;
  m.push_back({Value::borrowed_string("text"), Value::borrowed_string(text)});
  m.push_back({Value::borrowed_string("doc"), Value::from_json(doc)});
  const Value ctx = Value::object(std::move(m));
  EXPECT_EQ(outcome(render("{{ text | upcase }} {{ doc.id }} {{ doc.parts | join: '+' }}", ctx)),
            "ok: LENT d1 1+2");
}

// Renders read a context without touching it, so one context serves renders
// on several threads at once; a parsed template, too. (Copying a counted
// value is what a thread may not do with another's values.)
TEST(LiquidValues, OneContextAndOneTemplateServeSeveralThreads) {
  const char* source =
      "{% for m in messages %}{% assign r = m.role | upcase %}{{ r }}:{{ m.content | strip }};"
      "{% endfor %}{{ obj }}";
  const Value ctx = native(context());
  const Template parsed(source);
  ASSERT_FALSE(parsed.error());
  const std::string expected = render(source, context()).value();
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200 && seen[t].empty(); ++i) {
        const std::string a = render(source, ctx).value();
        const std::string b =
            t % 2 ? parsed.render(ctx).value() : parsed.render(native(context())).value();
        if (a != expected || b != expected) seen[t] = a + " / " + b;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, "");
  EXPECT_EQ(parsed.render(context()).value(), expected);
}

// A caller that builds values from numbers that do not fit reports what a
// JSON context with such a number gets.
TEST(LiquidValues, TheErrorOfAnIntegerThatDoesNotFit) {
  const json big = {{"n", std::uint64_t{1} << 63}};
  const RenderResult r = render("{{ n }}", big);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), quenla::liquid::context_integer_error().to_string());
  EXPECT_EQ(r.error().line, 0);
}

TEST(LiquidValues, ATemplateThatDoesNotParseSaysWhy) {
  const Template t("{% if %}");
  ASSERT_TRUE(t.error());
  EXPECT_THAT(t.error()->message, ::testing::HasSubstr("expected a value"));
}

// Values a template builds keep what they hold after the variables they
// came from change (the sanitizer build checks that nothing is read after
// it is freed).
TEST(LiquidValues, BuiltValuesOutliveWhatTheyCameFrom) {
  struct Case {
    const char* tpl;
    const char* out;
  } cases[] = {
      {"{% capture c %}  hi  {% endcapture %}{% assign s = c | strip %}{% assign c = 'z' %}[{{ s "
       "}}]",
       "[hi]"},
      {"{% assign s = pad | strip %}{% assign pad = 'z' %}[{{ s }}]", "[padded]"},
      {"{% assign a = 'x,y' | split: ',' %}{% assign b = a | first %}{% assign a = 'q' %}{{ b }}",
       "x"},
      {"{% for i in (1..3) %}{% capture c %}v{{ i }}{% endcapture %}{% assign keep = c %}"
       "{% endfor %}{{ keep }}{{ c }}",
       "v3v3"},
      {"{% assign m = messages | sort: 'role' %}{% assign f = m.first %}{% assign m = 1 %}"
       "{{ f.role }}",
       "assistant"},
      {"{% for x in names %}{% assign l = forloop %}{% endfor %}{{ l.index }}{{ l.last }}",
       "3true"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(render(c.tpl, context())), std::string("ok: ") + c.out) << c.tpl;
    EXPECT_EQ(outcome(render(c.tpl, native(context()))), std::string("ok: ") + c.out) << c.tpl;
  }
}

}  // namespace
