// The standard filters. `date` is refused: the engine reads no clock.
// Tests: tests/liquid/liquid_test.cpp, tests/differential/liquid/ (against liquidjs).
#pragma once

#include <string_view>

#include "liquid/ast.h"

namespace quenla::liquid {

// The filter of that name, or null when there is none.
FilterFn find_filter(std::string_view name);

// Whether the filter, given a string, computes its result and the work it
// charges from that string's text and its arguments alone: the same text
// and arguments give the same text and the same charges, whatever the
// budgets left (as long as it does not fail) and whatever came before.
bool text_only_filter(FilterFn fn);

}  // namespace quenla::liquid
