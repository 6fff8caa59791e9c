// JSON layer benchmarks. Linearity checks compare per-item costs of two sizes
// measured in the same run (items_per_second should stay within 1.5x):
//   ParseLinearity                        counter per_key_ratio: per-key parse
//                                         time at 100,000 keys (~1 MiB) over
//                                         that at 10,000; must stay <= 1.5
//   ParseWideObject/10000 vs /100000      object members
//   EscapeDocument/10000 vs /100000       document members through the escape walk
//   ReadMessages/1000 vs /10000           typed read of a message list
// Printed after the runs: parse_json (simdjson's reader with the reference
// parser behind it) against parse_json_reference (nlohmann's lexer alone)
// on the JSON texts a render parses: a caller's context given as
// additional_template_fields (the shared anchor's), a document, a tool's
// parameter schema, a tool call's arguments and a wide object; interleaved
// rounds, min and median of the ratio reference / fast (above 1: faster).
#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "conversation/records.h"
#include "json/json.h"
#include "reference_engine.h"
#include "templating/escaping.h"

namespace {

using quenla::json::JsonValue;

// About ten bytes per member: 100,000 keys make about 1 MiB.
std::string wide_object(std::int64_t keys) {
  std::string text = "{";
  for (std::int64_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10);
  }
  return text + "}";
}

// The fastest of `rounds` parses, per key: the minimum filters out the
// interference of other processes; a first untimed parse warms the allocator.
double seconds_per_key(const std::string& text, std::int64_t keys, int rounds) {
  benchmark::DoNotOptimize(quenla::json::parse_json(text));
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    {
      auto v = quenla::json::parse_json(text);
      benchmark::DoNotOptimize(v);
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best / static_cast<double>(keys);
}

void ParseLinearity(benchmark::State& state) {
  // Keep freed memory in the process: otherwise glibc hands the multi-MiB
  // blocks of the large parse back to the kernel after every round, and the
  // ratio measures page faults rather than the parser.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  std::string small = wide_object(10000);
  std::string large = wide_object(100000);
  double ratio = 0;
  for (auto _ : state) {
    double l = seconds_per_key(large, 100000, 10), s = seconds_per_key(small, 10000, 100);
    ratio = l / s;
    state.counters["large_ns"] = l * 1e9;
    state.counters["small_ns"] = s * 1e9;
  }
  state.counters["per_key_ratio"] = ratio;
  state.counters["large_bytes"] = static_cast<double>(large.size());
}
BENCHMARK(ParseLinearity)->Iterations(3)->Unit(benchmark::kMillisecond);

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
    auto m = quenla::conversation::read_messages(v);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadMessages)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A document as a caller passes it: a few fields and a long text.
std::string document_text() {
  std::string text =
      R"({"id": "doc-7", "title": "Quarterly figures", "url": "https://example.org/q3",)"
      R"( "snippet": ")";
  for (int i = 0; i < 40; ++i)
    text += "Revenue rose by " + std::to_string(i) + " percent in the region. ";
  return text + R"(", "year": 2024, "score": 0.87})";
}

const char* const kSchema =
    R"({"type": "object", "properties": {"location": {"type": "string", "description": )"
    R"("The city and country, for example Paris, France"}, "unit": {"type": "string", "enum": )"
    R"(["celsius", "fahrenheit"]}, "days": {"type": "integer", "minimum": 1, "maximum": 14}}, )"
    R"("required": ["location"]})";

const char* const kArguments = R"({"location": "Paris, France", "unit": "celsius", "days": 3})";

// Seconds of one parse of `text` by `parse`, the median of `runs`.
template <class Parse>
double parse_seconds(Parse parse, const std::string& text, int runs) {
  return quenla::bench::median_seconds([&] { benchmark::DoNotOptimize(parse(text)); }, runs);
}

void compare_parsers(int rounds) {
  struct Text {
    const char* name;
    std::string text;
  };
  const std::vector<Text> texts = {
      {"anchor context (additional_template_fields)",
       read_file(std::string(QUENLA_SHARED_BENCH_DIR) + "/anchor.json")},
      {"document", document_text()},
      {"tool parameter schema", kSchema},
      {"tool call arguments", kArguments},
      {"wide object, 10,000 members", wide_object(10000)},
  };
  std::printf(
      "\nparse_json (fast path) against parse_json_reference, interleaved rounds (min / "
      "median over %d rounds):\n",
      rounds);
  std::printf("  %-46s %8s %11s %11s %9s %9s\n", "text", "bytes", "fast us", "ref us", "ratio min",
              "ratio med");
  const auto fast = [](const std::string& t) { return quenla::json::parse_json(t); };
  const auto reference = [](const std::string& t) { return quenla::json::parse_json_reference(t); };
  for (const Text& t : texts) {
    if (!quenla::json::parse_json(t.text)) {
      std::printf("  %-46s does not parse\n", t.name);
      continue;
    }
    const int runs = t.text.size() > 100000 ? 20 : 400;
    std::vector<double> fast_us, reference_us, ratio;
    for (int r = 0; r < rounds; ++r) {
      const double f = parse_seconds(fast, t.text, runs);
      const double n = parse_seconds(reference, t.text, runs);
      fast_us.push_back(f * 1e6);
      reference_us.push_back(n * 1e6);
      ratio.push_back(n / f);
    }
    const auto r = quenla::bench::spread(ratio);
    std::printf("  %-46s %8zu %11.2f %11.2f %8.2fx %8.2fx\n", t.name, t.text.size(),
                quenla::bench::spread(fast_us).median, quenla::bench::spread(reference_us).median,
                r.min, r.median);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare_parsers(9);
  return 0;
}
