// Values of the Jinja engine: what expressions evaluate to.
//
// A value is small and cheap to copy. Strings, lists, dicts and objects are
// shared, and values read from the render context borrow the caller's JSON
// (no deep copies); such values must not outlive the render call that made
// them.
// Tests: tests/jinja/engine_test.cpp, tests/differential/jinja/core.txt.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenla::jinja {

using Json = nlohmann::ordered_json;

// Integers are held wide so that both signed and unsigned 64-bit numbers fit;
// every arithmetic result outside [kIntMin, kIntMax] is an overflow error.
using Int = __int128;
inline constexpr Int kIntMin = static_cast<Int>(INT64_MIN);
inline constexpr Int kIntMax = static_cast<Int>(UINT64_MAX);

// Values nest at most this deep (lists in lists, ...). Deeper values would
// make printing, comparing and freeing them recurse without bound: making
// one, or walking a JSON value deeper than that, throws ValueTooDeep.
inline constexpr int kMaxValueDepth = 500;
struct ValueTooDeep : std::length_error {
  ValueTooDeep() : std::length_error("value nested too deeply") {}
};

class Value;
class Object;
using List = std::vector<Value>;

// An insertion-ordered mapping made by a template (dict literals, dict(),
// namespace contents). Lookup is linear: template dicts are small.
struct Dict {
  std::vector<std::pair<Value, Value>> items;
  const Value* find(const Value& key) const;
  const Value* find(std::string_view key) const;
  void set(Value key, Value value);  // replaces in place, else appends
};

class Value {
 public:
  enum class Kind : uint8_t { Undefined, None, Bool, Int, Float, String, List, Dict, Json, Object };

  Value() : kind_(Kind::Undefined), i_(0) {}

  // An undefined value; `name` (a view that outlives the render) names what
  // was looked up, for error messages.
  static Value undefined(std::string_view name = {});
  // The same, kept alive by `keep` when the name is not stable storage.
  static Value undefined(std::string_view name, std::shared_ptr<void> keep);
  static Value none();
  static Value boolean(bool b);
  static Value integer(Int i);
  static Value number(double f);
  static Value string(std::string s);
  // A string borrowed from storage that outlives the value (the template
  // source or the render context).
  static Value borrowed_string(std::string_view s);
  static Value list(List items, bool is_tuple = false);
  static Value dict(Dict d);
  // A borrowed view of a JSON value; null, booleans, numbers and strings
  // become the matching plain kinds.
  static Value json(const Json& j);
  // `depth` is the nesting of the values the object holds (1 when none).
  static Value object(std::shared_ptr<Object> o, int depth = 1);

  Kind kind() const { return kind_; }
  bool is_undefined() const { return kind_ == Kind::Undefined; }
  bool is_none() const { return kind_ == Kind::None; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_int() const { return kind_ == Kind::Int; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_number() const {
    return kind_ == Kind::Int || kind_ == Kind::Float || kind_ == Kind::Bool;
  }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_tuple() const { return kind_ == Kind::List && tuple_; }
  // Lists, tuples and JSON arrays.
  bool is_list() const;
  // Template dicts and JSON objects.
  bool is_mapping() const;
  bool is_object() const { return kind_ == Kind::Object; }

  // Text marked safe (what the safe and escape filters and tojson return):
  // the escape filter leaves it as it is. Only the value itself carries the
  // mark; text computed from it is plain again.
  bool is_safe() const { return safe_; }
  // This value, marked safe when it is a string (anything else unchanged).
  Value as_safe() const {
    Value v = *this;
    v.safe_ = kind_ == Kind::String;
    return v;
  }

  bool as_bool() const { return b_; }
  Int as_int() const { return kind_ == Kind::Bool ? Int(b_) : i_; }
  double as_float() const;  // any number
  std::string_view as_string() const { return s_; }
  std::string_view undefined_name() const { return s_; }
  const List& as_list() const { return *static_cast<const List*>(ref_.get()); }
  const Dict& as_dict() const { return *static_cast<const Dict*>(ref_.get()); }
  const Json& as_json() const { return *j_; }
  Object& as_object() const { return *static_cast<Object*>(ref_.get()); }
  const std::shared_ptr<void>& shared() const { return ref_; }
  // Nesting depth: 0 for scalars and strings, 1 + the deepest item for
  // containers, 1 for JSON values and namespaces.
  int depth() const { return depth_; }

  // Whether this value is the one holder of its own string or list, so that
  // it may grow in place without anyone else seeing it change.
  bool sole_owner() const {
    return (kind_ == Kind::String || kind_ == Kind::List) && ref_ && ref_.use_count() == 1;
  }
  // Appends to the string or the list of a sole owner (see sole_owner):
  // text to a string, the items of a list value to a list. Throws
  // ValueTooDeep when the list would nest too deeply.
  void append_in_place(std::string_view text);
  void append_in_place(const Value& list);

  // Python's truth: empty strings, containers, zero, none and undefined are false.
  bool truthy() const;

  // Number of items of a list, JSON array, dict or JSON object; code points
  // of a string.
  size_t length() const;

  // The value as a JSON value; false for undefined values and objects (macros,
  // namespaces, ...), which have no JSON form.
  bool to_json(Json& out) const;

 private:
  Kind kind_;
  bool tuple_ = false;
  bool safe_ = false;
  uint16_t depth_ = 0;
  union {
    bool b_;
    Int i_;
    double f_;
    const Json* j_;
  };
  std::string_view s_;
  std::shared_ptr<void> ref_;
};

// The arguments of a call from a template (of a function, macro, filter or
// test): positional values, then keyword arguments in the order written.
// Keyword names view the template and, like the values, live as long as the
// call.
struct CallArgs {
  std::vector<Value> positional;
  std::vector<std::pair<std::string_view, Value>> keyword;

  // The keyword argument `name`, or null.
  const Value* kw(std::string_view name) const {
    for (const auto& [k, v] : keyword)
      if (k == name) return &v;
    return nullptr;
  }
};

// Python's str() of a value, appended to `out`. Throws ValueTooDeep for
// JSON or namespace contents nested deeper than kMaxValueDepth.
void append_str(const Value& v, std::string& out);
// The same for a value found at nesting level `depth`.
void append_str_at(const Value& v, std::string& out, int depth);
void append_repr_at(const Value& v, std::string& out, int depth);
std::string to_str(const Value& v);
// Python's repr() of a value, appended to `out`.
void append_repr(const Value& v, std::string& out);

// Python's ==. When `cost` is given, adds the work of the comparison to it
// (one per value compared, one per 4 bytes of strings compared).
bool equals(const Value& a, const Value& b, uint64_t* cost = nullptr);

}  // namespace quenla::jinja
