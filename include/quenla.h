/* quenla.h: the C interface of the quenla library.
 *
 * C99; also compiles as C++. Link against the shared library (libquenla.so).
 *
 * USAGE
 *
 * Streaming output filter:
 *
 *   FilterOptions* options = quenla_filter_options_new();
 *   quenla_filter_options_vlr4(options);               // preset for format 4
 *   FilterImpl* filter = quenla_filter_new(options);   // copies the options
 *   quenla_filter_options_free(options);               // the filter keeps its copy
 *   for each decoded token:
 *     CFilterResult* r = quenla_filter_write_decoded(filter, token);
 *     if (r->error) { handle r->error; }
 *     else { use r->result->content, r->result->reasoning, r->result->tool_calls, ... }
 *     quenla_aggregated_result_free(r);
 *   CFilterResult* rest = quenla_filter_flush_partials(filter);  // at end of stream
 *   ... use and release rest as above ...
 *   quenla_filter_free(filter);
 *
 * Every result holds only what its own call produced (deltas): the new text,
 * the new citations, the new pieces of tool calls and search queries. Joining
 * them across calls is the caller's task.
 *
 * Prompt rendering (formats 3, 4 and 5):
 *
 *   CContent text = {0};
 *   text.type = QUENLA_CONTENT_TYPE_TEXT;
 *   text.text = "What is the capital of France?";
 *   CMessage user = {0};
 *   user.role = QUENLA_ROLE_USER;
 *   user.content = &text;
 *   user.content_len = 1;
 *   CRenderVlr4Options options = {0};
 *   options.messages = &user;
 *   options.messages_len = 1;
 *   options.template = "";                             // "": the built-in one
 *   options.template_jinja = "";
 *   CRenderResult* p = quenla_render_vlr4(&options);
 *   if (p->error) { handle p->error; } else { send p->result to the model; }
 *   quenla_render_result_free(p);
 *
 * Vision output:
 *
 *   CVisionResult* v = quenla_parse_vision_generation(text);
 *   if (v->error) { handle v->error; }
 *   else for (size_t i = 0; i < v->generation->segments_len; ++i) { ... }
 *   quenla_vision_generation_free(v);
 *
 * Building against the installed library: find_package(quenla) and the
 * target quenla::quenla in CMake, or `pkg-config --cflags --libs quenla`.
 * QUENLA_VERSION_MAJOR, QUENLA_VERSION_MINOR and QUENLA_VERSION_PATCH (from
 * quenla_version.h, which this header includes) give the version of the
 * headers; the shared library's SONAME, libquenla.so.MAJOR, changes with the
 * major number.
 *
 * CONVENTIONS (they hold for every function below)
 *
 * - Ownership is stated in fixed words. "Copies": the library copies what it
 *   reads and keeps no pointer into the argument after the call. "Borrows
 *   until it returns": the argument is only read during the call. "Release
 *   with quenla_..._free": the caller owns the returned record and every
 *   pointer reachable from it, and releases the whole tree with that one
 *   function, exactly once. Never free or resize a part of a tree yourself,
 *   and never release it with plain free().
 * - Strings coming in are NUL-terminated and read up to the NUL. Unless a
 *   function says otherwise, ill-formed UTF-8 is not an error: each maximal
 *   ill-formed subsequence is read as one U+FFFD (bytes EF BF BD).
 * - Strings going out are NUL-terminated UTF-8 copies owned by their tree.
 * - A list is a pointer followed by a size_t count named after it with
 *   "_len". In returned trees the pointer is NULL exactly when the count is 0.
 * - bool arguments and fields are read by their lowest bit.
 * - No function lets a C++ exception or a fault cross this interface. The
 *   functions that report errors return a record with an "error" text; the
 *   text of an internal fault starts with "internal error: ". Running out of
 *   memory is never reported in an error record, wherever in the library it
 *   happens (the template engines included): it ends the process.
 * - Thread safety: the library keeps no shared mutable state. A handle
 *   (options or filter) must be used by one thread at a time; different
 *   handles may be used from different threads at once. Returned trees are
 *   independent of the handle that produced them and may be read and
 *   released from any thread, but not read while being released.
 */
#ifndef QUENLA_H
#define QUENLA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "quenla_version.h"

#if defined(QUENLA_BUILDING_LIBRARY) && defined(__GNUC__)
#define QUENLA_API __attribute__((visibility("default")))
#else
#define QUENLA_API
#endif

#ifdef __cplusplus
#define QUENLA_NOEXCEPT noexcept
extern "C" {
#else
#define QUENLA_NOEXCEPT
#endif

/* ------------------------------------------------------------------------
 * Enumeration numbers
 *
 * The records carry enumerations as plain integers (int32_t, or uint32_t
 * for CVisionSegment.kind) holding one of the numbers below. The render
 * functions check the numbers they read and answer one not listed here with
 * an internal-fault error; the numbers the library writes are always listed.
 * ---------------------------------------------------------------------- */

/* Who speaks in a message: CMessage.role. A tool message carries the result
 * of the tool call named by its tool_call_id. */
enum {
  QUENLA_ROLE_UNKNOWN = 0,
  QUENLA_ROLE_SYSTEM = 1,
  QUENLA_ROLE_USER = 2,
  QUENLA_ROLE_CHATBOT = 3,
  QUENLA_ROLE_TOOL = 4
};

/* Which field of a CContent carries the item: CContent.type. */
enum {
  QUENLA_CONTENT_TYPE_UNKNOWN = 0, /* carries nothing */
  QUENLA_CONTENT_TYPE_TEXT = 1,
  QUENLA_CONTENT_TYPE_THINKING = 2,
  QUENLA_CONTENT_TYPE_IMAGE = 3,
  QUENLA_CONTENT_TYPE_DOCUMENT = 4,
  QUENLA_CONTENT_TYPE_MULTIPART = 5
};

/* CRenderVlr3Options.citation_quality. */
enum {
  QUENLA_CITATION_QUALITY_UNKNOWN = 0,
  QUENLA_CITATION_QUALITY_OFF = 1,
  QUENLA_CITATION_QUALITY_ON = 2
};

/* CRenderVlr4Options.grounding. */
enum { QUENLA_GROUNDING_UNKNOWN = 0, QUENLA_GROUNDING_ENABLED = 1, QUENLA_GROUNDING_DISABLED = 2 };

/* CRenderVlr3Options.safety_mode. */
enum {
  QUENLA_SAFETY_MODE_UNKNOWN = 0,
  QUENLA_SAFETY_MODE_NONE = 1,
  QUENLA_SAFETY_MODE_STRICT = 2,
  QUENLA_SAFETY_MODE_CONTEXTUAL = 3
};

/* The reasoning_type of both option records. */
enum {
  QUENLA_REASONING_TYPE_UNKNOWN = 0,
  QUENLA_REASONING_TYPE_ENABLED = 1,
  QUENLA_REASONING_TYPE_DISABLED = 2
};

/* What a segment of a vision result holds: CVisionSegment.kind. */
enum { QUENLA_VISION_SEGMENT_TEXT = 0, QUENLA_VISION_SEGMENT_ELEMENT = 1 };

/* ------------------------------------------------------------------------
 * Handles
 * ---------------------------------------------------------------------- */

/* Filter settings: special tokens, stop sequences, trimming, chunking and
 * the markup variants to read. Opaque; create with quenla_filter_options_new,
 * release with quenla_filter_options_free. */
typedef struct FilterOptions FilterOptions;

/* A streaming output filter. Opaque; create with quenla_filter_new, release
 * with quenla_filter_free. */
typedef struct FilterImpl FilterImpl;

/* ------------------------------------------------------------------------
 * Filter result records (returned by the write and flush functions)
 * ---------------------------------------------------------------------- */

/* One structured parameter update of a tool call. */
typedef struct CFilterToolParameter {
  char* name;        /* parameter name; never NULL */
  char* value_delta; /* a piece of the value as JSON text (may be a partial
                        JSON value); never NULL */
} CFilterToolParameter;

/* A tool call merged from the pieces of one call of the filter. */
typedef struct CAccumulatedToolCall {
  size_t index;    /* position of the tool call in the output, from 0 */
  char* id;        /* tool-call id; "" when none was seen; never NULL */
  char* name;      /* tool name; "" when none was seen; never NULL */
  char* arguments; /* JSON-encoded arguments, the pieces joined; never NULL */
  CFilterToolParameter* processed_params; /* filled only when
                                             stream_processed_params is on */
  size_t processed_params_len;
} CAccumulatedToolCall;

/* One attribution of a citation. As input (in CMessage) the same layout is
 * read. Document ids are not passed to C callers. */
typedef struct CSource {
  size_t tool_call_index;      /* the tool call that produced the results */
  size_t* tool_result_indices; /* cited results of that call, in tag order,
                                  duplicates kept */
  size_t tool_result_indices_len;
} CSource;

/* A cited span. Positions count Unicode scalar values from the start of the
 * current answer or reasoning block; end_index is exclusive. */
typedef struct CFilterCitation {
  size_t start_index;
  size_t end_index;
  char* text; /* the cited text; never NULL in results; on input (CMessage)
                 NULL reads as "" */
  CSource* sources;
  size_t sources_len;
  bool is_thinking; /* the citation stands in reasoning text */
} CFilterCitation;

/* One piece of a search query; pieces with the same index form one query. */
typedef struct CSearchQueryDelta {
  size_t index;
  char* text; /* never NULL */
} CSearchQueryDelta;

/* What one write or flush produced. */
typedef struct CFilterAggregatedResult {
  char* content;                    /* answer text; NULL when there is none (never "") */
  char* reasoning;                  /* reasoning text; NULL when there is none (never "") */
  CAccumulatedToolCall* tool_calls; /* in ascending order of index */
  size_t tool_calls_len;
  CFilterCitation* citations; /* in the order they were produced */
  size_t citations_len;
  CSearchQueryDelta* search_queries; /* in the order produced, not merged */
  size_t search_queries_len;
} CFilterAggregatedResult;

/* Exactly one of the two fields is non-NULL. */
typedef struct CFilterResult {
  CFilterAggregatedResult* result; /* NULL when the call failed */
  char* error;                     /* NULL on success; else an internal-fault text */
} CFilterResult;

/* ------------------------------------------------------------------------
 * Render records (input of the prompt-rendering functions)
 *
 * Optional strings may be NULL (absent); required strings must be valid,
 * non-NULL C strings. A list given as NULL or with count 0 is empty. JSON
 * texts inside these records never cause an error: NULL, a text that does
 * not parse or a value of the wrong kind reads as an empty object (or as
 * absent where a field says so). An enumeration is an int32_t holding one
 * of the numbers of "Enumeration numbers" above; an optional one is followed
 * by a has_ flag that says whether the number is given.
 * ---------------------------------------------------------------------- */

typedef struct CImage {
  const char* template_placeholder; /* required */
} CImage;

typedef struct CContent CContent;

/* One content item of a message; type says which field carries it. */
struct CContent {
  int32_t type;              /* QUENLA_CONTENT_TYPE_* */
  const char* text;          /* optional */
  const char* thinking;      /* optional */
  const CImage* image;       /* optional; NULL is absent */
  const char* document;      /* optional JSON object text; NULL, unparsable text
                                or a non-object is absent */
  const CContent* multipart; /* NULL: absent; non-NULL: a list of
                                multipart_len items (0 gives an empty list) */
  size_t multipart_len;
};

typedef struct CToolCall {
  const char* id;         /* required */
  const char* name;       /* required */
  const char* parameters; /* required; the arguments as JSON text, unparsed */
} CToolCall;

typedef struct CTool {
  const char* name;        /* required */
  const char* description; /* required */
  const char* parameters;  /* JSON object text (the arguments' schema);
                              NULL or invalid reads as {} */
} CTool;

typedef struct CMessage {
  int32_t role; /* QUENLA_ROLE_* */
  const CContent* content;
  size_t content_len;
  const CToolCall* tool_calls;
  size_t tool_calls_len;
  const char* tool_call_id; /* optional */
  const CFilterCitation* citations;
  size_t citations_len;
} CMessage;

/* Options of format 3. `template` (spelled template_ in C++, same layout)
 * and template_jinja are required and must be valid UTF-8. */
typedef struct CRenderVlr3Options {
  const CMessage* messages;
  size_t messages_len;
  const char* template_id; /* optional */
#ifdef __cplusplus
  const char* template_;
#else
  const char* template;
#endif
  const char* template_jinja;
  bool use_jinja;
  const char* dev_instruction;  /* optional */
  const char* const* documents; /* JSON object texts; an element that is
                                   NULL or not an object reads as {} */
  size_t documents_len;
  const CTool* available_tools;
  size_t available_tools_len;
  int32_t safety_mode; /* QUENLA_SAFETY_MODE_* */
  bool has_safety_mode;
  int32_t citation_quality; /* QUENLA_CITATION_QUALITY_*; default on */
  bool has_citation_quality;
  int32_t reasoning_type; /* QUENLA_REASONING_TYPE_* */
  bool has_reasoning_type;
  bool skip_preamble;
  const char* response_prefix; /* optional */
  const char* json_schema;     /* optional */
  bool json_mode;
  const char* additional_template_fields; /* JSON object text */
  const char* escaped_special_tokens;     /* JSON object text; only members
                                             whose value is a string are read */
} CRenderVlr3Options;

/* Options of formats 4 and 5. `template` as in CRenderVlr3Options. */
typedef struct CRenderVlr4Options {
  const CMessage* messages;
  size_t messages_len;
  const char* template_id; /* optional */
#ifdef __cplusplus
  const char* template_;
#else
  const char* template;
#endif
  const char* template_jinja;
  bool use_jinja;
  const char* dev_instruction;      /* optional */
  const char* platform_instruction; /* optional */
  const char* const* documents;     /* as in CRenderVlr3Options */
  size_t documents_len;
  const CTool* available_tools;
  size_t available_tools_len;
  int32_t grounding; /* QUENLA_GROUNDING_*; default enabled */
  bool has_grounding;
  int32_t reasoning_type; /* QUENLA_REASONING_TYPE_* */
  bool has_reasoning_type;
  const char* response_prefix; /* optional */
  const char* json_schema;     /* optional */
  bool json_mode;
  const char* additional_template_fields; /* JSON object text */
  const char* escaped_special_tokens;     /* JSON object text */
} CRenderVlr4Options;

/* Result of rendering. Exactly one of the two fields is non-NULL. */
typedef struct CRenderResult {
  char* result; /* the prompt; NULL when the call failed */
  char* error;  /* NULL on success; else the error text */
} CRenderResult;

/* ------------------------------------------------------------------------
 * Vision records
 * ---------------------------------------------------------------------- */

typedef struct CVisionBBox {
  int32_t top_left_x;
  int32_t top_left_y;
  int32_t bottom_right_x;
  int32_t bottom_right_y;
} CVisionBBox;

typedef struct CVisionElement {
  char* type;        /* trimmed; "" when the element has no type; never NULL */
  CVisionBBox* bbox; /* NULL when the element has no box */
  char* description; /* trimmed; NULL when absent */
  char* title;       /* trimmed; NULL when absent */
  char* html;        /* trimmed; NULL when absent */
} CVisionElement;

typedef struct CVisionSegment {
  uint32_t kind;           /* QUENLA_VISION_SEGMENT_TEXT or _ELEMENT */
  char* text;              /* text of a text segment, line breaks kept;
                              NULL for an element segment */
  CVisionElement* element; /* NULL for a text segment */
} CVisionSegment;

typedef struct CVisionGeneration {
  CVisionSegment* segments; /* in text order */
  size_t segments_len;
} CVisionGeneration;

/* Exactly one of the two fields is non-NULL. */
typedef struct CVisionResult {
  CVisionGeneration* generation; /* NULL when the call failed */
  char* error;                   /* NULL on success; else the error text */
} CVisionResult;

/* ------------------------------------------------------------------------
 * Filter options
 *
 * Every function below except quenla_filter_options_new takes the options as
 * its first argument and borrows them until it returns; a NULL options
 * pointer makes it a no-op (nothing is read, nothing changes). None of them
 * fails or reports anything. They change the options in place: later calls
 * override what earlier ones set, and a preset changes only the fields and
 * tokens it names. Options may be used for any number of filters.
 * ---------------------------------------------------------------------- */

/* Returns new options with the defaults: no stop sequences, no special
 * tokens, no document ids, chunk size 1, plix_decode_xml_text on, every
 * other flag off, initial mode plain text. Never returns NULL.
 * Release with quenla_filter_options_free. */
QUENLA_API FilterOptions* quenla_filter_options_new(void) QUENLA_NOEXCEPT;

/* Releases the options and everything they hold. NULL is a no-op. Filters
 * made from them are not affected. */
QUENLA_API void quenla_filter_options_free(FilterOptions* options) QUENLA_NOEXCEPT;

/* Presets for the model output formats 3, 4 and 5. Each turns on right
 * trimming, tool-action streaming, tool-call ids and the newer citation
 * syntax, sets the initial mode (format 3: answer; 4 and 5: reasoning) and
 * inserts its special tokens ("<|START_RESPONSE|>", "<|START_THINKING|>", ...;
 * format 5 reads plix tool calls in "<plix:tool_calls>"). Stop lists, chunk
 * size, left trimming and other tokens are kept. */
QUENLA_API void quenla_filter_options_vlr3(FilterOptions* options) QUENLA_NOEXCEPT;
QUENLA_API void quenla_filter_options_vlr4(FilterOptions* options) QUENLA_NOEXCEPT;
QUENLA_API void quenla_filter_options_vlr5(FilterOptions* options) QUENLA_NOEXCEPT;

/* Presets for the older plain-text formats: each sets the initial mode to
 * ignore, turns on right trimming and inserts its markers:
 * rag: "Grounded answer:" (answer), "Answer:" (non-grounded answer);
 * multi hop: those two, "Plan:", "Reflection:" (reasoning), "Action:" (tool
 * action), "Relevant Documents:", "Cited Documents:" (ignored);
 * search query: "Search:" (search query), "|||" and "\n" (next query). */
QUENLA_API void quenla_filter_options_handle_rag(FilterOptions* options) QUENLA_NOEXCEPT;
QUENLA_API void quenla_filter_options_handle_multi_hop(FilterOptions* options) QUENLA_NOEXCEPT;
QUENLA_API void quenla_filter_options_handle_search_query(FilterOptions* options) QUENLA_NOEXCEPT;

/* Each switches one flag on; nothing switches it off again:
 * stream_non_grounded_answer: emit non-grounded answer text;
 * stream_tool_actions: emit tool-call pieces and reasoning;
 * stream_processed_params: emit tool parameters as name and value pieces
 *   (processed_params) instead of raw argument text;
 * with_left_trimmed: trim leading white space of the output;
 * with_right_trimmed: hold back trailing white space, drop it at the end. */
QUENLA_API void quenla_filter_options_stream_non_grounded_answer(FilterOptions* options)
    QUENLA_NOEXCEPT;
QUENLA_API void quenla_filter_options_stream_tool_actions(FilterOptions* options) QUENLA_NOEXCEPT;
QUENLA_API void quenla_filter_options_stream_processed_params(FilterOptions* options)
    QUENLA_NOEXCEPT;
QUENLA_API void quenla_filter_options_with_left_trimmed(FilterOptions* options) QUENLA_NOEXCEPT;
QUENLA_API void quenla_filter_options_with_right_trimmed(FilterOptions* options) QUENLA_NOEXCEPT;

/* Sets whether XML entities in plix parameter bodies are decoded. */
QUENLA_API void quenla_filter_options_plix_decode_xml_text(FilterOptions* options,
                                                           bool value) QUENLA_NOEXCEPT;
/* Sets whether plix parameters use the nested value markup. */
QUENLA_API void quenla_filter_options_plix_nested_xml(FilterOptions* options,
                                                      bool value) QUENLA_NOEXCEPT;

/* Text is handed to the parsers only on every chunk_size-th write; 0 is
 * stored as given and acts as 1. */
QUENLA_API void quenla_filter_options_with_chunk_size(FilterOptions* options,
                                                      size_t chunk_size) QUENLA_NOEXCEPT;

/* Replace the inclusive stop sequences (kept in the output, which ends after
 * them) or the exclusive ones (cut from the output, which ends before them)
 * with copies of the `count` strings of `stops`, in order. Copies. A NULL
 * `stops` is a no-op; a count of 0 empties the list; a NULL element is
 * skipped. A text in both lists acts as an exclusive stop; a stop sequence
 * equal to a special token acts as the stop. */
QUENLA_API void quenla_filter_options_with_inclusive_stops(FilterOptions* options,
                                                           const char* const* stops,
                                                           size_t count) QUENLA_NOEXCEPT;
QUENLA_API void quenla_filter_options_with_exclusive_stops(FilterOptions* options,
                                                           const char* const* stops,
                                                           size_t count) QUENLA_NOEXCEPT;

/* Removes the special token equal (byte for byte, after the UTF-8 reading of
 * the conventions) to `token`, so that its text becomes ordinary text. An
 * absent token or a NULL `token` is a no-op. Borrows until it returns. Stop
 * sequences are not special tokens and are not removed this way. */
QUENLA_API void quenla_filter_options_remove_token(FilterOptions* options,
                                                   const char* token) QUENLA_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Filters
 * ---------------------------------------------------------------------- */

/* Returns a new filter made from a deep copy of `options` (copies: the
 * options may be changed or released at once without effect on the filter),
 * or from the default options when `options` is NULL. Never returns NULL.
 * Release with quenla_filter_free. */
QUENLA_API FilterImpl* quenla_filter_new(const FilterOptions* options) QUENLA_NOEXCEPT;

/* Releases the filter. NULL is a no-op. Results it returned stay valid. */
QUENLA_API void quenla_filter_free(FilterImpl* filter) QUENLA_NOEXCEPT;

/* Feeds one decoded token (or any piece of model output; "" is valid) to the
 * filter and returns what this write produced, merged into one record.
 * Borrows `text` until it returns. Returns NULL, doing nothing, when `filter`
 * or `text` is NULL.
 * Otherwise returns a new record: on success `result` holds the texts,
 * tool-call pieces, citations and search-query pieces of this write (an
 * empty result when it produced nothing, or when the filter has already
 * stopped); on an internal fault `result` is NULL and `error` holds its text,
 * and the filter stays usable and safe to free. A result text holding a NUL
 * byte is reported as an internal fault. Each write is decoded by itself: a
 * character split across two writes reads as one U+FFFD in each. Release
 * with quenla_aggregated_result_free. */
QUENLA_API CFilterResult* quenla_filter_write_decoded(FilterImpl* filter,
                                                      const char* text) QUENLA_NOEXCEPT;

/* Ends the stream: stops the filter and returns what it still held back,
 * as for quenla_filter_write_decoded. Returns NULL when `filter` is NULL.
 * Later writes return empty results. Release with
 * quenla_aggregated_result_free. */
QUENLA_API CFilterResult* quenla_filter_flush_partials(FilterImpl* filter) QUENLA_NOEXCEPT;

/* Releases a result of quenla_filter_write_decoded or
 * quenla_filter_flush_partials and everything reachable from it, success
 * and error records alike. NULL is a no-op. */
QUENLA_API void quenla_aggregated_result_free(CFilterResult* result) QUENLA_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Prompt rendering
 *
 * Each render function borrows its options record, and everything the
 * record points to, until it returns, and keeps no pointer into them. It
 * returns a new record, never NULL: on success `result` holds the prompt
 * and `error` is NULL; on failure `result` is NULL and `error` holds one of
 *   "null options pointer",
 *   "result contained null bytes" (the prompt held a NUL byte, for example
 *     from a template field; no prompt is returned),
 *   the renderer's error text, without prefix: "Template validation error:
 *     ..." (a conversation the templates cannot show, an unknown
 *     template_id, and for format 5 a Liquid template), "JSON
 *     serialization error: ..." (tool-call parameters that are not JSON),
 *     "Template parsing error: ..." (the template engine: syntax errors and
 *     errors raised while rendering, with line and column),
 *   "error message contained null bytes" (an error text that held one),
 *   or an internal-fault text: `template` or `template_jinja` that is not
 *     valid UTF-8, a NULL required string, an enumeration number outside
 *     its enumeration, multipart content nested deeper than 512 levels.
 * Release the record with quenla_render_result_free.
 *
 * Template choice: `template` is a Liquid template and `template_jinja` a
 * Jinja template; an empty text means "none, use the built-in one".
 *   Format 3: use_jinja false renders `template` with the Liquid engine
 *     (the built-in Velor 3 template when empty) and discards
 *     template_jinja; use_jinja true renders the Jinja template chosen by
 *     template_id ("vlr3-v1", "vlr3-v2", "vlr3-v3"), else `template_jinja`,
 *     else vlr3-v1, and discards `template`.
 *   Format 4: as format 3 with the built-in Velor 4 Liquid template and the
 *     ids "vlr4-v1", "vlr4-v2", "vlr4_hf" (also "vlr4-hf"); a non-empty
 *     `template_jinja` is kept even when use_jinja is false, but only the
 *     Jinja engine reads it.
 *   Format 5 always renders a Jinja template: the one of template_id
 *     ("vlr5", "vlr5-strict", "vlr5-no-escape"), else `template_jinja`, else
 *     vlr5. A caller's Liquid `template` (non-empty and not the built-in
 *     text) with use_jinja false and neither a template_id nor a
 *     template_jinja is refused with an error rather than ignored.
 * The template reads the conversation and the options as template
 * variables, and every member of additional_template_fields beside them.
 * Nothing is cached between calls: every call parses its template.
 *
 * Thread safe: calls share no state and may run at once, also over the
 * same options record, as long as nobody changes the record meanwhile.
 * ---------------------------------------------------------------------- */

/* Renders a prompt of format 3. See above. */
QUENLA_API CRenderResult* quenla_render_vlr3(const CRenderVlr3Options* options) QUENLA_NOEXCEPT;

/* Renders a prompt of format 4. See above. */
QUENLA_API CRenderResult* quenla_render_vlr4(const CRenderVlr4Options* options) QUENLA_NOEXCEPT;

/* Renders a prompt of format 5 from the options record of format 4, with
 * tool-call names written verbatim. See above. */
QUENLA_API CRenderResult* quenla_render_vlr5(const CRenderVlr4Options* options) QUENLA_NOEXCEPT;

/* Releases a result of the render functions, its prompt or error text
 * included, success and error records alike. NULL is a no-op. */
QUENLA_API void quenla_render_result_free(CRenderResult* result) QUENLA_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Vision output
 * ---------------------------------------------------------------------- */

/* Parses one complete output of a vision model: text with elements between
 * a line "[visual_element]" and a line "[/visual_element]", each described
 * by key lines "type:", "bbox:", "description:", "title:" and "html:".
 * Borrows `text` until it returns; it must be valid UTF-8 (no U+FFFD
 * replacement here). Returns a new record, never NULL: on success
 * `generation` holds the segments (segments NULL and 0 for an empty text);
 * otherwise `generation` is NULL and `error` is one of
 *   "null text pointer",
 *   "text is not valid UTF-8",
 *   "unclosed [visual_element] starting at byte offset N",
 *   "invalid bbox value: V" (V the trimmed value; a box is four 32-bit
 *     integers separated by commas),
 *   or an internal-fault text.
 * Thread safe. Release with quenla_vision_generation_free. */
QUENLA_API CVisionResult* quenla_parse_vision_generation(const char* text) QUENLA_NOEXCEPT;

/* Releases a result of quenla_parse_vision_generation and everything
 * reachable from it, success and error records alike. NULL is a no-op. */
QUENLA_API void quenla_vision_generation_free(CVisionResult* result) QUENLA_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#undef QUENLA_NOEXCEPT
#undef QUENLA_API

#endif /* QUENLA_H */
