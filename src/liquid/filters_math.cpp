// The math filters: arithmetic, rounding, bounds and sum (numbers.h does the
// arithmetic).
#include "liquid/filters_common.h"

#include <cmath>
#include <limits>

#include "liquid/numbers.h"

namespace quenla::liquid {
namespace {

Value math_impl(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st, Arith op) {
  if (!arity(c, a, k, 1, 1, st)) return {};
  // Both operands are converted before the failure check, so a failure from either one stops
  // before the arithmetic.
  const Number x = to_number(in, st);
  const Number y = to_number(a[0], st);
  if (st.failed()) return {};
  return arithmetic(x, y, op, st);
}
Value f_plus(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return math_impl(in, c, a, k, st, Arith::Add);
}
Value f_minus(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return math_impl(in, c, a, k, st, Arith::Sub);
}
Value f_times(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return math_impl(in, c, a, k, st, Arith::Mul);
}
Value f_divided_by(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return math_impl(in, c, a, k, st, Arith::Div);
}
Value f_modulo(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return math_impl(in, c, a, k, st, Arith::Mod);
}

Value f_abs(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  const Number x = to_number(in, st);
  if (st.failed()) return {};
  if (x.is_int) {
    // The negation of the smallest int64 does not fit, so abs of -9223372036854775808 fails the
    // render instead of wrapping.
    if (x.i == std::numeric_limits<std::int64_t>::min()) {
      st.fail("integer overflow in abs");
      return {};
    }
    return Value::integer(x.i < 0 ? -x.i : x.i);
  }
  // A float stays a float; only integers take the overflow path.
  return Value::floating(std::fabs(x.d));
}

Value f_round(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 1, st)) return {};
  const Number x = to_number(in, st);
  const Number n = a.empty() ? Number{} : to_number(a[0], st);
  if (st.failed()) return {};
  // A float digit count is cut toward zero, so round: 1.9 rounds to one digit.
  return round_number(x, n.is_int ? n.i : static_cast<std::int64_t>(n.d), st);
}

Value ceil_floor(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st, bool ceil) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  const Number x = to_number(in, st);
  if (st.failed()) return {};
  // An integer is its own ceiling and floor. A float is rounded first, then converted by
  // float_to_integer, which can fail the render.
  if (x.is_int) return Value::integer(x.i);
  return float_to_integer(ceil ? std::ceil(x.d) : std::floor(x.d), st);
}
Value f_ceil(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return ceil_floor(in, c, a, k, st, true);
}
Value f_floor(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return ceil_floor(in, c, a, k, st, false);
}

Value bound_impl(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st,
                 bool at_least) {
  if (!arity(c, a, k, 1, 1, st)) return {};
  const Number x = to_number(in, st);
  const Number y = to_number(a[0], st);
  if (st.failed()) return {};
  // The values are compared as doubles, but the chosen Number keeps its own type: 3 | at_least:
  // 2.5 gives the integer 3.
  const bool take_y = at_least ? y.as_double() > x.as_double() : y.as_double() < x.as_double();
  return (take_y ? y : x).value();
}
Value f_at_least(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return bound_impl(in, c, a, k, st, true);
}
Value f_at_most(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return bound_impl(in, c, a, k, st, false);
}

Value f_sum(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 1, st)) return {};
  const Array items = items_of(in, st);
  const bool by_property = !a.empty() && !a[0].is_nil();
  Number total;
  for (const Value& item : items) {
    // With a property, a non-object item counts as 0. An object without the property gives nil,
    // which then goes through to_number.
    const Value v = by_property ? (item.type() == Value::Type::Object ? property_of(item, a[0], st)
                                                                      : Value::integer(0))
                                : item;
    const Number n = to_number(v, st);
    if (st.failed()) return {};
    // Each addition goes through arithmetic, as plus does, so an overflow fails the render here.
    // The sum is read back into a Number for the next step.
    const Value r = arithmetic(total, n, Arith::Add, st);
    if (st.failed()) return {};
    total = to_number(r, st);
  }
  // With no items, the default Number is returned unchanged.
  return total.value();
}

constexpr FilterEntry kFilters[] = {
    {"abs", f_abs},
    {"at_least", f_at_least},
    {"at_most", f_at_most},
    {"ceil", f_ceil},
    {"divided_by", f_divided_by},
    {"floor", f_floor},
    {"minus", f_minus},
    {"modulo", f_modulo},
    {"plus", f_plus},
    {"round", f_round},
    {"sum", f_sum},
    {"times", f_times},
};

}  // namespace

std::span<const FilterEntry> math_filters() {
  return kFilters;
}

}  // namespace quenla::liquid
