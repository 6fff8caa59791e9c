// The Liquid template engine: parse a template and render it against a JSON
// context in one call.
//
// Usage:
//   nlohmann::ordered_json ctx = {{"name", "Ada"}};
//   quenla::liquid::RenderResult r = quenla::liquid::render("Hi {{ name }}!", ctx);
//   if (r.ok()) use(r.output); else report(r.error->message, r.error->line);
//
// The language is Liquid with its standard tags and filters. Templates are
// untrusted input: the engine reads no files, clock or environment (`date`,
// `include` and `render` fail with an error), and every resource a template
// can claim is bounded (see limits.h). Failures are returned, never thrown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenla::liquid {

// A parse or render failure. `line` is the 1-based template line where it
// arose; 0 when it concerns the context rather than the template.
struct Error {
  std::string message;
  std::size_t line = 0;

  // "line N: message", or the message alone when line is 0.
  std::string to_string() const;
};

struct RenderResult {
  std::string output;          // the rendered text; empty on failure
  std::optional<Error> error;  // set on failure

  bool ok() const { return !error.has_value(); }
};

// Parses `template_text` and renders it with the variables of `context`,
// which must be a JSON object (anything else is treated as an empty one).
// The context is only read and need live only until the call returns; it is
// never copied as a whole. Integers of the context must fit a signed 64-bit
// integer, else the call fails. Thread safe: calls share no state.
RenderResult render(std::string_view template_text, const nlohmann::ordered_json& context);

}  // namespace quenla::liquid
