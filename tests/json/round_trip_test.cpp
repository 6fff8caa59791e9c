// Randomised checks of the parser and the writer against each other:
// writing is a fixed point of parse-then-write, numbers survive exactly,
// and mutated texts never crash the parser.
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"
#include "util/utf8.h"

namespace quenla::json {
namespace {

// Builds random JsonValue trees from a seeded 64-bit Mersenne Twister, so a given seed yields the
// same sequence of trees on every run.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  JsonValue value(int depth) {
    // At depth 0 only cases 0 to 5 can come up, so only scalars are made; above it, cases 6 and 7
    // add arrays and objects, and value(4) nests at most four containers deep.
    switch (pick(depth > 0 ? 8 : 6)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        // The raw 64-bit draw cast to int64_t is negative about half the time, while case 4 keeps
        // values above INT64_MAX that the signed kind cannot hold.
        return static_cast<std::int64_t>(rng_());
      case 3:
        return static_cast<std::uint64_t>(rng_());
      case 4:
        return finite_double();
      case 5:
        return text();
      case 6: {
        JsonValue a = JsonValue::array();
        for (int i = pick(4); i > 0; --i) a.push_back(value(depth - 1));
        return a;
      }
      default: {
        JsonValue o = JsonValue::object();
        // A key drawn twice overwrites its earlier member, so an object can end up with fewer
        // members than pick(4) chose.
        for (int i = pick(4); i > 0; --i) o[text()] = value(depth - 1);
        return o;
      }
    }
  }

  std::string text() {
    // The pieces are quotes, backslashes, control bytes, DEL, multibyte UTF-8, structural
    // characters and a literal backslash-u sequence, all of which the writer must escape or copy
    // correctly.
    static const char* pieces[] = {"a", "\"", "\\", "\n", "\x01", "\x1f", "/", "\x7f",
                                   "é", "😀",  ",",  ":",  "{",    "]",    " ", "\\u0000"};
    std::string s;
    for (int i = pick(6); i > 0; --i) s += pieces[pick(16)];
    return s;
  }

  double finite_double() {
    for (;;) {
      // Reinterpreting random bits reaches subnormals, negative zero and extreme exponents;
      // non-finite values are drawn again, and one in four is rounded so that integral doubles
      // such as 2.0 are tested too.
      double d = std::bit_cast<double>(static_cast<std::uint64_t>(rng_()));
      if (std::isfinite(d)) return pick(4) == 0 ? std::round(d) : d;
    }
  }

  // n must be positive, since a zero n would divide by zero.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

 private:
  std::mt19937_64 rng_;
};

// Equal, with doubles compared bit for bit (-0.0 is not 0.0, 2.0 is not 2).
// Non-negative integers may come back as the unsigned kind.
bool same_bits(const JsonValue& a, const JsonValue& b) {
  // This test comes first, so that 2.0 and 2 differ even though nlohmann's == would count them
  // equal.
  if (a.is_number_float() != b.is_number_float()) return false;
  if (a.is_number_float()) {
    // Comparing bits separates -0.0 from 0.0, which == treats as equal.
    return std::bit_cast<std::uint64_t>(a.get<double>()) ==
           std::bit_cast<std::uint64_t>(b.get<double>());
  }
  if (a.is_array() || a.is_object()) {
    if (a.type() != b.type() || a.size() != b.size()) return false;
    auto i = a.begin();
    auto j = b.begin();
    // The sizes already match, so j stays in range while it moves in step with i.
    for (; i != a.end(); ++i, ++j) {
      if (a.is_object() && i.key() != j.key()) return false;
      if (!same_bits(*i, *j)) return false;
    }
    return true;
  }
  // Integers reach nlohmann's ==, which compares signed and unsigned by value, so a non-negative
  // integer read back as unsigned still counts as the same.
  return a == b;
}

TEST(RoundTrip, WriteParseWriteIsAFixedPoint) {
  Generator gen(12345);
  for (int i = 0; i < 3000; ++i) {
    JsonValue v = gen.value(4);
    std::string text = write_json(v).value();
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.ok()) << text << "\n" << parsed.error().message;
    // Integral doubles come back as doubles, integers as integers.
    EXPECT_TRUE(same_bits(*parsed, v)) << text;
    EXPECT_EQ(write_json(*parsed).value(), text);
    // The canonical form parses to the same value.
    auto spaced = parse_json(add_spaces_to_json_encoding(text));
    ASSERT_TRUE(spaced.ok()) << text;
    EXPECT_EQ(write_json(*spaced).value(), text);
  }
}

TEST(RoundTrip, MutatedTextsNeverCrash) {
  Generator gen(777);
  std::mt19937 rng(99);
  // sizeof bytes - 1 leaves out the terminating NUL; the set includes a byte order mark and a byte
  // that is never valid UTF-8.
  const char bytes[] = "{}[]\",:\\0123456789.eE+-tfnul \xC3\xA9\xFF\xEF\xBB\xBF";
  for (int i = 0; i < 3000; ++i) {
    std::string text = write_json(gen.value(3)).value();
    // m runs from rng() % 4 down to 0, so each text gets one to four edits; a draw of 3 gives
    // four.
    for (int m = static_cast<int>(rng() % 4); m >= 0; --m) {
      // at may equal the size, which is the end of the text: an insertion there appends, while an
      // erase or a replacement is skipped.
      std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0:
          text.insert(at, 1, bytes[rng() % (sizeof bytes - 1)]);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = bytes[rng() % (sizeof bytes - 1)];
      }
    }
    auto parsed = parse_json(text);
    if (parsed.ok()) {
      std::string once = write_json(*parsed).value();
      EXPECT_EQ(write_json(parse_json(once).value()).value(), once);
    } else {
      // The mutations can leave invalid bytes in the text, and the message that quotes it must
      // still be valid UTF-8.
      EXPECT_TRUE(util::is_valid_utf8(parsed.error().message)) << parsed.error().message;
    }
  }
}

}  // namespace
}  // namespace quenla::json
