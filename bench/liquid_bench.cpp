// Liquid engine benchmarks. Every prompt render parses its template anew, so
// parse, render and the two together are timed, on the shared chat-template
// workload (anchor.liquid with anchor.json: about 20 KB of template and a
// 30-message context) and on the built-in Liquid texts.
//
// After the Google Benchmark rows, main() measures in one run:
//   1. ratios against liquidjs (the test oracle, installed under the test
//      build tree by the tests' `npm ci`; bench/reference_engine.h runs it),
//      the two sides interleaved in rounds, min and median over the rounds:
//      the anchor parsed and rendered (target 40x or more) and rendered
//      only; each built-in Liquid text at 30 and at 3,000 messages, by the
//      engine alone with the context of values the renderer builds, ready
//      before the timing: parsed and rendered, and rendered only; and the
//      messages built in a ValueArena, parsed, rendered and freed;
//   2. the peak resident memory of rendering a 50 MB template of a few
//      shapes, each in a fresh process, as a multiple of the template's size
//      (target: about 8x at most);
//   3. anchor renders per second on four threads over one, pinned to four
//      CPUs: renders share nothing, so the ratio stays near 4.
// The workload comes from the directory named by QUENLA_SHARED_BENCH_DIR
// (environment), else from the one given at build time. `--rows_only` runs
// the rows alone; `--ratios_only` the rows and step 1, for a machine whose
// other CPUs are busy; `--memory_shape=NAME` is the child of step 2.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "builtin_workload.h"
#include "liquid/liquid.h"
#include "liquid/template.h"
#include "reference_engine.h"
#include "templating/budget.h"
#include "templating/context.h"
#include "templating/messages.h"
#include "templating/options.h"

namespace {

using namespace quenla::bench;
using Json = nlohmann::ordered_json;
namespace liquid = quenla::liquid;

struct Workload {
  std::string source;
  Json context;
};

const Workload& anchor() {
  static const Workload w{read_file(bench_dir() + "/anchor.liquid"),
                          Json::parse(read_file(bench_dir() + "/anchor.json"))};
  return w;
}

std::size_t render_or_exit(std::string_view source, const Json& context) {
  liquid::RenderResult r = liquid::render(source, context);
  if (!r.ok()) {
    std::cerr << "render failed: " << r.error().to_string() << "\n";
    std::exit(1);
  }
  return r.value().size();
}

void BM_LiquidAnchorParse(benchmark::State& state) {
  for (auto _ : state) {
    liquid::Template t(anchor().source);
    benchmark::DoNotOptimize(t.error());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * anchor().source.size()));
}
BENCHMARK(BM_LiquidAnchorParse)->Unit(benchmark::kMicrosecond);

void BM_LiquidAnchorRender(benchmark::State& state) {
  const liquid::Template t(anchor().source);
  for (auto _ : state) benchmark::DoNotOptimize(t.render(anchor().context).value().size());
}
BENCHMARK(BM_LiquidAnchorRender)->Unit(benchmark::kMicrosecond);

void BM_LiquidAnchorParseAndRender(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = render_or_exit(anchor().source, anchor().context);
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LiquidAnchorParseAndRender)->Unit(benchmark::kMicrosecond);

// A built-in Liquid text with the context of values the renderer builds
// for `rounds` rounds of the workload conversation (5 rounds: 30 messages).
struct BuiltinWorkload {
  std::string text;
  quenla::templating::testing::BuiltinOptions options;
  quenla::templating::LiquidContext context;
  liquid::Limits limits;
};

std::unique_ptr<BuiltinWorkload> builtin_liquid(std::string_view name, int rounds) {
  namespace tpl = quenla::templating;
  auto w = std::make_unique<BuiltinWorkload>();
  const bool v3 = name == "velor3.liquid";
  w->text = v3 ? tpl::default_vlr3_liquid_template() : tpl::default_vlr4_liquid_template();
  w->options = tpl::testing::builtin_options(name, builtin_workload(rounds));
  auto context =
      v3 ? tpl::build_liquid_context_vlr3(w->options.vlr3, tpl::ContentJoins::Velor3Liquid)
         : tpl::build_liquid_context_vlr4(w->options.vlr4, tpl::ContentJoins::Velor4Liquid);
  if (!context) {
    std::cerr << "context failed: " << context.error().display() << "\n";
    std::exit(1);
  }
  w->context = std::move(context).value();
  w->limits = tpl::liquid_limits(tpl::measure_context(w->context.value));
  return w;
}

// The built-in texts by the engine alone, the context ready; range(0) is
// the number of rounds. Render only, the text parsed once (`parse_each`
// false), or parsed and rendered in each iteration, as every call of the
// engine does.
void builtin_rows(benchmark::State& state, const char* name, bool parse_each) {
  const auto w = builtin_liquid(name, static_cast<int>(state.range(0)));
  const liquid::Template once(w->text, w->limits);
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (!parse_each) {
      bytes = once.render(w->context.value).value().size();
      continue;
    }
    const liquid::Template t(w->text, w->limits);
    bytes = t.render(w->context.value).value().size();
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_LiquidBuiltinRender(benchmark::State& state, const char* name) {
  builtin_rows(state, name, false);
}
void BM_LiquidBuiltinParseAndRender(benchmark::State& state, const char* name) {
  builtin_rows(state, name, true);
}
BENCHMARK_CAPTURE(BM_LiquidBuiltinRender, velor3, "velor3.liquid")
    ->Arg(5)
    ->Arg(500)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LiquidBuiltinRender, velor4, "velor4.liquid")
    ->Arg(5)
    ->Arg(500)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LiquidBuiltinParseAndRender, velor3, "velor3.liquid")
    ->Arg(5)
    ->Arg(500)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LiquidBuiltinParseAndRender, velor4, "velor4.liquid")
    ->Arg(5)
    ->Arg(500)
    ->Unit(benchmark::kMicrosecond);

// Parse only.
void BM_LiquidBuiltinParse(benchmark::State& state, const char* name) {
  const auto w = builtin_liquid(name, 5);
  for (auto _ : state) {
    const liquid::Template t(w->text, w->limits);
    benchmark::DoNotOptimize(t.error());
  }
}
BENCHMARK_CAPTURE(BM_LiquidBuiltinParse, velor3, "velor3.liquid")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LiquidBuiltinParse, velor4, "velor4.liquid")->Unit(benchmark::kMicrosecond);

// A 3,000-message context built, rendered and freed, as the renderer does
// for every call: the message list made the way src/templating makes it,
// with the vectors of Value::array/object (range(0) == 0), with the
// builders, one allocation per array or object and the documents' texts
// written into one scratch buffer (1), or with the builders in one
// ValueArena, the documents' texts copied into it (2); the rest of the
// context is the workload's, borrowed.
namespace tpl = quenla::templating;

std::string_view role_of(const tpl::TemplateMessage& m) {
  return m.role == quenla::conversation::Role::Tool
             ? std::string_view("TOOL")
             : quenla::conversation::role_template_name(m.role);
}

std::string_view type_of(tpl::TemplateContent::Type type) {
  switch (type) {
    case tpl::TemplateContent::Type::Text:
      return "text";
    case tpl::TemplateContent::Type::Thinking:
      return "thinking";
    default:
      return "image";
  }
}

liquid::Value call_text(const tpl::TemplateToolCall& call) {
  if (!call.text.empty()) return liquid::Value::borrowed_string(call.text);
  return liquid::Value::string(tpl::tool_call_text(call).value());
}

liquid::Value message_by_vectors(const tpl::TemplateMessage& message) {
  const auto key = liquid::Value::borrowed_string;
  liquid::Array tool_calls;
  tool_calls.reserve(message.tool_calls.size());
  for (const tpl::TemplateToolCall& call : message.tool_calls)
    tool_calls.push_back(call_text(call));
  liquid::Array content;
  content.reserve(message.content.size());
  for (const tpl::TemplateContent& item : message.content) {
    liquid::Members members;
    members.reserve(2);
    members.push_back({key("type"), key(type_of(item.type))});
    members.push_back({key("data"), liquid::Value::borrowed_string(item.data)});
    content.push_back(liquid::Value::object(std::move(members)));
  }
  liquid::Array tool_results;
  tool_results.reserve(message.tool_results.size());
  for (const tpl::TemplateToolResult& result : message.tool_results) {
    liquid::Array documents;
    documents.reserve(result.documents.size());
    for (const tpl::ToolDocument& document : result.documents) {
      std::string text;
      (void)tpl::append_tool_document_text(text, document).value();
      documents.push_back(liquid::Value::string(std::move(text)));
    }
    liquid::Members members;
    members.reserve(2);
    members.push_back({key("tool_call_id"),
                       liquid::Value::integer(static_cast<int64_t>(result.tool_call_index))});
    members.push_back({key("documents"), liquid::Value::array(std::move(documents))});
    tool_results.push_back(liquid::Value::object(std::move(members)));
  }
  liquid::Members members;
  members.reserve(4);
  members.push_back({key("role"), key(role_of(message))});
  members.push_back({key("tool_calls"), liquid::Value::array(std::move(tool_calls))});
  members.push_back({key("content"), liquid::Value::array(std::move(content))});
  members.push_back({key("tool_results"), liquid::Value::array(std::move(tool_results))});
  return liquid::Value::object(std::move(members));
}

// A builder of `n` items, in `arena` when there is one.
template <class Builder>
Builder builder(std::size_t n, liquid::ValueArena* arena) {
  return arena != nullptr ? Builder(n, *arena) : Builder(n);
}

liquid::Value message_by_builders(const tpl::TemplateMessage& message, std::string& scratch,
                                  liquid::ValueArena* arena) {
  using liquid::ArrayBuilder, liquid::ObjectBuilder;
  const auto key = liquid::Value::borrowed_string;
  auto tool_calls = builder<ArrayBuilder>(message.tool_calls.size(), arena);
  for (const tpl::TemplateToolCall& call : message.tool_calls)
    tool_calls.push_back(call_text(call));
  auto content = builder<ArrayBuilder>(message.content.size(), arena);
  for (const tpl::TemplateContent& item : message.content) {
    auto members = builder<ObjectBuilder>(2, arena);
    members.add(key("type"), key(type_of(item.type)));
    members.add(key("data"), liquid::Value::borrowed_string(item.data));
    content.push_back(std::move(members).build());
  }
  auto tool_results = builder<ArrayBuilder>(message.tool_results.size(), arena);
  for (const tpl::TemplateToolResult& result : message.tool_results) {
    auto documents = builder<ArrayBuilder>(result.documents.size(), arena);
    for (const tpl::ToolDocument& document : result.documents) {
      scratch.clear();
      (void)tpl::append_tool_document_text(scratch, document).value();
      documents.push_back(arena != nullptr ? liquid::Value::copied_string(scratch, *arena)
                                           : liquid::Value::copied_string(scratch));
    }
    auto members = builder<ObjectBuilder>(2, arena);
    members.add(key("tool_call_id"),
                liquid::Value::integer(static_cast<int64_t>(result.tool_call_index)));
    members.add(key("documents"), std::move(documents).build());
    tool_results.push_back(std::move(members).build());
  }
  auto members = builder<ObjectBuilder>(4, arena);
  members.add(key("role"), key(role_of(message)));
  members.add(key("tool_calls"), std::move(tool_calls).build());
  members.add(key("content"), std::move(content).build());
  members.add(key("tool_results"), std::move(tool_results).build());
  return std::move(members).build();
}

// `arena` serves way 2.
liquid::Value context_by(const BuiltinWorkload& w, int way, liquid::ValueArena& arena) {
  const std::vector<tpl::TemplateMessage>& model = w.context.model.messages;
  liquid::ValueArena* in = way == 2 ? &arena : nullptr;
  liquid::Value messages;
  if (way > 0) {
    std::string scratch;
    auto items = builder<liquid::ArrayBuilder>(model.size(), in);
    for (const tpl::TemplateMessage& m : model)
      items.push_back(message_by_builders(m, scratch, in));
    messages = std::move(items).build();
  } else {
    liquid::Array items;
    items.reserve(model.size());
    for (const tpl::TemplateMessage& m : model) items.push_back(message_by_vectors(m));
    messages = liquid::Value::array(std::move(items));
  }
  const liquid::Value& base = w.context.value;
  auto root = builder<liquid::ObjectBuilder>(base.object_size(), in);
  for (std::size_t i = 0; i < base.object_size(); ++i) {
    const liquid::Value key = liquid::Value::borrowed_string(base.key_at(i));
    root.add(key, base.key_at(i) == "messages" ? messages : base.value_at(i).borrowed());
  }
  return std::move(root).build();
}

const char* const kWays[] = {"vectors", "builders", "builders in an arena"};

void BM_LiquidBuiltinContextBuildRenderFree(benchmark::State& state, const char* name) {
  const auto w = builtin_liquid(name, 500);
  const int way = static_cast<int>(state.range(0));
  const liquid::Template t(w->text, w->limits);
  const std::size_t expected = t.render(w->context.value).value().size();
  for (auto _ : state) {
    liquid::ValueArena arena;
    const liquid::Value context = context_by(*w, way, arena);
    const std::size_t bytes = t.render(context).value().size();
    if (bytes != expected) state.SkipWithError("the built context renders differently");
  }
  state.SetLabel(kWays[way]);
}
BENCHMARK_CAPTURE(BM_LiquidBuiltinContextBuildRenderFree, velor4, "velor4.liquid")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

// The same without the render: what the context costs its builder.
void BM_LiquidBuiltinContextBuildFree(benchmark::State& state, const char* name) {
  const auto w = builtin_liquid(name, 500);
  const int way = static_cast<int>(state.range(0));
  for (auto _ : state) {
    liquid::ValueArena arena;
    benchmark::DoNotOptimize(context_by(*w, way, arena).object_size());
  }
  state.SetLabel(kWays[way]);
}
BENCHMARK_CAPTURE(BM_LiquidBuiltinContextBuildFree, velor4, "velor4.liquid")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

void print_header() {
  std::printf("  %-50s %10s %10s %10s %10s\n", "workload", "ours us", "liquidjs us", "ratio min",
              "ratio med");
}

// Rounds of `ours` (`our_runs` calls) against liquidjs's `kind` ('F' parse
// plus render, 'R' render only; `their_runs` calls), interleaved.
template <class Work>
void compare(const char* what, ReferenceEngine& reference, char kind, Work ours, int our_runs,
             int their_runs, int rounds, const char* target) {
  std::vector<double> ours_us, theirs_us, ratio;
  for (int r = 0; r < rounds; ++r) {
    const double o = median_seconds(ours, our_runs);
    const double t = reference.median_seconds(kind, their_runs);
    ours_us.push_back(o * 1e6);
    theirs_us.push_back(t * 1e6);
    ratio.push_back(t / o);
  }
  const Spread q = spread(ratio);
  std::printf("  %-50s %10.1f %10.1f %9.1fx %9.1fx  %s\n", what, spread(ours_us).median,
              spread(theirs_us).median, q.min, q.median, target);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void ratios_against_liquidjs() {
  std::printf("\nAgainst liquidjs, interleaved rounds (min / median of the ratio over rounds):\n");
  print_header();
  const std::string dir = bench_dir();
  ReferenceEngine anchor_ref(ReferenceEngine::Engine::Liquidjs, dir + "/anchor.liquid",
                             dir + "/anchor.json", QUENLA_LIQUID_ORACLE_DIR);
  if (!anchor_ref.ok()) {
    std::printf("  liquidjs not available: %s\n", anchor_ref.status().c_str());
    return;
  }
  const Workload& w = anchor();
  compare(
      "anchor parse + render", anchor_ref, 'F',
      [&] { benchmark::DoNotOptimize(render_or_exit(w.source, w.context)); }, 300, 40, 9,
      "target >= 40x");
  const liquid::Template parsed(w.source);
  compare(
      "anchor render only", anchor_ref, 'R',
      [&] { benchmark::DoNotOptimize(parsed.render(w.context).value().size()); }, 300, 40, 9,
      "was 13.6x");

  // The built-in Liquid texts, by the engine alone: the context of values
  // the renderer builds, ready before the timing, and the limits it gives
  // the render. liquidjs renders the same text with the JSON form of the
  // same context.
  namespace tpl = quenla::templating;
  const std::string base = "/tmp/quenla_liquid_bench_" + std::to_string(::getpid());
  for (int rounds : {5, 500}) {
    for (const char* name : {"velor3.liquid", "velor4.liquid"}) {
      const auto w = builtin_liquid(name, rounds);
      auto plan = tpl::testing::render_plan_of(w->options);
      if (!plan) {
        std::printf("  %s: plan failed: %s\n", name, plan.error().display().c_str());
        continue;
      }
      write_file(base + ".liquid", w->text);
      write_file(base + ".json", quenla::json::write_json(plan->context).value());
      ReferenceEngine ref(ReferenceEngine::Engine::Liquidjs, base + ".liquid", base + ".json",
                          QUENLA_LIQUID_ORACLE_DIR);
      const liquid::Template parsed_builtin(w->text, w->limits);
      const auto render_value = [&](const liquid::Template& t) {
        liquid::RenderResult r = t.render(w->context.value);
        if (!r.ok()) {
          std::cerr << "render failed: " << r.error().to_string() << "\n";
          std::exit(1);
        }
        return r.value().size();
      };
      const std::size_t bytes = render_value(parsed_builtin);
      if (!ref.ok() || ref.output_bytes() != bytes ||
          render_or_exit(w->text, plan->context) != bytes) {
        std::printf("  %s: liquidjs %s, %zu bytes against our %zu\n", name, ref.status().c_str(),
                    ref.output_bytes(), bytes);
        continue;
      }
      const std::string what = std::string(name) + ", " + std::to_string(rounds * 6) + " messages";
      const bool small = rounds == 5;
      const int runs = small ? 200 : 5, their_runs = small ? 20 : 3, rounds_of_both = 9;
      compare((what + ", parse + render").c_str(), ref, 'F',
              [&] {
                const liquid::Template t(w->text, w->limits);
                benchmark::DoNotOptimize(render_value(t));
              },
              runs, their_runs, rounds_of_both, "target >= 20x");
      compare((what + ", render only").c_str(), ref, 'R',
              [&] { benchmark::DoNotOptimize(render_value(parsed_builtin)); }, runs, their_runs,
              rounds_of_both, "");
      // The engine's share of an end-to-end call: the messages built with
      // the builders in an arena (as context_by does), parsed, rendered and
      // freed, against liquidjs parsing and rendering with a ready context.
      compare((what + ", arena context + parse + render").c_str(), ref, 'F',
              [&] {
                liquid::ValueArena arena;
                const liquid::Value context = context_by(*w, 2, arena);
                const liquid::Template t(w->text, w->limits);
                benchmark::DoNotOptimize(t.render(context).value().size());
              },
              runs, their_runs, rounds_of_both, "");
    }
  }
  std::remove((base + ".liquid").c_str());
  std::remove((base + ".json").c_str());
}

// Step 2: the shapes of a 50 MB template, each a unit repeated: the anchor
// and the built-in Liquid texts, as caller templates are written; plain
// text; and tags as dense as templates get.
const char* const kShapes[] = {"anchor", "velor3", "velor4", "text", "outputs", "tags", "filters"};

std::string shape_unit(std::string_view shape) {
  if (shape == "anchor") return anchor().source;
  if (shape == "velor3") return quenla::templating::default_vlr3_liquid_template();
  if (shape == "velor4") return quenla::templating::default_vlr4_liquid_template();
  if (shape == "text") return "Plain prose without markup, line after line.\n";
  if (shape == "outputs") return "{{ a }}";
  if (shape == "tags") return "{% if x %}{{ y }}{% endif %}\n";
  return "{{ m.content | strip | upcase }}\n";
}

long peak_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The child: renders the shape's 50 MB template and prints the peak resident
// memory with and without the render, in KiB.
int memory_child(std::string_view shape) {
  const std::string unit = shape_unit(shape);
  const Json& context = anchor().context;
  std::string source;
  source.reserve(std::size_t{50} << 20);
  while (source.size() + unit.size() <= source.capacity()) source += unit;
  const long before = peak_kib();
  const liquid::RenderResult r = liquid::render(source, context);
  std::printf("%zu %ld %ld %s\n", source.size(), before, peak_kib(),
              r.ok() ? "rendered" : r.error().message.substr(0, 40).c_str());
  return 0;
}

void memory_of_large_templates() {
  std::printf(
      "\nPeak resident memory rendering a 50 MB template, fresh process per shape "
      "(target: about 8x the template at most):\n");
  for (const char* shape : kShapes) {
    const std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --memory_shape=" + shape;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::size_t bytes = 0;
    long before = 0, peak = 0;
    char outcome[64] = {0};
    const bool read = p != nullptr &&
                      std::fscanf(p, "%zu %ld %ld %63[^\n]", &bytes, &before, &peak, outcome) == 4;
    if (p != nullptr) ::pclose(p);
    if (!read) {
      std::printf("  %-8s failed\n", shape);
      continue;
    }
    std::printf("  %-8s peak %6.0f MB = %4.1fx the template (%.0f MB before the render); %s\n",
                shape, peak / 1024.0, peak * 1024.0 / static_cast<double>(bytes), before / 1024.0,
                outcome);
  }
}

// Step 3: renders per second on `threads` threads, each pinned to one of
// `cpus`.
double renders_per_second(int threads, const std::vector<int>& cpus, double seconds) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpus[static_cast<std::size_t>(i) % cpus.size()], &set);
      ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
      while (!go) std::this_thread::yield();
      long n = 0;
      while (!stop) {
        benchmark::DoNotOptimize(render_or_exit(anchor().source, anchor().context));
        ++n;
      }
      total += n;
    });
  }
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& t : pool) t.join();
  return static_cast<double>(total) / seconds;
}

void thread_scaling() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 4; ++c)
      if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  if (cpus.size() < 4) {
    std::printf("\nThread scaling: fewer than four CPUs available\n");
    return;
  }
  std::vector<double> ratio;
  for (int round = 0; round < 5; ++round)
    ratio.push_back(renders_per_second(4, cpus, 0.5) / renders_per_second(1, cpus, 0.5));
  const Spread q = spread(ratio);
  std::printf(
      "\nAnchor renders per second, four threads over one, pinned to CPUs %d-%d: "
      "min %.2fx, median %.2fx\n",
      cpus[0], cpus[3], q.min, q.median);
}

}  // namespace

int main(int argc, char** argv) {
  bool ratios_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--memory_shape=", 0) == 0) return memory_child(arg.substr(15));
    ratios_only = ratios_only || arg == "--ratios_only";
  }
  keep_freed_memory();
  if (!run_rows(argc, argv)) return 0;
  ratios_against_liquidjs();
  if (ratios_only) return 0;
  memory_of_large_templates();
  thread_scaling();
  benchmark::Shutdown();
  return 0;
}
