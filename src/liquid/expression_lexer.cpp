// The expression lexer: one pass over the markup, a table lookup per
// character class.
#include "liquid/expression_lexer.h"

#include "liquid/chars.h"
#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

// The three predicates read one character-class table through has_class, so each character costs
// one lookup whatever branch it reaches.
bool is_digit(char c) {
  return has_class(c, kDigit);
}
bool is_ident_start(char c) {
  return has_class(c, kLetter);
}
bool is_ident_char(char c) {
  return has_class(c, kLetter | kDigit | kNameDash);
}

}  // namespace

// A single index `i` walks `s`. Each branch picks the token kind from the first character, and
// `push` writes the token and moves `i` past it, so tokens follow one another with only skipped
// white space between them. Example: "a.b..3" gives Ident "a", Dot, Ident "b", DotDot, Int "3",
// then End.
std::optional<LexFailure> lex_expression(std::string_view s, ETok* out, std::size_t& count) {
  const char* const begin = s.data();
  const std::size_t size = s.size();
  std::size_t i = 0;
  // Tokens are views of `s` made without its checks: every bound below is
  // within it.
  ETok* o = out;
  const auto push = [&](ETok::K k, std::size_t len) {
    *o++ = ETok(k, std::string_view(begin + i, len));
    i += len;
  };
  while (i < size) {
    const char c = begin[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    // Names first: most tokens are.
    if (is_ident_start(c)) {
      std::size_t j = i + 1;
      while (j < size && is_ident_char(begin[j])) ++j;
      // One trailing '?' belongs to the name, so "empty?" is a single Ident of six bytes.
      if (j < size && begin[j] == '?') ++j;
      push(ETok::K::Ident, j - i);
    } else if (c == '\'' || c == '"') {
      // A string runs to the next quote of the same kind, with no escapes. The token keeps both
      // quotes, and text() drops them.
      const std::size_t close = s.find(c, i + 1);
      if (close == std::string_view::npos)
        return LexFailure{"unterminated string in '" + std::string(s) + "'", s.substr(i)};
      push(ETok::K::String, close + 1 - i);
    } else if (is_digit(c) || (c == '-' && i + 1 < size && is_digit(begin[i + 1]))) {
      std::size_t j = i + 1;
      while (j < size && is_digit(begin[j])) ++j;
      // A fraction needs a digit after the dot, so "1..5" lexes as Int "1", DotDot, Int "5", not
      // as a Float.
      if (j + 1 < size && begin[j] == '.' && is_digit(begin[j + 1])) {
        ++j;
        while (j < size && is_digit(begin[j])) ++j;
        push(ETok::K::Float, j - i);
      } else {
        push(ETok::K::Int, j - i);
      }
    } else if (c == '.') {
      const bool two = i + 1 < size && begin[i + 1] == '.';
      push(two ? ETok::K::DotDot : ETok::K::Dot, two ? 2 : 1);
    } else if (c == '=' || c == '!' || c == '<' || c == '>') {
      const char n = i + 1 < size ? begin[i + 1] : '\0';
      // The two-character operators are "==", "!=", "<=", ">=" and "<>". A lone '<' or '>' is a
      // one-character Op, a lone '=' is Assign, and a lone '!' has no token.
      if (n == '=' || (c == '<' && n == '>')) {
        push(ETok::K::Op, 2);
      } else if (c == '<' || c == '>') {
        push(ETok::K::Op, 1);
      } else if (c == '=') {
        push(ETok::K::Assign, 1);
      } else {
        return LexFailure{"unexpected character '!' in '" + std::string(s) + "'", s.substr(i, 1)};
      }
    } else {
      ETok::K k;
      switch (c) {
        case '[':
          k = ETok::K::LBracket;
          break;
        case ']':
          k = ETok::K::RBracket;
          break;
        case '(':
          k = ETok::K::LParen;
          break;
        case ')':
          k = ETok::K::RParen;
          break;
        case '|':
          k = ETok::K::Pipe;
          break;
        case ':':
          k = ETok::K::Colon;
          break;
        case ',':
          k = ETok::K::Comma;
          break;
        default: {
          // The whole character, when it is more than a byte.
          std::size_t n = 1;
          while (i + n < size && (static_cast<unsigned char>(begin[i + n]) & 0xC0) == 0x80) ++n;
          const std::string_view ch = s.substr(i, n);
          return LexFailure{
              "unexpected character '" + std::string(ch) + "' in '" + std::string(s) + "'", ch};
        }
      }
      push(k, 1);
    }
  }
  *o++ = ETok(ETok::K::End, std::string_view(begin + size, 0));
  // The count includes End; it is at most s.size() + 1 because each other token takes at least one
  // character.
  count = static_cast<std::size_t>(o - out);
  return std::nullopt;
}

}  // namespace quenla::liquid
