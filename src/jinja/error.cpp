// Errors: see error.h.
#include "jinja/error.h"

#include <algorithm>

#include "jinja/text.h"

namespace quenla::jinja {

std::string Error::to_string() const {
  if (line == 0) return message;
  std::string s = message + " (line " + std::to_string(line) + ", column " + std::to_string(column);
  if (!snippet.empty()) s += ": `" + snippet + "`";
  return s + ")";
}

Error make_error(std::string_view source, std::string message, uint32_t offset, uint32_t length) {
  Error e;
  e.message = std::move(message);
  if (offset > source.size()) offset = static_cast<uint32_t>(source.size());
  size_t line_start = 0;
  int line = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.line = line;
  e.column =
      static_cast<int>(text::count_code_points(source.substr(line_start, offset - line_start))) + 1;
  std::string_view snippet = source.substr(offset, std::min<size_t>(length, 200));
  e.snippet = std::string(snippet);
  return e;
}

}  // namespace quenla::jinja
