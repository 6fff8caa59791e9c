// Argument checks, results and items shared by all filters.
#include "liquid/filters_common.h"

#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

// Appends the items of `v`, nested arrays flattened, to `out`.
void flatten_into(Array& out, const Value& v, RenderState& st, int depth) {
  // Each nested level adds one to `depth`, so deep nesting fails the render at the depth limit
  // instead of recursing without bound.
  if (!st.check_depth(depth)) return;
  if (v.type() == Value::Type::Array) {
    // The items of this level are charged before they are copied; nested arrays charge their own
    // items in the recursive call.
    if (!st.charge_items(v.size())) return;
    for (std::size_t i = 0; i < v.size() && !st.failed(); ++i) {
      Value item = v.at(i);
      if (item.type() == Value::Type::Array)
        flatten_into(out, item, st, depth + 1);
      else
        out.push_back(std::move(item));
    }
  } else {
    out.push_back(v);
  }
}

}  // namespace

bool arity_failure(const FilterCall& call, Args args, Args kwargs, std::size_t min, std::size_t max,
                   RenderState& st, bool allows_kwargs) {
  // The keyword check comes first, so a call with both faults reports the keyword. Only the first
  // keyword is named.
  if (!kwargs.empty() && !allows_kwargs) {
    st.fail("filter '" + std::string(call.name()) + "' takes no keyword argument '" +
            std::string(call.kwargs[0].name) + "'");
    return false;
  }
  if (args.size() < min || args.size() > max) {
    st.fail("filter '" + std::string(call.name()) + "': wrong number of arguments (given " +
            std::to_string(args.size()) + ", expected " + std::to_string(min) +
            (max != min ? ".." + std::to_string(max) : "") + ")");
    return false;
  }
  return true;
}

Value text_result(std::string s, RenderState& st) {
  // The size check comes before the charge; if either fails, the text is dropped and nil is
  // returned.
  if (!st.check_size(s.size()) || !st.charge(s.size())) return {};
  return Value::string(std::move(s));
}

bool fits_text(std::size_t bytes, RenderState& st) {
  if (bytes <= st.text_room()) return true;
  // The room is the smaller of the two limits, so one of these fails.
  if (st.check_size(bytes)) st.charge(bytes);
  return false;
}

Value array_result(Array items, RenderState& st) {
  if (!st.check_items(items.size()) || !st.charge_items(items.size())) return {};
  return Value::array(std::move(items));
}

void Text::print(RenderState& st) {
  printed_ = to_text(held_, st);
  view_ = printed_;
}

Value unchanged(const Value& in, const Text& text, RenderState& st) {
  // A string input is returned as it is. Anything else is returned as its printed text, checked
  // and charged.
  if (in.is_string()) return in;
  return text_result(std::string(text.view()), st);
}

Value part_of(const Value& in, const Text& text, std::string_view part, RenderState& st) {
  // Only an uncounted string is borrowed, and only when `part` lies wholly inside the Text's view.
  // Any other part is copied through text_result.
  if (in.is_string() && !in.is_counted() && part.data() >= text.view().data() &&
      part.data() + part.size() <= text.view().data() + text.view().size()) {
    if (!st.check_size(part.size()) || !st.charge(part.size())) return {};
    return Value::borrowed_string(part);
  }
  return text_result(std::string(part), st);
}

Array items_of(const Value& v, RenderState& st) {
  Array out;
  switch (v.type()) {
    case Value::Type::Nil:
      break;
    case Value::Type::Array:
      // At least that many; nested arrays add to it.
      if (v.size() <= st.limits.max_array_items) out.reserve(v.size());
      flatten_into(out, v, st, 0);
      break;
    case Value::Type::Range:
      // A range is checked against the range limit and charged before any item is made, since it
      // holds only bounds.
      if (!st.check_range(v.size()) || !st.charge_items(v.size())) break;
      out.reserve(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) out.push_back(v.at(i));
      break;
    default:
      // An object or a scalar becomes a one-item list.
      out.push_back(v);
  }
  return out;
}

Value property_of(const Value& item, const Value& property, RenderState& st) {
  // member gives npos when the key is absent, and that case falls through to nil.
  if (item.type() == Value::Type::Object && property.is_string())
    if (const std::size_t at = member(item, property.str(), st); at != std::string_view::npos)
      return item.value_at(at);
  return {};
}

}  // namespace quenla::liquid
