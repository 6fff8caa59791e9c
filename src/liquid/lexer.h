// Splits a template into text, output (`{{ }}`) and tag (`{% %}`) tokens,
// applies whitespace trimming (`-` inside a delimiter) and drops comments;
// raw blocks become plain text.
// Tests: tests/liquid/liquid_test.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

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

// The tokens of `source`, or the first syntax error.
std::optional<Error> tokenize(std::string_view source, std::vector<Token>& out);

// The tags of `body`, the markup of a `liquid` tag inside `source`: one per
// non-empty line. Comment lines and comment blocks are dropped.
std::optional<Error> tokenize_liquid_tag(std::string_view source, std::string_view body,
                                         std::vector<Token>& out);

}  // namespace quenla::liquid
