// The tokens of the expression language inside a tag or an output: names,
// numbers, strings, operators and punctuation, each a view of the markup.
// Tests: tests/liquid/liquid_test.cpp, tests/differential/liquid/ (against liquidjs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenla::liquid {

// One token: its kind and its text as written.
struct ETok {
  enum class K : std::uint8_t {
    End,
    Ident,
    Int,
    Float,
    String,
    Dot,
    DotDot,
    LBracket,
    RBracket,
    LParen,
    RParen,
    Pipe,
    Colon,
    Comma,
    Op,
    Assign,
  };
  // The token as written. Left unset by default, so that a buffer of
  // tokens is made without writing each.
  const char* at;
  std::size_t size;
  K k;

  ETok() = default;
  ETok(K kind, std::string_view written) : at(written.data()), size(written.size()), k(kind) {}
  std::string_view src() const { return {at, size}; }
  // The value: a string's text without its quotes (a string token holds
  // both), else the token.
  std::string_view text() const {
    return k == K::String ? std::string_view(at + 1, size - 2) : src();
  }
};

// A failure to read an expression, and the text where it arose.
struct LexFailure {
  std::string message;
  std::string_view where;
};

// Writes the tokens of `s` to `out`, then an End token, and their number to
// `count`; or gives the first character that no token starts with, or a
// string never closed. Every token but End holds a character of `s`, so
// `out` needs room for s.size() + 1 tokens.
std::optional<LexFailure> lex_expression(std::string_view s, ETok* out, std::size_t& count);

}  // namespace quenla::liquid
