// Streaming cost of the plix tool-call parsers, flat and nested: a string
// value of 64 KiB or 1 MiB (or that much text in front of a call), fed in
// 4-byte writes. Per byte the 1 MiB input must cost no more than 1.3 times
// the 64 KiB one. Measured twice: through the filter with the format-5
// options, and on the parser alone, fed the way the filter core feeds a
// handler (the unconsumed rest comes back with the next write behind it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "parsing/options.h"
#include "parsing/plix_filter.h"
#include "parsing/plix_nested_filter.h"
#include "stream_ratio.h"

namespace {

using quenla::bench::StreamSpec;
using quenla::parsing::FilterOptions;
using quenla::parsing::FilterPlixAction;
using quenla::parsing::FilterPlixNestedAction;
using quenla::parsing::HandlerResult;
using quenla::parsing::ToolCallSettings;

const std::string kValue = "lorem ipsum <b>dolor</b> & \"sit\" &amp; amet\n";
const std::string kFlatOpen =
    R"(<plix:tool_call id="0" name="write"><plix:tool_param name="text" string="true">)";
const std::string kNestedOpen =
    R"(<plix:tool_call id="0" name="write"><plix:value name="text" type="raw">)";

FilterOptions flat_options() {
  return FilterOptions().vlr5().plix_nested_xml(false);
}
FilterOptions nested_options() {
  return FilterOptions().vlr5();
}

const std::vector<StreamSpec>& specs() {
  static const std::vector<StreamSpec> kSpecs = {
      {"plix flat string value", flat_options, "<plix:tool_calls>" + kFlatOpen, kValue},
      {"plix nested string value", nested_options, "<plix:tool_calls>" + kNestedOpen, kValue},
      {"plix flat text before a call", flat_options, "<plix:tool_calls>", kValue},
      {"plix nested text before a call", nested_options, "<plix:tool_calls>", kValue},
  };
  return kSpecs;
}

// The parser alone: `text` in 4-byte writes, the unconsumed rest kept.
template <class Parser>
std::size_t feed_parser(const std::string& text) {
  Parser parser;
  ToolCallSettings settings;
  settings.stream_tool_actions = true;
  std::string buffer;
  std::size_t events = 0;
  for (std::size_t i = 0; i < text.size(); i += quenla::bench::kWriteSize) {
    buffer.append(text, i, quenla::bench::kWriteSize);
    HandlerResult r = parser.parse(buffer, settings);
    events += r.events.size();
    buffer.erase(0, r.consumed);
  }
  return events;
}

// The parser alone, 64 KiB against 1 MiB in 4-byte writes, timed in turns:
// min and median of the rounds' ratios.
template <class Parser>
void print_parser_ratio(const char* name, const std::string& open) {
  const StreamSpec spec{name, {}, open, kValue};
  const std::string small = quenla::bench::stream_text(spec, quenla::bench::kSmall);
  const std::string large = quenla::bench::stream_text(spec, quenla::bench::kLarge);
  double best_small = 0;
  double best_large = 0;
  const std::vector<double> ratios = quenla::bench::interleaved_ratios(
      [&] {
        for (std::size_t i = 0; i < quenla::bench::kLarge / quenla::bench::kSmall; ++i) {
          benchmark::DoNotOptimize(feed_parser<Parser>(small));
        }
      },
      [&] { benchmark::DoNotOptimize(feed_parser<Parser>(large)); }, 9, &best_small, &best_large);
  const auto bytes = static_cast<double>(quenla::bench::kLarge);
  std::printf("%-40s %12.2f %12.2f %8.2f %8.2f\n", name, best_small * 1e9 / bytes,
              best_large * 1e9 / bytes, ratios.front(), quenla::bench::median(ratios));
}

void print_parser_ratios() {
  std::printf("\n%-40s %12s %12s %8s %8s\n", "parser alone (4-byte writes)", "64KiB ns/B",
              "1MiB ns/B", "min", "median");
  print_parser_ratio<FilterPlixAction>("flat string value", kFlatOpen);
  print_parser_ratio<FilterPlixNestedAction>("nested string value", kNestedOpen);
  print_parser_ratio<FilterPlixAction>("flat text before a call", "");
  print_parser_ratio<FilterPlixNestedAction>("nested text before a call", "");
}

}  // namespace

int main(int argc, char** argv) {
  return quenla::bench::run_stream_benchmarks(argc, argv, specs(), print_parser_ratios);
}
