// Classes of the ASCII characters the lexers read, one table lookup each
// (bytes from 0x80 belong to none).
// Tests: tests/liquid/liquid_test.cpp (through every parse).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quenla::liquid {

enum CharClass : std::uint8_t {
  kSpace = 1,     // white space as the language trims it: space, \t, \n, \v, \f, \r
  kDigit = 2,     // 0-9
  kLetter = 4,    // a-z, A-Z and _
  kNameDash = 8,  // '-', which names of variables may hold after their first character
};

inline constexpr std::array<std::uint8_t, 256> kCharClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = kSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter;
  t['_'] = kLetter;
  t['-'] = kNameDash;
  return t;
}();

inline bool has_class(char c, unsigned classes) {
  return (kCharClasses[static_cast<unsigned char>(c)] & classes) != 0;
}

// Whether two texts hold the same bytes. A render compares keys, roles and
// types of a few bytes at every step: those are read in two overlapping
// words each, without a call.
inline bool same_chars(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char *x = a.data(), *y = b.data();
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) {
    std::uint64_t x0, x1, y0, y1;
    std::memcpy(&x0, x, 8), std::memcpy(&x1, x + n - 8, 8);
    std::memcpy(&y0, y, 8), std::memcpy(&y1, y + n - 8, 8);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  if (n >= 4) {
    std::uint32_t x0, x1, y0, y1;
    std::memcpy(&x0, x, 4), std::memcpy(&x1, x + n - 4, 4);
    std::memcpy(&y0, y, 4), std::memcpy(&y1, y + n - 4, 4);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

}  // namespace quenla::liquid
