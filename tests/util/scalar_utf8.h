// The plain reading of UTF-8, one scalar at a time: the oracle that the
// block-wise and SIMD readings are checked against (utf8_test, utf8_fuzz).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace quenla::util::oracle {

// The text with every ill-formed sequence replaced by U+FFFD.
inline std::string scalar_decode_lossy(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedScalar d = decode_at(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.length));
    } else {
      append_utf8(out, kReplacementChar);
    }
    i += d.length;
  }
  return out;
}

// The length of the longest well-formed prefix of the text.
inline std::size_t scalar_valid_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedScalar d = decode_at(text, i);
    if (!d.valid) return i;
    i += d.length;
  }
  return i;
}

}  // namespace quenla::util::oracle
