// The JSON tool-call parser on one 128 KiB argument (a JSON string with
// escapes), given in one write and in 4-byte writes, driven the way the
// filter core drives it (the unconsumed rest is offered again with the next
// piece behind it). Streaming is linear when the 4-byte writes cost at most
// twice the single write: compare the pairs of each mode.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "parsing/action_filter.h"

namespace {

using quenla::parsing::FilterAction;
using quenla::parsing::ToolCallSettings;

const std::string& tool_call_text() {
  static const std::string text = [] {
    std::string value = "\"";
    while (value.size() < 128 * 1024) value += R"(line \"quoted\" with \\ and \u00e9\n\tmore )";
    value += '"';
    return R"([{"tool_call_id": "0", "tool_name": "run", "parameters": {"code": )" + value + "}}]";
  }();
  return text;
}

std::size_t feed(const ToolCallSettings& settings, std::size_t write_size) {
  const std::string& text = tool_call_text();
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

template <const ToolCallSettings& settings>
void BM_Argument(benchmark::State& state) {
  const auto write_size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(feed(settings, write_size));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tool_call_text().size()));
}

// 1 << 20 is larger than the text: one write.
BENCHMARK_TEMPLATE(BM_Argument, kRaw)->Arg(1 << 20)->Arg(4);
BENCHMARK_TEMPLATE(BM_Argument, kProcessed)->Arg(1 << 20)->Arg(4);
BENCHMARK_TEMPLATE(BM_Argument, kProcessedQuiet)->Arg(1 << 20)->Arg(4);
BENCHMARK_TEMPLATE(BM_Argument, kRawQuiet)->Arg(1 << 20)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
