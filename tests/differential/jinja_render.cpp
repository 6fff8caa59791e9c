// The Jinja engine's driver for the differential test: see driver.h. The
// environment is the one prompt rendering uses (trim_blocks and
// lstrip_blocks on, the final newline dropped). Options:
//   --chat-host   give templates what chat frameworks give them: a `tojson`
//                 that is json.dumps (ensure_ascii, indent, separators,
//                 sort_keys; non-ASCII kept by default) in place of jinja2's,
//                 and the globals raise_exception(message) and
//                 strftime_now(format);
//   --now=YYYY-MM-DDTHH:MM:SS   the clock of strftime_now (default: the
//                 current local time), so that tests can fix it.
#include <cstdio>
#include <ctime>
#include <optional>

#include "differential/driver.h"
#include "jinja/environment.h"
#include "jinja/json_dump.h"

namespace {

using quenla::jinja::CallArgs;
using quenla::jinja::CallResult;
using quenla::jinja::Value;

// The argument at `index`, or else the keyword argument `name`, or null.
const Value* argument(const CallArgs& args, size_t index, std::string_view name) {
  return index < args.positional.size() ? &args.positional[index] : args.kw(name);
}

// json.dumps(value, ensure_ascii=..., indent=..., separators=..., sort_keys=...).
CallResult host_tojson(const Value& value, const CallArgs& args) {
  quenla::jinja::JsonDumpOptions options;
  options.ensure_ascii = false;
  options.max_bytes = size_t{64} << 20;
  if (const Value* v = argument(args, 0, "ensure_ascii")) options.ensure_ascii = v->truthy();
  if (const Value* v = argument(args, 1, "indent"))
    if (auto error = quenla::jinja::set_json_indent(*v, options)) return CallResult::fail(*error);
  if (const Value* v = argument(args, 2, "separators"))
    if (auto error = quenla::jinja::set_json_separators(*v, options))
      return CallResult::fail(*error);
  if (const Value* v = argument(args, 3, "sort_keys")) options.sort_keys = v->truthy();
  std::string out;
  if (auto error = quenla::jinja::dump_json(value, options, out)) return CallResult::fail(*error);
  return CallResult::ok(Value::string(std::move(out)));
}

CallResult raise_exception(const CallArgs& args) {
  const Value* message = argument(args, 0, "message");
  return CallResult::fail(message ? quenla::jinja::to_str(*message) : std::string());
}

// The clock: `now` as "YYYY-MM-DDTHH:MM:SS", or the current local time.
std::optional<std::tm> clock_time(const std::string& now) {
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

CallResult strftime_now(const std::tm& now, const CallArgs& args) {
  const Value* format = argument(args, 0, "format");
  if (format == nullptr || !format->is_string())
    return CallResult::fail("strftime_now() takes a format string");
  std::string f(format->as_string());
  if (f.empty()) return CallResult::ok(Value::string(""));
  for (size_t size = 256; size <= (size_t{1} << 20); size *= 4) {
    std::string out(size, '\0');
    size_t n = std::strftime(out.data(), out.size(), f.c_str(), &now);
    if (n > 0) {
      out.resize(n);
      return CallResult::ok(Value::string(std::move(out)));
    }
  }
  return CallResult::ok(Value::string(""));
}

}  // namespace

int main(int argc, char** argv) {
  return quenla::differential::driver_main(
      argc, argv, "jinja_render",
      {{"chat-host", "tojson, raise_exception and strftime_now as chat frameworks give them"},
       {"now", "YYYY-MM-DDTHH:MM:SS: the clock of strftime_now (default: now)"}},
      [](const quenla::differential::DriverInput& input, std::string& output, std::string& error) {
        quenla::jinja::Environment env;
        env.trim_blocks = true;
        env.lstrip_blocks = true;
        if (input.options.count("chat-host")) {
          auto it = input.options.find("now");
          std::optional<std::tm> now = clock_time(it == input.options.end() ? "" : it->second);
          if (!now) {
            error = "--now must be YYYY-MM-DDTHH:MM:SS";
            return false;
          }
          env.add_filter("tojson", host_tojson);
          env.add_global_function("raise_exception", raise_exception);
          env.add_global_function(
              "strftime_now", [tm = *now](const CallArgs& args) { return strftime_now(tm, args); });
        }
        auto result = env.render(input.source, input.context);
        if (!result.ok()) {
          error = result.error().to_string();
          return false;
        }
        output = std::move(result.output());
        return true;
      });
}
