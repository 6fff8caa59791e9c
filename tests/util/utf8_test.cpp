#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quenla::util {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct LossyCase {
  std::string input;
  std::string expected;
};

// One U+FFFD per maximal ill-formed subsequence (Unicode's recommended
// practice, the table of chapter 3).
TEST(Utf8, DecodeLossyReplacesEachMaximalSubpartOnce) {
  const LossyCase cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\x80z", "a" + kFFFD + "z"},
      {"\x80\x80", kFFFD + kFFFD},
      {"\xC0\xAF", kFFFD + kFFFD},                          // overlong lead bytes
      {"\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},              // E0 needs A0..BF next
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},              // surrogate
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xE2\x82", kFFFD},                                  // truncated 3-byte
      {"\xE2\x82z", kFFFD + "z"},
      {"\xF0\x9F\x98", kFFFD},  // truncated 4-byte
      {"\xF0\x9F\x98\xC3\xA9", kFFFD + "\xC3\xA9"},
      {"\xFF", kFFFD},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kFFFD + kFFFD + kFFFD + "b" + kFFFD + "c" + kFFFD + kFFFD + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_lossy(c.input), c.expected) << testing::PrintToString(c.input);
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << testing::PrintToString(c.input);
  }
}

TEST(Utf8, CountsScalarsAndBoundaries) {
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(count_scalars("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_EQ(count_scalars("\xE2\x82z"), 2u);  // the ill-formed part counts once

  const std::string s = "a\xC3\xA9z";
  EXPECT_TRUE(is_char_boundary(s, 0));
  EXPECT_TRUE(is_char_boundary(s, 1));
  EXPECT_FALSE(is_char_boundary(s, 2));
  EXPECT_TRUE(is_char_boundary(s, 3));
  EXPECT_TRUE(is_char_boundary(s, 4));
  EXPECT_FALSE(is_char_boundary(s, 5));
}

// The ASCII fast path reads eight bytes at a time; a non-ASCII or ill-formed
// byte at any offset of a long text must still be seen.
TEST(Utf8, NonAsciiAtEveryOffsetOfALongText) {
  for (std::size_t at = 0; at < 40; ++at) {
    for (const std::string& insert : {std::string("\xC3\xA9"), std::string("\x80")}) {
      std::string text(40, 'a');
      text.insert(at, insert);
      const bool valid = insert.size() == 2;
      EXPECT_EQ(is_valid_utf8(text), valid) << at;
      EXPECT_EQ(count_scalars(text), 41u) << at;
      EXPECT_EQ(decode_lossy(text),
                valid ? text : std::string(at, 'a') + kFFFD + std::string(40 - at, 'a'));
    }
  }
}

TEST(Utf8, IncompleteSuffix) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 0},
      {"a\xC3", 1},
      {"a\xE2\x82", 2},
      {"\xF0\x9F\x98", 3},
      {"\xC3\xA9", 0},
      {"a\x80", 0},
      {"\xE0\x80", 0},
      {"\xFF", 0},
      {"a\xF0", 1},
      {"\xF0\x9F\x98\x80", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(incomplete_suffix_length(text), expected) << testing::PrintToString(text);
  }
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quenla::util
