// Printing, comparison and emptiness of Liquid values.
#include "liquid/ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quenla::liquid {
namespace {

// Callers return at once when this is true, leaving whatever they had already appended.
bool too_deep(int depth, RenderState& st) {
  return !st.check_depth(depth);
}

void append_inspect(std::string& out, const Value& v, RenderState& st, int depth);

// Escapes only quote, backslash, newline, tab and carriage return; every other byte is copied as
// it is, so a"b becomes "a\"b".
void append_inspect_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

// The inspect form used for objects: {"a"=>[1, "x"], "b"=>nil}. Nil and strings are spelled out
// here, while other scalars go through append_text, which for empty and blank writes nothing.
void append_inspect(std::string& out, const Value& v, RenderState& st, int depth) {
  if (too_deep(depth, st)) return;
  switch (v.type()) {
    case Value::Type::Nil:
      out += "nil";
      return;
    case Value::Type::String:
      append_inspect_string(out, v.str());
      return;
    case Value::Type::Array: {
      out += '[';
      // Items stop once the state has failed, but the closing bracket is still written.
      for (std::size_t i = 0; i < v.size() && !st.failed(); ++i) {
        if (i) out += ", ";
        append_inspect(out, v.at(i), st, depth + 1);
      }
      out += ']';
      return;
    }
    case Value::Type::Object: {
      out += '{';
      for (std::size_t i = 0; i < v.object_size() && !st.failed(); ++i) {
        if (i) out += ", ";
        append_inspect_string(out, v.key_at(i));
        out += "=>";
        append_inspect(out, v.value_at(i), st, depth + 1);
      }
      out += '}';
      return;
    }
    default:
      append_text(out, v, st);
  }
}

// Nil, empty and blank print nothing. Array items are joined with no separator, so [1, "a", [2]]
// prints "12" followed by "a"... precisely "1a2". An object prints in inspect form, and a loop
// value prints nothing.
void append_text_at(std::string& out, const Value& v, RenderState& st, int depth) {
  if (too_deep(depth, st)) return;
  switch (v.type()) {
    case Value::Type::Nil:
    case Value::Type::Empty:
    case Value::Type::Blank:
      return;
    case Value::Type::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Type::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case Value::Type::Float:
      append_float(out, v.as_float());
      return;
    case Value::Type::String:
      out += v.str();
      return;
    case Value::Type::Array:
      // The item count is charged before the walk. The output size is checked after each item, so
      // the walk stops at the first item that makes check_size refuse.
      if (!st.charge_items(v.size())) return;
      for (std::size_t i = 0; i < v.size() && !st.failed(); ++i) {
        append_text_at(out, v.at(i), st, depth + 1);
        if (!st.check_size(out.size())) return;
      }
      return;
    case Value::Type::Range: {
      char buf[64];
      // A range prints as its bounds, e.g. 1..5.
      int n = std::snprintf(buf, sizeof buf, "%lld..%lld", static_cast<long long>(v.range_first()),
                            static_cast<long long>(v.range_last()));
      out.append(buf, static_cast<std::size_t>(n));
      return;
    }
    case Value::Type::Object:
      append_inspect(out, v, st, depth);
      return;
    case Value::Type::Loop:
      return;
  }
}

bool equal_at(const Value& a, const Value& b, RenderState& st, int depth) {
  if (too_deep(depth, st)) return false;
  using T = Value::Type;
  // The swap puts Empty or Blank on the left. empty then equals "", [] or {}, but never another
  // empty or blank.
  if (b.type() == T::Empty || b.type() == T::Blank) return equal_at(b, a, st, depth);
  switch (a.type()) {
    case T::Empty:
      return b.type() != T::Empty && b.type() != T::Blank && is_empty(b);
    case T::Blank:
      return b.type() != T::Empty && b.type() != T::Blank && is_blank(b, st);
    case T::Nil:
      return b.is_nil();
    case T::Bool:
      return b.type() == T::Bool && a.as_bool() == b.as_bool();
    case T::Int:
      if (b.type() == T::Int) return a.as_int() == b.as_int();
      // Int and float compare numerically, so 1 equals 1.0. A bool never equals a number.
      return b.type() == T::Float && a.as_double() == b.as_float();
    case T::Float:
      return b.is_number() && a.as_float() == b.as_double();
    case T::String:
      if (!b.is_string() || a.str().size() != b.str().size()) return false;
      // Different lengths are rejected without charge; only equal-length strings are charged their
      // length.
      return st.charge(a.str().size()) && a.str() == b.str();
    case T::Array:
    case T::Range: {
      if (!b.is_array_like() || a.size() != b.size()) return false;
      // Two ranges compare by their bounds without walking them. A range against an array is
      // walked item by item, so (1..3) equals [1, 2, 3].
      if (a.type() == T::Range && b.type() == T::Range)
        return a.range_first() == b.range_first() && a.range_last() == b.range_last();
      if (!st.charge_items(a.size())) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!equal_at(a.at(i), b.at(i), st, depth + 1)) return false;
      return true;
    }
    case T::Object: {
      if (b.type() != T::Object || a.object_size() != b.object_size()) return false;
      // Key order does not matter: each key of a is looked up in b through member, which charges
      // b's size for every key.
      for (std::size_t i = 0; i < a.object_size(); ++i) {
        const std::size_t other = member(b, a.key_at(i), st);
        if (other == std::string_view::npos) return false;
        if (!equal_at(a.value_at(i), b.value_at(other), st, depth + 1)) return false;
      }
      return true;
    }
    case T::Loop:
      // Loop values are equal only when they share an identity.
      return b.type() == T::Loop && a.identity() == b.identity();
  }
  return false;
}

}  // namespace

// Starting from the shortest scientific text, decpt is where the point falls. For decpt 1 to 16
// the number is written plainly: 2.5, or 1e15 as "1000000000000000.0". For decpt -3 to 0 it is
// written with leading zeros: 0.00123 has decpt -2, giving "0.00123". Otherwise it takes the
// exponent form: 1e16 gives "1.0e+16", and 0.00001 gives "1.0e-05".
void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp10);
  const int decpt = exp10 + 1;
  if (decpt > 0 && decpt <= 16) {
    if (digits.size() <= static_cast<std::size_t>(decpt)) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(decpt));
      out += '.';
      out.append(digits, static_cast<std::size_t>(decpt));
    }
  } else if (decpt <= 0 && decpt > -4) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decpt), '0');
    out += digits;
  } else {
    out += digits[0];
    out += '.';
    out += digits.size() > 1 ? std::string_view(digits).substr(1) : std::string_view("0");
    char eb[8];
    int n = std::snprintf(eb, sizeof eb, "e%+03d", exp10);
    out.append(eb, static_cast<std::size_t>(n));
  }
}

void append_text(std::string& out, const Value& v, RenderState& st) {
  append_text_at(out, v, st, 0);
}

std::string to_text(const Value& v, RenderState& st) {
  // A string is copied straight out, with no charge and no depth check.
  if (v.is_string()) return std::string(v.str());
  std::string s;
  append_text(s, v, st);
  return s;
}

bool values_equal(const Value& a, const Value& b, RenderState& st) {
  return equal_at(a, b, st, 0);
}

// nullopt means the pair has no order. Two ints compare exactly, and mixed numbers compare as
// doubles, with NaN unordered. Strings compare bytewise and are charged the shorter length. A
// string against a number also records a failure; any other pair, such as nil or arrays, is
// unordered without error.
std::optional<int> compare_values(const Value& a, const Value& b, RenderState& st) {
  if (a.is_number() && b.is_number()) {
    if (a.type() == Value::Type::Int && b.type() == Value::Type::Int)
      return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
    const double x = a.as_double(), y = b.as_double();
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.is_string() && b.is_string()) {
    if (!st.charge(std::min(a.str().size(), b.str().size()))) return std::nullopt;
    const int c = a.str().compare(b.str());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if ((a.is_string() && b.is_number()) || (a.is_number() && b.is_string()))
    st.fail(std::string("cannot compare ") + (a.is_string() ? "a string" : "a number") + " with " +
            (b.is_string() ? "a string" : "a number"));
  return std::nullopt;
}

// If either side is not truthy, the result is false. A string haystack is searched for the
// needle's text, so "abc123" contains 12. Arrays and ranges look for an equal item, and objects
// look for a key equal to a string needle.
bool value_contains(const Value& haystack, const Value& needle, RenderState& st) {
  if (!haystack.truthy() || !needle.truthy()) return false;
  switch (haystack.type()) {
    case Value::Type::String: {
      if (needle.is_string())
        return find_text(haystack.str(), needle.str(), 0, st) != std::string_view::npos;
      return find_text(haystack.str(), to_text(needle, st), 0, st) != std::string_view::npos;
    }
    case Value::Type::Array:
    case Value::Type::Range:
      if (!st.charge_items(haystack.size())) return false;
      for (std::size_t i = 0; i < haystack.size(); ++i)
        if (values_equal(haystack.at(i), needle, st)) return true;
      return false;
    case Value::Type::Object:
      return needle.is_string() && st.charge(haystack.object_size()) &&
             haystack.find(needle.str()) != std::string_view::npos;
    default:
      return false;
  }
}

// Only strings, arrays, ranges and objects can be empty; every other type is never empty.
bool is_empty(const Value& v) {
  switch (v.type()) {
    case Value::Type::String:
      return v.str().empty();
    case Value::Type::Array:
    case Value::Type::Range:
      return v.size() == 0;
    case Value::Type::Object:
      return v.object_size() == 0;
    default:
      return false;
  }
}

// A value that is not truthy is blank, and so is a string made only of spaces. A string that
// cannot be paid for counts as not blank.
bool is_blank(const Value& v, RenderState& st) {
  if (!v.truthy()) return true;
  if (v.is_string()) {
    if (!st.charge(v.str().size())) return false;
    for (char c : v.str())
      if (!is_space(c)) return false;
    return true;
  }
  return is_empty(v);
}

std::size_t member(const Value& object, std::string_view key, RenderState& st) {
  // Objects keep their keys in order and are searched one key after another.
  if (!st.charge(object.object_size())) return std::string_view::npos;
  return object.find(key);
}

std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from,
                      RenderState& st) {
  // An empty needle matches at from, even when from is at the end of hay.
  if (needle.empty()) return from;
  // Candidates are found by their first byte; each is charged a step and the
  // needle's length, whatever the comparison reads.
  const char first = needle.front();
  while (from + needle.size() <= hay.size()) {
    // The window covers only the start positions where the whole needle fits, so compare never
    // reads past hay. For "abcab", "ab" and from 1, the window is 3 bytes, memchr finds 'a' at 3,
    // the charge is 2 + kStepWork + 2, and the match returns 3.
    const std::size_t window = hay.size() - needle.size() + 1 - from;
    const void* hit = std::memchr(hay.data() + from, first, window);
    const std::size_t at = hit ? static_cast<const char*>(hit) - hay.data() : hay.size();
    const std::uint64_t candidate = hit ? RenderState::kStepWork + needle.size() : 0;
    // With no hit, the rest of hay from from is charged and the search ends.
    if (!st.charge(at - from + candidate)) return std::string_view::npos;
    if (!hit) break;
    if (hay.compare(at, needle.size(), needle) == 0) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

}  // namespace quenla::liquid
