// Typed reads of JsonValue with paths: the building blocks of every record
// reader of the renderer, and JsonPathError, their failure.
//
// A read walks a value and fills a typed record; the first failure stops it
// and is reported with the path of the offending value from the root, e.g.
// «messages[1].role: invalid Role 'robot', expected one of: ...».
//
// Records are read from an object keyed by field names or from an array of
// field values in declaration order (see read_record). Nothing is converted
// between kinds: a number is never read as a string and so on.
//
// Readers return false after recording the failure in the ReadContext; the
// public entry points turn that into Result<T, JsonPathError>. Reads only
// look at their input, keep no state and are thread safe.
// Tests: tests/conversation/records_test.cpp, tests/templating/options_test.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace quenla::json {

// One step of a path: an object key, an array position, or a key that could
// not be taken as text (JSON input never yields one).
struct PathSegment {
  enum class Kind { Key, Index, Unknown };
  Kind kind = Kind::Unknown;
  std::string key;
  std::size_t index = 0;
  bool operator==(const PathSegment&) const = default;
};

// The failure of a typed read: where, and the reader's message.
struct JsonPathError {
  std::vector<PathSegment> path;
  std::string message;

  // Keys as they are, positions as "[n]", unknown as "?"; a "." before every
  // segment but the first that is not a position. E.g. messages[2].content.
  std::string path_text() const;
  // path_text, ": " and the message; the message alone when the path holds
  // nothing but unknown segments (for example at the root).
  std::string text() const;
  bool operator==(const JsonPathError&) const = default;
};

// The name of the unsigned 64-bit type in messages.
inline constexpr std::string_view kU64Name = "u64";

// How a value is described in "invalid type" and "invalid value" messages:
// «null», «boolean `true`», «integer `-1`», «floating point `2.0`»,
// «string "a\"b"», «sequence», «map».
std::string describe_value(const JsonValue& v);

// The state of one read: the path to the value being read, and the failure.
class ReadContext {
 public:
  void push_key(std::string_view key) { path_.push_back({PathSegment::Kind::Key, key, 0}); }
  void push_index(std::size_t i) { path_.push_back({PathSegment::Kind::Index, {}, i}); }
  void pop() { path_.pop_back(); }

  // Records a failure at the current path; returns false for `return fail(...)`.
  bool fail(std::string message);
  bool fail_type(const JsonValue& v, std::string_view expected);
  JsonPathError take_error() { return std::move(error_); }

  // Guards nesting of records and lists: false (with the failure recorded)
  // past kMaxDepth levels.
  bool enter();
  void leave() { --depth_; }

 private:
  struct Step {
    PathSegment::Kind kind;
    std::string_view key;  // borrows from the value being read
    std::size_t index;
  };
  std::vector<Step> path_;
  std::size_t depth_ = 0;
  JsonPathError error_;
};

// ---- Field readers: each reads one value or fails at the current path ----

bool read_string(const JsonValue& v, std::string& out, ReadContext& ctx,
                 std::string_view expected = "a string");
bool read_bool(const JsonValue& v, bool& out, ReadContext& ctx);
// An integer from 0 to 2^64 - 1 without fraction or exponent.
bool read_u64(const JsonValue& v, std::uint64_t& out, ReadContext& ctx);
static_assert(std::is_same_v<std::size_t, std::uint64_t>, "records count in 64-bit sizes");
// A JSON object, copied whole ("a map").
bool read_json_object(const JsonValue& v, JsonObject& out, ReadContext& ctx);
// An object whose member values are strings, into a map ordered by key.
bool read_string_map(const JsonValue& v, std::map<std::string, std::string>& out, ReadContext& ctx);

// Null gives absent; anything else is read by `read` at the same path.
template <typename T, typename F>
bool read_optional(const JsonValue& v, std::optional<T>& out, ReadContext& ctx, F read) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T item{};
  if (!read(v, item, ctx)) return false;
  out = std::move(item);
  return true;
}

// An array ("a sequence"), each element read by `read` at its position.
template <typename T, typename F>
bool read_list(const JsonValue& v, std::vector<T>& out, ReadContext& ctx, F read) {
  if (!v.is_array()) return ctx.fail_type(v, "a sequence");
  if (!ctx.enter()) return false;
  std::vector<T> items;
  items.reserve(v.size());
  std::size_t i = 0;
  for (const auto& element : v.get_ref<const JsonValue::array_t&>()) {
    ctx.push_index(i++);
    T item{};
    if (!read(element, item, ctx)) return false;
    items.push_back(std::move(item));
    ctx.pop();
  }
  ctx.leave();
  out = std::move(items);
  return true;
}

// ---- Enumerations: texts matched after lowering ASCII A-Z ----

struct EnumTable {
  std::string_view name;                    // e.g. "Role"
  std::span<const std::string_view> texts;  // accepted texts, by value number
};

// The value number of `text`, or the message "invalid {name} '{lowered}',
// expected one of: {texts joined by ", "}".
Result<std::size_t, std::string> match_enum(std::string_view text, const EnumTable& table);

template <typename E>
bool read_enum(const JsonValue& v, E& out, ReadContext& ctx, const EnumTable& table) {
  if (!v.is_string()) return ctx.fail_type(v, "a string");
  auto matched = match_enum(v.get_ref<const std::string&>(), table);
  if (!matched) return ctx.fail(std::move(matched).error());
  out = static_cast<E>(*matched);
  return true;
}

// ---- Records ----

enum class FieldPresence {
  Required,   // must be present in both forms
  Optional,   // absent key is absent; in the array form its element must be there
  Defaulted,  // may be missing in both forms, then keeps the record's default
};

template <typename R>
struct FieldSpec {
  std::string_view name;
  FieldPresence presence;
  bool (*read)(const JsonValue&, R&, ReadContext&);
};

template <typename R, std::size_t N>
struct RecordSpec {
  std::string_view name;     // in messages, e.g. "struct Message"
  bool refuse_unknown_keys;  // else unknown members are passed over
  std::array<FieldSpec<R>, N> fields;
};

namespace detail {
// The record-level messages, shared by every record type.
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> names);
std::string length_message(std::size_t position, std::string_view record_name, std::size_t n);
std::string too_long_message(std::size_t length);
}  // namespace detail

// Reads a record into `out`, which holds the defaults on entry. An object is
// read member by member in its order (unknown key, duplicate, value), then
// the first missing required field is reported; an array supplies the fields
// by position, then extra elements are reported. Other values fail with
// "invalid type: {}, expected {record name}".
template <typename R, std::size_t N>
bool read_record(const JsonValue& v, R& out, ReadContext& ctx, const RecordSpec<R, N>& spec) {
  if (v.is_object()) {
    if (!ctx.enter()) return false;
    std::array<bool, N> seen{};
    for (const auto& [key, value] : v.get_ref<const JsonValue::object_t&>()) {
      ctx.push_key(key);
      std::size_t f = 0;
      while (f < N && spec.fields[f].name != key) ++f;
      if (f == N) {
        if (spec.refuse_unknown_keys) {
          std::array<std::string_view, N> names;
          for (std::size_t i = 0; i < N; ++i) names[i] = spec.fields[i].name;
          return ctx.fail(detail::unknown_field_message(key, names));
        }
        ctx.pop();
        continue;
      }
      if (seen[f]) {
        ctx.pop();
        return ctx.fail("duplicate field `" + key + "`");
      }
      seen[f] = true;
      if (!spec.fields[f].read(value, out, ctx)) return false;
      ctx.pop();
    }
    for (std::size_t f = 0; f < N; ++f) {
      if (!seen[f] && spec.fields[f].presence == FieldPresence::Required) {
        return ctx.fail("missing field `" + std::string(spec.fields[f].name) + "`");
      }
    }
    ctx.leave();
    return true;
  }
  if (v.is_array()) {
    if (!ctx.enter()) return false;
    const auto& items = v.get_ref<const JsonValue::array_t&>();
    for (std::size_t f = 0; f < N; ++f) {
      if (f >= items.size()) {
        if (spec.fields[f].presence == FieldPresence::Defaulted) continue;
        return ctx.fail(detail::length_message(f, spec.name, N));
      }
      ctx.push_index(f);
      if (!spec.fields[f].read(items[f], out, ctx)) return false;
      ctx.pop();
    }
    if (items.size() > N) return ctx.fail(detail::too_long_message(items.size()));
    ctx.leave();
    return true;
  }
  return ctx.fail_type(v, spec.name);
}

// Runs `read` at a root with an empty path.
template <typename T, typename F>
Result<T, JsonPathError> read_root(const JsonValue& v, T initial, F read) {
  ReadContext ctx;
  if (!read(v, initial, ctx)) return Err(ctx.take_error());
  return initial;
}

}  // namespace quenla::json
