// Shared by the filter benchmarks: streams fed to a filter in small writes,
// and the check that a write costs in proportion to its own size: the cost
// per byte of a 1 MiB stream against that of a 64 KiB stream, fed the same
// way, measured in one run.
#pragma once

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "parsing/filter.h"

namespace quenla::bench {

inline constexpr std::size_t kSmall = 64 * 1024;
inline constexpr std::size_t kLarge = 1024 * 1024;
inline constexpr std::size_t kWriteSize = 4;

struct StreamSpec {
  const char* name;
  std::function<parsing::FilterOptions()> options;
  std::string prefix;   // written first, not counted in the size
  std::string pattern;  // repeated up to the size
};

inline std::string stream_text(const StreamSpec& spec, std::size_t size) {
  std::string text = spec.prefix;
  while (text.size() < spec.prefix.size() + size) text += spec.pattern;
  text.resize(spec.prefix.size() + size);
  return text;
}

// Feeds `text` in writes of kWriteSize bytes, then flushes; returns how much
// output came out so the work cannot be optimised away.
inline std::size_t feed(const StreamSpec& spec, const std::string& text) {
  parsing::FilterImpl filter = parsing::new_filter(spec.options());
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); i += kWriteSize) {
    for (const parsing::FilterOutput& e : filter.write_text(text.substr(i, kWriteSize))) {
      out += e.text.size() + e.citations.size() + (e.search_query ? 1 : 0);
    }
  }
  out += filter.flush_partials().citations.size();
  return out;
}

inline void register_streams(const std::vector<StreamSpec>& specs) {
  for (const StreamSpec& spec : specs) {
    for (std::size_t size : {kSmall, kLarge}) {
      const std::string name = std::string("Stream/") + spec.name + "/" + std::to_string(size);
      benchmark::RegisterBenchmark(name.c_str(), [spec, size](benchmark::State& state) {
        const std::string text = stream_text(spec, size);
        for (auto _ : state) benchmark::DoNotOptimize(feed(spec, text));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
        state.counters["ns_per_byte"] = benchmark::Counter(
            static_cast<double>(text.size()) * static_cast<double>(state.iterations()),
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
      });
    }
  }
}

inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best of `runs` timings of `work`, in seconds of this thread's CPU time (a
// shared machine's load shows less in it than in wall time).
inline double best_seconds(const std::function<void()>& work, int runs = 7) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double start = thread_cpu_seconds();
    work();
    best = std::min(best, thread_cpu_seconds() - start);
  }
  return best;
}

// Two workloads timed in turns, `rounds` times, so that both see the same
// load on a shared machine. Returns the ratio b / a of each round, sorted.
// With `tries` above 1, a round times each side that many times, still in
// turns, and keeps each side's best: a side that lost the CPU or its cache
// to another process once does not decide the round.
inline std::vector<double> interleaved_ratios(const std::function<void()>& a,
                                              const std::function<void()>& b, int rounds,
                                              double* best_a = nullptr, double* best_b = nullptr,
                                              int tries = 1) {
  std::vector<double> ratios;
  double min_a = 1e30;
  double min_b = 1e30;
  for (int r = 0; r < rounds; ++r) {
    double ta = 1e30;
    double tb = 1e30;
    for (int t = 0; t < tries; ++t) {
      ta = std::min(ta, best_seconds(a, 1));
      tb = std::min(tb, best_seconds(b, 1));
    }
    min_a = std::min(min_a, ta);
    min_b = std::min(min_b, tb);
    ratios.push_back(tb / ta);
  }
  std::sort(ratios.begin(), ratios.end());
  if (best_a != nullptr) *best_a = min_a;
  if (best_b != nullptr) *best_b = min_b;
  return ratios;
}

inline double median(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// Prints, per stream, ns per byte at both sizes (best round) and the ratio
// large / small of the rounds, min and median (target: at most 1.3). The
// small stream runs as often as needed to feed as many bytes as the large
// one.
inline void print_ratio_summary(const std::vector<StreamSpec>& specs, int rounds = 9) {
  std::printf("\n%-40s %12s %12s %8s %8s\n", "stream (4-byte writes)", "64KiB ns/B", "1MiB ns/B",
              "min", "median");
  for (const StreamSpec& spec : specs) {
    const std::string small = stream_text(spec, kSmall);
    const std::string large = stream_text(spec, kLarge);
    double best_small = 0;
    double best_large = 0;
    const std::vector<double> ratios = interleaved_ratios(
        [&] {
          for (std::size_t i = 0; i < kLarge / kSmall; ++i) {
            benchmark::DoNotOptimize(feed(spec, small));
          }
        },
        [&] { benchmark::DoNotOptimize(feed(spec, large)); }, rounds, &best_small, &best_large);
    const double small_ns = best_small * 1e9 / static_cast<double>(kLarge);
    const double large_ns = best_large * 1e9 / static_cast<double>(kLarge);
    std::printf("%-40s %12.2f %12.2f %8.2f %8.2f\n", spec.name, small_ns, large_ns, ratios.front(),
                median(ratios));
  }
}

// The main of a stream benchmark program: the registered benchmarks, then
// the ratio summary and whatever `after` prints.
inline int run_stream_benchmarks(int argc, char** argv, const std::vector<StreamSpec>& specs,
                                 const std::function<void()>& after = {}) {
  // Keep freed memory in the heap. Otherwise glibc maps a 1 MiB buffer
  // fresh for every filter and hands it back when the filter goes, so each
  // run of the large stream pays page faults that the small one (served from
  // reused heap memory) never sees, and the ratio measures the allocator.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  register_streams(specs);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratio_summary(specs);
  if (after) after();
  return 0;
}

}  // namespace quenla::bench
