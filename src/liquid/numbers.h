// Arithmetic of the math filters. Integers stay integers (floored division
// and modulo; overflow is an error); as soon as a float takes part, the
// operands are taken at their shortest decimal value and added, subtracted,
// multiplied or reduced exactly, so that 0.1 plus 0.2 gives 0.3. Division
// and modulo by zero are errors.
// Tests: tests/liquid/liquid_test.cpp.
#pragma once

#include <cstdint>

#include "liquid/state.h"
#include "liquid/value.h"

namespace quenla::liquid {

struct Number {
  bool is_int = true;
  std::int64_t i = 0;
  double d = 0;

  double as_double() const { return is_int ? static_cast<double>(i) : d; }
  Value value() const { return is_int ? Value::integer(i) : Value::floating(d); }
};

enum class Arith : std::uint8_t { Add, Sub, Mul, Div, Mod };

// Numbers as they are; a string holding a decimal fraction as a float, any
// other string by its leading integer (0 when none); everything else 0.
Number to_number(const Value& v, RenderState& st);

Value arithmetic(Number x, Number y, Arith op, RenderState& st);

// Rounds half away from zero at `digits` decimals (negative: tens,
// hundreds...). With 0 digits the result is an integer.
Value round_number(Number x, std::int64_t digits, RenderState& st);

// A whole float as an integer; fails when it does not fit.
Value float_to_integer(double d, RenderState& st);

}  // namespace quenla::liquid
