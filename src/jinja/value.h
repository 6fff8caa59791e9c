// Values of the Jinja engine: what expressions evaluate to.
//
// A value is small and cheap to copy. Strings, lists, dicts and objects are
// shared, and values read from the render context borrow the caller's JSON
// (no deep copies); such values must not outlive the render call that made
// them.
// Tests: tests/jinja/engine_test.cpp, tests/differential/jinja/core.txt.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

// Whether two texts are equal. Names and keys are short: up to 16 bytes
// they are compared here, as two words that overlap when the text is
// shorter than both, before any call to memcmp.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const size_t n = a.size();
  const char* x = a.data();
  const char* y = b.data();
  auto word = [](const char* p, auto w) {
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return x[0] == y[0] && std::memcmp(x, y, n) == 0;
    return word(x, uint64_t{}) == word(y, uint64_t{}) &&
           word(x + n - 8, uint64_t{}) == word(y + n - 8, uint64_t{});
  }
  if (n >= 4)
    return word(x, uint32_t{}) == word(y, uint32_t{}) &&
           word(x + n - 4, uint32_t{}) == word(y + n - 4, uint32_t{});
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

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

// The heap block of a string, list, dict or object that values share,
// freed when the last value that holds it lets go. The count is not
// atomic: a render's values belong to the thread that renders. What
// several renders may read at once (the render context given as JSON, a
// template's literals, an environment's functions) is held by values that
// borrow it and never count.
struct Cell {
  // Text: a string whose bytes follow the cell in the same block (made
  // once at its final size, so it costs one allocation).
  enum class Type : uint8_t { String, Text, List, Dict, Object };
  explicit Cell(Type t) : type(t) {}
  uint32_t refs = 1;
  Type type;
};

// Frees a cell whose count has dropped to zero.
void release(Cell* cell);

// A counted reference to a cell type T (an Object, usually).
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes the reference that `adopt` already counts (a new cell's).
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Counts one more reference to `p`.
  static Ref share(T* p) {
    ++p->refs;
    return adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) ++p_->refs;
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(o.release_pointer()) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_ && --p_->refs == 0) release(p_);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release_pointer() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// A new cell of type T, counted once.
template <class T, class... Args>
Ref<T> make_ref(Args&&... args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

class Value {
 public:
  // Kinds from Undefined on may hold a counted cell (see Cell).
  enum class Kind : uint8_t { None, Bool, Int, Float, Json, Undefined, String, List, Dict, Object };

  [[gnu::always_inline]] Value() { clear(); }
  [[gnu::always_inline]] Value(const Value& o) noexcept {
    std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    if (counted()) ++h_.owner->refs;
  }
  [[gnu::always_inline]] Value(Value&& o) noexcept {
    std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    o.clear();
  }
  // The old value is let go of last: it may hold the one being assigned.
  [[gnu::always_inline]] Value& operator=(const Value& o) noexcept {
    if (o.counted()) ++o.h_.owner->refs;
    Cell* old = counted() ? h_.owner : nullptr;
    std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    if (old != nullptr && --old->refs == 0) release(old);
    return *this;
  }
  [[gnu::always_inline]] Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Cell* old = counted() ? h_.owner : nullptr;
      std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
      o.clear();
      if (old != nullptr && --old->refs == 0) release(old);
    }
    return *this;
  }
  // Lets go of the value: it is undefined again.
  [[gnu::always_inline]] void reset() noexcept {
    Cell* old = counted() ? h_.owner : nullptr;
    clear();
    if (old != nullptr && --old->refs == 0) release(old);
  }
  [[gnu::always_inline]] ~Value() {
    if (counted() && --h_.owner->refs == 0) release(h_.owner);
  }
  void swap(Value& o) noexcept {
    alignas(Value) unsigned char tmp[sizeof(Value)];
    std::memcpy(tmp, static_cast<void*>(this), sizeof(Value));
    std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    std::memcpy(static_cast<void*>(&o), tmp, sizeof(Value));
  }

  // An undefined value; `name` (a view that outlives the render) names what
  // was looked up, for error messages.
  static Value undefined(std::string_view name = {}) {
    return made(Kind::Undefined, 0, 0, name.data(), name.size(), 0);
  }
  // The same, named by the text of the string value `name` (kept alive).
  static Value undefined_named(const Value& name);
  static Value none() { return made(Kind::None, 0, 0, nullptr, 0, 0); }
  static Value boolean(bool b) {
    return made(Kind::Bool, 0, 0, nullptr, std::bit_cast<uint64_t>(std::array<bool, 8>{b}), 0);
  }
  static Value integer(Int i) {
    const auto halves = std::bit_cast<std::array<uint64_t, 2>>(i);
    return made(Kind::Int, 0, 0, nullptr, halves[0], halves[1]);
  }
  static Value number(double f) {
    return made(Kind::Float, 0, 0, nullptr, std::bit_cast<uint64_t>(f), 0);
  }
  static Value string(std::string s);
  // A string of `size` bytes made in one block with its count: the caller
  // writes its text through `data` before the value is read.
  static Value string_of_size(size_t size, char*& data);
  // A copy of `s`, made as string_of_size makes it.
  static Value copied_string(std::string_view s) {
    char* data;
    Value v = string_of_size(s.size(), data);
    if (!s.empty()) std::memcpy(data, s.data(), s.size());
    return v;
  }
  // A string borrowed from storage that outlives the value (the template
  // source or the render context).
  static Value borrowed_string(std::string_view s) {
    return made(Kind::String, 0, 0, s.data(), s.size(), 0);
  }
  static Value list(List items, bool is_tuple = false);
  // A list of items to be read in order (the engine's own iteration), whose
  // nesting is not checked: it is not a value a template can hold.
  static Value item_list(List items);
  static Value dict(Dict d);
  // A list or dict held by storage that outlives every render that sees it
  // (a render context's own containers, freed together after the render):
  // borrowed, never counted. It is the same object as itself wherever it is
  // read (identity).
  static Value borrowed_list(List& items);
  static Value borrowed_dict(Dict& d);
  // A borrowed view of a JSON value; null, booleans, numbers and strings
  // become the matching plain kinds.
  [[gnu::always_inline]] static Value json(const Json& j) {
    switch (j.type()) {
      case Json::value_t::null:
        return none();
      case Json::value_t::boolean:
        return boolean(j.get_ref<const Json::boolean_t&>());
      case Json::value_t::number_integer:
        return integer(j.get_ref<const Json::number_integer_t&>());
      case Json::value_t::number_unsigned:
        return integer(j.get_ref<const Json::number_unsigned_t&>());
      case Json::value_t::number_float:
        return number(j.get_ref<const Json::number_float_t&>());
      case Json::value_t::string:
        return borrowed_string(j.get_ref<const Json::string_t&>());
      case Json::value_t::array:
      case Json::value_t::object:
        return made(Kind::Json, 0, 1, &j, 0, 0);
      default:
        return Value();
    }
  }
  // `depth` is the nesting of the values the object holds (1 when none).
  static Value object(Ref<Object> o, int depth = 1);
  // An object that outlives every render that sees it (an environment's
  // function, a built-in global): borrowed, never counted.
  static Value borrowed_object(Object* o, int depth = 1);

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
  bool is_tuple() const { return kind_ == Kind::List && (flags_ & kTuple); }
  // Lists, tuples and JSON arrays.
  bool is_list() const;
  // Template dicts and JSON objects.
  bool is_mapping() const;
  bool is_object() const { return kind_ == Kind::Object; }

  // Text marked safe (what the safe and escape filters and tojson return):
  // the escape filter leaves it as it is. Only the value itself carries the
  // mark; text computed from it is plain again.
  bool is_safe() const { return flags_ & kSafe; }
  // This value, marked safe when it is a string (anything else unchanged).
  Value as_safe() const {
    Value v = *this;
    if (kind_ == Kind::String) v.set_header(kind_, flags_ | kSafe, depth_);
    return v;
  }

  bool as_bool() const { return b_; }
  Int as_int() const { return kind_ == Kind::Bool ? Int(b_) : i_; }
  double as_float() const;  // any number
  // The text of a string; empty for other kinds. It lives as long as the
  // string's storage: a copy of this value keeps it.
  std::string_view as_string() const {
    return kind_ == Kind::String ? std::string_view(p_.str, h_.length) : std::string_view();
  }
  std::string_view undefined_name() const {
    return kind_ == Kind::Undefined ? std::string_view(p_.str, h_.length) : std::string_view();
  }
  const List& as_list() const { return *p_.list; }
  const Dict& as_dict() const { return *p_.dict; }
  const Json& as_json() const { return *p_.json; }
  Object& as_object() const { return *p_.object; }
  // What makes two values the same object (jinja2's `is sameas`): the cell
  // of a string, the list, dict or object itself (counted or borrowed);
  // null for borrowed strings and scalars.
  const void* identity() const {
    switch (kind_) {
      case Kind::List:
        return p_.list;
      case Kind::Dict:
        return p_.dict;
      case Kind::Object:
        return p_.object;
      default:
        return kind_ >= Kind::String ? static_cast<const void*>(h_.owner) : nullptr;
    }
  }
  // Nesting depth: 0 for scalars and strings, 1 + the deepest item for
  // containers, 1 for JSON values and namespaces.
  int depth() const { return depth_; }

  // Whether this value is the one holder of its own string or list, so that
  // it may grow in place without anyone else seeing it change.
  bool sole_owner() const {
    return (kind_ == Kind::String || kind_ == Kind::List) && h_.owner != nullptr &&
           h_.owner->refs == 1;
  }
  // Appends to the string or the list of a sole owner (see sole_owner):
  // text to a string, the items of a list value to a list. Throws
  // ValueTooDeep when the list would nest too deeply.
  void append_in_place(std::string_view text);
  void append_in_place(const Value& list);
  // The same for `n` loose items, moved in (`x + [a, b]` without the list).
  void append_in_place(Value* items, size_t n);

  // Python's truth: empty strings, containers, zero, none and undefined are false.
  [[gnu::always_inline]] bool truthy() const {
    switch (kind_) {
      case Kind::Undefined:
      case Kind::None:
        return false;
      case Kind::Bool:
        return b_;
      case Kind::Int:
        return i_ != 0;
      case Kind::Float:
        return f_ != 0.0;
      case Kind::String:
        return h_.length != 0;
      case Kind::List:
        return !p_.list->empty();
      case Kind::Dict:
        return !p_.dict->items.empty();
      case Kind::Json:
        return !p_.json->empty();
      case Kind::Object:
        return true;
    }
    return false;
  }

  // Number of items of a list, JSON array, dict or JSON object; code points
  // of a string.
  size_t length() const {
    switch (kind_) {
      case Kind::String:
        return string_length();
      case Kind::List:
        return p_.list->size();
      case Kind::Dict:
        return p_.dict->items.size();
      case Kind::Json:
        return p_.json->size();
      default:
        return 0;
    }
  }

  // The value as a JSON value; false for undefined values and objects (macros,
  // namespaces, ...), which have no JSON form.
  bool to_json(Json& out) const;

 private:
  static constexpr uint8_t kTuple = 1;
  static constexpr uint8_t kSafe = 2;
  // The value holds a counted cell (h_.owner): copies and destruction test
  // this one bit, set where the value is made, instead of the kind and
  // the owner.
  static constexpr uint8_t kCounted = 4;

  [[gnu::always_inline]] bool counted() const { return flags_ & kCounted; }
  size_t string_length() const;  // in code points

  // A value is written whole, in two 16-byte stores, never field by field:
  // values are copied in 16-byte moves, and a move that reads bytes written
  // by several narrower stores waits for them to reach the cache (a
  // store-forwarding stall of a dozen cycles or more, on every copy of a
  // value just made).
  using Words = uint64_t __attribute__((vector_size(16), may_alias));
  struct Header {
    Kind kind;
    uint8_t flags;
    uint16_t depth;
    uint32_t unused;
  };
  [[gnu::always_inline]] static uint64_t header(Kind kind, uint8_t flags, uint16_t depth) {
    return std::bit_cast<uint64_t>(Header{kind, flags, depth, 0});
  }
  [[gnu::always_inline]] void set_words(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) {
    Words* words = reinterpret_cast<Words*>(this);
    words[0] = Words{w0, w1};
    words[1] = Words{w2, w3};
  }
  // Rewrites the first 16 bytes (the header and the pointer) with new
  // header fields.
  [[gnu::always_inline]] void set_header(Kind kind, uint8_t flags, uint16_t depth) {
    Words* words = reinterpret_cast<Words*>(this);
    words[0] = Words{header(kind, flags, depth), words[0][1]};
  }
  // A value of kind `kind` whose pointer is `p` and whose last 16 bytes are
  // `a`, `b` (the scalar, or the length and the counted cell).
  template <class P>
  [[gnu::always_inline]] static Value made(Kind kind, uint8_t flags, uint16_t depth, P p,
                                           uint64_t a, uint64_t b) {
    Value v(Raw{});
    if (kind >= Kind::Undefined && b != 0) flags |= kCounted;
    v.set_words(header(kind, flags, depth), reinterpret_cast<uint64_t>(p), a, b);
    return v;
  }
  struct Raw {};
  [[gnu::always_inline]] explicit Value(Raw) {}
  void clear() { set_words(header(Kind::Undefined, 0, 0), 0, 0, 0); }

  Kind kind_;
  uint8_t flags_;
  uint16_t depth_;
  union {
    const char* str;  // String, Undefined (its name)
    const Json* json;
    List* list;
    Dict* dict;
    Object* object;
  } p_;
  union alignas(16) {
    bool b_;
    Int i_;
    double f_;
    struct {
      size_t length;  // String, Undefined
      Cell* owner;    // the counted cell, or null when borrowed
    } h_;
  };
};

static_assert(sizeof(Value) == 32);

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
