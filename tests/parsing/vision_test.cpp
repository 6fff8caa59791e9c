// The vision output parser: segments, key lines and values, box forms and
// both error texts.
#include "parsing/vision.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quenla::parsing::vision {
namespace {

// Wraps a string as a segment, and element_segment below wraps an element, so that the case table
// can list the expected segments in order.
VisionSegment text_segment(std::string text) {
  return {std::move(text)};
}
VisionSegment element_segment(VisionElement element) {
  return {std::move(element)};
}

// The other fields keep their defaults, so a case that expects this element also checks that the
// parser set no box, description, title or html.
VisionElement element_of_type(std::string type) {
  VisionElement element;
  element.type = std::move(type);
  return element;
}

// ADD_FAILURE is non-fatal: on an error the test goes on with an empty generation, and its own
// comparison then fails as well.
VisionGeneration parse_ok(std::string_view text) {
  VisionResult result = parse_vision_generation(text);
  if (auto* error = std::get_if<VisionParseError>(&result)) {
    ADD_FAILURE() << "unexpected error: " << error->message();
    return {};
  }
  return std::get<VisionGeneration>(std::move(result));
}

// On a successful parse this records a failure and returns an empty string, which matches none of
// the expected messages.
std::string parse_error(std::string_view text) {
  VisionResult result = parse_vision_generation(text);
  if (auto* error = std::get_if<VisionParseError>(&result)) return error->message();
  ADD_FAILURE() << "expected an error";
  return {};
}

// The name becomes the test's suffix through the printer lambda of the instantiation, so it must
// be a valid test name.
struct SegmentsCase {
  const char* name;
  std::string text;
  std::vector<VisionSegment> segments;
};

class VisionSegments : public testing::TestWithParam<SegmentsCase> {};

TEST_P(VisionSegments, ParsesIntoSegments) {
  EXPECT_EQ(parse_ok(GetParam().text).segments, GetParam().segments);
}

// Matches the "bbox: 0,0,10,10" line of the TableThenText and CarriageReturns cases, whose CR
// before the line feed must not reach the box value.
VisionElement table_element() {
  VisionElement element = element_of_type("table");
  element.bbox = VisionBBox{0, 0, 10, 10};
  return element;
}

// Matches AllKeys: "title:  Sales " trims to "Sales", blanks after the commas of the box are
// accepted, and html starts on the line after its key, keeping its inner line feed but not the one
// before the closing marker.
VisionElement full_element() {
  VisionElement element = element_of_type("figure");
  element.bbox = VisionBBox{1, 2, 3, 4};
  element.description = "a chart";
  element.title = "Sales";
  element.html = "<div>\n</div>";
  return element;
}

// The cases show that the line feed after a closing marker belongs to no segment ("Hi" rather than
// "\nHi"), while text before an opening marker keeps its own. Marker lines match after blanks,
// tabs and a no-break space are trimmed, but only in lower case. A stray closing line stays text,
// and a nested opening line becomes part of the type value.
INSTANTIATE_TEST_SUITE_P(
    Cases, VisionSegments,
    testing::Values(
        SegmentsCase{"Empty", "", {}}, SegmentsCase{"PlainText", "Hello", {text_segment("Hello")}},
        SegmentsCase{"TextKeepsLineBreaks", "a\n\nb\n", {text_segment("a\n\nb\n")}},
        SegmentsCase{"TableThenText",
                     "[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\nHi",
                     {element_segment(table_element()), text_segment("Hi")}},
        SegmentsCase{"IntroKeepsItsLineFeed",
                     "Intro\n[visual_element]\ntype: a\n[/visual_element]\n",
                     {text_segment("Intro\n"), element_segment(element_of_type("a"))}},
        SegmentsCase{
            "CarriageReturns",
            "Intro\r\n[visual_element]\r\ntype: table\r\nbbox: 0,0,10,10\r\n"
            "[/visual_element]\r\nHi\r\n",
            {text_segment("Intro\r\n"), element_segment(table_element()), text_segment("Hi\r\n")}},
        SegmentsCase{"MarkerLinesTrimmed",
                     "  [visual_element]  \n type: a \n\t[/visual_element]\u00a0",
                     {element_segment(element_of_type("a"))}},
        SegmentsCase{"MarkersAreCaseSensitive",
                     "[Visual_Element]\n[/visual_element]\n",
                     {text_segment("[Visual_Element]\n[/visual_element]\n")}},
        SegmentsCase{"AllKeys",
                     "[visual_element]\ntype: figure\nbbox: 1, 2, 3, 4\ndescription: a chart\n"
                     "title:  Sales \nhtml:\n<div>\n</div>\n[/visual_element]\n",
                     {element_segment(full_element())}},
        SegmentsCase{"NoTypeLine",
                     "[visual_element]\nsome text\n[/visual_element]\n",
                     {element_segment(VisionElement{})}},
        SegmentsCase{"StrayClosingLineIsText",
                     "a\n[/visual_element]\nb",
                     {text_segment("a\n[/visual_element]\nb")}},
        SegmentsCase{"NestedOpeningLineIsBody",
                     "[visual_element]\ntype: a\n[visual_element]\n[/visual_element]\nz",
                     {element_segment(element_of_type("a\n[visual_element]")), text_segment("z")}},
        SegmentsCase{
            "AdjacentElements",
            "[visual_element]\ntype: a\n[/visual_element]\n[visual_element]\n"
            "type: b\n[/visual_element]",
            {element_segment(element_of_type("a")), element_segment(element_of_type("b"))}}),
    [](const testing::TestParamInfo<SegmentsCase>& info) { return std::string(info.param.name); });

// One element's fields from the body lines between the markers.
VisionElement element_from_body(const std::string& body) {
  // Every body in these tests ends with its own line feed, so the closing marker stands on a line
  // of its own.
  VisionGeneration generation = parse_ok("[visual_element]\n" + body + "[/visual_element]\n");
  // element() is null for a text segment, so this rejects both a wrong count and a body that did
  // not come out as one element.
  if (generation.segments.size() != 1 || generation.segments[0].element() == nullptr) {
    ADD_FAILURE() << "expected one element";
    return {};
  }
  return *generation.segments[0].element();
}

// A value runs on until the next key line, keeping blank and indented lines but not the final line
// feed. CRLF becomes LF inside values, and "note:" is no key, so it continues the title.
TEST(VisionBody, ValuesContinueOverLines) {
  EXPECT_EQ(element_from_body("html:\ndiv\n/div\n").html, "div\n/div");
  EXPECT_EQ(element_from_body("html: a\n\n  b\n").html, "a\n\n  b");
  EXPECT_EQ(element_from_body("html: a\r\n b\r\n").html, "a\n b");
  EXPECT_EQ(element_from_body("title: A\nnote: x\n").title, "A\nnote: x");
}

// Before any key, the miscased and spaced lines are dropped and type stays empty. After "type: a"
// they continue its value instead. Leading blanks before a key are allowed, and only the first
// colon splits key from value.
TEST(VisionBody, OnlyExactKeysFollowedByAColonStartAValue) {
  VisionElement element = element_from_body("Type: x\ntype : y\n");
  EXPECT_EQ(element.type, "");
  element = element_from_body("type: a\nType: x\ntype : y\n:type: z\n");
  EXPECT_EQ(element.type, "a\nType: x\ntype : y\n:type: z");
  EXPECT_EQ(element_from_body("   type:x: y\n").type, "x: y");
}

// Fields never named stay absent, while the plain string type is left empty.
TEST(VisionBody, LinesBeforeTheFirstKeyAreDropped) {
  VisionElement element = element_from_body("preamble\nmore\ntitle: T\n");
  EXPECT_EQ(element.title, "T");
  EXPECT_EQ(element.type, "");
  EXPECT_FALSE(element.description.has_value());
  EXPECT_FALSE(element.html.has_value());
  EXPECT_FALSE(element.bbox.has_value());
}

TEST(VisionBody, LaterKeyWins) {
  // A repeated key starts a fresh value rather than continuing the first one, and "bbox: nope"
  // raises no error.
  EXPECT_EQ(element_from_body("type: a\ntype: b\n").type, "b");
  // Only the box value that stands at the end is read.
  EXPECT_EQ(element_from_body("bbox: nope\nbbox: 1,2,3,4\n").bbox, (VisionBBox{1, 2, 3, 4}));
}

// A key with an empty or blank value sets its field to an empty string, unlike the absent fields
// of a key never given.
TEST(VisionBody, EmptyValuesArePresent) {
  VisionElement element = element_from_body("description:\ntitle:   \n");
  EXPECT_EQ(element.description, "");
  EXPECT_EQ(element.title, "");
}

struct BBoxCase {
  const char* value;
  std::optional<VisionBBox> box;  // absent: InvalidBbox with the trimmed value
  const char* error_value;
};

// Empty fields between commas are skipped and blanks around each number are trimmed. A sign and
// leading zeros are allowed, and the 32-bit signed range is kept inclusive. Exactly four numbers
// must remain, with no decimals, no inner blanks and no non-ASCII digits. -2147483647 - 1 spells
// the minimum because the literal 2147483648 does not fit an int.
TEST(VisionBBoxParse, Forms) {
  const BBoxCase cases[] = {
      {"0,0,10,10", VisionBBox{0, 0, 10, 10}, nullptr},
      {"1,,2,3,4", VisionBBox{1, 2, 3, 4}, nullptr},
      {" 1 , 2 , 3 , 4 ", VisionBBox{1, 2, 3, 4}, nullptr},
      {",1,2,3,4,", VisionBBox{1, 2, 3, 4}, nullptr},
      {"-5,+3,0,0", VisionBBox{-5, 3, 0, 0}, nullptr},
      {"007,0,0,0", VisionBBox{7, 0, 0, 0}, nullptr},
      {"2147483647,-2147483648,0,0", VisionBBox{2147483647, -2147483647 - 1, 0, 0}, nullptr},
      {"1,2,3", std::nullopt, "1,2,3"},
      {"1,2,3,4,5", std::nullopt, "1,2,3,4,5"},
      {"1,2,3,2147483648", std::nullopt, "1,2,3,2147483648"},
      {"1,2,3,-2147483649", std::nullopt, "1,2,3,-2147483649"},
      {"1,2,3,99999999999999999999", std::nullopt, "1,2,3,99999999999999999999"},
      {"a,b,c,d", std::nullopt, "a,b,c,d"},
      {"1,2,3,-", std::nullopt, "1,2,3,-"},
      {"1,2,3,+", std::nullopt, "1,2,3,+"},
      {"1,2,3,4.0", std::nullopt, "1,2,3,4.0"},
      {"1 2,3,4,5", std::nullopt, "1 2,3,4,5"},
      {"1,2,3,\xd9\xa4", std::nullopt, "1,2,3,\xd9\xa4"},  // a non-ASCII digit
      {"  1,2,3  ", std::nullopt, "1,2,3"},
      {"", std::nullopt, ""},
  };
  // ASSERT leaves the whole test on a wrong alternative, before std::get could throw. SCOPED_TRACE
  // names the input in each failure.
  for (const BBoxCase& c : cases) {
    SCOPED_TRACE(c.value);
    BBoxResult result = parse_bbox(c.value);
    if (c.box) {
      ASSERT_TRUE(std::holds_alternative<VisionBBox>(result));
      EXPECT_EQ(std::get<VisionBBox>(result), *c.box);
    } else {
      ASSERT_TRUE(std::holds_alternative<VisionParseError>(result));
      EXPECT_EQ(std::get<VisionParseError>(result), VisionParseError::invalid_bbox(c.error_value));
    }
  }
}

// The unclosed offset is the first byte of the opening line, blanks included: "ab\n" puts it at 3,
// not 5. In the fourth case, 17 + 18 + 2 bytes put the second opening line at 37, and the next
// opening line is taken as its body. The box error shows the trimmed value, so an empty one leaves
// a trailing blank after the colon.
TEST(VisionErrors, Texts) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc\n[visual_element]\ntype: x", "unclosed [visual_element] starting at byte offset 4"},
      {"[visual_element]", "unclosed [visual_element] starting at byte offset 0"},
      {"ab\n  [visual_element]\n", "unclosed [visual_element] starting at byte offset 3"},
      // The second element is the one left open.
      {"[visual_element]\n[/visual_element]\nx\n[visual_element]\n[visual_element]\n",
       "unclosed [visual_element] starting at byte offset 37"},
      {"[visual_element]\nbbox: 1,2,3\n[/visual_element]\n", "invalid bbox value: 1,2,3"},
      {"[visual_element]\nbbox:\n[/visual_element]\n", "invalid bbox value: "},
      {"[visual_element]\nbbox:  a,b,c,d \n[/visual_element]\n", "invalid bbox value: a,b,c,d"},
      // A continued box value holds its line feed.
      {"[visual_element]\nbbox: 1,2\n3,4\n[/visual_element]\n", "invalid bbox value: 1,2\n3,4"},
      // The first bad element ends the parse, before a later unclosed one.
      {"[visual_element]\nbbox: x\n[/visual_element]\n[visual_element]\n", "invalid bbox value: x"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_error(text), message);
  }
}

// The errors compare equal to ones built by their factories. parse_bbox trims its own input, just
// as the box line inside a block is trimmed.
TEST(VisionErrors, KindsCarryTheirValues) {
  EXPECT_EQ(std::get<VisionParseError>(parse_vision_generation("x\n[visual_element]")),
            VisionParseError::unclosed_element(2));
  EXPECT_EQ(std::get<VisionParseError>(parse_bbox(" 1,2 ")), VisionParseError::invalid_bbox("1,2"));
}

// Random texts from lines that matter (markers with blanks and CRLF, key
// lines, bad boxes, plain text): every parse ends in a result or one of the
// two errors, text segments are the input's own bytes in order, and an
// unclosed element points at the start of an opening line.
TEST(VisionRandom, ResultsHoldTogether) {
  // The lines include markers padded with blanks, a no-break space or an ideographic space, and
  // CRLF endings. "no line feed" lets the next line's marker start mid-line, where it is not a
  // marker line.
  const std::vector<std::string> lines = {"[visual_element]\n",
                                          " [visual_element]\r\n",
                                          "[/visual_element]\n",
                                          "\t[/visual_element] \n",
                                          "type: table\n",
                                          "bbox: 1, 2, 3, 4\n",
                                          "bbox: 1,2\n",
                                          "html:\n",
                                          "text\n",
                                          "\n",
                                          "\r\n",
                                          "no line feed",
                                          "\u00a0[visual_element]\u3000\n"};
  // The fixed seed makes every run draw the same texts, which the counts checked at the end rely
  // on.
  std::mt19937 random(7);
  int unclosed = 0, parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // From zero to eleven lines, so an empty text is among the inputs.
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) text += lines[random() % lines.size()];
    SCOPED_TRACE(text);
    VisionResult result = parse_vision_generation(text);
    if (auto* error = std::get_if<VisionParseError>(&result)) {
      // Only the unclosed error has a position to check.
      if (error->kind == VisionParseError::Kind::InvalidBbox) continue;
      ++unclosed;
      ASSERT_LT(error->offset, text.size());
      EXPECT_TRUE(error->offset == 0 || text[error->offset - 1] == '\n');
      // With no later line feed, find returns npos and substr takes the rest of the text.
      const std::size_t end = text.find('\n', error->offset);
      EXPECT_NE(text.substr(error->offset, end - error->offset).find("[visual_element]"),
                std::string::npos);
      continue;
    }
    ++parsed;
    // Each text segment is searched for from the end of the one before it, so the segments must
    // occur in the input in order and without overlap. Element segments are not checked.
    std::size_t from = 0;
    for (const VisionSegment& segment : std::get<VisionGeneration>(result).segments) {
      if (const std::string* t = segment.text()) {
        ASSERT_FALSE(t->empty());
        const std::size_t at = text.find(*t, from);
        ASSERT_NE(at, std::string::npos);
        from = at + t->size();
      }
    }
  }
  // Both outcomes must each come up in more than 100 of the 3000 rounds, so both checks above are
  // really exercised.
  EXPECT_GT(unclosed, 100);
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace quenla::parsing::vision
