// Streaming cost of the plix tool-call parsers: one call whose string value
// is 64 KiB or 1 MiB long (or that long a text in front of a call), fed in
// 4-byte writes the way the filter core feeds a handler (the unconsumed rest
// comes back with the next write behind it). Per byte the long input must
// cost no more than 1.3 times the short one; the ratios (CPU time) are
// printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "parsing/plix_filter.h"
#include "parsing/plix_nested_filter.h"

namespace {

using quenla::parsing::FilterPlixAction;
using quenla::parsing::FilterPlixNestedAction;
using quenla::parsing::HandlerResult;
using quenla::parsing::ToolCallSettings;

std::string value_text(std::size_t size) {
  static const std::string kLine = "lorem ipsum <b>dolor</b> & \"sit\" &amp; amet\n";
  std::string out;
  while (out.size() < size) out += kLine;
  out.resize(size);
  return out;
}

std::string flat_call(std::size_t size) {
  return R"(<plix:tool_call id="0" name="write"><plix:tool_param name="text" string="true">)" +
         value_text(size) + "</plix:tool_param></plix:tool_call>";
}

std::string nested_call(std::size_t size) {
  return R"(<plix:tool_call id="0" name="write"><plix:value name="text" type="raw">)" +
         value_text(size) + "</plix:value></plix:tool_call>";
}

// Text in front of a call, which the parser keeps unconsumed until the call
// tag arrives: it must not be searched again on every write.
std::string flat_after_text(std::size_t size) {
  return value_text(size) + flat_call(16);
}
std::string nested_after_text(std::size_t size) {
  return value_text(size) + nested_call(16);
}

template <class Parser>
std::size_t feed_in_writes(const std::string& text, std::size_t write_size) {
  Parser parser;
  ToolCallSettings settings;
  settings.stream_tool_actions = true;
  std::string buffer;
  std::size_t events = 0;
  for (std::size_t i = 0; i < text.size(); i += write_size) {
    buffer.append(text, i, write_size);
    HandlerResult r = parser.parse(buffer, settings);
    events += r.events.size();
    buffer.erase(0, r.consumed);
  }
  return events;
}

template <class Parser>
void BM_StringValue(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string text = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(feed_in_writes<Parser>(text, 4));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FlatStringValue(benchmark::State& state) {
  BM_StringValue<FilterPlixAction>(state, flat_call);
}
void BM_NestedStringValue(benchmark::State& state) {
  BM_StringValue<FilterPlixNestedAction>(state, nested_call);
}

void BM_FlatTextBeforeCall(benchmark::State& state) {
  BM_StringValue<FilterPlixAction>(state, flat_after_text);
}
void BM_NestedTextBeforeCall(benchmark::State& state) {
  BM_StringValue<FilterPlixNestedAction>(state, nested_after_text);
}

BENCHMARK(BM_FlatStringValue)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_NestedStringValue)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_FlatTextBeforeCall)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_NestedTextBeforeCall)->Arg(64 << 10)->Arg(1 << 20);

// Prints, per benchmark, the time per byte at 1 MiB over that at 64 KiB.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string name = run.benchmark_name();
      const std::size_t slash = name.find('/');
      const double size = std::stod(name.substr(slash + 1));
      const double per_byte = run.GetAdjustedCPUTime() / size;
      per_byte_[name.substr(0, slash)][static_cast<long>(size)] = per_byte;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, sizes] : per_byte_) {
      auto small = sizes.find(64 << 10);
      auto large = sizes.find(1 << 20);
      if (small == sizes.end() || large == sizes.end()) continue;
      const double ratio = large->second / small->second;
      std::printf("%s: per-byte cost 1 MiB / 64 KiB = %.3f (limit 1.3) %s\n", name.c_str(), ratio,
                  ratio <= 1.3 ? "ok" : "TOO SLOW");
    }
  }

 private:
  std::map<std::string, std::map<long, double>> per_byte_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
