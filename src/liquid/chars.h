// Classes of the ASCII characters the lexers read, one table lookup each
// (bytes from 0x80 belong to none).
// Tests: tests/liquid/liquid_test.cpp (through every parse).
#pragma once

#include <array>
#include <cstdint>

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

}  // namespace quenla::liquid
