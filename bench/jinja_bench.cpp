// Benchmarks of the Jinja engine on the shared chat-template workload
// (anchor.jinja with anchor.json: about 20 KB of template and 30 messages)
// and on the chat templates of the differential corpus
// (tests/differential/jinja/chat_templates.txt, rendered with the chat host
// that the corpus runs under). Every prompt render parses its template anew,
// so parse alone, parse plus render and render alone are all measured.
//
// After the Google Benchmark rows, main() measures ratios in one run, the
// two sides interleaved in rounds, and prints the min and median over the
// rounds:
//   - the anchor, parse plus render, against Python jinja2's from_string
//     plus render as bench/reference_engine.h runs it; target 150x or more;
//   - the anchor, render alone (each side's template parsed once), against
//     jinja2's render of a template compiled once; target 30x or more;
//   - the corpus's chat templates, render alone, every case that renders
//     without an error, against jinja2 configured as the corpus's chat host
//     (run.py); target 25x or more;
//   - a list grown by `{% set ns.seen = ns.seen + [i] %}` in a loop: the
//     cost per iteration at 10,000 iterations against that at 1,000, which
//     stays within 1.5x when the list is appended to in place;
//   - each built-in Jinja text at 30 and 3,000 messages (the conversation
//     of bench/builtin_workload.h), render alone with the context ready
//     (the plan the renderer builds), against jinja2 rendering the same
//     text, compiled once, with the same context; and our time per message
//     at 3,000 over that at 30, which stays near 1 when the render scales.
// The workload comes from the directory named by QUENLA_SHARED_BENCH_DIR
// (environment), else from the one given at build time. `--rows_only` runs
// the Google Benchmark rows alone,
// `--builtin_only` the built-in texts alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "builtin_workload.h"
#include "differential/jinja_chat_host.h"
#include "jinja/environment.h"
#include "jinja_workload.h"
#include "reference_engine.h"
#include "templating/budget.h"
#include "templating/jinja_env.h"

namespace {

using quenla::bench::ReferenceEngine;
using quenla::jinja::Environment;
using quenla::jinja::Json;

using quenla::bench::anchor;
using quenla::bench::chat_options;

void exit_on_error(const quenla::jinja::RenderResult& result) {
  if (!result.ok()) {
    std::cerr << "render failed: " << result.error().to_string() << "\n";
    std::exit(1);
  }
}

size_t render_or_exit(const Environment& env, const std::string& source, const Json& context) {
  auto result = env.render(source, context);
  exit_on_error(result);
  return result.value().size();
}

size_t render_template_or_exit(const Environment& env, const Json& context) {
  auto result = env.render_template("t", context);
  exit_on_error(result);
  return result.value().size();
}

// ---- the chat templates of the differential corpus

// A Python process that reads the corpus with run.py, keeps the cases that
// jinja2 renders without an error under the chat host, and prints them as
// one line of JSON ([{"template": ..., "context": ...}, ...]). Then each
// request "R n" is answered with the median seconds of one pass over all of
// them, in n passes, every template compiled once beforehand.
constexpr const char* kChatScript = R"(
import json, statistics, sys, time
sys.path.insert(0, sys.argv[1])
import run
cases = run.parse_corpus(sys.argv[2], {})
env = run.Jinja2Oracle('chat').env
kept, compiled = [], []
for c in cases:
    try:
        t = env.from_string(c['template'])
        t.render(c['context'])
    except Exception:
        continue
    kept.append({'template': c['template'], 'context': c['context']})
    compiled.append((t, c['context']))
print(json.dumps(kept), flush=True)
for line in sys.stdin:
    kind, n = line.split()
    times = []
    for _ in range(int(n)):
        start = time.perf_counter()
        for t, ctx in compiled:
            t.render(ctx)
        times.append(time.perf_counter() - start)
    print(statistics.median(times), flush=True)
)";

std::string differential_dir() {
  return std::string(QUENLA_SOURCE_DIR) + "/tests/differential";
}

// One environment per case, set up as the corpus's chat host.
struct ChatCase {
  std::unique_ptr<Environment> env;
  Json context;
};

class ChatCorpus {
 public:
  ChatCorpus() {
    const std::string dir = differential_dir();
    const std::string corpus = dir + "/jinja/chat_templates.txt";
    child_.start("/usr/bin/python3", {"python3", "-c", kChatScript, dir.c_str(), corpus.c_str()});
    std::string line;
    child_.read_line(line);
    Json cases = Json::parse(line, nullptr, false);
    if (!cases.is_array()) return;
    std::tm now = *quenla::differential::chat_clock_time("2025-03-14T09:26:53");
    for (const auto& c : cases) {
      ChatCase cc;
      cc.env = std::make_unique<Environment>();
      chat_options(*cc.env);
      quenla::differential::add_chat_host(*cc.env, now);
      if (auto error = cc.env->add_template("t", c["template"].get<std::string>())) {
        std::cerr << "chat template: " << error->to_string() << "\n";
        std::exit(1);
      }
      cc.context = c["context"];
      cases_.push_back(std::move(cc));
    }
  }
  ChatCorpus(const ChatCorpus&) = delete;
  ChatCorpus& operator=(const ChatCorpus&) = delete;

  bool ok() const { return !cases_.empty(); }
  size_t size() const { return cases_.size(); }
  // One pass over every case; the bytes rendered.
  size_t render_all() const {
    size_t bytes = 0;
    for (const auto& c : cases_) bytes += render_template_or_exit(*c.env, c.context);
    return bytes;
  }
  // jinja2's median seconds of one pass over `n` passes; negative on failure.
  double jinja2_median_seconds(int n) { return child_.request("R " + std::to_string(n)); }

 private:
  std::vector<ChatCase> cases_;
  quenla::bench::ChildProcess child_;
};

ChatCorpus& chat_corpus() {
  static ChatCorpus corpus;
  return corpus;
}

// ---- rows

void BM_JinjaParseAnchor(benchmark::State& state) {
  Environment env;
  chat_options(env);
  for (auto _ : state) {
    if (env.add_template("t", anchor().source)) {
      state.SkipWithError("parse failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * anchor().source.size()));
}
BENCHMARK(BM_JinjaParseAnchor)->Unit(benchmark::kMicrosecond);

void BM_JinjaRenderAnchor(benchmark::State& state) {
  Environment env;
  chat_options(env);
  size_t bytes = 0;
  for (auto _ : state) bytes = render_or_exit(env, anchor().source, anchor().context);
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JinjaRenderAnchor)->Unit(benchmark::kMicrosecond);

void BM_JinjaRenderOnlyAnchor(benchmark::State& state) {
  Environment env;
  chat_options(env);
  if (env.add_template("t", anchor().source)) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(render_template_or_exit(env, anchor().context));
}
BENCHMARK(BM_JinjaRenderOnlyAnchor)->Unit(benchmark::kMicrosecond);

void BM_JinjaRenderOnlyChatCorpus(benchmark::State& state) {
  const ChatCorpus& corpus = chat_corpus();
  if (!corpus.ok()) {
    state.SkipWithError("the chat corpus needs python3 with jinja2");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(corpus.render_all());
  state.counters["cases"] = static_cast<double>(corpus.size());
}
BENCHMARK(BM_JinjaRenderOnlyChatCorpus)->Unit(benchmark::kMicrosecond);

std::string list_growth_template(int n) {
  return "{% set ns = namespace(seen=[]) %}{% for i in range(" + std::to_string(n) +
         ") %}{% set ns.seen = ns.seen + [i] %}{% endfor %}{{ ns.seen|length }}";
}

void BM_JinjaListGrowth(benchmark::State& state) {
  Environment env;
  const int n = static_cast<int>(state.range(0));
  const std::string source = list_growth_template(n);
  for (auto _ : state) benchmark::DoNotOptimize(render_or_exit(env, source, Json::object()));
  state.counters["ns_per_iteration"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_JinjaListGrowth)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- ratios

using quenla::bench::median_seconds;

void print_ratios(const char* what, const std::vector<double>& ratios, const char* target) {
  const auto s = quenla::bench::spread(ratios);
  std::printf("  %-44s min %6.2fx  median %6.2fx  (%s, %zu rounds)\n", what, s.min, s.median,
              target, ratios.size());
}

void anchor_ratios(int rounds) {
  Environment env;
  chat_options(env);
  const auto& w = anchor();
  if (env.add_template("t", w.source)) std::exit(1);
  ReferenceEngine jinja2(ReferenceEngine::Engine::Jinja2,
                         quenla::bench::bench_dir() + "/anchor.jinja",
                         quenla::bench::bench_dir() + "/anchor.json");
  if (!jinja2.ok()) {
    std::printf("  python jinja2 not available: %s\n", jinja2.status().c_str());
    return;
  }
  std::vector<double> full, render_only;
  double parse_us = 1e30, full_us = 1e30, render_us = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const double ours_full = median_seconds(
        [&] { benchmark::DoNotOptimize(render_or_exit(env, w.source, w.context)); }, 200);
    const double theirs_full = jinja2.median_seconds('F', 30);
    const double ours_render = median_seconds(
        [&] { benchmark::DoNotOptimize(render_template_or_exit(env, w.context)); }, 400);
    const double theirs_render = jinja2.median_seconds('R', 60);
    parse_us = std::min(
        parse_us,
        median_seconds([&] { benchmark::DoNotOptimize(env.add_template("p", w.source)); }, 200) *
            1e6);
    full_us = std::min(full_us, ours_full * 1e6);
    render_us = std::min(render_us, ours_render * 1e6);
    if (theirs_full > 0) full.push_back(theirs_full / ours_full);
    if (theirs_render > 0) render_only.push_back(theirs_render / ours_render);
  }
  std::printf("  anchor parse %.1f us, parse + render %.1f us, render %.1f us (best medians)\n",
              parse_us, full_us, render_us);
  if (!full.empty()) print_ratios("anchor, jinja2 parse+render / ours", full, "target >= 150x");
  if (!render_only.empty())
    print_ratios("anchor, jinja2 render / ours", render_only, "target >= 30x");
}

void chat_corpus_ratios(int rounds) {
  ChatCorpus& corpus = chat_corpus();
  if (!corpus.ok()) {
    std::printf("  the chat corpus needs python3 with jinja2\n");
    return;
  }
  std::vector<double> ratios;
  double ours_us = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const double ours = median_seconds([&] { benchmark::DoNotOptimize(corpus.render_all()); }, 200);
    const double theirs = corpus.jinja2_median_seconds(40);
    ours_us = std::min(ours_us, ours * 1e6);
    if (theirs > 0) ratios.push_back(theirs / ours);
  }
  std::printf("  chat corpus: %zu cases, one pass %.1f us (best median)\n", corpus.size(), ours_us);
  if (!ratios.empty()) print_ratios("chat corpus, jinja2 render / ours", ratios, "target >= 25x");
}

void list_growth_ratio(int rounds) {
  Environment env;
  std::vector<double> growth;
  const std::string small = list_growth_template(1000), large = list_growth_template(10000);
  for (int round = 0; round < rounds; ++round) {
    double per_small =
        median_seconds([&] { render_or_exit(env, small, Json::object()); }, 40) / 1000;
    double per_large =
        median_seconds([&] { render_or_exit(env, large, Json::object()); }, 4) / 10000;
    growth.push_back(per_large / per_small);
  }
  print_ratios("list growth per iteration, 10,000 / 1,000", growth, "target <= 1.5x");
}

// ---- the built-in Jinja texts, render alone

const char* const kBuiltinJinja[] = {"vlr3-v1.jinja", "vlr3-v2.jinja",     "vlr3-v3.jinja",
                                     "vlr4-v1.jinja", "vlr4-v2.jinja",     "vlr4_hf.jinja",
                                     "vlr5.jinja",    "vlr5-strict.jinja", "vlr5-no-escape.jinja"};

// One built-in text parsed once, with the context its render plan holds.
struct BuiltinCase {
  std::unique_ptr<Environment> env;
  Json context;
  std::string text;
};

BuiltinCase builtin_case(const std::string& name, const quenla::json::JsonValue& options) {
  namespace tpl = quenla::templating;
  auto plan = tpl::testing::render_plan_of(tpl::testing::builtin_options(name, options));
  if (!plan) {
    std::cerr << name << ": " << plan.error().display() << "\n";
    std::exit(1);
  }
  BuiltinCase c;
  c.text = std::string(plan->template_text);
  c.context = plan->context;
  auto env = tpl::get_jinja_env("t", c.text);
  if (!env) std::exit(1);
  c.env = std::move(env).value();
  c.env->limits = tpl::jinja_limits(tpl::measure_context(c.context));
  return c;
}

// Rows: a built-in text at 3,000 messages, render alone.
void BM_JinjaRenderOnlyBuiltin(benchmark::State& state, const char* name) {
  static const quenla::json::JsonValue workload = quenla::bench::builtin_workload(500);
  const BuiltinCase c = builtin_case(name, workload);
  for (auto _ : state) benchmark::DoNotOptimize(render_template_or_exit(*c.env, c.context));
}
BENCHMARK_CAPTURE(BM_JinjaRenderOnlyBuiltin, vlr4_v1_3000, "vlr4-v1.jinja")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JinjaRenderOnlyBuiltin, vlr5_no_escape_3000, "vlr5-no-escape.jinja")
    ->Unit(benchmark::kMillisecond);

void builtin_ratios(int rounds) {
  std::printf("  %-22s %6s %10s %10s %9s %9s %12s\n", "built-in text", "msgs", "ours ms",
              "jinja2 ms", "ratio min", "ratio med", "per msg x");
  const std::string base = "/tmp/quenla_jinja_bench_" + std::to_string(::getpid());
  const quenla::json::JsonValue small = quenla::bench::builtin_workload(5),
                                large = quenla::bench::builtin_workload(500);
  for (const char* name : kBuiltinJinja) {
    double per_message[2] = {0, 0};
    int slot = 0;
    for (const auto* options : {&small, &large}) {
      const BuiltinCase c = builtin_case(name, *options);
      const size_t messages = options->at("messages").size();
      std::ofstream(base + ".jinja", std::ios::binary) << c.text;
      std::ofstream(base + ".json", std::ios::binary) << c.context.dump();
      ReferenceEngine jinja2(ReferenceEngine::Engine::Jinja2, base + ".jinja", base + ".json");
      const size_t bytes = render_template_or_exit(*c.env, c.context);
      if (!jinja2.ok() || jinja2.output_bytes() != bytes) {
        std::printf("  %-22s jinja2: %s (ours %zu bytes)\n", name, jinja2.status().c_str(), bytes);
        continue;
      }
      const bool big = messages > 100;
      std::vector<double> ratios, ours_ms, theirs_ms;
      for (int round = 0; round < rounds; ++round) {
        const double ours = median_seconds(
            [&] { benchmark::DoNotOptimize(render_template_or_exit(*c.env, c.context)); },
            big ? 5 : 200);
        const double theirs = jinja2.median_seconds('R', big ? 1 : 20);
        ours_ms.push_back(ours * 1e3);
        theirs_ms.push_back(theirs * 1e3);
        if (theirs > 0) ratios.push_back(theirs / ours);
      }
      const auto r = quenla::bench::spread(ratios);
      per_message[slot++] = quenla::bench::spread(ours_ms).median / static_cast<double>(messages);
      char scaling[32] = "";
      if (slot == 2 && per_message[0] > 0)
        std::snprintf(scaling, sizeof scaling, "%.2f", per_message[1] / per_message[0]);
      std::printf("  %-22s %6zu %10.3f %10.3f %8.1fx %8.1fx %12s\n", name, messages,
                  quenla::bench::spread(ours_ms).median, quenla::bench::spread(theirs_ms).median,
                  r.min, r.median, scaling);
    }
  }
  std::remove((base + ".jinja").c_str());
  std::remove((base + ".json").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the heap, as the other benchmarks do. Otherwise
  // glibc maps the large list of the 10,000-iteration render fresh for each
  // render and hands it back after, so that render pays page faults that the
  // small one (served from reused heap memory) never sees, and the ratio
  // measures the allocator.
  quenla::bench::keep_freed_memory();
  // `--rows_only` skips the ratios (for comparing builds row by row).
  if (!quenla::bench::run_rows(argc, argv)) return 0;

  // `--builtin_only` measures the built-in texts alone.
  bool builtin_only = false;
  for (int i = 1; i < argc; ++i) builtin_only |= std::string(argv[i]) == "--builtin_only";

  constexpr int kRounds = 9;
  std::printf("\nRatios measured in one run, interleaved rounds:\n");
  if (!builtin_only) {
    anchor_ratios(kRounds);
    chat_corpus_ratios(kRounds);
    list_growth_ratio(kRounds);
  }
  builtin_ratios(5);
  benchmark::Shutdown();
  return 0;
}
