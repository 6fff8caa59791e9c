// Integer and exact decimal arithmetic for the math filters.
#include "liquid/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

using i128 = __int128;

// A finite double as digits × 10^exp, from its shortest text.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros, at least one digit
  int exp = 0;         // value = digits × 10^exp
};

// The shortest round-trip scientific text supplies the digits. For 0.1, "1e-01" gives digits "1"
// and exp -1 - 1 + 1 = -1. For 123.45, "1.2345e+02" gives digits "12345" and exp 2 - 5 + 1 = -3.
Decimal to_decimal(double d) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  Decimal out;
  if (s[0] == '-') {
    out.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') out.digits += c;
  int exp10 = 0;
  // from_chars rejects a leading '+', so it is stepped over; a '-' is read as part of the
  // exponent.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp10);
  out.exp = exp10 - static_cast<int>(out.digits.size()) + 1;
  return out;
}

// Builds the text "mantissa e exp" and lets strtod round it once to the nearest double. For
// example, mantissa 3 with exp -1 gives "3e-1", which is 0.3.
double from_parts(i128 mantissa, int exp) {
  const bool neg = mantissa < 0;
  if (neg) mantissa = -mantissa;
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(mantissa % 10)));
    mantissa /= 10;
  } while (mantissa > 0);
  s = (neg ? "-" : "") + s + "e" + std::to_string(exp);
  return std::strtod(s.c_str(), nullptr);
}

// Mantissa and exponent of a number, when it has at most 18 digits.
bool parts(const Number& n, i128& m, int& exp) {
  if (n.is_int) {
    m = n.i;
    exp = 0;
    return true;
  }
  if (!std::isfinite(n.d)) return false;
  const Decimal d = to_decimal(n.d);
  // Eighteen digits always fit stoll's 64-bit range, and mantissas this small leave i128 room for
  // the products and scaling done later.
  if (d.digits.size() > 18) return false;
  m = std::stoll(d.digits);
  if (d.negative) m = -m;
  exp = d.exp;
  return true;
}

// Scales both mantissas to the smaller exponent; false when that would
// leave the exact range.
bool align(i128& a, int& ea, i128& b, int& eb) {
  // A 64-bit mantissa (below about 9.3e18) times at most 10^18 stays within i128. Scaling by more
  // powers is refused unless the mantissa is 0, which any power leaves unchanged. For 0.1 + 0.25:
  // 1 at 10^-1 becomes 10 at 10^-2, the sum is 35 at 10^-2, giving 0.35.
  auto scale = [](i128& m, int by) {
    if (by > 18) return m == 0;
    for (int k = 0; k < by; ++k) m *= 10;
    return true;
  };
  if (ea > eb) {
    if (!scale(a, ea - eb)) return false;
    ea = eb;
  } else if (eb > ea) {
    if (!scale(b, eb - ea)) return false;
    eb = ea;
  }
  return true;
}

Value float_op(const Number& x, const Number& y, Arith op, RenderState& st) {
  const double a = x.as_double(), b = y.as_double();
  // The zero test is on the doubles, so an integer 0 divisor fails here as well.
  if ((op == Arith::Div || op == Arith::Mod) && b == 0) {
    st.fail("divided by 0");
    return {};
  }
  i128 ma, mb;
  int ea, eb;
  // Division always takes the double path. Multiplication needs no alignment because exponents
  // add: 0.1 × 0.2 is 1×2 at 10^-2, which is 0.02.
  if (op != Arith::Div && parts(x, ma, ea) && parts(y, mb, eb)) {
    if (op == Arith::Mul) return Value::floating(from_parts(ma * mb, ea + eb));
    if (align(ma, ea, mb, eb)) {
      if (op == Arith::Add) return Value::floating(from_parts(ma + mb, ea));
      if (op == Arith::Sub) return Value::floating(from_parts(ma - mb, ea));
      // Floored modulo, as on integers: the remainder takes the divisor's sign. -0.5 mod 0.2 is -5
      // % 2 = -1 at 10^-1; the signs differ, so adding 2 gives 1, i.e. 0.1.
      i128 r = ma % mb;
      if (r != 0 && ((r < 0) != (mb < 0))) r += mb;
      return Value::floating(from_parts(r, ea));
    }
  }
  // Reached for division, for a non-finite or over-long operand, and when alignment is refused.
  switch (op) {
    case Arith::Add:
      return Value::floating(a + b);
    case Arith::Sub:
      return Value::floating(a - b);
    case Arith::Mul:
      return Value::floating(a * b);
    case Arith::Div:
      return Value::floating(a / b);
    // fmod keeps the dividend's sign; adding the divisor floors the result, so fmod(-7.5, 2) =
    // -1.5 becomes 0.5.
    case Arith::Mod: {
      double r = std::fmod(a, b);
      if (r != 0 && ((r < 0) != (b < 0))) r += b;
      return Value::floating(r);
    }
  }
  return {};
}

// Records the error on the state and returns an empty Value for the caller to pass on.
Value overflow(RenderState& st) {
  st.fail("integer overflow");
  return {};
}

}  // namespace

// The default Number is the integer 0, which is what every type not listed below yields.
Number to_number(const Value& v, RenderState& st) {
  Number n;
  switch (v.type()) {
    case Value::Type::Int:
      n.i = v.as_int();
      return n;
    case Value::Type::Float:
      n.is_int = false;
      n.d = v.as_float();
      return n;
    case Value::Type::String: {
      std::string_view s = v.str();
      std::string_view t = s;
      while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
      while (!t.empty() && (is_space(t.back()) || t.back() == '\0')) t.remove_suffix(1);
      // -?\d+\.\d+ reads as a float.
      std::size_t i = t.starts_with('-') ? 1 : 0;
      const std::size_t int_start = i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      if (i > int_start && i + 1 < t.size() && t[i] == '.') {
        std::size_t j = i + 1;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
        if (j == t.size() && j > i + 1) {
          n.is_int = false;
          // strtod needs a terminated string, so the trimmed view is copied first.
          n.d = std::strtod(std::string(t).c_str(), nullptr);
          return n;
        }
      }
      // Otherwise the leading integer, after optional white space and sign.
      std::size_t k = 0;
      while (k < s.size() && is_space(s[k])) ++k;
      const bool neg = k < s.size() && s[k] == '-';
      if (k < s.size() && (s[k] == '-' || s[k] == '+')) ++k;
      std::uint64_t mag = 0;
      for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; ++k) {
        mag = mag * 10 + static_cast<unsigned>(s[k] - '0');
        // The bound is one higher after a '-', so "-9223372036854775808" is accepted.
        if (mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + neg) {
          st.fail("integer out of range: '" + std::string(s) + "'");
          return n;
        }
      }
      // Negating in unsigned arithmetic and casting gives the two's-complement value, including
      // the minimum for a magnitude of 2^63.
      n.i = neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
      return n;
    }
    default:
      return n;
  }
}

Value arithmetic(Number x, Number y, Arith op, RenderState& st) {
  if (!x.is_int || !y.is_int) return float_op(x, y, op, st);
  const std::int64_t a = x.i, b = y.i;
  std::int64_t r = 0;
  switch (op) {
    case Arith::Add:
      if (__builtin_add_overflow(a, b, &r)) return overflow(st);
      return Value::integer(r);
    case Arith::Sub:
      if (__builtin_sub_overflow(a, b, &r)) return overflow(st);
      return Value::integer(r);
    case Arith::Mul:
      if (__builtin_mul_overflow(a, b, &r)) return overflow(st);
      return Value::integer(r);
    case Arith::Div:
      if (b == 0) {
        st.fail("divided by 0");
        return {};
      }
      if (a == std::numeric_limits<std::int64_t>::min() && b == -1) return overflow(st);
      r = a / b;
      // C++ truncates toward zero, so the quotient is lowered when there is a remainder and the
      // signs differ: -7 / 2 truncates to -3 and floors to -4.
      if (a % b != 0 && ((a < 0) != (b < 0))) --r;
      return Value::integer(r);
    case Arith::Mod:
      if (b == 0) {
        st.fail("divided by 0");
        return {};
      }
      // Any remainder by -1 is 0, and a % -1 with the minimum int64 is undefined, so this case
      // skips the division.
      if (b == -1) return Value::integer(0);
      r = a % b;
      // -7 mod 3: -7 % 3 = -1, the signs differ, so 3 is added, giving 2.
      if (r != 0 && ((r < 0) != (b < 0))) r += b;
      return Value::integer(r);
  }
  return {};
}

Value float_to_integer(double d, RenderState& st) {
  // Both bounds are exact doubles (±2^63), so the accepted range is [-2^63, 2^63). The cast then
  // truncates toward zero.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    st.fail("number out of integer range");
    return {};
  }
  return Value::integer(static_cast<std::int64_t>(d));
}

Value round_number(Number x, std::int64_t digits, RenderState& st) {
  if (x.is_int) {
    if (digits >= 0) return Value::integer(x.i);
    if (digits < -18) return Value::integer(0);
    // p is 10^-digits, at most 10^18. Half away from zero on the magnitude: 1250 at -2 gives (1250
    // + 50) / 100 * 100 = 1300, and -1250 gives -1300. i128 keeps mag + p/2 from overflowing.
    std::int64_t p = 1;
    for (std::int64_t k = 0; k < -digits; ++k) p *= 10;
    const i128 v = x.i;
    const i128 mag = v < 0 ? -v : v;
    i128 q = (mag + p / 2) / p * p;
    if (v < 0) q = -q;
    if (q > std::numeric_limits<std::int64_t>::max() ||
        q < std::numeric_limits<std::int64_t>::min())
      return overflow(st);
    return Value::integer(static_cast<std::int64_t>(q));
  }
  double result = x.d;
  if (std::isfinite(x.d) && x.d != 0) {
    // Rounding works on the shortest decimal digits, not the binary value. For 2.675 at 2 digits:
    // digits "2675", exp -3, point 1, keep 3; the next digit '5' turns "267" into "268", and
    // "268e-2" is 2.68.
    const Decimal d = to_decimal(x.d);
    // Digits kept: those before the rounding position.
    const std::int64_t point = static_cast<std::int64_t>(d.digits.size()) + d.exp;  // decimal point
    const std::int64_t keep = point + digits;
    // A negative keep means the rounding position lies more than one place above the first digit,
    // so the result is a signed zero. With keep 0 the first digit alone decides: 0.6 gives kept ""
    // → "1" → 1, and 0.4 gives "0e0".
    if (keep < 0) {
      result = d.negative ? -0.0 : 0.0;
    } else if (keep < static_cast<std::int64_t>(d.digits.size())) {
      std::string kept = d.digits.substr(0, static_cast<std::size_t>(keep));
      if (d.digits[static_cast<std::size_t>(keep)] >= '5') {
        std::size_t k = kept.size();
        // A carry turns trailing 9s into 0s: "299" becomes "300", and all 9s, as in "99", become
        // "100" through the inserted '1'. When keep reaches the digit count, the value already has
        // few enough decimals and stays unchanged.
        for (; k > 0 && kept[k - 1] == '9'; --k) kept[k - 1] = '0';
        if (k == 0)
          kept.insert(kept.begin(), '1');
        else
          ++kept[k - 1];
      }
      const std::string s = (d.negative ? "-" : "") + (kept.empty() ? std::string("0") : kept) +
                            "e" + std::to_string(point - keep);
      result = std::strtod(s.c_str(), nullptr);
    }
  }
  if (digits == 0) {
    // A non-finite input arrives here unchanged and cannot become an integer.
    if (!std::isfinite(result)) {
      st.fail("number out of integer range");
      return {};
    }
    return float_to_integer(result, st);
  }
  return Value::floating(result);
}

}  // namespace quenla::liquid
