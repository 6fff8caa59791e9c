/* Filter options and filters through the C interface: the null table, stop
 * sequences, chunk sizes, lossy decoding of every string that comes in,
 * a format-4 stream with reasoning, a citation and a tool call joined across
 * writes, the plix setters, and texts that end next to an unreadable page. */
/* mmap's MAP_ANONYMOUS, outside ISO C99. */
#define _DEFAULT_SOURCE
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "client.h"

#define REPLACEMENT "\xef\xbf\xbd"

/* True when the record is a success with nothing in it. */
static int is_empty_result(const CFilterResult* r) {
  const CFilterAggregatedResult* a;
  if (r == NULL || r->error != NULL || r->result == NULL) return 0;
  a = r->result;
  return a->content == NULL && a->reasoning == NULL && a->tool_calls == NULL &&
         a->tool_calls_len == 0 && a->citations == NULL && a->citations_len == 0 &&
         a->search_queries == NULL && a->search_queries_len == 0;
}

/* Checks a success record's two texts (NULL: absent) and releases it. */
static void expect_texts(CFilterResult* r, const char* content, const char* reasoning) {
  CHECK(r != NULL);
  if (r == NULL) return;
  CHECK_STR(r->error, NULL);
  CHECK(r->result != NULL);
  if (r->result != NULL) {
    CHECK_STR(r->result->content, content);
    CHECK_STR(r->result->reasoning, reasoning);
  }
  quenla_aggregated_result_free(r);
}

static void expect_write(FilterImpl* f, const char* text, const char* content) {
  expect_texts(quenla_filter_write_decoded(f, text), content, NULL);
}

static void expect_empty(CFilterResult* r) {
  CHECK(is_empty_result(r));
  quenla_aggregated_result_free(r);
}

/* ---- null arguments ---------------------------------------------------- */

static void test_null_arguments(void) {
  static const char* const stops[] = {"x"};
  FilterImpl* f;

  quenla_filter_options_free(NULL);
  quenla_filter_options_vlr3(NULL);
  quenla_filter_options_vlr4(NULL);
  quenla_filter_options_vlr5(NULL);
  quenla_filter_options_handle_rag(NULL);
  quenla_filter_options_handle_multi_hop(NULL);
  quenla_filter_options_handle_search_query(NULL);
  quenla_filter_options_stream_non_grounded_answer(NULL);
  quenla_filter_options_stream_tool_actions(NULL);
  quenla_filter_options_stream_processed_params(NULL);
  quenla_filter_options_with_left_trimmed(NULL);
  quenla_filter_options_with_right_trimmed(NULL);
  quenla_filter_options_plix_decode_xml_text(NULL, false);
  quenla_filter_options_plix_nested_xml(NULL, true);
  quenla_filter_options_with_chunk_size(NULL, 3);
  quenla_filter_options_with_inclusive_stops(NULL, stops, 1);
  quenla_filter_options_with_exclusive_stops(NULL, stops, 1);
  quenla_filter_options_remove_token(NULL, "x");
  quenla_filter_free(NULL);
  quenla_aggregated_result_free(NULL);

  CHECK(quenla_filter_write_decoded(NULL, "x") == NULL);
  CHECK(quenla_filter_flush_partials(NULL) == NULL);

  /* A null text is no write at all: it does not count towards the chunk. */
  {
    FilterOptions* o = quenla_filter_options_new();
    quenla_filter_options_with_chunk_size(o, 2);
    f = quenla_filter_new(o);
    quenla_filter_options_free(o);
    expect_empty(quenla_filter_write_decoded(f, "a"));
    CHECK(quenla_filter_write_decoded(f, NULL) == NULL);
    expect_write(f, "b", "ab");
    quenla_filter_free(f);
  }

  /* Null options give the defaults: plain text passes through. */
  f = quenla_filter_new(NULL);
  CHECK(f != NULL);
  expect_write(f, "Hello", "Hello");
  expect_write(f, "", NULL);
  expect_write(f, " world ", " world ");
  expect_empty(quenla_filter_flush_partials(f));
  quenla_filter_free(f);
}

/* ---- options ------------------------------------------------------------ */

static void test_options_are_copied(void) {
  static const char* const eos[] = {"<eos>"};
  static const char* const other[] = {"b"};
  FilterOptions* o = quenla_filter_options_new();
  FilterImpl* f;
  quenla_filter_options_with_exclusive_stops(o, eos, 1);
  f = quenla_filter_new(o);
  /* Neither a change nor the release of the options reaches the filter. */
  quenla_filter_options_with_exclusive_stops(o, other, 1);
  quenla_filter_options_free(o);
  expect_write(f, "ab<eos>c", "ab");
  quenla_filter_free(f);
}

/* Writes `text` once to a new filter from `o` and checks the two texts. */
static void expect_one(const FilterOptions* o, const char* text, const char* content,
                       const char* reasoning) {
  FilterImpl* f = quenla_filter_new(o);
  expect_texts(quenla_filter_write_decoded(f, text), content, reasoning);
  quenla_filter_free(f);
}

static void expect_one_write(const FilterOptions* o, const char* text, const char* content) {
  expect_one(o, text, content, NULL);
}

static void test_stop_lists(void) {
  static const char* const eos[] = {"<eos>"};
  static const char* const with_null[] = {"<eos>", NULL, "<end>"};
  static const char* const lossy[] = {"\xff"};
  FilterOptions* o = quenla_filter_options_new();

  quenla_filter_options_with_exclusive_stops(o, eos, 1);
  quenla_filter_options_with_exclusive_stops(o, NULL, 3); /* keeps the list */
  expect_one_write(o, "a<eos>b", "a");
  quenla_filter_options_with_exclusive_stops(o, eos, 0); /* empties it */
  expect_one_write(o, "a<eos>b", "a<eos>b");

  /* A null element is skipped; the others still stop. */
  quenla_filter_options_with_exclusive_stops(o, with_null, 3);
  expect_one_write(o, "a<end>b", "a");
  expect_one_write(o, "a<eos>b", "a");

  /* Called twice, only the second list remains. */
  quenla_filter_options_with_exclusive_stops(o, eos, 0);
  quenla_filter_options_with_inclusive_stops(o, with_null + 2, 1);
  quenla_filter_options_with_inclusive_stops(o, eos, 1);
  expect_one_write(o, "a<end>b<eos>c", "a<end>b<eos>");

  /* A stop is read with the lossy rule too: 0xFF stops at U+FFFD. */
  quenla_filter_options_with_inclusive_stops(o, lossy, 1);
  expect_one_write(o, "x\xffy", "x" REPLACEMENT);
  quenla_filter_options_free(o);
}

static void test_stop_examples(void) {
  static const char* const eos[] = {"<eos>"};
  FilterOptions* o = quenla_filter_options_new();
  FilterImpl* f;

  quenla_filter_options_with_exclusive_stops(o, eos, 1);
  f = quenla_filter_new(o);
  expect_empty(quenla_filter_write_decoded(f, "abc <eo"));
  expect_write(f, "s> tail", "abc ");
  expect_empty(quenla_filter_write_decoded(f, "more"));
  expect_empty(quenla_filter_flush_partials(f));
  quenla_filter_free(f);

  quenla_filter_options_with_exclusive_stops(o, eos, 0);
  quenla_filter_options_with_inclusive_stops(o, eos, 1);
  f = quenla_filter_new(o);
  expect_empty(quenla_filter_write_decoded(f, "abc <eo"));
  expect_write(f, "s> tail", "abc <eos>");
  quenla_filter_free(f);
  quenla_filter_options_free(o);

  /* Text ignored so far is emitted by a stop. */
  o = quenla_filter_options_new();
  quenla_filter_options_handle_rag(o);
  quenla_filter_options_with_exclusive_stops(o, eos, 1);
  expect_one_write(o, "Relevant: x<eos>", "Relevant: x");
  quenla_filter_options_free(o);
}

static void test_chunk_sizes(void) {
  static const struct {
    size_t chunk_size;
    const char* results[4]; /* content after each of "a", "b", "c", "d" */
  } cases[] = {
      {0, {"a", "b", "c", "d"}},
      {1, {"a", "b", "c", "d"}},
      {2, {NULL, "ab", NULL, "cd"}},
      {3, {NULL, NULL, "abc", NULL}},
  };
  static const char* const writes[] = {"a", "b", "c", "d"};
  size_t i, w;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    FilterOptions* o = quenla_filter_options_new();
    FilterImpl* f;
    quenla_filter_options_with_chunk_size(o, cases[i].chunk_size);
    f = quenla_filter_new(o);
    quenla_filter_options_free(o);
    for (w = 0; w < 4; ++w) expect_write(f, writes[w], cases[i].results[w]);
    /* What a partial chunk holds comes out at the end. */
    expect_texts(quenla_filter_flush_partials(f), cases[i].chunk_size == 3 ? "d" : NULL, NULL);
    quenla_filter_free(f);
  }
}

static void test_presets_and_tokens(void) {
  FilterOptions* o;
  FilterImpl* f;
  CFilterResult* r;

  /* A removed token is ordinary text; removing an absent one changes nothing. */
  o = quenla_filter_options_new();
  quenla_filter_options_vlr4(o);
  quenla_filter_options_remove_token(o, "<nope>");
  expect_one(o, "<|START_THINKING|>", NULL, NULL);
  quenla_filter_options_remove_token(o, "<|START_THINKING|>");
  expect_one(o, "<|START_THINKING|>", NULL, "<|START_THINKING|>");
  quenla_filter_options_free(o);

  /* vlr4, one write each: reasoning, then answer with the blank held back. */
  o = quenla_filter_options_new();
  quenla_filter_options_vlr4(o);
  f = quenla_filter_new(o);
  quenla_filter_options_free(o);
  expect_empty(quenla_filter_write_decoded(f, "<|START_THINKING|>"));
  expect_texts(quenla_filter_write_decoded(f, "I think"), NULL, "I think");
  expect_empty(quenla_filter_write_decoded(f, "<|END_THINKING|>"));
  expect_write(f, "Hello ", "Hello");
  expect_write(f, "world", " world");
  expect_empty(quenla_filter_flush_partials(f));
  /* A stopped filter still answers, with empty results. */
  r = quenla_filter_write_decoded(f, "after");
  CHECK(is_empty_result(r));
  quenla_aggregated_result_free(r);
  quenla_filter_free(f);

  /* Left trimming before or after vlr3 is the same; rag after vlr3 keeps
   * the vlr3 tokens. */
  o = quenla_filter_options_new();
  quenla_filter_options_with_left_trimmed(o);
  quenla_filter_options_vlr3(o);
  expect_one_write(o, "  Hi", "Hi");
  quenla_filter_options_free(o);
  o = quenla_filter_options_new();
  quenla_filter_options_vlr3(o);
  quenla_filter_options_with_left_trimmed(o);
  expect_one_write(o, "  Hi", "Hi");
  quenla_filter_options_handle_rag(o);
  expect_one_write(o, "x<|START_RESPONSE|>Hi", "Hi");
  quenla_filter_options_free(o);

  /* Multi hop: reasoning is dropped unless tool actions stream. */
  o = quenla_filter_options_new();
  quenla_filter_options_handle_multi_hop(o);
  expect_one_write(o, "Plan: look", NULL);
  quenla_filter_options_stream_tool_actions(o);
  expect_one(o, "Plan: look", NULL, "look");
  quenla_filter_options_free(o);

  /* Non-grounded answers are dropped unless asked for. */
  o = quenla_filter_options_new();
  quenla_filter_options_handle_rag(o);
  expect_one_write(o, "Answer: no", NULL);
  quenla_filter_options_stream_non_grounded_answer(o);
  expect_one_write(o, "Answer: no", "no");
  quenla_filter_options_free(o);

  /* The remaining setters are accepted; without plix markup they change no
   * plain answer. */
  o = quenla_filter_options_new();
  quenla_filter_options_vlr5(o);
  quenla_filter_options_plix_decode_xml_text(o, true);
  quenla_filter_options_plix_nested_xml(o, false);
  quenla_filter_options_stream_processed_params(o);
  quenla_filter_options_with_right_trimmed(o);
  expect_one_write(o, "<|START_RESPONSE|>Hi", "Hi");
  quenla_filter_options_free(o);
}

static void test_search_queries(void) {
  static const char* const writes[] = {"Search:", " foo", " |||", " bar"};
  size_t w, n = 0;
  size_t index[4];
  const char* texts[4];
  CFilterResult* results[4];
  FilterOptions* o = quenla_filter_options_new();
  FilterImpl* f;
  quenla_filter_options_handle_search_query(o);
  f = quenla_filter_new(o);
  quenla_filter_options_free(o);
  for (w = 0; w < 4; ++w) {
    size_t q;
    results[w] = quenla_filter_write_decoded(f, writes[w]);
    CHECK(results[w] != NULL && results[w]->result != NULL);
    for (q = 0; q < results[w]->result->search_queries_len && n < 4; ++q, ++n) {
      index[n] = results[w]->result->search_queries[q].index;
      texts[n] = results[w]->result->search_queries[q].text;
    }
  }
  CHECK(n == 2);
  if (n == 2) {
    CHECK(index[0] == 0);
    CHECK_STR(texts[0], "foo");
    CHECK(index[1] == 1);
    CHECK_STR(texts[1], "bar");
  }
  for (w = 0; w < 4; ++w) quenla_aggregated_result_free(results[w]);
  quenla_filter_free(f);
}

/* ---- lossy decoding ----------------------------------------------------- */

static void test_lossy_decoding(void) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "plain \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a" REPLACEMENT "b"},
      {"\xe2\x82", REPLACEMENT},                             /* truncated: one U+FFFD */
      {"\xf0\x9f\x98 x", REPLACEMENT " x"},                  /* truncated 4-byte */
      {"\xc0\xaf", REPLACEMENT REPLACEMENT},                 /* overlong */
      {"\xed\xa0\x80", REPLACEMENT REPLACEMENT REPLACEMENT}, /* surrogate */
      {"\xf4\x90\x80\x80", REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT}, /* > U+10FFFF */
      {"\x80\x80", REPLACEMENT REPLACEMENT}, /* lone continuations */
      {"\xe2\x82\xe2\x82\xac", REPLACEMENT "\xe2\x82\xac"},
  };
  size_t i;
  FilterImpl* f = quenla_filter_new(NULL);
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) expect_write(f, cases[i].in, cases[i].out);
  /* Each write is decoded by itself: a character split across two writes
   * gives one U+FFFD for each part. */
  expect_write(f, "\xe2\x82", REPLACEMENT);
  expect_write(f, "\xac", REPLACEMENT);
  quenla_filter_free(f);
}

/* ---- where a text ends --------------------------------------------------- */

enum { END_GAPS = 64, END_SIZES = 80 };

/* One write of `text` to a new format-4 filter, after `held` when that is not
 * NULL (a possible token that the filter holds), gives `content`. */
static void expect_answer(const FilterOptions* o, const char* held, const char* text,
                          const char* content) {
  FilterImpl* f = quenla_filter_new(o);
  if (held != NULL) expect_empty(quenla_filter_write_decoded(f, held));
  expect_texts(quenla_filter_write_decoded(f, text), content, NULL);
  quenla_filter_free(f);
}

/* A write's text ends at its NUL wherever that stands: at every offset of a
 * 32-byte block, in front of bytes that are no text, up to the last byte of a
 * page whose next page cannot be read, and in heap memory of its exact size.
 * The text starts at every offset of a block too, as a whole write (a token,
 * then answer text) and behind text that the filter holds; some end in an
 * ill-formed byte, some hold a "<" that begins no token or tag. */
static void test_text_ends(void) {
  static const char start[] = "<|START_RESPONSE|>";
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  char* pages = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  FilterOptions* o = quenla_filter_options_new();
  char expected[END_SIZES + 8];
  char held[END_SIZES + 16];
  size_t gap, size;
  CHECK(pages != MAP_FAILED);
  if (pages == MAP_FAILED) return;
  CHECK(mprotect(pages + page, page, PROT_NONE) == 0);
  quenla_filter_options_vlr4(o);
  for (gap = 0; gap < END_GAPS; ++gap) {
    for (size = 0; size < END_SIZES; ++size) {
      const size_t total = sizeof start - 1 + size;
      char* text = pages + page - gap - 1 - total;
      char* heap = malloc(total + 1);
      const int bad_end = size > 0 && gap % 4 == 1;
      const int markup = size >= 3 && gap % 3 == 2;
      memset(pages, gap % 2 == 0 ? 'x' : '\x80', page);
      memcpy(text, start, sizeof start - 1);
      memset(text + sizeof start - 1, 'a', size);
      if (markup) text[sizeof start - 1 + size / 3] = '<';
      if (bad_end) text[total - 1] = '\xff';
      text[total] = '\0';
      memset(expected, 'a', size);
      if (markup) expected[size / 3] = '<';
      strcpy(expected + size - (size_t)bad_end, bad_end ? REPLACEMENT : "");
      CHECK(heap != NULL);
      if (heap == NULL) break;
      memcpy(heap, text, total + 1);
      expect_answer(o, NULL, text, size > 0 ? expected : NULL);
      expect_answer(o, NULL, heap, size > 0 ? expected : NULL);
      if (size > 0) {
        /* "<|" may begin a token: held until the next write decides. */
        sprintf(held, "a <|%s", expected);
        expect_answer(o, "<|START_RESPONSE|>a <|", text + sizeof start - 1, held);
      }
      free(heap);
    }
  }
  quenla_filter_options_free(o);
  munmap(pages, 2 * page);
}

/* ---- a format-4 stream -------------------------------------------------- */

enum { JOIN_MAX = 8, TEXT_MAX = 512 };

/* What a streaming caller keeps: the deltas of every write, joined. */
typedef struct Joined {
  char content[TEXT_MAX];
  char reasoning[TEXT_MAX];
  size_t tool_calls_len;
  size_t tool_index[JOIN_MAX];
  char tool_id[JOIN_MAX][TEXT_MAX];
  char tool_name[JOIN_MAX][TEXT_MAX];
  char tool_arguments[JOIN_MAX][TEXT_MAX];
  size_t params_len; /* parameters of every tool call, merged as they come */
  char param_name[JOIN_MAX][TEXT_MAX];
  char param_value[JOIN_MAX][TEXT_MAX];
  size_t citations_len;
  CFilterCitation citations[JOIN_MAX]; /* text and sources point into `kept` */
  CFilterResult* kept[64];
  size_t kept_len;
  int errors;
} Joined;

static void append(char* to, const char* text) {
  size_t used = strlen(to);
  if (text == NULL) return;
  strncat(to, text, TEXT_MAX - 1 - used);
}

static void join(Joined* j, CFilterResult* r) {
  const CFilterAggregatedResult* a;
  size_t i, t, p;
  if (r == NULL || r->result == NULL) {
    ++j->errors;
    quenla_aggregated_result_free(r);
    return;
  }
  a = r->result;
  append(j->content, a->content);
  append(j->reasoning, a->reasoning);
  for (i = 0; i < a->tool_calls_len; ++i) {
    const CAccumulatedToolCall* c = &a->tool_calls[i];
    for (t = 0; t < j->tool_calls_len && j->tool_index[t] != c->index; ++t) {
    }
    if (t == JOIN_MAX) continue;
    if (t == j->tool_calls_len) j->tool_index[j->tool_calls_len++] = c->index;
    if (c->id[0] != '\0') j->tool_id[t][0] = '\0', append(j->tool_id[t], c->id);
    if (c->name[0] != '\0') j->tool_name[t][0] = '\0', append(j->tool_name[t], c->name);
    append(j->tool_arguments[t], c->arguments);
    for (p = 0; p < c->processed_params_len; ++p) {
      const CFilterToolParameter* param = &c->processed_params[p];
      if (j->params_len == 0 || strcmp(j->param_name[j->params_len - 1], param->name) != 0) {
        if (j->params_len == JOIN_MAX) continue;
        append(j->param_name[j->params_len++], param->name);
      }
      append(j->param_value[j->params_len - 1], param->value_delta);
    }
  }
  for (i = 0; i < a->citations_len && j->citations_len < JOIN_MAX; ++i) {
    j->citations[j->citations_len++] = a->citations[i];
  }
  if (j->kept_len < sizeof j->kept / sizeof j->kept[0]) {
    j->kept[j->kept_len++] = r;
  } else {
    quenla_aggregated_result_free(r);
  }
}

static void release(Joined* j) {
  size_t i;
  for (i = 0; i < j->kept_len; ++i) quenla_aggregated_result_free(j->kept[i]);
}

static const char* const format4_writes[] = {
    "<|START_THINKING|>",
    "I will ",
    "search.",
    "<|END_THINKING|>",
    "<|START_ACTION|>",
    "[{\"tool_call_id\": \"0\", \"tool_name\": \"sea",
    "rch\", \"parameters\": {\"query\": \"x\"}}",
    "]",
    "<|END_ACTION|>",
    "<|START_RESPONSE|>",
    "Hello <zv>wor",
    "ld</zv: 0:[1,2]>!",
    "<|END_RESPONSE|>",
};

/* Runs the format-4 stream through a vlr4 filter, one write each, and joins
 * the results. */
static void run_format4_stream(Joined* j, bool processed_params) {
  size_t w;
  FilterOptions* o = quenla_filter_options_new();
  FilterImpl* f;
  quenla_filter_options_vlr4(o);
  if (processed_params) quenla_filter_options_stream_processed_params(o);
  f = quenla_filter_new(o);
  quenla_filter_options_free(o);
  for (w = 0; w < sizeof format4_writes / sizeof format4_writes[0]; ++w) {
    join(j, quenla_filter_write_decoded(f, format4_writes[w]));
  }
  join(j, quenla_filter_flush_partials(f));
  quenla_filter_free(f); /* results outlive their filter */
}

static void test_format4_stream(void) {
  static Joined j, processed; /* large; zeroed once */
  run_format4_stream(&j, false);

  CHECK(j.errors == 0);
  CHECK_STR(j.reasoning, "I will search.");
  CHECK_STR(j.content, "Hello world!");
  CHECK(j.citations_len == 1);
  if (j.citations_len == 1) {
    const CFilterCitation* c = &j.citations[0];
    CHECK(c->start_index == 6);
    CHECK(c->end_index == 11);
    CHECK_STR(c->text, "world");
    CHECK(!c->is_thinking);
    CHECK(c->sources_len == 1);
    if (c->sources_len == 1) {
      CHECK(c->sources[0].tool_call_index == 0);
      CHECK(c->sources[0].tool_result_indices_len == 2);
      CHECK(c->sources[0].tool_result_indices[0] == 1);
      CHECK(c->sources[0].tool_result_indices[1] == 2);
    }
  }
  CHECK(j.tool_calls_len == 1);
  if (j.tool_calls_len == 1) {
    CHECK(j.tool_index[0] == 0);
    CHECK_STR(j.tool_id[0], "0");
    CHECK_STR(j.tool_name[0], "search");
    CHECK_STR(j.tool_arguments[0], "{\"query\": \"x\"}");
  }
  CHECK(j.params_len == 0);
  release(&j);

  /* The same stream with parameters as name and value pieces. */
  run_format4_stream(&processed, true);
  CHECK(processed.errors == 0);
  CHECK_STR(processed.reasoning, "I will search.");
  CHECK(processed.tool_calls_len == 1);
  CHECK_STR(processed.tool_name[0], "search");
  CHECK_STR(processed.tool_arguments[0], "");
  CHECK(processed.params_len == 1);
  CHECK_STR(processed.param_name[0], "query");
  CHECK_STR(processed.param_value[0], "\"x\"");
  release(&processed);
}

/* The two plix setters, seen through a flat plix call in one write. */
static void test_plix_options(void) {
  static const struct {
    int decode; /* -1: leave as vlr5 sets it (off) */
    const char* arguments;
  } cases[] = {
      {-1, "{\"q\": \"a &amp; b\"}"},
      {1, "{\"q\": \"a & b\"}"},
      {0, "{\"q\": \"a &amp; b\"}"},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    static Joined j;
    FilterOptions* o = quenla_filter_options_new();
    FilterImpl* f;
    memset(&j, 0, sizeof j);
    quenla_filter_options_vlr5(o);
    quenla_filter_options_plix_nested_xml(o, false);
    if (cases[i].decode >= 0) quenla_filter_options_plix_decode_xml_text(o, cases[i].decode != 0);
    f = quenla_filter_new(o);
    quenla_filter_options_free(o);
    join(&j, quenla_filter_write_decoded(
                 f,
                 "<plix:tool_calls><plix:tool_call id=\"0\" name=\"s\"><plix:tool_param "
                 "name=\"q\" string=\"true\">a &amp; b</plix:tool_param></plix:tool_call>"
                 "</plix:tool_calls>"));
    join(&j, quenla_filter_flush_partials(f));
    quenla_filter_free(f);
    CHECK(j.errors == 0);
    CHECK(j.tool_calls_len == 1);
    CHECK_STR(j.tool_name[0], "s");
    CHECK_STR(j.tool_arguments[0], cases[i].arguments);
    release(&j);
  }
}

void test_filter(void) {
  test_null_arguments();
  test_options_are_copied();
  test_stop_lists();
  test_stop_examples();
  test_chunk_sizes();
  test_presets_and_tokens();
  test_search_queries();
  test_lossy_decoding();
  test_text_ends();
  test_format4_stream();
  test_plix_options();
}
