// The Liquid template engine: parse a template and render it against a
// context in one call. The context is a JSON object, or an object of the
// engine's own values (value.h), which a caller builds without a detour
// through JSON and may share between renders.
//
// Usage:
//   nlohmann::ordered_json ctx = {{"name", "Ada"}};
//   quenla::liquid::RenderResult r = quenla::liquid::render("Hi {{ name }}!", ctx);
//   if (r.ok()) use(r.value()); else report(r.error().to_string());
//
// The language is Liquid with its standard tags and filters. Templates are
// untrusted input: the engine reads no files, clock or environment (`date`,
// `include` and `render` fail with an error), and every resource a template
// can claim is bounded by `Limits`. Failures are returned, never thrown;
// only an internal fault or running out of memory (std::bad_alloc) is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "liquid/value.h"
#include "util/result.h"
#include "util/template_error.h"

namespace quenla::liquid {

// A parse or render failure, placed in the template text
// (util/template_error.h); a failure that concerns the context rather than
// the template has no place.
struct Error : util::TemplateError {};

// Bounds on what one render may claim. The defaults sit far above any real
// prompt template, so that only runaway templates meet them.
struct Limits {
  // Nesting of blocks, brackets and ranges in a template.
  int max_nesting = 100;
  // Depth to which nested values are printed, compared or flattened.
  int max_value_depth = 256;
  // Loop iterations (for and tablerow) over a whole render.
  std::uint64_t max_iterations = 10'000'000;
  // Items of one range that is walked or expanded.
  std::int64_t max_range_items = 100'000;
  // Items of one array that a filter builds.
  std::size_t max_array_items = 1'000'000;
  // Bytes of the output, of one capture and of one string value. Under the
  // default work budget no render gets this far; it holds when the budget
  // is raised.
  std::size_t max_string_bytes = std::size_t{256} << 20;
  // Work of a whole render, counted as the bytes it reads and copies (items
  // and steps of evaluation at a fixed price), so that no template, however
  // it loops, holds a core for more than about a second.
  std::uint64_t max_work = std::uint64_t{64} << 20;
};

// Either the rendered text or an Error.
using RenderResult = Result<std::string, Error>;

// Parses `template_text` and renders it with the variables of `context`,
// which must be a JSON object (anything else is treated as an empty one).
// The context is only read and need live only until the call returns; it is
// never copied as a whole. Integers of the context must fit a signed 64-bit
// integer, else the call fails. A template that meets one of `limits` fails
// with an error that names the limit. Thread safe: calls share no state.
RenderResult render(std::string_view template_text, const nlohmann::ordered_json& context,
                    const Limits& limits = {});

// The same with a context of the engine's values, which must be an object
// (anything else is treated as an empty one). The context is only read,
// through borrowed views, so it may serve any number of renders at once,
// on any threads, as long as none changes it. A caller that builds a large
// context for each render makes it cheap to build and to free with the
// calls of value.h: ArrayBuilder and ObjectBuilder (one block per array or
// object, members added without a search), Value::copied_string, and a
// ValueArena that holds them all and frees them at once.
RenderResult render(std::string_view template_text, const Value& context,
                    const Limits& limits = {});

// The failure render() returns for a JSON context with an integer above
// the signed 64-bit range (after the template's own syntax errors); for a
// caller that builds a context of values from numbers that may not fit.
Error context_integer_error();

}  // namespace quenla::liquid
