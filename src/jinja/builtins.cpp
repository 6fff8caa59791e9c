// The built-in filters: see builtins.h. Each follows the jinja2
// 3.1 filter of the same name; tests are in tests.cpp, methods and globals
// in globals.cpp.
#include "jinja/builtins.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "jinja/json_dump.h"
#include "jinja/renderer.h"
#include "jinja/text.h"

namespace quenla::jinja {

namespace {

// Truthiness of the argument that arg finds for this position or keyword name, or dflt when none
// was given; any value is accepted, so 0, "" and an empty list all read as false.
bool arg_bool(const CallArgs& args, size_t index, std::string_view name, bool dflt) {
  const Value* v = arg(args, index, name);
  return v ? v->truthy() : dflt;
}

// An absent or none argument gives dflt. Bools count as integers, and floats are cut toward zero
// by the cast (2.9 gives 2, -2.9 gives -2). Any other kind fails with a Python-style message.
Int arg_int(Renderer& r, const CallArgs& args, size_t index, std::string_view name, Int dflt) {
  const Value* v = arg(args, index, name);
  if (v == nullptr || v->is_none()) return dflt;
  if (v->is_int() || v->is_bool()) return v->as_int();
  if (v->is_float()) return static_cast<Int>(v->as_float());
  r.fail(std::string("'") + type_name(*v) + "' object cannot be interpreted as an integer");
}

// The argument as text via to_str, or a copy of dflt when it is absent; a none argument is
// converted, not replaced by the default.
std::string arg_str(const CallArgs& args, size_t index, std::string_view name,
                    std::string_view dflt) {
  const Value* v = arg(args, index, name);
  return v ? to_str(*v) : std::string(dflt);
}

// Reads a (possibly dotted) attribute path such as "a.b" or "items.0".
Value get_path(Renderer& r, const Value& item, std::string_view path) {
  // Each dot-separated part is one get_item step. A part made only of digits becomes an integer
  // key, any other part a string key. So "items.0" reads item "items" and then index 0, while "-1"
  // stays a string key because of its sign.
  Value v = item;
  size_t pos = 0;
  while (true) {
    size_t dot = path.find('.', pos);
    std::string_view part = path.substr(pos, dot == std::string_view::npos ? path.npos : dot - pos);
    bool digits = !part.empty() && std::all_of(part.begin(), part.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
      v = r.get_item(v, Value::integer(std::strtoll(std::string(part).c_str(), nullptr, 10)));
    else
      v = r.get_item(v, Value::copied_string(part));
    if (dot == std::string_view::npos) return v;
    pos = dot + 1;
  }
}

// The value that sort/unique/min/max compare: an attribute of it, lowered
// when the comparison ignores case.
Value sort_key(Renderer& r, const Value& item, const std::string* attribute, bool case_sensitive) {
  // With no attribute the item itself is the key; only string keys are lowered, so numbers and
  // lists compare as they are.
  Value v = attribute ? get_path(r, item, *attribute) : item;
  if (!case_sensitive && v.is_string()) {
    std::string scratch;
    return r.make_string(text::lower(r.text_view(v, scratch)));
  }
  return v;
}

// Sorts (key, item) pairs stably by key, and returns the items. The charge
// for the pairs and for the comparisons of a sort comes first, so a sort
// too large for the budget never starts.
Value sorted_items(Renderer& r, const List& items, bool reverse,
                   const std::function<Value(const Value&)>& key_of) {
  // The charge is n * (2 + bit_width(n)). For 1000 items bit_width is 10, so 12000 is charged
  // before any key is computed.
  r.charge_items(items.size() * (2 + std::bit_width(items.size())));
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  for (const auto& it : items) keyed.emplace_back(key_of(it), it);
  // Reverse swaps the comparison instead of reversing the result, so items with equal keys keep
  // their input order in both directions.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return reverse ? less_than(r, b.first, a.first) : less_than(r, a.first, b.first);
  });
  List out;
  out.reserve(keyed.size());
  // Only the items are kept; the computed keys are dropped.
  for (auto& [k, it] : keyed) out.push_back(std::move(it));
  return Value::list(std::move(out));
}

Value f_abs(Renderer& r, const Value& v, CallArgs&) {
  // Bools become the integers 0 or 1; the absolute value of an integer goes through checked_int,
  // and a float through fabs.
  if (v.is_int() || v.is_bool()) return checked_int(r, v.as_int() < 0 ? -v.as_int() : v.as_int());
  if (v.is_float()) return Value::number(std::fabs(v.as_float()));
  r.fail(std::string("bad operand type for abs(): '") + type_name(v) + "'");
}

Value f_capitalize(Renderer& r, const Value& v, CallArgs&) {
  std::string scratch;
  return r.make_string(text::capitalize(r.text_view(v, scratch)));
}

// Widths count code points, not bytes. When width is not above the length, the text comes back
// unchanged.
Value f_center(Renderer& r, const Value& v, CallArgs& args) {
  std::string s = r.text_of(v);
  Int width = arg_int(r, args, 0, "width", 80);
  Int len = static_cast<Int>(text::count_code_points(s));
  if (width <= len) return r.make_string(std::move(s));
  // The size check and the charge use the full width before the padded string is allocated.
  r.check_string_size(static_cast<size_t>(std::min<Int>(width, kIntMax)));
  r.charge_bytes(static_cast<size_t>(width));
  Int total = width - len;
  // The odd space goes on the left only when both the padding and the width are odd. For "ab" at
  // width 7, total is 5 and left is 2 + 1 = 3. For "abc" at width 6, total is 3 and left is 1 + 0
  // = 1, with 2 spaces on the right.
  Int left = total / 2 + (total & width & 1);
  std::string out(static_cast<size_t>(left), ' ');
  out += s;
  out.append(static_cast<size_t>(total - left), ' ');
  return r.make_string(std::move(out));
}

Value f_format(Renderer& r, const Value& v, CallArgs& args) {
  if (!args.positional.empty() && !args.keyword.empty())
    r.fail("can't handle positional and keyword arguments at the same time");
  std::string fmt = r.text_of(v);
  // Keyword arguments form a dict for named placeholders, and positional ones form a list; whether
  // the format string is safe is passed on to percent_format.
  if (!args.keyword.empty()) {
    Dict d;
    for (const auto& [k, val] : args.keyword) d.set(Value::borrowed_string(k), val);
    return percent_format(r, fmt, v.is_safe(), Value::dict(std::move(d)));
  }
  return percent_format(r, fmt, v.is_safe(), Value::list(args.positional, true));
}

Value f_default(Renderer&, const Value& v, CallArgs& args) {
  // Without boolean, only an undefined value is replaced. With it, any falsy value such as 0, ""
  // or an empty list is replaced too. A missing default_value gives the empty string.
  bool boolean = arg_bool(args, 1, "boolean", false);
  if (v.is_undefined() || (boolean && !v.truthy())) {
    const Value* d = arg(args, 0, "default_value");
    return d ? *d : Value::borrowed_string("");
  }
  return v;
}

// Each entry becomes a two-item list (key, value), for a native dict or a JSON object. An
// undefined value gives no pairs, and any other kind fails.
List mapping_items(Renderer& r, const Value& v) {
  List out;
  if (v.kind() == Value::Kind::Dict) {
    for (const auto& [k, val] : v.as_dict().items) out.push_back(Value::list({k, val}, true));
  } else if (v.kind() == Value::Kind::Json && v.as_json().is_object()) {
    for (const auto& [k, val] : v.as_json().get_ref<const Json::object_t&>())
      out.push_back(Value::list({Value::borrowed_string(k), Value::json(val)}, true));
  } else if (!v.is_undefined()) {
    r.fail("Can only get item pairs from a mapping.");
  }
  return out;
}

Value f_items(Renderer& r, const Value& v, CallArgs&) {
  return r.make_list(mapping_items(r, v));
}

Value f_dictsort(Renderer& r, const Value& v, CallArgs& args) {
  bool case_sensitive = arg_bool(args, 0, "case_sensitive", false);
  std::string by = arg_str(args, 1, "by", "key");
  bool reverse = arg_bool(args, 2, "reverse", false);
  // pos picks the element of each pair that is compared: 0 for the key, 1 for the value.
  size_t pos;
  if (by == "key")
    pos = 0;
  else if (by == "value")
    pos = 1;
  else
    r.fail("You can only sort by either \"key\" or \"value\"");
  // Comparison ignores case unless case_sensitive is given, since sort_key lowers string keys.
  if (!v.is_mapping()) r.fail("dictsort: expected a mapping");
  List items = mapping_items(r, v);
  return sorted_items(r, items, reverse, [&](const Value& it) {
    return sort_key(r, it.as_list()[pos], nullptr, case_sensitive);
  });
}

// An empty sequence gives an undefined value named "first" rather than a failure.
Value f_first(Renderer& r, const Value& v, CallArgs&) {
  auto items = r.iterate(v);
  return items->empty() ? Value::undefined("first") : (*items)[0];
}

Value f_last(Renderer& r, const Value& v, CallArgs&) {
  auto items = r.iterate(v);
  return items->empty() ? Value::undefined("last") : items->back();
}

// Whitespace is stripped from both ends, and every underscore is dropped wherever it stands, so
// "1_000.5" reads as 1000.5. The whole remaining text must be consumed by strtod.
bool parse_float(std::string_view s, double& out) {
  std::string t;
  for (char c : text::strip(s, true, true))
    if (c != '_') t += c;
  if (t.empty()) return false;
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return false;
  // strtod accepts hexadecimal floats, Python's float() does not.
  return t.find_first_of("xX") == std::string::npos;
}

// A leading sign is taken off first. A 0x, 0o or 0b prefix applies only when the base matches it
// or is 0, and base 0 without a prefix means 10. For example, "-0b101" with base 0 gives -5. The
// size above 2 means a bare "0x" is not read as a prefix: its 'x' then fails as a digit.
bool parse_int(std::string_view s, int base, Int& out) {
  std::string_view t = text::strip(s, true, true);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.size() > 2 && t[0] == '0') {
    char p = t[1] | 0x20;
    if ((p == 'x' && (base == 16 || base == 0)) || (p == 'o' && (base == 8 || base == 0)) ||
        (p == 'b' && (base == 2 || base == 0))) {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      t.remove_prefix(2);
    }
  }
  if (base == 0) base = 10;
  // Underscores may not lead, trail or come in pairs; each one only separates digits.
  if (t.empty() || t.front() == '_' || t.back() == '_') return false;
  Int v = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') {
      if (t[i - 1] == '_') return false;
      continue;
    }
    // Letters count as digits 10 to 35 in either case; any other character maps to 99, which no
    // base accepts.
    int d = (c >= '0' && c <= '9')                     ? c - '0'
            : ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? (c | 0x20) - 'a' + 10
                                                       : 99;
    if (d >= base) return false;
    v = v * base + d;
    // The magnitude may reach one past kIntMax so that the most negative value still parses; the
    // range check after the sign is applied rejects the rest.
    if (v > kIntMax + 1) return false;
  }
  out = negative ? -v : v;
  return out >= kIntMin && out <= kIntMax;
}

Value f_float(Renderer& r, const Value& v, CallArgs& args) {
  // Parsing is charged by the input's byte length.
  if (v.is_string()) r.charge_bytes(v.as_string().size());
  const Value* d = arg(args, 0, "default");
  // The default is returned as given, without conversion to a float.
  Value dflt = d ? *d : Value::number(0.0);
  if (v.is_number()) return Value::number(v.as_float());
  double f;
  if (v.is_string() && parse_float(v.as_string(), f)) return Value::number(f);
  return dflt;
}

Value f_int(Renderer& r, const Value& v, CallArgs& args) {
  if (v.is_string()) r.charge_bytes(v.as_string().size());
  const Value* d = arg(args, 0, "default");
  Value dflt = d ? *d : Value::integer(0);
  // The base is read even when the input is not a string, so a bad base argument fails for any
  // input.
  int base = static_cast<int>(arg_int(r, args, 1, "base", 10));
  if (v.is_int() || v.is_bool()) return Value::integer(v.as_int());
  if (v.is_float()) {
    double f = v.as_float();
    // Infinities and NaN give the default; finite floats beyond 1.9e19 in magnitude fail, and the
    // rest are cut toward zero (3.7 gives 3).
    if (!std::isfinite(f)) return dflt;
    if (std::fabs(f) > 1.9e19) r.fail("integer overflow");
    return checked_int(r, static_cast<Int>(f));
  }
  if (v.is_string()) {
    Int i;
    // The integer parse comes first, in the requested base. A string that fails it falls back to a
    // decimal float parse, so "3.5" gives 3. A float string that is too large or infinite gives
    // the default.
    if (parse_int(v.as_string(), base, i)) return Value::integer(i);
    double f;
    if (parse_float(v.as_string(), f) && std::isfinite(f) && std::fabs(f) < 1.9e19)
      return checked_int(r, static_cast<Int>(f));
  }
  return dflt;
}

Value f_indent(Renderer& r, const Value& v, CallArgs& args) {
  const Value* w = arg(args, 0, "width");
  std::string indention;
  // A string width is used verbatim as the indentation. A number gives that many spaces, and zero
  // or a negative number gives no indentation.
  if (w && w->is_string()) {
    indention = w->as_string();
  } else {
    Int width = arg_int(r, args, 0, "width", 4);
    if (width > 0) {
      r.check_string_size(static_cast<size_t>(std::min<Int>(width, kIntMax)));
      indention.assign(static_cast<size_t>(width), ' ');
    }
  }
  bool first = arg_bool(args, 1, "first", false);
  bool blank = arg_bool(args, 2, "blank", false);
  // A newline is added before the split, as jinja2 does before its splitlines.
  std::string s = r.text_of(v) + "\n";
  auto lines = text::split_lines(s);
  std::string out;
  // Each piece is size-checked against the result so far and charged before it is appended.
  auto grow = [&](size_t extra) {
    r.check_string_size(out.size() + extra);
    r.charge_bytes(extra);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines after the first get the indentation; blank lines get it only when blank is set. The
    // first line is indented only by the first flag below.
    if (i > 0) {
      out += '\n';
      if (blank || !lines[i].empty()) {
        grow(indention.size());
        out += indention;
      }
    }
    grow(lines[i].size());
    out += lines[i];
  }
  if (first) out = indention + out;
  return r.make_string(std::move(out));
}

Value f_join(Renderer& r, const Value& v, CallArgs& args) {
  // The separator defaults to empty, and attribute takes a dotted path as in get_path.
  std::string sep = arg_str(args, 0, "d", "");
  const Value* attr = arg(args, 1, "attribute");
  std::string attribute = attr ? to_str(*attr) : std::string();
  auto items = r.iterate(v);
  std::string out;
  for (size_t i = 0; i < items->size(); ++i) {
    // Only the bytes this item added, including its separator, are charged, and the size limit is
    // checked after each append.
    size_t before = out.size();
    if (i > 0) out += sep;
    append_str(attr ? get_path(r, (*items)[i], attribute) : (*items)[i], out);
    r.check_string_size(out.size());
    r.charge_bytes(out.size() - before);
  }
  return Value::string(std::move(out));
}

Value f_length(Renderer& r, const Value& v, CallArgs&) {
  // Undefined values have a length here, so a missing variable's length does not fail. Strings are
  // also charged by their byte size.
  switch (v.kind()) {
    case Value::Kind::Undefined:
    case Value::Kind::String:
    case Value::Kind::List:
    case Value::Kind::Dict:
    case Value::Kind::Json:
      if (v.is_string()) r.charge_bytes(v.as_string().size());
      return Value::integer(static_cast<Int>(v.length()));
    default:
      r.fail(std::string("object of type '") + type_name(v) + "' has no len()");
  }
}

Value f_list(Renderer& r, const Value& v, CallArgs&) {
  auto items = r.iterate(v);
  return r.make_list(List(*items));
}

// ASCII text (roles, names, the usual input of lower and upper) mapped
// straight into its new string: the full case mapping changes no other
// byte of it.
// `c` in the other case when it is a letter from `from` ('a' or 'A') on.
char switch_case_from(char c, char from) {
  // The unsigned difference is below 26 only for the 26 letters that start at from; XOR with 0x20
  // flips ASCII case. With from 'a', 'q' becomes 'Q', while 'Q' - 'a' wraps to a large value and
  // is left as it is.
  return static_cast<unsigned char>(c - from) < 26 ? static_cast<char>(c ^ 0x20) : c;
}

// Writes exactly s.size() bytes; out must have room for them.
void map_ascii_case(std::string_view s, char* out, bool upper) {
  const char from = upper ? 'a' : 'A';
  for (const char c : s) *out++ = switch_case_from(c, from);
}

// `s`, the ASCII text of `v`, in upper or lower case. When `v` is a
// borrowed string that the mapping leaves as it is (a role that is already
// lower case), the result borrows the same text: the work and checks are
// those of the new string, and a borrowed string has no identity to tell
// the two apart.
Value ascii_case(Renderer& r, const Value& v, std::string_view s, bool upper) {
  // The scan stops at the first letter the mapping would change. If none is found, the borrowed
  // text is returned after the same size check and charge a new string would have.
  if (v.is_string() && v.identity() == nullptr) {
    const char from = upper ? 'a' : 'A';
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i] - from) >= 26) ++i;
    if (i == s.size()) {
      r.check_string_size(s.size());
      r.charge_bytes(s.size());
      return Value::borrowed_string(s);
    }
  }
  char* out;
  // Otherwise the mapped bytes go straight into the buffer that make_string_of_size hands out
  // through out.
  Value made = r.make_string_of_size(s.size(), out);
  map_ascii_case(s, out, upper);
  return made;
}

Value f_lower(Renderer& r, const Value& v, CallArgs&) {
  std::string scratch;
  std::string_view s = r.text_view(v, scratch);
  // ASCII text takes the byte-mapping path; anything else uses the full case mapping of
  // text::lower.
  if (text::is_ascii(s)) return ascii_case(r, v, s, false);
  return r.make_string(text::lower(s));
}
Value f_upper(Renderer& r, const Value& v, CallArgs&) {
  std::string scratch;
  std::string_view s = r.text_view(v, scratch);
  if (text::is_ascii(s)) return ascii_case(r, v, s, true);
  return r.make_string(text::upper(s));
}

// select/reject/selectattr/rejectattr: keeps the items whose test result
// (truth when no test is named) equals `keep`.
Value select_impl(Renderer& r, const Value& v, CallArgs& args, bool with_attr, bool keep) {
  // As in jinja2, an empty or false sequence (none included) selects nothing.
  if (!v.truthy()) return Value::list({});
  // For selectattr and rejectattr the first positional argument is the attribute path. The next
  // one is the test name, and the rest, with all keywords, go to the test. So selectattr("age",
  // "gt", 18) tests each item's age with gt and 18.
  auto items = r.iterate(v);
  size_t next = 0;
  std::string attribute;
  if (with_attr) {
    if (args.positional.empty()) r.fail("Missing parameter for attribute name");
    attribute = to_str(args.positional[0]);
    next = 1;
  }
  std::string test;
  bool has_test = next < args.positional.size();
  if (has_test) test = to_str(args.positional[next]);
  CallArgs test_args;
  for (size_t i = next + 1; i < args.positional.size(); ++i)
    test_args.positional.push_back(args.positional[i]);
  test_args.keyword = args.keyword;
  List out;
  for (const auto& item : *items) {
    Value subject = with_attr ? get_path(r, item, attribute) : item;
    // With no test named, the subject's truthiness decides.
    bool result = has_test ? r.apply_test(test, subject, test_args) : subject.truthy();
    if (result == keep) out.push_back(item);
  }
  return r.make_list(std::move(out));
}

Value f_select(Renderer& r, const Value& v, CallArgs& a) {
  return select_impl(r, v, a, false, true);
}
Value f_reject(Renderer& r, const Value& v, CallArgs& a) {
  return select_impl(r, v, a, false, false);
}
Value f_selectattr(Renderer& r, const Value& v, CallArgs& a) {
  return select_impl(r, v, a, true, true);
}
Value f_rejectattr(Renderer& r, const Value& v, CallArgs& a) {
  return select_impl(r, v, a, true, false);
}

Value f_map(Renderer& r, const Value& v, CallArgs& args) {
  // An empty or falsy input maps to an empty list without iterating.
  if (!v.truthy()) return Value::list({});
  auto items = r.iterate(v);
  List out;
  // The attribute form is chosen only by an attribute keyword. A default keyword then replaces
  // each undefined result, and other arguments are ignored.
  if (const Value* attr = args.kw("attribute")) {
    std::string attribute = to_str(*attr);
    const Value* dflt = args.kw("default");
    for (const auto& item : *items) {
      Value x = get_path(r, item, attribute);
      out.push_back(x.is_undefined() && dflt ? *dflt : x);
    }
    return r.make_list(std::move(out));
  }
  if (args.positional.empty()) r.fail("map requires a filter argument");
  std::string name = to_str(args.positional[0]);
  CallArgs rest;
  rest.positional.assign(args.positional.begin() + 1, args.positional.end());
  rest.keyword = args.keyword;
  for (const auto& item : *items) {
    // Each call gets its own copy of the remaining arguments, because apply_filter takes them by
    // mutable reference.
    CallArgs a = rest;
    out.push_back(r.apply_filter(name, item, a));
  }
  return r.make_list(std::move(out));
}

Value min_max(Renderer& r, const Value& v, CallArgs& args, bool want_max) {
  bool case_sensitive = arg_bool(args, 0, "case_sensitive", false);
  const Value* attr = arg(args, 1, "attribute");
  std::string attribute = attr ? to_str(*attr) : std::string();
  auto items = r.iterate(v);
  // An empty sequence gives an undefined value named after the filter.
  if (items->empty()) return Value::undefined(want_max ? "max" : "min");
  size_t best = 0;
  Value best_key = sort_key(r, (*items)[0], attr ? &attribute : nullptr, case_sensitive);
  for (size_t i = 1; i < items->size(); ++i) {
    Value k = sort_key(r, (*items)[i], attr ? &attribute : nullptr, case_sensitive);
    // The comparison is strict, so among equal keys the first item wins. For [3, 1, 3] the max is
    // the item at index 0.
    if (want_max ? less_than(r, best_key, k) : less_than(r, k, best_key)) {
      best = i;
      best_key = k;
    }
  }
  return (*items)[best];
}

Value f_max(Renderer& r, const Value& v, CallArgs& a) {
  return min_max(r, v, a, true);
}
Value f_min(Renderer& r, const Value& v, CallArgs& a) {
  return min_max(r, v, a, false);
}

Value f_replace(Renderer& r, const Value& v, CallArgs& args) {
  const Value* old_text = arg(args, 0, "old");
  const Value* new_text = arg(args, 1, "new");
  if (old_text == nullptr || new_text == nullptr) r.fail("replace() expects an old and a new text");
  // The texts are read in place (charged as copies of them would be).
  std::string scratch[3];
  const std::string_view s = r.text_view(v, scratch[0]);
  const std::string_view from = r.text_view(*old_text, scratch[1]);
  const std::string_view to = r.text_view(*new_text, scratch[2]);
  // A negative count, the default, means no limit.
  Int count = arg_int(r, args, 2, "count", -1);
  std::string out;
  if (from.empty()) {
    // Python inserts the replacement before every character and at the end:
    // the size of the result is known before it is built.
    size_t chars = text::count_code_points(s);
    // Python inserts before each code point and once at the end. For "ab" and "-", chars is 2, so
    // inserts is 3 and the result is "-a-b-"; with count 2 the result is "-a-b".
    size_t inserts = count < 0 ? chars + 1 : static_cast<size_t>(std::min<Int>(count, chars + 1));
    // The bound is checked by division before inserts * to.size() is formed, so an oversized
    // product cannot wrap.
    if (to.size() > 0 && inserts > (r.limits().max_string_bytes - s.size()) / to.size())
      r.fail("string too long");
    size_t total = s.size() + inserts * to.size();
    r.check_string_size(total);
    r.charge_bytes(total);
    out.reserve(total);
    size_t pos = 0;
    // Each round writes one replacement and then one whole code point; the loop stops early once
    // the text is used up.
    for (size_t done = 0; done < inserts; ++done) {
      out += to;
      if (pos >= s.size()) break;
      size_t start = pos;
      text::next_code_point(s, pos);
      out.append(s, start, pos - start);
    }
    out.append(s, pos);
    return Value::string(std::move(out));
  }
  // A count of 0 skips the search, so the text comes back as an unchanged copy.
  size_t found = count == 0 ? std::string_view::npos : s.find(from);
  // Nothing to replace, the usual case of escaping chains: one copy.
  if (found == std::string_view::npos) return r.make_copied_string(s);
  size_t pos = 0;
  Int done = 0;
  for (; found != std::string_view::npos && (count < 0 || done < count);
       found = s.find(from, pos)) {
    out.append(s, pos, found - pos);
    out += to;
    r.check_string_size(out.size());
    // Each round charges the text it skipped plus the replacement, and the size check runs after
    // each append.
    r.charge_bytes(found - pos + to.size());
    pos = found + from.size();
    ++done;
  }
  out.append(s, pos);
  return r.make_string(std::move(out));
}

Value f_reverse(Renderer& r, const Value& v, CallArgs&) {
  if (v.is_string()) {
    std::string_view s = v.as_string();
    // The offsets hold one entry per code point plus the end, as prefix_code_points relies on.
    // Walking them backward keeps multi-byte characters whole: "añ" with offsets [0,1,3] gives
    // "ña".
    auto offsets = r.code_point_offsets(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = offsets.size() - 1; i > 0; --i)
      out.append(s.substr(offsets[i - 1], offsets[i] - offsets[i - 1]));
    return r.make_string(std::move(out));
  }
  // Any other value is iterated and copied before it is reversed, so the input is left untouched.
  List items(*r.iterate(v));
  std::reverse(items.begin(), items.end());
  return r.make_list(std::move(items));
}

Value f_round(Renderer& r, const Value& v, CallArgs& args) {
  Int precision = arg_int(r, args, 0, "precision", 0);
  std::string method = arg_str(args, 1, "method", "common");
  // The method is checked before the value's type.
  if (method != "common" && method != "ceil" && method != "floor")
    r.fail("method must be 'common', 'ceil' or 'floor'");
  if (!v.is_number())
    r.fail(std::string("type ") + type_name(v) + " doesn't define __round__ method");
  if (method == "common") {
    // Integers and bools are returned as integers whatever the precision.
    if (!v.is_float()) return Value::integer(v.as_int());
    double f = v.as_float();
    if (!std::isfinite(f) || precision > 300) return Value::number(f);
    // 0.0 * f keeps f's sign, so -5 gives -0.0.
    if (precision < -300) return Value::number(0.0 * f);
    if (precision < 0) {
      double scale = std::pow(10.0, static_cast<double>(-precision));
      // nearbyint uses the current rounding mode, round-half-to-even by default. For 1250 at
      // precision -2, 12.5 rounds to 12 and gives 1200.
      return Value::number(std::nearbyint(f / scale) * scale);
    }
    char buf[700];  // room for 309 integer digits and 300 decimals
    // Printing to the requested number of decimals rounds the double's exact value: 2.675 is
    // stored slightly below it, so it prints "2.67" and reads back as 2.67.
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(precision), f);
    return Value::number(std::strtod(buf, nullptr));
  }
  // ceil and floor scale by 10^precision, round, and scale back. 2.341 floored at precision 1
  // becomes 23.41, then 23, then 2.3; integers also come back as floats here.
  double scale = std::pow(10.0, static_cast<double>(precision));
  double f = v.as_float() * scale;
  f = method == "ceil" ? std::ceil(f) : std::floor(f);
  return Value::number(f / scale);
}

Value f_sort(Renderer& r, const Value& v, CallArgs& args) {
  // The argument order matches jinja2's sort: reverse, case_sensitive, attribute.
  bool reverse = arg_bool(args, 0, "reverse", false);
  bool case_sensitive = arg_bool(args, 1, "case_sensitive", false);
  const Value* attr = arg(args, 2, "attribute");
  std::string attribute = attr ? to_str(*attr) : std::string();
  auto items = r.iterate(v);
  return sorted_items(r, *items, reverse, [&](const Value& it) {
    return sort_key(r, it, attr ? &attribute : nullptr, case_sensitive);
  });
}

Value f_string(Renderer& r, const Value& v, CallArgs&) {
  // A string comes back as it is, keeping any safe mark.
  if (v.is_string()) return v;
  return r.make_string(r.text_of(v));
}

Value f_safe(Renderer&, const Value& v, CallArgs&) {
  return v.as_safe();
}

Value f_escape(Renderer& r, const Value& v, CallArgs&) {
  // Values already marked safe are passed through unescaped; everything else is escaped and marked
  // safe.
  if (v.is_safe()) return v;
  std::string scratch;
  return r.make_string(text::html_escaped(r.text_view(v, scratch))).as_safe();
}

Value f_sum(Renderer& r, const Value& v, CallArgs& args) {
  const Value* attr = arg(args, 0, "attribute");
  std::string attribute = attr ? to_str(*attr) : std::string();
  const Value* start = arg(args, 1, "start");
  // The start value defaults to integer 0; each item or attribute is added with binary_op, which
  // decides what kinds may be added, and an empty sequence gives the start value.
  Value total = start ? *start : Value::integer(0);
  auto seq = r.iterate(v);
  for (const auto& item : *seq)
    total = binary_op(r, BinOp::Add, total, attr ? get_path(r, item, attribute) : item);
  return total;
}

// jinja2's tojson: json.dumps with sorted keys and ASCII output, made safe
// to embed in HTML.
Value f_tojson(Renderer& r, const Value& v, CallArgs& args) {
  JsonDumpOptions options;
  options.sort_keys = true;
  options.html_safe = true;
  // The dump is limited to the bytes still left in the render's budget, so an oversized result
  // fails inside dump_json.
  options.max_bytes = r.byte_allowance();
  if (const Value* indent = arg(args, 0, "indent"))
    if (auto error = set_json_indent(*indent, options)) r.fail(*error);
  std::string out;
  if (auto error = dump_json(v, options, out)) r.fail(*error);
  return r.make_string(std::move(out)).as_safe();
}

Value f_title(Renderer& r, const Value& v, CallArgs&) {
  std::string scratch;
  return r.make_string(text::title_words(r.text_view(v, scratch)));
}

Value f_trim(Renderer& r, const Value& v, CallArgs& args) {
  std::string scratch;
  std::string_view s = r.text_view(v, scratch);
  const Value* chars = arg(args, 0, "chars");
  // With chars given and not none, only those characters are stripped from both ends; otherwise
  // whitespace is stripped.
  if (chars && !chars->is_none())
    return r.make_copied_string(text::strip_chars(s, r.text_of(*chars), true, true));
  return r.make_copied_string(text::strip(s, true, true));
}

// s[:n] in code points with Python's negative-index rule.
std::string prefix_code_points(Renderer& r, std::string_view s, Int n) {
  auto offsets = r.code_point_offsets(s);
  // count is the number of code points, as offsets has one more entry than that.
  Int count = static_cast<Int>(offsets.size() - 1);
  // A negative n counts from the end and stops at 0. For a text of 5 code points, n = -2 keeps 3
  // and n = 10 keeps all 5.
  if (n < 0) n = std::max<Int>(0, count + n);
  if (n > count) n = count;
  return std::string(s.substr(0, offsets[static_cast<size_t>(n)]));
}

Value f_truncate(Renderer& r, const Value& v, CallArgs& args) {
  std::string s = r.text_of(v);
  Int length = arg_int(r, args, 0, "length", 255);
  bool killwords = arg_bool(args, 1, "killwords", false);
  std::string end = arg_str(args, 2, "end", "...");
  Int leeway = arg_int(r, args, 3, "leeway", 5);
  Int end_len = static_cast<Int>(text::count_code_points(end));
  if (length < end_len)
    r.fail("expected length >= " + std::to_string(static_cast<int64_t>(end_len)));
  if (leeway < 0) r.fail("expected leeway >= 0");
  // Text within length + leeway code points comes back whole. With the defaults 255 and 5, up to
  // 260 code points are left alone.
  if (static_cast<Int>(text::count_code_points(s)) <= length + leeway)
    return r.make_string(std::move(s));
  // The head leaves room for end, so the result is at most length code points. With length 10 and
  // "...", the head is 7 code points.
  std::string head = prefix_code_points(r, s, length - end_len);
  if (!killwords) {
    // Without killwords the head is cut back to its last space; a head with no space is kept
    // whole.
    size_t space = head.rfind(' ');
    if (space != std::string::npos) head.resize(space);
  }
  return r.make_string(head + end);
}

Value f_unique(Renderer& r, const Value& v, CallArgs& args) {
  bool case_sensitive = arg_bool(args, 0, "case_sensitive", false);
  const Value* attr = arg(args, 1, "attribute");
  std::string attribute = attr ? to_str(*attr) : std::string();
  List out, seen;
  auto seq = r.iterate(v);
  for (const auto& item : *seq) {
    // Each key is compared with every kept key through r.equal, so the first item of each key is
    // kept, in input order; keys are lowered unless case_sensitive is set.
    Value k = sort_key(r, item, attr ? &attribute : nullptr, case_sensitive);
    bool dup = false;
    for (const auto& s : seen)
      if (r.equal(s, k)) dup = true;
    if (!dup) {
      seen.push_back(k);
      out.push_back(item);
    }
  }
  return r.make_list(std::move(out));
}

Value f_wordcount(Renderer& r, const Value& v, CallArgs&) {
  std::string s = r.text_of(v);
  Int count = 0;
  bool in_word = false;
  // A word is counted at each change from a non-word code point to a word one. "a-b c" counts 3
  // when '-' is not a word character.
  for (size_t pos = 0; pos < s.size();) {
    bool w = text::is_word(text::next_code_point(s, pos));
    if (w && !in_word) ++count;
    in_word = w;
  }
  return Value::integer(count);
}

Value f_attr(Renderer& r, const Value& v, CallArgs& args) {
  if (args.positional.empty()) r.fail("attr() expects a name");
  // Attributes only: the members of a mapping are items, not attributes.
  const Value& given = args.positional[0];
  // A name that is not a string is converted to text first.
  const Value name = given.is_string() ? given : Value::string(to_str(given));
  // On a mapping only method names resolve, as a bound method, and keys are never read. Any other
  // name gives a plain undefined value.
  if (v.is_mapping())
    return has_method(v, name.as_string()) ? bound_method(v, name.as_string()) : Value::undefined();
  Value found = r.get_attr(v, name.as_string());
  // A missing attribute's value names it: with the name's own text, which
  // outlives this call.
  return found.is_undefined() ? Value::undefined_named(name) : found;
}

Value f_batch(Renderer& r, const Value& v, CallArgs& args) {
  Int size = arg_int(r, args, 0, "linecount", 1);
  if (size <= 0) r.fail("batch size must be positive");
  const Value* fill = arg(args, 1, "fill_with");
  List out, current;
  auto seq = r.iterate(v);
  for (const auto& item : *seq) {
    current.push_back(item);
    // A batch is closed as soon as it reaches the size.
    if (static_cast<Int>(current.size()) == size) {
      out.push_back(Value::list(std::move(current)));
      current.clear();
    }
  }
  if (!current.empty()) {
    // Only the last, short batch is padded, and only when fill_with is given and not none. For [1,
    // 2, 3, 4, 5] with size 2 and fill 0 the result is [[1,2],[3,4],[5,0]].
    if (fill && !fill->is_none()) {
      r.check_list_size(static_cast<size_t>(std::min<Int>(size, kIntMax)));
      r.charge_items(static_cast<size_t>(size) - current.size());
      while (static_cast<Int>(current.size()) < size) current.push_back(*fill);
    }
    out.push_back(Value::list(std::move(current)));
  }
  return r.make_list(std::move(out));
}

const std::vector<FilterEntry>& filter_table() {
  // The table is built once, on first use. The fourth field is the number of parameters that may
  // be given by position, and the last lists their names in order. An arity of -1 marks filters
  // whose arguments check_filter_args does not check.
  static const std::vector<FilterEntry> table = {
      FilterEntry{"abs", f_abs, {}, 0, {}},
      FilterEntry{"attr", f_attr, {}, 1, {"name"}},
      FilterEntry{"batch", f_batch, {}, 2, {"linecount", "fill_with"}},
      FilterEntry{"capitalize", f_capitalize, {}, 0, {}},
      FilterEntry{"center", f_center, {}, 1, {"width"}},
      FilterEntry{"count", f_length, {}, 0, {}},
      FilterEntry{"d", f_default, {}, 2, {"default_value", "boolean"}},
      FilterEntry{"default", f_default, {}, 2, {"default_value", "boolean"}},
      FilterEntry{"dictsort", f_dictsort, {}, 3, {"case_sensitive", "by", "reverse"}},
      FilterEntry{"e", f_escape, {}, 0, {}},
      FilterEntry{"escape", f_escape, {}, 0, {}},
      FilterEntry{"first", f_first, {}, 0, {}},
      FilterEntry{"float", f_float, {}, 1, {"default"}},
      FilterEntry{"format", f_format, {}, -1, {}},
      FilterEntry{"indent", f_indent, {}, 3, {"width", "first", "blank"}},
      FilterEntry{"int", f_int, {}, 2, {"default", "base"}},
      FilterEntry{"items", f_items, {}, 0, {}},
      FilterEntry{"join", f_join, {}, 2, {"d", "attribute"}},
      FilterEntry{"last", f_last, {}, 0, {}},
      FilterEntry{"length", f_length, {}, 0, {}},
      FilterEntry{"list", f_list, {}, 0, {}},
      FilterEntry{"lower", f_lower, {}, 0, {}},
      FilterEntry{"map", f_map, {}, -1, {}},
      FilterEntry{"max", f_max, {}, 2, {"case_sensitive", "attribute"}},
      FilterEntry{"min", f_min, {}, 2, {"case_sensitive", "attribute"}},
      FilterEntry{"reject", f_reject, {}, -1, {}},
      FilterEntry{"rejectattr", f_rejectattr, {}, -1, {}},
      FilterEntry{"replace", f_replace, {}, 3, {"old", "new", "count"}},
      FilterEntry{"reverse", f_reverse, {}, 0, {}},
      FilterEntry{"round", f_round, {}, 2, {"precision", "method"}},
      FilterEntry{"safe", f_safe, {}, 0, {}},
      FilterEntry{"select", f_select, {}, -1, {}},
      FilterEntry{"selectattr", f_selectattr, {}, -1, {}},
      FilterEntry{"sort", f_sort, {}, 3, {"reverse", "case_sensitive", "attribute"}},
      FilterEntry{"string", f_string, {}, 0, {}},
      FilterEntry{"sum", f_sum, {}, 2, {"attribute", "start"}},
      FilterEntry{"title", f_title, {}, 0, {}},
      FilterEntry{"tojson", f_tojson, {}, 1, {"indent"}},
      FilterEntry{"trim", f_trim, {}, 1, {"chars"}},
      FilterEntry{"truncate", f_truncate, {}, 4, {"length", "killwords", "end", "leeway"}},
      FilterEntry{"unique", f_unique, {}, 2, {"case_sensitive", "attribute"}},
      FilterEntry{"upper", f_upper, {}, 0, {}},
      FilterEntry{"wordcount", f_wordcount, {}, 0, {}},
  };
  return table;
}

}  // namespace

void check_filter_args(Renderer& r, const FilterEntry& f, const CallArgs& args) {
  // Filters of arity -1 check their own arguments.
  if (f.arity < 0) return;
  auto arity = static_cast<size_t>(f.arity);
  // The counts in the message include the filtered value, as Python counts it. center given two
  // arguments reads "takes 2 ... but 3 were given".
  if (args.positional.size() > arity)
    r.fail(std::string(f.name) + "() takes " + std::to_string(arity + 1) +
           " positional argument(s) but " + std::to_string(args.positional.size() + 1) +
           " were given");
  for (size_t k = 0; k < args.keyword.size(); ++k) {
    std::string_view key = args.keyword[k].first;
    // A keyword must name one of the first arity parameters.
    auto at = std::find(f.params.begin(), f.params.begin() + f.arity, key);
    if (at == f.params.begin() + f.arity)
      r.fail(std::string(f.name) + "() got an unexpected keyword argument '" + std::string(key) +
             "'");
    // A keyword whose parameter is already filled by position fails. For example, replace("a",
    // "b", old="c") names parameter 0 while two positional arguments are given.
    if (static_cast<size_t>(at - f.params.begin()) < args.positional.size())
      r.fail(std::string(f.name) + "() got multiple values for argument '" + std::string(key) +
             "'");
  }
}

const FilterEntry* find_builtin_filter(std::string_view name) {
  // A linear scan of the table. The pointer returned points into the static table, and null means
  // no name matched.
  for (const auto& f : filter_table())
    if (f.name == name) return &f;
  return nullptr;
}

namespace {

// Whether `f` maps its ASCII input to upper case (true) or lower case
// (false); none for any other filter or input.
std::optional<bool> ascii_case_filter(const FilterEntry& f, const Value& input) {
  // Only upper and lower, and only on ASCII string input; the result tells which of the two it is.
  if (!compares_in_place(f) || !input.is_string() || !text::is_ascii(input.as_string()))
    return std::nullopt;
  return f.fn == f_upper;
}

}  // namespace

bool write_filtered(Renderer& r, const FilterEntry& f, const Value& input) {
  // Returns false when the shortcut does not apply, so the caller must run the filter normally.
  // Otherwise the mapped bytes go straight into the buffer write_made hands out, and no string
  // value is made.
  const auto upper = ascii_case_filter(f, input);
  if (!upper) return false;
  std::string scratch;
  std::string_view s = r.text_view(input, scratch);
  map_ascii_case(s, r.write_made(s.size()), *upper);
  return true;
}

bool compares_in_place(const FilterEntry& f) {
  // Filters are told apart by function pointer, so any table entry that shares f_upper or f_lower
  // qualifies.
  return f.fn == f_upper || f.fn == f_lower;
}

std::optional<bool> equals_filtered(Renderer& r, const FilterEntry& f, const Value& input,
                                    std::string_view text) {
  // None means the caller must filter and compare as usual.
  const auto upper = ascii_case_filter(f, input);
  if (!upper) return std::nullopt;
  std::string scratch;
  std::string_view s = r.text_view(input, scratch);
  // The work and checks of the string the filter would make.
  r.check_string_size(s.size());
  r.charge_bytes(s.size());
  // Unequal lengths are decided after the charge. Otherwise each mapped byte is compared: "User"
  // with lower against "user" maps 'U' to 'u' and matches.
  if (s.size() != text.size()) return false;
  const char from = *upper ? 'a' : 'A';
  for (size_t i = 0; i < s.size(); ++i)
    if (switch_case_from(s[i], from) != text[i]) return false;
  return true;
}

}  // namespace quenla::jinja
