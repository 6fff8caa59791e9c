// Liquid engine benchmark: parse plus render of the shared chat-template
// workload (about 20 KB of template, a 30-message context), as every render
// call parses anew. Compare the median with liquidjs on the same files:
//   node build/tests/liquid/oracle/bench.js anchor.liquid anchor.json
// The files come from QUENLA_SHARED_BENCH_DIR (compile definition), or from
// the directory named by the environment variable of the same name.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "liquid/liquid.h"

namespace {

std::string read_file(const std::string& name) {
  std::string dirs[2] = {QUENLA_SHARED_BENCH_DIR, ""};
  if (const char* env = std::getenv("QUENLA_SHARED_BENCH_DIR")) dirs[1] = env;
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  return {};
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

}  // namespace

BENCHMARK_MAIN();
