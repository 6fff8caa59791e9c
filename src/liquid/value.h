// Values of the Liquid engine: what a context holds and what templates
// compute.
//
// A value is 24 bytes and never copies text or items. Its strings, arrays
// and objects are either borrowed or counted:
//   - borrowed: a view of data that outlives every render that reads it: a
//     JSON value read in place (`from_json`, never converted), template
//     literals, text a caller lends (`borrowed_string`), or what a caller
//     made in a ValueArena (freed with the arena);
//   - counted: built by a caller or by a template (`string`, `array`,
//     `object`, each taking its contents by move), freed with the last value
//     that refers to it. Arrays and objects never change once made.
// Counts are plain integers, not atomics: copying or dropping a counted
// value is a change to it, which one thread at a time may make. A render
// reads its context only through borrowed views and changes nothing in it,
// so one context, counted or not, may serve any number of renders at once.
//
// Building a context (what render(template, Value) reads): members in their
// order, keys distinct (set_member replaces a key's value in its place);
// the parts may mix counted values, lent text and JSON read in place. A
// builder that knows the sizes uses ArrayBuilder and ObjectBuilder (below)
// instead, one allocation per array or object, or none when they build in
// a ValueArena that the caller keeps beside the context.
//   liquid::Members m;
//   m.reserve(3);
//   m.push_back({liquid::Value::borrowed_string("role"), liquid::Value::string(std::move(role))});
//   m.push_back({liquid::Value::borrowed_string("data"), liquid::Value::from_json(doc)});
//   liquid::Array items;
//   items.reserve(n);  // ... items.push_back(liquid::Value::object(...));
//   m.push_back({liquid::Value::borrowed_string("items"), liquid::Value::array(std::move(items))});
//   const liquid::Value context = liquid::Value::object(std::move(m));
//   liquid::RenderResult r = liquid::render(template_text, context);
// Integers are signed 64-bit; a caller whose numbers may not fit refuses
// them itself, with the error render() gives for a JSON context
// (liquid.h, context_integer_error).
// Tests: tests/liquid/values_test.cpp, tests/differential/liquid/ (against liquidjs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "liquid/arena.h"

namespace quenla::liquid {

using json = nlohmann::ordered_json;

class Value;
class ValueArena;
namespace detail {
template <class Item>
class BlockBuilder;
}  // namespace detail
using Array = std::vector<Value>;
struct Member;
using Members = std::vector<Member>;

class Value {
 public:
  enum class Type : std::uint8_t {
    Nil,
    Bool,
    Int,
    Float,
    String,
    Array,
    Object,
    Range,
    Empty,  // the `empty` literal
    Blank,  // the `blank` literal
    Loop,   // forloop and tablerowloop
  };

  Value() = default;
  Value(const Value& o) : u_(o.u_), n_(o.n_), tag_(o.tag_) { retain(); }
  Value(Value&& o) noexcept : u_(o.u_), n_(o.n_), tag_(o.tag_) { o.tag_ = 0; }
  Value& operator=(const Value& o) {
    if (this != &o) {
      o.retain();
      release();
      u_ = o.u_, n_ = o.n_, tag_ = o.tag_;
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      u_ = o.u_, n_ = o.n_, tag_ = o.tag_;
      o.tag_ = 0;
    }
    return *this;
  }
  ~Value() { release(); }

  static Value boolean(bool b) {
    Value v(Type::Bool);
    v.u_.i = b;  // the whole word, which copies read whole
    return v;
  }
  static Value integer(std::int64_t i) {
    Value v(Type::Int);
    v.u_.i = i;
    return v;
  }
  static Value floating(double d) {
    Value v(Type::Float);
    v.u_.f = d;
    return v;
  }
  // A counted string that owns `s`.
  static Value string(std::string s);
  // A counted string holding a copy of `s`, made in one allocation: for a
  // builder that writes texts into one scratch buffer of its own.
  static Value copied_string(std::string_view s);
  // The same in `arena`: a view of the copy, which lives as long as it.
  static Value copied_string(std::string_view s, class ValueArena& arena);
  // A string that views `s`, which must outlive every render that reads it.
  static Value borrowed_string(std::string_view s) {
    Value v(Type::String);
    v.u_.chars = s.data();
    v.n_ = s.size();
    return v;
  }
  // A counted array that owns `items`. (ArrayBuilder makes one in a single
  // allocation when the number of items is known.)
  static Value array(Array items);
  // A counted object that owns `members`, in their order. Keys are strings
  // and distinct (set_member keeps them so). (ObjectBuilder makes one in a
  // single allocation when the number of members is known.)
  static Value object(Members members);
  static Value range(std::int64_t first, std::int64_t last) {
    Value v(Type::Range);
    v.u_.i = first;
    v.n_ = static_cast<std::size_t>(last);
    return v;
  }
  static Value empty_literal() { return Value(Type::Empty); }
  static Value blank_literal() { return Value(Type::Blank); }
  // A JSON value read in place: `j` must outlive every render that reads
  // it. Scalars are copied. An unsigned number above the signed 64-bit range
  // must have been refused before (has_oversized_integer).
  static Value from_json(const json& j);

  Type type() const { return static_cast<Type>(tag_ & 0xFF); }
  bool is_nil() const { return type() == Type::Nil; }
  bool is_string() const { return type() == Type::String; }
  bool is_number() const { return type() == Type::Int || type() == Type::Float; }
  bool is_array_like() const { return type() == Type::Array || type() == Type::Range; }
  // Liquid truth: only nil and false are false.
  bool truthy() const { return !(type() == Type::Nil || (type() == Type::Bool && !u_.b)); }

  bool as_bool() const { return u_.b; }
  std::int64_t as_int() const { return u_.i; }
  double as_float() const { return u_.f; }
  double as_double() const { return type() == Type::Int ? static_cast<double>(u_.i) : u_.f; }
  // Requires is_string(). Valid while this value (or what it borrows) lives.
  std::string_view str() const { return {rep() == Rep::Counted ? counted_chars() : u_.chars, n_}; }
  std::int64_t range_first() const { return u_.i; }
  std::int64_t range_last() const { return static_cast<std::int64_t>(n_); }

  // Arrays and ranges: the number of items and the item at a position.
  std::size_t size() const { return type() == Type::Array ? n_ : range_size(); }
  Value at(std::size_t i) const;

  // Objects: the number of members, and a member's key and value by
  // position; the position of `key`, or npos (the caller charges the
  // search, see ops.h `member`).
  std::size_t object_size() const { return type() == Type::Object ? n_ : 0; }
  std::string_view key_at(std::size_t i) const;
  Value value_at(std::size_t i) const;
  std::size_t find(std::string_view key) const;

  // A view of the same data that holds no count, for data that outlives
  // its use (the context, or items of a borrowed container).
  Value borrowed() const;

  // Hints for a loop over an array, which changes nothing: items built one
  // by one lie apart in memory, so while one item renders, the processor
  // fetches the next ones. `prefetch_block` asks for the block of item `i`
  // (an object or array); `prefetch_items` for the members or items of
  // item `i`, reading its block, which an earlier `prefetch_block` fetched.
  void prefetch_block(std::size_t i) const;
  void prefetch_items(std::size_t i) const;

  // Loops: the state that `forloop` and `tablerowloop` read.
  const struct LoopState& loop_state() const { return *static_cast<const LoopState*>(u_.ptr); }
  static Value loop(struct LoopState* state);  // takes the state's one count

  // Identity of the loop state or container behind a value.
  const void* identity() const { return u_.ptr; }
  // Whether the value holds a count on what it refers to (else it borrows
  // data that outlives the render, or is a scalar).
  bool is_counted() const { return rep() == Rep::Counted; }

 private:
  template <class Item>
  friend class detail::BlockBuilder;
  // Plain: scalars and borrowed data. Counted: u_.ptr is a block whose count
  // this value holds. Json: u_.ptr is the first item of a borrowed JSON
  // array or the first member of a borrowed JSON object. Arrays and objects
  // never change once made, and keep their size in n_.
  enum class Rep : std::uint8_t { Plain, Counted, Json };
  using JsonMember = json::object_t::value_type;

  explicit Value(Type t, Rep r = Rep::Plain)
      : tag_(static_cast<std::uint16_t>(static_cast<unsigned>(t) | static_cast<unsigned>(r) << 8)) {
  }
  Rep rep() const { return static_cast<Rep>(tag_ >> 8); }
  // A value that takes the one count of a new block.
  static Value counted(Type type, const struct Counted* block, std::size_t size) {
    Value v(type, Rep::Counted);
    v.u_.ptr = block;
    v.n_ = size;
    return v;
  }
  // A view of a block that outlives every render that reads it: one in an
  // arena, or an empty array or object that lives for the program.
  static Value borrowed_container(Type type, const struct Counted* block, std::size_t size = 0) {
    Value v(type);
    v.u_.ptr = block;
    v.n_ = size;
    return v;
  }
  std::size_t range_size() const;
  void retain() const;
  void release();
  void destroy();
  const char* counted_chars() const;
  const json* json_items() const { return static_cast<const json*>(u_.ptr); }
  const JsonMember* json_members() const { return static_cast<const JsonMember*>(u_.ptr); }

  union Payload {
    bool b;
    std::int64_t i;
    double f;
    const char* chars;
    const void* ptr;
  } u_{.i = 0};
  std::size_t n_ = 0;  // string length, array or object size, range end
  // The type, and the Rep above it: one field, so that a value is written
  // and read in whole words (a value returned and copied at once is not read
  // back in a width it was not written in).
  std::uint16_t tag_ = 0;
};

// One member of an object built by a caller or a template.
struct Member {
  Value key;  // a string
  Value value;
};

// Memory for the values of one context, released at once when the arena is
// destroyed, so that a context of many small arrays, objects and texts is
// built without an allocation for each and freed without a walk over it.
// Values made in an arena (the builders' second constructor,
// copied_string) are views, not counted: the arena must outlive every
// value and render that reads them, and one thread at a time may build in
// it. A counted value added to an arena's array or object is held by the
// arena until it is destroyed. Moving an arena keeps its values in place.
//   liquid::ValueArena arena;  // kept beside the context, e.g. in its holder
//   liquid::ArrayBuilder messages(n, arena);
//   ... messages.push_back(liquid::Value::copied_string(text, arena));
class ValueArena {
 public:
  ValueArena() = default;
  ValueArena(ValueArena&&) noexcept = default;
  ValueArena& operator=(ValueArena&&) noexcept = default;

  // `bytes` of memory aligned to `align`, until the arena is destroyed.
  void* allocate(std::size_t bytes, std::size_t align) { return memory_.allocate(bytes, align); }
  // Keeps `v` (a counted value) until the arena is destroyed; returns a view.
  Value hold(Value v) {
    held_.push_back(std::move(v));
    return held_.back().borrowed();
  }

 private:
  Arena memory_;
  std::vector<Value> held_;  // destroyed first
};

namespace detail {

template <class Item>
struct ContainerRep;

// What ArrayBuilder and ObjectBuilder share: the block of items they fill,
// each step inline, since a context builder adds tens of thousands of items
// (a member or item costs a few stores, with no search and no count).
template <class Item>
class BlockBuilder {
 public:
  BlockBuilder(const BlockBuilder&) = delete;
  BlockBuilder& operator=(const BlockBuilder&) = delete;

  std::size_t size() const;

 protected:
  BlockBuilder(std::size_t capacity, ValueArena* arena);
  ~BlockBuilder();

  // The place of the next item (std::length_error when there is none).
  [[gnu::always_inline]] inline Item* next_slot();
  // In an arena, a counted value becomes a view that the arena holds (out
  // of line: a context built in an arena holds views only).
  void hold(Value& v) {
    if (arena_ != nullptr && v.is_counted()) hold_counted(v);
  }
  void added();
  Item* items();
  // The container of the items added; the builder is then empty, with no
  // room.
  [[gnu::always_inline]] inline Value finish();

 private:
  static constexpr Value::Type kType =
      std::is_same_v<Item, Value> ? Value::Type::Array : Value::Type::Object;
  [[noreturn]] static void past_capacity();
  void hold_counted(Value& v);
  void drop();
  Value finish_empty();

  ContainerRep<Item>* rep_ = nullptr;
  std::size_t capacity_ = 0;
  ValueArena* arena_ = nullptr;
};

}  // namespace detail

// Builders of a counted array or object whose size the caller knows: the
// block and its items are one allocation, made when the builder is, and
// nothing is searched or copied as items are added. At most `capacity`
// items may be added (more is an internal fault: std::length_error); fewer
// leave the rest of the block unused. An empty result allocates nothing.
//   liquid::ObjectBuilder message(2);
//   message.add(liquid::Value::borrowed_string("role"), liquid::Value::borrowed_string(role));
//   liquid::ArrayBuilder content(items.size());
//   for (const Item& item : items) content.push_back(liquid::Value::borrowed_string(item.text));
//   message.add(liquid::Value::borrowed_string("content"), std::move(content).build());
//   const liquid::Value value = std::move(message).build();
// A builder that is dropped unbuilt frees what it holds.
class ArrayBuilder : public detail::BlockBuilder<Value> {
 public:
  explicit ArrayBuilder(std::size_t capacity) : BlockBuilder(capacity, nullptr) {}
  // The array is made in `arena` (see ValueArena), its items views.
  ArrayBuilder(std::size_t capacity, ValueArena& arena) : BlockBuilder(capacity, &arena) {}

  [[gnu::always_inline]] void push_back(Value item) {
    Value* slot = next_slot();
    hold(item);
    new (slot) Value(std::move(item));
    added();
  }
  // The array of the items added; the builder is then empty, with no room.
  [[gnu::always_inline]] Value build() && { return finish(); }
};

class ObjectBuilder : public detail::BlockBuilder<Member> {
 public:
  explicit ObjectBuilder(std::size_t capacity) : BlockBuilder(capacity, nullptr) {}
  // The object is made in `arena` (see ValueArena), its keys and values views.
  ObjectBuilder(std::size_t capacity, ValueArena& arena) : BlockBuilder(capacity, &arena) {}

  // Appends a member whose key (a string) is none of the keys added so far:
  // the caller knows it, so nothing is searched.
  [[gnu::always_inline]] void add(Value key, Value value) {
    Member* slot = next_slot();
    hold(key);
    hold(value);
    new (slot) Member{std::move(key), std::move(value)};
    added();
  }
  // Replaces the value of the member whose key equals `key` in its place,
  // else appends the member, as set_member does.
  void set(Value key, Value value);
  // The object of the members added, in their order; the builder is then
  // empty, with no room.
  [[gnu::always_inline]] Value build() && { return finish(); }
};

// Sets `key` in `members`: the value of a member with that key is replaced
// in its place, else the member is appended, as the context keeps keys.
void set_member(Members& members, std::string_view key, Value value);

// The start of every counted block: the number of values that hold it.
struct Counted {
  mutable std::uint32_t refs = 1;
};

// State of one running for or tablerow loop, shared with the `forloop` and
// `tablerowloop` values that templates read (which may outlive the loop).
struct LoopState : Counted {
  std::int64_t index0 = 0;
  std::int64_t length = 0;
  std::string_view name;  // in the parsed template
  Value parent;           // the enclosing for loop's state, or nil
  // tablerow only
  bool is_table = false;
  std::int64_t cols = 0;
};

namespace detail {

// The counted blocks behind strings, arrays and objects (value.cpp makes
// them), here so that the accessors a render calls for every step inline.
// A block points at its contents, which either follow it in the same
// allocation (the builders, copied_string) or live in a container it owns
// (the calls that take one by move).
struct StringRep : Counted {
  const char* chars;
  std::string text;
};

template <class Item>
struct ContainerRep : Counted {
  const Item* items;
  std::size_t tail = 0;  // items made in the block's tail
  std::vector<Item> storage;
};

template <class Item, class Rep>
Item* tail_of(Rep* rep) {
  return reinterpret_cast<Item*>(rep + 1);
}

// A block of `Rep` with room for `n` items of `Item` after it, in `arena`
// when one is given (and then never freed on its own). Blocks not in an
// arena are made with operator new of their whole size.
template <class Rep, class Item>
Rep* new_block(std::size_t n, ValueArena* arena = nullptr) {
  static_assert(sizeof(Rep) % alignof(Item) == 0 && alignof(Rep) >= alignof(Item));
  if (n > (SIZE_MAX - sizeof(Rep)) / sizeof(Item)) throw std::bad_alloc();
  const std::size_t bytes = sizeof(Rep) + n * sizeof(Item);
  return new (arena != nullptr ? arena->allocate(bytes, alignof(Rep)) : ::operator new(bytes))
      Rep{};
}

template <class Item>
BlockBuilder<Item>::BlockBuilder(std::size_t capacity, ValueArena* arena)
    : rep_(capacity > 0 ? new_block<ContainerRep<Item>, Item>(capacity, arena) : nullptr),
      capacity_(capacity),
      arena_(arena) {}

template <class Item>
BlockBuilder<Item>::~BlockBuilder() {
  if (rep_ != nullptr && arena_ == nullptr) drop();
}

template <class Item>
std::size_t BlockBuilder<Item>::size() const {
  return rep_ == nullptr ? 0 : rep_->tail;
}

template <class Item>
[[gnu::always_inline]] inline Item* BlockBuilder<Item>::next_slot() {
  if (size() == capacity_) past_capacity();
  return tail_of<Item>(rep_) + rep_->tail;
}

template <class Item>
void BlockBuilder<Item>::added() {
  ++rep_->tail;
}

template <class Item>
Item* BlockBuilder<Item>::items() {
  return rep_ == nullptr ? nullptr : tail_of<Item>(rep_);
}

template <class Item>
[[gnu::always_inline]] inline Value BlockBuilder<Item>::finish() {
  if (size() == 0) return finish_empty();
  ContainerRep<Item>* rep = std::exchange(rep_, nullptr);
  capacity_ = 0;
  rep->items = tail_of<Item>(rep);
  return arena_ != nullptr ? Value::borrowed_container(kType, rep, rep->tail)
                           : Value::counted(kType, rep, rep->tail);
}

}  // namespace detail

inline const char* Value::counted_chars() const {
  return static_cast<const detail::StringRep*>(u_.ptr)->chars;
}

inline Value Value::borrowed() const {
  if (rep() != Rep::Counted) return *this;
  Value v(type());
  v.u_ = u_;
  v.n_ = n_;
  if (type() == Type::String) v.u_.chars = counted_chars();
  return v;
}

inline Value Value::at(std::size_t i) const {
  if (type() == Type::Range)  // unsigned, so that no step can overflow
    return integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(u_.i) + i));
  if (rep() == Rep::Json) return from_json(json_items()[i]);
  const Value& item = static_cast<const detail::ContainerRep<Value>*>(u_.ptr)->items[i];
  // Items of a borrowed array outlive it; those of a counted one are held.
  return rep() == Rep::Counted ? item : item.borrowed();
}

inline std::string_view Value::key_at(std::size_t i) const {
  if (rep() == Rep::Json) return json_members()[i].first;
  return static_cast<const detail::ContainerRep<Member>*>(u_.ptr)->items[i].key.str();
}

inline Value Value::value_at(std::size_t i) const {
  if (rep() == Rep::Json) return from_json(json_members()[i].second);
  const Value& v = static_cast<const detail::ContainerRep<Member>*>(u_.ptr)->items[i].value;
  return rep() == Rep::Counted ? v : v.borrowed();
}

inline void Value::retain() const {
  if (rep() == Rep::Counted) ++static_cast<const Counted*>(u_.ptr)->refs;
}

inline void Value::release() {
  if (rep() == Rep::Counted && --static_cast<const Counted*>(u_.ptr)->refs == 0) destroy();
}

// Whether the JSON value holds, anywhere, an unsigned integer above the
// signed 64-bit range, which values cannot hold.
bool has_oversized_integer(const json& root);

// Number of Unicode characters of a UTF-8 text (bytes that do not continue a
// character).
std::size_t char_count(std::string_view s);

}  // namespace quenla::liquid
