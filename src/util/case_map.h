// Unicode case mapping of UTF-8 text for the template engines' upper, lower
// and capitalise filters. Simple (one-to-one) mappings from the Unicode
// tables; runs of ASCII are mapped byte by byte without a table lookup, so
// that mapping long ASCII texts costs about as much as copying them. Bytes of
// ill-formed sequences are copied unchanged.
// Tests: tests/util/case_map_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace quenla::util {

enum class Case { Lower, Upper, Title };

// The mapping of one scalar value.
char32_t map_case(char32_t scalar, Case to) noexcept;

// `text` with every scalar mapped to `to`.
std::string map_case(std::string_view text, Case to);

// `text` with its first scalar mapped to `first` and every other one to
// `rest` (capitalising: Title, then Lower).
std::string map_case(std::string_view text, Case first, Case rest);

}  // namespace quenla::util
