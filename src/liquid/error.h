// Errors located in the template text: every stage keeps a view of the text
// it is working on, and a failure turns that view into line, column and
// snippet. Tests: tests/liquid/liquid_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include "liquid/liquid.h"

namespace quenla::liquid {

// The error `message` at `where`, a view into `source`. A view without data
// gives an error without a position; a view outside `source` is taken as its
// end.
Error make_error(std::string_view source, std::string message, std::string_view where);

}  // namespace quenla::liquid
