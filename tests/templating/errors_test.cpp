// QuenlaError display texts.
#include <gtest/gtest.h>

#include "errors/errors.h"

namespace quenla {
namespace {

TEST(QuenlaError, DisplayTexts) {
  struct Case {
    QuenlaError error;
    const char* text;
  };
  const Case cases[] = {
      {QuenlaError::unknown(), "unknown quenla error"},
      {QuenlaError::json({"bad"}), "JSON serialization error: bad"},
      {QuenlaError::liquid("same"), "Template parsing error: same"},
      {QuenlaError::jinja("same"), "Template parsing error: same"},
      {QuenlaError::template_validation("unknown template id: x"),
       "Template validation error: unknown template id: x"},
      {QuenlaError::template_validation(""), "Template validation error: "},
      {QuenlaError::vision_parse("invalid bbox value: 1"),
       "Vision generation parse error: invalid bbox value: 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
  EXPECT_NE(QuenlaError::liquid("same"), QuenlaError::jinja("same"));
  EXPECT_EQ(QuenlaError::jinja("x").kind(), QuenlaError::Kind::Jinja);
}

}  // namespace
}  // namespace quenla
