// UTF-8 validation at memory speed: our word-at-a-time loop and simdjson's
// SIMD validator (which the library calls for long texts) on 1 MiB of ASCII
// answer text, of mostly-ASCII text with accented letters, of CJK text and of
// emoji, each beside a memchr pass over the same buffer, timed in rounds that
// alternate with it (thread CPU time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "stream_ratio.h"
#include "util/utf8.h"

namespace {

namespace qb = quenla::bench;

// Appends whole copies of the pattern only while the next copy still fits, so the text never
// passes 1 MiB and never ends inside a multi-byte character; the 52-byte ASCII pattern fits 20164
// times, giving 1048528 bytes.
std::string fill(std::string_view pattern) {
  std::string text;
  while (text.size() + pattern.size() <= qb::kLarge) text += pattern;
  return text;
}

struct Text {
  const char* name;
  std::string bytes;
};

// The array is a function-local static, so each buffer is built once, on first call, and shared by
// every benchmark and by the summary; the benchmarks and the summary loop index it without a bound
// check, so kTextCount must stay equal to its four entries.
const Text* texts() {
  static const Text kTexts[] = {
      {"ASCII answer", fill("The quick brown fox jumps over the lazy dog, again. ")},
      {"accented", fill("Le cœur déçu mais l'âme plutôt naïve, Louÿs rêva de crapaüter. ")},
      {"CJK", fill("敏捷的棕色狐狸跳过了懒狗。")},
      {"emoji", fill("😀🎉🚀 ok ")},
  };
  return kTexts;
}
constexpr int kTextCount = 4;

// state.range(0), from 0 to kTextCount - 1, picks the text; the bytes processed make the report
// show throughput.
void BM_ValidPrefix(benchmark::State& state) {
  const std::string& text = texts()[state.range(0)].bytes;
  for (auto _ : state) benchmark::DoNotOptimize(quenla::util::valid_utf8_prefix_words(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(texts()[state.range(0)].name);
}
BENCHMARK(BM_ValidPrefix)->DenseRange(0, kTextCount - 1);

void BM_SimdjsonValidate(benchmark::State& state) {
  const std::string& text = texts()[state.range(0)].bytes;
  for (auto _ : state) benchmark::DoNotOptimize(simdjson::validate_utf8(text.data(), text.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(texts()[state.range(0)].name);
}
BENCHMARK(BM_SimdjsonValidate)->DenseRange(0, kTextCount - 1);

// The texts contain no NUL byte, so memchr scans the whole buffer; both sides repeat 50 times, and
// each side is timed in turn with the other over 15 rounds.
void print_row(const char* label, const std::string& text, const std::function<bool()>& work) {
  constexpr int kTimes = 50;
  double best_scan = 0;
  double best_work = 0;
  const std::vector<double> ratios = qb::interleaved_ratios(
      [&] {
        for (int i = 0; i < kTimes; ++i) {
          benchmark::DoNotOptimize(std::memchr(text.data(), '\0', text.size()));
        }
      },
      [&] {
        for (int i = 0; i < kTimes; ++i) benchmark::DoNotOptimize(work());
      },
      15, &best_scan, &best_work);
  // GB/s comes from the best round of each side; the ratios are work time over memchr time because
  // interleaved_ratios returns b / a and the memchr side is a.
  const double bytes = static_cast<double>(text.size()) * kTimes;
  std::printf("%-36s %10.1f %10.1f %8.2f %8.2f\n", label, bytes / best_work / 1e9,
              bytes / best_scan / 1e9, ratios.front(), qb::median(ratios));
}

}  // namespace

// The registered benchmarks run first, then the table comparing each validator with memchr.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-36s %10s %10s %8s %8s\n", "1 MiB, time / memchr's", "GB/s", "memchr", "min",
              "median");
  for (int t = 0; t < kTextCount; ++t) {
    const Text& text = texts()[t];
    const std::string label = std::string("ours, ") + text.name;
    print_row(label.c_str(), text.bytes, [&] {
      // A valid prefix as long as the whole text means the whole text is valid, so this side
      // returns a bool like simdjson's.
      return quenla::util::valid_utf8_prefix_words(text.bytes) == text.bytes.size();
    });
    const std::string other = std::string("simdjson, ") + text.name;
    print_row(other.c_str(), text.bytes,
              [&] { return simdjson::validate_utf8(text.bytes.data(), text.bytes.size()); });
  }
  return 0;
}
