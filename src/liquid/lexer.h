// Splits a template into text, output (`{{ }}`) and tag (`{% %}`) tokens,
// applies whitespace trimming (`-` inside a delimiter) and drops comments;
// raw blocks become plain text.
// Tests: tests/liquid/liquid_test.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "liquid/liquid.h"

namespace quenla::liquid {

struct Token {
  enum class Kind : std::uint8_t { Text, Output, Tag };
  Kind kind = Kind::Text;
  std::string_view name;    // tag name
  std::string_view markup;  // text, output expression or tag arguments, trimmed
  std::size_t line = 1;
};

// The tokens of `source`, or the first syntax error.
std::optional<Error> tokenize(std::string_view source, std::vector<Token>& out);

// The tags of the body of a `liquid` tag, one per non-empty line, numbered
// from `first_line`. Comment lines and comment blocks are dropped.
std::optional<Error> tokenize_liquid_tag(std::string_view body, std::size_t first_line,
                                         std::vector<Token>& out);

}  // namespace quenla::liquid
