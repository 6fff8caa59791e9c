// The Jinja environment and the tojson filter.
// Tests: tests/templating/jinja_env_test.cpp.
#include "templating/jinja_env.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "json/json.h"

namespace quenla::templating {

using json::JsonValue;

namespace {

// Nesting past which a value is left to its JSON form, whose writer knows
// the depth limit and its error.
constexpr int kWrittenInPlace = 64;

// Appends the canonical JSON text of a dict or list made of plain values
// (none, booleans, integers, finite floats, strings, dicts with string
// keys and lists), the very text its JSON form gives; false, with `out`
// partly written, for anything else.
bool append_plain_value(std::string& out, const jinja::Value& v, int depth) {
  using Kind = jinja::Value::Kind;
  switch (v.kind()) {
    case Kind::None:
      out += "null";
      return true;
    case Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return true;
    case Kind::Int: {
      const jinja::Int n = v.as_int();
      if (n < jinja::kIntMin || n > jinja::kIntMax) return false;
      char digits[24];
      const auto end =
          n < 0 ? std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(n))
                : std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(n));
      out.append(digits, end.ptr);
      return true;
    }
    case Kind::Float:
      if (!std::isfinite(v.as_float())) return false;
      out += json::format_double(v.as_float());
      return true;
    case Kind::String:
      out += '"';
      json::append_json_escaped(out, v.as_string());
      out += '"';
      return true;
    case Kind::Dict: {
      if (depth == kWrittenInPlace) return false;
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.as_dict().items) {
        if (!key.is_string()) return false;
        if (!first) out += ", ";
        first = false;
        out += '"';
        json::append_json_escaped(out, key.as_string());
        out += "\": ";
        if (!append_plain_value(out, item, depth + 1)) return false;
      }
      out += '}';
      return true;
    }
    case Kind::List: {
      if (depth == kWrittenInPlace) return false;
      out += '[';
      bool first = true;
      for (const jinja::Value& item : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        if (!append_plain_value(out, item, depth + 1)) return false;
      }
      out += ']';
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

jinja::CallResult tojson(const jinja::Value& value, const jinja::CallArgs& args) {
  if (!args.positional.empty() || !args.keyword.empty()) return Err("tojson takes no arguments");
  // A dict or list of plain values is written as it stands, without
  // building its JSON form first.
  if (value.kind() == jinja::Value::Kind::Dict || value.kind() == jinja::Value::Kind::List) {
    std::string text;
    if (append_plain_value(text, value, 0)) {
      return jinja::CallResult(jinja::Value::string(std::move(text)).as_safe());
    }
  }
  // A view of the context's JSON is written where it lies; any other value
  // is first given its JSON form.
  JsonValue json_value;
  const bool is_view = value.kind() == jinja::Value::Kind::Json;
  if (!is_view && !value.to_json(json_value)) {
    return Err(value.is_undefined() ? "cannot serialize to JSON: the value is undefined"
                                    : "cannot serialize to JSON: the value has no JSON form");
  }
  auto text = json::write_canonical_json(is_view ? value.as_json() : json_value);
  if (!text) return Err("cannot serialize to JSON: " + text.error().message);
  // Marked safe, as the filter it stands in for: never escaped again.
  return jinja::CallResult(jinja::Value::string(std::move(text).value()).as_safe());
}

Result<std::unique_ptr<jinja::Environment>, jinja::Error> get_jinja_env(std::string name,
                                                                        std::string source) {
  auto env = std::make_unique<jinja::Environment>();
  env->trim_blocks = true;
  env->lstrip_blocks = true;
  env->keep_trailing_newline = false;
  env->add_filter("tojson", tojson);
  if (auto error = env->add_template(std::move(name), std::move(source))) return Err(*error);
  return env;
}

}  // namespace quenla::templating
