// The JSON tool-call parser on one 128 KiB argument (a JSON string with
// escapes), given in one write and in 4-byte writes: through the filter
// (new_filter / write_text) and at the handler level, driven the way the
// filter core drives it (the unconsumed rest is offered again with the next
// piece behind it). Streaming is linear when the 4-byte writes cost at most
// twice the single write: compare the two rows of each pair.
//
// The "waiting" pairs feed text that a step has to hold while it waits for
// more (junk before the first key, a long tool name, a long bare value with
// streaming off, a long run of blanks inside a string value or after a key): each byte must
// be searched a bounded number of times however small the writes.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/action_filter.h"
#include "parsing/filter.h"
#include "stream_ratio.h"

namespace {

using namespace quenla::parsing;

constexpr std::size_t kSize = 128 * 1024;
constexpr std::int64_t kOneWrite = 1 << 30;

std::string tool_call(std::string_view name, std::string_view value) {
  return R"([{"tool_call_id": "0", "tool_name": ")" + std::string(name) +
         R"(", "parameters": {"code": )" + std::string(value) + "}}]";
}

const std::string& escaped_argument() {
  static const std::string text = [] {
    std::string value = "\"";
    while (value.size() < kSize) value += R"(line \"quoted\" with \\ and \u00e9\n\tmore )";
    value += '"';
    return tool_call("run", value);
  }();
  return text;
}

enum class Shape { Argument, JunkFirst, LongName, LongBareValue, BlankRun, BlankAfterKey };

const std::string& text_of(Shape shape) {
  static const std::string junk = std::string(kSize, 'x') + escaped_argument();
  static const std::string name = tool_call(std::string(kSize, 'n'), "1");
  static const std::string bare = tool_call("f", std::string(kSize, 'b'));
  static const std::string blanks = tool_call("f", "\"a" + std::string(kSize, ' ') + "b\"");
  static const std::string blank_key =
      R"([{"tool_call_id":)" + std::string(kSize, ' ') + R"("0", "tool_name": "f"}])";
  switch (shape) {
    case Shape::Argument:
      return escaped_argument();
    case Shape::JunkFirst:
      return junk;
    case Shape::LongName:
      return name;
    case Shape::LongBareValue:
      return bare;
    case Shape::BlankRun:
      return blanks;
    case Shape::BlankAfterKey:
      return blank_key;
  }
  return escaped_argument();
}

std::size_t feed_handler(const std::string& text, const ToolCallSettings& settings,
                         std::size_t write_size) {
  FilterAction action;
  std::string buffer;
  std::size_t events = 0;
  for (std::size_t i = 0; i < text.size(); i += write_size) {
    buffer.append(text, i, write_size);
    auto r = action.parse_actions(buffer, settings);
    events += r.events.size();
    buffer.erase(0, r.consumed);
  }
  return events;
}

constexpr ToolCallSettings kRaw{.stream_tool_actions = true, .expect_tool_call_id = true};
constexpr ToolCallSettings kProcessed{
    .stream_tool_actions = true, .stream_processed_params = true, .expect_tool_call_id = true};
constexpr ToolCallSettings kProcessedQuiet{.stream_processed_params = true,
                                           .expect_tool_call_id = true};
constexpr ToolCallSettings kRawQuiet{.expect_tool_call_id = true};

template <const ToolCallSettings& settings, Shape shape>
void BM_Handler(benchmark::State& state) {
  const auto write_size = static_cast<std::size_t>(state.range(0));
  const std::string& text = text_of(shape);
  for (auto _ : state) benchmark::DoNotOptimize(feed_handler(text, settings, write_size));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_TEMPLATE(BM_Handler, kRaw, Shape::Argument)->Arg(kOneWrite)->Arg(4);
BENCHMARK_TEMPLATE(BM_Handler, kProcessed, Shape::Argument)->Arg(kOneWrite)->Arg(4);
BENCHMARK_TEMPLATE(BM_Handler, kProcessedQuiet, Shape::Argument)->Arg(kOneWrite)->Arg(4);
BENCHMARK_TEMPLATE(BM_Handler, kRawQuiet, Shape::Argument)->Arg(kOneWrite)->Arg(4);
BENCHMARK_TEMPLATE(BM_Handler, kRaw, Shape::JunkFirst)->Arg(kOneWrite)->Arg(4);
BENCHMARK_TEMPLATE(BM_Handler, kRaw, Shape::LongName)->Arg(kOneWrite)->Arg(4);
BENCHMARK_TEMPLATE(BM_Handler, kProcessedQuiet, Shape::LongBareValue)->Arg(kOneWrite)->Arg(4);
BENCHMARK_TEMPLATE(BM_Handler, kProcessed, Shape::BlankRun)->Arg(kOneWrite)->Arg(4);
BENCHMARK_TEMPLATE(BM_Handler, kRaw, Shape::BlankAfterKey)->Arg(kOneWrite)->Arg(4);

// Through the filter, in a tool-action block of the format-3 preset.
enum class Mode { Raw, Processed, Quiet };

std::size_t feed_filter(const std::string& text, Mode mode, std::size_t write_size) {
  FilterOptions options;
  options.vlr3();
  options.fields().stream_processed_params = mode != Mode::Raw;
  options.fields().stream_tool_actions = mode != Mode::Quiet;
  FilterImpl filter = new_filter(std::move(options));
  std::size_t events = 0;
  for (std::size_t i = 0; i < text.size(); i += write_size) {
    events += filter.write_text(std::string_view(text).substr(i, write_size)).size();
  }
  return events;
}

const std::string& action_block() {
  static const std::string text = "<|START_ACTION|>" + escaped_argument() + "<|END_ACTION|>";
  return text;
}

void BM_Filter(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  const auto write_size = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(feed_filter(action_block(), mode, write_size));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * action_block().size()));
}

BENCHMARK(BM_Filter)->ArgsProduct({{0, 1, 2}, {kOneWrite, 4}});

// What the handler contract alone costs: one event per write, no parsing.
__attribute__((noinline)) HandlerResult one_event(std::string_view text) {
  HandlerResult r;
  r.events.emplace_back().tool_call_delta.emplace().arguments = text;
  r.consumed = text.size();
  return r;
}

__attribute__((noinline)) std::size_t feed_floor(const std::string& text, std::size_t write_size) {
  std::string buffer;
  std::size_t events = 0;
  for (std::size_t i = 0; i < text.size(); i += write_size) {
    buffer.append(text, i, write_size);
    HandlerResult r = one_event(buffer);
    events += r.events.size();
    buffer.erase(0, r.consumed);
  }
  return events;
}

struct Row {
  const char* name;
  std::function<std::size_t(std::size_t)> feed;
};

const std::vector<Row>& ratio_rows() {
  static const std::vector<Row> rows = {
      {"handler, raw", [](std::size_t w) { return feed_handler(escaped_argument(), kRaw, w); }},
      {"handler, processed",
       [](std::size_t w) { return feed_handler(escaped_argument(), kProcessed, w); }},
      {"handler, processed, not streamed",
       [](std::size_t w) { return feed_handler(escaped_argument(), kProcessedQuiet, w); }},
      {"handler, raw, not streamed",
       [](std::size_t w) { return feed_handler(escaped_argument(), kRawQuiet, w); }},
      {"filter, raw", [](std::size_t w) { return feed_filter(action_block(), Mode::Raw, w); }},
      {"filter, processed",
       [](std::size_t w) { return feed_filter(action_block(), Mode::Processed, w); }},
      {"filter, processed, not streamed",
       [](std::size_t w) { return feed_filter(action_block(), Mode::Quiet, w); }},
      {"floor: one event per write, no parsing",
       [](std::size_t w) { return feed_floor(escaped_argument(), w); }},
  };
  return rows;
}

// The cost of 4-byte writes over that of one write (target: at most 2 for
// the argument), in CPU time: the two sizes are timed in turns, many rounds,
// so that both see the same load on a shared machine; min and median of the
// rounds' ratios. The last row is the floor that any handler emitting one
// event per write pays on top of its parsing.
void print_ratio_summary(int rounds) {
  std::printf("\n%-40s %12s %12s %8s %8s\n", "128 KiB argument", "1 write ms", "4-byte ms", "min",
              "median");
  for (const Row& row : ratio_rows()) {
    double one = 0;
    double small = 0;
    const std::vector<double> ratios = quenla::bench::interleaved_ratios(
        [&] { benchmark::DoNotOptimize(row.feed(kOneWrite)); },
        [&] { benchmark::DoNotOptimize(row.feed(4)); }, rounds, &one, &small);
    std::printf("%-40s %12.2f %12.2f %8.2f %8.2f\n", row.name, one * 1e3, small * 1e3,
                ratios.front(), quenla::bench::median(ratios));
  }
}

}  // namespace

// --feed=ROW,WRITE runs one row of the summary once with writes of WRITE
// bytes (0 for one write) and nothing else: for counting instructions under
// a profiler, which load on the machine does not disturb.
int main(int argc, char** argv) {
  // Keep freed memory in the heap, as the stream benchmarks do: otherwise
  // the one-write rows map and fault in fresh pages for their 128 KiB
  // buffers on every run, and the ratios measure the allocator.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  for (int i = 1; i < argc; ++i) {
    unsigned row = 0;
    std::size_t write = 0;
    if (std::sscanf(argv[i], "--feed=%u,%zu", &row, &write) == 2 && row < ratio_rows().size()) {
      const std::size_t events = ratio_rows()[row].feed(write == 0 ? kOneWrite : write);
      std::printf("%s, writes of %zu: %zu events\n", ratio_rows()[row].name, write, events);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratio_summary(25);
  return 0;
}
