// The streaming hot path through the C interface beside the same work inside
// the library, in one run with the two sides taking turns, round after round
// (thread CPU time; min and median of the per-round ratios):
//
//   one 1 MiB write of answer text    C door / inside            <= 1.3
//                                     C door / memchr            <= 40
//   4-byte writes of answer text      C door / allocation floor  <= 4
//                                     C door / inside            <= 1.2
//   a citation every 200 bytes        cited / plain, per byte    <= 3 (both sides)
//   process_full_text of answer text  one-shot / memchr          <= 4 (25% of memchr)
//   4-byte writes through the C door  1 MiB / 64 KiB per byte    <= 1.1 (every mode)
//   1 MiB C-door calls of each shape  default allocator / tuned  <= 2
//
// The last rows run each large shape (an answer, a non-ASCII answer, a cited
// answer, reasoning, a tool call's arguments, a write and its flush, a vision
// output) once with the allocator as a caller's process has it and once with
// the settings the other rows use, each against memchr. Under the default
// settings a large block freed is given back to the system, so a call that
// allocates and frees large temporaries pays for fresh pages every time
// (4 to 15 times the tuned cost). The two halves run at different times, not
// in turns, so the load may move between them: hence the wider bound.
//
// Each round times each side three times, in turns, and keeps its best.
// "Inside" is what both front doors call: write_text and aggregate on a text
// the library already holds. The allocation floor is what the record of one
// write cost at least when it was three blocks: the outcome record, its
// aggregated result and a 5-byte text, allocated and freed.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quenla.h"
#include "stream_ratio.h"

namespace {

namespace qb = quenla::bench;
namespace parsing = quenla::parsing;

constexpr std::string_view kStart = "<|START_RESPONSE|>";
constexpr std::string_view kSentence = "The quick brown fox jumps over the lazy dog, again. ";

std::string repeat_to(std::string_view pattern, std::size_t size) {
  std::string text;
  text.reserve(size + pattern.size());
  while (text.size() < size) text += pattern;
  text.resize(size);
  return text;
}

std::string cited_pattern() {
  std::string pattern = "Some answer text before it <zv>the cited span of text</zv: 0:[1,2],1:[0]>";
  while (pattern.size() < 200) pattern += " and more";
  pattern.resize(199);
  return pattern + " ";
}

// A format-4 answer of `size` bytes after the token that starts it.
std::string answer(std::string_view pattern, std::size_t size) {
  return std::string(kStart) + repeat_to(pattern, size);
}

struct COptions {
  ::FilterOptions* options = quenla_filter_options_new();
  COptions() { quenla_filter_options_vlr4(options); }
  ~COptions() { quenla_filter_options_free(options); }
  COptions(const COptions&) = delete;
  COptions& operator=(const COptions&) = delete;
};

std::size_t c_result_size(const CFilterResult* r) {
  if (r == nullptr || r->result == nullptr) std::abort();
  std::size_t n = r->result->citations_len + r->result->tool_calls_len;
  if (r->result->content != nullptr) n += std::strlen(r->result->content);
  return n;
}

std::size_t inside_result_size(const parsing::FilterAggregatedResult& r) {
  return (r.content ? r.content->size() : 0) + r.citations.size() + r.tool_calls.size();
}

// One write of the whole text, on a new filter.
std::size_t c_one_write(const COptions& o, const std::string& text) {
  ::FilterImpl* filter = quenla_filter_new(o.options);
  CFilterResult* r = quenla_filter_write_decoded(filter, text.c_str());
  const std::size_t n = c_result_size(r);
  quenla_aggregated_result_free(r);
  quenla_filter_free(filter);
  return n;
}

std::size_t inside_one_write(const parsing::FilterOptions& options, const std::string& text) {
  parsing::FilterImpl filter = parsing::new_filter(options.clone());
  return inside_result_size(parsing::aggregate(filter.write_text(text)));
}

// The text cut into NUL-terminated pieces of `size` bytes (for the C door)
// and views of the same pieces (for the inside).
struct Pieces {
  std::vector<std::string> owned;
  std::vector<std::string_view> views;
  Pieces(const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < text.size(); i += size) owned.push_back(text.substr(i, size));
    for (const std::string& p : owned) views.push_back(p);
  }
};

std::size_t c_stream(const COptions& o, const Pieces& pieces) {
  ::FilterImpl* filter = quenla_filter_new(o.options);
  std::size_t n = 0;
  for (const std::string& piece : pieces.owned) {
    CFilterResult* r = quenla_filter_write_decoded(filter, piece.c_str());
    n += c_result_size(r);
    quenla_aggregated_result_free(r);
  }
  CFilterResult* rest = quenla_filter_flush_partials(filter);
  n += c_result_size(rest);
  quenla_aggregated_result_free(rest);
  quenla_filter_free(filter);
  return n;
}

std::size_t inside_stream(const parsing::FilterOptions& options, const Pieces& pieces) {
  parsing::FilterImpl filter = parsing::new_filter(options.clone());
  std::size_t n = 0;
  for (std::string_view piece : pieces.views) {
    n += inside_result_size(parsing::aggregate(filter.write_text(piece)));
  }
  return n + inside_result_size(filter.flush_partials());
}

// The three blocks a write's record was made of, allocated and freed once per
// piece.
std::size_t allocation_floor(const Pieces& pieces) {
  std::size_t n = 0;
  for (const std::string& piece : pieces.owned) {
    auto* record = static_cast<CFilterResult*>(std::malloc(sizeof(CFilterResult)));
    auto* result =
        static_cast<CFilterAggregatedResult*>(std::calloc(1, sizeof(CFilterAggregatedResult)));
    auto* text = static_cast<char*>(std::malloc(5));
    std::memcpy(text, piece.c_str(), 5);
    result->content = text;
    record->result = result;
    record->error = nullptr;
    benchmark::DoNotOptimize(record);
    n += static_cast<std::size_t>(record->result->content[0] != 0);
    std::free(record->result->content);
    std::free(record->result);
    std::free(record);
  }
  return n;
}

// `work` repeated `times` times.
std::function<void()> times(int count, std::function<std::size_t()> work) {
  return [count, work] {
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(work());
  };
}

void print_row(const char* label, const std::function<void()>& a, const std::function<void()>& b,
               double per_a, double per_b, const char* target, int rounds = 21) {
  double best_a = 0;
  double best_b = 0;
  // Three tries a round: on a loaded machine single timings of a
  // millisecond scatter too widely for a median to mean much.
  const std::vector<double> ratios =
      qb::interleaved_ratios(a, b, rounds, &best_a, &best_b, /*tries=*/3);
  // Scaled so that the ratio compares cost per unit (per byte or per write).
  const double scale = per_a / per_b;
  std::printf("%-52s %11.3f %11.3f %8.2f %8.2f   %s\n", label, best_b * 1e9 / per_b,
              best_a * 1e9 / per_a, ratios.front() * scale, qb::median(ratios) * scale, target);
}

void print_targets() {
  const COptions c;
  const parsing::FilterOptions inside = parsing::FilterOptions().vlr4();
  const std::string plain = answer(kSentence, qb::kLarge);
  const std::string cited = answer(cited_pattern(), qb::kLarge);
  const auto bytes = static_cast<double>(plain.size());

  std::printf("\n%-52s %11s %11s %8s %8s   %s\n", "ratio b / a (ns per unit of b, of a)", "b ns",
              "a ns", "min", "median", "target");
  const auto c_plain = times(10, [&] { return c_one_write(c, plain); });
  const auto in_plain = times(10, [&] { return inside_one_write(inside, plain); });
  const auto scan = times(400, [&] {
    return static_cast<std::size_t>(std::memchr(plain.data(), '\0', plain.size()) != nullptr);
  });
  print_row("1 MiB write (per byte): C door / inside", in_plain, c_plain, 10 * bytes, 10 * bytes,
            "<= 1.3");
  print_row("1 MiB write (per byte): C door / memchr", scan, c_plain, 400 * bytes, 10 * bytes,
            "<= 40");

  const Pieces pieces(answer(kSentence, qb::kSmall), qb::kWriteSize);
  const auto writes = static_cast<double>(pieces.owned.size());
  const auto c_small = times(2, [&] { return c_stream(c, pieces); });
  const auto in_small = times(2, [&] { return inside_stream(inside, pieces); });
  const auto floor = times(2, [&] { return allocation_floor(pieces); });
  print_row("4-byte writes (per write): C door / floor", floor, c_small, 2 * writes, 2 * writes,
            "<= 4");
  print_row("4-byte writes (per write): C door / inside", in_small, c_small, 2 * writes, 2 * writes,
            "<= 1.2");

  const auto c_cited = times(4, [&] { return c_one_write(c, cited); });
  const auto in_cited = times(4, [&] { return inside_one_write(inside, cited); });
  // The plain sides write their text 10 times, the cited sides 4 times.
  print_row("citation every 200 B / plain (per byte): inside", in_plain, in_cited, 10 * bytes,
            4 * static_cast<double>(cited.size()), "<= 3");
  print_row("citation every 200 B / plain (per byte): C door", c_plain, c_cited, 10 * bytes,
            4 * static_cast<double>(cited.size()), "<= 3");

  const auto one_shot = times(4, [&] {
    parsing::FilterImpl filter = parsing::new_filter(inside.clone());
    return inside_result_size(filter.process_full_text(plain));
  });
  print_row("process_full_text / memchr (per byte)", scan, one_shot, 400 * bytes, 4 * bytes,
            "<= 4");
}

// Cost per byte of a 1 MiB stream over that of a 64 KiB one, both in 4-byte
// writes through the C door, for each mode a format-4 output can be in.
void print_c_linearity() {
  struct Mode {
    const char* name;
    std::string prefix;
    std::string pattern;
  };
  const Mode modes[] = {
      {"answer", std::string(kStart), std::string(kSentence)},
      {"answer with a citation every 200 B", std::string(kStart), cited_pattern()},
      {"reasoning", "<|START_THINKING|>", std::string(kSentence)},
      {"ignored", "<|START_RESPONSE|>x<|END_RESPONSE|>", std::string(kSentence)},
      {"tool call argument",
       R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "f", "parameters": {"a": ")",
       std::string(kSentence)},
  };
  const COptions c;
  std::printf("\n%-52s %11s %11s %8s %8s   %s\n", "C door, 4-byte writes: 1 MiB / 64 KiB",
              "64KiB ns/B", "1MiB ns/B", "min", "median", "target");
  for (const Mode& mode : modes) {
    const Pieces small(mode.prefix + repeat_to(mode.pattern, qb::kSmall), qb::kWriteSize);
    const Pieces large(mode.prefix + repeat_to(mode.pattern, qb::kLarge), qb::kWriteSize);
    const auto per = static_cast<double>(qb::kLarge);
    print_row(mode.name, times(16, [&] { return c_stream(c, small); }),
              times(1, [&] { return c_stream(c, large); }), per, per, "<= 1.1", 9);
  }
}

// A large C-door call and the text it reads.
struct LargeShape {
  const char* name;
  std::function<std::size_t()> call;
  const std::string* text;
};

struct LargeShapeRatio {
  const char* name;
  double min;
  double median;
};

std::size_t c_write_and_flush(const COptions& o, const std::string& text) {
  ::FilterImpl* filter = quenla_filter_new(o.options);
  CFilterResult* r = quenla_filter_write_decoded(filter, text.c_str());
  std::size_t n = c_result_size(r);
  quenla_aggregated_result_free(r);
  r = quenla_filter_flush_partials(filter);
  n += c_result_size(r);
  quenla_aggregated_result_free(r);
  quenla_filter_free(filter);
  return n;
}

std::size_t c_vision(const std::string& text) {
  CVisionResult* r = quenla_parse_vision_generation(text.c_str());
  if (r == nullptr || r->generation == nullptr) std::abort();
  const std::size_t n = r->generation->segments_len;
  quenla_vision_generation_free(r);
  return n;
}

// Per byte, each shape / memchr over its text: min and median.
std::vector<LargeShapeRatio> large_shape_ratios() {
  static const COptions c;
  static const std::string plain = answer(kSentence, qb::kLarge);
  static const std::string non_ascii =
      answer("Gr\u00f6\u00dfe \u65e5\u672c\u8a9e \u0442\u0435\u043a\u0441\u0442. ", qb::kLarge);
  static const std::string cited = answer(cited_pattern(), qb::kLarge);
  static const std::string reasoning =
      "<|START_THINKING|>" + repeat_to(kSentence, qb::kLarge);
  static const std::string tool_arguments =
      R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "f", "parameters": {"a": ")" +
      repeat_to(kSentence, qb::kLarge);
  static const std::string vision = [] {
    const std::string element =
        "A line of text.\n[visual_element]\ntype: table\nbbox: 1,2,3,4\n"
        "description: a table\ntitle: T\nhtml: <table><tr><td>x</td></tr></table>\n"
        "[/visual_element]\n";
    std::string text;
    while (text.size() + element.size() <= qb::kLarge) text += element;
    return text;
  }();
  const LargeShape shapes[] = {
      {"answer", [] { return c_one_write(c, plain); }, &plain},
      {"non-ASCII answer", [] { return c_one_write(c, non_ascii); }, &non_ascii},
      {"answer with a citation every 200 B", [] { return c_one_write(c, cited); }, &cited},
      {"reasoning", [] { return c_one_write(c, reasoning); }, &reasoning},
      {"tool call arguments", [] { return c_one_write(c, tool_arguments); }, &tool_arguments},
      {"answer, write and flush", [] { return c_write_and_flush(c, plain); }, &plain},
      {"vision output", [] { return c_vision(vision); }, &vision},
  };
  std::vector<LargeShapeRatio> out;
  for (const LargeShape& shape : shapes) {
    const std::string& text = *shape.text;
    const auto scan = times(40, [&] {
      return static_cast<std::size_t>(std::memchr(text.data(), '\0', text.size()) != nullptr);
    });
    // memchr reads the text 40 times a try, the call 2 times.
    const std::vector<double> ratios =
        qb::interleaved_ratios(scan, times(2, shape.call), 11, nullptr, nullptr, 3);
    out.push_back({shape.name, ratios.front() * 20, qb::median(ratios) * 20});
  }
  return out;
}

void print_large_shapes(const std::vector<LargeShapeRatio>& by_default) {
  const std::vector<LargeShapeRatio> tuned = large_shape_ratios();
  std::printf("\n%-40s %9s %9s %9s %9s %8s %8s   %s\n",
              "1 MiB C-door call / memchr (per byte)", "dflt min", "dflt med", "tuned min",
              "tuned med", "min", "median", "target");
  for (std::size_t i = 0; i < tuned.size(); ++i) {
    const LargeShapeRatio& d = by_default[i];
    const LargeShapeRatio& t = tuned[i];
    std::printf("%-40s %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f   %s\n", t.name, d.min, d.median,
                t.min, t.median, d.min / t.min, d.median / t.median, "<= 2");
  }
}

void BM_CDoorOneWrite(benchmark::State& state) {
  const COptions c;
  const std::string text = answer(kSentence, qb::kLarge);
  for (auto _ : state) benchmark::DoNotOptimize(c_one_write(c, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CDoorOneWrite);

void BM_InsideOneWrite(benchmark::State& state) {
  const parsing::FilterOptions options = parsing::FilterOptions().vlr4();
  const std::string text = answer(kSentence, qb::kLarge);
  for (auto _ : state) benchmark::DoNotOptimize(inside_one_write(options, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_InsideOneWrite);

void BM_InsideCitedOneWrite(benchmark::State& state) {
  const parsing::FilterOptions options = parsing::FilterOptions().vlr4();
  const std::string text = answer(cited_pattern(), qb::kLarge);
  for (auto _ : state) benchmark::DoNotOptimize(inside_one_write(options, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_InsideCitedOneWrite);

void BM_CDoorFourByteWrites(benchmark::State& state) {
  const COptions c;
  const Pieces pieces(answer(kSentence, qb::kSmall), qb::kWriteSize);
  for (auto _ : state) benchmark::DoNotOptimize(c_stream(c, pieces));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pieces.owned.size()));
}
BENCHMARK(BM_CDoorFourByteWrites);

}  // namespace

int main(int argc, char** argv) {
  // The large shapes first, with the allocator as a caller's process has it.
  const std::vector<LargeShapeRatio> by_default = large_shape_ratios();
  // As in stream_ratio.h: freed memory stays in the heap, so that a large
  // buffer is not mapped afresh for every filter.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_targets();
  print_c_linearity();
  print_large_shapes(by_default);
  return 0;
}
