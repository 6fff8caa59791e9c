// The built-in tests (`x is defined`, `x is divisibleby 3`, ...): see
// builtins.h. Each follows the jinja2 3.1 test of the same name.
#include <array>

#include "jinja/builtins.h"
#include "jinja/renderer.h"
#include "jinja/text.h"

namespace quenla::jinja {

namespace {

// Each test takes the renderer, the tested value and the call's arguments, and returns the answer.
// The type tests here look only at the value's kind, never at its arguments.
bool t_defined(Renderer&, const Value& v, CallArgs&) {
  return !v.is_undefined();
}
bool t_undefined(Renderer&, const Value& v, CallArgs&) {
  return v.is_undefined();
}
bool t_none(Renderer&, const Value& v, CallArgs&) {
  return v.is_none();
}
bool t_string(Renderer&, const Value& v, CallArgs&) {
  return v.is_string();
}
bool t_number(Renderer&, const Value& v, CallArgs&) {
  return v.is_number();
}
bool t_integer(Renderer&, const Value& v, CallArgs&) {
  return v.is_int();
}
bool t_float(Renderer&, const Value& v, CallArgs&) {
  return v.is_float();
}
bool t_boolean(Renderer&, const Value& v, CallArgs&) {
  return v.is_bool();
}
bool t_mapping(Renderer&, const Value& v, CallArgs&) {
  return v.is_mapping();
}
// Strings, lists and mappings count as sequences. Undefined values, numbers and objects do not.
bool t_sequence(Renderer&, const Value& v, CallArgs&) {
  return v.is_string() || v.is_list() || v.is_mapping();
}
// Unlike `sequence`, an undefined value counts as iterable here.
bool t_iterable(Renderer&, const Value& v, CallArgs&) {
  return v.is_string() || v.is_list() || v.is_mapping() || v.is_undefined();
}
// Only an object can be callable, and only when the object says so. Macros and other values of
// other kinds answer false.
bool t_callable(Renderer&, const Value& v, CallArgs&) {
  return v.is_object() && v.as_object().callable();
}
// Only a real boolean is `true`: the integer 1 or a non-empty string is not. `false` is the same
// for false.
bool t_true(Renderer&, const Value& v, CallArgs&) {
  return v.is_bool() && v.as_bool();
}
bool t_false(Renderer&, const Value& v, CallArgs&) {
  return v.is_bool() && !v.as_bool();
}

// Checks the tested value before `%` is applied. An undefined value fails with its variable's
// name, and any other non-number fails with Python's message for `%`. Numbers pass through
// unchanged, floats included.
Value int_operand(Renderer& r, const Value& v) {
  if (v.is_undefined()) r.fail("'" + std::string(v.undefined_name()) + "' is undefined");
  if (!v.is_number())
    r.fail(std::string("unsupported operand type(s) for %: '") + type_name(v) + "' and 'int'");
  return v;
}

// Python's `%` gives a non-negative remainder for divisor 2, so -3 % 2 is 1 and -3 counts as odd.
bool t_odd(Renderer& r, const Value& v, CallArgs&) {
  Value m = binary_op(r, BinOp::Mod, int_operand(r, v), Value::integer(2));
  return equals(m, Value::integer(1));
}
bool t_even(Renderer& r, const Value& v, CallArgs&) {
  Value m = binary_op(r, BinOp::Mod, int_operand(r, v), Value::integer(2));
  return equals(m, Value::integer(0));
}
// The divisor is the first positional argument or the keyword `num`; a call without one fails. The
// remainder is computed as `%` computes it, so any error it raises for the divisor comes from
// binary_op.
bool t_divisibleby(Renderer& r, const Value& v, CallArgs& args) {
  const Value* n = arg(args, 0, "num");
  if (n == nullptr) r.fail("divisibleby() expects a number");
  return equals(binary_op(r, BinOp::Mod, int_operand(r, v), *n), Value::integer(0));
}

// The first positional argument, or the keyword `other`, of a comparison test. It fails when there
// is none. The reference points into `args`, so it is good only while the call's arguments live.
const Value& other(Renderer& r, const CallArgs& args) {
  const Value* o = arg(args, 0, "other");
  if (o == nullptr) r.fail("the test expects a value to compare with");
  return *o;
}
// Each comparison test gives `compare` the tested value on the left, so `x is lt 3` means x < 3.
bool t_eq(Renderer& r, const Value& v, CallArgs& a) {
  return compare(r, CmpOp::Eq, v, other(r, a));
}
bool t_ne(Renderer& r, const Value& v, CallArgs& a) {
  return compare(r, CmpOp::Ne, v, other(r, a));
}
bool t_lt(Renderer& r, const Value& v, CallArgs& a) {
  return compare(r, CmpOp::Lt, v, other(r, a));
}
bool t_le(Renderer& r, const Value& v, CallArgs& a) {
  return compare(r, CmpOp::Le, v, other(r, a));
}
bool t_gt(Renderer& r, const Value& v, CallArgs& a) {
  return compare(r, CmpOp::Gt, v, other(r, a));
}
bool t_ge(Renderer& r, const Value& v, CallArgs& a) {
  return compare(r, CmpOp::Ge, v, other(r, a));
}
// The argument is the container: `x is in seq` asks contains(seq, x), not the other way round.
bool t_in(Renderer& r, const Value& v, CallArgs& a) {
  const Value* seq = arg(a, 0, "seq");
  if (seq == nullptr) r.fail("the test expects a container");
  return contains(r, *seq, v);
}
// Values of different kinds are never the same. None and undefined values are always the same as
// another of their kind, and booleans and integers are compared by value. A JSON value is compared
// by the address of its node. Any other kind is compared by identity, and a value whose identity
// is zero is not the same as anything, itself included.
bool t_sameas(Renderer& r, const Value& v, CallArgs& a) {
  const Value& o = other(r, a);
  if (v.kind() != o.kind()) return false;
  switch (v.kind()) {
    case Value::Kind::None:
    case Value::Kind::Undefined:
      return true;
    case Value::Kind::Bool:
    case Value::Kind::Int:
      return equals(v, o);
    case Value::Kind::Json:
      return &v.as_json() == &o.as_json();
    default:
      return v.identity() && v.identity() == o.identity();
  }
}
// The charge is one unit for each byte of the string. A string is lower-case when lowering leaves
// it unchanged and upper-casing changes it. So "abc" passes, while "123" and the empty string,
// with nothing cased, are neither lower nor upper.
bool t_lower(Renderer& r, const Value& v, CallArgs&) {
  if (!v.is_string()) return false;
  r.charge_bytes(4 * v.as_string().size());
  std::string s(v.as_string());
  return text::lower(s) == s && text::upper(s) != s;
}
bool t_upper(Renderer& r, const Value& v, CallArgs&) {
  if (!v.is_string()) return false;
  r.charge_bytes(4 * v.as_string().size());
  std::string s(v.as_string());
  return text::upper(s) == s && text::lower(s) != s;
}
// Looks in the environment's own filters as well as the built-in ones.
bool t_filter(Renderer& r, const Value& v, CallArgs&) {
  return v.is_string() && r.has_filter(v.as_string());
}
bool t_test(Renderer&, const Value& v, CallArgs&) {
  return v.is_string() && find_test(v.as_string()) != nullptr;
}
// Always false, for every value.
bool t_escaped(Renderer&, const Value&, CallArgs&) {
  return false;
}

// The table is kept in name order, though find_test scans all of it, so order does not change a
// lookup. Several names share one function: `==`, `eq` and `equalto` all run t_eq.
constexpr std::array kTests = {
    TestEntry{"!=", t_ne},
    TestEntry{"<", t_lt},
    TestEntry{"<=", t_le},
    TestEntry{"==", t_eq},
    TestEntry{">", t_gt},
    TestEntry{">=", t_ge},
    TestEntry{"boolean", t_boolean},
    TestEntry{"callable", t_callable},
    TestEntry{"defined", t_defined},
    TestEntry{"divisibleby", t_divisibleby},
    TestEntry{"eq", t_eq},
    TestEntry{"equalto", t_eq},
    TestEntry{"escaped", t_escaped},
    TestEntry{"even", t_even},
    TestEntry{"false", t_false},
    TestEntry{"filter", t_filter},
    TestEntry{"float", t_float},
    TestEntry{"ge", t_ge},
    TestEntry{"greaterthan", t_gt},
    TestEntry{"gt", t_gt},
    TestEntry{"in", t_in},
    TestEntry{"integer", t_integer},
    TestEntry{"iterable", t_iterable},
    TestEntry{"le", t_le},
    TestEntry{"lessthan", t_lt},
    TestEntry{"lower", t_lower},
    TestEntry{"lt", t_lt},
    TestEntry{"mapping", t_mapping},
    TestEntry{"ne", t_ne},
    TestEntry{"none", t_none},
    TestEntry{"number", t_number},
    TestEntry{"odd", t_odd},
    TestEntry{"sameas", t_sameas},
    TestEntry{"sequence", t_sequence},
    TestEntry{"string", t_string},
    TestEntry{"test", t_test},
    TestEntry{"true", t_true},
    TestEntry{"undefined", t_undefined},
    TestEntry{"upper", t_upper},
};

}  // namespace

// A linear scan of the table; an unknown name gives nullptr.
const TestEntry* find_test(std::string_view name) {
  for (const auto& t : kTests)
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace quenla::jinja
