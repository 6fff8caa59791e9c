// The built-in template texts, compiled into the library from the files of
// src/templating/templates/ (see the CMakeLists.txt of this folder).
#pragma once

#include <optional>
#include <string_view>

namespace quenla::templating {

// The text of the built-in template stored as `file_name` (for example
// "velor3.liquid"), or nothing when there is none. The text lives for the
// whole program. Thread safe.
std::optional<std::string_view> builtin_template(std::string_view file_name);

// File names of the default Liquid templates of formats 3 and 4.
inline constexpr std::string_view kVelor3LiquidFile = "velor3.liquid";
inline constexpr std::string_view kVelor4LiquidFile = "velor4.liquid";

}  // namespace quenla::templating
