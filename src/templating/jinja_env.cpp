// The Jinja environment and the tojson filter.
// Tests: tests/templating/jinja_env_test.cpp.
#include "templating/jinja_env.h"

#include <utility>

#include "json/json.h"

namespace quenla::templating {

using json::JsonValue;

jinja::CallResult tojson(const jinja::Value& value, const jinja::CallArgs& args) {
  if (!args.positional.empty() || !args.keyword.empty()) return Err("tojson takes no arguments");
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
