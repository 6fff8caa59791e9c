// Errors of the Jinja engine: what a failed parse or render reports, and how
// a position in the template becomes a line, a column and a snippet.
// Tests: tests/jinja/engine_test.cpp (error positions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/template_error.h"

namespace quenla::jinja {

// A parse or render failure, placed in the template text (util/template_error.h).
struct Error : util::TemplateError {};

// An Error at a span of `source`.
Error make_error(std::string_view source, std::string message, uint32_t offset, uint32_t length);

}  // namespace quenla::jinja
