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
#include <optional>

#include "differential/driver.h"
#include "differential/jinja_chat_host.h"
#include "jinja/environment.h"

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
          std::optional<std::tm> now =
              quenla::differential::chat_clock_time(it == input.options.end() ? "" : it->second);
          if (!now) {
            error = "--now must be YYYY-MM-DDTHH:MM:SS";
            return false;
          }
          quenla::differential::add_chat_host(env, *now);
        }
        auto result = env.render(input.source, input.context);
        if (!result.ok()) {
          error = result.error().to_string();
          return false;
        }
        output = std::move(result.value());
        return true;
      });
}
