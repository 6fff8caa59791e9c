// JsonValueScanner against the plain re-parse on valid, invalid and
// truncated JSON, split in many ways, with the caller taking over none, some
// or all of each offered text.
#include "parsing/json_value_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parsing/tool_call_harness.h"

namespace quenla::parsing {
namespace {

using testing::find_valid_json_value_plain;

TEST(IsCompleteJsonValue, AcceptsOneValueWithJsonWhiteSpaceAround) {
  struct Case {
    std::string text;
    bool complete;
  };
  const std::vector<Case> cases = {
      {R"({"a": [1, 2.5, "x\"y"]})", true},
      {" \t\n\r[] \n", true},
      {"\"caf\xC3\xA9\"", true},
      {"-0", true},
      {"null", true},
      {"", false},
      {"   ", false},
      {"{} {}", false},
      {"{\"a\":1", false},
      {"[1,]", false},
      {"\xEF\xBB\xBF{}", false},  // byte-order mark
      {"\xC2\xA0{}", false},      // no-break space is not JSON white space
      {"[1e999]", false},         // overflows a double
      {"\"a\x01\"", false},       // raw control character
      {"\"\\ud800\"", false},     // lone surrogate
      {"{\"a\":1}}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_complete_json_value(c.text), c.complete) << c.text;
}

TEST(IsCompleteJsonValue, RefusesNestingPastTheLimitWithoutRecursing) {
  const std::size_t ok = kMaxJsonValueDepth;
  EXPECT_TRUE(is_complete_json_value(std::string(ok, '[') + std::string(ok, ']')));
  EXPECT_FALSE(is_complete_json_value(std::string(ok + 1, '[') + std::string(ok + 1, ']')));
  const std::size_t deep = 1'000'000;
  EXPECT_FALSE(is_complete_json_value(std::string(deep, '[') + std::string(deep, ']')));
}

std::vector<std::string> corpus() {
  std::vector<std::string> texts = {
      // valid, alone or with text after the value
      R"({"query": "x", "n": [1, {"b": null}], "s": "q\"uo\\te\\"})",
      R"({"a":{"b":{"c":[[],[{}]]}}} trailing)",
      R"("a string with \"escapes\" and \\ and \u00e9 and \ud83d\ude00")",
      R"(  "x" , "y")",
      "[\"caf\xC3\xA9 \xE2\x80\x83 \xF0\x9F\x98\x80\"]",
      "\n\t [true, false, null, -1.5e3, 0]",
      "42}",
      "-7, 8",
      "true}",
      "false ",
      "null",
      " 1",
      "{}",
      "[]",
      "\"\"",
      // invalid
      R"({"a" 1})",
      "[1,]x]",
      "{]",
      "[}]",
      "\"a\x01\" ",
      "[1e999] ",
      "\xEF\xBB\xBF{}",
      "\xC2\xA0{}",
      "nul x",
      "tru",
      "-x",
      "'single'",
      "{\"a\":1}}",
      "[\"\\ud800\"]",
      "abc",
      "}",
      // truncated
      R"({"query": "x", "n": [1, {"b": nu)",
      R"(["unterminated \" string)",
      "[[[[",
      "\"\\",
      "-",
      "fals",
  };
  // At the limit, and past it (where only the end is found): brackets in
  // strings do not count, and neither does what follows the value.
  const std::string open(kMaxJsonValueDepth, '[');
  const std::string close(kMaxJsonValueDepth, ']');
  texts.push_back(open + close);
  texts.push_back(open + "[" + close + "]");
  texts.push_back("{\"a\": " + open + R"("]\"]", {"b": "}"})" + close + "}]}  ,{");
  texts.push_back(open + "[[" + close);
  return texts;
}

// Splits `text` into pieces of 1 to `max_piece` bytes (whole characters).
std::vector<std::string> split(const std::string& text, std::mt19937& rng, std::size_t max_piece) {
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = std::uniform_int_distribution<std::size_t>(1, max_piece)(rng);
    len = std::min(len, text.size() - i);
    while (i + len < text.size() && !util::is_char_boundary(text, i + len)) ++len;
    pieces.push_back(text.substr(i, len));
    i += len;
  }
  return pieces;
}

enum class TakeOver { None, All, Some };

// Offers the pieces as the tool-call parser does and compares both measures
// at every call.
void compare(const std::string& text, const std::vector<std::string>& pieces, TakeOver take,
             std::mt19937& rng) {
  JsonValueScanner scanner;
  std::string so_far;
  std::string pending;
  for (const auto& piece : pieces) {
    pending += piece;
    const auto expected = find_valid_json_value_plain(so_far, pending);
    const auto actual = scanner.find(so_far, pending);
    ASSERT_EQ(actual, expected) << "text: " << text << "\nso far: " << so_far
                                << "\npending: " << pending;
    if (actual) return;
    std::size_t n = 0;
    if (take == TakeOver::All) n = pending.size();
    if (take == TakeOver::Some) {
      n = std::uniform_int_distribution<std::size_t>(0, pending.size())(rng);
      while (!util::is_char_boundary(pending, n)) ++n;
    }
    so_far += pending.substr(0, n);
    pending.erase(0, n);
  }
}

TEST(JsonValueScanner, MatchesThePlainMeasureHoweverTheTextArrives) {
  std::mt19937 rng(12345);
  for (const auto& text : corpus()) {
    if (text.size() > 200) {
      // The oracle is quadratic in what it is offered at once.
      compare(text, {text}, TakeOver::None, rng);
      compare(text, split(text, rng, 64), TakeOver::All, rng);
      continue;
    }
    for (TakeOver take : {TakeOver::None, TakeOver::All, TakeOver::Some}) {
      compare(text, {text}, take, rng);
      compare(text, split(text, rng, 1), take, rng);
      for (int round = 0; round < 20; ++round) compare(text, split(text, rng, 7), take, rng);
    }
  }
}

TEST(JsonValueScanner, StartsAfreshAfterAValue) {
  JsonValueScanner scanner;
  EXPECT_EQ(scanner.find("", R"({"a": 1}, [2])"), JsonValueEnd{8});
  EXPECT_EQ(scanner.find("", " [2]"), JsonValueEnd{4});
  EXPECT_EQ(scanner.find("", "\"x"), std::nullopt);
  scanner.reset();
  EXPECT_EQ(scanner.find("", "7"), JsonValueEnd{1});
  const std::string deep =
      std::string(kMaxJsonValueDepth + 1, '[') + "x" + std::string(kMaxJsonValueDepth + 1, ']');
  EXPECT_EQ(scanner.find("", deep + "[]"), (JsonValueEnd{deep.size(), false}))
      << "past the limit the end is found, and what lies inside is not checked";
  EXPECT_EQ(scanner.find("", "[]"), JsonValueEnd{2});
}

}  // namespace
}  // namespace quenla::parsing
