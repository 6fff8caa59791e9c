// The names of a template, each with a number given in the order they are
// first seen: an open-addressing table of views into the template, one
// allocation however many names there are, since a parse looks a name up
// for every variable it reads.
// Tests: tests/liquid/liquid_test.cpp (through every parse).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quenla::liquid {

class NameTable {
 public:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  // The number of `name`, which must outlive the table; a new name takes
  // the next number.
  std::uint32_t add(std::string_view name) {
    if ((count_ + 1) * 2 > entries_.size()) grow();
    Entry& e = probe(name);
    if (e.number == kAbsent) e = {name, count_++};
    return e.number;
  }

  // The number of `name`, or kAbsent.
  std::uint32_t find(std::string_view name) const {
    if (entries_.empty()) return kAbsent;
    return const_cast<NameTable*>(this)->probe(name).number;
  }

  std::uint32_t size() const { return count_; }

 private:
  struct Entry {
    std::string_view name;
    std::uint32_t number = kAbsent;
  };

  static std::uint64_t hash(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
  }

  // The entry of `name`, or the empty one where it would go.
  Entry& probe(std::string_view name) {
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      Entry& e = entries_[i];
      if (e.number == kAbsent || e.name == name) return e;
    }
  }

  void grow() {
    std::vector<Entry> old(entries_.empty() ? 32 : entries_.size() * 2);
    old.swap(entries_);
    for (const Entry& e : old)
      if (e.number != kAbsent) probe(e.name) = e;
  }

  std::vector<Entry> entries_;
  std::uint32_t count_ = 0;
};

}  // namespace quenla::liquid
