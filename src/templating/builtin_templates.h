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

// File names of the nine built-in Jinja templates, chosen by template id
// (templating/render.h).
inline constexpr std::string_view kVlr3V1JinjaFile = "vlr3-v1.jinja";
inline constexpr std::string_view kVlr3V2JinjaFile = "vlr3-v2.jinja";
inline constexpr std::string_view kVlr3V3JinjaFile = "vlr3-v3.jinja";
inline constexpr std::string_view kVlr4V1JinjaFile = "vlr4-v1.jinja";
inline constexpr std::string_view kVlr4V2JinjaFile = "vlr4-v2.jinja";
inline constexpr std::string_view kVlr4HfJinjaFile = "vlr4_hf.jinja";
inline constexpr std::string_view kVlr5JinjaFile = "vlr5.jinja";
inline constexpr std::string_view kVlr5StrictJinjaFile = "vlr5-strict.jinja";
inline constexpr std::string_view kVlr5NoEscapeJinjaFile = "vlr5-no-escape.jinja";

}  // namespace quenla::templating
