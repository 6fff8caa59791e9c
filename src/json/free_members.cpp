// Freeing JSON trees deepest first (json/json.h).
// Tests: tests/json/parse_test.cpp.
#include "json/json.h"

namespace quenla::json {
namespace {

// Levels freed here; deeper ones the destructor frees, without recursion.
constexpr int kFreedDepth = 32;

void free_below(JsonValue& value, int depth) noexcept {
  if (value.is_array()) {
    auto& items = value.get_ref<JsonValue::array_t&>();
    if (depth < kFreedDepth) {
      for (JsonValue& item : items) {
        if (item.is_structured()) free_below(item, depth + 1);
      }
    }
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<JsonValue::object_t&>();
    if (depth < kFreedDepth) {
      for (auto& member : members) {
        if (member.second.is_structured()) free_below(member.second, depth + 1);
      }
    }
    members.clear();
  }
}

}  // namespace

void free_members(JsonValue& value) noexcept {
  free_below(value, 0);
}

}  // namespace quenla::json
