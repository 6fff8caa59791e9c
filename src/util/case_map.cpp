/*
 * Maps UTF-8 text to lower, upper or title case one scalar at a time. ASCII letters are shifted by
 * 32 directly, other well-formed scalars go through utf8proc's simple mappings, and ill-formed
 * sequences are copied byte for byte. Both whole-text forms feed append_mapped, which alternates
 * between a tight ASCII loop and the decoding of one multibyte sequence. The capitalising form
 * maps the first scalar itself and starts append_mapped at that scalar's length.
 */
#include "util/case_map.h"

#include <utf8proc.h>

#include "util/utf8.h"

namespace quenla::util {
namespace {

// Title has no ASCII branch of its own: any target other than Lower uppercases, so 'a' becomes 'A'
// for both Upper and Title. The 32 is the distance between 'a' and 'A'.
char ascii_case(char c, Case to) noexcept {
  const bool lower = c >= 'a' && c <= 'z';
  const bool upper = c >= 'A' && c <= 'Z';
  if (to == Case::Lower) return upper ? static_cast<char>(c + 32) : c;
  return lower ? static_cast<char>(c - 32) : c;
}

// Appends `text[pos..]` mapped to `to`.
void append_mapped(std::string_view text, std::size_t pos, Case to, std::string& out) {
  while (pos < text.size()) {
    // ASCII runs: one byte in, one byte out.
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) {
      out += ascii_case(text[pos], to);
      ++pos;
    }
    if (pos == text.size()) break;
    const DecodedScalar d = decode_at(text, pos);
    // An ill-formed run is copied as its d.length bytes unchanged. Either way pos moves past
    // exactly the bytes just handled, so the next ASCII run starts in step.
    if (d.valid) {
      append_utf8(out, map_case(d.scalar, to));
    } else {
      out.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
}

}  // namespace

char32_t map_case(char32_t scalar, Case to) noexcept {
  // Scalars below 0x80 reuse the byte mapping, and the cast through unsigned char keeps the result
  // in 0..0x7F.
  if (scalar < 0x80) return static_cast<unsigned char>(ascii_case(static_cast<char>(scalar), to));
  const auto c = static_cast<utf8proc_int32_t>(scalar);
  switch (to) {
    case Case::Lower:
      return static_cast<char32_t>(utf8proc_tolower(c));
    case Case::Upper:
      return static_cast<char32_t>(utf8proc_toupper(c));
    case Case::Title:
      return static_cast<char32_t>(utf8proc_totitle(c));
  }
  return scalar;
}

std::string map_case(std::string_view text, Case to) {
  std::string out;
  out.reserve(text.size());
  append_mapped(text, 0, to, out);
  return out;
}

std::string map_case(std::string_view text, Case first, Case rest) {
  std::string out;
  out.reserve(text.size());
  // Empty text returns at once, so decode_at is never asked for position 0 of an empty view.
  if (text.empty()) return out;
  const DecodedScalar d = decode_at(text, 0);
  if (d.valid) {
    append_utf8(out, map_case(d.scalar, first));
  } else {
    out.append(text.substr(0, d.length));
  }
  // The rest starts after the first sequence's bytes, whether they were mapped or copied. For
  // example, "éCOLE" with Title then Lower gives "École".
  append_mapped(text, d.length, rest, out);
  return out;
}

}  // namespace quenla::util
