// Liquid engine benchmark: parse plus render of the shared chat-template
// workload (about 20 KB of template, a 30-message context), as every render
// call parses anew. liquidjs (the test oracle, installed by the tests' `npm ci`)
// renders the same files in the same run, and the ratio of the medians is
// printed; the target is 10x or more.
// The files come from QUENLA_SHARED_BENCH_DIR (compile definition), or from
// the directory named by the environment variable of the same name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "liquid/liquid.h"

namespace {

// The directory that holds the workload, or "" when none does.
std::string bench_dir() {
  std::string dirs[2] = {"", QUENLA_SHARED_BENCH_DIR};
  if (const char* env = std::getenv("QUENLA_SHARED_BENCH_DIR")) dirs[0] = env;
  for (const std::string& dir : dirs) {
    if (!dir.empty() && std::ifstream(dir + "/anchor.liquid")) return dir;
  }
  return {};
}

std::string read_file(const std::string& name) {
  std::ifstream in(bench_dir() + "/" + name, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_LiquidAnchorParseAndRender(benchmark::State& state) {
  const std::string tpl = read_file("anchor.liquid");
  const std::string ctx_text = read_file("anchor.json");
  if (tpl.empty() || ctx_text.empty()) {
    state.SkipWithError("anchor.liquid or anchor.json not found; set QUENLA_SHARED_BENCH_DIR");
    return;
  }
  const auto ctx = nlohmann::ordered_json::parse(ctx_text);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = quenla::liquid::render(tpl, ctx);
    if (!r.ok()) {
      state.SkipWithError(r.error->to_string().c_str());
      return;
    }
    bytes = r.output.size();
    benchmark::DoNotOptimize(r.output.data());
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LiquidAnchorParseAndRender)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// Median microseconds of our engine over `runs` renders.
double our_median_us(int runs) {
  const std::string tpl = read_file("anchor.liquid");
  const auto ctx = nlohmann::ordered_json::parse(read_file("anchor.json"));
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto r = quenla::liquid::render(tpl, ctx);
    benchmark::DoNotOptimize(r.output.data());
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Median microseconds of liquidjs on the same files, or a negative value when
// node or the oracle package is not there.
double liquidjs_median_us() {
  const std::string dir = bench_dir();
  const std::string cmd = "node '" QUENLA_LIQUID_ORACLE_DIR "/bench.js' '" + dir +
                          "/anchor.liquid' '" + dir + "/anchor.json' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  double us = -1;
  if (std::fscanf(p, "liquidjs parse+render median: %lf", &us) != 1) us = -1;
  ::pclose(p);
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (bench_dir().empty()) return 1;
  const double ours = our_median_us(500);
  const double reference = liquidjs_median_us();
  std::printf("\nanchor.liquid parse + render (median):\n");
  std::printf("  quenla liquid: %.1f us\n", ours);
  if (reference > 0) {
    std::printf("  liquidjs     : %.1f us\n", reference);
    std::printf("  ratio        : %.1fx faster (target 10x)\n", reference / ours);
  } else {
    std::printf("  liquidjs     : not available (run the tests once to install the oracle)\n");
  }
  benchmark::Shutdown();
  return 0;
}
