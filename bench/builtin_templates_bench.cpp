// Built-in template benchmark: a 30-message conversation with tools, tool
// results, documents and cited answers rendered through each of the eleven
// built-in texts by the render entry point of its format (conversion,
// context, template parse and render, as every call does).
//
// Printed after the Google Benchmark runs: beside each text, the reference
// engine of the tests renders the same template text with the same context
// (the plan this library builds): Python jinja2 from_string plus render for
// the Jinja texts, liquidjs parse plus render for the Liquid texts. Both
// sides are timed in interleaved rounds within this one run; the ratio of
// their median time to ours is shown as min and median over the rounds
// (targets: 20x jinja2, 5x liquidjs). Then the cost per message of each text
// at 300 and at 3,000 messages, which stays flat when the work is linear.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "builtin_workload.h"
#include "reference_engine.h"
#include "template_test_support.h"

namespace {

namespace tpl = quenla::templating;
using namespace quenla::bench;
using quenla::json::JsonValue;

const std::vector<std::string> kNames = {
    "velor3.liquid", "vlr3-v1.jinja",     "vlr3-v2.jinja",       "vlr3-v3.jinja",
    "velor4.liquid", "vlr4-v1.jinja",     "vlr4-v2.jinja",       "vlr4_hf.jinja",
    "vlr5.jinja",    "vlr5-strict.jinja", "vlr5-no-escape.jinja"};

std::string prompt_of(const tpl::testing::BuiltinOptions& options) {
  auto prompt = tpl::testing::render(options);
  if (!prompt) {
    std::cerr << "render failed: " << prompt.error().display() << "\n";
    std::exit(1);
  }
  return std::move(prompt).value();
}

void BM_Builtin(benchmark::State& state, const std::string& name) {
  const auto options = tpl::testing::builtin_options(name, builtin_workload());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string prompt = prompt_of(options);
    bytes = prompt.size();
    benchmark::DoNotOptimize(prompt);
  }
  state.counters["prompt_bytes"] = static_cast<double>(bytes);
}

// Median seconds of one of `runs` renders.
double median_render_seconds(const tpl::testing::BuiltinOptions& options, int runs) {
  return median_seconds([&] { benchmark::DoNotOptimize(prompt_of(options)); }, runs);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void compare_with_reference(int rounds) {
  const JsonValue options_json = builtin_workload();
  std::printf(
      "\nEach built-in text, %zu messages, parse included; reference engine on the same text "
      "and context, interleaved rounds (min / median over %d rounds):\n",
      options_json.at("messages").size(), rounds);
  std::printf("  %-22s %-9s %10s %10s %10s %10s  %s\n", "template", "reference", "ours ms",
              "ref ms", "ratio min", "ratio med", "target");
  const std::string base = "/tmp/quenla_builtin_bench_" + std::to_string(::getpid());
  for (const std::string& name : kNames) {
    const auto options = tpl::testing::builtin_options(name, options_json);
    auto plan = tpl::testing::render_plan_of(options);
    if (!plan) {
      std::printf("  %-22s plan failed: %s\n", name.c_str(), plan.error().display().c_str());
      continue;
    }
    const bool jinja = plan->engine == tpl::TemplateEngine::Jinja;
    write_file(base + ".template", std::string(plan->template_text));
    write_file(base + ".json", quenla::json::write_json(plan->context).value());
    ReferenceEngine reference(
        jinja ? ReferenceEngine::Engine::Jinja2 : ReferenceEngine::Engine::Liquidjs,
        base + ".template", base + ".json", QUENLA_LIQUID_ORACLE_DIR);
    const char* engine = jinja ? "jinja2" : "liquidjs";
    if (!reference.ok()) {
      std::printf("  %-22s %-9s not available: %s\n", name.c_str(), engine,
                  reference.status().c_str());
      continue;
    }
    const std::string prompt = prompt_of(options);
    if (reference.output_bytes() != prompt.size()) {
      std::printf("  %-22s %-9s renders %zu bytes, ours %zu: not the same prompt\n", name.c_str(),
                  engine, reference.output_bytes(), prompt.size());
    }
    std::vector<double> ours_ms, reference_ms, ratio;
    for (int r = 0; r < rounds; ++r) {
      const double o = median_render_seconds(options, 30);
      const double t = reference.median_seconds('F', jinja ? 6 : 12);
      ours_ms.push_back(o * 1e3);
      reference_ms.push_back(t * 1e3);
      ratio.push_back(t / o);
    }
    const Spread r = spread(ratio);
    std::printf("  %-22s %-9s %10.3f %10.3f %9.1fx %9.1fx  %s\n", name.c_str(), engine,
                spread(ours_ms).median, spread(reference_ms).median, r.min, r.median,
                jinja ? ">= 20x" : ">= 5x");
  }
  std::remove((base + ".template").c_str());
  std::remove((base + ".json").c_str());
}

// Cost per message of one render at 300 and at 3,000 messages, each text in
// its own interleaved rounds; the ratio stays near 1 when the work grows
// linearly with the conversation.
void cost_per_message(int rounds) {
  const JsonValue short_json = builtin_workload(50), long_json = builtin_workload(500);
  const double short_messages = static_cast<double>(short_json.at("messages").size());
  const double long_messages = static_cast<double>(long_json.at("messages").size());
  std::printf(
      "\nCost per message, %.0f and %.0f messages (min / median over %d rounds; "
      "linear work keeps the ratio near 1, target <= 2x):\n",
      short_messages, long_messages, rounds);
  std::printf("  %-22s %12s %12s %10s %10s\n", "template", "us/msg 300", "us/msg 3000", "ratio min",
              "ratio med");
  for (const std::string& name : kNames) {
    const auto short_options = tpl::testing::builtin_options(name, short_json);
    const auto long_options = tpl::testing::builtin_options(name, long_json);
    std::vector<double> short_us, long_us, ratio;
    for (int r = 0; r < rounds; ++r) {
      const double s = median_render_seconds(short_options, 7) / short_messages * 1e6;
      const double l = median_render_seconds(long_options, 3) / long_messages * 1e6;
      short_us.push_back(s);
      long_us.push_back(l);
      ratio.push_back(l / s);
    }
    const Spread q = spread(ratio);
    std::printf("  %-22s %12.2f %12.2f %9.2fx %9.2fx\n", name.c_str(), spread(short_us).median,
                spread(long_us).median, q.min, q.median);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the heap, as a long-running server's heap does.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  for (const std::string& name : kNames) {
    benchmark::RegisterBenchmark(("BM_Builtin/" + name).c_str(), BM_Builtin, name)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  compare_with_reference(7);
  cost_per_message(5);
  benchmark::Shutdown();
  return 0;
}
