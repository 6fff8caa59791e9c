// Template errors: position and snippet of a view into the source, and the
// display text.
#include "liquid/error.h"

#include <algorithm>
#include <cstdint>

#include "liquid/value.h"

namespace quenla::liquid {
namespace {

constexpr std::size_t kMaxSnippetBytes = 200;

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string Error::to_string() const {
  if (line == 0) return message;
  std::string s = message + " (line " + std::to_string(line) + ", column " + std::to_string(column);
  if (!snippet.empty()) s += ": `" + snippet + "`";
  return s + ")";
}

Error make_error(std::string_view source, std::string message, std::string_view where) {
  Error e;
  e.message = std::move(message);
  if (where.data() == nullptr) return e;
  // Compared as addresses: `where` should lie in `source`, and a stray view
  // must not send the search outside it.
  const auto begin = reinterpret_cast<std::uintptr_t>(source.data());
  const auto at = reinterpret_cast<std::uintptr_t>(where.data());
  const std::size_t offset = at < begin ? 0 : std::min<std::uintptr_t>(at - begin, source.size());
  where = source.substr(offset, std::min(where.size(), source.size() - offset));
  std::size_t column_start = offset;
  while (column_start > 0 && source[column_start - 1] != '\n') --column_start;
  e.line = 1 + static_cast<int>(std::count(source.begin(), source.begin() + offset, '\n'));
  e.column = 1 + static_cast<int>(char_count(source.substr(column_start, offset - column_start)));
  std::size_t n = std::min(where.size(), kMaxSnippetBytes);
  while (n < where.size() && n > 0 && is_continuation(where[n])) --n;  // whole characters
  e.snippet = std::string(where.substr(0, n));
  return e;
}

}  // namespace quenla::liquid
