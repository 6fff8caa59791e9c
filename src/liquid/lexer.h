// Splits a template into text, output (`{{ }}`) and tag (`{% %}`) tokens,
// applies whitespace trimming (`-` inside a delimiter) and drops comments;
// raw blocks become plain text. Tokens are made one at a time as the parser
// asks for them, so that no list of them is ever held.
// Tests: tests/liquid/liquid_test.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "liquid/error.h"

namespace quenla::liquid {

// Every view of a token points into the template source, so that errors can
// say where they arose.
struct Token {
  enum class Kind : std::uint8_t { Text, Output, Tag };
  Kind kind = Kind::Text;
  std::string_view name;    // tag name
  std::string_view markup;  // text, output expression or tag arguments, trimmed
  std::string_view source;  // the whole `{{ }}` or `{% %}`, a line of a `liquid` tag, or the text
};

// A stream of tokens. A syntax error of the stream ends it and is kept in
// `error`; it counts before any error the parser finds in tokens read
// earlier, so the parser reads the stream to its end before it reports one
// of its own (drain()).
class TokenStream {
 public:
  virtual ~TokenStream() = default;
  // The next token, or false at the end or at a syntax error.
  virtual bool next(Token& out) = 0;
  // Reads the rest of the stream; its syntax error, if any.
  const std::optional<Error>& drain() {
    Token t;
    while (next(t)) {
    }
    return error;
  }

  std::optional<Error> error;
};

// The tokens of a template.
class Lexer final : public TokenStream {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}
  bool next(Token& out) override;

 private:
  struct Delimited;
  void fail(std::string message, std::string_view where);
  bool next_delimited(std::size_t from, Delimited& d);
  bool find_tag(std::size_t from, Delimited& d, std::string_view& name);
  bool raw_body(std::string_view opener, Token& out, bool& has_text);
  bool skip_comment(std::string_view opener);
  std::string_view trimmed_text(std::string_view text, bool trim_end);

  std::string_view src_;
  std::size_t pos_ = 0;
  bool trim_next_ = false;
  bool done_ = false;
  std::optional<Token> pending_;
};

// The tags of `body`, the markup of a `liquid` tag inside `source`: one per
// non-empty line. Comment lines and comment blocks are dropped.
class LiquidTagLexer final : public TokenStream {
 public:
  LiquidTagLexer(std::string_view source, std::string_view body) : source_(source), body_(body) {}
  bool next(Token& out) override;

 private:
  std::string_view source_, body_;
  std::size_t start_ = 0;
  int comment_depth_ = 0;
  std::string_view comment_opener_;
  bool done_ = false;
};

}  // namespace quenla::liquid
