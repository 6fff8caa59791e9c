#include "util/regex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "util/utf8.h"
#include "util/whitespace.h"

namespace quenla::util {
namespace {

TEST(Regex, BackslashSIsUnicodeWhiteSpace) {
  EXPECT_EQ(with_unicode_white_space(R"(a\s*b)"), "a" + std::string(kWhiteSpaceClass) + "*b");
  // Other escapes, an escaped backslash before an s, and a final backslash
  // stay as they are.
  EXPECT_EQ(with_unicode_white_space(R"(\\s\d\)"), R"(\\s\d\)");

  // The class matches exactly the White_Space code points.
  const re2::RE2 re(with_unicode_white_space(R"(\s)"));
  ASSERT_TRUE(re.ok());
  for (char32_t c = 0; c < 0x3100; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    std::string text;
    append_utf8(text, c);
    EXPECT_EQ(re2::RE2::FullMatch(text, re), is_white_space(c)) << std::hex << unsigned(c);
  }
}

TEST(Regex, APatternThatDoesNotCompileIsAFault) {
  const re2::RE2 good("a+");
  EXPECT_EQ(&checked_regex(good, "good"), &good);
  const re2::RE2 bad("(", re2::RE2::Quiet);
  EXPECT_THROW(checked_regex(bad, "bad"), std::logic_error);
}

}  // namespace
}  // namespace quenla::util
