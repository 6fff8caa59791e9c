// The array filters: join, first and last, sorting, selection, uniq,
// reverse, map, compact and concat.
#include "liquid/filters_common.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

Value f_join(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 1, st)) return {};
  const Text glue(a.empty() ? Value::string(" ") : a[0], st);
  const Array items = items_of(in, st);
  const std::size_t room = st.text_room();
  std::string out;
  // The loop stops once the text is longer than the room left, so a huge join is never built in
  // full. text_result then checks and charges what was built.
  for (std::size_t i = 0; i < items.size() && !st.failed() && out.size() <= room; ++i) {
    if (i) out += glue.view();
    append_text(out, items[i], st);
  }
  if (st.failed()) return {};
  return text_result(std::move(out), st);
}

// A range answers from its bounds without building items. An object gives its first key and value
// as a two-item array, but only for first; last on an object gives nil.
Value f_first_last(const Value& in, bool first) {
  if (in.type() == Value::Type::Range && in.size() > 0)
    return Value::integer(first ? in.range_first() : in.range_last());
  if (in.is_array_like()) {
    if (in.size() == 0) return {};
    return in.at(first ? 0 : in.size() - 1);
  }
  if (first && in.type() == Value::Type::Object && in.object_size() > 0)
    return Value::array({Value::string(std::string(in.key_at(0))), in.value_at(0)});
  return {};
}
Value f_first(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  return f_first_last(in, true);
}
Value f_last(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  return f_first_last(in, false);
}

// Order for sort: numbers and strings among their own kind; nil after all.
// For the natural order every key that is not nil is a string (its text).
std::optional<int> sort_order(const Value& x, const Value& y, bool natural, RenderState& st) {
  // Nil sorts after every other value, and two nils are equal. Example: x nil and y 3 give 1, so
  // the nil goes later.
  if (x.is_nil() || y.is_nil()) return x.is_nil() ? (y.is_nil() ? 0 : 1) : -1;
  if (natural) {
    const std::string_view p = x.str(), q = y.str();
    const std::size_t n = std::min(p.size(), q.size());
    // The bytes compared are charged first. When the charge fails, the pair answers equal and the
    // failure stays recorded in `st`.
    if (!st.charge(n)) return 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int a = std::tolower(static_cast<unsigned char>(p[i]));
      const int b = std::tolower(static_cast<unsigned char>(q[i]));
      // Bytes are compared after tolower, so "apple" sorts before "Banana".
      if (a != b) return a < b ? -1 : 1;
    }
    return p.size() < q.size() ? -1 : p.size() > q.size() ? 1 : 0;
  }
  if ((x.is_number() && y.is_number()) || (x.is_string() && y.is_string()))
    return compare_values(x, y, st).value_or(0);
  // Keys of different kinds are in order only when values_equal finds them equal. Otherwise
  // nullopt marks the pair incompatible and the sort fails.
  if (values_equal(x, y, st)) return 0;
  return std::nullopt;
}

Value sort_impl(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st,
                bool natural) {
  if (!arity(c, a, k, 0, 1, st)) return {};
  Array items = items_of(in, st);
  if (st.failed()) return {};
  const bool by_property = !a.empty() && !a[0].is_nil();
  std::vector<Value> keys;
  keys.reserve(items.size());
  for (const Value& v : items) {
    // Each key is computed once per item, not once per comparison. Items without the property get
    // a nil key and sort last.
    Value key = by_property ? property_of(v, a[0], st) : v;
    // The natural order compares texts: print the others once, here.
    if (natural && !key.is_nil() && !key.is_string()) key = Value::string(to_text(key, st));
    keys.push_back(std::move(key));
  }
  // The sort runs over indices into `keys`, so items and keys stay paired. stable_sort keeps equal
  // keys in their input order.
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  bool incompatible = false;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    // After a failure every pair compares equal, at no further cost.
    if (incompatible || !st.step()) return false;
    const auto r = sort_order(keys[i], keys[j], natural, st);
    if (!r) {
      incompatible = true;
      return false;
    }
    return *r < 0;
  });
  if (incompatible) {
    st.fail("cannot sort values of incompatible types");
    return {};
  }
  Array out;
  out.reserve(items.size());
  // Items are copied out in sorted order and then charged by array_result.
  for (std::size_t i : order) out.push_back(items[i]);
  return array_result(std::move(out), st);
}
Value f_sort(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return sort_impl(in, c, a, k, st, false);
}
Value f_sort_natural(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return sort_impl(in, c, a, k, st, true);
}

Value f_where(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 1, 2, st)) return {};
  const Array items = items_of(in, st);
  Array out;
  // When a second argument is given and is not nil, items match by equality with it. Otherwise
  // they match when the property is truthy.
  const bool by_value = a.size() > 1 && !a[1].is_nil();
  for (const Value& item : items) {
    // Only objects can match; every other item is dropped.
    if (item.type() != Value::Type::Object) continue;
    const Value v = property_of(item, a[0], st);
    if (by_value ? values_equal(v, a[1], st) : v.truthy()) out.push_back(item);
  }
  if (st.failed()) return {};
  return array_result(std::move(out), st);
}

// Equality as uniq sees it: 1 and 1.0 differ.
bool same_value(const Value& x, const Value& y, RenderState& st) {
  // Example: 1 and 1.0 are numbers of different types, so uniq keeps both.
  if (x.is_number() && y.is_number() && x.type() != y.type()) return false;
  return values_equal(x, y, st);
}

Value f_uniq(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 1, st)) return {};
  const Array items = items_of(in, st);
  const bool by_property = !a.empty() && !a[0].is_nil();
  Array out, seen;
  for (const Value& item : items) {
    // Keys are compared, but the item is kept, so the first item with each key survives.
    const Value key = by_property ? property_of(item, a[0], st) : item;
    // A step for every comparison.
    if (!st.charge(seen.size() * RenderState::kStepWork)) return {};
    bool dup = false;
    for (const Value& s : seen)
      if (same_value(s, key, st)) {
        dup = true;
        break;
      }
    if (dup) continue;
    seen.push_back(key);
    out.push_back(item);
  }
  if (st.failed()) return {};
  return array_result(std::move(out), st);
}

Value f_reverse(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  // items_of flattens, so reversing [[1,2],3] gives [3,2,1].
  Array items = items_of(in, st);
  std::reverse(items.begin(), items.end());
  if (st.failed()) return {};
  return array_result(std::move(items), st);
}

Value f_map(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 1, 1, st)) return {};
  const Array items = items_of(in, st);
  Array out;
  out.reserve(items.size());
  // A non-object item, or an object without the property, gives nil in its place, so the result
  // has one item per flattened input item.
  for (const Value& item : items) out.push_back(property_of(item, a[0], st));
  if (st.failed()) return {};
  return array_result(std::move(out), st);
}

Value f_compact(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 1, st)) return {};
  const Array items = items_of(in, st);
  const bool by_property = !a.empty() && !a[0].is_nil();
  Array out;
  for (const Value& item : items)
    if (!(by_property ? property_of(item, a[0], st) : item).is_nil()) out.push_back(item);
  if (st.failed()) return {};
  return array_result(std::move(out), st);
}

Value f_concat(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 1, 1, st)) return {};
  if (!a[0].is_array_like()) {
    st.fail("concat filter requires an array argument");
    return {};
  }
  Array out = items_of(in, st);
  // Both the argument's size and the combined size are checked before anything is copied. The
  // input is flattened by items_of, but the argument's items are appended as they are.
  if (!st.check_items(a[0].size()) || !st.check_items(out.size() + a[0].size())) return {};
  for (std::size_t i = 0; i < a[0].size(); ++i) out.push_back(a[0].at(i));
  if (st.failed()) return {};
  return array_result(std::move(out), st);
}

constexpr FilterEntry kFilters[] = {
    {"compact", f_compact}, {"concat", f_concat}, {"first", f_first},
    {"join", f_join},       {"last", f_last},     {"map", f_map},
    {"reverse", f_reverse}, {"sort", f_sort},     {"sort_natural", f_sort_natural},
    {"uniq", f_uniq},       {"where", f_where},
};

}  // namespace

std::span<const FilterEntry> array_filters() {
  return kFilters;
}

}  // namespace quenla::liquid
