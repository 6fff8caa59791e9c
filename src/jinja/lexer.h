// The tokenizer: splits template source into text and the tokens of tags,
// applying the whitespace control of `-`/`+` markers, trim_blocks and
// lstrip_blocks on the way.
// Tests: tests/differential/jinja/core.txt (whitespace cases),
// tests/jinja/engine_test.cpp.
#pragma once

#include <memory_resource>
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
  uint32_t offset = 0;  // byte offset in the source
  uint32_t length = 0;  // length in the source
  Tok type = Tok::Eof;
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

// Splits `source` (newlines already normalised) into tokens a batch at a
// time, so that a parse holds some tokens rather than all of them. Tokens
// view `source`, or, for a string literal whose value differs from its
// source text (escapes), its decoded text in `arena`; both must outlive
// them.
class Lexer {
 public:
  Lexer(std::string_view source, const LexOptions& options, std::pmr::memory_resource& arena)
      : src_(source), opt_(options), arena_(arena) {}

  // Appends tokens to `out` until it holds at least `want` of them or the
  // last token, Tok::Eof, is in (a tag is lexed whole, so a batch may be
  // larger). After Tok::Eof, appends nothing. Returns false on a lexical
  // error (see error()), and again on every later call.
  bool fill(std::vector<Token>& out, size_t want);
  const LexError& error() const { return error_; }
  bool done() const { return done_; }

 private:
  bool fail(std::string msg, size_t offset, size_t length);
  void emit_data(size_t begin, size_t end);
  size_t left_strip(size_t begin, size_t end, char sign, bool is_block, bool line_starting) const;
  size_t after_end(size_t end_pos, char marker, bool block_like) const;
  bool comment(size_t start, size_t inner, size_t& after);
  bool raw_begin(size_t inner, size_t& after);
  bool raw(size_t start, size_t body, size_t& after, bool& line_starting);
  bool tag(size_t start, size_t inner, char kind, size_t& after);
  // Appends the token of source[start, end). The fields are set in place: a
  // Token built on the stack and copied in stalls on store forwarding.
  Token& emit(Tok type, size_t start, size_t end, Op op = Op::None) {
    Token& t = out_->emplace_back();
    t.text = src_.substr(start, end - start);
    t.offset = static_cast<uint32_t>(start);
    t.length = static_cast<uint32_t>(end - start);
    t.type = type;
    t.op = op;
    return t;
  }
  bool expression_token(size_t& q);
  bool digits(size_t& q, int base);
  bool number(size_t& q);
  bool string_literal(size_t& q);

  std::string_view src_;
  const LexOptions& opt_;
  std::pmr::memory_resource& arena_;
  LexError error_;
  std::vector<Token>* out_ = nullptr;  // where tokens go during fill()
  size_t pos_ = 0;                     // where lexing goes on
  bool line_starting_ = true;
  bool failed_ = false;
  bool done_ = false;          // Tok::Eof made
  std::vector<char> balance_;  // closing brackets still open in the current tag
};

}  // namespace quenla::jinja
