// The failure of a template engine, placed in the template text. Both engines
// report their parse and render errors in this form.
// Tests: tests/util/template_error_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenla::util {

// `line` and `column` are 1-based positions in the template text (the column
// counted in characters); `snippet` is the offending template text, at most
// kMaxSnippetBytes of it, cut at a character boundary. Line and column are 0
// and the snippet empty when the failure has no place in the template.
struct TemplateError {
  static constexpr std::size_t kMaxSnippetBytes = 200;

  std::string message;
  int line = 0;
  int column = 0;
  std::string snippet;

  // "message (line L, column C: `snippet`)", or the message alone when line
  // is 0.
  std::string to_string() const;
};

// `message` with no place in the template.
TemplateError unplaced_template_error(std::string message);

// `message` placed at the `length` bytes from `offset` of `source`. An offset
// past the end is taken as the end.
TemplateError locate_template_error(std::string_view source, std::string message,
                                    std::size_t offset, std::size_t length);

}  // namespace quenla::util
