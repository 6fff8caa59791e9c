// QuenlaError display texts.
#include <gtest/gtest.h>

#include "errors/errors.h"

namespace quenla {
namespace {

// Each error's display text must match its expected string exactly, whatever its kind.
TEST(QuenlaError, DisplayTexts) {
  struct Case {
    QuenlaError error;
    const char* text;
  };
  const Case cases[] = {
      {QuenlaError::unknown(), "unknown quenla error"},
      {QuenlaError::json({"bad"}), "JSON serialization error: bad"},
      {QuenlaError::liquid({"same", 0, 0, ""}), "Template parsing error: same"},
      {QuenlaError::jinja({"same", 0, 0, ""}), "Template parsing error: same"},
      {QuenlaError::liquid({"unknown tag 'x'", 3, 2, "{% x %}"}),
       "Template parsing error: unknown tag 'x' (line 3, column 2: `{% x %}`)"},
      {QuenlaError::jinja({"unknown filter", 2, 5, "x|f"}),
       "Template parsing error: unknown filter (line 2, column 5: `x|f`)"},
      {QuenlaError::template_validation("unknown template id: x"),
       "Template validation error: unknown template id: x"},
      {QuenlaError::template_validation(""), "Template validation error: "},
      {QuenlaError::vision_parse(parsing::vision::VisionParseError::invalid_bbox("1")),
       "Vision generation parse error: invalid bbox value: 1"},
      {QuenlaError::vision_parse(parsing::vision::VisionParseError::unclosed_element(7)),
       "Vision generation parse error: unclosed [visual_element] starting at byte offset 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // The engines share a prefix but stay distinct variants.
  EXPECT_NE(QuenlaError::liquid({"same", 0, 0, ""}), QuenlaError::jinja({"same", 0, 0, ""}));
  // kind() names the variant, so a caller can tell a Jinja error from a Liquid one even when both
  // display the same text.
  EXPECT_EQ(QuenlaError::jinja({"x", 0, 0, ""}).kind(), QuenlaError::Kind::Jinja);
}

}  // namespace
}  // namespace quenla
