// Arithmetic, comparison and membership with Python's rules: see renderer.h.
// Integer overflow, division by zero and oversized results are errors.
#include <algorithm>
#include <cmath>

#include "jinja/renderer.h"
#include "jinja/text.h"

namespace quenla::jinja {

// Gives Python's type names for error messages. JSON values report list or dict by their shape, so
// they read the same as template data.
const char* type_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Undefined:
      return "Undefined";
    case Value::Kind::None:
      return "NoneType";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Float:
      return "float";
    case Value::Kind::String:
      return "str";
    case Value::Kind::List:
      return v.is_tuple() ? "tuple" : "list";
    case Value::Kind::Dict:
      return "dict";
    case Value::Kind::Json:
      return v.as_json().is_array() ? "list" : "dict";
    case Value::Kind::Object:
      switch (v.as_object().kind()) {
        case Object::Kind::Namespace:
          return "Namespace";
        case Object::Kind::Loop:
          return "LoopContext";
        case Object::Kind::Cycler:
          return "Cycler";
        default:
          return "function";
      }
  }
  return "object";
}

Value checked_int(Renderer& r, Int v) {
  // Results outside the template's integer range, kIntMin to kIntMax, raise an error through the
  // renderer.
  if (v < kIntMin || v > kIntMax) r.fail("integer overflow");
  return Value::integer(v);
}

namespace {

[[noreturn]] void unsupported(Renderer& r, const char* op, const Value& a, const Value& b) {
  // An undefined operand is reported by its name, as a missing variable, rather than as a type
  // mismatch.
  if (a.is_undefined() || b.is_undefined())
    r.fail("'" + std::string(a.is_undefined() ? a.undefined_name() : b.undefined_name()) +
           "' is undefined");
  r.fail(std::string("unsupported operand type(s) for ") + op + ": '" + type_name(a) + "' and '" +
         type_name(b) + "'");
}

bool is_int_like(const Value& v) {
  // bool counts as an integer, as in Python: `true + 1` is 2.
  return v.is_int() || v.is_bool();
}

// Appends the items of a list value (template list or JSON array).
void append_items(const Value& v, List& out) {
  if (v.kind() == Value::Kind::List) {
    out.insert(out.end(), v.as_list().begin(), v.as_list().end());
    return;
  }
  // Each element of a JSON array is wrapped as its own JSON value.
  for (const auto& j : v.as_json()) out.push_back(Value::json(j));
}

List list_items(const Value& v) {
  List out;
  out.reserve(v.length());
  append_items(v, out);
  return out;
}

Value repeat(Renderer& r, const Value& seq, Int n) {
  if (seq.is_string()) {
    std::string_view s = seq.as_string();
    if (s.empty() || n <= 0) return Value::borrowed_string("");
    // The product is taken in 128 bits so it cannot wrap before the limit check. The cost is
    // charged before the text is built. For example, "ab" * 3 charges 6 bytes and gives "ababab".
    if (static_cast<unsigned __int128>(n) * s.size() > r.limits().max_string_bytes)
      r.fail("string too long");
    r.charge_bytes(s.size() * static_cast<size_t>(n));
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (Int i = 0; i < n; ++i) out += s;
    return Value::string(std::move(out));
  }
  size_t size = seq.length();
  // An empty sequence or a count of zero or less gives an empty result, and a tuple stays a tuple.
  if (size == 0 || n <= 0) return Value::list({}, seq.is_tuple());
  if (static_cast<unsigned __int128>(n) * size > r.limits().max_list_items) r.fail("list too long");
  r.charge_items(size * static_cast<size_t>(n));
  List items = list_items(seq);
  List out;
  out.reserve(items.size() * static_cast<size_t>(n));
  for (Int i = 0; i < n; ++i) out.insert(out.end(), items.begin(), items.end());
  return Value::list(std::move(out), seq.is_tuple());
}

Int floor_div(Int a, Int b) {
  // C++ division truncates toward zero. For -7 // 2, q is -3, the remainder is nonzero and the
  // signs differ, so the result is -4.
  Int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Int py_mod(Int a, Int b) {
  // The result takes the sign of the divisor: for -7 % 2, m is -1 and becomes 1.
  Int m = a % b;
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  return m;
}

double py_fmod(double a, double b) {
  // Same rule for floats: fmod(-7.5, 2) is -1.5, which becomes 0.5.
  double m = std::fmod(a, b);
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  return m;
}

Value int_pow(Renderer& r, Int base, Int exp) {
  // A negative exponent gives a float, as in Python: 2 ** -1 is 0.5.
  if (exp < 0) {
    if (base == 0) r.fail("0.0 cannot be raised to a negative power");
    return Value::number(std::pow(static_cast<double>(base), static_cast<double>(exp)));
  }
  Int result = 1;
  // Square-and-multiply. For 3 ** 5, the result becomes 3, the base squares to 9 and then 81, and
  // the result becomes 3 * 81 = 243. The base is not squared after the last bit, so an unneeded
  // square cannot fail.
  while (exp > 0) {
    if (exp & 1) {
      if (__builtin_mul_overflow(result, base, &result) || result < kIntMin || result > kIntMax)
        r.fail("integer overflow");
    }
    exp >>= 1;
    if (exp > 0 &&
        (__builtin_mul_overflow(base, base, &base) || base > kIntMax || base < -kIntMax)) {
      // The base no longer fits; any further multiplication overflows unless
      // the result is 0 or ±1 territory, which only happens for |base| <= 1.
      r.fail("integer overflow");
    }
  }
  return Value::integer(result);
}

// `a + b` of two strings. Safe text added to plain text escapes the plain
// side first, and the sum is safe, as jinja2's Markup does.
Value add_strings(Renderer& r, const Value& a, const Value& b) {
  std::string_view x = a.as_string(), y = b.as_string();
  // The size is checked both before and after escaping, because escaping can only make the plain
  // side longer.
  r.check_string_size(x.size() + y.size());
  std::string escaped;
  if (a.is_safe() != b.is_safe()) {
    // `plain` refers to x or y itself, so pointing it at `escaped` changes which text is joined.
    // For example, safe "<b>" + plain "<" gives safe "<b>&lt;".
    std::string_view& plain = a.is_safe() ? y : x;
    text::append_html_escaped(plain, escaped);
    plain = escaped;
    r.check_string_size(x.size() + y.size());
  }
  std::string s;
  s.reserve(x.size() + y.size());
  s += x;
  s += y;
  Value sum = r.make_string(std::move(s));
  return a.is_safe() || b.is_safe() ? sum.as_safe() : sum;
}

}  // namespace

Value negate(Renderer& r, const Value& v) {
  // The result goes through checked_int because -kIntMin may lie past kIntMax. Negating true gives
  // -1.
  if (is_int_like(v)) return checked_int(r, -v.as_int());
  if (v.is_float()) return Value::number(-v.as_float());
  if (v.is_undefined()) r.fail("'" + std::string(v.undefined_name()) + "' is undefined");
  r.fail(std::string("bad operand type for unary -: '") + type_name(v) + "'");
}

Value binary_op(Renderer& r, BinOp op, const Value& a, const Value& b) {
  bool numbers = a.is_number() && b.is_number();
  // Two int-like operands use integer arithmetic. Any float among the numbers turns the operation
  // into float arithmetic.
  bool ints = numbers && is_int_like(a) && is_int_like(b);
  switch (op) {
    case BinOp::Add:
      if (ints) return checked_int(r, a.as_int() + b.as_int());
      if (numbers) return Value::number(a.as_float() + b.as_float());
      if (a.is_string() && b.is_string()) return add_strings(r, a, b);
      // Lists join only lists and tuples join only tuples, so list + tuple is unsupported.
      if (a.is_list() && b.is_list() && a.is_tuple() == b.is_tuple()) {
        r.check_list_size(a.length() + b.length());
        r.charge_items(a.length() + b.length());
        List items;
        items.reserve(a.length() + b.length());
        append_items(a, items);
        append_items(b, items);
        return Value::list(std::move(items), a.is_tuple());
      }
      unsupported(r, "+", a, b);
    case BinOp::Sub:
      if (ints) return checked_int(r, a.as_int() - b.as_int());
      if (numbers) return Value::number(a.as_float() - b.as_float());
      unsupported(r, "-", a, b);
    case BinOp::Mul: {
      if (ints) {
        Int out;
        // The product is checked first for overflow of Int itself and then, by checked_int, for
        // the template's range.
        if (__builtin_mul_overflow(a.as_int(), b.as_int(), &out)) r.fail("integer overflow");
        return checked_int(r, out);
      }
      if (numbers) return Value::number(a.as_float() * b.as_float());
      // A sequence may be repeated on either side: `3 * "a"` and `"a" * true` are both repetition.
      if ((a.is_string() || a.is_list()) && is_int_like(b)) return repeat(r, a, b.as_int());
      if ((b.is_string() || b.is_list()) && is_int_like(a)) return repeat(r, b, a.as_int());
      unsupported(r, "*", a, b);
    }
    case BinOp::Div:
      if (!numbers) unsupported(r, "/", a, b);
      if (b.as_float() == 0.0) r.fail("division by zero");
      // True division always gives a float: 4 / 2 is 2.0.
      return Value::number(a.as_float() / b.as_float());
    case BinOp::FloorDiv:
      if (!numbers) unsupported(r, "//", a, b);
      if (ints) {
        if (b.as_int() == 0) r.fail("integer division or modulo by zero");
        return checked_int(r, floor_div(a.as_int(), b.as_int()));
      }
      if (b.as_float() == 0.0) r.fail("float floor division by zero");
      return Value::number(std::floor(a.as_float() / b.as_float()));
    case BinOp::Mod:
      // A string on the left means %-formatting, whatever the right operand is.
      if (a.is_string()) return percent_format(r, a.as_string(), a.is_safe(), b);
      if (!numbers) unsupported(r, "%", a, b);
      if (ints) {
        if (b.as_int() == 0) r.fail("integer division or modulo by zero");
        return checked_int(r, py_mod(a.as_int(), b.as_int()));
      }
      if (b.as_float() == 0.0) r.fail("float modulo");
      return Value::number(py_fmod(a.as_float(), b.as_float()));
    case BinOp::Pow: {
      if (!numbers) unsupported(r, "** or pow()", a, b);
      if (ints) return int_pow(r, a.as_int(), b.as_int());
      double x = a.as_float(), y = b.as_float();
      if (x == 0.0 && y < 0) r.fail("0.0 cannot be raised to a negative power");
      double out = std::pow(x, y);
      // NaN from operands that are not NaN means a complex result, as in (-8) ** 0.5. Infinity
      // from finite operands means the result overflowed.
      if (std::isnan(out) && !std::isnan(x) && !std::isnan(y))
        r.fail("complex results are not supported");
      if (std::isinf(out) && std::isfinite(x) && std::isfinite(y))
        r.fail("numerical result out of range");
      return Value::number(out);
    }
  }
  r.fail("unknown operator");
}

bool less_than(Renderer& r, const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    // Mixed int and float operands compare as floats.
    if (a.is_float() || b.is_float()) return a.as_float() < b.as_float();
    return a.as_int() < b.as_int();
  }
  if (a.is_string() && b.is_string()) {
    r.charge_bytes(std::min(a.as_string().size(), b.as_string().size()));
    return a.as_string() < b.as_string();
  }
  if (a.is_list() && b.is_list() && a.is_tuple() == b.is_tuple()) {
    List x = list_items(a), y = list_items(b);
    // The first unequal pair decides the order. Otherwise the shorter list is less: [1] < [1, 0].
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (!r.equal(x[i], y[i])) return less_than(r, x[i], y[i]);
    }
    return x.size() < y.size();
  }
  if (a.is_undefined() || b.is_undefined())
    r.fail("'" + std::string(a.is_undefined() ? a.undefined_name() : b.undefined_name()) +
           "' is undefined");
  r.fail(std::string("'<' not supported between instances of '") + type_name(a) + "' and '" +
         type_name(b) + "'");
}

bool contains(Renderer& r, const Value& container, const Value& item) {
  switch (container.kind()) {
    case Value::Kind::String:
      if (!item.is_string())
        r.fail(std::string("'in <string>' requires string as left operand, not ") +
               type_name(item));
      r.charge_bytes(container.as_string().size());
      // Membership in a string is a substring search.
      return container.as_string().find(item.as_string()) != std::string_view::npos;
    case Value::Kind::List:
      for (const auto& v : container.as_list())
        if (r.equal(v, item)) return true;
      return false;
    case Value::Kind::Dict:
      r.charge(container.length());
      return container.as_dict().find(item) != nullptr;
    case Value::Kind::Json:
      if (container.as_json().is_array()) {
        for (const auto& j : container.as_json())
          if (r.equal(Value::json(j), item)) return true;
        return false;
      }
      // JSON object keys are strings, so an item of any other type is never found.
      if (!item.is_string()) return false;
      r.charge(container.length());
      for (const auto& [k, v] : container.as_json().get_ref<const Json::object_t&>())
        if (k == item.as_string()) return true;
      return false;
    // An undefined container contains nothing, so the test is false rather than an error.
    case Value::Kind::Undefined:
      return false;
    default:
      r.fail(std::string("argument of type '") + type_name(container) + "' is not iterable");
  }
}

bool compare(Renderer& r, CmpOp op, const Value& a, const Value& b) {
  switch (op) {
    case CmpOp::Eq:
      return r.equal(a, b);
    case CmpOp::Ne:
      return !r.equal(a, b);
    case CmpOp::Lt:
      return less_than(r, a, b);
    case CmpOp::Gt:
      return less_than(r, b, a);
    case CmpOp::Le:
      // less_than is still called when the operands are equal, so that unorderable types raise its
      // error: `none <= none` fails, as in Python.
      return r.equal(a, b) ? (less_than(r, b, a), true) : less_than(r, a, b);
    case CmpOp::Ge:
      return r.equal(a, b) ? (less_than(r, a, b), true) : less_than(r, b, a);
    case CmpOp::In:
      // The container is the right operand, so the arguments to contains are swapped.
      return contains(r, b, a);
    case CmpOp::NotIn:
      return !contains(r, b, a);
  }
  return false;
}

}  // namespace quenla::jinja
