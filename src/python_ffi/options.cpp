// PyFilterOptions: an immutable builder over FilterOptions. Every method
// copies the receiver's options, applies one preset or setter to the copy
// and returns it in a new object; the receiver never changes, so its methods
// take shared borrows only.
// Tests: tests/python/test_options.py.
#include <string>
#include <utility>
#include <vector>

#include "conversation/records.h"
#include "json/json.h"
#include "python_ffi/classes.h"
#include "python_ffi/to_json.h"

namespace quenla::python_ffi {

namespace {

using parsing::FilterOptions;

// Wraps a finished FilterOptions in a new PyFilterOptions object; every builder method ends here
// with its changed copy.
PyObject* new_options(FilterOptions options) {
  return wrap(std::move(options));
}

// A method whose effect is one change to the copy.
template <auto Change>
PyObject* changed(PyObject* self, Arg* args) {
  // Change is a captureless lambda passed as a template argument, one per QUENLA_OPTIONS_METHOD
  // row. It edits only the clone, so base.vlr3() returns a new object with the preset applied and
  // base keeps its previous options.
  FilterOptions copy = value_of<FilterOptions>(self).clone();
  Change(copy, args);
  return new_options(std::move(copy));
}

// Reads `object` (absent or None: an empty list) as JSON and then as a list
// by `read`; a failure raises ValueError "Invalid {what}: {message}".
template <class T, class Read>
bool read_list_argument(const Arg& arg, const char* what, std::vector<T>& out, Read read) {
  // An absent argument leaves out as the caller made it (an empty vector) and counts as success. A
  // present one goes through JSON first. The prefix, such as "Invalid messages: ", is used both by
  // to_json_argument and by the read failure below, so errors from the two stages look alike.
  if (!arg.present) return true;
  json::JsonValue value;
  if (!to_json_argument(arg.object, value, std::string("Invalid ") + what + ": ")) return false;
  auto read_result = read(value);
  if (!read_result) {
    raise_error(PyExc_ValueError,
                std::string("Invalid ") + what + ": " + read_result.error().text());
    return false;
  }
  out = std::move(*read_result);
  return true;
}

PyObject* with_message_history(PyObject* self, Arg* args) {
  // Both arguments are read before the receiver is cloned, and messages before documents. So a bad
  // messages list is the error raised first, and a failure of either argument produces no new
  // object.
  std::vector<conversation::Message> messages;
  if (!read_list_argument(args[0], "messages", messages, [](const json::JsonValue& v) {
        return conversation::read_messages(v);
      })) {
    return nullptr;
  }
  std::vector<json::JsonObject> documents;
  if (!read_list_argument(args[1], "documents", documents, [](const json::JsonValue& v) {
        return conversation::read_json_objects(v);
      })) {
    return nullptr;
  }
  FilterOptions copy = value_of<FilterOptions>(self).clone();
  // Receives both lists, empty for any argument not given; the receiver's own options are left
  // unchanged.
  copy.with_message_history(messages, documents);
  return new_options(std::move(copy));
}

// Backs PyFilterOptions(). It takes no arguments and starts from default FilterOptions, to which
// presets such as vlr3 are then applied by chaining.
PyObject* construct(PyObject* type, Arg*) {
  (void)type;
  return new_options(FilterOptions());
}

PyObject* repr(PyObject* self) {
  BorrowGuard borrow(self, Borrow::Shared);  // refuses an instance without options
  if (!borrow.ok()) return nullptr;
  return PyUnicode_FromString("PyFilterOptions(...)");
}

constexpr const char* kOwner = "PyFilterOptions";

// Each Param row gives the Python keyword and the converter that fills the matching Arg field, as
// the lambdas below read it: size for Conv::Size, texts for TextList, flag for Bool and text for
// Text.
constexpr Param kSize[] = {{"size", Conv::Size}};
constexpr Param kStops[] = {{"stops", Conv::TextList}};
constexpr Param kEnabled[] = {{"enabled", Conv::Bool}};
constexpr Param kToken[] = {{"token", Conv::Text}};
// Both history arguments are optional (third field true) and use Conv::Any. They arrive as objects
// and are turned into JSON by read_list_argument.
constexpr Param kHistory[] = {{"messages", Conv::Any, true}, {"documents", Conv::Any, true}};

// A row of a method that applies `Change` to the copy.
#define QUENLA_OPTIONS_METHOD(row, name, doc, params, ...) \
  constexpr Method row{name,                               \
                       kOwner,                             \
                       name "($self" doc,                  \
                       params,                             \
                       Borrow::Shared,                     \
                       Kind::Instance,                     \
                       changed<[](FilterOptions& o, [[maybe_unused]] Arg* a) { __VA_ARGS__; }>};

// Empty parameter list, for methods that take only self.
constexpr std::span<const Param> kNone{};

// A Kind::New row, reached through new_entry<kNew> in class_spec rather than through the methods
// table.
constexpr Method kNew{"__new__", kOwner, nullptr, kNone, Borrow::None, Kind::New, construct};

// Each use defines one row. The doc argument completes the signature begun by name "($self":
// "vlr3" with ")\n--..." gives "vlr3($self)\n--...", and ", size)..." gives
// "with_chunk_size($self, size)". The trailing arguments become the lambda body, where o is the
// copy and a the converted arguments. Rows without parameters never read a, hence
// [[maybe_unused]].
QUENLA_OPTIONS_METHOD(kVlr3, "vlr3", ")\n--\n\nConfigure for Velor 3 format.", kNone, o.vlr3())
QUENLA_OPTIONS_METHOD(kVlr4, "vlr4", ")\n--\n\nConfigure for Velor 4 format.", kNone, o.vlr4())
QUENLA_OPTIONS_METHOD(kVlr5, "vlr5",
                      ")\n--\n\nConfigure for Velor 5 format (plix-tagged tool calls).", kNone,
                      o.vlr5())
QUENLA_OPTIONS_METHOD(kRag, "rag", ")\n--\n\nConfigure for RAG format.", kNone, o.handle_rag())
QUENLA_OPTIONS_METHOD(kMultiHop, "multi_hop", ")\n--\n\nConfigure for multi-hop reasoning format.",
                      kNone, o.handle_multi_hop())
QUENLA_OPTIONS_METHOD(kSearchQuery, "search_query",
                      ")\n--\n\nConfigure for search query extraction.", kNone,
                      o.handle_search_query())
QUENLA_OPTIONS_METHOD(kWithChunkSize, "with_chunk_size",
                      ", size)\n--\n\nSet the chunk size for output batching.", kSize,
                      o.with_chunk_size(a[0].size))
QUENLA_OPTIONS_METHOD(kWithLeftTrimmed, "with_left_trimmed",
                      ")\n--\n\nEnable left trimming of whitespace.", kNone, o.with_left_trimmed())
QUENLA_OPTIONS_METHOD(kWithRightTrimmed, "with_right_trimmed",
                      ")\n--\n\nEnable right trimming of whitespace.", kNone,
                      o.with_right_trimmed())
QUENLA_OPTIONS_METHOD(kWithInclusiveStops, "with_inclusive_stops",
                      ", stops)\n--\n\nAdd inclusive stop sequences.", kStops,
                      o.with_inclusive_stops(std::move(a[0].texts)))
QUENLA_OPTIONS_METHOD(kWithExclusiveStops, "with_exclusive_stops",
                      ", stops)\n--\n\nAdd exclusive stop sequences.", kStops,
                      o.with_exclusive_stops(std::move(a[0].texts)))
QUENLA_OPTIONS_METHOD(kStreamToolActions, "stream_tool_actions",
                      ")\n--\n\nEnable streaming of tool actions.", kNone, o.stream_tool_actions())
QUENLA_OPTIONS_METHOD(kStreamProcessedParams, "stream_processed_params",
                      ")\n--\n\nEnable streaming of processed tool parameters.", kNone,
                      o.stream_processed_params())
QUENLA_OPTIONS_METHOD(kStreamNonGroundedAnswer, "stream_non_grounded_answer",
                      ")\n--\n\nEnable streaming of non-grounded answers.", kNone,
                      o.stream_non_grounded_answer())
QUENLA_OPTIONS_METHOD(kNoTools, "no_tools",
                      ")\n--\n\nDisable tool call parsing by removing the action tokens.", kNone,
                      o.no_tools())
QUENLA_OPTIONS_METHOD(kPlixDecodeXmlText, "plix_decode_xml_text",
                      ", enabled)\n--\n\n"
                      "Enable or disable XML entity decoding for plix parameter bodies.\n"
                      "\n"
                      "Does not change nested vs flat parsing. vlr5 defaults to false; pass\n"
                      "`True` with `plix_nested_xml(False)` for vlr5-strict.",
                      kEnabled, o.plix_decode_xml_text(a[0].flag))
QUENLA_OPTIONS_METHOD(kPlixNestedXml, "plix_nested_xml",
                      ", enabled)\n--\n\n"
                      "Enable or disable nested `<plix:value>` plix parameter parsing.\n"
                      "\n"
                      "Nested is the vlr5 default. Pass `False` for vlr5-no-escape; chain\n"
                      "`plix_decode_xml_text(True)` for vlr5-strict.",
                      kEnabled, o.plix_nested_xml(a[0].flag))
QUENLA_OPTIONS_METHOD(
    kStartInAnswer, "start_in_answer",
    ")\n--\n\nStart parsing in grounded-answer (content) mode instead of the preset default.",
    kNone, o.start_in_answer())
QUENLA_OPTIONS_METHOD(kRemoveToken, "remove_token",
                      ", token)\n--\n\nRemove a special token from the token map.", kToken,
                      o.remove_token(a[0].text))

#undef QUENLA_OPTIONS_METHOD

constexpr Method kWithMessageHistory{
    "with_message_history",
    kOwner,
    "with_message_history($self, messages=None, documents=None)\n--\n\n"
    "Configure the parser with the `messages` and `documents` that will\n"
    "be rendered into the prompt, so it can resolve citation indices\n"
    "back to their original document identifiers.\n"
    "\n"
    "The parser walks the message history exactly the way the renderer does,\n"
    "builds a lookup table indexed by `[tool_call_index][tool_result_index]`,\n"
    "and uses it to fill `Source.document_ids` on every citation it emits.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `messages` \u2014 optional, defaults to `[]`. The same message shape as\n"
    "  `render_vlr3` / `render_vlr4`.\n"
    "* `documents` \u2014 optional, defaults to `[]`. Top-level documents, in the\n"
    "  shape used for rendering.\n"
    "\n"
    "This method is best-effort: errors in the template shape of `messages`\n"
    "(a missing `tool_call_id`, an empty or duplicate `id`, `tool_calls` on a\n"
    "role other than chatbot) are the renderer's concern and do not raise here.\n"
    "Only failures to read the arguments (for example `messages` not being a\n"
    "list, or an item missing a required field) raise `ValueError`.\n"
    "\n"
    "# Example\n"
    "\n"
    "```python\n"
    "options = PyFilterOptions().vlr3().with_message_history(\n"
    "    messages=[{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"Hi\"}]}],\n"
    "    documents=[{\"id\": \"doc-a\", \"text\": \"...\"}, {\"id\": \"doc-b\", \"text\": "
    "\"...\"}],\n"
    ")\n"
    "f = PyFilter(options)\n"
    "# Citations produced by `f` have `source.document_ids` filled in\n"
    "# with \"doc-a\" / \"doc-b\".\n"
    "```",
    kHistory,
    Borrow::Shared,
    Kind::Instance,
    with_message_history};

}  // namespace

// Registers PyFilterOptions. Every row in its methods table uses Borrow::Shared, since none of
// them changes the receiver, and the object size and deallocator both name Box<FilterOptions>.
template <>
ClassSpec class_spec<FilterOptions>() {
  // Static so the pointers the type keeps stay valid. The all-null row ends the table and must
  // stay last.
  static PyMethodDef methods[] = {
      method_def<kVlr3>(),
      method_def<kVlr4>(),
      method_def<kVlr5>(),
      method_def<kRag>(),
      method_def<kMultiHop>(),
      method_def<kSearchQuery>(),
      method_def<kWithChunkSize>(),
      method_def<kWithLeftTrimmed>(),
      method_def<kWithRightTrimmed>(),
      method_def<kWithInclusiveStops>(),
      method_def<kWithExclusiveStops>(),
      method_def<kStreamToolActions>(),
      method_def<kStreamProcessedParams>(),
      method_def<kStreamNonGroundedAnswer>(),
      method_def<kNoTools>(),
      method_def<kPlixDecodeXmlText>(),
      method_def<kPlixNestedXml>(),
      method_def<kStartInAnswer>(),
      method_def<kRemoveToken>(),
      method_def<kWithMessageHistory>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // __new__ comes through new_entry<kNew>, and repr is the one above that prints a fixed text once
  // its borrow succeeds.
  return {"PyFilterOptions",
          "PyFilterOptions()\n--\n\n"
          "Configuration builder for creating filters.\n"
          "\n"
          "Use the builder pattern to configure filter behavior.\n"
          "\n"
          "# Example\n"
          "\n"
          "```python\n"
          "options = PyFilterOptions().vlr3().with_chunk_size(10)\n"
          "f = PyFilter(options)\n"
          "```",
          sizeof(Box<FilterOptions>),
          dealloc_box<FilterOptions>,
          new_entry<kNew>,
          repr,
          methods,
          nullptr};
}

}  // namespace quenla::python_ffi
