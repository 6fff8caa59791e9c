// The global functions (range, namespace, dict, cycler, joiner) and the
// methods of strings, lists and dicts: see builtins.h.
#include <algorithm>

#include "jinja/builtins.h"
#include "jinja/renderer.h"
#include "jinja/text.h"

namespace quenla::jinja {

namespace {

Int int_arg(Renderer& r, const Value& v) {
  // Booleans count as integers, as in Python.
  if (v.is_int() || v.is_bool()) return v.as_int();
  r.fail(std::string("'") + type_name(v) + "' object cannot be interpreted as an integer");
}

Value g_range(Renderer& r, CallArgs& args) {
  // Only positional arguments are accepted: range(stop) or range(start, stop[, step]).
  if (!args.keyword.empty()) r.fail("range() takes no keyword arguments");
  const auto& p = args.positional;
  if (p.empty() || p.size() > 3) r.fail("range expected 1 to 3 arguments");
  Int start = 0, stop, step = 1;
  if (p.size() == 1) {
    stop = int_arg(r, p[0]);
  } else {
    start = int_arg(r, p[0]);
    stop = int_arg(r, p[1]);
    if (p.size() == 3) step = int_arg(r, p[2]);
  }
  if (step == 0) r.fail("range() arg 3 must not be zero");
  Int count = 0;
  // The count is computed without walking the range: range(1, 10, 3) gives (10 - 1 - 1) / 3 + 1 =
  // 3, that is 1, 4, 7, and range(5, 0, -2) gives (5 - 0 - 1) / 2 + 1 = 3, that is 5, 3, 1. A step
  // that points away from stop leaves count 0.
  if (step > 0 && start < stop) count = (stop - start - 1) / step + 1;
  if (step < 0 && start > stop) count = (start - stop - 1) / (-step) + 1;
  // The size is checked and charged before the list is reserved, so an oversized range fails
  // without allocating.
  if (count > r.limits().max_range)
    r.fail("Range too big. The sandbox blocks ranges larger than MAX_RANGE (" +
           std::to_string(r.limits().max_range) + ").");
  r.charge_items(static_cast<size_t>(count));
  List items;
  items.reserve(static_cast<size_t>(count));
  for (Int i = 0; i < count; ++i) items.push_back(Value::integer(start + i * step));
  return Value::list(std::move(items));
}

void fill_dict(Renderer& r, CallArgs& args, Dict& d, const char* what) {
  // Accepts at most one source: a dict is copied, a JSON object has its entries wrapped, and
  // anything else is iterated as a sequence of key-value pairs. Keywords are applied last, so
  // dict({"a": 1}, a=2) holds a = 2.
  if (args.positional.size() > 1) r.fail(std::string(what) + " expected at most 1 argument");
  if (!args.positional.empty()) {
    const Value& src = args.positional[0];
    if (src.kind() == Value::Kind::Dict) {
      d = src.as_dict();
    } else if (src.kind() == Value::Kind::Json && src.as_json().is_object()) {
      // The keys borrow the JSON's strings and the values wrap the JSON's elements.
      for (const auto& [k, v] : src.as_json().get_ref<const Json::object_t&>())
        d.set(Value::borrowed_string(k), Value::json(v));
    } else {
      auto seq = r.iterate(src);
      for (const auto& item : *seq) {
        auto pair = r.iterate(item);
        // Each element must hold exactly two items: [["a", 1]] is accepted, [["a"]] fails.
        if (pair->size() != 2) r.fail("dictionary update sequence element has wrong length");
        r.charge(d.items.size());  // a dict finds its keys by walking them
        d.set((*pair)[0], (*pair)[1]);
      }
    }
  }
  for (const auto& [k, v] : args.keyword) {
    r.charge(d.items.size());
    d.set(Value::borrowed_string(k), v);
  }
}

Value g_dict(Renderer& r, CallArgs& args) {
  Dict d;
  fill_dict(r, args, d, "dict");
  return Value::dict(std::move(d));
}

Value g_namespace(Renderer& r, CallArgs& args) {
  auto ns = make_ref<Namespace>();
  fill_dict(r, args, ns->attrs, "namespace");
  for (const auto& [k, v] : ns->attrs.items)
    if (!k.is_string()) r.fail("namespace keys must be strings");
  r.track(ns);
  return Value::object(std::move(ns));
}

class Cycler : public Object {
 public:
  explicit Cycler(List items) : Object(Kind::Cycler), items_(std::move(items)) {
    // The cycler's depth is one more than that of its deepest item.
    for (const auto& item : items_) depth_ = std::max(depth_, item.depth() + 1);
  }
  int depth() const { return depth_; }
  void repr(std::string& out, int) const override { out += "<Cycler>"; }
  bool get_attr(std::string_view name, Value& out) override;
  Value current() const { return items_[pos_]; }
  Value next() {
    Value v = items_[pos_];
    // Wraps to the first item: with ("a", "b"), next() returns a, b, a, ... while current()
    // returns the item at the position without moving it. The items are never empty, because
    // g_cycler refuses an empty call.
    pos_ = (pos_ + 1) % items_.size();
    return v;
  }
  void reset() { pos_ = 0; }

 private:
  List items_;
  size_t pos_ = 0;
  int depth_ = 1;
};

class CyclerMethod : public Object {
 public:
  // Holds the cycler by a counted reference, so a stored `c.next` keeps its cycler alive; `next_`
  // chooses between next() and reset().
  CyclerMethod(Ref<Cycler> c, bool next)
      : Object(Kind::Callable), cycler_(std::move(c)), next_(next) {}
  void repr(std::string& out, int) const override {
    out += next_ ? "<Cycler.next>" : "<Cycler.reset>";
  }
  bool callable() const override { return true; }
  Value call(Renderer&, CallArgs&) override {
    if (next_) return cycler_->next();
    // reset() moves back to the first item and returns none.
    cycler_->reset();
    return Value::none();
  }

 private:
  Ref<Cycler> cycler_;
  bool next_;
};

bool Cycler::get_attr(std::string_view name, Value& out) {
  if (name == "current") {
    out = current();
    return true;
  }
  if (name == "next" || name == "reset") {
    // Each access to next or reset makes a new callable, one level deeper than the cycler. Any
    // other name returns false, so the lookup fails.
    out =
        Value::object(make_ref<CyclerMethod>(Ref<Cycler>::share(this), name == "next"), depth_ + 1);
    return true;
  }
  return false;
}

Value g_cycler(Renderer& r, CallArgs& args) {
  if (args.positional.empty()) r.fail("at least one item has to be provided");
  // Every positional argument becomes one item of the cycle.
  auto c = make_ref<Cycler>(args.positional);
  int depth = c->depth();
  return Value::object(std::move(c), depth);
}

class Joiner : public Object {
 public:
  explicit Joiner(Value sep) : Object(Kind::Callable), sep_(std::move(sep)) {}
  void repr(std::string& out, int) const override { out += "<Joiner>"; }
  bool callable() const override { return true; }
  Value call(Renderer&, CallArgs&) override {
    // The first call returns the empty string and every later call returns the separator: with ",
    // " a loop writes "", ", ", ", ".
    if (!used_) {
      used_ = true;
      return Value::borrowed_string("");
    }
    return sep_;
  }

 private:
  Value sep_;
  bool used_ = false;
};

Value g_joiner(Renderer&, CallArgs& args) {
  // The separator is the first positional argument, or the keyword `sep`, or ", " when neither is
  // given.
  const Value* sep = args.positional.empty() ? args.kw("sep") : &args.positional[0];
  Value s = sep ? *sep : Value::borrowed_string(", ");
  int depth = s.depth() + 1;
  return Value::object(make_ref<Joiner>(std::move(s)), depth);
}

// ---- methods ----

enum class Method : uint8_t {
  // None means the name is not a method of the value's kind.
  None,
  // strings
  Strip,
  LStrip,
  RStrip,
  Split,
  RSplit,
  StartsWith,
  EndsWith,
  Lower,
  Upper,
  Replace,
  Title,
  Capitalize,
  Join,
  Find,
  Count,
  SplitLines,
  IsDigit,
  IsAlpha,
  IsAlnum,
  IsSpace,
  IsLower,
  IsUpper,
  // lists
  Index,
  // Separate from Count, because "count" is a method of strings and of lists with different
  // meanings.
  ListCount,
  // mappings
  Items,
  Keys,
  Values,
  Get,
};

struct MethodName {
  std::string_view name;
  Method method;
};

// A name may appear in more than one table; method_of looks only in the table of the value's kind.
constexpr MethodName kStringMethods[] = {
    {"strip", Method::Strip},       {"lstrip", Method::LStrip},
    {"rstrip", Method::RStrip},     {"split", Method::Split},
    {"rsplit", Method::RSplit},     {"startswith", Method::StartsWith},
    {"endswith", Method::EndsWith}, {"lower", Method::Lower},
    {"upper", Method::Upper},       {"replace", Method::Replace},
    {"title", Method::Title},       {"capitalize", Method::Capitalize},
    {"join", Method::Join},         {"find", Method::Find},
    {"count", Method::Count},       {"splitlines", Method::SplitLines},
    {"isdigit", Method::IsDigit},   {"isalpha", Method::IsAlpha},
    {"isalnum", Method::IsAlnum},   {"isspace", Method::IsSpace},
    {"islower", Method::IsLower},   {"isupper", Method::IsUpper},
};
constexpr MethodName kListMethods[] = {{"index", Method::Index}, {"count", Method::ListCount}};
constexpr MethodName kMapMethods[] = {{"items", Method::Items},
                                      {"keys", Method::Keys},
                                      {"values", Method::Values},
                                      {"get", Method::Get}};

// What method_kinds assumes of every method name.
template <size_t N>
constexpr bool short_lower_case(const MethodName (&table)[N]) {
  // Used by the static_assert below, so a method name that breaks the quick rejection in
  // method_kinds stops the build.
  for (const auto& m : table) {
    if (m.name.size() < 3 || m.name.size() > 10) return false;
    for (char c : m.name)
      if (c < 'a' || c > 'z') return false;
  }
  return true;
}
static_assert(short_lower_case(kStringMethods) && short_lower_case(kListMethods) &&
              short_lower_case(kMapMethods));

// A linear scan; the tables are short.
template <size_t N>
Method find_in(const MethodName (&table)[N], std::string_view name) {
  for (const auto& m : table)
    if (m.name == name) return m.method;
  return Method::None;
}

// The same name resolves by kind: "count" is Count on a string and ListCount on a list.
Method method_of(const Value& self, std::string_view name) {
  if (self.is_string()) return find_in(kStringMethods, name);
  if (self.is_list()) return find_in(kListMethods, name);
  if (self.is_mapping()) return find_in(kMapMethods, name);
  return Method::None;
}

class BoundMethod : public Object {
 public:
  // Keeps the receiver and the name; each call resolves the method again through call_method.
  BoundMethod(Value self, std::string name)
      : Object(Kind::Callable), self_(std::move(self)), name_(std::move(name)) {}
  void repr(std::string& out, int) const override {
    out += "<built-in method ";
    out += name_;
    out += ">";
  }
  bool callable() const override { return true; }
  Value call(Renderer& r, CallArgs& args) override { return call_method(r, self_, name_, args); }

 private:
  Value self_;
  std::string name_;
};

// Null when the argument is absent, so callers can fall back to a keyword or a default.
const Value* pos_arg(const CallArgs& args, size_t i) {
  return i < args.positional.size() ? &args.positional[i] : nullptr;
}

std::string_view str_arg(Renderer& r, const Value* v, const char* method) {
  // Fails both when the argument is missing and when it is not a string.
  if (v == nullptr || !v->is_string()) r.fail(std::string(method) + "() argument must be str");
  return v->as_string();
}

Value string_list(Renderer& r, const std::vector<std::string_view>& parts, const Value& self) {
  // Charged by the number of parts before the list is built.
  r.charge_items(parts.size());
  List out;
  out.reserve(parts.size());
  // The parts view the string; keep it alive when it is owned.
  for (auto p : parts) {
    if (self.identity())
      out.push_back(Value::copied_string(p));
    else
      out.push_back(Value::borrowed_string(p));
  }
  return Value::list(std::move(out));
}

template <class Pred>
Value all_chars(std::string_view s, Pred pred) {
  // An empty string gives false, as Python's isdigit and similar methods do. The test walks code
  // points, not bytes.
  if (s.empty()) return Value::boolean(false);
  for (size_t pos = 0; pos < s.size();)
    if (!pred(text::next_code_point(s, pos))) return Value::boolean(false);
  return Value::boolean(true);
}

// str.strip(), lstrip() and rstrip(): white space, or the characters given.
Value strip_method(Renderer& r, std::string_view s, Method m, const Value* chars) {
  // strip trims both ends, lstrip only the left and rstrip only the right. A `chars` of none means
  // white space.
  bool left = m != Method::RStrip, right = m != Method::LStrip;
  if (chars && !chars->is_none())
    return Value::string(
        std::string(text::strip_chars(s, str_arg(r, chars, "strip"), left, right)));
  return Value::copied_string(text::strip(s, left, right));
}

// str.rsplit() with a limit: the parts of a full split, those before the
// last `max_split` joined again.
Value rsplit_method(Renderer& r, const Value& self, const Value* sep, int64_t max_split) {
  std::string_view s = self.as_string();
  auto all = (sep && !sep->is_none()) ? text::split(s, str_arg(r, sep, "rsplit"), -1)
                                      : text::split_whitespace(s, -1);
  // With the limit 1, "a b c d" splits fully into [a, b, c, d]. Since 4 > 2, keep_from is 3 and
  // the head runs from the start to the end of "c", giving ["a b c", "d"]. When there are no more
  // parts than the limit allows, the full split is returned.
  if (static_cast<int64_t>(all.size()) <= max_split + 1) return string_list(r, all, self);
  size_t keep_from = all.size() - static_cast<size_t>(max_split);
  const char* head_end = all[keep_from - 1].data() + all[keep_from - 1].size();
  std::vector<std::string_view> parts{
      std::string_view(s.data(), static_cast<size_t>(head_end - s.data()))};
  // In white-space mode the head keeps the source's leading white space, so it is trimmed on the
  // left.
  if (!sep || sep->is_none()) parts[0] = text::strip(parts[0], true, false);
  parts.insert(parts.end(), all.begin() + static_cast<long>(keep_from), all.end());
  return string_list(r, parts, self);
}

// str.split() and str.rsplit(), by a separator or by runs of white space.
Value split_method(Renderer& r, const Value& self, Method m, const CallArgs& args) {
  std::string_view s = self.as_string();
  // Each argument may be given by position or by keyword. rsplit without a limit splits exactly as
  // split does.
  const Value* sep = pos_arg(args, 0) ? pos_arg(args, 0) : args.kw("sep");
  const Value* max = pos_arg(args, 1) ? pos_arg(args, 1) : args.kw("maxsplit");
  int64_t max_split = max ? static_cast<int64_t>(int_arg(r, *max)) : -1;
  if (m == Method::RSplit && max_split >= 0) return rsplit_method(r, self, sep, max_split);
  if (sep && !sep->is_none()) {
    std::string_view sv = str_arg(r, sep, "split");
    // An empty separator fails rather than splitting between every character.
    if (sv.empty()) r.fail("empty separator");
    // Charged for the parts before they are made.
    size_t parts = 1;
    // The count ignores maxsplit, so the charge covers every possible separator.
    for (size_t at = s.find(sv); at != std::string_view::npos; at = s.find(sv, at + sv.size()))
      ++parts;
    r.charge_items(parts);
    return string_list(r, text::split(s, sv, max_split), self);
  }
  return string_list(r, text::split_whitespace(s, max_split), self);
}

// str.startswith() and str.endswith(): a prefix or suffix, or any of a list
// of them, within optional start and end bounds.
Value affix_method(Renderer& r, std::string_view s, Method m, const CallArgs& args) {
  const Value* a0 = pos_arg(args, 0);
  if (a0 == nullptr) r.fail("startswith() takes at least 1 argument");
  // Optional start and end narrow the text, with Python's slice rules.
  if (pos_arg(args, 1) != nullptr) {
    auto offsets = r.code_point_offsets(s);
    // `n` is the number of code points. A negative bound counts from the end and is clamped to 0,
    // and any bound is clamped to n: "hello".startswith("l", 2) tests "llo" and is true.
    auto n = static_cast<Int>(offsets.size() - 1);
    auto bound = [&](const Value* v, Int dflt) {
      if (v == nullptr || v->is_none()) return dflt;
      Int i = int_arg(r, *v);
      if (i < 0) i = std::max<Int>(0, i + n);
      return std::min(i, n);
    };
    Int b = bound(pos_arg(args, 1), 0), e = bound(pos_arg(args, 2), n);
    // A start past the end gives false, whatever the prefix.
    if (b > e) return Value::boolean(false);
    s = s.substr(offsets[static_cast<size_t>(b)],
                 offsets[static_cast<size_t>(e)] - offsets[static_cast<size_t>(b)]);
  }
  auto test = [&](std::string_view x) {
    return m == Method::StartsWith ? s.substr(0, x.size()) == x
                                   : (s.size() >= x.size() && s.substr(s.size() - x.size()) == x);
  };
  // With a list, the result is true if any of its strings matches.
  if (a0->is_list()) {
    auto seq = r.iterate(*a0);
    for (const auto& x : *seq)
      if (test(str_arg(r, &x, "startswith"))) return Value::boolean(true);
    return Value::boolean(false);
  }
  return Value::boolean(test(str_arg(r, a0, "startswith")));
}

// str.join(items): the items, which must be strings, with the text between.
Value join_method(Renderer& r, std::string_view s, const Value* items) {
  if (items == nullptr) r.fail("join() takes exactly one argument");
  std::string out;
  bool first = true;
  auto seq = r.iterate(*items);
  for (const auto& item : *seq) {
    if (!first) out += s;
    first = false;
    out += str_arg(r, &item, "join");
    // The size is checked after each item, so a long join fails as soon as it grows too large.
    r.check_string_size(out.size());
  }
  return r.make_string(std::move(out));
}

// str.count(sub): occurrences that do not overlap.
Value count_method(Renderer& r, std::string_view s, const Value* sub_arg) {
  std::string_view sub = str_arg(r, sub_arg, "count");
  // An empty substring counts one more than the code points: "abc".count("") is 4.
  if (sub.empty()) return Value::integer(static_cast<Int>(text::count_code_points(s)) + 1);
  Int n = 0;
  // The search resumes after each match, so "aaaa".count("aa") is 2.
  for (size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size()))
    ++n;
  return Value::integer(n);
}

// str.islower() and str.isupper(): cased, and unchanged by the case mapping.
Value case_test_method(std::string_view s, Method m) {
  std::string lowered = text::lower(s), uppered = text::upper(s);
  // Text is cased only when lowering and uppering it differ: "123" is neither lower nor upper, and
  // "abc1" is lower.
  bool cased = lowered != uppered;
  return Value::boolean(cased && (m == Method::IsLower ? lowered == s : uppered == s));
}

Value string_method(Renderer& r, const Value& self, Method m, CallArgs& args) {
  std::string_view s = self.as_string();
  // Every method reads the string, most make one of about its size.
  r.charge_bytes(2 * s.size());
  const Value* a0 = pos_arg(args, 0);
  switch (m) {
    case Method::Strip:
    case Method::LStrip:
    case Method::RStrip:
      return strip_method(r, s, m, a0);
    case Method::Split:
    case Method::RSplit:
      return split_method(r, self, m, args);
    case Method::StartsWith:
    case Method::EndsWith:
      return affix_method(r, s, m, args);
    case Method::Lower:
      return Value::string(text::lower(s));
    case Method::Upper:
      return Value::string(text::upper(s));
    case Method::Title:
      return Value::string(text::title(s));
    case Method::Capitalize:
      return Value::string(text::capitalize(s));
    case Method::Replace: {
      CallArgs fa;
      fa.positional = args.positional;
      // The replace filter does the work; only positional arguments are passed on to it.
      return r.apply_filter("replace", self, fa);
    }
    case Method::Join:
      return join_method(r, s, a0);
    case Method::Find: {
      size_t at = s.find(str_arg(r, a0, "find"));
      if (at == std::string_view::npos) return Value::integer(-1);
      // The result is an index in code points, not bytes: "héllo".find("l") is 2.
      return Value::integer(static_cast<Int>(text::count_code_points(s.substr(0, at))));
    }
    case Method::Count:
      return count_method(r, s, a0);
    case Method::SplitLines:
      return string_list(r, text::split_lines(s), self);
    case Method::IsDigit:
      return all_chars(s, [](char32_t c) { return c >= '0' && c <= '9'; });
    case Method::IsAlpha:
      // Letters here are the alphanumeric code points other than the ASCII digits.
      return all_chars(
          s, [](char32_t c) { return text::is_alpha_numeric(c) && !(c >= '0' && c <= '9'); });
    case Method::IsAlnum:
      return all_chars(s, text::is_alpha_numeric);
    case Method::IsSpace:
      return all_chars(s, text::is_space);
    case Method::IsLower:
    case Method::IsUpper:
      return case_test_method(s, m);
    default:
      // A name that is not a string method, Method::None included, ends here.
      r.fail("unknown method");
  }
}

Value list_method(Renderer& r, const Value& self, Method m, CallArgs& args) {
  const Value* a0 = pos_arg(args, 0);
  // index returns the first position of an equal item and fails if there is none; count returns
  // the number of equal items.
  if (a0 == nullptr) r.fail("method takes exactly one argument");
  auto items = r.iterate(self);
  Int count = 0;
  for (size_t i = 0; i < items->size(); ++i) {
    if (r.equal((*items)[i], *a0)) {
      if (m == Method::Index) return Value::integer(static_cast<Int>(i));
      ++count;
    }
  }
  if (m == Method::Index) r.fail("value is not in list");
  return Value::integer(count);
}

Value map_method(Renderer& r, const Value& self, Method m, CallArgs& args) {
  List out;
  // Visits the entries of either a Dict or a JSON object, wrapping JSON keys and values as they
  // are visited.
  auto each = [&](auto&& fn) {
    if (self.kind() == Value::Kind::Dict) {
      for (const auto& [k, v] : self.as_dict().items) fn(k, v);
    } else {
      for (const auto& [k, v] : self.as_json().get_ref<const Json::object_t&>())
        fn(Value::borrowed_string(k), Value::json(v));
    }
  };
  switch (m) {
    case Method::Items:
      each([&](const Value& k, const Value& v) { out.push_back(Value::list({k, v}, true)); });
      return r.make_list(std::move(out));
    case Method::Keys:
      each([&](const Value& k, const Value&) { out.push_back(k); });
      return r.make_list(std::move(out));
    case Method::Values:
      each([&](const Value&, const Value& v) { out.push_back(v); });
      return r.make_list(std::move(out));
    case Method::Get: {
      const Value* key = pos_arg(args, 0);
      if (key == nullptr) r.fail("get expected at least 1 argument");
      // get returns the value of the first key equal to the argument, or else the default given by
      // position or by the `default` keyword, or else none. Keys are compared one by one.
      const Value* dflt = pos_arg(args, 1) ? pos_arg(args, 1) : args.kw("default");
      Value found;
      bool hit = false;
      each([&](const Value& k, const Value& v) {
        if (!hit && r.equal(k, *key)) {
          found = v;
          hit = true;
        }
      });
      if (hit) return found;
      return dflt ? *dflt : Value::none();
    }
    default:
      r.fail("unknown method");
  }
}

}  // namespace

bool lookup_global(std::string_view name, Value& out) {
  // Immutable and shared by every render: held borrowed, never counted.
  static Function range("<built-in function range>", g_range);
  static Function dict("<built-in function dict>", g_dict);
  static Function ns("<built-in function namespace>", g_namespace);
  static Function cycler("<built-in function cycler>", g_cycler);
  static Function joiner("<built-in function joiner>", g_joiner);
  // Any other name returns false and leaves `out` unchanged.
  if (name == "range")
    out = Value::borrowed_object(&range);
  else if (name == "dict")
    out = Value::borrowed_object(&dict);
  else if (name == "namespace")
    out = Value::borrowed_object(&ns);
  else if (name == "cycler")
    out = Value::borrowed_object(&cycler);
  else if (name == "joiner")
    out = Value::borrowed_object(&joiner);
  else
    return false;
  return true;
}

// Returns a bitmask of the kinds of value that have a method of this name: "count" gives
// kStringMethod | kListMethod, and "x", being too short, gives 0 at once.
uint8_t method_kinds(std::string_view name) {
  // Every method name is 3 to 10 lower-case letters: most attribute names
  // are told apart without a look at the tables.
  if (name.size() < 3 || name.size() > 10 || name[0] < 'a' || name[0] > 'z') return 0;
  uint8_t kinds = 0;
  if (find_in(kStringMethods, name) != Method::None) kinds |= kStringMethod;
  if (find_in(kListMethods, name) != Method::None) kinds |= kListMethod;
  if (find_in(kMapMethods, name) != Method::None) kinds |= kMappingMethod;
  return kinds;
}

bool has_method(const Value& self, std::string_view name) {
  return method_of(self, name) != Method::None;
}

Value call_method(Renderer& r, const Value& self, std::string_view name, CallArgs& args) {
  Method m = method_of(self, name);
  // Dispatches on the receiver's kind; a value that is neither a string nor a list is treated as a
  // mapping.
  if (self.is_string()) return string_method(r, self, m, args);
  if (self.is_list()) return list_method(r, self, m, args);
  return map_method(r, self, m, args);
}

Value bound_method(const Value& self, std::string_view name) {
  // The bound method is one level deeper than its receiver.
  return Value::object(make_ref<BoundMethod>(self, std::string(name)), self.depth() + 1);
}

}  // namespace quenla::jinja
