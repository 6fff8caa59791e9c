// Shared by the filter benchmarks: streams fed to a filter in small writes,
// and the check that a write costs in proportion to its own size: the cost
// per byte of a 1 MiB stream against that of a 64 KiB stream, fed the same
// way, measured in one run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Best of `runs` timings of `work`, in seconds.
inline double best_seconds(const std::function<void()>& work, int runs = 5) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  return best;
}

// Prints, per stream, ns per byte at both sizes and their ratio (target:
// at most 1.3).
inline void print_ratio_summary(const std::vector<StreamSpec>& specs) {
  std::printf("\n%-40s %12s %12s %8s\n", "stream (4-byte writes)", "64KiB ns/B", "1MiB ns/B",
              "ratio");
  for (const StreamSpec& spec : specs) {
    double per_byte[2];
    int k = 0;
    for (std::size_t size : {kSmall, kLarge}) {
      const std::string text = stream_text(spec, size);
      const double s = best_seconds([&] { benchmark::DoNotOptimize(feed(spec, text)); });
      per_byte[k++] = s * 1e9 / static_cast<double>(size);
    }
    std::printf("%-40s %12.2f %12.2f %8.2f\n", spec.name, per_byte[0], per_byte[1],
                per_byte[1] / per_byte[0]);
  }
}

// The main of a stream benchmark program: the registered benchmarks, then
// the ratio summary and whatever `after` prints.
inline int run_stream_benchmarks(int argc, char** argv, const std::vector<StreamSpec>& specs,
                                 const std::function<void()>& after = {}) {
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
