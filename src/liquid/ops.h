// Liquid semantics of values: how they print, compare and test as empty or
// blank, and how members and texts are looked up. Operations that walk
// nested values stop at the depth limit with an error in the render state,
// and every one whose cost grows with its operands charges the work budget.
// Tests: tests/liquid/liquid_test.cpp, tests/differential/liquid/ (against liquidjs).
#pragma once

#include <optional>
#include <string>

#include "liquid/chars.h"
#include "liquid/state.h"
#include "liquid/value.h"

namespace quenla::liquid {

// Appends the text that `{{ v }}` prints: nil prints nothing, arrays print
// their items one after another, objects print in the reference notation.
void append_text(std::string& out, const Value& v, RenderState& st);
std::string to_text(const Value& v, RenderState& st);

// The shortest text that reads back as `d`, always with a fraction or an
// exponent ("1.0", "0.0001", "1.0e+20").
void append_float(std::string& out, double d);

// `==` of the condition language.
bool values_equal(const Value& a, const Value& b, RenderState& st);
// Order of two numbers or two strings; nullopt for any other pair. Fails the
// render for a string against a number.
std::optional<int> compare_values(const Value& a, const Value& b, RenderState& st);
// `contains`.
bool value_contains(const Value& haystack, const Value& needle, RenderState& st);

// Empty strings, arrays, ranges and objects.
bool is_empty(const Value& v);
// nil, false, empty values and strings of white space only.
bool is_blank(const Value& v, RenderState& st);

// The position of the member `key` of an object, or npos when it has none
// (or after a failure). Charged for the keys of the object, which are
// searched one after another.
std::size_t member(const Value& object, std::string_view key, RenderState& st);

// Position of `needle` in `hay` at or after `from` (which must not pass the
// end), or npos; an empty needle is found at `from`. Charges the bytes it
// scans and compares, so that a search that degrades (a long needle over a
// text that nearly matches it everywhere) stops at the work budget; npos
// after a failure.
std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from,
                      RenderState& st);

// ASCII white space as the language trims it: space, \t, \n, \v, \f, \r.
inline bool is_space(char c) {
  return has_class(c, kSpace);
}

}  // namespace quenla::liquid
