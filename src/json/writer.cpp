// The canonical writer: compact JSON with our number format, byte-copying
// string escapes and a nesting limit. Tests: tests/json/writer_test.cpp.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "json/escape_bytes.h"
#include "json/json.h"

namespace quenla::json {
namespace {

// Writes `v` compactly, or with one blank after each structural comma and
// colon when `spaced` (the canonical text).
bool write_value(const JsonValue& v, std::string& out, std::size_t depth, bool spaced,
                 JsonError& error) {
  // The spaced form puts one blank after each comma between elements or members, and write_value
  // adds the blank after a key's colon itself.
  const std::string_view comma = spaced ? ", " : ",";
  switch (v.type()) {
    case JsonValue::value_t::null:
      out += "null";
      return true;
    case JsonValue::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case JsonValue::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return true;
    case JsonValue::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return true;
    case JsonValue::value_t::number_float: {
      double d = v.get<double>();
      // NaN and the infinities have no JSON spelling, so they are written as null. Finite values
      // go through format_double.
      out += std::isfinite(d) ? format_double(d) : std::string("null");
      return true;
    }
    case JsonValue::value_t::string:
      out += '"';
      append_json_escaped(out, v.get_ref<const std::string&>());
      out += '"';
      return true;
    case JsonValue::value_t::array: {
      // The root is at depth 0, so a container at depth kMaxDepth is refused. A scalar at that
      // depth is still written. The break leads to the "recursion limit exceeded" message below.
      if (depth >= kMaxDepth) break;
      out += '[';
      bool first = true;
      for (const auto& item : v.get_ref<const JsonValue::array_t&>()) {
        if (!first) out += comma;
        first = false;
        if (!write_value(item, out, depth + 1, spaced, error)) return false;
      }
      out += ']';
      return true;
    }
    case JsonValue::value_t::object: {
      if (depth >= kMaxDepth) break;
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const JsonValue::object_t&>()) {
        if (!first) out += comma;
        first = false;
        out += '"';
        append_json_escaped(out, key);
        out += spaced ? "\": " : "\":";
        if (!write_value(item, out, depth + 1, spaced, error)) return false;
      }
      out += '}';
      return true;
    }
    // The binary and discarded kinds have no JSON text, so writing stops with this error.
    case JsonValue::value_t::binary:
    case JsonValue::value_t::discarded:
      error.message = "value cannot be written as JSON";
      return false;
  }
  // Only the break of a container case that is too deep reaches this point.
  error.message = "recursion limit exceeded";
  return false;
}

}  // namespace

Result<std::string, JsonError> write_json(const JsonValue& value) {
  std::string out;
  out.reserve(128);
  JsonError error;
  if (!write_value(value, out, 0, false, error)) return Err(std::move(error));
  return out;
}

Result<std::string, JsonError> write_canonical_json(const JsonValue& value) {
  std::string out;
  out.reserve(128);
  // Both canonical entry points share append_canonical_json, so they cannot differ in spacing.
  auto written = append_canonical_json(out, value);
  if (!written) return Err(std::move(written).error());
  return out;
}

Result<Unit, JsonError> append_canonical_json(std::string& out, const JsonValue& value) {
  // The blanks are written where add_spaces_to_json_encoding would add them
  // to the compact text: after every comma and colon outside strings.
  JsonError error;
  if (!write_value(value, out, 0, true, error)) return Err(std::move(error));
  return Unit{};
}

bool within_depth_limit(const JsonValue& value) {
  // The writer refuses a container at depth kMaxDepth (the root at 0).
  std::vector<std::pair<const JsonValue*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    if (depth >= kMaxDepth) return false;
    if (v->is_array()) {
      for (const auto& item : v->get_ref<const JsonValue::array_t&>()) {
        pending.emplace_back(&item, depth + 1);
      }
    } else {
      for (const auto& [key, item] : v->get_ref<const JsonValue::object_t&>()) {
        pending.emplace_back(&item, depth + 1);
      }
    }
  }
  return true;
}

std::string format_double(double d) {
  // Zeros keep their sign, and always carry a fraction so they still read back as floating point.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits, in the form [-]d[.ddd]e(+|-)XX.
  char buf[64];
  // With no precision given, scientific to_chars gives the shortest digits that round-trip. For
  // example, 1234.5 gives "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // atoi accepts the sign, so "+03" becomes 3 and "-04" becomes -4.
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int len = static_cast<int>(digits.size());
  // Exponents from -5 to 15 are written in plain decimal. 0.00012 ("1.2e-04") gives "0." plus
  // three zeros plus "12". 100 ("1e+02") pads to "100.0". 1234.5 splits its digits "12345" after
  // four of them.
  if (exp >= -5 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (len <= exp + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp + 1 - len), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exp + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exp + 1));
    }
    return out;
  }
  // Outside that range the exponent is kept, with no plus sign or leading zeros. 1.5e-07 becomes
  // "1.5e-7", and 1e16 becomes "1e16".
  out += digits[0];
  if (len > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += std::to_string(exp);
  return out;
}

void append_json_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skip eight bytes at a time while none of them needs escaping.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (word_needs_escape(word)) break;
      i += 8;
    }
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up, and 0x7f, are copied unchanged, so UTF-8 passes through byte for byte.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The bytes before this one that need no escape are copied in one append.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // Copies the bytes after the last escape, or the whole text when nothing was escaped.
  out.append(text, run);
}

std::string json_escape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_json_escaped(out, text);
  return out;
}

// Blanks go after commas and colons only outside strings. For example, {"a":"x,y"} becomes {"a":
// "x,y"}.
std::string add_spaces_to_json_encoding(std::string_view compact) {
  std::string out;
  out.reserve(compact.size());
  bool in_string = false;
  bool escaped = false;
  for (char c : compact) {
    out += c;
    if (in_string) {
      if (c == '"' && !escaped) in_string = false;
    } else if (c == '"' && !escaped) {
      in_string = true;
    } else if (c == ',' || c == ':') {
      out += ' ';
    }
    // A backslash escapes the next character only if it is not itself escaped. So in "\\" the
    // second quote still closes the string.
    escaped = c == '\\' && !escaped;
  }
  return out;
}

}  // namespace quenla::json
