// Errors: see error.h.
#include "jinja/error.h"

#include <utility>

namespace quenla::jinja {

// The line, column and snippet come from util::locate_template_error; this wraps its result as a
// jinja Error.
Error make_error(std::string_view source, std::string message, uint32_t offset, uint32_t length) {
  return Error{util::locate_template_error(source, std::move(message), offset, length)};
}

}  // namespace quenla::jinja
