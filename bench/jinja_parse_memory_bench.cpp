// Peak resident memory of parsing a large caller template with the Jinja
// engine: about 50 MB of template text, made by repeating
//   - the built-in vlr5 text (tags, macros and expressions throughout: the
//     shape of a real chat template; target: the peak at most about 8 times
//     the template's size),
//   - the anchor of ../shared/bench (long prose between few tags),
//   - `{{ x }}` (nothing but tags: the densest a template gets).
// Each parse runs in a process of its own (this program started again with
// `--one KIND`), which builds the text, hands it to add_template as a
// caller does (moved in) and reports its peak resident size from getrusage.
// The figure is that peak, less what the process held before it built the
// text, over the text's size.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jinja/environment.h"
#include "jinja_workload.h"
#include "templating/builtin_templates.h"

namespace {

constexpr size_t kTemplateBytes = size_t{50} << 20;

// Resident size now, from /proc (bytes).
size_t resident_bytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

std::string unit(const char* kind) {
  if (std::strcmp(kind, "vlr5") == 0)
    return std::string(*quenla::templating::builtin_template(quenla::templating::kVlr5JinjaFile));
  if (std::strcmp(kind, "anchor") == 0) return quenla::bench::anchor().source;
  return "{{ x }}";
}

int measure_one(const char* kind) {
  const std::string piece = unit(kind);
  const size_t before = resident_bytes();
  std::string text;
  text.reserve(kTemplateBytes + piece.size());
  while (text.size() < kTemplateBytes) text += piece;
  const size_t size = text.size();
  quenla::jinja::Environment env;
  quenla::bench::chat_options(env);
  const auto start = std::chrono::steady_clock::now();
  auto error = env.add_template("t", std::move(text));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t peak = peak_resident_bytes();
  std::printf("  %-7s %6.1f MB  peak %7.1f MB  = %5.2f x the template  (parse %.2f s%s)\n", kind,
              static_cast<double>(size) / 1e6, static_cast<double>(peak - before) / 1e6,
              static_cast<double>(peak - before) / static_cast<double>(size), seconds,
              error ? ", failed" : "");
  if (error) std::printf("    %s\n", error->to_string().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--one") == 0) return measure_one(argv[2]);
  std::printf("Peak resident memory of parsing a 50 MB template (target for vlr5: <= 8x):\n");
  std::fflush(stdout);
  for (const char* kind : {"vlr5", "anchor", "dense"}) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], "--one", kind, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
