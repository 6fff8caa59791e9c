// JSON text of template values: see json_dump.h. Follows Python 3's json
// module: floats as repr() writes them (NaN and Infinity included), keys
// sorted before they are turned into strings, and the indented layout of
// json.dumps.
#include "jinja/json_dump.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "jinja/object.h"
#include "jinja/renderer.h"
#include "jinja/text.h"

namespace quenla::jinja {

namespace {

// By ensure_ascii, then byte: whether the byte is written as it is inside a
// string.
constexpr auto kPlain = [] {
  std::array<std::array<bool, 256>, 2> plain{};
  for (int ascii = 0; ascii < 2; ++ascii)
    for (int c = 0; c < 256; ++c)
      plain[ascii][c] = c >= 0x20 && c != '"' && c != '\\' && (ascii == 0 || c < 0x7F);
  return plain;
}();

using Bytes = unsigned char __attribute__((vector_size(16)));
using Words = uint64_t __attribute__((vector_size(16)));

Bytes load16(const char* p) {
  Bytes b;
  std::memcpy(&b, p, 16);
  return b;
}

// The first lane of a 16-byte mask (lanes all ones or all zeros) that is
// set, or 16 when none is.
size_t first_set(Bytes mask) {
  const Words w = reinterpret_cast<Words>(mask);
  if (w[0] != 0) return static_cast<size_t>(std::countr_zero(w[0])) / 8;
  if (w[1] != 0) return 8 + static_cast<size_t>(std::countr_zero(w[1])) / 8;
  return 16;
}

// Copies `n` bytes: most pieces of JSON text (keys, short values,
// separators) are shorter than 16 bytes, copied as two moves that overlap
// instead of by a call.
void copy(char* to, const char* from, size_t n) {
  auto twice = [&](auto word) {
    decltype(word) last;
    std::memcpy(&word, from, sizeof word);
    std::memcpy(&last, from + n - sizeof word, sizeof word);
    std::memcpy(to, &word, sizeof word);
    std::memcpy(to + n - sizeof word, &last, sizeof word);
  };
  if (n >= 16)
    std::memcpy(to, from, n);
  else if (n >= 8)
    twice(uint64_t{});
  else if (n >= 4)
    twice(uint32_t{});
  else
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// The text being written: bytes go through a cursor into the storage of
// the caller's string, grown ahead of the cursor (geometrically, so that
// the zero fill of each growth costs no more than the text), instead of
// through appends that each check the capacity. The string is cut to what
// was written by finish().
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out), at_(out.data() + out.size()), end_(at_) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { finish(); }

  // The bytes of the string so far, the caller's own text included.
  size_t size() const { return static_cast<size_t>(at_ - out_.data()); }
  // Room for `n` more bytes at the cursor, which advance(n) then passes.
  char* room(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n) grow(n);
    return at_;
  }
  void advance(size_t n) { at_ += n; }
  void put(char c) {
    *room(1) = c;
    ++at_;
  }
  void put(std::string_view s) {
    copy(room(s.size()), s.data(), s.size());
    at_ += s.size();
  }
  // Gives the string its final size.
  void finish() {
    if (end_ != at_) {
      out_.resize(size());
      at_ = end_ = out_.data() + out_.size();
    }
  }

 private:
  void grow(size_t n) {
    const size_t used = size();
    out_.resize(std::max(used + n, 2 * used + 64));
    at_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* at_;
  char* end_;
};

class Writer {
 public:
  Writer(const JsonDumpOptions& options, std::string& out)
      : o_(options),
        text_(out),
        out_(out),
        plain_(kPlain[options.ensure_ascii].data()),
        item_separator_(options.item_separator ? std::string_view(*options.item_separator)
                        : options.indent       ? std::string_view(",")
                                               : std::string_view(", ")) {}

  std::optional<std::string> run(const Value& v) {
    const size_t start = out_.size();
    const bool ok = value(v, 0);
    out_.finish();
    if (!ok) return error_;
    if (o_.html_safe) make_html_safe(start);
    if (text_.size() > o_.max_bytes) return std::string("string too long");
    return std::nullopt;
  }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool fits(size_t more) { return out_.size() + more <= o_.max_bytes || fail("string too long"); }

  // A line break and the indentation of `level`, when indenting.
  bool newline(int level) {
    if (!o_.indent) return true;
    const size_t width = o_.indent->size() * static_cast<size_t>(level);
    if (!fits(1 + width)) return false;
    // The indentation of every level so far, made once.
    while (pad_.size() < width) pad_ += *o_.indent;
    char* at = out_.room(1 + width);
    *at = '\n';
    if (width != 0) std::memcpy(at + 1, pad_.data(), width);
    out_.advance(1 + width);
    return true;
  }

  bool value(const Value& v, int depth) {
    if (depth > kMaxValueDepth) return fail("value nested too deeply");
    switch (v.kind()) {
      case Value::Kind::None:
      case Value::Kind::Bool:
      case Value::Kind::Int:
      case Value::Kind::Float:
        out_.put(scalar(v));
        return fits(0);
      case Value::Kind::String:
        return string(v.as_string());
      case Value::Kind::List:
        return sequence(v.as_list().size(), depth,
                        [&](size_t i) { return value(v.as_list()[i], depth + 1); });
      case Value::Kind::Dict:
        return dict(v.as_dict(), depth);
      case Value::Kind::Json:
        return json(v.as_json(), depth);
      case Value::Kind::Undefined:
      case Value::Kind::Object:
        break;
    }
    return fail(std::string("Object of type ") + type_name(v) + " is not JSON serializable");
  }

  // The JSON text of none, a boolean or a number; numbers are written into
  // a scratch string that keeps its storage from one to the next.
  std::string_view scalar(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::None:
        return "null";
      case Value::Kind::Bool:
        return v.as_bool() ? "true" : "false";
      default:
        scratch_.clear();
        if (v.is_int())
          text::append_int(v.as_int(), scratch_);
        else
          append_float(v.as_float(), scratch_);
        return scratch_;
    }
  }

  static void append_float(double f, std::string& to) {
    if (std::isnan(f))
      to += "NaN";
    else if (std::isinf(f))
      to += f < 0 ? "-Infinity" : "Infinity";
    else
      text::append_float(f, to);
  }

  // `open`, the `n` items that `item(i)` writes, `close`: Python's layout,
  // one item a line when indenting.
  template <class Item>
  bool container(char open, char close, size_t n, int depth, Item item) {
    out_.put(open);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out_.put(item_separator_);
      if (!newline(depth + 1) || !item(i)) return false;
    }
    if (n > 0 && !newline(depth)) return false;
    out_.put(close);
    return fits(0);
  }

  template <class Item>
  bool sequence(size_t n, int depth, Item item) {
    return container('[', ']', n, depth, item);
  }

  // `key(i)` writes the key of member i, `member(i)` its value.
  template <class Key, class Member>
  bool object(size_t n, int depth, Key key, Member member) {
    return container('{', '}', n, depth, [&](size_t i) {
      if (!key(i)) return false;
      out_.put(o_.key_separator);
      return member(i);
    });
  }

  bool json(const Json& j, int depth) {
    if (depth > kMaxValueDepth) return fail("value nested too deeply");
    if (j.is_string()) return string(j.get_ref<const Json::string_t&>());
    if (j.is_array())
      return sequence(j.size(), depth, [&](size_t i) { return json(j[i], depth + 1); });
    if (!j.is_object()) return value(Value::json(j), depth);
    const auto& members = j.get_ref<const Json::object_t&>();
    if (!o_.sort_keys) {
      const auto* first = members.data();
      return object(
          members.size(), depth, [&](size_t i) { return string(first[i].first); },
          [&](size_t i) { return json(first[i].second, depth + 1); });
    }
    std::vector<const Json::object_t::value_type*> order;
    order.reserve(members.size());
    for (const auto& m : members) order.push_back(&m);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    return object(
        order.size(), depth, [&](size_t i) { return string(order[i]->first); },
        [&](size_t i) { return json(order[i]->second, depth + 1); });
  }

  // Python sorts a dict's items by key before it turns the keys into text;
  // keys of kinds that do not compare (a string and a number, none and
  // anything) fail, as they do there.
  bool sortable(const std::vector<const std::pair<Value, Value>*>& items) {
    if (items.size() < 2) return true;
    bool strings = true, numbers = true;
    for (const auto* item : items) {
      strings = strings && item->first.is_string();
      numbers = numbers && item->first.is_number();
    }
    return strings || numbers ||
           fail("'<' not supported between the keys of a dict of mixed key types");
  }

  bool dict(const Dict& d, int depth) {
    std::vector<const std::pair<Value, Value>*> order;
    order.reserve(d.items.size());
    for (const auto& item : d.items) order.push_back(&item);
    if (o_.sort_keys) {
      if (!sortable(order)) return false;
      std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        if (a->first.is_string()) return a->first.as_string() < b->first.as_string();
        if (a->first.is_float() || b->first.is_float())
          return a->first.as_float() < b->first.as_float();
        return a->first.as_int() < b->first.as_int();
      });
    }
    return object(
        order.size(), depth, [&](size_t i) { return key(order[i]->first); },
        [&](size_t i) { return value(order[i]->second, depth + 1); });
  }

  // A key as JSON object keys are written: strings as they are, other
  // scalars as their JSON text in quotes.
  bool key(const Value& k) {
    if (k.is_string()) return string(k.as_string());
    switch (k.kind()) {
      case Value::Kind::None:
      case Value::Kind::Bool:
      case Value::Kind::Int:
      case Value::Kind::Float:
        return string(scalar(k));
      default:
        return fail(std::string("keys must be str, int, float, bool or None, not ") + type_name(k));
    }
  }

  bool string(std::string_view s) {
    if (!fits(s.size() + 2)) return false;
    size_t pos = plain_end(s, 0);
    if (pos == s.size()) {
      // Nothing to escape, the usual case: the quoted text in one piece,
      // within the size just checked.
      char* at = out_.room(s.size() + 2);
      at[0] = '"';
      copy(at + 1, s.data(), s.size());
      at[s.size() + 1] = '"';
      out_.advance(s.size() + 2);
      return true;
    }
    out_.put('"');
    out_.put(s.substr(0, pos));
    for (;;) {
      char32_t cp = static_cast<unsigned char>(s[pos]);
      if (cp >= 0x80)
        cp = text::next_code_point(s, pos);
      else
        ++pos;
      escape(cp);
      if (!fits(1)) return false;
      const size_t run = plain_end(s, pos);
      out_.put(s.substr(pos, run - pos));
      pos = run;
      if (pos == s.size()) break;
    }
    out_.put('"');
    return fits(0);
  }

  // Where the plain bytes from `pos` on end: the first byte to escape, or
  // the end of `s`. The bytes are looked at 16 at a time; fewer than 16 as
  // two loads that overlap (the first and the last 8, or 4, bytes).
  size_t plain_end(std::string_view s, size_t pos) const {
    const size_t n = s.size();
    for (; n - pos >= 16; pos += 16) {
      const size_t at = first_set(special(load16(s.data() + pos)));
      if (at != 16) return pos + at;
    }
    const char* p = s.data() + pos;
    const size_t m = n - pos;
    unsigned char lanes[16];
    if (m >= 8) {
      std::memcpy(lanes, p, 8);
      std::memcpy(lanes + 8, p + m - 8, 8);
      const size_t at = first_set(special(load16(reinterpret_cast<const char*>(lanes))));
      return pos + (at < 8 ? at : at == 16 ? m : m - 16 + at);
    }
    if (m >= 4) {
      std::memcpy(lanes, p, 4);
      std::memcpy(lanes + 4, p + m - 4, 4);
      std::memset(lanes + 8, 'a', 8);
      const size_t at = first_set(special(load16(reinterpret_cast<const char*>(lanes))));
      return pos + (at < 4 ? at : at >= 8 ? m : m - 8 + at);
    }
    while (pos < n && plain_[static_cast<unsigned char>(s[pos])]) ++pos;
    return pos;
  }

  // By lane: whether the byte is escaped in a string.
  Bytes special(Bytes b) const {
    const Bytes top = o_.ensure_ascii ? Bytes{} + 0x7E : Bytes{} + 0xFF;
    return (b < 0x20) | (b == '"') | (b == '\\') | (b > top);
  }

  void escape(char32_t cp) {
    switch (cp) {
      case '"':
        out_.put("\\\"");
        return;
      case '\\':
        out_.put("\\\\");
        return;
      case '\n':
        out_.put("\\n");
        return;
      case '\r':
        out_.put("\\r");
        return;
      case '\t':
        out_.put("\\t");
        return;
      case '\b':
        out_.put("\\b");
        return;
      case '\f':
        out_.put("\\f");
        return;
      default:
        break;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }

  void unit(char32_t u) {
    static constexpr char kHex[] = "0123456789abcdef";
    char* at = out_.room(6);
    at[0] = '\\';
    at[1] = 'u';
    for (int i = 0; i < 4; ++i) at[2 + i] = kHex[(u >> (12 - 4 * i)) & 0xF];
    out_.advance(6);
  }

  // "<", ">", "&" and "'" from `start` on as \u escapes. The text is looked
  // at 16 bytes at a time, and rebuilt only from the first of them on.
  void make_html_safe(size_t start) {
    std::string& s = text_;
    size_t i = start;
    for (; i + 16 <= s.size(); i += 16) {
      const Bytes b = load16(s.data() + i);
      if (first_set((b == '<') | (b == '>') | (b == '&') | (b == '\'')) != 16) break;
    }
    while (i < s.size() && !html_special(s[i])) ++i;
    if (i == s.size()) return;
    const size_t first = i;
    std::string safe;
    safe.reserve(s.size() - first + 32);
    for (; i < s.size(); ++i) {
      switch (s[i]) {
        case '<':
          safe += "\\u003c";
          break;
        case '>':
          safe += "\\u003e";
          break;
        case '&':
          safe += "\\u0026";
          break;
        case '\'':
          safe += "\\u0027";
          break;
        default:
          safe += s[i];
      }
    }
    s.replace(first, std::string::npos, safe);
  }

  static bool html_special(char c) { return c == '<' || c == '>' || c == '&' || c == '\''; }

  const JsonDumpOptions& o_;
  std::string& text_;
  Sink out_;
  const bool* plain_;
  std::string_view item_separator_;
  std::string pad_;
  std::string scratch_;
  std::string error_;
};

}  // namespace

std::optional<std::string> dump_json(const Value& v, const JsonDumpOptions& options,
                                     std::string& out) {
  return Writer(options, out).run(v);
}

std::optional<std::string> set_json_indent(const Value& indent, JsonDumpOptions& options) {
  if (indent.is_none() || indent.is_undefined()) {
    options.indent.reset();
    return std::nullopt;
  }
  if (indent.is_string()) {
    if (indent.as_string().size() > options.max_bytes) return std::string("string too long");
    options.indent = std::string(indent.as_string());
    return std::nullopt;
  }
  if (indent.is_int() || indent.is_bool()) {
    Int n = std::max<Int>(indent.as_int(), 0);
    if (n > static_cast<Int>(options.max_bytes)) return std::string("string too long");
    options.indent = std::string(static_cast<size_t>(n), ' ');
    return std::nullopt;
  }
  return std::string("can't multiply sequence by non-int of type '") + type_name(indent) + "'";
}

std::optional<std::string> set_json_separators(const Value& separators, JsonDumpOptions& options) {
  if (separators.is_none() || separators.is_undefined()) {
    options.item_separator.reset();
    options.key_separator = ": ";
    return std::nullopt;
  }
  if (!separators.is_list() || separators.length() != 2)
    return std::string("separators must be a pair of strings");
  auto part = [&](size_t i) {
    return separators.kind() == Value::Kind::List ? separators.as_list()[i]
                                                  : Value::json(separators.as_json()[i]);
  };
  Value item = part(0), key = part(1);
  if (!item.is_string() || !key.is_string())
    return std::string("separators must be a pair of strings");
  options.item_separator = std::string(item.as_string());
  options.key_separator = std::string(key.as_string());
  return std::nullopt;
}

}  // namespace quenla::jinja
