#include "util/whitespace.h"

#include "util/utf8.h"

namespace quenla::util {

std::size_t leading_white_space(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    // An ASCII byte is a whole character: no decoding for the common case.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (!is_white_space(byte)) break;
      ++i;
      continue;
    }
    const DecodedScalar d = decode_at(text, i);
    if (!d.valid || !is_white_space(d.scalar)) break;
    i += d.length;
  }
  return i;
}

std::size_t trailing_white_space(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    const auto byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (!is_white_space(byte)) break;
      --end;
      continue;
    }
    // Step back to the start of the last character (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && !is_char_boundary(text, start)) --start;
    const DecodedScalar d = decode_at(text.substr(0, end), start);
    if (!d.valid || start + d.length != end || !is_white_space(d.scalar)) break;
    end = start;
  }
  return text.size() - end;
}

}  // namespace quenla::util
