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
  Frame* next_free = nullptr;  // in the pool's list of frames to reuse
  // The variables: the first few in place, the rest in `more`.
  static constexpr uint32_t kInPlace = 4;
  uint32_t count = 0;
  Symbol names[kInPlace] = {};
  Value values[kInPlace];
  std::vector<std::pair<Symbol, Value>> more;

  // The variable `name` of this scope alone, or null.
  [[gnu::always_inline]] Value* slot(Symbol name) {
    for (uint32_t i = 0; i < count; ++i)
      if (names[i] == name) return &values[i];
    // `more` is used only once the places are full.
    if (count < kInPlace) [[likely]]
      return nullptr;
    for (auto& [k, v] : more)
      if (k == name) return &v;
    return nullptr;
  }
  [[gnu::always_inline]] const Value* slot(Symbol name) const {
    return const_cast<Frame*>(this)->slot(name);
  }
  // The variable `name` of this scope or of an enclosing one, or null.
  [[gnu::always_inline]] const Value* find(Symbol name) const {
    for (const Frame* f = this; f != nullptr; f = f->parent)
      if (const Value* v = f->slot(name)) return v;
    return nullptr;
  }
  void set(Symbol name, Value v) {
    if (Value* at = slot(name))
      *at = std::move(v);
    else
      add(name, std::move(v));
  }
  // set() for a name that this scope does not hold yet.
  [[gnu::always_inline]] void add(Symbol name, Value v) {
    if (count < kInPlace) {
      names[count] = name;
      values[count++] = std::move(v);
    } else {
      more.emplace_back(name, std::move(v));
    }
  }
  // Drops every variable (their values go now).
  void clear() {
    for (uint32_t i = 0; i < count; ++i) values[i].reset();
    count = 0;
    more.clear();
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
  ~FrameRef() {
    if (f_) reset();  // a moved-from reference costs no call
  }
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
    if (free_ != nullptr) {
      f = std::exchange(free_, free_->next_free);
    } else {
      f = fresh();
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
      f->clear();
      Frame* parent = std::exchange(f->parent, nullptr);
      unweak(f);
      f = parent != nullptr && --parent->strong == 0 ? parent : nullptr;
    }
  }
  void unweak(Frame* f) {
    if (--f->weak == 0 && f->strong == 0) f->next_free = std::exchange(free_, f);
  }

 private:
  // A frame never used: from the frames in place, then from blocks that
  // double in size.
  Frame* fresh() {
    if (used_ == capacity_) {
      const size_t size = blocks_.empty() ? kInPlaceFrames * 2 : capacity_ * 2;
      blocks_.push_back(std::make_unique<Frame[]>(size));
      used_ = 0;
      capacity_ = size;
    }
    Frame* block = blocks_.empty() ? in_place_ : blocks_.back().get();
    return &block[used_++];
  }

  static constexpr size_t kInPlaceFrames = 4;
  Frame in_place_[kInPlaceFrames];
  std::vector<std::unique_ptr<Frame[]>> blocks_;
  size_t used_ = 0;                   // of the newest block (or in_place_)
  size_t capacity_ = kInPlaceFrames;  // of the same
  Frame* free_ = nullptr;             // frames to reuse, linked by next_free
};

void FrameRef::reset() {
  if (f_ && --f_->strong == 0) f_->pool->retire(f_);
  f_ = nullptr;
}

WeakFrame::~WeakFrame() {
  f_->pool->unweak(f_);
}

}  // namespace quenla::jinja
