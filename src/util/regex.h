// The parser's regular expressions: each is compiled once (a function-local
// static) and checked, and written with `\s` standing for Unicode White_Space
// (RE2's own `\s` knows only the ASCII spaces; util/whitespace.h has the same
// 25 code points).
// Tests: tests/util/regex_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include <re2/re2.h>

namespace quenla::util {

// The 25 White_Space code points as an RE2 character class.
inline constexpr std::string_view kWhiteSpaceClass =
    R"([\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";

// `pattern` with every `\s` outside a backslash escape replaced by
// kWhiteSpaceClass. (Not inside a character class: `[\s]` would nest.)
std::string with_unicode_white_space(std::string_view pattern);

// `re` itself when it compiled. A pattern that does not compile is a fault of
// the library, not of its input: it throws std::logic_error(`label`).
const re2::RE2& checked_regex(const re2::RE2& re, const char* label);

}  // namespace quenla::util
