// The tokenizer: splits template source into text and the tokens of tags,
// applying the whitespace control of `-`/`+` markers, trim_blocks and
// lstrip_blocks on the way.
// Tests: tests/differential/jinja/core.txt (whitespace cases),
// tests/jinja/engine_test.cpp.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/value.h"

namespace quenla::jinja {

// Operators and punctuation of expressions.
enum class Op : uint8_t {
  None,
  Plus,
  Minus,
  Star,
  Slash,
  FloorDiv,
  Pow,
  Percent,
  Tilde,
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Comma,
  Dot,
  Colon,
  Pipe,
  Assign,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Semicolon,
};

// The operator spelled `s`, or Op::None. Constant for a literal argument.
constexpr Op op_code(std::string_view s) {
  if (s.size() == 2) {
    if (s == "//") return Op::FloorDiv;
    if (s == "**") return Op::Pow;
    if (s == "==") return Op::Eq;
    if (s == "!=") return Op::Ne;
    if (s == "<=") return Op::Le;
    if (s == ">=") return Op::Ge;
    return Op::None;
  }
  if (s.size() != 1) return Op::None;
  switch (s[0]) {
    case '+':
      return Op::Plus;
    case '-':
      return Op::Minus;
    case '*':
      return Op::Star;
    case '/':
      return Op::Slash;
    case '%':
      return Op::Percent;
    case '~':
      return Op::Tilde;
    case '(':
      return Op::LParen;
    case ')':
      return Op::RParen;
    case '[':
      return Op::LBracket;
    case ']':
      return Op::RBracket;
    case '{':
      return Op::LBrace;
    case '}':
      return Op::RBrace;
    case ',':
      return Op::Comma;
    case '.':
      return Op::Dot;
    case ':':
      return Op::Colon;
    case '|':
      return Op::Pipe;
    case '=':
      return Op::Assign;
    case '<':
      return Op::Lt;
    case '>':
      return Op::Gt;
    case ';':
      return Op::Semicolon;
    default:
      return Op::None;
  }
}

enum class Tok : uint8_t {
  Data,        // template text, whitespace control already applied
  VarBegin,    // {{
  VarEnd,      // }}
  BlockBegin,  // {%
  BlockEnd,    // %}
  Name,
  Integer,
  Float,
  String,  // text holds the decoded value
  Op,
  Eof,
};

struct Token {
  std::string_view text;
  uint32_t offset;  // byte offset in the source
  uint32_t length;  // length in the source
  Tok type;
  Op op = Op::None;  // for Tok::Op
};

// The value of an Integer or Float token (checked when it was lexed).
Int integer_value(const Token& t);
double float_value(const Token& t);

struct LexOptions {
  bool trim_blocks = false;
  bool lstrip_blocks = false;
};

struct LexError {
  std::string message;
  uint32_t offset;
  uint32_t length;
};

// Tokenizes `source` (newlines already normalised). Decoded string literals
// that differ from their source text are kept in `strings`; tokens view
// `source` and `strings`, which must outlive them. Returns false and fills
// `error` on a lexical error.
bool tokenize(std::string_view source, const LexOptions& options, std::vector<Token>& tokens,
              std::deque<std::string>& strings, LexError& error);

}  // namespace quenla::jinja
