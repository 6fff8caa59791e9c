// JSON shorthands of the renderer's tests: a value from its text, and the
// compact text of a value.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"

namespace quenla::templating::testing {

inline json::JsonValue parse(std::string_view text) {
  return json::parse_json(text).value();
}

inline std::string compact(const json::JsonValue& v) {
  return json::write_json(v).value();
}

}  // namespace quenla::templating::testing
