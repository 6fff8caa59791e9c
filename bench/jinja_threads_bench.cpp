// Thread scaling of Jinja renders: renders per second on four threads over
// one, each thread pinned to its own CPU of the same four, measured in
// interleaved rounds (min and median over the rounds). Renders share no
// mutable state, so four threads should render close to four times as much
// as one; what keeps them from it is whatever they still share (the
// allocator, a global table, an atomic counter on a shared object).
//
// Three workloads, each a render call as a server makes it:
//   - the engine alone, parse plus render of the anchor (../shared/bench);
//   - the engine alone, render of the anchor parsed once per thread;
//   - templating::render_vlr4 with the built-in vlr4-v1 text and a
//     30-message conversation (conversion, context, parse and render).
// The CPUs are the first four this process may run on, or those listed in
// QUENLA_BENCH_CPUS (for example "4,5,6,7"). CPU time per render is printed
// too: it stays flat when the renders share nothing, whatever else runs on
// the machine.
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jinja/environment.h"
#include "jinja_workload.h"
#include "json/json.h"
#include "reference_engine.h"
#include "templating/render.h"

namespace {

using quenla::bench::Clock;
using quenla::bench::seconds_since;
using quenla::bench::spread;
using quenla::bench::thread_cpu_seconds;
using quenla::bench::Throughput;
using quenla::jinja::Environment;
using quenla::jinja::Json;

std::vector<int> chosen_cpus() {
  std::vector<int> cpus;
  if (const char* list = std::getenv("QUENLA_BENCH_CPUS")) {
    std::stringstream s(list);
    for (std::string item; std::getline(s, item, ',');) cpus.push_back(std::stoi(item));
  } else {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 4; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  if (cpus.size() < 4) {
    std::cerr << "four CPUs are needed\n";
    std::exit(2);
  }
  cpus.resize(4);
  return cpus;
}

using quenla::bench::MakeWork;
using quenla::bench::throughput;
using quenla::bench::Work;

void scaling(const char* what, const MakeWork& make, const std::vector<int>& cpus, int rounds) {
  std::vector<double> speedup, one_rate, four_rate, one_cpu, four_cpu;
  for (int r = 0; r < rounds; ++r) {
    const Throughput one = throughput(make, 1, 0.5, cpus);
    const Throughput four = throughput(make, 4, 0.5, cpus);
    one_rate.push_back(one.renders_per_second);
    four_rate.push_back(four.renders_per_second);
    one_cpu.push_back(one.cpu_ms_per_render);
    four_cpu.push_back(four.cpu_ms_per_render);
    speedup.push_back(four.renders_per_second / one.renders_per_second);
  }
  const auto s = spread(speedup);
  std::printf("  %s\n", what);
  std::printf("    1 thread:  median %8.0f renders/s, CPU per render median %8.4f ms\n",
              spread(one_rate).median, spread(one_cpu).median);
  std::printf("    4 threads: median %8.0f renders/s, CPU per render median %8.4f ms\n",
              spread(four_rate).median, spread(four_cpu).median);
  std::printf("    speed-up 4 over 1: min %.2fx  median %.2fx  (target >= 3.4x, %d rounds)\n",
              s.min, s.median, rounds);
}

// The 30-message conversation of render_bench, with tools and documents.
quenla::templating::RenderVlr4Options conversation() {
  std::string messages = "[";
  for (int round = 0; round < 6; ++round) {
    const std::string r = std::to_string(round);
    if (round > 0) messages += ",";
    messages += R"({"role": "user", "content": [{"type": "text", "text": "Question )" + r +
                R"(: what do the reports say about region )" + r + R"(?"}]},)";
    messages += R"({"role": "chatbot", "content": [{"type": "text", "text": "I will search."}],
      "tool_calls": [{"id": "call-)" +
                r + R"(-a", "name": "search", "parameters": "{\"query\": \"region )" + r +
                R"(\", \"limit\": 5}"},
                     {"id": "call-)" +
                r + R"(-b", "name": "fetch", "parameters": "{\"id\": \"report-)" + r +
                R"(\"}"}]},)";
    messages +=
        R"({"role": "tool", "tool_call_id": "call-)" + r +
        R"(-a", "content": [{"type": "document", "document": {"id": "doc-)" + r +
        R"(", "title": "Quarterly report", "snippet": "Revenue rose by 12 percent while costs fell by 3 percent."}}]},)";
    messages +=
        R"({"role": "tool", "tool_call_id": "call-)" + r +
        R"(-b", "content": [{"type": "text", "text": "Summary: revenue 4.2 million, costs 3.1 million."}]},)";
    messages +=
        R"({"role": "chatbot", "content": [{"type": "text", "text": "Revenue rose by 12 percent, ahead of last year."}]})";
  }
  messages += "]";
  const std::string options = R"({"messages": )" + messages + R"(,
    "documents": [{"id": "kb-1", "title": "Style guide", "text": "Figures are given in millions."}],
    "available_tools": [
      {"name": "search", "description": "Searches the reports.", "parameters": {"type": "object", "properties": {"query": {"type": "string"}, "limit": {"type": "integer"}}, "required": ["query"]}},
      {"name": "fetch", "description": "Fetches one report by id.", "parameters": {"type": "object", "properties": {"id": {"type": "string"}}, "required": ["id"]}}],
    "use_jinja": true,
    "dev_instruction": "Answer with figures from the reports and cite them."})";
  auto parsed = quenla::json::parse_json(options);
  if (!parsed) {
    std::cerr << "workload JSON: " << parsed.error().message << "\n";
    std::exit(2);
  }
  auto read = quenla::templating::read_render_vlr4_options(*parsed);
  if (!read) {
    std::cerr << "workload options: " << read.error().text() << "\n";
    std::exit(2);
  }
  return std::move(read).value();
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the heap, as a long-running server's heap does
  // (see render_bench).
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  int rounds = 5;
  if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
  const std::vector<int> cpus = chosen_cpus();
  const std::string& source = quenla::bench::anchor().source;
  const Json& context = quenla::bench::anchor().context;
  const quenla::templating::RenderVlr4Options options = conversation();
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("Renders per second, 1 and 4 threads on CPUs %d,%d,%d,%d (load average %.1f):\n",
              cpus[0], cpus[1], cpus[2], cpus[3], load[0]);

  auto fail = [](const std::string& what) {
    std::cerr << what << "\n";
    std::exit(1);
  };
  scaling(
      "the engine, parse + render of the anchor",
      [&]() -> Work {
        auto env = std::make_shared<Environment>();
        quenla::bench::chat_options(*env);
        return [env, &source, &context, &fail] {
          auto result = env->render(source, context);
          if (!result.ok()) fail(result.error().to_string());
        };
      },
      cpus, rounds);
  scaling(
      "the engine, render of the anchor parsed once",
      [&]() -> Work {
        auto env = std::make_shared<Environment>();
        quenla::bench::chat_options(*env);
        if (auto error = env->add_template("t", source)) fail(error->to_string());
        return [env, &context, &fail] {
          auto result = env->render_template("t", context);
          if (!result.ok()) fail(result.error().to_string());
        };
      },
      cpus, rounds);
  scaling(
      "templating::render_vlr4, vlr4-v1, 30 messages",
      [&]() -> Work {
        return [&options, &fail] {
          auto prompt = quenla::templating::render_vlr4(options);
          if (!prompt) fail(prompt.error().display());
        };
      },
      cpus, rounds);
  return 0;
}
