// Shared by the render benchmarks: a reference template engine in a child
// process, timed in rounds beside this library within one run, and the
// statistics of those rounds. Python jinja2 (with the library's canonical
// `tojson`) or liquidjs renders one template text with one JSON context on
// request.
//
// Protocol: at start the child renders once and prints "ok BYTES" (the UTF-8
// length of its output) or "error TEXT". Then each request on its stdin,
// "F n" (n times parse plus render) or "R n" (n renders of the template
// parsed once), is answered with the median seconds of one run.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quenla::bench {

// A child process spoken to in lines: requests on its stdin, answers on its
// stdout.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs `program` (a path, or a name looked up in PATH) with `argv`.
  void start(const char* program, std::vector<const char*> argv) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execvp(program, const_cast<char* const*>(argv.data()));
      std::_Exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = ::fdopen(to_child[1], "w");
    from_ = ::fdopen(from_child[0], "r");
  }
  // Reads one line of the child's output, without its line break.
  bool read_line(std::string& line) {
    line.clear();
    if (from_ == nullptr) return false;
    int c;
    while ((c = std::fgetc(from_)) != EOF && c != '\n') line += static_cast<char>(c);
    return c != EOF || !line.empty();
  }
  // Sends `line` and reads a number back; negative on failure.
  double request(const std::string& line) {
    if (to_ == nullptr || from_ == nullptr) return -1;
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    double number = -1;
    if (std::fscanf(from_, "%lf", &number) != 1) number = -1;
    return number;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

class ReferenceEngine {
 public:
  enum class Engine { Jinja2, Liquidjs };

  // `liquidjs_dir`: the folder of the liquidjs oracle package (tests'
  // `npm ci`), used for Engine::Liquidjs.
  ReferenceEngine(Engine engine, const std::string& template_path, const std::string& context_path,
                  const std::string& liquidjs_dir = "") {
    if (engine == Engine::Jinja2) {
      child_.start("/usr/bin/python3",
                   {"python3", "-c", kJinja2Script, template_path.c_str(), context_path.c_str()});
    } else {
      const std::string module = liquidjs_dir + "/node_modules/liquidjs";
      child_.start("node", {"node", "-e", kLiquidjsScript, template_path.c_str(),
                            context_path.c_str(), module.c_str()});
    }
    std::string status;
    if (!child_.read_line(status)) {
      status_ = engine == Engine::Jinja2 ? "python3 did not start" : "node did not start";
    } else {
      status_ = status;
    }
  }
  ReferenceEngine(const ReferenceEngine&) = delete;
  ReferenceEngine& operator=(const ReferenceEngine&) = delete;

  bool ok() const { return status_.rfind("ok ", 0) == 0; }
  const std::string& status() const { return status_; }
  std::size_t output_bytes() const { return ok() ? std::stoul(status_.substr(3)) : 0; }

  // Median seconds of one of `n` runs of kind 'F' or 'R'; negative on failure.
  double median_seconds(char kind, int n) {
    if (!ok()) return -1;
    return child_.request(std::string(1, kind) + " " + std::to_string(n));
  }

 private:
  static constexpr const char* kJinja2Script = R"(
import json, statistics, sys, time
from jinja2.sandbox import SandboxedEnvironment
source = open(sys.argv[1], encoding='utf-8').read()
context = json.load(open(sys.argv[2], encoding='utf-8'))
def tojson(value):
    return json.dumps(value, ensure_ascii=False, separators=(', ', ': '))
def environment():
    env = SandboxedEnvironment(trim_blocks=True, lstrip_blocks=True)
    env.filters['tojson'] = tojson
    return env
try:
    compiled = environment().from_string(source)
    print('ok', len(compiled.render(context).encode('utf-8')), flush=True)
except Exception as e:
    print('error', repr(e).replace('\n', ' '), flush=True)
    sys.exit(0)
for line in sys.stdin:
    kind, n = line.split()
    times = []
    for _ in range(int(n)):
        start = time.perf_counter()
        if kind == 'F':
            environment().from_string(source).render(context)
        else:
            compiled.render(context)
        times.append(time.perf_counter() - start)
    print(statistics.median(times), flush=True)
)";

  static constexpr const char* kLiquidjsScript = R"(
const fs = require('fs');
const [templatePath, contextPath, modulePath] = process.argv.slice(1);
let engine, source, context, parsed;
try {
  const { Liquid } = require(modulePath);
  engine = new Liquid({ strictFilters: true, templates: {} });
  source = fs.readFileSync(templatePath, 'utf8');
  context = JSON.parse(fs.readFileSync(contextPath, 'utf8'));
  parsed = engine.parse(source);
  console.log('ok', Buffer.byteLength(engine.renderSync(parsed, context)));
} catch (e) {
  console.log('error', String(e && e.message ? e.message : e).replace(/\n/g, ' '));
  process.exit(0);
}
require('readline').createInterface({ input: process.stdin }).on('line', (line) => {
  const [kind, n] = line.split(' ');
  const times = [];
  for (let i = 0; i < Number(n); i++) {
    const start = process.hrtime.bigint();
    if (kind === 'F') engine.parseAndRenderSync(source, context);
    else engine.renderSync(parsed, context);
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  times.sort((a, b) => a - b);
  console.log(times[Math.floor(times.length / 2)]);
});
)";

  ChildProcess child_;
  std::string status_;
};

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median seconds of one call of `work` over `runs` calls.
template <class Work>
double median_seconds(Work work, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// CPU time of the calling thread.
inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Renders on one or more threads at once.
struct Throughput {
  double renders_per_second = 0;  // wall clock, all threads together
  double cpu_ms_per_render = 0;   // CPU time of the rendering threads
};

// A render call; each thread makes its own with a `MakeWork` (so that what a
// thread sets up beforehand is its own) and calls it repeatedly.
using Work = std::function<void()>;
using MakeWork = std::function<Work()>;

// Renders of `threads` threads at once, each calling its work for about
// `seconds` after one warm-up call. With `cpus`, thread t runs pinned to
// cpus[t % cpus.size()].
inline Throughput throughput(const MakeWork& make, size_t threads, double seconds,
                             const std::vector<int>& cpus = {}) {
  std::atomic<long> renders{0}, cpu_ns{0};
  std::atomic<size_t> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      if (!cpus.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpus[t % cpus.size()], &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
      }
      Work work = make();
      work();  // warm up
      ++ready;
      while (!go.load()) std::this_thread::yield();
      const auto start = Clock::now();
      const double cpu_start = thread_cpu_seconds();
      long done = 0;
      while (seconds_since(start) < seconds) {
        work();
        ++done;
      }
      cpu_ns += static_cast<long>((thread_cpu_seconds() - cpu_start) * 1e9);
      renders += done;
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& thread : pool) thread.join();
  const double wall = seconds_since(start);
  const double count = static_cast<double>(renders.load());
  return {count / wall, static_cast<double>(cpu_ns.load()) * 1e-6 / count};
}

// The least and the median of the figures of several rounds.
struct Spread {
  double min = 0;
  double median = 0;
};

inline Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2]};
}

}  // namespace quenla::bench
