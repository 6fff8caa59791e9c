// Python's printf-style string formatting: `text % args` and the `format`
// filter. Tests: tests/differential/jinja/core.txt ("percent formatting").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "jinja/renderer.h"
#include "jinja/text.h"

namespace quenla::jinja {

namespace {

struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int64_t width = -1, precision = -1;
  char conv = 0;
};

void pad(std::string& out, std::string_view body, const Spec& spec, size_t sign_len = 0) {
  auto len = static_cast<int64_t>(text::count_code_points(body));
  if (spec.width <= len) {
    out += body;
    return;
  }
  auto fill = static_cast<size_t>(spec.width - len);
  if (spec.left) {
    out += body;
    out.append(fill, ' ');
  } else if (spec.zero) {
    out += body.substr(0, sign_len);
    out.append(fill, '0');
    out += body.substr(sign_len);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

void format_int(Renderer& r, const Value& v, const Spec& spec, std::string& out) {
  Int i;
  if (v.is_int() || v.is_bool()) {
    i = v.as_int();
  } else if (v.is_float() && (spec.conv == 'd' || spec.conv == 'i' || spec.conv == 'u')) {
    double f = v.as_float();
    if (!(f > -1.9e19 && f < 1.9e19)) r.fail("cannot convert float to integer");
    i = static_cast<Int>(f);
  } else {
    r.fail(std::string("%") + spec.conv + " format: " +
           (spec.conv == 'd' || spec.conv == 'i' || spec.conv == 'u' ? "a real number"
                                                                     : "an integer") +
           " is required, not " + type_name(v));
  }
  int base = spec.conv == 'x' || spec.conv == 'X' ? 16 : spec.conv == 'o' ? 8 : 10;
  bool negative = i < 0;
  unsigned __int128 u =
      negative ? static_cast<unsigned __int128>(-(i + 1)) + 1 : static_cast<unsigned __int128>(i);
  std::string digits;
  do {
    int d = static_cast<int>(u % base);
    digits.insert(digits.begin(),
                  static_cast<char>(d < 10 ? '0' + d : (spec.conv == 'X' ? 'A' : 'a') + d - 10));
    u /= base;
  } while (u > 0);
  if (spec.precision >= 0 && static_cast<int64_t>(digits.size()) < spec.precision)
    digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
  std::string prefix = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  if (spec.alt && base == 16) prefix += spec.conv == 'X' ? "0X" : "0x";
  if (spec.alt && base == 8) prefix += "0o";
  pad(out, prefix + digits, spec, prefix.size());
}

void format_float(Renderer& r, const Value& v, const Spec& spec, std::string& out) {
  if (!v.is_number()) r.fail(std::string("must be real number, not ") + type_name(v));
  std::string f = "%";
  if (spec.plus) f += '+';
  if (spec.space) f += ' ';
  if (spec.alt) f += '#';
  f += ".*";
  f += spec.conv;
  char buf[512];
  int precision = spec.precision < 0 ? 6 : static_cast<int>(std::min<int64_t>(spec.precision, 100));
  double x = v.as_float();
  int n = std::snprintf(buf, sizeof buf, f.c_str(), precision, x);
  std::string body;
  if (n >= 0 && n < static_cast<int>(sizeof buf)) {
    body.assign(buf, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), f.c_str(), precision, x);
    body.assign(big.data(), static_cast<size_t>(n));
  }
  size_t sign = !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ') ? 1 : 0;
  Spec s = spec;
  if (!std::isfinite(x)) s.zero = false;
  pad(out, body, s, sign);
}

}  // namespace

Value percent_format(Renderer& r, std::string_view fmt, const Value& args) {
  std::vector<Value> items;
  bool tuple = args.is_tuple();
  if (tuple)
    items = args.as_list();
  else
    items.push_back(args);
  size_t next = 0;
  bool used_mapping = false;
  auto take = [&]() -> Value {
    if (next >= items.size()) r.fail("not enough arguments for format string");
    return items[next++];
  };
  auto take_int = [&]() -> int64_t {
    Value v = take();
    if (!v.is_int() && !v.is_bool()) r.fail("* wants int");
    return static_cast<int64_t>(v.as_int());
  };
  std::string out;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= fmt.size()) r.fail("incomplete format");
    Value mapped;
    bool has_mapped = false;
    if (fmt[i] == '(') {
      size_t close = fmt.find(')', i);
      if (close == std::string_view::npos) r.fail("incomplete format key");
      if (tuple || !args.is_mapping()) r.fail("format requires a mapping");
      std::string key(fmt.substr(i + 1, close - i - 1));
      mapped = r.get_item(args, Value::string(key));
      if (mapped.is_undefined()) r.fail("KeyError: '" + key + "'");
      has_mapped = true;
      used_mapping = true;
      i = close + 1;
    }
    Spec spec;
    for (; i < fmt.size(); ++i) {
      char f = fmt[i];
      if (f == '-')
        spec.left = true;
      else if (f == '+')
        spec.plus = true;
      else if (f == ' ')
        spec.space = true;
      else if (f == '0')
        spec.zero = true;
      else if (f == '#')
        spec.alt = true;
      else
        break;
    }
    auto number = [&](int64_t& target) {
      if (i < fmt.size() && fmt[i] == '*') {
        target = take_int();
        ++i;
        return;
      }
      if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        target = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
          target = target * 10 + (fmt[i++] - '0');
          if (target > static_cast<int64_t>(r.limits().max_string_bytes)) r.fail("width too big");
        }
      }
    };
    number(spec.width);
    if (spec.width < 0 && spec.width != -1) {
      spec.left = true;
      spec.width = -spec.width;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      spec.precision = 0;
      number(spec.precision);
    }
    while (i < fmt.size() && (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'L')) ++i;
    if (i >= fmt.size()) r.fail("incomplete format");
    spec.conv = fmt[i];
    if (spec.conv == '%') {
      out += '%';
      continue;
    }
    Value v = has_mapped ? mapped : take();
    r.check_string_size(out.size() + static_cast<size_t>(std::max<int64_t>(spec.width, 0)));
    r.check_string_size(static_cast<size_t>(std::max<int64_t>(spec.precision, 0)));
    r.charge_bytes(static_cast<size_t>(std::max<int64_t>(spec.width, 0) +
                                       std::max<int64_t>(spec.precision, 0)));
    switch (spec.conv) {
      case 's':
      case 'r':
      case 'a': {
        std::string s;
        if (spec.conv == 's')
          append_str(v, s);
        else
          append_repr(v, s);
        if (spec.precision >= 0) {
          auto offsets = r.code_point_offsets(s);
          if (static_cast<size_t>(spec.precision) + 1 < offsets.size())
            s.resize(offsets[static_cast<size_t>(spec.precision)]);
        }
        Spec p = spec;
        p.zero = false;
        pad(out, s, p);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        format_int(r, v, spec, out);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        format_float(r, v, spec, out);
        break;
      case 'c': {
        std::string s;
        if (v.is_int()) {
          if (v.as_int() < 0 || v.as_int() > 0x10FFFF) r.fail("%c arg not in range(0x110000)");
          text::append_utf8(static_cast<char32_t>(v.as_int()), s);
        } else if (v.is_string() && text::count_code_points(v.as_string()) == 1) {
          s = v.as_string();
        } else {
          r.fail("%c requires int or char");
        }
        Spec p = spec;
        p.zero = false;
        pad(out, s, p);
        break;
      }
      default:
        r.fail(std::string("unsupported format character '") + spec.conv + "'");
    }
  }
  if (!used_mapping && next < items.size() && (tuple || !args.is_mapping()))
    r.fail("not all arguments converted during string formatting");
  return r.make_string(std::move(out));
}

}  // namespace quenla::jinja
