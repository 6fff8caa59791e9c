// Measuring a JSON value that arrives in pieces: where, in a growing text,
// the first complete JSON value ends. The JSON tool-call parser uses it for
// complex parameter values and for raw parameter objects.
// Tests: tests/parsing/json_value_scanner_test.cpp (differential against the
// plain character-by-character re-parse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quenla::parsing {

// Nesting deeper than this never makes a complete value.
inline constexpr std::size_t kMaxJsonValueDepth = 512;

// Where the first value of a growing text ends: `length` bytes of the new
// text. `complete` is false for a value nested deeper than
// kMaxJsonValueDepth: its brackets close there, but it is not read as JSON
// (what lies below the limit is not checked).
struct JsonValueEnd {
  std::size_t length = 0;
  bool complete = true;
  bool operator==(const JsonValueEnd&) const = default;
};

// True when `text` is exactly one complete JSON value, with JSON white space
// (blank, tab, line feed, carriage return) allowed before and after it. A
// byte-order mark is not allowed; neither are numbers that overflow a double
// or nesting deeper than kMaxJsonValueDepth. Linear in the text, no
// recursion, never throws.
bool is_complete_json_value(std::string_view text) noexcept;

// Finds the end of the first complete JSON value of a growing text, reading
// each byte once. The text is offered as two parts, `so_far` (text already
// taken over by the caller) followed by `new_text`; across calls their
// concatenation must only grow at the end until a value is found or reset()
// is called. Returns the length of the shortest prefix of `new_text` that
// makes `so_far` + prefix a complete value (is_complete_json_value), or, for
// a container nested past the limit, the prefix that closes its outermost
// bracket (marked not complete); else nothing. When it returns a value the
// scanner starts afresh for the next value.
//
// Only the points where a value can close (the bracket that closes the
// outermost container, the quote that closes a top-level string, the
// characters of a top-level number or literal) are validated in full, each
// once; a value that fails there can never complete, and the scanner says so
// without reading further.
class JsonValueScanner {
 public:
  std::optional<JsonValueEnd> find(std::string_view so_far, std::string_view new_text);
  void reset() noexcept { *this = JsonValueScanner{}; }
  // True once the text read so far can no longer begin a valid value and
  // the scanner no longer reads it (it still reads a value nested too deep,
  // to find where it ends).
  bool dead() const noexcept { return phase_ == Phase::Dead; }

 private:
  enum class Phase : std::uint8_t { BeforeValue, Nested, Scalar, Dead };

  // Validates so_far + new_text[0, end).
  static bool complete_at(std::string_view so_far, std::string_view new_text, std::size_t end);

  std::size_t scanned_ = 0;  // bytes of so_far + new_text read
  std::size_t depth_ = 0;    // open brackets
  bool too_deep_ = false;    // depth_ has passed kMaxJsonValueDepth
  std::size_t scalar_length_ = 0;
  Phase phase_ = Phase::BeforeValue;
  bool in_string_ = false;
  bool escaped_ = false;
};

}  // namespace quenla::parsing
