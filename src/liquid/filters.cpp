// The filter library: default and date here, the text, array and math
// filters in their own files; find_filter searches them all.
#include "liquid/filters.h"

#include "liquid/filters_common.h"
#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

Value f_default(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  // At most one positional argument, the fallback. Keyword arguments are let through here and
  // checked by name in the loop below.
  if (!arity(c, a, k, 0, 1, st, true)) return {};
  bool allow_false = false;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (c.kwargs[i].name != "allow_false") {
      st.fail("filter 'default' takes no keyword argument '" + std::string(c.kwargs[i].name) + "'");
      return {};
    }
    // With several allow_false keywords, the last one decides.
    allow_false = k[i].truthy();
  }
  // Example: false | default: 1 gives 1, but with allow_false: true only nil counts as missing, so
  // false is kept. Either way an empty value, as is_empty judges it, takes the fallback. Without
  // an argument the fallback is an empty string.
  const bool missing = allow_false ? in.is_nil() : !in.truthy();
  if (missing || is_empty(in)) return a.empty() ? Value::string("") : a[0];
  return in;
}

Value f_date(const Value&, const FilterCall&, Args, Args, RenderState& st) {
  st.fail("the 'date' filter is not available: templates cannot read the clock or time zone");
  return {};
}

constexpr FilterEntry kFilters[] = {
    {"date", f_date},
    {"default", f_default},
};

}  // namespace

FilterFn find_filter(std::string_view name) {
  // The tables are searched in this order: this file's, then text, array and math. The first
  // matching name wins.
  for (std::span<const FilterEntry> table :
       {std::span<const FilterEntry>(kFilters), text_filters(), array_filters(), math_filters()})
    for (const FilterEntry& e : table)
      if (e.name == name) return e.fn;
  return nullptr;
}

}  // namespace quenla::liquid
