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
  // The lowest address the stack may reach is worked out once: every
  // expression checks it, so the check is one comparison.
  explicit StackBudget(size_t bytes) {
    const uintptr_t base = here();
    floor_ = base > bytes ? base - bytes : 0;
  }
  // True once the stack has grown more than the budget below the start.
  bool exceeded() const { return here() < floor_; }

 private:
  // The stack pointer, read directly where the target allows: the frame
  // address would make every function that checks the depth keep a frame
  // pointer (and the address of a local may lie on a sanitizer's fake stack).
  [[gnu::always_inline]] static uintptr_t here() {
#if defined(__x86_64__)
    uintptr_t sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp;
#elif defined(__aarch64__)
    uintptr_t sp;
    asm("mov %0, sp" : "=r"(sp));
    return sp;
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
  }
  uintptr_t floor_;
};

}  // namespace quenla::jinja
