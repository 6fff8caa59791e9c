// The vision parser reads a whole output in one pass: a 1 MiB text with
// 10,000 elements, and a 64 KiB text of the same shape for the per-byte
// ratio (bytes/second of both should match).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "parsing/vision.h"

namespace {

using quenla::parsing::vision::parse_vision_generation;
using quenla::parsing::vision::VisionGeneration;

// `elements` elements, each with four key lines and a two-line html value,
// each followed by a line of prose; padded to exactly `size` bytes.
std::string make_text(std::size_t size, std::size_t elements) {
  std::string text;
  text.reserve(size);
  const std::size_t per_element = size / elements;
  for (std::size_t i = 0; i < elements; ++i) {
    const std::size_t start = text.size();
    text += "[visual_element]\ntype: table\nbbox: 1, 2, 30, 40\ntitle: E";
    text += std::to_string(i);
    text += "\nhtml:\n<p/>\n[/visual_element]\n";
    while (text.size() - start + 1 < per_element) text += "word ";
    text += '\n';
  }
  while (text.size() < size) text += 'x';
  return text;
}

void BM_ParseVision(benchmark::State& state) {
  const std::string text = make_text(state.range(0), state.range(1));
  for (auto _ : state) {
    auto result = parse_vision_generation(text);
    if (!std::holds_alternative<VisionGeneration>(result)) std::abort();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["elements/s"] = benchmark::Counter(
      static_cast<double>(state.range(1)) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseVision)
    ->Args({64 << 10, 625})
    ->Args({1 << 20, 10000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
