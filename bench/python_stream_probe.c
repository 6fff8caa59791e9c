/* The C side of bench/python_filter_bench.py: streams a list of decoded
 * tokens through the C interface (a format-4 filter, one write per token,
 * reading each result's content, then the flush) and returns the thread CPU
 * time it took in nanoseconds. Loaded by the Python benchmark with ctypes, so
 * that both sides are timed in one process, round after round. */
#define _POSIX_C_SOURCE 199309L
#include <stddef.h>
#include <time.h>

#include "quenla.h"

static double now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

/* Returns the nanoseconds taken; *content_bytes receives the length of all
 * the content read, so the work is visible to the caller. */
double quenla_probe_stream(const char* const* tokens, size_t count, size_t* content_bytes) {
  FilterOptions* options = quenla_filter_options_new();
  quenla_filter_options_vlr4(options);
  const double start = now_ns();
  FilterImpl* filter = quenla_filter_new(options);
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    CFilterResult* r = quenla_filter_write_decoded(filter, tokens[i]);
    if (r != NULL && r->result != NULL && r->result->content != NULL) {
      for (const char* c = r->result->content; *c != '\0'; ++c) ++bytes;
    }
    quenla_aggregated_result_free(r);
  }
  quenla_aggregated_result_free(quenla_filter_flush_partials(filter));
  quenla_filter_free(filter);
  const double elapsed = now_ns() - start;
  quenla_filter_options_free(options);
  *content_bytes = bytes;
  return elapsed;
}
