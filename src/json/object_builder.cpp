// ObjectBuilder: linear-time member insertion with first-position-last-value.
#include "json/object_builder.h"

#include <utility>

namespace quenla::json {

ObjectBuilder::ObjectBuilder(JsonValue& object)
    : object_(&object.get_ref<JsonValue::object_t&>()) {}

JsonValue& ObjectBuilder::slot(std::string key) {
  // ordered_map is a vector of pairs; address it as one so that appending
  // does not search again.
  auto& members = static_cast<JsonValue::object_t::Container&>(*object_);
  if (index_.empty() && members.size() < kLinearLimit) {
    for (auto& member : members)
      if (member.first == key) return member.second;
    members.emplace_back(std::move(key), nullptr);
    return members.back().second;
  }
  if (index_.empty()) {
    index_.reserve(members.size() * 4);
    for (std::size_t i = 0; i < members.size(); ++i) index_.emplace(members[i].first, i);
  }
  auto [it, inserted] = index_.try_emplace(key, members.size());
  if (!inserted) return members[it->second].second;
  members.emplace_back(std::move(key), nullptr);
  return members.back().second;
}

}  // namespace quenla::json
