// Errors of the Jinja engine: what a failed parse or render reports, and how
// a position in the template becomes a line, a column and a snippet.
// Tests: tests/jinja/engine_test.cpp (error positions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenla::jinja {

// A parse or render failure. `line` and `column` are 1-based positions in the
// template text (0 when unknown); `snippet` is the offending template text.
struct Error {
  std::string message;
  int line = 0;
  int column = 0;
  std::string snippet;

  // "message (line L, column C: `snippet`)" or the message alone.
  std::string to_string() const;
};

// An Error at a span of `source`: the line and column (in code points) of
// `offset`, and at most 200 bytes of the span as the snippet.
Error make_error(std::string_view source, std::string message, uint32_t offset, uint32_t length);

}  // namespace quenla::jinja
