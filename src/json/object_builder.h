// ObjectBuilder: appends members to a JsonObject in linear total time.
// A key that is already present keeps its position and takes the new value.
// nlohmann's ordered_map searches linearly on every insertion; this keeps a
// hash index once an object outgrows a short linear scan.
// Tests: tests/json/parse_test.cpp (duplicate keys, large objects).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

  // Room for `n` members in all, when the count is known ahead.
  void reserve(std::size_t n);

 private:
  static constexpr std::size_t kLinearLimit = 8;
  void rebuild_index(std::size_t capacity);
  std::size_t find_slot(std::string_view key, std::size_t hash) const;

  JsonValue::object_t* object_;
  // Open addressing over member positions, so the keys are not copied: they
  // are compared in place in the object, and only when the high bits of
  // their hashes agree.
  struct Entry {
    std::uint32_t position_plus_one = 0;  // 0: empty
    std::uint32_t tag = 0;                // high bits of the key's hash
  };
  std::vector<Entry> index_;
};

}  // namespace quenla::json
