// A list that keeps its first N values in itself and goes to the heap only
// past them: the result indices of a citation's source, and the sources of a
// citation, are nearly always one to a few, and a parsed citation should not
// cost an allocation for each of them.
//
// It offers the part of std::vector's interface that the library's code
// uses (iterators, size, operator[], push_back, emplace_back, assign, ...),
// converts to and from std::vector<T>, and compares equal to one holding the
// same values, so code written against std::vector keeps compiling.
// Trivially copyable values are moved by copying their bytes; others by
// their move constructors, which must not throw.
// Tests: tests/util/small_vector_test.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace quenla::util {

template <class T, std::size_t N>
class SmallVector {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  static_assert(N > 0);
  static constexpr bool kBytes = std::is_trivially_copyable_v<T>;

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVector() noexcept {}
  SmallVector(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  template <std::input_iterator It>
  SmallVector(It first, It last) {
    assign(first, last);
  }
  // Implicit, as the lists it stands in for were std::vector.
  SmallVector(const std::vector<T>& items) { assign(items.begin(), items.end()); }

  SmallVector(const SmallVector& other) { assign(other.begin(), other.end()); }
  SmallVector(SmallVector&& other) noexcept { take(other); }
  SmallVector& operator=(const SmallVector& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  SmallVector& operator=(SmallVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  SmallVector& operator=(std::initializer_list<T> items) {
    assign(items.begin(), items.end());
    return *this;
  }
  // Frees without resetting the members: nothing reads them afterwards, and
  // a list of records that each hold lists is torn down without writing to
  // their lines again.
  ~SmallVector() {
    std::destroy(data_, data_ + size_);
    if (!is_inline()) ::operator delete(data_);
  }

  // A copy as a std::vector (what code written for std::vector may want).
  operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

  template <std::input_iterator It>
  void assign(It first, It last) {
    clear();
    if constexpr (std::forward_iterator<It>) {
      reserve(static_cast<std::size_t>(std::distance(first, last)));
    }
    for (; first != last; ++first) push_back(*first);
  }
  void assign(std::initializer_list<T> items) { assign(items.begin(), items.end()); }

  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  const_iterator cbegin() const noexcept { return data_; }
  const_iterator cend() const noexcept { return data_ + size_; }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }

  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& at(std::size_t i) {
    if (i >= size_) throw std::out_of_range("SmallVector::at");
    return data_[i];
  }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("SmallVector::at");
    return data_[i];
  }
  T& front() noexcept { return data_[0]; }
  const T& front() const noexcept { return data_[0]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  void reserve(std::size_t count) {
    if (count > capacity_) grow_to(count);
  }
  void clear() noexcept {
    std::destroy(data_, data_ + size_);
    size_ = 0;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) {
      // Made first: the arguments may live in this list's own storage.
      T value(std::forward<Args>(args)...);
      grow_to(capacity_ * 2);
      return *::new (static_cast<void*>(data_ + size_++)) T(std::move(value));
    }
    return *::new (static_cast<void*>(data_ + size_++)) T(std::forward<Args>(args)...);
  }
  void pop_back() noexcept { std::destroy_at(data_ + --size_); }
  void resize(std::size_t count, const T& value = T()) {
    reserve(count);
    while (size_ > count) pop_back();
    while (size_ < count) emplace_back(value);
  }

  friend bool operator==(const SmallVector& a, const SmallVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const SmallVector& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* inline_data() noexcept { return reinterpret_cast<T*>(inline_); }
  bool is_inline() const noexcept { return data_ == reinterpret_cast<const T*>(inline_); }

  // Moves `count` values from `from` to the raw memory at `to`; the values
  // at `from` are gone afterwards.
  static void relocate(T* from, std::size_t count, T* to) noexcept {
    if constexpr (kBytes) {
      if (count > 0) std::memcpy(static_cast<void*>(to), from, count * sizeof(T));
    } else {
      std::uninitialized_move(from, from + count, to);
      std::destroy(from, from + count);
    }
  }
  void grow_to(std::size_t count) {
    T* bigger = static_cast<T*>(::operator new(count * sizeof(T)));
    relocate(data_, size_, bigger);
    if (!is_inline()) ::operator delete(data_);
    data_ = bigger;
    capacity_ = count;
  }
  // Drops every value and the heap memory; the list is empty and inline.
  void release() noexcept {
    clear();
    if (!is_inline()) ::operator delete(data_);
    data_ = inline_data();
    capacity_ = N;
  }
  // Takes `other`'s values, leaving it empty; this list holds nothing.
  void take(SmallVector& other) noexcept {
    if (other.is_inline()) {
      relocate(other.data_, other.size_, inline_data());
    } else {
      data_ = other.data_;
      capacity_ = other.capacity_;
      other.data_ = other.inline_data();
      other.capacity_ = N;
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  T* data_ = inline_data();
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
  alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace quenla::util
