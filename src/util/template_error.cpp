/*
 * Formats template errors and places them in the source text: a byte offset becomes a 1-based line
 * and a column counted in characters, with a snippet cut at a character boundary.
 */
#include "util/template_error.h"

#include <algorithm>
#include <utility>

#include "util/utf8.h"

namespace quenla::util {

std::string TemplateError::to_string() const {
  if (line == 0) return message;
  std::string s = message + " (line " + std::to_string(line) + ", column " + std::to_string(column);
  if (!snippet.empty()) s += ": `" + snippet + "`";
  return s + ")";
}

TemplateError unplaced_template_error(std::string message) {
  TemplateError e;
  e.message = std::move(message);
  return e;
}

TemplateError locate_template_error(std::string_view source, std::string message,
                                    std::size_t offset, std::size_t length) {
  TemplateError e;
  e.message = std::move(message);
  // Clamping the offset also keeps both substr calls from throwing out_of_range.
  offset = std::min(offset, source.size());
  const std::string_view before = source.substr(0, offset);
  const std::size_t line_start =
      before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  // For the source `ab\ncé` (six bytes) at offset 6, the line is 2 and the column is 1 + 2
  // characters after the newline, which is 3.
  e.line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  e.column = 1 + static_cast<int>(count_scalars(before.substr(line_start)));
  const std::string_view where = source.substr(offset, length);
  std::size_t n = std::min(where.size(), TemplateError::kMaxSnippetBytes);
  while (n > 0 && !is_char_boundary(where, n)) --n;  // whole characters only
  e.snippet = std::string(where.substr(0, n));
  return e;
}

}  // namespace quenla::util
