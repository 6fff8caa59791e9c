/*
 * Rewrites regex patterns so `\s` means Unicode White_Space, and turns an RE2 pattern that failed
 * to compile into std::logic_error.
 */
#include "util/regex.h"

#include <stdexcept>

namespace quenla::util {

std::string with_unicode_white_space(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '\\' || i + 1 == pattern.size()) {
      out += pattern[i];
    } else if (pattern[i + 1] == 's') {
      out += kWhiteSpaceClass;
      ++i;
    } else {
      // Other escapes pass through as two bytes, so in `\\s` the s stays literal.
      out.append(pattern.substr(i, 2));
      ++i;
    }
  }
  return out;
}

const re2::RE2& checked_regex(const re2::RE2& re, const char* label) {
  if (!re.ok()) throw std::logic_error(label);
  return re;
}

}  // namespace quenla::util
