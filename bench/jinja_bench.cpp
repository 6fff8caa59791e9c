// Render benchmark of the Jinja engine: the shared chat-template workload
// (anchor.jinja with anchor.json, about 20 KB and 30 messages), parse
// included, as every prompt render parses its template anew. Python jinja2
// renders the same files in the same run (from_string plus render), and the
// ratio of the two medians is printed; the target is 30x or more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "jinja/environment.h"

namespace {

std::string bench_dir() {
  if (const char* env = std::getenv("QUENLA_SHARED_BENCH_DIR")) return env;
  return QUENLA_SHARED_BENCH_DIR;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << " (set QUENLA_SHARED_BENCH_DIR)\n";
    std::exit(2);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Workload {
  std::string source;
  quenla::jinja::Json context;
};

const Workload& workload() {
  static const Workload w = [] {
    Workload w;
    w.source = read_file(bench_dir() + "/anchor.jinja");
    w.context = quenla::jinja::Json::parse(read_file(bench_dir() + "/anchor.json"));
    return w;
  }();
  return w;
}

std::string render_once(const quenla::jinja::Environment& env) {
  auto result = env.render(workload().source, workload().context);
  if (!result.ok()) {
    std::cerr << "render failed: " << result.error().to_string() << "\n";
    std::exit(1);
  }
  return std::move(result.output());
}

void BM_JinjaRenderAnchor(benchmark::State& state) {
  quenla::jinja::Environment env;
  env.trim_blocks = true;
  env.lstrip_blocks = true;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = render_once(env);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JinjaRenderAnchor)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Median milliseconds of our engine over `runs` renders.
double our_median_ms(int runs) {
  quenla::jinja::Environment env;
  env.trim_blocks = true;
  env.lstrip_blocks = true;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(render_once(env));
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Median milliseconds of Python jinja2 over the same workload, or a negative
// value when the interpreter or jinja2 is not available.
double reference_median_ms(int runs) {
  std::string script =
      "import json,statistics,sys,time\n"
      "from jinja2.sandbox import SandboxedEnvironment\n"
      "d=sys.argv[1]\n"
      "src=open(d+'/anchor.jinja').read()\n"
      "ctx=json.load(open(d+'/anchor.json'))\n"
      "env=SandboxedEnvironment(trim_blocks=True,lstrip_blocks=True)\n"
      "ts=[]\n"
      "for i in range(" +
      std::to_string(runs) +
      "):\n"
      "  t=time.perf_counter(); env.from_string(src).render(ctx); "
      "ts.append(time.perf_counter()-t)\n"
      "print(statistics.median(ts)*1000)\n";
  std::string path = "/tmp/quenla_jinja_bench_" + std::to_string(::getpid()) + ".py";
  {
    std::ofstream f(path);
    f << script;
  }
  std::string cmd = "/usr/bin/python3 " + path + " '" + bench_dir() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  double ms = -1;
  if (p != nullptr) {
    if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
    ::pclose(p);
  }
  std::remove(path.c_str());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  double ours = our_median_ms(300);
  double reference = reference_median_ms(100);
  std::printf("\nanchor.jinja render, parse included (median):\n");
  std::printf("  quenla jinja : %.4f ms\n", ours);
  if (reference > 0) {
    std::printf("  python jinja2: %.4f ms\n", reference);
    std::printf("  ratio        : %.1fx faster (target 30x)\n", reference / ours);
  } else {
    std::printf("  python jinja2: not available\n");
  }
  benchmark::Shutdown();
  return 0;
}
