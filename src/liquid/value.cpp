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
// owns (the calls that take one by move). Blocks are made by `new_block`
// (value.h) and freed by `free_block`.
using detail::ContainerRep;
using detail::new_block;
using detail::StringRep;
using detail::tail_of;
using ArrayRep = ContainerRep<Value>;
using ObjectRep = ContainerRep<Member>;

// Views a block pointer as an array or object block; only for values whose Rep is not Json, whose
// pointer names a JSON item instead.
const ArrayRep& array_rep(const void* p) {
  return *static_cast<const ArrayRep*>(p);
}
const ObjectRep& object_rep(const void* p) {
  return *static_cast<const ObjectRep*>(p);
}

// Destroys the `tail` items built after the block (chars need no destructor), then the block,
// whose storage vector destroys its own items, and frees it as one operator new allocation; a
// block in an arena must not come here.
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

// The size is read before the move empties `s`; the characters point into the block's own string,
// which stays in place with the block.
Value Value::string(std::string s) {
  const std::size_t n = s.size();
  auto* rep = new_block<StringRep, char>(0);
  rep->text = std::move(s);
  rep->chars = rep->text.data();
  return counted(Type::String, rep, n);
}

// The characters follow the block in one allocation; an empty view skips memcpy, since its data
// pointer may be null.
Value Value::copied_string(std::string_view s) {
  auto* rep = new_block<StringRep, char>(s.size());
  char* chars = tail_of<char>(rep);
  if (!s.empty()) std::memcpy(chars, s.data(), s.size());
  rep->chars = chars;
  return counted(Type::String, rep, s.size());
}

// An empty text allocates nothing; otherwise the copy lies in the arena, and the result is a plain
// view, not counted.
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

// The state's initial count of one becomes this value's, so the state lives until the last loop
// value referring to it goes.
Value Value::loop(LoopState* state) {
  return counted(Type::Loop, state, 0);
}

// Runs when release drops a count to zero; deleting a loop state also releases its parent value,
// which may free the enclosing loop's state in turn.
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

namespace detail {

template <class Item>
void BlockBuilder<Item>::past_capacity() {
  throw std::length_error("liquid: builder past its capacity");
}

template <class Item>
void BlockBuilder<Item>::hold_counted(Value& v) {
  v = arena_->hold(std::move(v));
}

template <class Item>
void BlockBuilder<Item>::drop() {
  free_block<Item>(rep_);
}

// An empty result allocates nothing: a block made for items that never
// came is freed (or left to its arena).
template <class Item>
Value BlockBuilder<Item>::finish_empty() {
  // Only a block outside an arena is freed here. The result borrows the one shared empty
  // container, so copying it changes no count.
  if (rep_ != nullptr && arena_ == nullptr) drop();
  rep_ = nullptr;
  capacity_ = 0;
  if constexpr (kType == Value::Type::Array)
    return Value::borrowed_container(kType, &kEmptyArray);
  else
    return Value::borrowed_container(kType, &kEmptyObject);
}

template class BlockBuilder<Value>;
template class BlockBuilder<Member>;

}  // namespace detail

// Searches the members added so far one by one, so n calls cost about n²/2 comparisons; on a match
// the value, held by the arena if any, replaces the old one in its place and `key` is dropped.
// Setting a, b, then a again gives two members, a first.
void ObjectBuilder::set(Value key, Value value) {
  Member* members = items();
  for (std::size_t i = 0; i < size(); ++i) {
    if (members[i].key.str() == key.str()) {
      hold(value);
      members[i].value = std::move(value);
      return;
    }
  }
  add(std::move(key), std::move(value));
}

// Scalars are copied and strings borrowed. An array keeps its first element's address and its
// size; an ordered_json object keeps its members in a vector, so the first member's address lets
// them be read by index, nullptr when empty. Null and other types read as nil.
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

// The last bound lives in n_. Example: 3..5 gives span 2 and size 3; INT64_MIN..INT64_MAX gives
// span 2^64-1, capped at SIZE_MAX instead of wrapping to zero when one is added.
std::size_t Value::range_size() const {
  if (type() != Type::Range) return 0;
  const std::int64_t last = range_last();
  if (last < u_.i) return 0;
  // Computed unsigned: the span of a range may exceed the signed range.
  const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(u_.i);
  return span >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(span) + 1;
}

// Arrays only; a position past the end asks for nothing. A JSON item's container is the object or
// array inside it, a built item's the block its pointer names.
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

// A linear scan returning the first position whose key matches, for JSON and built objects alike;
// a non-object gives npos.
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

// A match keeps its key and position; a new key is copied into a counted string, so the caller's
// view need not outlive the members.
void set_member(Members& members, std::string_view key, Value value) {
  for (Member& m : members) {
    if (m.key.str() == key) {
      m.value = std::move(value);
      return;
    }
  }
  members.push_back({Value::copied_string(key), std::move(value)});
}

// An explicit stack visits every value once, so deep JSON cannot exhaust the call stack. The root
// is tested apart, since the loop tests only children, and the first oversized one ends the walk.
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

// Counts the bytes not of the form 10xxxxxx, so a two-byte character counts once and a stray
// continuation byte in invalid UTF-8 counts for nothing.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace quenla::liquid
