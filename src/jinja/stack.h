// A backstop for the depth limits: how much stack a parse or render has
// used since it started. The depth counters bound recursion, but what a level
// costs differs by build (sanitizers multiply frame sizes), so the parser and
// the renderer also stop at a fixed number of stack bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenla::jinja {

class StackBudget {
 public:
  explicit StackBudget(size_t bytes) : base_(here()), bytes_(bytes) {}
  // True once the stack has grown more than the budget below the start.
  bool exceeded() const {
    uintptr_t now = here();
    return now < base_ && base_ - now > bytes_;
  }

 private:
  static uintptr_t here() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }
  uintptr_t base_;
  size_t bytes_;
};

}  // namespace quenla::jinja
