// quenla::jinja — a Jinja template engine for chat templates.
//
// Usage:
//   quenla::jinja::Environment env;
//   env.trim_blocks = true;
//   env.lstrip_blocks = true;
//   auto result = env.render("Hello {{ name }}!", context);  // context: ordered_json object
//   if (result.ok()) use(result.value()); else report(result.error().to_string());
//
// The engine follows Python jinja2 3.1 (sandboxed, no autoescaping, lenient
// undefined values) for the statements, expressions, filters, tests and
// globals that chat templates use. A template is untrusted input: there is no
// file, environment, clock or network access (include, import and extends
// fail), and nesting, recursion, loop work, ranges and sizes are bounded by
// `Limits`, so every runaway template ends in an Error, never a crash.
// Running out of memory is not a template error: std::bad_alloc propagates.
//
// Tests: tests/jinja/engine_test.cpp, tests/jinja/limits_test.cpp and the
// differential corpus against jinja2, tests/differential/jinja/.
//
// Thread safety: an Environment may be used by any number of threads at once
// for rendering once it is set up (the host's functions and filters must then
// allow concurrent calls); add_filter, add_global_function, add_global_value
// and add_template must not run concurrently with anything else on the same
// Environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jinja/error.h"
#include "jinja/value.h"
#include "util/result.h"

namespace quenla::jinja {

class Object;

// Either the rendered text or an Error.
using RenderResult = Result<std::string, Error>;

// What a host function or custom filter returns: a value, or an error
// message (`return Err("message");`). An error fails the render with exactly
// that message, at the position of the call (so a host's
// `raise_exception(message)` ends the render with the template's own
// message).
using CallResult = Result<Value, std::string>;

// A custom filter: the filtered value and the call's arguments, positional
// and keyword (`x | f(1, key=2)`). The values borrow from the render and
// must not be kept after the call returns; a returned value must not borrow
// from them either, unless it borrows from the render context or from the
// environment's own storage.
using FilterFunction = std::function<CallResult(const Value& input, const CallArgs& args)>;

// A global function of the host, called from a template as `name(...)`,
// with the same rules for its arguments and its result as a filter.
using GlobalFunction = std::function<CallResult(const CallArgs& args)>;

struct Limits {
  // Nesting of expressions (parentheses, operators, filter chains) in a template.
  uint32_t max_expression_depth = 256;
  // Nesting of blocks (if, for, macro, ...) in a template.
  uint32_t max_block_depth = 256;
  // Nesting of evaluation at render time, macro calls included.
  uint32_t max_render_depth = 2000;
  // Stack bytes a parse or a render may use: a backstop for the depth limits
  // above, whose cost per level differs by build.
  size_t max_stack_bytes = size_t{1} << 20;
  // Work in one render, in units of about one evaluation step: a statement,
  // an expression or a loop iteration is one unit, a macro call eight, an
  // item of a list made by the render four, and every four bytes produced,
  // copied or scanned one. The default lets a render run for about a second
  // at most, and a real chat template uses a small fraction of it.
  uint64_t max_work = 10'000'000;
  // Items of range().
  int64_t max_range = 100'000;
  // Bytes of any string and of the output; items of any list.
  size_t max_string_bytes = size_t{256} << 20;
  size_t max_list_items = size_t{4} << 20;
};

class Template;

class Environment {
 public:
  Environment();
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  bool trim_blocks = false;
  bool lstrip_blocks = false;
  // When false, one newline at the very end of a template is dropped.
  bool keep_trailing_newline = false;
  Limits limits;

  // Registers (or replaces, built-ins included) the filter `name`. Filters
  // are resolved when a template is parsed, so add them first.
  void add_filter(std::string name, FilterFunction fn);
  // The filter registered under `name`, or null; valid until the next add_filter.
  const FilterFunction* custom_filter(std::string_view name) const;

  // Registers (or replaces, built-ins such as `range` included) a global
  // function or a global value: a name every template of this environment
  // sees unless the render context or the template itself defines it. The
  // engine has no globals of its own beyond jinja2's built-in ones (range,
  // dict, namespace, cycler, joiner): functions such as `raise_exception`
  // or `strftime_now` belong to the host, which registers them here.
  // Globals are looked up at render time.
  void add_global_function(std::string name, GlobalFunction fn);
  void add_global_value(std::string name, Json value);
  // Sets `out` to the global `name` (the host's first, then the built-in
  // ones) and returns true, or returns false when there is none. A value
  // found borrows from this environment.
  bool find_global(std::string_view name, Value& out) const;

  // Parses `source` and keeps it under `name` (replacing any template of that
  // name). Returns the syntax error, if any; the template is then not added.
  std::optional<Error> add_template(std::string name, std::string source);
  bool has_template(std::string_view name) const;

  // Renders the template added under `name` with `context`, which must be a
  // JSON object (its members are the template's variables) and is only read.
  // An unknown name is an Error.
  RenderResult render_template(std::string_view name, const Json& context) const;
  // The same with a context built as the engine's values: a dict value
  // (Value::dict) whose string keys are the template's variables, or a JSON
  // value (Value::json). A caller builds it without copies by moving in what
  // it made (Value::string, Value::list and Value::dict take their contents
  // by value; List and Dict::items are vectors to reserve), or by borrowing
  // storage that outlives the render (Value::borrowed_string, Value::json).
  // Unlike a JSON context, such a value's strings, lists and dicts are
  // counted without atomics: it must not be rendered, copied or freed by two
  // threads at once (build one per render, or one per thread).
  RenderResult render_template(std::string_view name, const Value& context) const;

  // Parses and renders `source` in one call.
  //
  // Syntax errors, template errors, limits and a failing custom filter come
  // back as an Error, and a failed render returns no partial output. Only an
  // internal fault (a broken invariant, a host function that throws) or
  // running out of memory is thrown, for the library's front door to handle.
  RenderResult render(std::string_view source, const Json& context) const;
  RenderResult render(std::string_view source, const Value& context) const;

 private:
  std::map<std::string, FilterFunction, std::less<>> custom_filters_;
  // A host global: a function object (callable from templates) or a value.
  struct Global {
    std::unique_ptr<Object> function;
    Json value;
  };
  std::map<std::string, Global, std::less<>> globals_;
  std::map<std::string, std::shared_ptr<const Template>, std::less<>> templates_;
};

}  // namespace quenla::jinja
