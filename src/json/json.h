// The JSON layer: values, strict parsing and the canonical writer.
//
// Values are insertion-ordered (`JsonValue`, nlohmann's ordered_json).
// Text is read by `parse_json` through our own SAX handler and written by our
// own writer (`write_json`), whose number format is fixed here rather than
// left to the library. Typed reads with paths live in json/typed_reader.h.
//
// Usage:
//   auto parsed = json::parse_json(R"({"a": [1, 2.5]})");
//   if (!parsed) return parsed.error().message;
//   std::string compact = json::write_json(*parsed).value();   // {"a":[1,2.5]}
//   std::string spaced = json::add_spaces_to_json_encoding(compact);
//
// Every function here is a pure function of its arguments and thread safe.
// Tests: tests/json/parse_test.cpp, tests/json/writer_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace quenla::json {

using JsonValue = nlohmann::ordered_json;
// A JsonValue that holds an object (members in insertion order). It is a
// JsonValue rather than nlohmann's ordered_map, which cannot be assigned.
// Build large objects with ObjectBuilder (json/object_builder.h): the
// object's own lookups and insertions search linearly.
using JsonObject = JsonValue;

// Nesting deeper than this many arrays and objects is refused by the parser
// and the writer, and by every walk over values in this library.
inline constexpr std::size_t kMaxDepth = 512;

// The failure of a JSON read or write: the reader's or writer's message.
struct JsonError {
  std::string message;
  bool operator==(const JsonError&) const = default;
};

// Parses `text` as exactly one JSON value with optional white space around
// it. Refuses a byte-order mark, comments, trailing text, invalid UTF-8 in
// strings and nesting deeper than `max_depth` (kMaxDepth unless a reader of
// text this library wrote around a value allows for the levels it added). A
// repeated object key keeps its first position and takes its last value.
// Integers without fraction or exponent are kept as 64-bit integers when
// they fit (signed, then unsigned); every other number is a double. Linear
// in the size of the text.
Result<JsonValue, JsonError> parse_json(std::string_view text, std::size_t max_depth = kMaxDepth);
// The same parse by the reference parser alone, which parse_json falls back
// on for every text its fast path refuses: the same values, member order,
// number forms and error texts, more slowly (for tests and benchmarks).
Result<JsonValue, JsonError> parse_json_reference(std::string_view text,
                                                  std::size_t max_depth = kMaxDepth);

// Writes `value` as compact JSON text (no white space): members in insertion
// order, strings escaped as json_escape_string does, integers in decimal,
// doubles by format_double (non-finite ones as null). Fails only on nesting
// deeper than kMaxDepth or on a binary value. Invalid UTF-8 in strings is
// copied byte for byte; the writer never throws on text.
Result<std::string, JsonError> write_json(const JsonValue& value);

// write_json followed by add_spaces_to_json_encoding: the canonical JSON text.
Result<std::string, JsonError> write_canonical_json(const JsonValue& value);
// Appends the same text to `out`, written in one pass. After a failure `out`
// holds part of the text.
Result<Unit, JsonError> append_canonical_json(std::string& out, const JsonValue& value);

// The canonical JSON text of the value `text` holds, appended to `out`: the
// bytes that parse_json followed by append_canonical_json would write, read
// in one pass without building the value where the fast parser can. Fails
// as parse_json fails; after a failure `out` holds part of the text.
Result<Unit, JsonError> append_canonical_json_of_text(std::string& out, std::string_view text);

// The same, except that a text the fast scan reads (no escape, integers
// of up to 18 digits, little nesting: see plain_scan.h) and that is its own
// canonical text, as a canonical writer's are, is not copied: the result
// is Same and `out` is as it was. Otherwise Written, the text appended.
enum class CanonicalText { Same, Written };
Result<CanonicalText, JsonError> canonical_json_of_text(std::string& out, std::string_view text);

// Frees the arrays and objects inside `value`, deepest first, and leaves it
// an empty array or object (a scalar is left as it is). Cheaper than the
// value's own destructor, which moves every item under a container that
// is not empty onto a heap stack of its own and destroys each twice: call
// it on trees about to be dropped. Below a few dozen levels the destructor
// frees the rest, so any depth is safe.
void free_members(JsonValue& value) noexcept;

// Whether `value` nests no deeper than kMaxDepth arrays and objects, so
// that write_json does not refuse it for its depth. Iterative.
bool within_depth_limit(const JsonValue& value);

// Shortest decimal text that reads back as `d`. Magnitudes in [1e-5, 1e16)
// are written without exponent and integral ones keep ".0" («100.0»,
// «0.00001», «-0.0»); others use "e" and an exponent without "+" or leading
// zeros («1e16», «1.5e-7»). Requires a finite `d`.
std::string format_double(double d);

// `text` as the inside of a JSON string literal (no quotes): '"' and '\\'
// get a backslash; U+0008, U+0009, U+000A, U+000C, U+000D become \b \t \n \f
// \r; other characters below U+0020 become \u00XX (lower-case hex). All other
// bytes are copied unchanged.
std::string json_escape_string(std::string_view text);
// Appends the same escaping of `text` to `out`.
void append_json_escaped(std::string& out, std::string_view text);

// Adds one blank after every comma and colon outside strings of a compact
// JSON text. Never fails; any text is accepted.
std::string add_spaces_to_json_encoding(std::string_view compact);

}  // namespace quenla::json
