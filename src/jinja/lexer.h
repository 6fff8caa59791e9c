// The tokenizer: splits template source into text and the tokens of tags,
// applying the whitespace control of `-`/`+` markers, trim_blocks and
// lstrip_blocks on the way. Covered by tests/jinja/engine_test.cpp and the
// differential corpus (whitespace cases).
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/value.h"

namespace quenla::jinja {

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
  Tok type;
  std::string_view text;
  uint32_t offset;  // byte offset in the source
  uint32_t length;  // length in the source
  Int int_value = 0;
  double float_value = 0;
};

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
