// The plain scan: a JSON text with one reading only, read in one pass
// without a parser. parse_json and canonical_json_of_text try it
// first; every other text goes to simdjson or the reference parser.
//
// A text is plain when its strings hold no escape, no control character
// and only well-formed UTF-8, its integers have at most 18 digits (and are
// not "-0"), its doubles are finite and not zero, it nests at most 32
// levels, no object repeats a key or holds more than 64, and nothing but
// JSON white space stands around its value. Such a text has one value, the
// one parse_json builds. Both functions below give exactly what the
// parsers would, or nothing, always for a text that is not plain (valid or
// not) and for some plain ones (many keys open at once); the parsers read
// those.
// Tests: tests/json/parse_test.cpp (agreement with the reference parser).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace quenla::json {

// The value of a plain `text` (nesting below `max_depth` too), or nothing.
std::optional<JsonValue> read_plain_json(std::string_view text, std::size_t max_depth);

// Appends the canonical text of a plain `text` to `out`: Written; or, for
// a plain text that is its own canonical text, Same with nothing appended.
// NotPlain, with `out` as it was, for any other text.
enum class PlainCanonical { NotPlain, Same, Written };
PlainCanonical write_plain_canonical_json(std::string& out, std::string_view text);

// What reads the values of a plain text in its own form: told of each value
// in order, as the scan meets it. Strings and keys are the bytes between
// their quotes (views of the text, which need no unescaping); integers are
// their digits (at most 18, so they fit an int64_t); a container's members
// come between its begin and end, each object member after its key.
class PlainReader {
 public:
  virtual void literal(std::string_view word) = 0;  // "null", "true" or "false"
  virtual void string(std::string_view inside) = 0;
  virtual void integer(std::string_view digits) = 0;
  virtual void floating(double d) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void end_object() = 0;

 protected:
  ~PlainReader() = default;
};

// Tells `reader` the values of a plain `text` (nesting below `max_depth`
// too): true; false for any other text, which read_plain_json would not
// read either. After false, what the reader was told is to be dropped.
bool read_plain_json_into(std::string_view text, PlainReader& reader, std::size_t max_depth);

}  // namespace quenla::json
