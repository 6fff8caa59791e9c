// Typed reads: messages, value descriptions, paths and the leaf readers.
#include "json/typed_reader.h"

#include <cmath>

namespace quenla::json {

// Index segments print as "[n]" with no dot, key segments get a dot unless first, and any other
// kind prints "?"; for example, key "a", index 2, key "b" gives "a[2].b", and a leading index
// gives "[0].x".
std::string JsonPathError::path_text() const {
  std::string out;
  bool first = true;
  for (const auto& seg : path) {
    if (seg.kind == PathSegment::Kind::Index) {
      out += '[';
      out += std::to_string(seg.index);
      out += ']';
    } else {
      if (!first) out += '.';
      out += seg.kind == PathSegment::Kind::Key ? seg.key : std::string("?");
    }
    first = false;
  }
  return out;
}

// The path is prefixed only when some segment is a key or an index, so an empty path, or one of
// only unknown segments, gives the bare message instead of a chain of "?".
std::string JsonPathError::text() const {
  for (const auto& seg : path) {
    if (seg.kind != PathSegment::Kind::Unknown) return path_text() + ": " + message;
  }
  return message;
}

// Describes a value for error messages: strings are escaped inside quotes, doubles go through
// format_double only when finite, and binary or discarded values fall through to "bytes".
std::string describe_value(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::null:
      return "null";
    case JsonValue::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case JsonValue::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case JsonValue::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case JsonValue::value_t::number_float: {
      double d = v.get<double>();
      std::string text = std::isfinite(d) ? format_double(d)
                                          : (std::isnan(d) ? "NaN"
                                             : d < 0       ? "-inf"
                                                           : "inf");
      return "floating point `" + text + "`";
    }
    case JsonValue::value_t::string: {
      std::string out = "string \"";
      append_json_escaped(out, v.get_ref<const std::string&>());
      return out + "\"";
    }
    case JsonValue::value_t::array:
      return "sequence";
    case JsonValue::value_t::object:
      return "map";
    case JsonValue::value_t::binary:
    case JsonValue::value_t::discarded:
      break;
  }
  return "bytes";
}

// Replaces any earlier error with the current path, copying each step's key into its own
// std::string, and always returns false so callers can write `return ctx.fail(...)`.
bool ReadContext::fail(std::string message) {
  error_.path.clear();
  error_.path.reserve(path_.size());
  for (const auto& step : path_) {
    error_.path.push_back(PathSegment{step.kind, std::string(step.key), step.index});
  }
  error_.message = std::move(message);
  return false;
}

bool ReadContext::fail_type(const JsonValue& v, std::string_view expected) {
  return fail("invalid type: " + describe_value(v) + ", expected " + std::string(expected));
}

bool ReadContext::enter() {
  // On failure depth_ is left as it was.
  if (depth_ >= kMaxDepth) return fail("recursion limit exceeded");
  ++depth_;
  return true;
}

bool read_string(const JsonValue& v, std::string& out, ReadContext& ctx,
                 std::string_view expected) {
  if (!v.is_string()) return ctx.fail_type(v, expected);
  out = v.get_ref<const std::string&>();
  return true;
}

bool read_bool(const JsonValue& v, bool& out, ReadContext& ctx) {
  if (!v.is_boolean()) return ctx.fail_type(v, "a boolean");
  out = v.get<bool>();
  return true;
}

// Unsigned integers pass as they are and signed ones only when not negative; a negative one gets
// "invalid value", while any other type, including a whole double such as 3.0, gets "invalid
// type".
bool read_u64(const JsonValue& v, std::uint64_t& out, ReadContext& ctx) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer()) {
    std::int64_t n = v.get<std::int64_t>();
    if (n < 0) {
      return ctx.fail("invalid value: " + describe_value(v) + ", expected " +
                      std::string(kU64Name));
    }
    out = static_cast<std::uint64_t>(n);
    return true;
  }
  return ctx.fail_type(v, kU64Name);
}

bool read_json_object(const JsonValue& v, JsonObject& out, ReadContext& ctx) {
  if (!v.is_object()) return ctx.fail_type(v, "a map");
  out = v;
  return true;
}

bool read_string_map(const JsonValue& v, std::map<std::string, std::string>& out,
                     ReadContext& ctx) {
  // Builds into a local map and assigns `out` only once every value is a string, so a failed read
  // leaves `out` as it was.
  if (!v.is_object()) return ctx.fail_type(v, "a map");
  std::map<std::string, std::string> result;
  for (const auto& [key, value] : v.get_ref<const JsonValue::object_t&>()) {
    // The key is pushed before the check, so a failing value's error path ends at its key.
    ctx.push_key(key);
    if (!value.is_string()) return ctx.fail_type(value, "a string");
    // insert_or_assign means a repeated key keeps its last value.
    result.insert_or_assign(key, value.get_ref<const std::string&>());
    ctx.pop();
  }
  out = std::move(result);
  return true;
}

// Lowercases ASCII letters only, then returns the index of the first exact match, so "Fast"
// matches a table text "fast"; the error quotes the lowered input and lists every table text.
Result<std::size_t, std::string> match_enum(std::string_view text, const EnumTable& table) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::size_t i = 0; i < table.texts.size(); ++i) {
    if (table.texts[i] == lowered) return i;
  }
  std::string message =
      "invalid " + std::string(table.name) + " '" + lowered + "', expected one of: ";
  for (std::size_t i = 0; i < table.texts.size(); ++i) {
    if (i > 0) message += ", ";
    message += table.texts[i];
  }
  return Err(std::move(message));
}

namespace detail {

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> names) {
  std::string expected;
  // With one name the text is "`a`", with two "`a` or `b`", and with more "one of `a`, `b`, `c`";
  // no names at all gives "one of " followed by nothing.
  if (names.size() == 1) {
    expected = "`" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    expected = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += "`" + std::string(names[i]) + "`";
    }
  }
  return "unknown field `" + std::string(key) + "`, expected " + expected;
}

std::string length_message(std::size_t position, std::string_view record_name, std::size_t n) {
  // The word is singular only when n is 1.
  return "invalid length " + std::to_string(position) + ", expected " + std::string(record_name) +
         " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::string too_long_message(std::size_t length) {
  return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

}  // namespace detail
}  // namespace quenla::json
