// The standard filters. `date` is refused: the engine reads no clock.
// Tests: tests/liquid/liquid_test.cpp, tests/differential/liquid/ (against liquidjs).
#pragma once

#include <string_view>

#include "liquid/ast.h"

namespace quenla::liquid {

// The filter of that name, or null when there is none.
FilterFn find_filter(std::string_view name);

}  // namespace quenla::liquid
