// Construction of and access to Liquid values: counted blocks, borrowed
// views and JSON read in place.
#include "liquid/value.h"

#include <cstring>
#include <limits>

namespace quenla::liquid {
namespace {

struct StringRep : Counted {
  std::string text;
};

struct ArrayRep : Counted {
  Array items;
};

struct ObjectRep : Counted {
  Members members;
};

const ArrayRep& array_rep(const void* p) {
  return *static_cast<const ArrayRep*>(p);
}
const ObjectRep& object_rep(const void* p) {
  return *static_cast<const ObjectRep*>(p);
}

}  // namespace

Value Value::counted(Type type, const Counted* block, std::size_t size) {
  Value v(type, Rep::Counted);
  v.u_.ptr = block;
  v.n_ = size;
  return v;
}

Value Value::string(std::string s) {
  const std::size_t n = s.size();
  return counted(Type::String, new StringRep{{}, std::move(s)}, n);
}

Value Value::array(Array items) {
  const std::size_t n = items.size();
  return counted(Type::Array, new ArrayRep{{}, std::move(items)}, n);
}

Value Value::object(Members members) {
  const std::size_t n = members.size();
  return counted(Type::Object, new ObjectRep{{}, std::move(members)}, n);
}

Value Value::loop(LoopState* state) {
  return counted(Type::Loop, state, 0);
}

void Value::destroy() {
  switch (type()) {
    case Type::String:
      delete static_cast<const StringRep*>(u_.ptr);
      break;
    case Type::Array:
      delete static_cast<const ArrayRep*>(u_.ptr);
      break;
    case Type::Object:
      delete static_cast<const ObjectRep*>(u_.ptr);
      break;
    case Type::Loop:
      delete static_cast<const LoopState*>(u_.ptr);
      break;
    default:
      break;
  }
}

const char* Value::counted_chars() const {
  return static_cast<const StringRep*>(u_.ptr)->text.data();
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

Value Value::borrowed() const {
  if (rep() != Rep::Counted) return *this;
  Value v(type());
  v.u_ = u_;
  v.n_ = n_;
  if (type() == Type::String) v.u_.chars = counted_chars();
  return v;
}

std::size_t Value::range_size() const {
  if (type() != Type::Range) return 0;
  const std::int64_t last = range_last();
  if (last < u_.i) return 0;
  // Computed unsigned: the span of a range may exceed the signed range.
  const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(u_.i);
  return span >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(span) + 1;
}

Value Value::at(std::size_t i) const {
  if (type() == Type::Range)  // unsigned, so that no step can overflow
    return integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(u_.i) + i));
  if (rep() == Rep::Json) return from_json(json_items()[i]);
  const Value& item = array_rep(u_.ptr).items[i];
  // Items of a borrowed array outlive it; those of a counted one are held.
  return rep() == Rep::Counted ? item : item.borrowed();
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
    __builtin_prefetch(object_rep(item.u_.ptr).members.data());
  else if (item.type() == Type::Array)
    __builtin_prefetch(array_rep(item.u_.ptr).items.data());
}

std::string_view Value::key_at(std::size_t i) const {
  if (rep() == Rep::Json) return json_members()[i].first;
  return object_rep(u_.ptr).members[i].key.str();
}

Value Value::value_at(std::size_t i) const {
  if (rep() == Rep::Json) return from_json(json_members()[i].second);
  const Value& v = object_rep(u_.ptr).members[i].value;
  return rep() == Rep::Counted ? v : v.borrowed();
}

std::size_t Value::find(std::string_view key) const {
  if (type() != Type::Object) return std::string_view::npos;
  if (rep() == Rep::Json) {
    const JsonMember* m = json_members();
    for (std::size_t i = 0; i < n_; ++i) {
      const std::string& k = m[i].first;
      if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0) return i;
    }
    return std::string_view::npos;
  }
  const Members& m = object_rep(u_.ptr).members;
  for (std::size_t i = 0; i < m.size(); ++i)
    if (m[i].key.str() == key) return i;
  return std::string_view::npos;
}

void set_member(Members& members, std::string_view key, Value value) {
  for (Member& m : members) {
    if (m.key.str() == key) {
      m.value = std::move(value);
      return;
    }
  }
  members.push_back({Value::string(std::string(key)), std::move(value)});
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
