// Template parser: tokens to the syntax tree of nodes.h. Unknown tags and
// filters are syntax errors; nesting deeper than the limit is an error.
// Tests: tests/liquid/liquid_test.cpp.
#pragma once

#include <optional>
#include <string_view>

#include "liquid/ast.h"
#include "liquid/liquid.h"

namespace quenla::liquid {

// Parses `source` into `out`, refusing nesting deeper than
// `limits.max_nesting`. The tree points into `source`, which must outlive it.
std::optional<Error> parse_template(std::string_view source, Block& out, const Limits& limits);

}  // namespace quenla::liquid
