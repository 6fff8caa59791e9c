// Construction of and access to Liquid values.
#include "liquid/value.h"

#include <limits>

namespace quenla::liquid {

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::Bool;
  v.b_ = b;
  return v;
}

Value Value::integer(std::int64_t i) {
  Value v;
  v.type_ = Type::Int;
  v.i_ = i;
  return v;
}

Value Value::floating(double d) {
  Value v;
  v.type_ = Type::Float;
  v.f_ = d;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.type_ = Type::String;
  v.owner_ = std::make_shared<const std::string>(std::move(s));
  return v;
}

Value Value::array(Array items) {
  Value v;
  v.type_ = Type::Array;
  v.owner_ = std::make_shared<const Array>(std::move(items));
  return v;
}

Value Value::range(std::int64_t first, std::int64_t last) {
  Value v;
  v.type_ = Type::Range;
  v.i_ = first;
  v.range_last_ = last;
  return v;
}

Value Value::empty_literal() {
  Value v;
  v.type_ = Type::Empty;
  return v;
}

Value Value::blank_literal() {
  Value v;
  v.type_ = Type::Blank;
  return v;
}

Value Value::loop(std::shared_ptr<const LoopState> state) {
  Value v;
  v.type_ = Type::Loop;
  v.owner_ = std::move(state);
  return v;
}

Value Value::from_json(const json& j) {
  Value v;
  switch (j.type()) {
    case json::value_t::boolean:
      return boolean(j.get<bool>());
    case json::value_t::number_integer:
      return integer(j.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return integer(static_cast<std::int64_t>(j.get<std::uint64_t>()));
    case json::value_t::number_float:
      return floating(j.get<double>());
    case json::value_t::string:
      v.type_ = Type::String;
      v.json_ = &j;
      return v;
    case json::value_t::array:
      v.type_ = Type::Array;
      v.json_ = &j;
      return v;
    case json::value_t::object:
      v.type_ = Type::Object;
      v.json_ = &j;
      return v;
    default:
      return v;
  }
}

std::string_view Value::str() const {
  if (json_) return json_->get_ref<const std::string&>();
  return *static_cast<const std::string*>(owner_.get());
}

const Array* Value::owned_array() const {
  if (type_ != Type::Array || json_) return nullptr;
  return static_cast<const Array*>(owner_.get());
}

std::size_t Value::size() const {
  switch (type_) {
    case Type::Array:
      return json_ ? json_->size() : owned_array()->size();
    case Type::Range:
      if (range_last_ < i_) return 0;
      // Computed unsigned: the span of a range may exceed the signed range.
      {
        const std::uint64_t span =
            static_cast<std::uint64_t>(range_last_) - static_cast<std::uint64_t>(i_);
        return span >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(span) + 1;
      }
    default:
      return 0;
  }
}

Value Value::at(std::size_t i) const {
  if (type_ == Type::Range)  // unsigned, so that no step can overflow
    return integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(i_) + i));
  if (json_) return from_json((*json_)[i]);
  return (*owned_array())[i];
}

Value Value::get(std::string_view key) const {
  if (type_ == Type::Object) {
    auto it = json_->find(key);
    if (it != json_->end()) return from_json(*it);
    return {};
  }
  if (type_ == Type::Loop) {
    const LoopState& s = loop_state();
    const std::int64_t index0 = s.index0, length = s.length;
    if (key == "index") return integer(index0 + 1);
    if (key == "index0") return integer(index0);
    if (key == "rindex") return integer(length - index0);
    if (key == "rindex0") return integer(length - index0 - 1);
    if (key == "first") return boolean(index0 == 0);
    if (key == "last") return boolean(index0 == length - 1);
    if (key == "length") return integer(length);
    if (s.is_table) {
      const std::int64_t col0 = s.cols > 0 ? index0 % s.cols : index0;
      if (key == "col") return integer(col0 + 1);
      if (key == "col0") return integer(col0);
      if (key == "col_first") return boolean(col0 == 0);
      if (key == "col_last") return boolean(s.cols > 0 ? col0 == s.cols - 1 : index0 == length - 1);
      if (key == "row") return integer(s.cols > 0 ? index0 / s.cols + 1 : 1);
    } else {
      if (key == "name") return string(s.name);
      if (key == "parentloop") return s.parent ? loop(s.parent) : Value{};
    }
  }
  return {};
}

Value Value::get(const Value& key) const {
  if (key.type_ == Type::String) return get(key.str());
  if (key.type_ == Type::Int && is_array_like()) {
    std::int64_t i = key.i_;
    const auto n = static_cast<std::int64_t>(size());
    if (i < 0) i += n;
    if (i < 0 || i >= n) return {};
    return at(static_cast<std::size_t>(i));
  }
  return {};
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace quenla::liquid
