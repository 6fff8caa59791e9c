// Runtime values of the Liquid engine. Strings, arrays and objects of the
// context are borrowed (a pointer into the caller's JSON, which outlives the
// render); values that templates build are owned through shared pointers, so
// copying a Value never copies text or items.
// Tests: tests/liquid/liquid_test.cpp, tests/differential/liquid/ (against liquidjs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenla::liquid {

using json = nlohmann::ordered_json;

class Value;
using Array = std::vector<Value>;

// State of one running for or tablerow loop, shared with the `forloop` and
// `tablerowloop` values that templates read.
struct LoopState {
  std::int64_t index0 = 0;
  std::int64_t length = 0;
  std::string name;
  std::shared_ptr<const LoopState> parent;
  // tablerow only
  bool is_table = false;
  std::int64_t cols = 0;
};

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
    Loop,
  };

  Value() = default;
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  static Value floating(double d);
  static Value string(std::string s);
  static Value array(Array items);
  static Value range(std::int64_t first, std::int64_t last);
  static Value empty_literal();
  static Value blank_literal();
  static Value loop(std::shared_ptr<const LoopState> state);
  // Borrows strings, arrays and objects; copies scalars. An unsigned number
  // above the signed 64-bit range must have been refused before.
  static Value from_json(const json& j);

  Type type() const { return type_; }
  bool is_nil() const { return type_ == Type::Nil; }
  bool is_string() const { return type_ == Type::String; }
  bool is_number() const { return type_ == Type::Int || type_ == Type::Float; }
  bool is_array_like() const { return type_ == Type::Array || type_ == Type::Range; }
  // Liquid truth: only nil and false are false.
  bool truthy() const { return !(type_ == Type::Nil || (type_ == Type::Bool && !b_)); }

  bool as_bool() const { return b_; }
  std::int64_t as_int() const { return i_; }
  double as_float() const { return f_; }
  double as_double() const { return type_ == Type::Int ? static_cast<double>(i_) : f_; }
  std::string_view str() const;  // requires is_string()
  std::int64_t range_first() const { return i_; }
  std::int64_t range_last() const { return range_last_; }
  const LoopState& loop_state() const { return *static_cast<const LoopState*>(owner_.get()); }
  std::shared_ptr<const LoopState> loop_ptr() const {
    return std::static_pointer_cast<const LoopState>(owner_);
  }

  // Arrays and ranges: number of items and the item at a position.
  std::size_t size() const;
  Value at(std::size_t i) const;
  // Objects: the JSON object (always borrowed).
  const json& object() const { return *json_; }
  // Owned array storage, or null when the array is borrowed or a range.
  const Array* owned_array() const;

  // Member or index access as `a.b` and `a[b]` read it, without the size,
  // first and last commands. Nil when absent.
  Value get(const Value& key) const;
  Value get(std::string_view key) const;

 private:
  Type type_ = Type::Nil;
  bool b_ = false;
  std::int64_t i_ = 0;
  union {
    double f_ = 0;
    std::int64_t range_last_;
  };
  const json* json_ = nullptr;         // borrowed string, array or object
  std::shared_ptr<const void> owner_;  // owned string, array or loop state
};

// Number of Unicode characters of a UTF-8 text (bytes that do not continue a
// character).
std::size_t char_count(std::string_view s);

}  // namespace quenla::liquid
