// Benchmarks of the Jinja engine on the shared chat-template workload
// (anchor.jinja with anchor.json: about 20 KB of template and 30 messages).
// Every prompt render parses its template anew, so parse alone and parse
// plus render are both measured.
//
// After the Google Benchmark rows, main() measures two ratios in one run,
// the two sides interleaved in rounds, and prints the min and median over
// the rounds:
//   - parse plus render against Python jinja2's from_string plus render
//     (ImmutableSandboxedEnvironment, trim_blocks and lstrip_blocks, the way
//     chat frameworks configure it), run by a Python process that stays up
//     for the whole run; the target is 150x or more;
//   - a list grown by `{% set ns.seen = ns.seen + [i] %}` in a loop: the
//     cost per iteration at 10,000 iterations against that at 1,000, which
//     stays within 1.5x when the list is appended to in place.
// The workload comes from the directory named by QUENLA_SHARED_BENCH_DIR
// (environment), else from the one given at build time. `--rows_only` runs
// the Google Benchmark rows alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "jinja/environment.h"

extern char** environ;

namespace {

using quenla::bench::bench_dir;
using quenla::bench::read_file;
using quenla::jinja::Environment;
using quenla::jinja::Json;

struct Workload {
  std::string source;
  Json context;
};

const Workload& workload() {
  static const Workload w = [] {
    Workload w;
    w.source = read_file(bench_dir() + "/anchor.jinja");
    w.context = Json::parse(read_file(bench_dir() + "/anchor.json"));
    return w;
  }();
  return w;
}

void chat_options(Environment& env) {
  env.trim_blocks = true;
  env.lstrip_blocks = true;
}

size_t render_or_exit(const Environment& env, const std::string& source, const Json& context) {
  auto result = env.render(source, context);
  if (!result.ok()) {
    std::cerr << "render failed: " << result.error().to_string() << "\n";
    std::exit(1);
  }
  return result.output().size();
}

void BM_JinjaParseAnchor(benchmark::State& state) {
  Environment env;
  chat_options(env);
  for (auto _ : state) {
    if (env.add_template("t", workload().source)) {
      state.SkipWithError("parse failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workload().source.size()));
}
BENCHMARK(BM_JinjaParseAnchor)->Unit(benchmark::kMicrosecond);

void BM_JinjaRenderAnchor(benchmark::State& state) {
  Environment env;
  chat_options(env);
  size_t bytes = 0;
  for (auto _ : state) bytes = render_or_exit(env, workload().source, workload().context);
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JinjaRenderAnchor)->Unit(benchmark::kMicrosecond);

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

// Median seconds per call of `work` over `calls` calls.
double median_seconds(const std::function<void()>& work, int calls) {
  std::vector<double> times;
  times.reserve(static_cast<size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A Python process that renders the workload with jinja2 on request: a line
// with a count N in, the median seconds of N renders out.
class Jinja2Process {
 public:
  Jinja2Process() {
    static const char* script =
        "import json,statistics,sys,time\n"
        "from jinja2.sandbox import ImmutableSandboxedEnvironment\n"
        "d=sys.argv[1]\n"
        "src=open(d+'/anchor.jinja').read()\n"
        "ctx=json.load(open(d+'/anchor.json'))\n"
        "env=ImmutableSandboxedEnvironment(trim_blocks=True,lstrip_blocks=True)\n"
        "for line in sys.stdin:\n"
        "  ts=[]\n"
        "  for i in range(int(line)):\n"
        "    t=time.perf_counter(); env.from_string(src).render(ctx); "
        "ts.append(time.perf_counter()-t)\n"
        "  print(statistics.median(ts), flush=True)\n";
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string dir = bench_dir();
    const char* argv[] = {"python3", "-c", script, dir.c_str(), nullptr};
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
  }
  ~Jinja2Process() {
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // Median seconds per render over `renders` renders, or a negative value
  // when Python or jinja2 is not available.
  double median_seconds(int renders) {
    if (pid_ <= 0 || in_ == nullptr || out_ == nullptr) return -1;
    std::fprintf(in_, "%d\n", renders);
    std::fflush(in_);
    double s = -1;
    if (std::fscanf(out_, "%lf", &s) != 1) return -1;
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

void print_ratios(const char* what, std::vector<double> ratios, const char* target) {
  std::sort(ratios.begin(), ratios.end());
  std::printf("  %-44s min %6.2fx  median %6.2fx  (%s, %zu rounds)\n", what, ratios.front(),
              ratios[ratios.size() / 2], target, ratios.size());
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

  constexpr int kRounds = 9;
  Environment env;
  chat_options(env);
  const Workload& w = workload();
  auto parse_and_render = [&] {
    benchmark::DoNotOptimize(render_or_exit(env, w.source, w.context));
  };
  auto parse_only = [&] { benchmark::DoNotOptimize(env.add_template("t", w.source)); };

  std::printf("\nRatios measured in one run, interleaved rounds:\n");
  Jinja2Process jinja2;
  std::vector<double> against_jinja2;
  double parse_us = 1e30, render_us = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    double ours = median_seconds(parse_and_render, 200);
    double theirs = jinja2.median_seconds(40);
    parse_us = std::min(parse_us, median_seconds(parse_only, 200) * 1e6);
    render_us = std::min(render_us, ours * 1e6);
    if (theirs > 0) against_jinja2.push_back(theirs / ours);
  }
  std::printf("  anchor parse %.1f us, parse + render %.1f us (best round medians)\n", parse_us,
              render_us);
  if (against_jinja2.empty())
    std::printf("  python jinja2 not available\n");
  else
    print_ratios("jinja2 parse+render / ours", against_jinja2, "target >= 150x");

  std::vector<double> growth;
  const std::string small = list_growth_template(1000), large = list_growth_template(10000);
  for (int round = 0; round < kRounds; ++round) {
    double per_small =
        median_seconds([&] { render_or_exit(env, small, Json::object()); }, 40) / 1000;
    double per_large =
        median_seconds([&] { render_or_exit(env, large, Json::object()); }, 4) / 10000;
    growth.push_back(per_large / per_small);
  }
  print_ratios("list growth per iteration, 10,000 / 1,000", growth, "target <= 1.5x");
  benchmark::Shutdown();
  return 0;
}
