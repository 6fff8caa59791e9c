// PyFilter: one streaming filter per object, fed by write_decoded and ended
// by flush_partials, or run over a whole output at once. The methods that
// feed or flush take the exclusive borrow, so Python code that runs while a
// call converts its arguments (a sequence's __iter__) cannot re-enter the
// filter.
// Tests: tests/python/test_filter.py, tests/python/test_equivalence.py.
#include <string>
#include <utility>
#include <vector>

#include "python_ffi/classes.h"

namespace quenla::python_ffi {

namespace {

using parsing::FilterOptions;

// Pairs a filter built from the options with the preset name that repr prints. The name must point
// to storage that outlives the object, such as the literal "custom" or the kVlr*Name arrays.
PyObject* new_filter_object(FilterOptions options, const char* name) {
  return wrap(FilterState{parsing::new_filter(std::move(options)), name});
}

// Returns a reference into the object's stored state. Every caller in this file is registered with
// Borrow::Exclusive, so the reference is used only while that call holds the filter.
parsing::FilterImpl& filter_of(PyObject* self) {
  return value_of<FilterState>(self).filter;
}

// Backs PyFilter(options). The shared borrow holds the options object while it is read, and clone
// gives the new filter its own copy, so the same PyFilterOptions can go on to build more filters.
// A failed borrow returns null before anything is built.
PyObject* construct(PyObject*, Arg* args) {
  BorrowGuard options_borrow(args[0].object, Borrow::Shared);
  if (!options_borrow.ok()) return nullptr;
  return new_filter_object(value_of<FilterOptions>(args[0].object).clone(), "custom");
}

// Preset is a FilterOptions member that applies one format in place. Name is a namespace-scope
// char array because a string literal cannot be a template argument. So
// factory<&FilterOptions::vlr3, kVlr3Name> makes a filter whose repr reads PyFilter("vlr3").
template <FilterOptions& (FilterOptions::*Preset)(), const char* Name>
PyObject* factory(PyObject*, Arg* args) {
  FilterOptions options;
  (options.*Preset)();
  // chunk_size is optional, since its Param row is marked true. It is set after the preset, so a
  // given value replaces the preset's choice. When it is absent, the preset's value stays.
  if (args[0].present) options.with_chunk_size(args[0].size);
  return new_filter_object(std::move(options), Name);
}

PyObject* write_decoded(PyObject* self, Arg* args) {
  FilterState& state = value_of<FilterState>(self);
  // The events buffer lives in the state and is reused across tokens. Clearing it first limits the
  // aggregated result to this token's events, and the vector keeps its capacity from one token to
  // the next.
  state.events.clear();
  state.filter.write_text(args[0].text, state.events);
  return wrap(parsing::aggregate_events(state.events));
}

PyObject* flush_partials(PyObject* self, Arg*) {
  return wrap(filter_of(self).flush_partials());
}

PyObject* process_full(PyObject* self, Arg* args) {
  return wrap(filter_of(self).process_full(args[0].texts));
}

PyObject* process_full_text(PyObject* self, Arg* args) {
  return wrap(filter_of(self).process_full_text(args[0].text));
}

// Turns the filter's vector<bool> into a Python list of the same length; for example, flags {true,
// false, true} become [True, False, True]. PyList_SET_ITEM takes over each new bool reference into
// a slot of the fresh list. If the list cannot be made, null is returned and no bools are created.
PyObject* classify_content_chunks(PyObject* self, Arg* args) {
  const std::vector<bool> flags = filter_of(self).classify_content_chunks(args[0].texts);
  Ref list(PyList_New(static_cast<Py_ssize_t>(flags.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), PyBool_FromLong(flags[i] ? 1 : 0));
  }
  // release hands the list's only reference to the caller; without it the Ref destructor would
  // free the result on return.
  return list.release();
}

PyObject* repr(PyObject* self) {
  // The borrow is taken only to read the name; if it cannot be had, repr returns null instead of
  // printing.
  BorrowGuard borrow(self, Borrow::Shared);
  if (!borrow.ok()) return nullptr;
  return PyUnicode_FromFormat("PyFilter(\"%s\")", value_of<FilterState>(self).name);
}

constexpr const char* kOwner = "PyFilter";
constexpr char kVlr3Name[] = "vlr3";
constexpr char kVlr4Name[] = "vlr4";
constexpr char kVlr5Name[] = "vlr5";

constexpr std::span<const Param> kNone{};
constexpr Param kOptions[] = {{"options", Conv::Options}};
constexpr Param kChunkSize[] = {{"chunk_size", Conv::Size, true}};
constexpr Param kDecodedToken[] = {{"decoded_token", Conv::Text}};
constexpr Param kTokenStrings[] = {{"token_strings", Conv::TextList}};
constexpr Param kText[] = {{"text", Conv::Text}};

// Builds each factory's docstring. The first line, name(chunk_size=None), is followed by "--" and
// a blank line, which is the CPython docstring convention from which the interpreter reads the
// signature.
#define QUENLA_FACTORY_DOC(name, format)                      \
  name "(chunk_size=None)\n--\n\nCreate a filter for " format \
       ".\n\n# Arguments\n\n"                                 \
       "* `chunk_size` - Characters to buffer before emitting (default: 1)"

// __new__ is kept out of the methods table. class_spec passes it through new_entry<kNew>, and it
// takes the options object as its one argument.
constexpr Method kNew{"__new__", kOwner, nullptr, kOptions, Borrow::None, Kind::New, construct};
// The factories are Static and take no borrow, because they read no existing instance.
constexpr Method kVlr3{
    "vlr3",       kOwner,       QUENLA_FACTORY_DOC("vlr3", "Velor 3 format"), kChunkSize,
    Borrow::None, Kind::Static, factory<&FilterOptions::vlr3, kVlr3Name>};
constexpr Method kVlr4{
    "vlr4",       kOwner,       QUENLA_FACTORY_DOC("vlr4", "Velor 4 format"), kChunkSize,
    Borrow::None, Kind::Static, factory<&FilterOptions::vlr4, kVlr4Name>};
constexpr Method kVlr5{"vlr5",
                       kOwner,
                       QUENLA_FACTORY_DOC("vlr5", "Velor 5 format (plix-tagged tool calls)"),
                       kChunkSize,
                       Borrow::None,
                       Kind::Static,
                       factory<&FilterOptions::vlr5, kVlr5Name>};

#undef QUENLA_FACTORY_DOC

// Exclusive, as are the four rows after it: each of these calls reaches filter_of or the shared
// events buffer, which no other call may touch in the meantime.
constexpr Method kWriteDecoded{"write_decoded",
                               kOwner,
                               "write_decoded($self, decoded_token)\n--\n\n"
                               "Process a decoded token and return an aggregated result.",
                               kDecodedToken,
                               Borrow::Exclusive,
                               Kind::Instance,
                               write_decoded};
constexpr Method kFlushPartials{"flush_partials",
                                kOwner,
                                "flush_partials($self)\n--\n\nFlush any buffered partial outputs.",
                                kNone,
                                Borrow::Exclusive,
                                Kind::Instance,
                                flush_partials};
constexpr Method kProcessFull{
    "process_full",
    kOwner,
    "process_full($self, token_strings)\n--\n\n"
    "Process a complete output token-by-token and return a single result\n"
    "with fully accumulated tool calls.",
    kTokenStrings,
    Borrow::Exclusive,
    Kind::Instance,
    process_full};
constexpr Method kProcessFullText{
    "process_full_text",
    kOwner,
    "process_full_text($self, text)\n--\n\n"
    "Process a complete model output string in one call.\n"
    "\n"
    "The text is split at special-token boundaries inside the library, so\n"
    "no tokenizer is needed.",
    kText,
    Borrow::Exclusive,
    Kind::Instance,
    process_full_text};
constexpr Method kClassifyContentChunks{"classify_content_chunks",
                                        kOwner,
                                        "classify_content_chunks($self, token_strings)\n--\n\n"
                                        "Classify decoded chunks by whether they emit content.",
                                        kTokenStrings,
                                        Borrow::Exclusive,
                                        Kind::Instance,
                                        classify_content_chunks};

}  // namespace

// The methods array is static because the type keeps pointers into it. It ends with the all-null
// row that marks the end of a PyMethodDef table.
template <>
ClassSpec class_spec<FilterState>() {
  static PyMethodDef methods[] = {
      method_def<kVlr3>(),
      method_def<kVlr4>(),
      method_def<kVlr5>(),
      method_def<kWriteDecoded>(),
      method_def<kFlushPartials>(),
      method_def<kProcessFull>(),
      method_def<kProcessFullText>(),
      method_def<kClassifyContentChunks>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // The object size and the deallocator both name Box<FilterState>, so the stored state type and
  // its destruction stay paired.
  return {"PyFilter",
          "PyFilter(options)\n--\n\n"
          "Streaming filter for parsing Zanthe model outputs.\n"
          "\n"
          "Create filters using `PyFilterOptions` or factory methods.\n"
          "\n"
          "# Example with options\n"
          "\n"
          "```python\n"
          "options = PyFilterOptions().vlr3().with_chunk_size(10)\n"
          "f = PyFilter(options)\n"
          "```\n"
          "\n"
          "# Example with factory methods\n"
          "\n"
          "```python\n"
          "f = PyFilter.vlr3()\n"
          "for token in tokens:\n"
          "    result = f.write_decoded(token)\n"
          "    if result.content:\n"
          "        print(result.content)\n"
          "final = f.flush_partials()\n"
          "```",
          sizeof(Box<FilterState>),
          dealloc_box<FilterState>,
          new_entry<kNew>,
          repr,
          methods,
          nullptr};
}

}  // namespace quenla::python_ffi
