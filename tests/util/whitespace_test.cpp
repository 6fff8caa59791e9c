/*
 * Checks that is_white_space matches the Unicode White_Space property exactly. Also checks that
 * the trim and leading or trailing measures strip multibyte spaces but leave bytes of incomplete
 * sequences as text.
 */
#include "util/whitespace.h"

#include <gtest/gtest.h>

#include <string>

#include "util/utf8.h"

namespace quenla::util {
namespace {

TEST(WhiteSpace, ExactlyTheTwentyFivePropertyCodePoints) {
  int count = 0;
  // Every code point is tried, surrogates included, so any extra match anywhere raises the count
  // above 25.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += is_white_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Not White_Space, though some libraries treat them as spaces.
  for (char32_t c : {0x1C, 0x1F, 0x180E, 0x200B, 0xFEFF}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(WhiteSpace, TrimsMultibyteSpacesAndKeepsIllFormedBytes) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
  EXPECT_EQ(trim(nbsp + " a b\t" + ideographic), "a b");
  EXPECT_EQ(trim_start("\n\n x "), "x ");
  EXPECT_EQ(trim_end(" x \r\n"), " x");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trailing_white_space("a\xA0"), 0u);  // a lone continuation byte is not a space
  // These are two of the three bytes of U+3000, so the truncated sequence is not counted as space.
  EXPECT_EQ(trailing_white_space("\xE3\x80"), 0u);
  EXPECT_EQ(leading_white_space("\xC2"), 0u);
  // Four bytes: the three of U+3000 plus the ASCII space.
  EXPECT_EQ(trailing_white_space("x" + ideographic + " "), 4u);
}

}  // namespace
}  // namespace quenla::util
