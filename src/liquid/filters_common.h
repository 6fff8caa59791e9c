// What the filters share: argument checks, results checked against the size
// limits and charged to the work budget, and the items an array filter works
// on. The filters themselves live in filters_text.cpp, filters_array.cpp,
// filters_math.cpp and filters.cpp, each with its table of names.
// Tests: tests/liquid/liquid_test.cpp, tests/differential/liquid/ (against liquidjs).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "liquid/ast.h"
#include "liquid/state.h"

namespace quenla::liquid {

// Checks the number of positional arguments and, unless `allows_kwargs`,
// that there are no keyword arguments; fails the render otherwise.
inline bool arity(const FilterCall& call, Args args, Args kwargs, std::size_t min, std::size_t max,
                  RenderState& st, bool allows_kwargs = false);
// The failure of arity, out of line.
bool arity_failure(const FilterCall& call, Args args, Args kwargs, std::size_t min, std::size_t max,
                   RenderState& st, bool allows_kwargs);

// A text or array result, checked against the size limits and charged to the
// work budget; nil after a failure.
Value text_result(std::string s, RenderState& st);
Value array_result(Array items, RenderState& st);

// Whether a text of `bytes` may still be built (see RenderState::text_room);
// when not, fails the render with the limit it would pass. For filters that
// know their result's size before they build it.
bool fits_text(std::size_t bytes, RenderState& st);

// The text of a value as a filter reads it: a string's own text, borrowed
// rather than copied, or the printed form of anything else. Reading it is
// charged to the work budget.
class Text {
 public:
  // Inline for a string, which most filters read.
  Text(const Value& v, RenderState& st) : held_(v) {
    if (v.is_string())
      view_ = held_.str();
    else
      print(st);
    st.charge(view_.size());
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // Valid while this Text lives.
  std::string_view view() const { return view_; }

 private:
  void print(RenderState& st);

  Value held_;  // keeps a borrowed string's storage alive
  std::string printed_;
  std::string_view view_;
};

// The result of a filter that leaves its input's text as it is: the input
// itself when it is a string, so that nothing is copied.
Value unchanged(const Value& in, const Text& text, RenderState& st);

// The result of a filter that keeps `part` of its input's text (a view into
// `text`): a view of the input's own text when it borrows it, since that
// outlives the render, else a copy. Checked and charged as text_result.
Value part_of(const Value& in, const Text& text, std::string_view part, RenderState& st);

// The items a filter works on: arrays (flattened), ranges, an object or a
// scalar as a single item; nil as none. Charged to the work budget.
Array items_of(const Value& v, RenderState& st);

// The member `property` of an object item; nil for anything else.
Value property_of(const Value& item, const Value& property, RenderState& st);

inline bool arity(const FilterCall& call, Args args, Args kwargs, std::size_t min, std::size_t max,
                  RenderState& st, bool allows_kwargs) {
  if ((kwargs.empty() || allows_kwargs) && args.size() >= min && args.size() <= max) return true;
  return arity_failure(call, args, kwargs, min, max, st, allows_kwargs);
}

struct FilterEntry {
  std::string_view name;
  FilterFn fn;
};

std::span<const FilterEntry> text_filters();
std::span<const FilterEntry> array_filters();
std::span<const FilterEntry> math_filters();

}  // namespace quenla::liquid
