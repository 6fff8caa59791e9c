// Reading what C callers pass in: strings with the lossy UTF-8 rule, string
// arrays, bool fields by their lowest bit and enumeration numbers checked
// against their range. Every conversion of C input goes through here, so no
// unchecked number ever becomes a C++ enumeration.
// Tests: tests/ffi/records_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quenla::ffi {

// The bytes up to the terminating NUL, each maximal ill-formed UTF-8
// subsequence replaced by one U+FFFD. Requires a non-null string.
std::string read_lossy(const char* text);

// Null reads as absent.
std::optional<std::string> read_optional_lossy(const char* text);

// `count` strings of `items`, lossy, in order. A null array or a count of 0
// gives an empty list; a null element is skipped.
std::vector<std::string> read_string_list(const char* const* items, std::size_t count);

// A C bool read by its lowest bit: a byte other than 0 or 1 (memory filled
// by a foreign caller) must not reach a C++ bool.
inline bool read_bool(const bool& field) noexcept {
  unsigned char byte;
  std::memcpy(&byte, &field, 1);
  return (byte & 1u) != 0;
}

// The enumeration value numbered `number`, or nothing when the number is not
// one of 0 to `last`. The enumeration's values must be numbered from 0
// without gaps.
template <class Enum>
std::optional<Enum> read_enum(std::int32_t number, Enum last) noexcept {
  static_assert(std::is_enum_v<Enum>);
  using Underlying = std::underlying_type_t<Enum>;
  if (number < 0 || static_cast<std::int64_t>(number) > static_cast<std::int64_t>(last)) {
    return std::nullopt;
  }
  return static_cast<Enum>(static_cast<Underlying>(number));
}

}  // namespace quenla::ffi
