// The anchor workload of the Jinja benchmarks: ../shared/bench/anchor.jinja
// with anchor.json, read from the directory named by QUENLA_SHARED_BENCH_DIR
// (environment), else from the one given at build time.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "jinja/environment.h"

namespace quenla::bench {

inline std::string bench_dir() {
  if (const char* env = std::getenv("QUENLA_SHARED_BENCH_DIR")) return env;
  return QUENLA_SHARED_BENCH_DIR;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << " (set QUENLA_SHARED_BENCH_DIR)\n";
    std::exit(2);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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
