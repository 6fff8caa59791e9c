// ObjectBuilder: linear-time member insertion with first-position-last-value.
#include "json/object_builder.h"

#include <functional>
#include <stdexcept>
#include <utility>

namespace quenla::json {

namespace {
using Members = JsonValue::object_t::Container;

std::size_t hash_key(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}
std::uint32_t tag_of(std::size_t hash) {
  return static_cast<std::uint32_t>(hash >> 32);
}
}  // namespace

ObjectBuilder::ObjectBuilder(JsonValue& object)
    : object_(&object.get_ref<JsonValue::object_t&>()) {}

void ObjectBuilder::reserve(std::size_t n) {
  static_cast<Members&>(*object_).reserve(n);
}

// The slot of `key` in the index: the one holding it, or the empty one where
// it would go.
std::size_t ObjectBuilder::find_slot(std::string_view key, std::size_t hash) const {
  const auto& members = static_cast<const Members&>(*object_);
  std::size_t mask = index_.size() - 1;
  std::uint32_t tag = tag_of(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Entry& e = index_[i];
    if (e.position_plus_one == 0) return i;
    if (e.tag == tag && members[e.position_plus_one - 1].first == key) return i;
  }
}

void ObjectBuilder::rebuild_index(std::size_t capacity) {
  const auto& members = static_cast<const Members&>(*object_);
  index_.assign(capacity, Entry{});
  for (std::size_t m = 0; m < members.size(); ++m) {
    // Repeated keys cannot be present: every member went through slot().
    std::size_t hash = hash_key(members[m].first);
    index_[find_slot(members[m].first, hash)] =
        Entry{static_cast<std::uint32_t>(m + 1), tag_of(hash)};
  }
}

JsonValue& ObjectBuilder::slot(std::string key) {
  // ordered_map is a vector of pairs; address it as one so that appending
  // does not search again.
  auto& members = static_cast<Members&>(*object_);
  if (index_.empty() && members.size() < kLinearLimit) {
    for (auto& member : members)
      if (member.first == key) return member.second;
    members.emplace_back(std::move(key), nullptr);
    return members.back().second;
  }
  // Keep the load at most one half.
  if (2 * (members.size() + 1) > index_.size()) {
    if (members.size() >= 0x7fffffffu) throw std::length_error("JSON object too large");
    std::size_t capacity = 16;
    while (capacity < 2 * (members.size() + 1)) capacity *= 2;
    capacity *= 2;  // room to grow before the next rebuild
    rebuild_index(capacity);
  }
  std::size_t hash = hash_key(key);
  std::size_t s = find_slot(key, hash);
  if (index_[s].position_plus_one != 0) return members[index_[s].position_plus_one - 1].second;
  index_[s] = Entry{static_cast<std::uint32_t>(members.size() + 1), tag_of(hash)};
  members.emplace_back(std::move(key), nullptr);
  return members.back().second;
}

}  // namespace quenla::json
