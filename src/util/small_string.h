// A text that keeps up to N bytes in itself and goes to the heap only past
// them: the text of a citation is most often a phrase or a short sentence,
// and a parsed citation should not cost an allocation for it.
//
// It offers the part of std::string's interface that the library's code
// uses (data, size, append, comparisons), converts to std::string_view and
// std::string, and is made and assigned from either, so code written against
// std::string keeps compiling. Always NUL-terminated.
// Tests: tests/util/small_vector_test.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

namespace quenla::util {

template <std::size_t N>
class SmallString {
 public:
  SmallString() noexcept { inline_[0] = '\0'; }
  SmallString(std::string_view text) { assign(text); }  // NOLINT: as std::string
  SmallString(const char* text) { assign(std::string_view(text)); }
  SmallString(const std::string& text) { assign(std::string_view(text)); }
  SmallString(const SmallString& other) { assign(other.view()); }
  SmallString(SmallString&& other) noexcept { take(other); }
  SmallString& operator=(const SmallString& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  SmallString& operator=(SmallString&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  SmallString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  SmallString& operator=(const std::string& text) { return *this = std::string_view(text); }
  SmallString& operator=(const char* text) { return *this = std::string_view(text); }
  // Frees without resetting the members, which nothing reads afterwards.
  ~SmallString() {
    if (!is_inline()) ::operator delete(data_);
  }

  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }
  std::string_view view() const noexcept { return {data_, size_}; }

  const char* data() const noexcept { return data_; }
  char* data() noexcept { return data_; }
  const char* c_str() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t length() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }
  const char* begin() const noexcept { return data_; }
  const char* end() const noexcept { return data_ + size_; }
  char operator[](std::size_t i) const noexcept { return data_[i]; }

  // `text` may view this string's own bytes.
  void assign(std::string_view text) {
    if (text.size() > capacity_) {
      SmallString bigger;
      bigger.grow_to(text.size());
      bigger.append(text);
      *this = std::move(bigger);
      return;
    }
    if (!text.empty()) std::memmove(data_, text.data(), text.size());
    size_ = text.size();
    data_[size_] = '\0';
  }
  SmallString& append(std::string_view text) {
    if (size_ + text.size() > capacity_) {
      // A view of this string's own bytes moves with them.
      const bool own = text.data() >= data_ && text.data() <= data_ + size_;
      const std::size_t offset = own ? static_cast<std::size_t>(text.data() - data_) : 0;
      grow_to(std::max(size_ + text.size(), capacity_ * 2));
      if (own) text = std::string_view(data_ + offset, text.size());
    }
    if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
    data_[size_] = '\0';
    return *this;
  }
  SmallString& operator+=(std::string_view text) { return append(text); }
  void clear() noexcept {
    size_ = 0;
    data_[0] = '\0';
  }

  friend bool operator==(const SmallString& a, const SmallString& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const SmallString& a, std::string_view b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const SmallString& a, const std::string& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const SmallString& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const SmallString& s) {
    return out << s.view();
  }

 private:
  bool is_inline() const noexcept { return data_ == inline_; }
  void grow_to(std::size_t capacity) {
    char* bigger = static_cast<char*>(::operator new(capacity + 1));
    std::memcpy(bigger, data_, size_ + 1);
    if (!is_inline()) ::operator delete(data_);
    data_ = bigger;
    capacity_ = capacity;
  }
  void release() noexcept {
    if (!is_inline()) ::operator delete(data_);
    data_ = inline_;
    capacity_ = N;
    size_ = 0;
    inline_[0] = '\0';
  }
  // Takes `other`'s text, leaving it empty; this string holds nothing.
  void take(SmallString& other) noexcept {
    if (other.is_inline()) {
      std::memcpy(inline_, other.inline_, other.size_ + 1);
    } else {
      data_ = other.data_;
      capacity_ = other.capacity_;
      other.data_ = other.inline_;
      other.capacity_ = N;
    }
    size_ = other.size_;
    other.size_ = 0;
    other.inline_[0] = '\0';
  }

  char* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
  char inline_[N + 1];
};

}  // namespace quenla::util
