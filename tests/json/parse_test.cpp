#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/object_builder.h"
#include "util/utf8.h"

namespace quenla::json {
namespace {

std::string round_trip(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return "error: " + parsed.error().message;
  return write_json(*parsed).value();
}

TEST(ParseJson, AcceptsOneValueWithWhiteSpace) {
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {" {\"a\" : [1, 2.5, \"x\", true, null]}\n", R"({"a":[1,2.5,"x",true,null]})"},
      {"\t\r\n 7 ", "7"},
      {"1e2", "100.0"},
      {"1.50", "1.5"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"{ }", "{}"},
      {"\"\\u00e9\\ud83d\\ude00\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.input), c.output) << c.input;
}

TEST(ParseJson, RefusesEverythingButOneValue) {
  const char* bad[] = {
      "",        " ",       "{} x", "[1,]",     "{\"a\":1,}", "01",    "\xEF\xBB\xBF{}", "// c\n{}",
      "{\"a\"}", "[1] [2]", "'a'",  "\"\xFF\"", "NaN",        "1e400", "{\"a\":1",
  };
  for (const char* text : bad) {
    auto parsed = parse_json(text);
    EXPECT_FALSE(parsed.ok()) << text;
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.error().message.empty()) << text;
    }
  }
  EXPECT_EQ(parse_json("\xEF\xBB\xBF{}").error().message, "byte order mark is not allowed");
  EXPECT_EQ(parse_json("").error().message.find("[json.exception"), std::string::npos);
  // Messages quote the input; an ill-formed byte must not make them ill-formed.
  EXPECT_TRUE(util::is_valid_utf8(parse_json("\"\xFF\"").error().message));
}

TEST(ParseJson, RepeatedKeyKeepsFirstPositionAndLastValue) {
  EXPECT_EQ(round_trip(R"({"a":1,"b":2,"a":{"x":[3]}})"), R"({"a":{"x":[3]},"b":2})");
  // Past the short linear scan, the hash index must agree.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"last\",\"k39\":null}";
  auto parsed = parse_json(text).value();
  ASSERT_EQ(parsed.size(), 40u);
  auto it = parsed.items().begin();
  for (int i = 0; i < 3; ++i) ++it;
  EXPECT_EQ(it.key(), "k3");
  EXPECT_EQ(it.value(), "last");
  EXPECT_TRUE(parsed["k39"].is_null());
}

TEST(ParseJson, NestingLimit) {
  std::string ok(kMaxDepth, '[');
  ok += std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse_json(ok).ok());

  std::string too_deep(kMaxDepth + 1, '[');
  too_deep += std::string(kMaxDepth + 1, ']');
  EXPECT_EQ(parse_json(too_deep).error().message, "recursion limit exceeded");
  // A smaller limit holds for short, plain texts too.
  EXPECT_TRUE(parse_json(R"({"a": [1]})", 2).ok());
  EXPECT_EQ(parse_json(R"({"a": [1]})", 1).error().message, "recursion limit exceeded");

  // Unbalanced and enormous: an error, never a crash.
  EXPECT_FALSE(parse_json(std::string(100000, '[')).ok());
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_json(objects).error().message, "recursion limit exceeded");
}

// The value with the form of every number: nlohmann's == compares numbers
// of different forms by value.
std::string with_forms(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::array: {
      std::string out = "[";
      for (const JsonValue& item : v) out += with_forms(item) + ",";
      return out + "]";
    }
    case JsonValue::value_t::object: {
      std::string out = "{";
      for (const auto& [key, item] : v.items()) out += key + ":" + with_forms(item) + ",";
      return out + "}";
    }
    case JsonValue::value_t::number_integer:
      return "i" + v.dump();
    case JsonValue::value_t::number_unsigned:
      return "u" + v.dump();
    case JsonValue::value_t::number_float:
      return "f" + v.dump();
    default:
      return v.dump();
  }
}

// Texts for the fast readers, which must agree with the reference parser
// on each: numbers, strings, keys, errors, nesting and length.
std::vector<std::string> agreement_texts() {
  std::string deep_ok(kMaxDepth, '[');
  deep_ok += "-0" + std::string(kMaxDepth, ']');
  std::string deep_bad_tail(kMaxDepth + 1, '{');
  deep_bad_tail += "x";
  std::vector<std::string> texts = {
      // numbers in every form, signed zeros among them
      "[0, -0, 0.0, -0.0, 1, -1, 1e2, 1E-2, 1.5e+3, 5e-324, 1e-999, 9223372036854775807,"
      " 9223372036854775808, 18446744073709551615, 18446744073709551616,"
      " -9223372036854775808, -9223372036854775809, 0.1, 123456789012345678901234567890]",
      R"({"count": 0, "date": "2024-01-05", "n": -0})",
      R"({"count": 0, "list": [0, 10, 100]})",
      "0",
      "-0",
      "\"a\"",
      "true",
      "null",
      // strings: escapes, surrogates, control characters, UTF-8
      R"(["\u0000\n\t\"\\\/", "\ud83d\ude00", "\u00e9", "\ud800", "\udc00x"])",
      "[\"\x01\"]",
      "[\"\xC3\xA9\xE2\x82\xAC\"]",
      "[\"\xC3\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"a\\x\"]",
      // objects: repeated keys, empty keys, keys with escapes
      R"({"a":1,"b":2,"a":{"x":[3]},"":4,"\u0061":5})",
      // malformed and trailing text
      "",
      " ",
      "[1,]",
      "{\"a\":1,}",
      "01",
      "{} x",
      "[1] [2]",
      "NaN",
      "1e400",
      "-",
      "[",
      "tru",
      "{\"a\"}",
      "\"\xFF\"",
      "[1 2]",
      "{\"a\" 1}",
      // nesting at and past the limit, past it before a syntax error
      deep_ok,
      deep_bad_tail,
      std::string(3000, '[') + std::string(3000, ']'),
      // either side of the length the fast path reads
      "[" + std::string(64 * 1024 - 5, ' ') + "0.5]",
      "[" + std::string(64 * 1024 - 4, ' ') + "0.5]",
  };
  // plain texts, read and written by a scan without a parser, and texts just past
  // what it takes: white space, literals, numbers of every length and form,
  // UTF-8 and DEL in strings, nesting and key counts either side of its
  // limits, unfinished texts and trailing text
  const std::vector<std::string> plain = {
      " \t\r\n{ \"a\" :[ true ,false,null , {} ,[ ] ] ,\"\":\"\" } \n",
      R"([1.5, 2.50, -0.25, 1e2, 1E-7, -1.5e+300, 0.1, 0.0, -0.0, 1e-400, 1e400])",
      "[123456789012345678, -123456789012345678, 1234567890123456789, 10, -7]",
      "[\"caf\xC3\xA9 \xF0\x9F\x98\x80\", \"\x7F\", \"\xC3\x28\", \"\xF4\x90\x80\x80\"]",
      // a byte that ends the plain run past the first eight of a string
      "[\"abcdefghijk\x01lmnop\", \"abcdefghijklmnopqrstuvwxyz0123456789\"]",
      R"(["abcdefghijk\nlmnop", "abcdefghijklmnop\"qr"])",
      "[\"abcdefghijklmnopq\xC3\xA9rstuvwxyz\", \"abcdefghijklmnopq\xC3\"]",
      // the same past the first sixteen bytes, and past thirty-two
      "[\"abcdefghijklmnopqrstuvw\x1Fxyz\"]",
      R"(["abcdefghijklmnopqrstuvwxyz0123456789\tABC", "abcdefghijklmnopqrstuvwxyz\u0041"])",
      "[\"abcdefghijklmnopqrstuvwxyz0123456789\xE2\x82\xAC\", \"abcdefghijklmnopqrstuvwx\xFF\"]",
      std::string(32, '[') + std::string(32, ']'),
      std::string(33, '[') + std::string(33, ']'),
      "{\"a\": 1}}",
      "[1, 2",
      "{\"a\": }",
      "{\"a\" 1}",
      "[-]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[+1]",
      "nul",
      "\"open",
  };
  texts.insert(texts.end(), plain.begin(), plain.end());
  for (const int keys : {63, 64, 65, 130}) {
    std::string object = "{\"outer\": {";
    for (int i = 0; i < keys; ++i)
      object += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    object.back() = '}';
    texts.push_back(object + ", \"k0\": {\"k1\": 1}}");
  }
  return texts;
}

// parse_json reads most texts by its fast path and falls back on the
// reference parser; both must give the same values, forms and errors.
TEST(ParseJson, FastPathAgreesWithReference) {
  for (const std::string& text : agreement_texts()) {
    auto fast = parse_json(text);
    auto reference = parse_json_reference(text);
    ASSERT_EQ(fast.ok(), reference.ok()) << text;
    if (fast.ok()) {
      EXPECT_EQ(with_forms(*fast), with_forms(*reference)) << text;
    } else {
      EXPECT_EQ(fast.error().message, reference.error().message) << text;
    }
  }
}

// The canonical text written straight from the text: the bytes of the
// tree's writer over the reference parse, or its error.
TEST(CanonicalJsonOfText, AgreesWithTheTree) {
  std::vector<std::string> texts = agreement_texts();
  // repeated keys: nested, in sibling objects, in an object too large to
  // search, and a key repeated only across levels
  texts.push_back(R"({"a": {"b": 1, "c": 2, "b": 3}, "d": [{"e": 1}, {"e": 2}], "e": 0})");
  texts.push_back(R"({"a": {"a": {"a": 1}}, "b": 2})");
  std::string many = "{";
  for (int i = 0; i < 100; ++i)
    many += "\"k" + std::to_string(i % 70) + "\": " + std::to_string(i) + ",";
  many.back() = '}';
  texts.push_back(many);
  texts.push_back("\xEF\xBB\xBF{}");
  // canonical already, and texts that leave the canonical form only at
  // their last piece or past it
  texts.push_back(R"({"a": [1, -2, 4.2, "x\u00e9y"], "b": {"c": true, "d": null}, "e": []})");
  texts.push_back("{\"a\": \"caf\xC3\xA9\", \"b\": [1e-07, 0.5]}");
  texts.push_back(R"({"a": [1, 2],"b": 3})");
  texts.push_back(R"({"a": [1, 2], "b": 3.0})");
  texts.push_back(R"({"a": [1, 2], "b": 3} )");
  texts.push_back(R"( {"a": 1})");
  texts.push_back(R"({"a":1})");
  // doubles written longer than they are read, well past the room made at
  // the first difference
  std::string doubles = "[";
  for (int i = 0; i < 120; ++i) doubles += "1E5,";
  doubles += "7e1]";
  texts.push_back(doubles);
  for (const std::string& text : texts) {
    std::string fast = "prefix ";
    auto written = append_canonical_json_of_text(fast, text);
    auto reference = parse_json_reference(text);
    ASSERT_EQ(written.ok(), reference.ok()) << text;
    if (written.ok()) {
      const std::string canonical = write_canonical_json(*reference).value();
      EXPECT_EQ(fast, "prefix " + canonical) << text;
      // Not copied only where the text is its own canonical text.
      std::string unless_same = "prefix ";
      auto form = canonical_json_of_text(unless_same, text);
      ASSERT_TRUE(form.ok()) << text;
      if (*form == CanonicalText::Same) {
        EXPECT_EQ(text, canonical);
        EXPECT_EQ(unless_same, "prefix ") << text;
      } else {
        EXPECT_EQ(unless_same, fast) << text;
      }
    } else {
      EXPECT_EQ(written.error().message, reference.error().message) << text;
    }
  }
}

// A plain text in canonical form is recognised as such, not copied.
TEST(CanonicalJsonOfText, KnowsACanonicalTextAsSame) {
  for (const std::string& text : {
           std::string(R"({"a": [1, -2, 4.2, "x y"], "b": {"c": true, "d": null}, "e": [], "f": {}})"),
           std::string("[\"caf\xC3\xA9\", 1e-7, 0.5, false]"),
           std::string("\"abcdefghijklmnopqrstuvwxyz0123456789\""),
           std::string("-7"),
       }) {
    std::string out;
    auto form = canonical_json_of_text(out, text);
    ASSERT_TRUE(form.ok()) << text;
    EXPECT_EQ(*form, CanonicalText::Same) << text;
    EXPECT_EQ(out, "") << text;
  }
}

TEST(ObjectBuilder, ReplacesInPlaceAndAppends) {
  JsonValue obj = JsonValue::object();
  ObjectBuilder b(obj);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20; ++i) b.insert("k" + std::to_string(i), round * 100 + i);
  }
  b.insert("new", true);
  ASSERT_EQ(obj.size(), 21u);
  EXPECT_EQ(write_json(obj).value().substr(0, 22), R"({"k0":100,"k1":101,"k2)");
  EXPECT_EQ(obj.back(), true);
}

// Freeing a tree's members leaves an empty container of its kind (or the
// scalar as it was), at any depth: deeper than the levels freed one by one
// as well.
TEST(FreeMembers, LeavesTheContainerEmpty) {
  const std::string deep = std::string(400, '[') + std::string(400, ']');
  const std::string deep_objects = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += R"({"k": [1, "s", )";
    text += "{}";
    for (int i = 0; i < 200; ++i) text += "]}";
    return text;
  }();
  struct Case {
    std::string text;
    std::string left;
  } cases[] = {
      {"5", "5"},
      {R"("text")", R"("text")"},
      {"[]", "[]"},
      {R"([1, "a", [2, [3, {"x": [4]}]], {}])", "[]"},
      {R"({"a": {"b": {"c": "long enough to be kept on the heap"}}, "d": [null, true]})", "{}"},
      {deep, "[]"},
      {deep_objects, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    JsonValue value = parse_json(c.text).value();
    free_members(value);
    EXPECT_EQ(write_json(value).value(), c.left);
  }
}

}  // namespace
}  // namespace quenla::json
