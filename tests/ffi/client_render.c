/* The render functions and quenla_render_result_free, from C: caller
 * templates of each format, the JSON texts of the records (malformed ones
 * read as empty values), and the error records. */
#include "client.h"

/* Checks the record's two fields and releases it. */
static void check_render(CRenderResult* r, const char* result, const char* error) {
  CHECK(r != NULL);
  /* The explicit return keeps a failed null check from going on to read r's fields below. */
  if (r == NULL) return;
  CHECK_STR(r->result, result);
  CHECK_STR(r->error, error);
  /* Both fields are compared before the record is released, because the strings belong to the
     record. */
  quenla_render_result_free(r);
}

/* A null text counts as no match, so a missing error fails the check instead of crashing. For
   example, "Template parsing error: x" with the prefix "Template parsing error: " compares the
   first 24 bytes and returns 1. */
static int starts_with(const char* text, const char* prefix) {
  return text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

static CRenderVlr3Options vlr3_options(const char* liquid, const char* jinja, bool use_jinja) {
  CRenderVlr3Options o;
  /* Zeroing leaves every field the test does not set as null, zero or false, so each test sets
     only the fields it needs. */
  memset(&o, 0, sizeof o);
  o.template = liquid;
  o.template_jinja = jinja;
  o.use_jinja = use_jinja;
  return o;
}

static CRenderVlr4Options vlr4_options(const char* liquid, const char* jinja, bool use_jinja) {
  CRenderVlr4Options o;
  /* As in vlr3_options, the memset clears messages, lengths, escapes and grounding fields. */
  memset(&o, 0, sizeof o);
  o.template = liquid;
  o.template_jinja = jinja;
  o.use_jinja = use_jinja;
  return o;
}

static void test_null_options_and_free(void) {
  /* Each render entry point returns an error record rather than NULL when given no options, and
     quenla_render_result_free accepts NULL. */
  check_render(quenla_render_vlr3(NULL), NULL, "null options pointer");
  check_render(quenla_render_vlr4(NULL), NULL, "null options pointer");
  check_render(quenla_render_vlr5(NULL), NULL, "null options pointer");
  quenla_render_result_free(NULL);
}

/* A user question, a chatbot turn with a tool call, its result and a cited
 * answer: the conversation of every format below. */
static CContent question = {1, "Capital of <T>France</T>?", NULL, NULL, NULL, NULL, 0};
static CContent plan = {1, "I will look it up.", NULL, NULL, NULL, NULL, 0};
static CToolCall call = {"call-a", "lookup \"city\"", "{\"country\": \"France\"}"};
/* The document text holds "<T>", so the escape map also reaches tool-result documents, as "Paris
   [T]" in the expected outputs shows. */
static CContent result = {4,    NULL, NULL, NULL, "{\"id\": \"d1\", \"text\": \"Paris <T>\"}",
                          NULL, 0};
static CContent answer = {1, "It is Paris.", NULL, NULL, NULL, NULL, 0};
static size_t cited_results[] = {0};
static CSource cited_source = {0, cited_results, 1};
/* Offsets 6 to 11 of "It is Paris." cover "Paris", which is why every format renders
   "<zv>Paris</zv: 0:[0]>" with source 0 and result 0. */
static CFilterCitation citation = {6, 11, NULL, &cited_source, 1, false};

static void conversation(CMessage messages[4]) {
  /* Fields not set below, such as tool_calls and citations on the other messages, stay null with
     zero lengths. */
  memset(messages, 0, 4 * sizeof messages[0]);
  /* The expected outputs show role 2 rendering as USER, role 3 as CHATBOT, and role 4 as TOOL in
     format 3 and tool in format 4. */
  messages[0].role = 2;
  messages[0].content = &question;
  messages[0].content_len = 1;
  messages[1].role = 3;
  messages[1].content = &plan;
  messages[1].content_len = 1;
  messages[1].tool_calls = &call;
  messages[1].tool_calls_len = 1;
  messages[2].role = 4;
  messages[2].content = &result;
  messages[2].content_len = 1;
  /* This matches the call's id, yet every expected output shows the id as 0 rather than call-a. */
  messages[2].tool_call_id = "call-a";
  messages[3].role = 3;
  messages[3].content = &answer;
  messages[3].content_len = 1;
  messages[3].citations = &citation;
  messages[3].citations_len = 1;
}

/* Each tool call prints as one JSON object, and each tool result prints its id in brackets and its
   documents joined by '|'. */
static const char* const kLiquid =
    "{% for m in messages %}{{ m.role }}:{% for c in m.content %}{{ c.data }}{% endfor %}"
    "{% for t in m.tool_calls %}{{ t }}{% endfor %}"
    "{% for r in m.tool_results %}[{{ r.tool_call_id }}]{{ r.documents | join: '|' }}{% endfor %}"
    "\n{% endfor %}";

/* The or-chain prints the first of text, thinking or the document data that is set. The trailing
   enable_citations renders as False in both formats that use this template. */
static const char* const kJinja =
    "{% for m in messages %}{{ m.role }}:"
    "{% for c in m.content %}{{ c.type }}={{ c.text or c.thinking or c.document.data|tojson }}"
    "{% endfor %}"
    "{% for t in m.tool_calls or [] %}{{ t.id }} {{ t.function.name }} "
    "{{ t.function.arguments|tojson }}{% endfor %};\n"
    "{% endfor %}{{ enable_citations }}";

static void test_caller_templates(void) {
  CMessage messages[4];
  /* Only the opening "<T>" is mapped, so "</T>" passes through unchanged in every expected output. */
  const char* escapes = "{\"<T>\": \"[T]\"}";
  /* The Jinja text cannot parse, but with use_jinja false format 3 never reads it, so no error
     results. */
  CRenderVlr3Options o3 = vlr3_options(kLiquid, "ignored {{", false);
  /* The Liquid text is empty, and use_jinja true selects kJinja for format 4. */
  CRenderVlr4Options o4 = vlr4_options("", kJinja, true);
  conversation(messages);

  o3.messages = messages;
  o3.messages_len = 4;
  o3.escaped_special_tokens = escapes;
  check_render(quenla_render_vlr3(&o3),
               "USER:Capital of [T]France</T>?\n"
               "CHATBOT:I will look it up.{\"tool_call_id\": \"0\", \"tool_name\": "
               "\"lookup \\\"city\\\"\", \"parameters\": {\"country\": \"France\"}}\n"
               "TOOL:[0]{\"id\": \"d1\", \"text\": \"Paris [T]\"}\n"
               "CHATBOT:It is <zv>Paris</zv: 0:[0]>.\n",
               NULL);

  o4.messages = messages;
  o4.messages_len = 4;
  o4.escaped_special_tokens = escapes;
  o4.grounding = 2;
  o4.has_grounding = true;
  /* Format 4 renders the planning turn's text as thinking and keeps the backslashes before the
     quotes in the tool-call name. */
  check_render(
      quenla_render_vlr4(&o4),
      "USER:text=Capital of [T]France</T>?;\n"
      "CHATBOT:thinking=I will look it up.0 lookup \\\"city\\\" {\"country\": \"France\"};\n"
      "tool:document={\"id\": \"d1\", \"text\": \"Paris [T]\"};\n"
      "CHATBOT:text=It is <zv>Paris</zv: 0:[0]>.;\n"
      "False",
      NULL);

  /* Format 5 renders template_jinja even with use_jinja false, and writes
   * the tool-call name verbatim. */
  o4.use_jinja = false;
  /* Format 5 also takes the format 4 options record, and it ignores this field. */
  o4.template = "a Liquid text that format 5 never renders";
  check_render(quenla_render_vlr5(&o4),
               "USER:text=Capital of [T]France</T>?;\n"
               "CHATBOT:thinking=I will look it up.0 lookup \"city\" {\"country\": \"France\"};\n"
               "tool:document={\"id\": \"d1\", \"text\": \"Paris [T]\"};\n"
               "CHATBOT:text=It is <zv>Paris</zv: 0:[0]>.;\n"
               "False",
               NULL);
  /* Format 4 with the same record renders its Liquid template. */
  check_render(quenla_render_vlr4(&o4), "a Liquid text that format 5 never renders", NULL);
}

/* Every malformed JSON text reads as its empty value; none is an error. */
static void test_json_texts(void) {
  /* Only the last item is a JSON object. NULL, an array and a malformed text each render as {}. */
  const char* documents[] = {NULL, "[1, 2]", "{not json", "{\"id\": 7}"};
  /* One tool has no schema and the other has trailing text after its object, so both schemas
     render as {}. */
  CTool tools[] = {{"t", "d", NULL}, {"u", "e", "{\"type\": \"object\"} trailing"}};
  CContent bad_document = {4, NULL, NULL, NULL, "[1]", NULL, 0};
  CMessage tool_message;
  CRenderVlr4Options o = vlr4_options(
      "{{ documents | join: ',' }}|{% for t in available_tools %}{{ t.definition.json_schema }}"
      "{% endfor %}|{{ x }}|{{ messages.size }}",
      "", false);
  o.documents = documents;
  o.documents_len = 4;
  o.available_tools = tools;
  o.available_tools_len = 2;
  /* Two objects in a row are not one JSON value, so no fields are added and {{ x }} renders empty. */
  o.additional_template_fields = "{\"x\": 1} {\"y\": 2}";
  /* An escape map that is not an object is read as empty, so rendering goes on without an error. */
  o.escaped_special_tokens = "not an object";
  /* With no messages set, messages.size is 0. */
  check_render(quenla_render_vlr4(&o), "{},{},{},{\"id\": 7}|{}{}||0", NULL);

  /* A document item whose text is not an object is absent: the tool
   * message then lacks its document. */
  memset(&tool_message, 0, sizeof tool_message);
  tool_message.role = 4;
  tool_message.tool_call_id = "x";
  tool_message.content = &bad_document;
  tool_message.content_len = 1;
  o.messages = &tool_message;
  o.messages_len = 1;
  /* "[1]" is not an object, so the document is dropped and validation of the tool message fails.
     The error surfaces here rather than when the text is read. */
  check_render(quenla_render_vlr4(&o), NULL,
               "Template validation error: document content type must have document field");
}

static void test_errors(void) {
  CRenderVlr3Options o3 = vlr3_options("", "", true);
  CRenderVlr4Options o4 = vlr4_options("{{ x }}", "", false);
  CRenderResult* r;

  /* The unknown id is echoed at the end of the error text. */
  o3.template_id = "VLR3-V1";
  check_render(quenla_render_vlr3(&o3), NULL,
               "Template validation error: unknown template id: VLR3-V1");
  /* The o4 record still has use_jinja false and a Liquid template, which format 5 refuses
     outright. */
  check_render(quenla_render_vlr5(&o4), NULL,
               "Template validation error: VLR5 does not support liquid templates; use "
               "template_jinja or template_id instead");

  /* A NUL in the prompt is an error, not a prompt. */
  o4.additional_template_fields = "{\"x\": \"a\\u0000b\"}";
  check_render(quenla_render_vlr4(&o4), NULL, "result contained null bytes");

  o4.template = "{% if %}";
  r = quenla_render_vlr4(&o4);
  CHECK(r->result == NULL);
  /* Only the prefix is checked, because the parser's detail follows it. */
  CHECK(starts_with(r->error, "Template parsing error: "));
  quenla_render_result_free(r);

  /* A template that is not UTF-8 is an internal fault; nothing renders. */
  o4.template = "{{ x }}\xff";
  r = quenla_render_vlr4(&o4);
  CHECK(r->result == NULL);
  CHECK(starts_with(r->error, "internal error: template is not valid UTF-8"));
  quenla_render_result_free(r);
}

/* Runs the four groups in turn; each releases every record it receives. */
void test_render(void) {
  test_null_options_and_free();
  test_caller_templates();
  test_json_texts();
  test_errors();
}
