/* Streams a short format-4 model output (reasoning, then an answer with a
 * citation) through the C interface, one token per write, and prints what
 * each write and the final flush return.
 *
 * Plain C99 against the installed library; copy it and build it with
 *   cc stream_example.c $(pkg-config --cflags --libs quenla)
 * or, in CMake, find_package(quenla) and link quenla::quenla. */
#include <stdio.h>

#include <quenla.h>

/* Prints one result; returns 0 when it is an error record. */
static int print_result(const char* token, CFilterResult* r) {
  const CFilterAggregatedResult* a;
  size_t i, j, k;
  int width = printf("\"%s\"", token);

  printf("%*s", width < 22 ? 22 - width : 0, "");
  if (r->error != NULL) {
    printf(" error: %s\n", r->error);
    return 0;
  }
  a = r->result;
  if (a->reasoning != NULL) printf(" reasoning=\"%s\"", a->reasoning);
  if (a->content != NULL) printf(" content=\"%s\"", a->content);
  for (i = 0; i < a->citations_len; ++i) {
    const CFilterCitation* c = &a->citations[i];
    printf(" citation=[%zu,%zu) \"%s\" sources:", c->start_index, c->end_index, c->text);
    for (j = 0; j < c->sources_len; ++j) {
      const CSource* s = &c->sources[j];
      printf(" %zu:[", s->tool_call_index);
      for (k = 0; k < s->tool_result_indices_len; ++k) {
        printf("%s%zu", k ? "," : "", s->tool_result_indices[k]);
      }
      printf("]");
    }
  }
  printf("\n");
  return 1;
}

int main(void) {
  static const char* const tokens[] = {"<|START_THINKING|>",
                                       "The",
                                       " user",
                                       " asks",
                                       " about",
                                       " Paris",
                                       ".",
                                       "<|END_THINKING|>",
                                       "<|START_RESPONSE|>",
                                       "Paris",
                                       " is",
                                       " the",
                                       " capital",
                                       " of",
                                       " <",
                                       "zv",
                                       ">",
                                       "France",
                                       "</",
                                       "zv",
                                       ": ",
                                       "0",
                                       ":[",
                                       "1",
                                       "]>",
                                       ".",
                                       "<|END_RESPONSE|>"};
  FilterOptions* options;
  FilterImpl* filter;
  CFilterResult* r;
  size_t i;
  int ok = 1;

  printf("quenla %d.%d.%d\n", QUENLA_VERSION_MAJOR, QUENLA_VERSION_MINOR, QUENLA_VERSION_PATCH);

  options = quenla_filter_options_new();
  quenla_filter_options_vlr4(options); /* the format-4 tokens and settings */
  filter = quenla_filter_new(options); /* the filter keeps its own copy */
  quenla_filter_options_free(options);

  for (i = 0; i < sizeof tokens / sizeof tokens[0]; ++i) {
    r = quenla_filter_write_decoded(filter, tokens[i]);
    ok &= print_result(tokens[i], r);
    quenla_aggregated_result_free(r);
  }
  r = quenla_filter_flush_partials(filter); /* what was still held back */
  ok &= print_result("(flush)", r);
  quenla_aggregated_result_free(r);

  quenla_filter_free(filter);
  return ok ? 0 : 1;
}
