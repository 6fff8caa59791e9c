// ObjectBuilder: appends members to a JsonObject in linear total time.
// A key that is already present keeps its position and takes the new value.
// nlohmann's ordered_map searches linearly on every insertion; this keeps a
// hash index once an object outgrows a short linear scan.
// Tests: tests/json/parse_test.cpp (duplicate keys, large objects).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "json/json.h"

namespace quenla::json {

class ObjectBuilder {
 public:
  // Borrows `object` (which must hold an object) for the builder's
  // lifetime; its existing members count.
  explicit ObjectBuilder(JsonValue& object);

  // The value slot of `key`: the existing one (its position kept) or a new
  // null member appended at the end. The reference lives until the next call.
  JsonValue& slot(std::string key);

  // Sets `key` to `value` by the rule above.
  void insert(std::string key, JsonValue value) { slot(std::move(key)) = std::move(value); }

 private:
  static constexpr std::size_t kLinearLimit = 8;
  JsonValue::object_t* object_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace quenla::json
