// The streaming filter core: cost per byte at 64 KiB and 1 MiB for streams
// that exercise held text, ignored text, separators, near-misses of tokens
// and a long stop sequence; the cost with a 64 KiB stop sequence beside the
// cost without it; process_full_text throughput beside a memchr pass.
#include <cstring>

#include "stream_ratio.h"

namespace {

using quenla::parsing::FilterOptions;
namespace qb = quenla::bench;

constexpr std::string_view kSentence = "The quick brown fox jumps over the lazy dog, again. ";

// A 64 KiB stop sequence made of the answer's own sentence, and an answer
// that repeats it for 16 KiB at a time before it strays: the stop is held as
// a possible match for 16 KiB, then given up, again and again.
std::string long_stop() {
  std::string stop;
  while (stop.size() < 64 * 1024) stop += kSentence;
  return stop + "<end>";
}

std::string nearly_the_stop() {
  std::string pattern;
  while (pattern.size() < 16 * 1024) pattern += kSentence;
  return pattern + "Then something else. ";
}

FilterOptions with_long_stop() {
  return FilterOptions().vlr4().with_exclusive_stops({long_stop()});
}

// A 64 KiB stop that shares only its first 40 bytes with each sentence of
// the answer: every sentence is held for a moment, then let out.
FilterOptions with_long_stop_sharing_a_prefix() {
  std::string stop = "The quick brown fox jumps over the lazy cat";
  while (stop.size() < 64 * 1024) stop += " and so on";
  return FilterOptions().vlr4().with_exclusive_stops({stop});
}

std::vector<qb::StreamSpec> specs() {
  return {
      {"answer nearly repeating a 64 KiB stop", with_long_stop, "<|START_RESPONSE|>",
       nearly_the_stop()},
      {"answer sharing a prefix with a 64 KiB stop", with_long_stop_sharing_a_prefix,
       "<|START_RESPONSE|>", std::string(kSentence)},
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

// The promise behind the stop search: a write costs its own size, however
// long the stop sequences are. The same 1 MiB answer in 4-byte writes, with
// and without a 64 KiB stop (target: at most 2x).
void print_long_stop_ratio(const char* label, FilterOptions (*with_stop)(),
                           const std::string& pattern) {
  const qb::StreamSpec with{label, with_stop, "<|START_RESPONSE|>", pattern};
  const qb::StreamSpec without{label, [] { return FilterOptions().vlr4(); }, with.prefix, pattern};
  const std::string text = qb::stream_text(with, qb::kLarge);
  double best_without = 0;
  double best_with = 0;
  const std::vector<double> ratios = qb::interleaved_ratios(
      [&] { benchmark::DoNotOptimize(qb::feed(without, text)); },
      [&] { benchmark::DoNotOptimize(qb::feed(with, text)); }, 15, &best_without, &best_with);
  const double bytes = static_cast<double>(text.size());
  std::printf("%-44s %10.2f %10.2f %8.2f %8.2f\n", label, best_with * 1e9 / bytes,
              best_without * 1e9 / bytes, ratios.front(), qb::median(ratios));
}

void print_long_stop_ratios() {
  std::printf("\n%-44s %10s %10s %8s %8s\n", "1 MiB answer, 4-byte writes, 64 KiB stop",
              "stop ns/B", "none ns/B", "min", "median");
  print_long_stop_ratio("answer nearly repeating the stop", with_long_stop, nearly_the_stop());
  print_long_stop_ratio("answer sharing a prefix with the stop", with_long_stop_sharing_a_prefix,
                        std::string(kSentence));
}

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
  return qb::run_stream_benchmarks(argc, argv, specs(), [] {
    print_long_stop_ratios();
    print_throughput();
  });
}
