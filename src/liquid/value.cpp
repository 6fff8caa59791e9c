// Construction of and access to Liquid values: counted blocks, borrowed
// views and JSON read in place.
#include "liquid/value.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "liquid/chars.h"

namespace quenla::liquid {
namespace {

// A counted block points at its contents, which either follow it in the
// same allocation (the builders, copied_string) or live in a container it
// owns (the calls that take one by move). Blocks are made with operator new
// of their whole size and freed by `free_block`.
using detail::ContainerRep;
using detail::StringRep;
using ArrayRep = ContainerRep<Value>;
using ObjectRep = ContainerRep<Member>;

const ArrayRep& array_rep(const void* p) {
  return *static_cast<const ArrayRep*>(p);
}
const ObjectRep& object_rep(const void* p) {
  return *static_cast<const ObjectRep*>(p);
}

// A block of `Rep` with room for `n` items of `Item` after it, in `arena`
// when one is given (and then never freed on its own).
template <class Rep, class Item>
Rep* new_block(std::size_t n, ValueArena* arena = nullptr) {
  static_assert(sizeof(Rep) % alignof(Item) == 0 && alignof(Rep) >= alignof(Item));
  if (n > (SIZE_MAX - sizeof(Rep)) / sizeof(Item)) throw std::bad_alloc();
  const std::size_t bytes = sizeof(Rep) + n * sizeof(Item);
  return new (arena != nullptr ? arena->allocate(bytes, alignof(Rep)) : ::operator new(bytes))
      Rep{};
}

template <class Item, class Rep>
Item* tail_of(Rep* rep) {
  return reinterpret_cast<Item*>(rep + 1);
}

template <class Item, class Rep>
void free_block(Rep* rep) {
  Item* items = tail_of<Item>(rep);
  if constexpr (!std::is_same_v<Item, char>)
    for (std::size_t i = 0; i < rep->tail; ++i) items[i].~Item();
  rep->~Rep();
  ::operator delete(rep);
}

// The one empty array and empty object that builders give: borrowed, never
// counted, so that no thread writes them.
const ArrayRep kEmptyArray{{}, nullptr, 0, {}};
const ObjectRep kEmptyObject{{}, nullptr, 0, {}};

}  // namespace

Value Value::counted(Type type, const Counted* block, std::size_t size) {
  Value v(type, Rep::Counted);
  v.u_.ptr = block;
  v.n_ = size;
  return v;
}

Value Value::string(std::string s) {
  const std::size_t n = s.size();
  auto* rep = new_block<StringRep, char>(0);
  rep->text = std::move(s);
  rep->chars = rep->text.data();
  return counted(Type::String, rep, n);
}

Value Value::copied_string(std::string_view s) {
  auto* rep = new_block<StringRep, char>(s.size());
  char* chars = tail_of<char>(rep);
  if (!s.empty()) std::memcpy(chars, s.data(), s.size());
  rep->chars = chars;
  return counted(Type::String, rep, s.size());
}

Value Value::copied_string(std::string_view s, ValueArena& arena) {
  if (s.empty()) return borrowed_string({});
  auto* chars = static_cast<char*>(arena.allocate(s.size(), 1));
  std::memcpy(chars, s.data(), s.size());
  return borrowed_string({chars, s.size()});
}

Value Value::array(Array items) {
  const std::size_t n = items.size();
  auto* rep = new_block<ArrayRep, Value>(0);
  rep->storage = std::move(items);
  rep->items = rep->storage.data();
  return counted(Type::Array, rep, n);
}

Value Value::object(Members members) {
  const std::size_t n = members.size();
  auto* rep = new_block<ObjectRep, Member>(0);
  rep->storage = std::move(members);
  rep->items = rep->storage.data();
  return counted(Type::Object, rep, n);
}

Value Value::loop(LoopState* state) {
  return counted(Type::Loop, state, 0);
}

void Value::destroy() {
  switch (type()) {
    case Type::String:
      free_block<char>(const_cast<StringRep*>(static_cast<const StringRep*>(u_.ptr)));
      break;
    case Type::Array:
      free_block<Value>(const_cast<ArrayRep*>(static_cast<const ArrayRep*>(u_.ptr)));
      break;
    case Type::Object:
      free_block<Member>(const_cast<ObjectRep*>(static_cast<const ObjectRep*>(u_.ptr)));
      break;
    case Type::Loop:
      delete static_cast<const LoopState*>(u_.ptr);
      break;
    default:
      break;
  }
}

// ---- builders

namespace {

template <class Item>
void* start_block(std::size_t capacity, ValueArena* arena = nullptr) {
  return capacity > 0 ? new_block<ContainerRep<Item>, Item>(capacity, arena) : nullptr;
}

// An item as a block of `arena` holds it: a view, the arena holding what
// it counts.
Value in_arena(Value v, ValueArena* arena) {
  return arena != nullptr && v.is_counted() ? arena->hold(std::move(v)) : v;
}

template <class Item>
std::size_t block_size(const void* rep) {
  return rep == nullptr ? 0 : static_cast<const ContainerRep<Item>*>(rep)->tail;
}

template <class Item>
Item* next_item(void* rep, std::size_t capacity) {
  if (block_size<Item>(rep) == capacity)
    throw std::length_error("liquid: builder past its capacity");
  return tail_of<Item>(static_cast<ContainerRep<Item>*>(rep)) + block_size<Item>(rep);
}

// The finished block, or null when it holds nothing (and is freed).
template <class Item>
const ContainerRep<Item>* finish_block(void*& slot, std::size_t& capacity,
                                       const ValueArena* arena) {
  auto* rep = static_cast<ContainerRep<Item>*>(std::exchange(slot, nullptr));
  capacity = 0;
  if (rep != nullptr && rep->tail == 0) {
    if (arena == nullptr) free_block<Item>(rep);
    return nullptr;
  }
  if (rep != nullptr) rep->items = tail_of<Item>(rep);
  return rep;
}

}  // namespace

ArrayBuilder::ArrayBuilder(std::size_t capacity)
    : rep_(start_block<Value>(capacity)), capacity_(capacity) {}

ArrayBuilder::ArrayBuilder(std::size_t capacity, ValueArena& arena)
    : rep_(start_block<Value>(capacity, &arena)), capacity_(capacity), arena_(&arena) {}

ArrayBuilder::~ArrayBuilder() {
  if (rep_ != nullptr && arena_ == nullptr) free_block<Value>(static_cast<ArrayRep*>(rep_));
}

void ArrayBuilder::push_back(Value item) {
  new (next_item<Value>(rep_, capacity_)) Value(in_arena(std::move(item), arena_));
  ++static_cast<ArrayRep*>(rep_)->tail;
}

std::size_t ArrayBuilder::size() const {
  return block_size<Value>(rep_);
}

Value ArrayBuilder::build() && {
  const ArrayRep* rep = finish_block<Value>(rep_, capacity_, arena_);
  if (rep == nullptr) return Value::borrowed_container(Value::Type::Array, &kEmptyArray);
  return arena_ != nullptr ? Value::borrowed_container(Value::Type::Array, rep, rep->tail)
                           : Value::counted(Value::Type::Array, rep, rep->tail);
}

ObjectBuilder::ObjectBuilder(std::size_t capacity)
    : rep_(start_block<Member>(capacity)), capacity_(capacity) {}

ObjectBuilder::ObjectBuilder(std::size_t capacity, ValueArena& arena)
    : rep_(start_block<Member>(capacity, &arena)), capacity_(capacity), arena_(&arena) {}

ObjectBuilder::~ObjectBuilder() {
  if (rep_ != nullptr && arena_ == nullptr) free_block<Member>(static_cast<ObjectRep*>(rep_));
}

void ObjectBuilder::add(Value key, Value value) {
  new (next_item<Member>(rep_, capacity_))
      Member{in_arena(std::move(key), arena_), in_arena(std::move(value), arena_)};
  ++static_cast<ObjectRep*>(rep_)->tail;
}

void ObjectBuilder::set(Value key, Value value) {
  Member* members = rep_ != nullptr ? tail_of<Member>(static_cast<ObjectRep*>(rep_)) : nullptr;
  for (std::size_t i = 0; i < size(); ++i) {
    if (members[i].key.str() == key.str()) {
      members[i].value = in_arena(std::move(value), arena_);
      return;
    }
  }
  add(std::move(key), std::move(value));
}

std::size_t ObjectBuilder::size() const {
  return block_size<Member>(rep_);
}

Value ObjectBuilder::build() && {
  const ObjectRep* rep = finish_block<Member>(rep_, capacity_, arena_);
  if (rep == nullptr) return Value::borrowed_container(Value::Type::Object, &kEmptyObject);
  return arena_ != nullptr ? Value::borrowed_container(Value::Type::Object, rep, rep->tail)
                           : Value::counted(Value::Type::Object, rep, rep->tail);
}

Value Value::borrowed_container(Type type, const Counted* block, std::size_t size) {
  Value v(type);
  v.u_.ptr = block;
  v.n_ = size;
  return v;
}

Value Value::from_json(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return boolean(j.get_ref<const json::boolean_t&>());
    case json::value_t::number_integer:
      return integer(j.get_ref<const json::number_integer_t&>());
    case json::value_t::number_unsigned:
      return integer(static_cast<std::int64_t>(j.get_ref<const json::number_unsigned_t&>()));
    case json::value_t::number_float:
      return floating(j.get_ref<const json::number_float_t&>());
    case json::value_t::string:
      return borrowed_string(j.get_ref<const json::string_t&>());
    case json::value_t::array: {
      const json::array_t& a = j.get_ref<const json::array_t&>();
      Value v(Type::Array, Rep::Json);
      v.u_.ptr = a.data();
      v.n_ = a.size();
      return v;
    }
    case json::value_t::object: {
      const json::object_t& o = j.get_ref<const json::object_t&>();
      Value v(Type::Object, Rep::Json);
      v.u_.ptr = o.empty() ? nullptr : &*o.begin();
      v.n_ = o.size();
      return v;
    }
    default:
      return {};
  }
}

std::size_t Value::range_size() const {
  if (type() != Type::Range) return 0;
  const std::int64_t last = range_last();
  if (last < u_.i) return 0;
  // Computed unsigned: the span of a range may exceed the signed range.
  const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(u_.i);
  return span >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(span) + 1;
}

void Value::prefetch_block(std::size_t i) const {
  if (type() != Type::Array || i >= n_) return;
  if (rep() == Rep::Json) {
    // The container behind the item: taking its address reads nothing.
    const json& j = json_items()[i];
    if (j.is_object()) __builtin_prefetch(&j.get_ref<const json::object_t&>());
    if (j.is_array()) __builtin_prefetch(&j.get_ref<const json::array_t&>());
    return;
  }
  const Value& item = array_rep(u_.ptr).items[i];
  if (item.type() == Type::Object || item.type() == Type::Array) __builtin_prefetch(item.u_.ptr);
}

void Value::prefetch_items(std::size_t i) const {
  if (type() != Type::Array || i >= n_) return;
  if (rep() == Rep::Json) {
    const json& j = json_items()[i];
    if (j.is_object() && !j.empty())
      __builtin_prefetch(&*j.get_ref<const json::object_t&>().begin());
    if (j.is_array() && !j.empty()) __builtin_prefetch(j.get_ref<const json::array_t&>().data());
    return;
  }
  const Value& item = array_rep(u_.ptr).items[i];
  // A JSON container read in place points at its items, which
  // prefetch_block fetched.
  if (item.rep() == Rep::Json || item.n_ == 0) return;
  if (item.type() == Type::Object)
    __builtin_prefetch(object_rep(item.u_.ptr).items);
  else if (item.type() == Type::Array)
    __builtin_prefetch(array_rep(item.u_.ptr).items);
}

std::size_t Value::find(std::string_view key) const {
  if (type() != Type::Object) return std::string_view::npos;
  if (rep() == Rep::Json) {
    const JsonMember* m = json_members();
    for (std::size_t i = 0; i < n_; ++i) {
      const std::string& k = m[i].first;
      if (same_chars(k, key)) return i;
    }
    return std::string_view::npos;
  }
  const Member* m = object_rep(u_.ptr).items;
  for (std::size_t i = 0; i < n_; ++i)
    if (same_chars(m[i].key.str(), key)) return i;
  return std::string_view::npos;
}

void set_member(Members& members, std::string_view key, Value value) {
  for (Member& m : members) {
    if (m.key.str() == key) {
      m.value = std::move(value);
      return;
    }
  }
  members.push_back({Value::copied_string(key), std::move(value)});
}

bool has_oversized_integer(const json& root) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto oversized = [](const json& j) {
    return j.is_number_unsigned() && j.get_ref<const json::number_unsigned_t&>() > kMax;
  };
  if (oversized(root)) return true;
  // Without recursion: only containers wait on the stack.
  std::vector<const json*> stack;
  if (root.is_structured()) stack.push_back(&root);
  while (!stack.empty()) {
    const json* j = stack.back();
    stack.pop_back();
    const auto visit = [&](const json& child) {
      if (child.is_structured()) stack.push_back(&child);
      return oversized(child);
    };
    if (j->is_array()) {
      for (const json& child : j->get_ref<const json::array_t&>())
        if (visit(child)) return true;
    } else {
      for (const auto& [key, child] : j->get_ref<const json::object_t&>())
        if (visit(child)) return true;
    }
  }
  return false;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace quenla::liquid
