/* The two halves of serving a format-4 model through the C interface:
 * renders the prompt of a short conversation (system, user, a tool call and
 * its result, a cited answer, a follow-up question) and prints it, then
 * streams a model answer (reasoning, then an answer with a citation) through
 * a filter, one token per write, and prints what each write and the final
 * flush return.
 *
 * Plain C99 against the installed library; copy it and build it with
 *   cc stream_example.c $(pkg-config --cflags --libs quenla)
 * or, in CMake, find_package(quenla) and link quenla::quenla. */
#include <stdio.h>
#include <string.h>

#include <quenla.h>

/* A content item of the given type; the caller sets the field that the type
 * names. */
static CContent content_item(int32_t type) {
  CContent item;
  memset(&item, 0, sizeof item);
  item.type = type;
  return item;
}

static CContent text_item(const char* text) {
  CContent item = content_item(QUENLA_CONTENT_TYPE_TEXT);
  item.text = text;
  return item;
}

static CMessage message(int32_t role, const CContent* content) {
  CMessage m;
  memset(&m, 0, sizeof m);
  m.role = role;
  m.content = content;
  m.content_len = 1;
  return m;
}

/* Renders the conversation with the built-in format-4 template; returns 0
 * when the library reports an error. */
static int render_prompt(void) {
  CContent system_text = text_item("Answer in one sentence.");
  CContent question = text_item("What is the capital of France?");
  CContent plan = text_item("I will look it up."); /* a chatbot's text beside tool
                                                      calls is its plan */
  /* The tool the model may call, and the call it made. */
  CTool search = {"search", "Searches the web and returns the matching pages.",
                  "{\"type\": \"object\", \"properties\": {\"query\": {\"type\": \"string\"}}, "
                  "\"required\": [\"query\"]}"};
  CToolCall call = {"call_1", "search", "{\"query\": \"capital of France\"}"};
  CContent result = content_item(QUENLA_CONTENT_TYPE_DOCUMENT);
  CContent answer = text_item("The capital of France is Paris.");
  /* "Paris" (characters 25 to 30) cites result 0 of tool call 0. */
  size_t result_indices[] = {0};
  CSource source = {0, result_indices, 1};
  CFilterCitation citation = {25, 30, NULL, &source, 1, false};
  CContent follow_up = text_item("Remind me, which city was it?");
  CMessage messages[6];
  CRenderVlr4Options options;
  CRenderResult* prompt;
  int ok;

  result.document = "{\"id\": \"doc_1\", \"text\": \"Paris is the capital of France.\"}";

  messages[0] = message(QUENLA_ROLE_SYSTEM, &system_text);
  messages[1] = message(QUENLA_ROLE_USER, &question);
  messages[2] = message(QUENLA_ROLE_CHATBOT, &plan);
  messages[2].tool_calls = &call;
  messages[2].tool_calls_len = 1;
  messages[3] = message(QUENLA_ROLE_TOOL, &result);
  messages[3].tool_call_id = "call_1";
  messages[4] = message(QUENLA_ROLE_CHATBOT, &answer);
  messages[4].citations = &citation;
  messages[4].citations_len = 1;
  messages[5] = message(QUENLA_ROLE_USER, &follow_up);

  memset(&options, 0, sizeof options);
  options.messages = messages;
  options.messages_len = 6;
  options.available_tools = &search;
  options.available_tools_len = 1;
  options.template = ""; /* "": the built-in template */
  options.template_jinja = "";

  prompt = quenla_render_vlr4(&options);
  ok = prompt->error == NULL;
  if (ok) {
    printf("---- prompt ----\n%s\n---- end of prompt ----\n\n", prompt->result);
  } else {
    fprintf(stderr, "render failed: %s\n", prompt->error);
  }
  quenla_render_result_free(prompt);
  return ok;
}

/* Prints one result of the filter; returns 0 when it is an error record. */
static int print_result(const char* token, const CFilterResult* r) {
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

/* Streams the model's answer, as decoded tokens, through a format-4 filter;
 * returns 0 when a write or the flush reports an error. */
static int stream_answer(void) {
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
                                       "0",
                                       "]>",
                                       ".",
                                       "<|END_RESPONSE|>"};
  FilterOptions* options = quenla_filter_options_new();
  FilterImpl* filter;
  CFilterResult* r;
  size_t i;
  int ok = 1;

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
  return ok;
}

int main(void) {
  printf("quenla %d.%d.%d\n", QUENLA_VERSION_MAJOR, QUENLA_VERSION_MINOR, QUENLA_VERSION_PATCH);
  if (!render_prompt()) return 1;
  return stream_answer() ? 0 : 1;
}
