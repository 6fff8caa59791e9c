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

// A width or precision of -1 means none was given. `conv` is the conversion character.
struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int64_t width = -1, precision = -1;
  char conv = 0;
};

// The width counts code points, not bytes. With zero fill the zeros go after the first sign_len
// bytes: body "-0x1f" with sign_len 3 and width 8 gives "-0x0001f". Left alignment takes
// precedence over zero fill.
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
  // The magnitude is taken as -(i + 1) + 1, so the negation never has to represent the magnitude
  // of the most negative Int.
  unsigned __int128 u =
      negative ? static_cast<unsigned __int128>(-(i + 1)) + 1 : static_cast<unsigned __int128>(i);
  std::string digits;
  // A do-while, so that zero still yields the digit "0".
  do {
    int d = static_cast<int>(u % base);
    digits.insert(digits.begin(),
                  static_cast<char>(d < 10 ? '0' + d : (spec.conv == 'X' ? 'A' : 'a') + d - 10));
    u /= base;
  } while (u > 0);
  // Precision pads the digits with zeros: %.3d of 7 gives "007".
  if (spec.precision >= 0 && static_cast<int64_t>(digits.size()) < spec.precision)
    digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
  std::string prefix = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  // The 0x or 0o prefix goes after the sign and counts as part of sign_len, so zero fill lands
  // between the prefix and the digits.
  if (spec.alt && base == 16) prefix += spec.conv == 'X' ? "0X" : "0x";
  if (spec.alt && base == 8) prefix += "0o";
  pad(out, prefix + digits, spec, prefix.size());
}

void format_float(Renderer& r, const Value& v, const Spec& spec, std::string& out) {
  if (!v.is_number()) r.fail(std::string("must be real number, not ") + type_name(v));
  // Builds a format such as "%+.*f" and lets snprintf do the conversion, with the precision passed
  // as an argument.
  std::string f = "%";
  if (spec.plus) f += '+';
  if (spec.space) f += ' ';
  if (spec.alt) f += '#';
  f += ".*";
  f += spec.conv;
  char buf[512];
  // The default precision is 6 and it is capped at 100.
  int precision = spec.precision < 0 ? 6 : static_cast<int>(std::min<int64_t>(spec.precision, 100));
  double x = v.as_float();
  int n = std::snprintf(buf, sizeof buf, f.c_str(), precision, x);
  std::string body;
  if (n >= 0 && n < static_cast<int>(sizeof buf)) {
    body.assign(buf, static_cast<size_t>(n));
  } else {
    // Output longer than the buffer, such as %f of 1e300, is written again into a vector sized
    // from the length the first call reported.
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), f.c_str(), precision, x);
    body.assign(big.data(), static_cast<size_t>(n));
  }
  // A leading sign or space is kept ahead of any zero fill.
  size_t sign = !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ') ? 1 : 0;
  Spec s = spec;
  // Infinities and NaN are padded with spaces even when the 0 flag is given.
  if (!std::isfinite(x)) s.zero = false;
  pad(out, body, s, sign);
}

// One `fmt % args`: reads the format from left to right, taking the
// arguments in order (or by key from a mapping) and writing to `out_`.
class PercentFormat {
 public:
  PercentFormat(Renderer& r, std::string_view fmt, const Value& args, bool escape)
      : r_(r), fmt_(fmt), args_(args), tuple_(args.is_tuple()), escape_(escape) {
    // A tuple is spread into separate arguments; any other value, a mapping included, is a single
    // argument.
    if (tuple_)
      items_ = args.as_list();
    else
      items_.push_back(args);
  }

  std::string run() {
    for (i_ = 0; i_ < fmt_.size(); ++i_) {
      if (fmt_[i_] != '%') {
        out_ += fmt_[i_];
        continue;
      }
      // A lone `%` at the end of the format fails.
      if (++i_ >= fmt_.size()) r_.fail("incomplete format");
      Value mapped;
      const bool has_mapped = fmt_[i_] == '(';
      if (has_mapped) mapped = read_key();
      const Spec spec = read_spec();
      // `%%` writes one `%` and takes no argument.
      if (spec.conv == '%') {
        out_ += '%';
        continue;
      }
      convert(spec, has_mapped ? mapped : take());
    }
    // Arguments left over fail, except when a key was used or the argument is a single mapping, so
    // "hi" % {"a": 1} is accepted while "hi" % 5 fails.
    if (!used_mapping_ && next_ < items_.size() && (tuple_ || !args_.is_mapping()))
      r_.fail("not all arguments converted during string formatting");
    return std::move(out_);
  }

 private:
  Value take() {
    if (next_ >= items_.size()) r_.fail("not enough arguments for format string");
    return items_[next_++];
  }

  // "(key)" at the cursor: the mapping's value of the key.
  Value read_key() {
    // The key is the text up to the first `)`, with no nesting: "%(name)s" reads "name". The
    // cursor ends just past `)`.
    size_t close = fmt_.find(')', i_);
    if (close == std::string_view::npos) r_.fail("incomplete format key");
    if (tuple_ || !args_.is_mapping()) r_.fail("format requires a mapping");
    std::string key(fmt_.substr(i_ + 1, close - i_ - 1));
    Value mapped = r_.get_item(args_, Value::string(key));
    if (mapped.is_undefined()) r_.fail("KeyError: '" + key + "'");
    used_mapping_ = true;
    i_ = close + 1;
    return mapped;
  }

  // Flags, width, precision, length modifiers and the conversion character;
  // the cursor is left on the conversion.
  Spec read_spec() {
    // Flags may come in any order and may repeat.
    Spec spec;
    for (; i_ < fmt_.size(); ++i_) {
      const char f = fmt_[i_];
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
    read_number(spec.width);
    // A negative width from `*` left-justifies, as in Python: -5 gives a width of 5 with `left`
    // set.
    if (spec.width < 0 && spec.width != -1) {
      spec.left = true;
      spec.width = -spec.width;
    }
    if (i_ < fmt_.size() && fmt_[i_] == '.') {
      ++i_;
      // A `.` with no digits after it means a precision of 0, as in "%.f".
      spec.precision = 0;
      read_number(spec.precision);
    }
    while (i_ < fmt_.size() && (fmt_[i_] == 'h' || fmt_[i_] == 'l' || fmt_[i_] == 'L')) ++i_;
    if (i_ >= fmt_.size()) r_.fail("incomplete format");
    spec.conv = fmt_[i_];
    return spec;
  }

  // A width or precision: `*` (the next argument, an integer) or digits.
  void read_number(int64_t& target) {
    // `*` consumes the next argument, so it is taken before the value it formats.
    if (i_ < fmt_.size() && fmt_[i_] == '*') {
      Value v = take();
      if (!v.is_int() && !v.is_bool()) r_.fail("* wants int");
      target = static_cast<int64_t>(v.as_int());
      ++i_;
      return;
    }
    if (i_ < fmt_.size() && fmt_[i_] >= '0' && fmt_[i_] <= '9') {
      target = 0;
      while (i_ < fmt_.size() && fmt_[i_] >= '0' && fmt_[i_] <= '9') {
        target = target * 10 + (fmt_[i_++] - '0');
        // The limit is checked after each digit, so a very long width fails before the number can
        // grow past the string limit.
        if (target > static_cast<int64_t>(r_.limits().max_string_bytes)) r_.fail("width too big");
      }
    }
  }

  void convert(const Spec& spec, const Value& v) {
    // The limits are checked and charged before any output is produced, since width and precision
    // can make the output far larger than the value.
    r_.check_string_size(out_.size() + static_cast<size_t>(std::max<int64_t>(spec.width, 0)));
    r_.check_string_size(static_cast<size_t>(std::max<int64_t>(spec.precision, 0)));
    r_.charge_bytes(static_cast<size_t>(std::max<int64_t>(spec.width, 0) +
                                        std::max<int64_t>(spec.precision, 0)));
    switch (spec.conv) {
      case 's':
      case 'r':
      case 'a':
        return convert_text(spec, v);
      case 'x':
      case 'X':
      case 'o':
        // Safe text formats its arguments through an escaping wrapper,
        // which these conversions refuse as Python's do.
        if (escape_) r_.fail(std::string("%") + spec.conv + " format: an integer is required");
        [[fallthrough]];
      case 'd':
      case 'i':
      case 'u':
        return format_int(r_, v, spec, out_);
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        return format_float(r_, v, spec, out_);
      case 'c':
        return convert_char(spec, v);
      default:
        r_.fail(std::string("unsupported format character '") + spec.conv + "'");
    }
  }

  // %s, %r and %a: the text, escaped when the format is safe text, cut to
  // the precision in code points and padded.
  void convert_text(const Spec& spec, const Value& v) {
    std::string s;
    if (spec.conv == 's')
      append_str(v, s);
    else
      append_repr(v, s);
    // With safe text, %r and %a output is always escaped, and %s output is escaped unless the
    // value is already safe.
    if (escape_ && (spec.conv != 's' || !v.is_safe())) s = text::html_escaped(s);
    if (spec.precision >= 0) {
      auto offsets = r_.code_point_offsets(s);
      // `offsets` has one entry per code point plus one for the end. The text is cut only when it
      // is longer than the precision: precision 2 on "héllo" cuts at offsets[2], leaving "hé".
      if (static_cast<size_t>(spec.precision) + 1 < offsets.size())
        s.resize(offsets[static_cast<size_t>(spec.precision)]);
    }
    Spec p = spec;
    // Text is never zero-filled; the 0 flag is ignored here.
    p.zero = false;
    pad(out_, s, p);
  }

  void convert_char(const Spec& spec, const Value& v) {
    std::string s;
    // With safe text, %c always fails. Otherwise an integer must be a code point from 0 to
    // 0x10FFFF, or the value must be a string of exactly one code point.
    if (!escape_ && v.is_int()) {
      if (v.as_int() < 0 || v.as_int() > 0x10FFFF) r_.fail("%c arg not in range(0x110000)");
      text::append_utf8(static_cast<char32_t>(v.as_int()), s);
    } else if (!escape_ && v.is_string() && text::count_code_points(v.as_string()) == 1) {
      s = v.as_string();
    } else {
      r_.fail("%c requires int or char");
    }
    Spec p = spec;
    p.zero = false;
    pad(out_, s, p);
  }

  Renderer& r_;
  std::string_view fmt_;
  // A reference to the caller's arguments, so a PercentFormat must not outlive the call that made
  // it, as it does not in percent_format.
  const Value& args_;
  const bool tuple_;
  const bool escape_;
  std::vector<Value> items_;
  size_t i_ = 0;     // the cursor in fmt_
  size_t next_ = 0;  // the next argument of items_
  bool used_mapping_ = false;
  std::string out_;
};

}  // namespace

Value percent_format(Renderer& r, std::string_view fmt, bool escape, const Value& args) {
  Value out = r.make_string(PercentFormat(r, fmt, args, escape).run());
  // With escaping, the text has already been escaped piece by piece, so the result is marked safe.
  return escape ? out.as_safe() : out;
}

}  // namespace quenla::jinja
