// JSON text of template values: see json_dump.h. Follows Python 3's json
// module: floats as repr() writes them (NaN and Infinity included), keys
// sorted before they are turned into strings, and the indented layout of
// json.dumps.
#include "jinja/json_dump.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "jinja/object.h"
#include "jinja/renderer.h"
#include "jinja/text.h"

namespace quenla::jinja {

namespace {

class Writer {
 public:
  Writer(const JsonDumpOptions& options, std::string& out)
      : o_(options),
        out_(out),
        item_separator_(options.item_separator ? *options.item_separator
                        : options.indent       ? ","
                                               : ", ") {}

  std::optional<std::string> run(const Value& v) {
    size_t start = out_.size();
    if (!value(v, 0)) return error_;
    if (o_.html_safe) make_html_safe(start);
    if (out_.size() > o_.max_bytes) return std::string("string too long");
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
    out_ += '\n';
    out_.append(pad_.data(), width);
    return true;
  }

  bool value(const Value& v, int depth) {
    if (depth > kMaxValueDepth) return fail("value nested too deeply");
    switch (v.kind()) {
      case Value::Kind::None:
        out_ += "null";
        return fits(0);
      case Value::Kind::Bool:
        out_ += v.as_bool() ? "true" : "false";
        return fits(0);
      case Value::Kind::Int:
        text::append_int(v.as_int(), out_);
        return fits(0);
      case Value::Kind::Float:
        append_float(v.as_float(), out_);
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
    out_ += open;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out_ += item_separator_;
      if (!newline(depth + 1) || !item(i)) return false;
    }
    if (n > 0 && !newline(depth)) return false;
    out_ += close;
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
      out_ += o_.key_separator;
      return member(i);
    });
  }

  bool json(const Json& j, int depth) {
    if (depth > kMaxValueDepth) return fail("value nested too deeply");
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
    std::string text;
    switch (k.kind()) {
      case Value::Kind::None:
        text = "null";
        break;
      case Value::Kind::Bool:
        text = k.as_bool() ? "true" : "false";
        break;
      case Value::Kind::Int:
        text::append_int(k.as_int(), text);
        break;
      case Value::Kind::Float:
        append_float(k.as_float(), text);
        break;
      default:
        return fail(std::string("keys must be str, int, float, bool or None, not ") + type_name(k));
    }
    return string(text);
  }

  bool string(std::string_view s) {
    if (!fits(s.size() + 2)) return false;
    out_ += '"';
    size_t pos = 0;
    while (pos < s.size()) {
      size_t run = plain_run(s, pos);
      while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
      out_.append(s, pos, run - pos);
      pos = run;
      if (pos >= s.size()) break;
      char32_t cp = static_cast<unsigned char>(s[pos]);
      if (cp >= 0x80)
        cp = text::next_code_point(s, pos);
      else
        ++pos;
      escape(cp);
      if (!fits(1)) return false;
    }
    out_ += '"';
    return fits(0);
  }

  bool plain(unsigned char c) const { return kPlain[o_.ensure_ascii][c]; }

  // Where the plain bytes from `pos` on end, or a position before that: the
  // bytes are looked at 16 at a time, while all of them are plain.
  size_t plain_run(std::string_view s, size_t pos) const {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    using Words = uint64_t __attribute__((vector_size(16)));
    const Bytes top = o_.ensure_ascii ? Bytes{} + 0x7E : Bytes{} + 0xFF;
    for (; pos + 16 <= s.size(); pos += 16) {
      Bytes b;
      std::memcpy(&b, s.data() + pos, 16);
      const auto special = (b < 0x20) | (b == '"') | (b == '\\') | (b > top);
      const Words w = reinterpret_cast<Words>(special);
      if ((w[0] | w[1]) != 0) break;
    }
    return pos;
  }

  // By ensure_ascii, then byte: whether the byte is written as it is.
  static constexpr auto kPlain = [] {
    std::array<std::array<bool, 256>, 2> plain{};
    for (int ascii = 0; ascii < 2; ++ascii)
      for (int c = 0; c < 256; ++c)
        plain[ascii][c] = c >= 0x20 && c != '"' && c != '\\' && (ascii == 0 || c < 0x7F);
    return plain;
  }();

  void escape(char32_t cp) {
    switch (cp) {
      case '"':
        out_ += "\\\"";
        return;
      case '\\':
        out_ += "\\\\";
        return;
      case '\n':
        out_ += "\\n";
        return;
      case '\r':
        out_ += "\\r";
        return;
      case '\t':
        out_ += "\\t";
        return;
      case '\b':
        out_ += "\\b";
        return;
      case '\f':
        out_ += "\\f";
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
    out_ += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out_ += kHex[(u >> shift) & 0xF];
  }

  void make_html_safe(size_t start) {
    std::string safe;
    safe.reserve(out_.size() - start);
    for (size_t i = start; i < out_.size(); ++i) {
      switch (out_[i]) {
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
          safe += out_[i];
      }
    }
    out_.replace(start, std::string::npos, safe);
  }

  const JsonDumpOptions& o_;
  std::string& out_;
  std::string item_separator_;
  std::string pad_;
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
