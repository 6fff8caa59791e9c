// The anchor workload of the Jinja benchmarks: ../shared/bench/anchor.jinja
// with anchor.json, read from the directory named by QUENLA_SHARED_BENCH_DIR
// (environment), else from the one given at build time.
#pragma once

#include <string>

#include "bench_support.h"
#include "jinja/environment.h"

namespace quenla::bench {

struct Anchor {
  std::string source;
  jinja::Json context;
};

inline const Anchor& anchor() {
  static const Anchor a = [] {
    Anchor a;
    a.source = read_file(bench_dir() + "/anchor.jinja");
    a.context = jinja::Json::parse(read_file(bench_dir() + "/anchor.json"));
    return a;
  }();
  return a;
}

// The environment of chat templates: trim_blocks and lstrip_blocks on.
inline void chat_options(jinja::Environment& env) {
  env.trim_blocks = true;
  env.lstrip_blocks = true;
}

}  // namespace quenla::bench
