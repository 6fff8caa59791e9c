// The built-in texts parsed once per thread: renders through the kept parse
// give the bytes of a fresh parse, on one thread and on several, and meet
// the work budget exactly where a fresh parse does.
#include "templating/parsed_builtins.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "liquid/template.h"
#include "templating/builtin_templates.h"
#include "templating/jinja_env.h"
#include "templating/render.h"

namespace quenla::templating {
namespace {

using json::JsonValue;

// A conversation that reaches every part of the built-in texts: documents,
// tools, a plan with a tool call, its result and a cited answer.
constexpr const char* kConversation = R"({
  "messages": [
    {"role": "system", "content": [{"type": "text", "text": "Be brief."}]},
    {"role": "user", "content": [{"type": "text", "text": "Weather in Oslo?"}]},
    {"role": "chatbot",
     "content": [{"type": "text", "text": "I will look it up."}],
     "tool_calls": [{"id": "c1", "name": "weather", "parameters": "{\"city\": \"Oslo\"}"}]},
    {"role": "tool", "tool_call_id": "c1",
     "content": [{"type": "document", "document": {"id": "w", "temp": -3}}]},
    {"role": "chatbot",
     "content": [{"type": "text", "text": "It is -3 degrees."}],
     "citations": [{"start_index": 6, "end_index": 16, "text": "-3 degrees",
                    "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}],
                    "is_thinking": false}]}
  ],
  "documents": [{"id": "d1", "title": "Oslo", "text": "Capital of Norway."}],
  "available_tools": [{"name": "weather", "description": "Current weather.",
                       "parameters": {"type": "object",
                                      "properties": {"city": {"type": "string"}}}}]
})";

// One render of every built-in text through the entry points, and the
// same render with the text parsed anew (render_plan).
struct BuiltinRender {
  // The label used in failure messages.
  std::string name;
  // Calls the format's entry point, the path that renders through the kept parse.
  std::function<Result<std::string, QuenlaError>()> cached;
  // Builds the plan and passes it to render_plan. A plan failure is returned as the render's
  // error, so both paths give comparable Results.
  std::function<Result<std::string, QuenlaError>()> fresh;
};

// Both lambdas capture the options and functions by value. Each BuiltinRender therefore owns its
// copies and can run after every_builtin returns and on other threads.
template <class Options, class Render, class Plan>
BuiltinRender builtin_render(std::string name, Options options, Render render, Plan plan) {
  return {std::move(name), [options, render] { return render(options); },
          [options, plan]() -> Result<std::string, QuenlaError> {
            auto planned = plan(options);
            // Turns the plan's error into the string render's error type, so a failed plan
            // compares like a failed render.
            if (!planned) return Err(std::move(planned).error());
            return render_plan(*planned);
          }};
}

// Builds 11 renders: format 3 with Liquid and three Jinja ids, format 4 with Liquid and three ids,
// and format 5 with three ids.
std::vector<BuiltinRender> every_builtin() {
  const JsonValue conversation = json::parse_json(kConversation).value();
  std::vector<BuiltinRender> renders;
  auto vlr3 = [&](std::optional<std::string> id) {
    JsonValue json = conversation;
    // use_jinja is true exactly when an id is given: nullopt picks the built-in Liquid text, and
    // an id picks that Jinja text.
    json["use_jinja"] = id.has_value();
    if (id) json["template_id"] = *id;
    renders.push_back(builtin_render("format 3 " + id.value_or("liquid"),
                                     read_render_vlr3_options(json).value(), render_vlr3,
                                     build_render_plan_vlr3));
  };
  // The format-5 branch is only reached with an id, since its label reads `*id`.
  auto vlr4 = [&](std::optional<std::string> id, bool format5) {
    JsonValue json = conversation;
    json["use_jinja"] = id.has_value();
    if (id) json["template_id"] = *id;
    RenderVlr4Options options = read_render_vlr4_options(json).value();
    renders.push_back(
        format5 ? builtin_render("format 5 " + *id, options, render_vlr5, build_render_plan_vlr5)
                : builtin_render("format 4 " + id.value_or("liquid"), options, render_vlr4,
                                 build_render_plan_vlr4));
  };
  vlr3(std::nullopt);
  for (const char* id : {"vlr3-v1", "vlr3-v2", "vlr3-v3"}) vlr3(id);
  vlr4(std::nullopt, false);
  for (const char* id : {"vlr4-v1", "vlr4-v2", "vlr4_hf"}) vlr4(id, false);
  for (const char* id : {"vlr5", "vlr5-strict", "vlr5-no-escape"}) vlr4(id, true);
  return renders;
}

// Turns a failure into "error: " followed by its display text. A kept-parse path that fails where
// the fresh one succeeds then shows up as a plain text mismatch.
std::string prompt_or_error(const Result<std::string, QuenlaError>& prompt) {
  return prompt ? *prompt : "error: " + prompt.error().display();
}

TEST(ParsedBuiltins, RendersInARowGiveTheBytesOfAFreshParse) {
  for (const BuiltinRender& r : every_builtin()) {
    const std::string fresh = prompt_or_error(r.fresh());
    // rfind with position 0 is a prefix test. An "error: ..." text fails it, so each built-in must
    // actually render the conversation.
    ASSERT_EQ(fresh.rfind("<BOS_TOKEN>", 0), 0u) << r.name << ": " << fresh;
    EXPECT_EQ(prompt_or_error(r.cached()), fresh) << r.name;
    // A second render through the kept parse must match as well, which shows the first render left
    // the kept parse unchanged.
    EXPECT_EQ(prompt_or_error(r.cached()), fresh) << r.name << ", second render";
  }
}

// Expected texts come from fresh parses on the main thread. Each of the 4 threads renders all 11
// entries three times in the same order, so `got[t][i]` belongs to `renders[i % 11]`; entry 13,
// for example, is round 1, render 2.
TEST(ParsedBuiltins, RendersOnSeveralThreadsGiveTheSameBytes) {
  const std::vector<BuiltinRender> renders = every_builtin();
  std::vector<std::string> expected;
  for (const BuiltinRender& r : renders) expected.push_back(prompt_or_error(r.fresh()));
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own `got[t]`. `got` has its size before any thread starts,
    // and `renders` is only read, so the threads share nothing they write.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (const BuiltinRender& r : renders) got[t].push_back(prompt_or_error(r.cached()));
      }
    });
  }
  // All threads are joined before any result is read.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), 3 * renders.size());
    for (std::size_t i = 0; i < got[t].size(); ++i) {
      EXPECT_EQ(got[t][i], expected[i % renders.size()])
          << renders[i % renders.size()].name << " on thread " << t;
    }
  }
}

TEST(ParsedBuiltins, EachThreadParsesItsOwn) {
  const std::string_view text = builtin_template(kVelor4LiquidFile).value();
  // Repeated calls on one thread return the same object; only addresses are compared, on this
  // thread and on another.
  const liquid::Template* here = &builtin_liquid_template(text);
  EXPECT_EQ(&builtin_liquid_template(text), here);
  const liquid::Template* there = nullptr;
  std::thread([&] { there = &builtin_liquid_template(text); }).join();
  EXPECT_NE(there, here);
}

// The least work budget under which `renders` succeeds (searched between
// 0 and `most`, where it must succeed).
std::uint64_t least_budget(std::uint64_t most, const std::function<bool(std::uint64_t)>& renders) {
  // Binary search over [0, most] for the smallest budget that succeeds, assuming success does not
  // turn back into failure as the budget grows. If renders succeed from 37 and most is 100, the
  // mids are 50, 25, 38, 32, 35, 36 and the result is 37.
  std::uint64_t low = 0, high = most;
  // The top of the range must succeed. Otherwise the search would just return `most`.
  EXPECT_TRUE(renders(high));
  while (low < high) {
    // Written as low plus half the gap so the sum cannot overflow when `most` is near the top of
    // uint64.
    const std::uint64_t mid = low + (high - low) / 2;
    if (renders(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return high;
}

// A render under a work budget: its prompt, or its error text.
using BudgetedRender = std::function<std::string(std::uint64_t max_work)>;

// The kept parse meets the budget where a fresh parse does, and a render
// that failed on it leaves nothing behind for the next.
void expect_same_budget_edge(const BudgetedRender& fresh, const BudgetedRender& kept,
                             std::uint64_t most) {
  // The edge is found with the fresh parse alone. Success means the text does not start with
  // "error".
  const std::uint64_t least =
      least_budget(most, [&](std::uint64_t work) { return fresh(work).rfind("error", 0) != 0; });
  // `least - 1` must be a real budget: at 0 it would wrap to the largest uint64.
  ASSERT_GT(least, 0u);
  const std::string refused = fresh(least - 1);
  ASSERT_EQ(refused.rfind("error", 0), 0u) << refused;
  const std::string prompt = fresh(least);
  // Each round alternates a refusal and a success. The second refusal comes after a success and
  // the second success after a refusal, so state left by either would show.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(kept(least - 1), refused);
    EXPECT_EQ(kept(least), prompt);
  }
}

// The format-4 plan's context, handed straight to the engines below, bypassing the entry points.
JsonValue vlr4_context(bool use_jinja) {
  JsonValue json = json::parse_json(kConversation).value();
  json["use_jinja"] = use_jinja;
  const RenderVlr4Options options = read_render_vlr4_options(json).value();
  return build_render_plan_vlr4(options).value().context;
}

template <class R>
std::string text_of(const R& rendered) {
  return rendered.ok() ? rendered.value() : "error: " + rendered.error().to_string();
}

TEST(ParsedBuiltins, JinjaMeetsTheWorkBudgetWhereAFreshParseDoes) {
  const std::string_view text = builtin_template(kVlr4V1JinjaFile).value();
  const JsonValue context = vlr4_context(true);
  // The default budget, under which the render must succeed.
  const std::uint64_t most = jinja::Limits{}.max_work;
  expect_same_budget_edge(
      [&](std::uint64_t work) {
        // A new environment is built from the text on every call: the fresh side.
        auto env = get_jinja_env(std::string(kJinjaTemplateName), std::string(text)).value();
        env->limits.max_work = work;
        return text_of(env->render_template(kJinjaTemplateName, context));
      },
      [&](std::uint64_t work) {
        jinja::Environment* env = builtin_jinja_env(text).value();
        // The kept environment outlives each call, so all its limits are reset first. A value left
        // by an earlier call cannot then change this one.
        env->limits = jinja::Limits{};
        env->limits.max_work = work;
        return text_of(env->render_template(kJinjaTemplateName, context));
      },
      most);
}

TEST(ParsedBuiltins, LiquidMeetsTheWorkBudgetWhereAFreshParseDoes) {
  const std::string_view text = builtin_template(kVelor4LiquidFile).value();
  // Converted once and shared by both sides. The Liquid limits are passed per call, so the kept
  // template holds no limit of its own.
  const liquid::Value context = liquid::Value::from_json(vlr4_context(false));
  auto limits = [](std::uint64_t work) {
    liquid::Limits limits;
    limits.max_work = work;
    return limits;
  };
  expect_same_budget_edge(
      [&](std::uint64_t work) { return text_of(liquid::render(text, context, limits(work))); },
      [&](std::uint64_t work) {
        return text_of(builtin_liquid_template(text).render(context, limits(work)));
      },
      liquid::Limits{}.max_work);
}

}  // namespace
}  // namespace quenla::templating
