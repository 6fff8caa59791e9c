/*
 * Tests the writers. format_double gives the shortest text that reads back as the same double, in
 * fixed notation over a middle range and in exponent form outside it. write_json writes compact
 * text, escaping strings and writing NaN and infinity as null. write_canonical_json and
 * append_canonical_json must match the compact text with add_spaces_to_json_encoding applied. A
 * tree deeper than kMaxDepth is refused, and the later tests cover where escapes may fall and that
 * only structural separators get spaces.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "json/json.h"

namespace quenla::json {
namespace {

// The cases mark the edges of the fixed range: 1e15 and 9999999999999998.0 are written in full,
// while 1e16 switches to an exponent. At the small end, 0.00001 stays fixed while 9.99e-6 does
// not. Integral values keep ".0", and exponents carry no plus sign or leading zero.
TEST(FormatDouble, ShortestRoundTripWithFixedRange) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {123456.789, "123456.789"},
      {-2.5e-300, "-2.5e-300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {-12.0, "-12.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.value), c.text);
    // The == here treats -0.0 as equal to 0.0, so only the text check above tells the two zeros
    // apart.
    EXPECT_EQ(std::strtod(format_double(c.value).c_str(), nullptr), c.value) << c.text;
  }
}

TEST(WriteJson, CompactTexts) {
  struct Case {
    JsonValue value;
    const char* text;
  };
  const Case cases[] = {
      {JsonValue(nullptr), "null"},
      {JsonValue(true), "true"},
      {JsonValue(-5), "-5"},
      {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {JsonValue(2.0), "2.0"},
      {JsonValue(std::nan("")), "null"},
      {JsonValue(std::numeric_limits<double>::infinity()), "null"},
      {JsonValue::object(), "{}"},
      {JsonValue::array(), "[]"},
      {JsonValue::parse(R"({"b":1,"a":[{"c":"d"},[]]})"), R"({"b":1,"a":[{"c":"d"},[]]})"},
      {JsonValue("q\"b\\t\t\n\r\b\f\x01\x1b\x7f/é"),
       "\"q\\\"b\\\\t\\t\\n\\r\\b\\f\\u0001\\u001b\x7f/é\""},
      // Invalid UTF-8 is copied byte for byte.
      {JsonValue(std::string("a\xFF\xC0z")), "\"a\xFF\xC0z\""},
      {JsonValue(std::string("nul\0x", 5)), "\"nul\\u0000x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(c.value).value(), c.text);
    // The canonical text, written in one pass, is the compact one with its
    // blanks added, strings holding commas, colons and quotes included.
    EXPECT_EQ(write_canonical_json(c.value).value(), add_spaces_to_json_encoding(c.text));
  }
  // Keys and strings hold colons, commas, quotes and a backslash, so spaces may go only after
  // structural separators.
  const JsonValue nested =
      JsonValue::parse(R"({"a:b":["x,\"y",{"":[]}],"q\\":{"k":1.5,"l":[null,true]}})");
  EXPECT_EQ(write_canonical_json(nested).value(),
            add_spaces_to_json_encoding(write_json(nested).value()));
  std::string appended = "prefix ";
  // append_canonical_json adds to the text already in the string and keeps that text in front.
  ASSERT_TRUE(append_canonical_json(appended, nested).ok());
  EXPECT_EQ(appended, "prefix " + write_canonical_json(nested).value());
}

TEST(WriteJson, NestingLimitIsAnError) {
  // The root array plus kMaxDepth pushed arrays makes kMaxDepth + 1 levels, one more than the
  // writer accepts.
  JsonValue deep = JsonValue::array();
  JsonValue* cur = &deep;
  for (std::size_t i = 0; i < kMaxDepth; ++i) {
    cur->push_back(JsonValue::array());
    // cur moves into the newly pushed element, and its parent is never pushed to again, so the
    // pointer stays valid.
    cur = &cur->back();
  }
  auto written = write_json(deep);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "recursion limit exceeded");
  // deep[0] sits exactly at kMaxDepth levels, the deepest the writer accepts.
  EXPECT_TRUE(write_json(deep[0]).ok());
  // within_depth_limit says beforehand what the writer will refuse.
  EXPECT_FALSE(within_depth_limit(deep));
  EXPECT_TRUE(within_depth_limit(deep[0]));
  EXPECT_TRUE(within_depth_limit(JsonValue("scalar")));
  std::string text;
  EXPECT_FALSE(append_canonical_json(text, deep).ok());
}

TEST(JsonEscapeString, Table) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"", ""},
      {"\"\\\t\x01", "\\\"\\\\\\t\\u0001"},
      {"héllo wörld", "héllo wörld"},
      {"a/b\x7f", "a/b\x7f"},
      {"\x1b", "\\u001b"},
      {"\x1f", "\\u001f"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape_string(c.input), c.output) << c.input;
}

// Long texts are scanned several bytes at a time: a byte to escape is found
// at every position and beside every kind of byte that is kept as it is.
TEST(JsonEscapeString, EveryPositionOfLongTexts) {
  const std::pair<char, std::string> escaped[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}};
  // The fillers are bytes kept as they are that lie next to escaped ones in value: space just
  // above 0x1F, '!' and '#' around '"', '[' and ']' around '\\'. DEL, a UTF-8 lead byte and 0xFF
  // are included too.
  for (const char filler : {'a', ' ', '!', '#', '[', ']', '\x7f', '\xc3', '\xff'}) {
    for (const auto& [byte, escape] : escaped) {
      for (std::size_t at = 0; at < 19; ++at) {
        std::string text(19, filler);
        text[at] = byte;
        const std::string expected =
            std::string(at, filler) + escape + std::string(18 - at, filler);
        EXPECT_EQ(json_escape_string(text), expected) << int(filler) << " " << at;
      }
    }
    EXPECT_EQ(json_escape_string(std::string(19, filler)), std::string(19, filler));
  }
}

// The escaped quote and the escaped trailing backslash check that string state is tracked through
// escapes, so that the quote after "\\" closes the string.
TEST(AddSpaces, OnlyStructuralCommasAndColons) {
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {R"({"a":"x,y:z"})", R"({"a": "x,y:z"})"},
      {R"({"a":"q\"s,t","b":[1,2]})", R"({"a": "q\"s,t", "b": [1, 2]})"},
      {R"({"a":"\\","b":1})", R"({"a": "\\", "b": 1})"},
      {R"([{},[],""])", R"([{}, [], ""])"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(add_spaces_to_json_encoding(c.input), c.output);
  EXPECT_EQ(write_canonical_json(JsonValue::parse(R"({"k":[1,{"x":null}]})")).value(),
            R"({"k": [1, {"x": null}]})");
}

}  // namespace
}  // namespace quenla::json
