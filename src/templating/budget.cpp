// Render limits in proportion to the context. Tests: tests/templating/budget_test.cpp.
#include "templating/budget.h"

#include <limits>
#include <utility>
#include <vector>

namespace quenla::templating {
namespace {

// The allowances, per byte and per item of the context, are about twice to
// four times the most that a built-in text was measured to need: the
// Liquid texts spend up to about 2 units per byte (a long text is scanned,
// copied into a capture and written) and 150 per item (a message's loop
// bodies); the Jinja texts up to 2.6 per byte (vlr5's escaping of a long
// tool result) and 35 per item.
constexpr std::uint64_t kLiquidWorkPerByte = 4;
constexpr std::uint64_t kLiquidWorkPerItem = 256;
constexpr std::uint64_t kJinjaWorkPerByte = 4;
constexpr std::uint64_t kJinjaWorkPerItem = 128;
// A loop visits each item of a list once; the texts loop over messages and
// over the content of each a few times.
constexpr std::uint64_t kIterationsPerItem = 4;

// base + size.bytes * per_byte + size.items * per_item, saturating.
std::uint64_t allowance(std::uint64_t base, ContextSize size, std::uint64_t per_byte,
                        std::uint64_t per_item) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = base;
  for (auto [count, price] : {std::pair{size.bytes, per_byte}, std::pair{size.items, per_item}}) {
    if (price == 0) continue;
    const std::uint64_t add = count > kMax / price ? kMax : count * price;
    total = add > kMax - total ? kMax : total + add;
  }
  return total;
}

// The values still to visit in a walk of a tree. Most trees are small and
// shallow (a tool call's arguments): they fit in the room held here, and
// only wide or deep ones spill onto the heap.
template <class T>
class Pending {
 public:
  explicit Pending(const T* first) { push(first); }
  bool empty() const { return held_ == 0 && spilled_.empty(); }
  void push(const T* value) {
    if (held_ < kHeld) {
      held_values_[held_++] = value;
    } else {
      spilled_.push_back(value);
    }
  }
  const T* pop() {
    if (!spilled_.empty()) {
      const T* value = spilled_.back();
      spilled_.pop_back();
      return value;
    }
    return held_values_[--held_];
  }

 private:
  static constexpr std::size_t kHeld = 32;
  const T* held_values_[kHeld];
  std::size_t held_ = 0;
  std::vector<const T*> spilled_;
};

}  // namespace

ContextSize measure_context(const json::JsonValue& context) {
  ContextSize size;
  Pending<json::JsonValue> pending(&context);
  while (!pending.empty()) {
    const json::JsonValue& value = *pending.pop();
    switch (value.type()) {
      case json::JsonValue::value_t::string:
        size.bytes += value.get_ref<const std::string&>().size();
        break;
      case json::JsonValue::value_t::array:
        for (const json::JsonValue& item : value.get_ref<const json::JsonValue::array_t&>()) {
          ++size.items;
          pending.push(&item);
        }
        break;
      case json::JsonValue::value_t::object:
        for (const auto& [key, item] : value.get_ref<const json::JsonValue::object_t&>()) {
          ++size.items;
          size.bytes += key.size();
          pending.push(&item);
        }
        break;
      default:
        break;
    }
  }
  return size;
}

ContextSize measure_context(const liquid::Value& context) {
  ContextSize size;
  std::vector<liquid::Value> pending{context.borrowed()};
  while (!pending.empty()) {
    const liquid::Value value = std::move(pending.back());
    pending.pop_back();
    switch (value.type()) {
      case liquid::Value::Type::String:
        size.bytes += value.str().size();
        break;
      case liquid::Value::Type::Array:
        for (std::size_t i = 0; i < value.size(); ++i) {
          ++size.items;
          pending.push_back(value.at(i).borrowed());
        }
        break;
      case liquid::Value::Type::Object:
        for (std::size_t i = 0; i < value.object_size(); ++i) {
          ++size.items;
          size.bytes += value.key_at(i).size();
          pending.push_back(value.value_at(i).borrowed());
        }
        break;
      default:
        break;
    }
  }
  return size;
}

ContextSize measure_context(const jinja::Value& context) {
  ContextSize size;
  Pending<jinja::Value> pending(&context);
  while (!pending.empty()) {
    const jinja::Value& value = *pending.pop();
    switch (value.kind()) {
      case jinja::Value::Kind::String:
        size.bytes += value.as_string().size();
        break;
      case jinja::Value::Kind::List:
        for (const jinja::Value& item : value.as_list()) {
          ++size.items;
          pending.push(&item);
        }
        break;
      case jinja::Value::Kind::Dict:
        for (const auto& [key, item] : value.as_dict().items) {
          ++size.items;
          size.bytes += key.as_string().size();
          pending.push(&item);
        }
        break;
      case jinja::Value::Kind::Json: {
        const ContextSize inner = measure_context(value.as_json());
        size.bytes += inner.bytes;
        size.items += inner.items;
        break;
      }
      default:
        break;
    }
  }
  return size;
}

liquid::Limits liquid_limits(ContextSize size) {
  liquid::Limits limits;
  limits.max_work = allowance(limits.max_work, size, kLiquidWorkPerByte, kLiquidWorkPerItem);
  limits.max_iterations = allowance(limits.max_iterations, size, 0, kIterationsPerItem);
  return limits;
}

jinja::Limits jinja_limits(ContextSize size) {
  jinja::Limits limits;
  limits.max_work = allowance(limits.max_work, size, kJinjaWorkPerByte, kJinjaWorkPerItem);
  return limits;
}

}  // namespace quenla::templating
