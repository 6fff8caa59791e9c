/*
 * Checks that locate_template_error turns a byte offset and length into a 1-based line, a column
 * counted in characters, and the source snippet they cover. It also checks how to_string shows an
 * error with a place and without one.
 */
#include "util/template_error.h"

#include <gtest/gtest.h>

#include <string>

namespace quenla::util {
namespace {

TEST(TemplateError, PlaceAndDisplay) {
  struct Row {
    std::string source;
    std::size_t offset, length;
    int line, column;
    std::string snippet;
  };
  const Row rows[] = {
      {"{{ x }}", 3, 1, 1, 4, "x"},
      {"a\nbc\n{% bad %}", 5, 9, 3, 1, "{% bad %}"},
      // Columns count characters, not bytes.
      {"äöü {{ y", 7, 4, 1, 5, "{{ y"},
      // Past the end: the end, with nothing to show.
      {"ab", 9, 3, 1, 3, ""},
  };
  for (const Row& r : rows) {
    // The message does not affect the place. For "äöü {{ y", offset 7 follows six bytes of umlauts
    // and a space, giving column 5.
    const TemplateError e = locate_template_error(r.source, "boom", r.offset, r.length);
    EXPECT_EQ(e.line, r.line) << r.source;
    EXPECT_EQ(e.column, r.column) << r.source;
    EXPECT_EQ(e.snippet, r.snippet) << r.source;
  }
  EXPECT_EQ(locate_template_error("a\n{{", "unclosed", 2, 2).to_string(),
            "unclosed (line 2, column 1: `{{`)");
  EXPECT_EQ(unplaced_template_error("no place").to_string(), "no place");
}

TEST(TemplateError, SnippetIsCutAtACharacterBoundary) {
  // The é takes bytes 199 and 200, so a cut landing inside it backs off to the 199 ASCII bytes in
  // front of it.
  const std::string source = std::string(199, 'a') + "é" + "tail";
  const TemplateError e = locate_template_error(source, "m", 0, source.size());
  EXPECT_EQ(e.snippet, std::string(199, 'a'));
}

}  // namespace
}  // namespace quenla::util
