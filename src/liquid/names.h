// The names of a template, each with a number given in the order they are
// first seen: an open-addressing table of views into the template, one
// allocation however many names there are, since a parse looks a name up
// for every variable it reads.
// Tests: tests/liquid/liquid_test.cpp (through every parse).
#pragma once

#include <cstdint>
#include <cstring>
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
    const std::uint32_t h = hash(name);
    Entry& e = probe(name, h);
    if (e.number == kAbsent) e = {name.data(), name.size(), h, count_++};
    return e.number;
  }

  // The number of `name`, or kAbsent.
  std::uint32_t find(std::string_view name) const {
    if (entries_.empty()) return kAbsent;
    return const_cast<NameTable*>(this)->probe(name, hash(name)).number;
  }

  std::uint32_t size() const { return count_; }

 private:
  struct Entry {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint32_t hash = 0;
    std::uint32_t number = kAbsent;
  };

  // Names are short: their first and last eight bytes and their length.
  static std::uint32_t hash(std::string_view s) {
    std::uint64_t a = 0, b = 0;
    if (s.size() >= 8) {
      std::memcpy(&a, s.data(), 8);
      std::memcpy(&b, s.data() + s.size() - 8, 8);
    } else {
      // Gathered in a register: bytes copied to memory and read back as a
      // word would wait on the copy.
      for (std::size_t i = 0; i < s.size(); ++i)
        a |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
    }
    std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull) ^ s.size()) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::uint32_t>(h >> 32);
  }

  // The entry of `name`, or the empty one where it would go.
  Entry& probe(std::string_view name, std::uint32_t h) {
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Entry& e = entries_[i];
      if (e.number == kAbsent || (e.hash == h && e.size == name.size() &&
                                  std::memcmp(e.data, name.data(), name.size()) == 0))
        return e;
    }
  }

  void grow() {
    std::vector<Entry> old(entries_.empty() ? 16 : entries_.size() * 2);
    old.swap(entries_);
    for (const Entry& e : old)
      if (e.number != kAbsent) probe({e.data, e.size}, e.hash) = e;
  }

  std::vector<Entry> entries_;
  std::uint32_t count_ = 0;
};

}  // namespace quenla::liquid
