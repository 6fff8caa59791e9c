// The arena that holds a parsed template, and the memory of a ValueArena
// (value.h): one bump allocator, freed as a whole with its owner. Everything placed in it is
// trivially destructible, so nothing runs at the end but the release of its blocks, and a
// template's memory stays in proportion to its nodes. Tests: tests/liquid/liquid_test.cpp (through
// every parse).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace quenla::liquid {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  // What a moved arena holds stays where it is.
  Arena(Arena&& o) noexcept
      : head_(std::exchange(o.head_, nullptr)),
        used_(std::exchange(o.used_, 0)),
        next_size_(o.next_size_) {}
  Arena& operator=(Arena&& o) noexcept {
    if (this != &o) {
      free_blocks();
      head_ = std::exchange(o.head_, nullptr);
      used_ = std::exchange(o.used_, 0);
      next_size_ = o.next_size_;
    }
    return *this;
  }
  ~Arena() { free_blocks(); }

  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  // A copy of `items` in the arena (null when there are none).
  template <class T>
  const T* copy(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (items.empty()) return nullptr;
    void* p = allocate(items.size_bytes(), alignof(T));
    std::memcpy(p, items.data(), items.size_bytes());
    return static_cast<const T*>(p);
  }

  void* allocate(std::size_t bytes, std::size_t align) {
    std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (head_ == nullptr || at + bytes > head_->size) {
      grow(bytes + align);
      at = (used_ + align - 1) & ~(align - 1);
    }
    used_ = at + bytes;
    return head_->data() + at;
  }

 private:
  void free_blocks() {
    while (head_ != nullptr) {
      Block* next = head_->next;
      ::operator delete(head_);
      head_ = next;
    }
  }

  struct Block {
    Block* next;
    std::size_t size;
    char* data() { return reinterpret_cast<char*>(this + 1); }
  };

  // Blocks double up to a size where the unused end of the last one is a
  // small part of a large template.
  void grow(std::size_t at_least) {
    std::size_t size = next_size_;
    if (next_size_ < kMaxBlock) next_size_ *= 2;
    if (size < at_least) size = at_least;
    auto* b = static_cast<Block*>(::operator new(sizeof(Block) + size));
    b->next = head_;
    b->size = size;
    head_ = b;
    used_ = 0;
  }

  static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;
  Block* head_ = nullptr;
  std::size_t used_ = 0;
  std::size_t next_size_ = 8192 - sizeof(Block);
};

}  // namespace quenla::liquid
