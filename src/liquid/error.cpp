// Template errors: the place of a view into the source.
#include "liquid/error.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quenla::liquid {

Error make_error(std::string_view source, std::string message, std::string_view where) {
  if (where.data() == nullptr) return Error{util::unplaced_template_error(std::move(message))};
  // Compared as addresses: `where` should lie in `source`, and a stray view
  // must not send the search outside it.
  const auto begin = reinterpret_cast<std::uintptr_t>(source.data());
  const auto at = reinterpret_cast<std::uintptr_t>(where.data());
  const std::size_t offset = at < begin ? 0 : std::min<std::uintptr_t>(at - begin, source.size());
  return Error{util::locate_template_error(source, std::move(message), offset, where.size())};
}

}  // namespace quenla::liquid
