// The mutable state of one render that every stage can fail through: the
// first error, the current line and the budgets of limits.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "liquid/limits.h"
#include "liquid/liquid.h"

namespace quenla::liquid {

struct RenderState {
  std::optional<Error> error;
  std::size_t line = 0;
  std::uint64_t iterations = 0;
  std::uint64_t work = 0;

  bool failed() const { return error.has_value(); }
  // Records the failure at the current line; the first one wins.
  void fail(std::string message) {
    if (!error) error = Error{std::move(message), line};
  }
  // Counts copied bytes or items against the work budget.
  bool charge(std::uint64_t units) {
    work += units;
    if (work > kMaxWork) {
      fail("render stopped: the template copies too much data");
      return false;
    }
    return true;
  }
  // Fails when a string would grow past the size limit.
  bool check_size(std::size_t bytes) {
    if (bytes > kMaxStringBytes) {
      fail("string too long: a text may hold at most 256 MiB");
      return false;
    }
    return true;
  }
};

}  // namespace quenla::liquid
