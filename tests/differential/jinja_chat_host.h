// What chat frameworks give Jinja templates, for the Jinja engine: a
// `tojson` that is json.dumps (ensure_ascii, indent, separators, sort_keys;
// non-ASCII kept by default) in place of jinja2's, and the globals
// raise_exception(message) and strftime_now(format). Shared by the
// differential driver (jinja_render.cpp, --chat-host) and the Jinja
// benchmark, which renders the chat templates of the corpus the same way.
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "jinja/environment.h"
#include "jinja/json_dump.h"

namespace quenla::differential {

// The argument at `index`, or else the keyword argument `name`, or null.
inline const jinja::Value* chat_argument(const jinja::CallArgs& args, size_t index,
                                         std::string_view name) {
  return index < args.positional.size() ? &args.positional[index] : args.kw(name);
}

// json.dumps(value, ensure_ascii=..., indent=..., separators=..., sort_keys=...).
inline jinja::CallResult chat_tojson(const jinja::Value& value, const jinja::CallArgs& args) {
  jinja::JsonDumpOptions options;
  options.ensure_ascii = false;
  options.max_bytes = size_t{64} << 20;
  if (const jinja::Value* v = chat_argument(args, 0, "ensure_ascii"))
    options.ensure_ascii = v->truthy();
  if (const jinja::Value* v = chat_argument(args, 1, "indent"))
    if (auto error = jinja::set_json_indent(*v, options)) return Err(*error);
  if (const jinja::Value* v = chat_argument(args, 2, "separators"))
    if (auto error = jinja::set_json_separators(*v, options)) return Err(*error);
  if (const jinja::Value* v = chat_argument(args, 3, "sort_keys")) options.sort_keys = v->truthy();
  std::string out;
  if (auto error = jinja::dump_json(value, options, out)) return Err(*error);
  return jinja::CallResult(jinja::Value::string(std::move(out)));
}

inline jinja::CallResult chat_raise_exception(const jinja::CallArgs& args) {
  const jinja::Value* message = chat_argument(args, 0, "message");
  return Err(message ? jinja::to_str(*message) : std::string());
}

// The clock: `now` as "YYYY-MM-DDTHH:MM:SS", or the current local time.
inline std::optional<std::tm> chat_clock_time(const std::string& now) {
  std::tm tm{};
  if (now.empty()) {
    std::time_t t = std::time(nullptr);
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return tm;
  }
  if (std::sscanf(now.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::time_t t = timegm(&tm);  // fills in the weekday and the day of the year
  if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
  tm.tm_isdst = -1;
  return tm;
}

inline jinja::CallResult chat_strftime_now(const std::tm& now, const jinja::CallArgs& args) {
  const jinja::Value* format = chat_argument(args, 0, "format");
  if (format == nullptr || !format->is_string()) return Err("strftime_now() takes a format string");
  std::string f(format->as_string());
  if (f.empty()) return jinja::CallResult(jinja::Value::string(""));
  for (size_t size = 256; size <= (size_t{1} << 20); size *= 4) {
    std::string out(size, '\0');
    size_t n = std::strftime(out.data(), out.size(), f.c_str(), &now);
    if (n > 0) {
      out.resize(n);
      return jinja::CallResult(jinja::Value::string(std::move(out)));
    }
  }
  return jinja::CallResult(jinja::Value::string(""));
}

// Registers the three on `env`, with `now` as strftime_now's clock.
inline void add_chat_host(jinja::Environment& env, const std::tm& now) {
  env.add_filter("tojson", chat_tojson);
  env.add_global_function("raise_exception", chat_raise_exception);
  env.add_global_function(
      "strftime_now", [now](const jinja::CallArgs& args) { return chat_strftime_now(now, args); });
}

}  // namespace quenla::differential
