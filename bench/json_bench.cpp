// JSON layer benchmarks. Linearity checks compare per-item costs of two sizes
// measured in the same run (items_per_second should stay within 1.5x):
//   ParseWideObject/10000 vs /100000      object members (~1 MiB at 100,000)
//   EscapeDocument/10000 vs /100000       document members through the escape walk
//   ReadMessages/1000 vs /10000           typed read of a message list
#include <string>

#include <benchmark/benchmark.h>

#include "json/json.h"
#include "templating/records.h"
#include "templating/util.h"

namespace {

using quenla::json::JsonValue;

std::string wide_object(std::int64_t keys) {
  std::string text = "{";
  for (std::int64_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"key" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\"";
  }
  return text + "}";
}

void ParseWideObject(benchmark::State& state) {
  std::string text = wide_object(state.range(0));
  for (auto _ : state) {
    auto v = quenla::json::parse_json(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(ParseWideObject)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void WriteWideObject(benchmark::State& state) {
  JsonValue v = quenla::json::parse_json(wide_object(state.range(0))).value();
  for (auto _ : state) {
    auto text = quenla::json::write_canonical_json(v);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(WriteWideObject)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void EscapeDocument(benchmark::State& state) {
  JsonValue v = quenla::json::parse_json(wide_object(state.range(0))).value();
  quenla::templating::EscapeTable table{{"<|END|>", "<END>"}, {"<|START|>", "<START>"}};
  for (auto _ : state) {
    auto out = quenla::templating::escape_document_special_tokens(v, table);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EscapeDocument)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void ReadMessages(benchmark::State& state) {
  std::string text = "[";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    if (i) text += ',';
    text += R"({"role":"user","content":[{"type":"text","text":"hello there"}],)"
            R"("tool_calls":[{"id":"c)" +
            std::to_string(i) + R"(","name":"f","parameters":"{}"}]})";
  }
  text += "]";
  JsonValue v = quenla::json::parse_json(text).value();
  for (auto _ : state) {
    auto m = quenla::templating::read_messages(v);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadMessages)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
