// Scopes of variables at render time: the template's top level, a loop, a
// macro call, a with block. A scope is a frame of (symbol, value) pairs with
// a parent; frames are counted, because macros and loop objects keep the
// scope they were made in, and come from a pool that recycles them, with
// their storage, within a render (a loop or a macro call costs no
// allocation once the pool has warmed up).
// Tests: tests/differential/jinja/core.txt (scoping cases).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "jinja/ast.h"
#include "jinja/value.h"

namespace quenla::jinja {

class FramePool;

struct Frame {
  uint32_t strong = 0;      // FrameRef holders
  uint32_t weak = 0;        // WeakFrame holders
  Frame* parent = nullptr;  // held strongly
  FramePool* pool = nullptr;
  std::vector<std::pair<Symbol, Value>> vars;

  // The variable `name` of this scope or of an enclosing one, or null.
  const Value* find(Symbol name) const {
    for (const Frame* f = this; f != nullptr; f = f->parent)
      for (const auto& [k, v] : f->vars)
        if (k == name) return &v;
    return nullptr;
  }
  // The variable `name` of this scope alone, or null.
  Value* slot(Symbol name) {
    for (auto& [k, v] : vars)
      if (k == name) return &v;
    return nullptr;
  }
  void set(Symbol name, Value v) {
    for (auto& [k, val] : vars) {
      if (k == name) {
        val = std::move(v);
        return;
      }
    }
    vars.emplace_back(name, std::move(v));
  }
};

// A counted reference to a frame.
class FrameRef {
 public:
  FrameRef() = default;
  explicit FrameRef(Frame* f) : f_(f) {
    if (f_) ++f_->strong;
  }
  FrameRef(const FrameRef& o) : FrameRef(o.f_) {}
  FrameRef(FrameRef&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
  FrameRef& operator=(FrameRef o) noexcept {
    std::swap(f_, o.f_);
    return *this;
  }
  ~FrameRef() { reset(); }
  inline void reset();
  Frame* get() const { return f_; }
  Frame* operator->() const { return f_; }
  Frame& operator*() const { return *f_; }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  Frame* f_ = nullptr;
};

// A reference that does not keep its frame's variables: lock() gives the
// frame while a FrameRef still holds it.
class WeakFrame {
 public:
  explicit WeakFrame(Frame* f) : f_(f) { ++f_->weak; }
  WeakFrame(const WeakFrame&) = delete;
  WeakFrame& operator=(const WeakFrame&) = delete;
  inline ~WeakFrame();
  FrameRef lock() const { return f_->strong > 0 ? FrameRef(f_) : FrameRef(); }

 private:
  Frame* f_;
};

class FramePool {
 public:
  FramePool() = default;
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A new, empty frame whose parent is `parent` (which may be null).
  FrameRef make(const FrameRef& parent) {
    Frame* f;
    if (!free_.empty()) {
      f = free_.back();
      free_.pop_back();
    } else {
      frames_.push_back(std::make_unique<Frame>());
      f = frames_.back().get();
      f->pool = this;
    }
    f->parent = parent.get();
    if (f->parent) ++f->parent->strong;
    return FrameRef(f);
  }

  // The last strong reference to `f` is gone: its variables go, and the
  // frame is recycled once no weak reference is left either.
  void retire(Frame* f) {
    while (f != nullptr) {
      ++f->weak;  // holds the frame while its values go
      f->vars.clear();
      Frame* parent = std::exchange(f->parent, nullptr);
      unweak(f);
      f = parent != nullptr && --parent->strong == 0 ? parent : nullptr;
    }
  }
  void unweak(Frame* f) {
    if (--f->weak == 0 && f->strong == 0) free_.push_back(f);
  }

 private:
  std::vector<std::unique_ptr<Frame>> frames_;
  std::vector<Frame*> free_;
};

void FrameRef::reset() {
  if (f_ && --f_->strong == 0) f_->pool->retire(f_);
  f_ = nullptr;
}

WeakFrame::~WeakFrame() {
  f_->pool->unweak(f_);
}

}  // namespace quenla::jinja
