// The streaming filter core: cost per byte at 64 KiB and 1 MiB for streams
// that exercise held text, ignored text, separators and near-misses of
// tokens; process_full_text throughput beside a memchr pass.
#include <cstring>

#include "stream_ratio.h"

namespace {

using quenla::parsing::FilterOptions;
namespace qb = quenla::bench;

std::vector<qb::StreamSpec> specs() {
  return {
      {"format 4 answer text", [] { return FilterOptions().vlr4(); }, "<|START_RESPONSE|>",
       "The quick brown fox jumps over the lazy dog, again and again. "},
      {"ignored tail after END_RESPONSE", [] { return FilterOptions().vlr4(); },
       "<|START_RESPONSE|>Hi<|END_RESPONSE|>",
       "trailing text the model goes on with, a < b, <| not a token, "},
      {"search queries, separator every 20 B", [] { return FilterOptions().handle_search_query(); },
       "Search:", "weather in paris |||"},
      {"near-misses of stops and tokens",
       [] {
         return FilterOptions().vlr4().with_exclusive_stops({"<eos>", "<|im_end|>"});
       },
       "<|START_RESPONSE|>", "a <eo b <|END_RESPONSE c <|START_ d <e <|im_en e <zv f < g "},
  };
}

std::string answer_text(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "The quick brown fox jumps over the lazy dog, again. ";
  text.resize(size);
  return text;
}

void BM_ProcessFullText(benchmark::State& state) {
  const std::string text = "<|START_RESPONSE|>" + answer_text(qb::kLarge);
  for (auto _ : state) {
    quenla::parsing::FilterImpl filter = quenla::parsing::new_filter(FilterOptions().vlr4());
    benchmark::DoNotOptimize(filter.process_full_text(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProcessFullText);

void BM_MemchrPass(benchmark::State& state) {
  const std::string text = "<|START_RESPONSE|>" + answer_text(qb::kLarge);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(text.data(), '\0', text.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrPass);

void print_throughput() {
  const std::string text = "<|START_RESPONSE|>" + answer_text(qb::kLarge);
  const double full = qb::best_seconds([&] {
    quenla::parsing::FilterImpl filter = quenla::parsing::new_filter(FilterOptions().vlr4());
    benchmark::DoNotOptimize(filter.process_full_text(text));
  });
  const double scan = qb::best_seconds(
      [&] { benchmark::DoNotOptimize(std::memchr(text.data(), '\0', text.size())); }, 20);
  const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  std::printf("\nprocess_full_text on 1 MiB of answer text: %.0f MiB/s; memchr pass: %.0f MiB/s\n",
              mib / full, mib / scan);
}

}  // namespace

int main(int argc, char** argv) {
  return qb::run_stream_benchmarks(argc, argv, specs(), print_throughput);
}
