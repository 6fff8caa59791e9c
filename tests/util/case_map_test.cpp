#include "util/case_map.h"

#include <gtest/gtest.h>

#include <string>

namespace quenla::util {
namespace {

TEST(CaseMap, Texts) {
  struct Row {
    const char* input;
    const char* lower;
    const char* upper;
    const char* capitalized;  // first Title, rest Lower
  };
  const Row rows[] = {
      {"", "", "", ""},
      {"Hello World 42!", "hello world 42!", "HELLO WORLD 42!", "Hello world 42!"},
      // Non-ASCII through the Unicode tables, ASCII around it.
      {"Ärger über ÖL", "ärger über öl", "ÄRGER ÜBER ÖL", "Ärger über öl"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", "ΣΊΣΥΦΟΣ", "Σίσυφοσ"},
      // Title case differs from upper case for the digraphs.
      {"ǆemal", "ǆemal", "ǄEMAL", "ǅemal"},
      // Simple mappings only: ß upper-cases to U+1E9E, never to "SS".
      {"straße", "straße", "STRAẞE", "Straße"},
      // Bytes of ill-formed sequences are copied unchanged.
      {"a\xC3(B\xFF", "a\xC3(b\xFF", "A\xC3(B\xFF", "A\xC3(b\xFF"},
      {"\xE2\x82", "\xE2\x82", "\xE2\x82", "\xE2\x82"},
  };
  for (const Row& c : rows) {
    EXPECT_EQ(map_case(c.input, Case::Lower), c.lower) << c.input;
    EXPECT_EQ(map_case(c.input, Case::Upper), c.upper) << c.input;
    EXPECT_EQ(map_case(c.input, Case::Title, Case::Lower), c.capitalized) << c.input;
  }
}

TEST(CaseMap, EveryAsciiByteAgreesWithTheScalarMapping) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const std::string one(1, static_cast<char>(c));
    for (auto to : {Case::Lower, Case::Upper, Case::Title}) {
      EXPECT_EQ(map_case(one, to), std::string(1, static_cast<char>(map_case(c, to))));
    }
  }
  EXPECT_EQ(map_case(U'q', Case::Title), U'Q');
}

}  // namespace
}  // namespace quenla::util
