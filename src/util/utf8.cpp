// UTF-8 decoding after the well-formed byte sequences table of Unicode
// (chapter 3): the second byte's range depends on the lead byte.
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace quenla::util {
namespace {

struct LeadInfo {
  std::size_t length;  // 0: not a lead byte
  unsigned char second_lo, second_hi;
};

constexpr LeadInfo lead_info(unsigned char b) noexcept {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr bool is_continuation(unsigned char b) noexcept {
  return (b & 0xC0) == 0x80;
}

// Length of the run of ASCII bytes starting at `pos`, eight bytes at a time:
// model output is mostly ASCII, and these helpers run on every write.
std::size_t ascii_run(std::string_view text, std::size_t pos) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = pos;
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i - pos;
}

}  // namespace

DecodedScalar decode_at(std::string_view text, std::size_t pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const LeadInfo info = lead_info(p[0]);
  if (info.length == 1) return {p[0], 1, true};
  if (info.length == 0) return {kReplacementChar, 1, false};
  char32_t cp = p[0] & (info.length == 2 ? 0x1F : info.length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < info.length; ++i) {
    if (i >= avail) return {kReplacementChar, i, false};
    const unsigned char b = p[i];
    const bool ok = i == 1 ? (b >= info.second_lo && b <= info.second_hi) : is_continuation(b);
    if (!ok) return {kReplacementChar, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, info.length, true};
}

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the common case; skip them without decoding.
    i += ascii_run(text, i);
    if (i == text.size()) break;
    const DecodedScalar d = decode_at(text, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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

std::size_t count_scalars(std::string_view text) noexcept {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = ascii_run(text, i);
    i += run;
    n += run;
    if (i == text.size()) break;
    i += decode_at(text, i).length;
    ++n;
  }
  return n;
}

bool is_char_boundary(std::string_view text, std::size_t pos) noexcept {
  if (pos == 0 || pos >= text.size()) return pos <= text.size();
  return !is_continuation(static_cast<unsigned char>(text[pos]));
}

std::size_t incomplete_suffix_length(std::string_view text) noexcept {
  // A character is at most 4 bytes, so only the last 3 can start one that is
  // still incomplete.
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const std::size_t start = n - back;
    const auto b = static_cast<unsigned char>(text[start]);
    if (is_continuation(b)) continue;
    const LeadInfo info = lead_info(b);
    if (info.length <= back) return 0;
    // Incomplete only if what is there is a valid beginning.
    const DecodedScalar d = decode_at(text, start);
    return (!d.valid && d.length == back) ? back : 0;
  }
  return 0;
}

}  // namespace quenla::util
