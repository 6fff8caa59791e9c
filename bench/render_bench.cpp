// Render benchmark: render_vlr4 end to end (conversion, context, template
// parse and render) of a conversation with tools, documents, tool results
// and cited answers, through the Jinja engine and the built-in vlr4-v1 text.
//
// Printed after the Google Benchmark runs, each measured in interleaved
// rounds within this one run (min and median over the rounds):
//  1. Python jinja2 on the same template text and the same context (dumped
//     from the plan this library builds): from_string plus render, and
//     render alone on a template compiled once; ratios of its time to ours
//     (targets: 20x and 1x).
//  2. The cost per message at 30, 300 and 3,000 messages, and its ratio to
//     the cost at 30 (flat: near 1): with vlr4-v1, with a caller template
//     that visits each message once, and for the conversion alone.
//  3. Renders per second on 1, 2, 4 and 8 threads (up to the core count),
//     and the speed-up over one thread (target: 0.8 x the thread count).
//  4. quenla_render_vlr4 through the C interface over the engine's own
//     parse and render of the same text with the context ready, for vlr4-v1
//     and the Velor 4 Liquid text at 30 and 3,000 messages (target <= 1.3);
//     and, for reading, over the engine's render alone of the text parsed
//     once (the C interface parses on every call, as it must).
//  5. A caller's template (the shared anchor) with its context as
//     additional_template_fields, through the C interface, against jinja2
//     (target >= 150x).
//  6. The C interface on 4 threads pinned to CPUs 0-3 over 1 (target >= 3.4).
//  7. Peak resident memory of one 3,000-message render, in a child process.
// QUENLA_BENCH_SECTIONS (for example "47") runs only the sections named.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "c_records.h"
#include "json/json.h"
#include "liquid/template.h"
#include "quenla.h"
#include "reference_engine.h"
#include "templating/budget.h"
#include "templating/builtin_templates.h"
#include "templating/jinja_env.h"
#include "templating/render.h"

namespace {

namespace tpl = quenla::templating;
using quenla::json::JsonValue;
using namespace quenla::bench;

// A conversation of `count` messages (rounded up to whole rounds of five):
// a question, a plan with two tool calls, their two results, and an answer
// citing both; two top-level documents and three tools. As JSON options.
JsonValue workload_json(int count) {
  std::string messages = "[";
  for (int round = 0; round * 5 < count; ++round) {
    const std::string r = std::to_string(round);
    const std::string a = "\"call-" + r + "-a\"";
    const std::string b = "\"call-" + r + "-b\"";
    if (round > 0) messages += ",";
    messages += R"({"role": "user", "content": [{"type": "text", "text": "Question )" + r +
                R"(: what do the reports say about the quarterly figures of region )" + r +
                R"(, and how do they compare with last year?"}]},)";
    messages +=
        R"({"role": "chatbot", "content": [{"type": "text", "text": "I will search the reports and then fetch the figures."}], "tool_calls": [)";
    messages += R"({"id": )" + a +
                R"(, "name": "search", "parameters": "{\"query\": \"quarterly figures region )" +
                r + R"(\", \"limit\": 5, \"filters\": {\"year\": [2023, 2024]}}"},)";
    messages += R"({"id": )" + b + R"(, "name": "fetch", "parameters": "{\"id\": \"report-)" + r +
                R"(\", \"sections\": [\"summary\", \"tables\"]}"}]},)";
    messages +=
        R"({"role": "tool", "tool_call_id": )" + a +
        R"(, "content": [{"type": "document", "document": {"id": "doc-)" + r +
        R"(-1", "title": "Quarterly report", "snippet": "Revenue rose by 12 percent while costs fell by 3 percent, driven by lower energy prices and a smaller workforce."}}, {"type": "document", "document": {"id": "doc-)" +
        r +
        R"(-2", "title": "Annual review", "snippet": "Compared with last year, the region grew faster than the national average."}}]},)";
    messages +=
        R"({"role": "tool", "tool_call_id": )" + b +
        R"(, "content": [{"type": "text", "text": "Summary: revenue 4.2 million, costs 3.1 million, margin 26 percent."}]},)";
    messages +=
        R"({"role": "chatbot", "content": [{"type": "text", "text": "Revenue rose by 12 percent and the margin reached 26 percent, ahead of last year."}], "citations": [)";
    messages +=
        R"({"start_index": 0, "end_index": 26, "text": "Revenue rose by 12 percent", "sources": [{"tool_call_index": 1, "tool_result_indices": [0]}], "is_thinking": false},)";
    messages +=
        R"({"start_index": 35, "end_index": 60, "text": "margin reached 26 percent", "sources": [{"tool_call_index": 2, "tool_result_indices": [0]}, {"tool_call_index": 1, "tool_result_indices": [1]}], "is_thinking": false}]})";
  }
  messages += "]";
  const std::string options = R"({"messages": )" + messages + R"(,
    "documents": [{"id": "kb-1", "title": "Style guide", "text": "Figures are given in millions."},
                  {"id": "kb-2", "title": "Glossary", "text": "Margin: revenue less costs, over revenue."}],
    "available_tools": [
      {"name": "search", "description": "Searches the reports.", "parameters": {"type": "object", "properties": {"query": {"type": "string"}, "limit": {"type": "integer"}, "filters": {"type": "object"}}, "required": ["query"]}},
      {"name": "fetch", "description": "Fetches one report by id.", "parameters": {"type": "object", "properties": {"id": {"type": "string"}, "sections": {"type": "array", "items": {"type": "string"}}}, "required": ["id"]}},
      {"name": "calculate", "description": "Evaluates an arithmetic expression.", "parameters": {"type": "object", "properties": {"expression": {"type": "string"}}, "required": ["expression"]}}],
    "use_jinja": true,
    "dev_instruction": "Answer with figures from the reports and cite them.",
    "escaped_special_tokens": {"<|START_OF_TURN_TOKEN|>": "<START_OF_TURN_TOKEN>"}})";
  auto parsed = quenla::json::parse_json(options);
  if (!parsed) {
    std::cerr << "workload JSON: " << parsed.error().message << "\n";
    std::exit(2);
  }
  return std::move(parsed).value();
}

tpl::RenderVlr4Options workload(int count) {
  auto read = tpl::read_render_vlr4_options(workload_json(count));
  if (!read) {
    std::cerr << "workload options: " << read.error().text() << "\n";
    std::exit(2);
  }
  return std::move(read).value();
}

std::string render(const tpl::RenderVlr4Options& options) {
  auto prompt = tpl::render_vlr4(options);
  if (!prompt) {
    std::cerr << "render failed: " << prompt.error().display() << "\n";
    std::exit(1);
  }
  return std::move(prompt).value();
}

void BM_RenderVlr4(benchmark::State& state) {
  const tpl::RenderVlr4Options options = workload(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string prompt = render(options);
    bytes = prompt.size();
    benchmark::DoNotOptimize(prompt);
  }
  state.counters["messages"] = static_cast<double>(options.messages.size());
  state.counters["prompt_bytes"] = static_cast<double>(bytes);
  state.counters["us_per_message"] = benchmark::Counter(
      static_cast<double>(options.messages.size()) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderVlr4)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

// The steps of one render, each alone, for reading where the time of the
// end-to-end rows goes: arg 0 the Jinja engine (vlr4-v1), 1 the Liquid
// engine (velor4.liquid); arg 1 the message count.
enum class Step { CDoor, Render, Context, Plan };

template <Step step>
void BM_RenderStep(benchmark::State& state) {
  const bool jinja = state.range(0) == 0;
  JsonValue json = workload_json(static_cast<int>(state.range(1)));
  json["use_jinja"] = jinja;
  const CRecords records(json);
  const tpl::RenderVlr4Options options = tpl::read_render_vlr4_options(json).value();
  const auto plan = tpl::build_render_plan_vlr4(options).value();
  const tpl::ContextChoice choice{jinja ? tpl::TemplateEngine::Jinja : tpl::TemplateEngine::Liquid,
                                  false, tpl::ContentJoins::Vlr4Jinja};
  for (auto _ : state) {
    if constexpr (step == Step::CDoor) {
      CRenderResult* result = quenla_render_vlr4(&records.vlr4());
      benchmark::DoNotOptimize(result->result);
      quenla_render_result_free(result);
    } else if constexpr (step == Step::Render) {
      benchmark::DoNotOptimize(tpl::render_vlr4(options));
    } else if constexpr (step == Step::Context) {
      if (jinja) {
        benchmark::DoNotOptimize(tpl::build_jinja_context_vlr4(options, choice));
      } else {
        benchmark::DoNotOptimize(tpl::build_liquid_context_vlr4(options, choice.joins));
      }
    } else {
      benchmark::DoNotOptimize(tpl::render_plan(plan));
    }
  }
}
void step_args(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{0, 1}, {30, 3000}})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_RenderStep<Step::CDoor>)->Apply(step_args);
BENCHMARK(BM_RenderStep<Step::Render>)->Apply(step_args);
BENCHMARK(BM_RenderStep<Step::Context>)->Apply(step_args);
BENCHMARK(BM_RenderStep<Step::Plan>)->Apply(step_args);

// ---- Measured in rounds

double median_render_seconds(const tpl::RenderVlr4Options& options, int runs) {
  return median_seconds([&] { benchmark::DoNotOptimize(render(options)); }, runs);
}

// The renderer's own work: conversion and context, without the template.
double median_plan_seconds(const tpl::RenderVlr4Options& options, int runs) {
  return median_seconds(
      [&] {
        auto plan = tpl::build_render_plan_vlr4(options);
        benchmark::DoNotOptimize(plan);
      },
      runs);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void compare_with_jinja2(const tpl::RenderVlr4Options& options, int rounds) {
  auto plan = tpl::build_render_plan_vlr4(options);
  if (!plan) return;
  const std::string base = "/tmp/quenla_render_bench_" + std::to_string(::getpid());
  write_file(base + ".jinja", std::string(plan->template_text));
  write_file(base + ".json", quenla::json::write_json(plan->context).value());
  ReferenceEngine python(ReferenceEngine::Engine::Jinja2, base + ".jinja", base + ".json");
  std::printf("\n1. render_vlr4, %zu messages, template %s (%zu bytes), against Python jinja2:\n",
              options.messages.size(), std::string(plan->template_file).c_str(),
              plan->template_text.size());
  if (!python.ok()) {
    std::printf("   python jinja2 not available: %s\n", python.status().c_str());
  } else {
    const std::string ours = render(options);
    std::printf("   prompt: %zu bytes here, %zu bytes from jinja2\n", ours.size(),
                python.output_bytes());
    std::vector<double> ours_ms, full_ms, render_ms, full_ratio, render_ratio;
    for (int r = 0; r < rounds; ++r) {
      const double o = median_render_seconds(options, 40);
      const double f = python.median_seconds('F', 8);
      const double p = python.median_seconds('R', 16);
      ours_ms.push_back(o * 1e3);
      full_ms.push_back(f * 1e3);
      render_ms.push_back(p * 1e3);
      full_ratio.push_back(f / o);
      render_ratio.push_back(p / o);
    }
    auto show = [](const char* what, const std::vector<double>& v, const char* unit) {
      const Spread s = spread(v);
      std::printf("   %-40s min %8.3f  median %8.3f %s\n", what, s.min, s.median, unit);
    };
    show("quenla render_vlr4 (parse included)", ours_ms, "ms");
    show("jinja2 from_string + render", full_ms, "ms");
    show("jinja2 render, compiled once", render_ms, "ms");
    show("ratio from_string+render / ours (>= 20)", full_ratio, "x");
    show("ratio render alone / ours (> 1)", render_ratio, "x");
  }
  std::remove((base + ".jinja").c_str());
  std::remove((base + ".json").c_str());
}

// A caller template that visits each message once, for telling the cost of
// the built-in text's own loops from the renderer's.
constexpr const char* kLinearTemplate =
    "{% for m in messages %}<|START_OF_TURN_TOKEN|>{{ m.role }}{% for c in m.content %}"
    "{{ c.text or c.thinking or c.document.data|tojson }}{% endfor %}"
    "{% for t in m.tool_calls or [] %}{\"tool_call_id\": \"{{ t.id }}\", \"tool_name\": "
    "\"{{ t.function.name }}\", \"parameters\": {{ t.function.arguments|tojson }}}{% endfor %}"
    "<|END_OF_TURN_TOKEN|>{% endfor %}";

void cost_per_message(int rounds) {
  const int sizes[] = {30, 300, 3000};
  const int runs[] = {40, 8, 2};
  // [0]: render_vlr4 end to end; [1]: the same with a linear caller
  // template; [2]: conversion and context alone.
  std::vector<tpl::RenderVlr4Options> options[2];
  for (int n : sizes) {
    options[0].push_back(workload(n));
    options[1].push_back(options[0].back());
    options[1].back().template_jinja = kLinearTemplate;
  }
  std::vector<double> per_message[3][3], relative[3][3];
  for (int r = 0; r < rounds; ++r) {
    for (int kind = 0; kind < 3; ++kind) {
      double at30 = 0;
      for (int i = 0; i < 3; ++i) {
        const tpl::RenderVlr4Options& o = options[kind == 1 ? 1 : 0][i];
        const double seconds =
            kind < 2 ? median_render_seconds(o, runs[i]) : median_plan_seconds(o, runs[i] * 4);
        const double us = seconds * 1e6 / static_cast<double>(o.messages.size());
        if (i == 0) at30 = us;
        per_message[kind][i].push_back(us);
        relative[kind][i].push_back(us / at30);
      }
    }
  }
  const char* titles[] = {"render_vlr4 end to end (vlr4-v1)",
                          "render_vlr4 end to end, a linear caller template",
                          "conversion and context alone"};
  std::printf("\n2. cost per message (flat when the work is linear):\n");
  for (int kind = 0; kind < 3; ++kind) {
    std::printf("   %s:\n", titles[kind]);
    for (int i = 0; i < 3; ++i) {
      const Spread us = spread(per_message[kind][i]);
      const Spread rel = spread(relative[kind][i]);
      std::printf(
          "   %5zu messages: min %7.2f  median %7.2f us/message;  "
          "relative to 30: min %.2f  median %.2f\n",
          options[0][i].messages.size(), us.min, us.median, rel.min, rel.median);
    }
  }
}

// `threads` threads each rendering for about `seconds`.
Throughput throughput(const tpl::RenderVlr4Options& options, unsigned threads, double seconds) {
  return quenla::bench::throughput(
      [&] { return [&] { benchmark::DoNotOptimize(render(options)); }; }, threads, seconds);
}

void thread_scaling(const tpl::RenderVlr4Options& options, int rounds) {
  std::vector<unsigned> counts;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t : {1u, 2u, 4u, 8u}) {
    if (t <= cores) counts.push_back(t);
  }
  std::vector<std::vector<double>> rate(counts.size()), speedup(counts.size()), cpu(counts.size());
  for (int r = 0; r < rounds; ++r) {
    double single = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const Throughput t = throughput(options, counts[i], 0.4);
      if (i == 0) single = t.renders_per_second;
      rate[i].push_back(t.renders_per_second);
      speedup[i].push_back(t.renders_per_second / single);
      cpu[i].push_back(t.cpu_ms_per_render);
    }
  }
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf(
      "\n3. renders per second by threads (%u cores, load average %.1f; target "
      "speed-up >= 0.8 x threads;\n   CPU time per render stays flat when renders "
      "share nothing, whatever else runs on the machine):\n",
      cores, load[0]);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const Spread rps = spread(rate[i]);
    const Spread up = spread(speedup[i]);
    const Spread ms = spread(cpu[i]);
    std::printf(
        "   %u thread(s): min %7.0f  median %7.0f renders/s;  speed-up median %.2f "
        "(%.2f x threads);  CPU per render min %.3f  median %.3f ms\n",
        counts[i], rps.min, rps.median, up.median, up.median / static_cast<double>(counts[i]),
        ms.min, ms.median);
  }
}

// ---- 4. End to end through the C interface

// One call of quenla_render_vlr4 on `records`, the prompt dropped.
void c_render(const CRenderVlr4Options& records) {
  CRenderResult* result = quenla_render_vlr4(&records);
  if (result->error != nullptr) {
    std::cerr << "quenla_render_vlr4 failed: " << result->error << "\n";
    std::exit(1);
  }
  benchmark::DoNotOptimize(result->result);
  quenla_render_result_free(result);
}

// The engine's own parse and render of the plan's text, its context ready.
void engine_render(const tpl::RenderPlan& plan) {
  auto prompt = tpl::render_plan(plan);
  if (!prompt) {
    std::cerr << "render_plan failed: " << prompt.error().display() << "\n";
    std::exit(1);
  }
  benchmark::DoNotOptimize(prompt);
}

// A plan with the options it views (its template text may be theirs).
struct ReadyPlan {
  explicit ReadyPlan(const JsonValue& json) : options(tpl::read_render_vlr4_options(json).value()) {
    auto built = tpl::build_render_plan_vlr4(options);
    if (!built) {
      std::cerr << "plan failed: " << built.error().display() << "\n";
      std::exit(1);
    }
    plan = std::move(built).value();
  }
  ReadyPlan(const ReadyPlan&) = delete;
  tpl::RenderVlr4Options options;
  tpl::RenderPlan plan;
};

// The engine's render alone of the plan's built-in text, parsed once and
// kept here, its context ready as the engine's values: what is left when
// neither side parses (the library parses on every call; this line is for
// reading the other rows only).
class KeptRender {
 public:
  static constexpr const char* kKeptName = "kept";
  explicit KeptRender(const tpl::RenderPlan& plan)
      : plan_(plan),
        text_(tpl::builtin_template(plan.template_file).value()),
        liquid_context_(quenla::liquid::Value::from_json(plan.context)) {
    const tpl::ContextSize size = tpl::measure_context(plan.context);
    if (plan_.engine == tpl::TemplateEngine::Jinja) {
      jinja_env_ = tpl::get_jinja_env(std::string(kKeptName), std::string(text_)).value();
      jinja_env_->limits = tpl::jinja_limits(size);
    } else {
      liquid_template_.emplace(text_, tpl::liquid_limits(size));
    }
  }
  void operator()() const {
    if (plan_.engine == tpl::TemplateEngine::Jinja) {
      check(jinja_env_->render_template(kKeptName, plan_.context));
    } else {
      check(liquid_template_->render(liquid_context_));
    }
  }

 private:
  template <class Rendered>
  static void check(const Rendered& rendered) {
    if (!rendered.ok()) {
      std::cerr << "kept render failed: " << rendered.error().to_string() << "\n";
      std::exit(1);
    }
    benchmark::DoNotOptimize(rendered.value());
  }
  const tpl::RenderPlan& plan_;
  std::string_view text_;
  quenla::liquid::Value liquid_context_;
  std::optional<quenla::liquid::Template> liquid_template_;
  std::unique_ptr<quenla::jinja::Environment> jinja_env_;
};

void show_ratio(const char* what, const std::vector<double>& ratio, const char* target) {
  const Spread s = spread(ratio);
  std::printf("   %-58s min %7.2f  median %7.2f  (%s)\n", what, s.min, s.median, target);
}

// quenla_render_vlr4 against the engine alone on the same text and context,
// with the Jinja text vlr4-v1 and the Liquid text velor4, at 30 and 3,000
// messages.
void c_door_against_engine(int rounds) {
  std::printf(
      "\n4. quenla_render_vlr4 end to end over the engine's own parse + render of the same text\n"
      "   with the context ready (ratio of times, target <= 1.3):\n");
  for (const bool jinja : {true, false}) {
    for (const int count : {30, 3000}) {
      JsonValue options = workload_json(count);
      options["use_jinja"] = jinja;
      const CRecords records(options);
      const ReadyPlan ready(options);
      const tpl::RenderPlan& plan = ready.plan;
      const int runs = count > 100 ? 3 : 40;
      const KeptRender kept(plan);
      std::vector<double> c_ms, engine_ms, kept_ms, ratio, kept_ratio;
      for (int r = 0; r < rounds; ++r) {
        const double c = median_seconds([&] { c_render(records.vlr4()); }, runs);
        const double e = median_seconds([&] { engine_render(plan); }, runs);
        const double k = median_seconds([&] { kept(); }, runs);
        c_ms.push_back(c * 1e3);
        engine_ms.push_back(e * 1e3);
        kept_ms.push_back(k * 1e3);
        ratio.push_back(c / e);
        kept_ratio.push_back(c / k);
      }
      const char* text = jinja ? "vlr4-v1" : "velor4.liquid";
      char what[128];
      std::snprintf(what, sizeof what, "%s, %zu messages (C %.3f ms, engine %.3f ms)", text,
                    records.message_count(), spread(c_ms).median, spread(engine_ms).median);
      show_ratio(what, ratio, "<= 1.3");
      std::snprintf(what, sizeof what, "  over the render alone, parse kept (%.3f ms)",
                    spread(kept_ms).median);
      show_ratio(what, kept_ratio, "for reading");
    }
  }
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `text` with every whole word `from` (letters, digits and "_" around it
// do not count as part of another word) written as `to`.
std::string rename_word(std::string text, const std::string& from, const std::string& to) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    const std::size_t end = at + from.size();
    if ((at > 0 && word_char(text[at - 1])) || (end < text.size() && word_char(text[end]))) {
      at = end;
      continue;
    }
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// A caller's Jinja template (the shared anchor) with its context given as
// additional_template_fields, through quenla_render_vlr4, against jinja2
// from_string + render of the same text with the context the render builds.
// The render writes its own "messages" and "tools" into the context, so the
// anchor's two variables of those names are renamed, in the text and in its
// context, to keep their work.
void anchor_through_c_door(int rounds) {
  const std::string dir = QUENLA_SHARED_BENCH_DIR;
  JsonValue fields = quenla::json::parse_json(read_text_file(dir + "/anchor.json")).value();
  JsonValue renamed = JsonValue::object();
  for (auto& [key, value] : fields.items()) {
    renamed[key == "messages" ? "anchor_messages" : key == "tools" ? "anchor_tools" : key] = value;
  }
  std::string text = read_text_file(dir + "/anchor.jinja");
  text = rename_word(rename_word(text, "messages", "anchor_messages"), "tools", "anchor_tools");
  JsonValue options = JsonValue::object();
  options["use_jinja"] = true;
  options["template_jinja"] = text;
  options["additional_template_fields"] = renamed;
  const CRecords records(options);
  const ReadyPlan ready(options);
  const tpl::RenderPlan& plan = ready.plan;
  const std::string base = "/tmp/quenla_render_bench_anchor_" + std::to_string(::getpid());
  write_file(base + ".jinja", std::string(plan.template_text));
  write_file(base + ".json", quenla::json::write_json(plan.context).value());
  ReferenceEngine python(ReferenceEngine::Engine::Jinja2, base + ".jinja", base + ".json");
  std::printf(
      "\n5. a caller's template (anchor.jinja) with its context as additional_template_fields:\n");
  if (!python.ok()) {
    std::printf("   python jinja2 not available: %s\n", python.status().c_str());
  } else {
    std::vector<double> ratio, c_ms;
    for (int r = 0; r < rounds; ++r) {
      const double c = median_seconds([&] { c_render(records.vlr4()); }, 60);
      const double f = python.median_seconds('F', 8);
      c_ms.push_back(c * 1e3);
      ratio.push_back(f / c);
    }
    std::printf("   quenla_render_vlr4 median %.3f ms; prompt %zu bytes, %zu from jinja2\n",
                spread(c_ms).median, tpl::render_plan(plan).value().size(), python.output_bytes());
    show_ratio("jinja2 from_string + render / quenla_render_vlr4", ratio, ">= 150");
  }
  std::remove((base + ".jinja").c_str());
  std::remove((base + ".json").c_str());
}

// Renders per second through the C door on `threads` threads, each pinned
// to one of the first four CPUs, for about `seconds`.
double pinned_rate(const CRenderVlr4Options& records, unsigned threads, double seconds) {
  return quenla::bench::throughput([&] { return [&] { c_render(records); }; }, threads, seconds,
                                   {0, 1, 2, 3})
      .renders_per_second;
}

void pinned_threads(int rounds) {
  if (std::thread::hardware_concurrency() < 4) return;
  JsonValue options = workload_json(30);
  const CRecords records(options);
  std::vector<double> speedup;
  for (int r = 0; r < rounds; ++r) {
    const double one = pinned_rate(records.vlr4(), 1, 0.5);
    const double four = pinned_rate(records.vlr4(), 4, 0.5);
    speedup.push_back(four / one);
  }
  std::printf("\n6. quenla_render_vlr4 (vlr4-v1, 30 messages) on threads pinned to CPUs 0-3:\n");
  show_ratio("renders per second, 4 threads over 1", speedup, ">= 3.4");
}

// The peak resident memory of this process in KiB (VmHWM), or -1.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Peak resident memory of one render of a 3,000-message conversation
// through the C door, in a child process: the peak is reset once the records
// are built (clear_refs), so it shows the render's own peak above them.
void peak_memory() {
  const JsonValue options = workload_json(3000);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    const CRecords records(options);
    const long base = peak_rss_kib();
    std::ofstream("/proc/self/clear_refs") << "5";
    const long reset = peak_rss_kib();
    c_render(records.vlr4());
    const long after = peak_rss_kib();
    std::printf(
        "\n7. peak resident memory, one quenla_render_vlr4 of %zu messages (vlr4-v1): "
        "%.1f MiB with the records built (%.1f MiB before), %.1f MiB at the render's peak "
        "(+%.1f MiB)\n",
        records.message_count(), reset / 1024.0, base / 1024.0, after / 1024.0,
        (after - reset) / 1024.0);
    std::fflush(stdout);
    std::_Exit(0);
  }
  ::waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  keep_freed_memory();
  if (!run_rows(argc, argv)) return 0;
  // QUENLA_BENCH_SECTIONS, e.g. "4567", runs only the sections named.
  const char* only = std::getenv("QUENLA_BENCH_SECTIONS");
  auto run = [&](char section) { return only == nullptr || std::strchr(only, section); };
  const tpl::RenderVlr4Options thirty = workload(30);
  if (run('1')) compare_with_jinja2(thirty, 7);
  if (run('2')) cost_per_message(5);
  if (run('3')) thread_scaling(thirty, 3);
  if (run('4')) c_door_against_engine(5);
  if (run('5')) anchor_through_c_door(5);
  if (run('6')) pinned_threads(5);
  if (run('7')) peak_memory();
  benchmark::Shutdown();
  return 0;
}
