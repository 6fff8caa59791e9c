// Argument checks, results and items shared by all filters.
#include "liquid/filters_common.h"

#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

// Appends the items of `v`, nested arrays flattened, to `out`.
void flatten_into(Array& out, const Value& v, RenderState& st, int depth) {
  if (!st.check_depth(depth)) return;
  if (v.type() == Value::Type::Array) {
    if (!st.charge(v.size())) return;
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

bool arity(const FilterCall& call, const Args& args, const Args& kwargs, std::size_t min,
           std::size_t max, RenderState& st, bool allows_kwargs) {
  if (!kwargs.empty() && !allows_kwargs) {
    st.fail("filter '" + call.name + "' takes no keyword argument '" + call.kwargs[0].first + "'");
    return false;
  }
  if (args.size() < min || args.size() > max) {
    st.fail("filter '" + call.name + "': wrong number of arguments (given " +
            std::to_string(args.size()) + ", expected " + std::to_string(min) +
            (max != min ? ".." + std::to_string(max) : "") + ")");
    return false;
  }
  return true;
}

Value text_result(std::string s, RenderState& st) {
  if (!st.check_size(s.size()) || !st.charge(s.size())) return {};
  return Value::string(std::move(s));
}

Value array_result(Array items, RenderState& st) {
  if (!st.check_items(items.size()) || !st.charge(items.size())) return {};
  return Value::array(std::move(items));
}

std::string text_of(const Value& v, RenderState& st) {
  return to_text(v, st);
}

Array items_of(const Value& v, RenderState& st) {
  Array out;
  switch (v.type()) {
    case Value::Type::Nil:
      break;
    case Value::Type::Array:
      flatten_into(out, v, st, 0);
      break;
    case Value::Type::Range:
      if (!st.check_range(v.size())) break;
      for (std::size_t i = 0; i < v.size(); ++i) out.push_back(v.at(i));
      break;
    default:
      out.push_back(v);
  }
  return out;
}

Value property_of(const Value& item, const Value& property) {
  if (item.type() == Value::Type::Object && property.is_string()) return item.get(property.str());
  return {};
}

}  // namespace quenla::liquid
