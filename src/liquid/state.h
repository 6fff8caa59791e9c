// The mutable state of one render that every stage can fail through: the
// first error, the template text being evaluated and the budgets of
// `Limits`. The checks fail the render with a message that names the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "liquid/error.h"
#include "liquid/value.h"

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
  // What ends the nodes of a block early: the failure, and a `break` or
  // `continue` until its loop takes it. One byte, which the renderer tests
  // once after every node.
  enum Halt : std::uint8_t { kFailed = 1, kBreak = 2, kContinue = 4 };
  std::uint8_t halt = 0;

  bool failed() const { return (halt & kFailed) != 0; }
  // Records the failure where evaluation stands; the first one wins.
  void fail(std::string message) {
    if (error) return;
    error = make_error(source, std::move(message), at);
    halt |= kFailed;
  }
  // The work budget counts, in bytes, what a render reads and copies: texts
  // byte by byte, items at twice the size of a value (the value, and what
  // making or copying it allocates), and a fixed cost for each step of
  // evaluation (a node rendered, a filter applied, a loop iteration), so that
  // it bounds the time of any template, not only of its copies.
  // (The size of a value was 48 bytes when the budget was set; the price
  // stays, whatever the size of a value now.)
  static constexpr std::uint64_t kItemWork = 96;
  static constexpr std::uint64_t kStepWork = 4;

  // Counts bytes read or copied.
  bool charge(std::uint64_t bytes) {
    if (__builtin_add_overflow(work, bytes, &work)) work = UINT64_MAX;
    return work <= limits.max_work || over_work();
  }
  // Counts items visited or copied.
  bool charge_items(std::uint64_t items) {
    return charge(items > UINT64_MAX / kItemWork ? UINT64_MAX : items * kItemWork);
  }
  // Counts one step of evaluation.
  bool step() { return charge(kStepWork); }
  // The longest text that may still be built: a text that grows past it
  // fails the size limit or the work budget once it is checked, so a filter
  // that builds one piece by piece can stop there.
  std::size_t text_room() const {
    const std::uint64_t left = work < limits.max_work ? limits.max_work - work : 0;
    return left < limits.max_string_bytes ? static_cast<std::size_t>(left)
                                          : limits.max_string_bytes;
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
  // Counts one loop iteration, which is also a step.
  bool count_iteration() {
    return (++iterations <= limits.max_iterations || over_iterations()) && step();
  }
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
