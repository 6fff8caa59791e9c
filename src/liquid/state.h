// The mutable state of one render that every stage can fail through: the
// first error, the template text being evaluated and the budgets of
// `Limits`. The checks fail the render with a message that names the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "liquid/error.h"

namespace quenla::liquid {

struct RenderState {
  explicit RenderState(const Limits& limits = {}, std::string_view source = {})
      : limits(limits), source(source) {}

  Limits limits;
  std::string_view source;  // the template
  std::string_view at;      // the part of it being evaluated, where a failure lies
  std::optional<Error> error;
  std::uint64_t iterations = 0;
  std::uint64_t work = 0;

  bool failed() const { return error.has_value(); }
  // Records the failure where evaluation stands; the first one wins.
  void fail(std::string message) {
    if (!error) error = make_error(source, std::move(message), at);
  }
  // Counts copied bytes or items against the work budget.
  bool charge(std::uint64_t units) {
    work += units;
    return work <= limits.max_work || over_work();
  }
  // Fails when a string would grow past the size limit.
  bool check_size(std::size_t bytes) { return bytes <= limits.max_string_bytes || over_size(); }
  // Fails when an array would hold more items than allowed.
  bool check_items(std::size_t items) { return items <= limits.max_array_items || over_items(); }
  // Fails when a range of `items` (a count that may exceed the signed range)
  // is too long to walk or expand.
  bool check_range(std::uint64_t items) {
    return items <= static_cast<std::uint64_t>(limits.max_range_items) || over_range();
  }
  // Counts one loop iteration.
  bool count_iteration() { return ++iterations <= limits.max_iterations || over_iterations(); }
  // Fails when values nest deeper than allowed.
  bool check_depth(int depth) { return depth <= limits.max_value_depth || over_depth(); }

 private:
  // The failures, kept out of line: each builds its message from the limit.
  bool over_work();
  bool over_size();
  bool over_items();
  bool over_range();
  bool over_iterations();
  bool over_depth();
};

// "256 MiB", "64 KiB" or "1000 bytes": a byte count as limits are stated.
std::string byte_count_text(std::uint64_t bytes);

}  // namespace quenla::liquid
