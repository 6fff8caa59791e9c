// Eight bytes of a JSON string at a time: whether any of them is one that
// a JSON string escapes. The writer skips runs without one; the plain scan
// skips string bytes it need not look at.
#pragma once

#include <cstdint>

namespace quenla::json {

// Whether any of the eight bytes of `word` is below 0x20, a quotation mark
// or a backslash: the bytes that a JSON string escapes.
inline bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // A byte below 0x20: (b - 0x20) borrows into its high bit while b's own
  // high bit is clear.
  const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
  return (control | zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\'))) != 0;
}

}  // namespace quenla::json
