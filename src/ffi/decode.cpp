#include "ffi/decode.h"

#include "util/utf8.h"

namespace quenla::ffi {

std::string read_lossy(const char* text) {
  // The end is found as the text is checked, not in a pass of its own.
  std::string out;
  util::append_lossy_c_string(out, text);
  return out;
}

std::optional<std::string> read_optional_lossy(const char* text) {
  if (text == nullptr) return std::nullopt;
  return read_lossy(text);
}

std::vector<std::string> read_string_list(const char* const* items, std::size_t count) {
  std::vector<std::string> list;
  if (items == nullptr) return list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (items[i] != nullptr) list.push_back(read_lossy(items[i]));
  }
  return list;
}

}  // namespace quenla::ffi
