// The expression lexer: one pass over the markup, a table lookup per
// character class.
#include "liquid/expression_lexer.h"

#include "liquid/chars.h"
#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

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

std::optional<LexFailure> lex_expression(std::string_view s, std::vector<ETok>& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto push = [&](ETok::K k, std::size_t len) {
      out.emplace_back(k, s.substr(start, len));
      i = start + len;
    };
    if (c == '\'' || c == '"') {
      const std::size_t close = s.find(c, i + 1);
      if (close == std::string_view::npos)
        return LexFailure{"unterminated string in '" + std::string(s) + "'", s.substr(i)};
      out.emplace_back(ETok::K::String, s.substr(i, close + 1 - i));
      i = close + 1;
    } else if (is_digit(c) || (c == '-' && i + 1 < s.size() && is_digit(s[i + 1]))) {
      std::size_t j = i + 1;
      while (j < s.size() && is_digit(s[j])) ++j;
      if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
        ++j;
        while (j < s.size() && is_digit(s[j])) ++j;
        push(ETok::K::Float, j - i);
      } else {
        push(ETok::K::Int, j - i);
      }
    } else if (is_ident_start(c)) {
      std::size_t j = i + 1;
      while (j < s.size() && is_ident_char(s[j])) ++j;
      if (j < s.size() && s[j] == '?') ++j;
      push(ETok::K::Ident, j - i);
    } else if (c == '.') {
      push(i + 1 < s.size() && s[i + 1] == '.' ? ETok::K::DotDot : ETok::K::Dot,
           i + 1 < s.size() && s[i + 1] == '.' ? 2 : 1);
    } else if (c == '=' || c == '!' || c == '<' || c == '>') {
      const char n = i + 1 < s.size() ? s[i + 1] : '\0';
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
          while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
          const std::string_view ch = s.substr(i, n);
          return LexFailure{
              "unexpected character '" + std::string(ch) + "' in '" + std::string(s) + "'", ch};
        }
      }
      push(k, 1);
    }
  }
  out.emplace_back(ETok::K::End, s.substr(s.size()));
  return std::nullopt;
}

}  // namespace quenla::liquid
