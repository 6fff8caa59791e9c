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
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "reference_engine.h"
#include "templating/builtin_templates.h"
#include "templating/render.h"

namespace {

namespace tpl = quenla::templating;
using quenla::json::JsonValue;
using namespace quenla::bench;

// A conversation of `count` messages (rounded up to whole rounds of five):
// a question, a plan with two tool calls, their two results, and an answer
// citing both; two top-level documents and three tools.
tpl::RenderVlr4Options workload(int count) {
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
  auto read = tpl::read_render_vlr4_options(*parsed);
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
  std::atomic<long> renders{0};
  std::atomic<long> cpu_ns{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      const auto start = Clock::now();
      const double cpu_start = thread_cpu_seconds();
      long done = 0;
      while (seconds_since(start) < seconds) {
        benchmark::DoNotOptimize(render(options));
        ++done;
      }
      cpu_ns += static_cast<long>((thread_cpu_seconds() - cpu_start) * 1e9);
      renders += done;
    });
  }
  const auto start = Clock::now();
  go = true;
  for (auto& thread : pool) thread.join();
  const double wall = seconds_since(start);
  const double count = static_cast<double>(renders.load());
  return {count / wall, static_cast<double>(cpu_ns.load()) * 1e-6 / count};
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

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the heap, as a long-running server's heap does.
  // Otherwise glibc hands the top of the heap back after every render and
  // the next one faults it in again; on threads, each hand-back flushes the
  // TLB of every core the process runs on, and the figures measure that.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const tpl::RenderVlr4Options thirty = workload(30);
  compare_with_jinja2(thirty, 7);
  cost_per_message(5);
  thread_scaling(thirty, 3);
  benchmark::Shutdown();
  return 0;
}
