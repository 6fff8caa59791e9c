// Set-up shared by the benchmark programs: where the shared render workload
// lies and how its files are read, the heap settings of timed runs, and the
// Google Benchmark rows that come before a program's own measurements.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace quenla::bench {

// The folder of the shared workload (anchor templates and contexts): the one
// named by QUENLA_SHARED_BENCH_DIR in the environment, else the one given at
// build time.
inline std::string bench_dir() {
  if (const char* env = std::getenv("QUENLA_SHARED_BENCH_DIR")) return env;
  return QUENLA_SHARED_BENCH_DIR;
}

// The bytes of `path`. A file that cannot be read ends the program with
// status 2 and a message: no figure is better than one of an empty workload.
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

// Keeps freed memory in the heap, as a long-running server's heap does.
// Otherwise glibc hands the top of the heap back after every render and maps
// large blocks fresh for each one, so the next render faults them in again
// (on threads, each hand-back flushes the TLB of every core the process runs
// on), and the figures measure the allocator rather than the code.
inline void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// Runs the Google Benchmark rows that the command line selects. Returns
// false when it holds `--rows_only`: the program's own measurements after the
// rows are then skipped (for comparing builds row by row).
inline bool run_rows(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--rows_only") return false;
  return true;
}

}  // namespace quenla::bench
