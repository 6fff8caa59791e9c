// The Unicode White_Space property (exactly its 25 code points) and trimming
// of UTF-8 text by it. Never `isspace`, which depends on the C locale and
// misses the non-ASCII spaces. Tests: tests/util/whitespace_test.cpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace quenla::util {

// True for the 25 code points with the White_Space property.
constexpr bool is_white_space(char32_t c) noexcept {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Bytes of leading / trailing white space of `text`. Ill-formed bytes are
// not white space.
std::size_t leading_white_space(std::string_view text) noexcept;
std::size_t trailing_white_space(std::string_view text) noexcept;

// Inline, because most texts begin and end with a character that is plainly
// not white space (an ASCII letter, digit or sign): then nothing is decoded.
inline std::string_view trim_start(std::string_view text) noexcept {
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 &&
                       !is_white_space(static_cast<unsigned char>(text.front())))) {
    return text;
  }
  return text.substr(leading_white_space(text));
}
inline std::string_view trim_end(std::string_view text) noexcept {
  if (text.empty() || (static_cast<unsigned char>(text.back()) < 0x80 &&
                       !is_white_space(static_cast<unsigned char>(text.back())))) {
    return text;
  }
  return text.substr(0, text.size() - trailing_white_space(text));
}
inline std::string_view trim(std::string_view text) noexcept {
  return trim_end(trim_start(text));
}

}  // namespace quenla::util
