// The six result classes: read-only views of one library value each, with
// one property per field. Every read builds new Python values; a list of
// records is copied and each copy wrapped in a new object, so nothing a read
// returns can change the stored value or another read's objects.
// Tests: tests/python/test_results.py.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python_ffi/classes.h"

namespace quenla::python_ffi {

namespace {

using parsing::AccumulatedToolCall;
using parsing::FilterAggregatedResult;
using parsing::FilterCitation;
using parsing::FilterToolParameter;
using parsing::SearchQueryDelta;
using parsing::Source;

// ---- Field values to new Python values ----

PyObject* to_python(std::uint64_t value) {
  // Each to_python overload turns one field type into a new Python object, or returns nullptr when
  // building it fails; the getter below picks the overload from the declared type of the member it
  // reads.
  return new_int(value);
}
PyObject* to_python(bool value) {
  // PyBool_FromLong returns a new reference to True or False, so the flag needs no object of its
  // own.
  return PyBool_FromLong(value ? 1 : 0);
}
PyObject* to_python(const std::string& text) {
  return new_str(text);
}

// A SmallString is passed as its view, so its characters reach the Python str the same way a
// std::string's do.
template <std::size_t N>
PyObject* to_python(const util::SmallString<N>& text) {
  return new_str(text.view());
}

PyObject* to_python(const std::optional<std::string>& text) {
  // Py_RETURN_NONE adds a reference to None and returns it, so an absent text reads as None, not
  // as an empty str.
  if (!text) Py_RETURN_NONE;
  return new_str(*text);
}

template <class Item>
PyObject* list_of(const std::vector<Item>& items) {
  // PyList_New leaves every slot empty; Ref owns the list, so an early return drops it together
  // with the items already placed. An empty vector gives an empty list.
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = to_python(items[i]);
    // Returning nullptr here leaves the list to Ref, which frees the partly filled list.
    if (item == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the item's reference and checks no bounds; i stays below the size
    // the list was made with.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  // release hands the one reference to the caller, so Ref's destructor does not free the finished
  // list.
  return list.release();
}

// A non-template overload wins over the record template below, so a vector of numbers or strings
// becomes a list of ints or strs instead of a list of wrapped records.
PyObject* to_python(const std::vector<std::uint64_t>& values) {
  return list_of(values);
}
PyObject* to_python(const std::vector<std::string>& texts) {
  return list_of(texts);
}

// Records: a deep copy of the list, each copy moved into a new object.
template <class Record>
PyObject* to_python(const std::vector<Record>& records) {
  // wrap receives each record by move, so the stored vector is copied first; moving out of it
  // directly would empty the value that later reads see. For example, a result holding 2 citations
  // copies both on each read and builds 2 new objects each time.
  std::vector<Record> copy = records;
  Ref list(PyList_New(static_cast<Py_ssize_t>(copy.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    // On nullptr the copy and the partly filled list are dropped as the function returns.
    PyObject* item = wrap(std::move(copy[i]));
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// The lists that a citation keeps in itself read as the lists they stand for.
template <class Item, std::size_t N>
PyObject* to_python(const util::SmallVector<Item, N>& items) {
  // The SmallVector is converted into a std::vector first, and overload resolution then chooses
  // the element path or the record path for that vector.
  return to_python(static_cast<std::vector<Item>>(items));
}

// The getter of one field: a shared borrow (never refused: nothing borrows
// a result exclusively), then a new value.
template <class T, auto Field>
PyObject* get(PyObject* self, void*) {
  BorrowGuard borrow(self, Borrow::Shared);
  if (!borrow.ok()) return nullptr;
  // The borrow lives until this line returns, so the member stays under the shared borrow while it
  // is read. Field is a pointer to a member of T, applied to the stored value with .*; the
  // conversion runs inside guarded.
  return guarded([&] { return to_python(value_of<T>(self).*Field); });
}

// The setter slot is nullptr, so CPython makes the attribute read-only and raises AttributeError
// on assignment.
template <class T, auto Field>
PyGetSetDef property(const char* name, const char* doc) {
  return {name, get<T, Field>, nullptr, doc, nullptr};
}

// Every result class has the same shape: its instances are Box<T> in size and are freed through
// dealloc_box<T>. `getset` must end with kEnd.
template <class T>
ClassSpec result_class(const char* name, const char* doc, PyGetSetDef* getset) {
  return {name, doc, sizeof(Box<T>), dealloc_box<T>, nullptr, nullptr, nullptr, getset};
}

// CPython reads a getset table until it reaches an entry whose name is null.
constexpr PyGetSetDef kEnd = {nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The order of the entries in this table is the order in which CPython defines the properties on
// the type.
template <>
ClassSpec class_spec<FilterAggregatedResult>() {
  using T = FilterAggregatedResult;
  // The table is static because the type keeps a pointer to it for as long as the type exists. It
  // is built once, on the first call.
  static PyGetSetDef getset[] = {
      property<T, &T::content>("content", "Non-reasoning text content, if any."),
      property<T, &T::reasoning>("reasoning", "Reasoning/thinking text content, if any."),
      property<T, &T::tool_calls>(
          "tool_calls", "Tool call deltas (streaming) or accumulated tool calls (unary)."),
      property<T, &T::citations>("citations", "Citations extracted from the text."),
      property<T, &T::search_queries>("search_queries",
                                      "Search query deltas extracted from the stream."),
      kEnd,
  };
  // The docstring's "\n" marks the place where help() breaks the line.
  return result_class<T>("FilterAggregatedResult",
                         "Aggregated result from filter processing, separating content, "
                         "reasoning,\ntool calls, citations, and search queries.",
                         getset);
}

template <>
ClassSpec class_spec<AccumulatedToolCall>() {
  using T = AccumulatedToolCall;
  // index and processed_params read through the same getter as every other field; the overload
  // that the member's type selects decides the Python type.
  static PyGetSetDef getset[] = {
      property<T, &T::index>("index", "Index of this tool call in the sequence."),
      property<T, &T::id>("id", "Tool call ID."),
      property<T, &T::name>("name", "Tool name."),
      property<T, &T::arguments>("arguments", "JSON-encoded arguments string."),
      property<T, &T::processed_params>(
          "processed_params", "Structured parameters (if `stream_processed_params` is enabled)."),
      kEnd,
  };
  return result_class<T>("AccumulatedToolCall", "A tool call accumulated from one or more deltas.",
                         getset);
}

template <>
ClassSpec class_spec<SearchQueryDelta>() {
  using T = SearchQueryDelta;
  // Two properties plus the terminator entry.
  static PyGetSetDef getset[] = {
      property<T, &T::index>("index", "Index of this search query."),
      property<T, &T::text>("text", "Search query text."),
      kEnd,
  };
  return result_class<T>("SearchQueryDelta", "A search query delta extracted from the stream.",
                         getset);
}

template <>
ClassSpec class_spec<FilterToolParameter>() {
  using T = FilterToolParameter;
  static PyGetSetDef getset[] = {
      property<T, &T::name>("name", "Parameter name"),
      property<T, &T::value_delta>("value_delta",
                                   "Incremental parameter value (may be partial JSON)"),
      kEnd,
  };
  // The docstring carries a C++ example; its escaped quotes appear as plain quotes in the Python
  // text.
  return result_class<T>(
      "FilterToolParameter",
      "A parsed tool parameter update.\n"
      "\n"
      "When `stream_processed_params` is enabled, parameters are parsed into\n"
      "name-value pairs. The value is streamed incrementally as `value_delta`.\n"
      "\n"
      "# Examples\n"
      "\n"
      "```cpp\n"
      "FilterToolParameter param{.name = \"query\", .value_delta = \"\\\"hello\"};\n"
      "```",
      getset);
}

template <>
ClassSpec class_spec<FilterCitation>() {
  using T = FilterCitation;
  // Five properties, each read through its own instantiation of get with the matching member
  // pointer.
  static PyGetSetDef getset[] = {
      property<T, &T::start_index>(
          "start_index",
          "Character index where the citation starts in the overall text output.\n"
          "For example, in \"Hello world\", if \"world\" is cited, `start_index` would be 6."),
      property<T, &T::end_index>(
          "end_index",
          "Character index where the citation ends (exclusive) in the overall text output.\n"
          "For example, in \"Hello world\", if \"world\" is cited, `end_index` would be 11."),
      property<T, &T::text>("text", "The actual cited text content"),
      property<T, &T::sources>("sources", "Source documents/results that ground this citation"),
      property<T, &T::is_thinking>("is_thinking",
                                   "True if this citation appears in a thinking/reasoning block"),
      kEnd,
  };
  // Adjacent string literals join into one docstring at compile time.
  return result_class<T>(
      "FilterCitation",
      "A citation parsed from the model output with source attribution.\n"
      "\n"
      "Citations show which parts of the generated text are grounded in specific\n"
      "source documents or tool results. Their indices are character positions\n"
      "into the overall text output.\n"
      "\n"
      "# Format Support\n"
      "\n"
      "- Legacy: `<zv: 1,2>text</zv: 1,2>` (one tool call, several results)\n"
      "- VLR3+: `<zv>text</zv: 0:[1,2],1:[0]>` (several tool calls with result indices)\n"
      "\n"
      "# Examples\n"
      "\n"
      "```cpp\n"
      "FilterCitation citation{\n"
      "    .start_index = 6,\n"
      "    .end_index = 11,\n"
      "    .text = \"world\",\n"
      "    .sources = {Source{.tool_call_index = 0, .tool_result_indices = {0, 1}}},\n"
      "    .is_thinking = false,\n"
      "};\n"
      "```",
      getset);
}

template <>
ClassSpec class_spec<Source>() {
  using T = Source;
  // Three properties; each read of a list field builds a new Python list, so changing that list
  // does not change the Source.
  static PyGetSetDef getset[] = {
      property<T, &T::tool_call_index>("tool_call_index",
                                       "Index of the tool call that produced these results"),
      property<T, &T::tool_result_indices>("tool_result_indices",
                                           "Indices of specific results from this tool call"),
      property<T, &T::document_ids>(
          "document_ids",
          "Original document identifiers aligned 1-to-1 with\n"
          "`tool_result_indices`, resolved via the lookup table the parser was\n"
          "configured with (see\n"
          "[`FilterOptions::with_message_history`](quenla::parsing::FilterOptions::"
          "with_message_history)). Empty when\n"
          "no lookup was configured, or when a specific index falls outside\n"
          "the table (in which case the corresponding entry is an empty string)."),
      kEnd,
  };
  // Source is built with the same result_class shape as the other five classes.
  return result_class<T>(
      "Source",
      "Source attribution for a citation.\n"
      "\n"
      "Identifies which tool call, and which of its results, a citation cites.\n"
      "One citation may cite several sources.\n"
      "\n"
      "# Examples\n"
      "\n"
      "```cpp\n"
      "Source source{.tool_call_index = 0, .tool_result_indices = {0, 1, 2}, .document_ids = {}};\n"
      "```",
      getset);
}

}  // namespace quenla::python_ffi
