// Template values as JSON text, written the way Python's json.dumps writes
// them: what the built-in `tojson` filter produces (jinja2's: keys sorted,
// non-ASCII escaped, HTML-safe), and what a host's own `tojson` can produce
// with other options.
// Tests: tests/differential/jinja/core.txt (jinja2's tojson),
// tests/differential/jinja/chat_host.txt (json.dumps options).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "jinja/value.h"

namespace quenla::jinja {

struct JsonDumpOptions {
  // The indentation of one nesting level; none writes everything on one line.
  std::optional<std::string> indent;
  // Between items, and between a key and its value. Without an item
  // separator, Python's default applies: "," when indenting, else ", ".
  std::optional<std::string> item_separator;
  std::string key_separator = ": ";
  bool sort_keys = false;
  // Every character outside ASCII (and DEL) as a \uXXXX escape.
  bool ensure_ascii = true;
  // "<", ">", "&" and "'" as \u003c, \u003e, \u0026 and \u0027 (jinja2's
  // tojson), anywhere in the text.
  bool html_safe = false;
  // The text may not grow past this many bytes.
  size_t max_bytes = SIZE_MAX;
};

// Appends the JSON text of `v` to `out`. Returns the error message when `v`
// has no JSON form (undefined values, macros, namespaces, keys that are not
// strings, numbers, booleans or none, keys that cannot be sorted), nests
// deeper than kMaxValueDepth, or the text would pass options.max_bytes;
// `out` then holds a partial text.
std::optional<std::string> dump_json(const Value& v, const JsonDumpOptions& options,
                                     std::string& out);

// Reads json.dumps' `indent` argument into `options`: none (one line), an
// integer (that many spaces; zero or less gives line breaks alone) or a
// string. Returns the error message for any other value or an indentation
// longer than options.max_bytes.
std::optional<std::string> set_json_indent(const Value& indent, JsonDumpOptions& options);

// Reads json.dumps' `separators` argument, a pair of strings (item, key), or
// none for the defaults. Returns the error message for any other value.
std::optional<std::string> set_json_separators(const Value& separators, JsonDumpOptions& options);

}  // namespace quenla::jinja
