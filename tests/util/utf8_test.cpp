#include "util/utf8.h"

#include "scalar_utf8.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quenla::util {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

using oracle::scalar_decode_lossy;
using oracle::scalar_valid_prefix;

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += decode_at(text, i).length) ++n;
  return n;
}

// Every reading of `text` agrees with the oracle.
void expect_same_as_scalar(std::string_view text) {
  SCOPED_TRACE(testing::PrintToString(std::string(text)));
  const std::string expected = scalar_decode_lossy(text);
  ASSERT_EQ(decode_lossy(text), expected);
  std::string scratch;
  ASSERT_EQ(decode_lossy_view(text, scratch), expected);
  std::string appended = "x";
  append_lossy(appended, text);
  ASSERT_EQ(appended, "x" + expected);
  const std::size_t prefix = scalar_valid_prefix(text);
  ASSERT_EQ(valid_utf8_prefix(text), prefix);
  ASSERT_EQ(valid_utf8_prefix_words(text), prefix);
  ASSERT_EQ(is_valid_utf8(text), prefix == text.size());
  ASSERT_EQ(count_scalars(text), scalar_count(text));
}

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

// The ill-formed sequences of Unicode's table, and valid characters of every
// length, at every offset of ASCII text long enough to hold several 32-byte
// blocks: every word and block boundary falls inside or next to one of them.
TEST(Utf8, FastReadingMatchesScalarAtEveryOffset) {
  const std::string inserts[] = {
      "\x80",
      "\xBF\x80",
      "\xC0\xAF",
      "\xC1\xBF",
      "\xC2",
      "\xE0\x80\xAF",
      "\xE0\xA0",
      "\xED\xA0\x80",
      "\xEF\xBF",
      "\xF0\x8F\xBF\xBF",
      "\xF0\x9F\x98",
      "\xF4\x90\x80",
      "\xF5\x80",
      "\xFE",
      "\xFF\xFF",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xED\x9F\xBF",
      "\xF0\x9F\x98\x80",
      "\xF4\x8F\xBF\xBF",
  };
  for (const std::string& base :
       {std::string(100, 'a'), std::string(70, 'a') + "\xC3\xA9" + std::string(30, 'b')}) {
    for (const std::string& insert : inserts) {
      for (std::size_t at = 0; at <= base.size(); ++at) {
        std::string text = base;
        text.insert(at, insert);
        expect_same_as_scalar(text);
        expect_same_as_scalar(std::string_view(text).substr(0, at + insert.size()));
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// append_lossy checks ASCII 16 KiB at a time: a non-ASCII or ill-formed
// sequence on either side of a chunk's end, or across it, is still read.
TEST(Utf8, AppendLossyAcrossChunkEnds) {
  constexpr std::size_t kChunk = 16 * 1024;
  for (const std::size_t at : {kChunk - 3, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk - 2}) {
    for (const std::string& insert : {std::string("\xC3\xA9"), std::string("\xF0\x9F\x98\x80"),
                                      std::string("\xE2\x82"), std::string("\xFF")}) {
      std::string text(3 * kChunk, 'a');
      text.insert(at, insert);
      expect_same_as_scalar(text);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// The checked copies go 16 KiB at a time too: a stop byte or a high byte in
// any chunk fails the whole copy (the string one keeps what it held), and a
// text without one is copied whole.
TEST(Utf8, CheckedCopiesAcrossChunkEnds) {
  constexpr std::size_t kChunk = 16 * 1024;
  const std::string base(3 * kChunk, 'a');
  std::vector<char> room(base.size() + 1);
  std::string out = "held";
  ASSERT_TRUE(append_if_ascii_without(out, base, '<'));
  EXPECT_EQ(out, "held" + base);
  ASSERT_TRUE(copy_if_ascii_without(room.data(), base, '<'));
  EXPECT_EQ(std::string_view(room.data(), base.size()), base);
  for (const std::size_t at : {std::size_t{0}, kChunk - 1, kChunk, 2 * kChunk + 5, base.size()}) {
    for (const char bad : {'<', '\x80'}) {
      std::string text = base;
      text.insert(at, 1, bad);
      out = "held";
      EXPECT_FALSE(append_if_ascii_without(out, text, '<')) << at;
      EXPECT_EQ(out, "held") << at;
      room.resize(text.size());
      EXPECT_FALSE(copy_if_ascii_without(room.data(), text, '<')) << at;
    }
  }
}
// Random texts of three kinds: any bytes; ASCII with a few high bytes; and
// well-formed text of mixed lengths with a few bytes changed.
TEST(Utf8, FastReadingMatchesScalarOnRandomBytes) {
  std::mt19937 rng(20240611);
  const std::string pieces[] = {"a", " ", "<", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t size = rng() % 200;
    std::string text;
    switch (round % 3) {
      case 0:
        for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>(rng()));
        break;
      case 1:
        for (std::size_t i = 0; i < size; ++i) {
          text.push_back(static_cast<char>(rng() % 16 == 0 ? 0x80 | rng() : 0x20 + rng() % 0x5F));
        }
        break;
      default:
        while (text.size() < size) text += pieces[rng() % std::size(pieces)];
        for (int k = rng() % 3; k > 0 && !text.empty(); --k) {
          text[rng() % text.size()] = static_cast<char>(rng());
        }
        break;
    }
    expect_same_as_scalar(text);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Each vector width (the CPU's best, SSE2, bytes one by one) finds the first
// byte that ends an ASCII run at every offset of a text long enough for
// several 128-byte rounds, and at every length up to it.
TEST(Utf8, AsciiRunEndsAtTheFirstStopOrHighByte) {
  const SimdLevel levels[] = {SimdLevel::Best, SimdLevel::Sse2, SimdLevel::Scalar};
  struct Case {
    char stop;
    std::string insert;
  };
  const Case cases[] = {{'<', "<"},
                        {'<', "\x80"},
                        {'<', "\xC3\xA9"},
                        {'<', "\xFF"},
                        {'\0', std::string(1, '\0')},
                        {'\x7F', "\x7F"}};
  const std::string base(300, 'a');
  for (const SimdLevel level : levels) {
    for (const Case& c : cases) {
      for (std::size_t at = 0; at <= base.size(); ++at) {
        std::string text = base;
        text.insert(at, c.insert);
        ASSERT_EQ(ascii_run_without(text, c.stop, level), at)
            << static_cast<int>(level) << " " << at;
        // The stop byte of another case is plain text here.
        ASSERT_EQ(ascii_run_without(std::string_view(text).substr(0, at), c.stop, level), at);
      }
    }
    ASSERT_EQ(ascii_run_without(base + "<", '>', level), base.size() + 1);
  }
}

// Two pages, the second unreadable: a text copied to the end of the first
// shows any read past the block that holds its NUL.
class PageEnd {
 public:
  PageEnd() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* pages =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) std::abort();
    base_ = static_cast<char*>(pages);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) std::abort();
  }
  ~PageEnd() { munmap(base_, 2 * page_); }
  PageEnd(const PageEnd&) = delete;
  PageEnd& operator=(const PageEnd&) = delete;

  // `text` and its NUL, then `gap` bytes of `fill` up to the end of the page.
  const char* place(std::string_view text, std::size_t gap, char fill) {
    char* at = base_ + page_ - gap - 1 - text.size();
    std::memset(base_, fill, page_);
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    return at;
  }

 private:
  std::size_t page_;
  char* base_ = nullptr;
};

// The prefix of a C string ends at its NUL or at its first high byte, for
// every vector width, every alignment of its start and every position of its
// NUL in a block, up to the last byte of a readable page; the bytes after the
// NUL, ASCII or not, are no part of it.
TEST(Utf8, CStringPrefixEndsAtItsNulOrFirstHighByte) {
  const SimdLevel levels[] = {SimdLevel::Best, SimdLevel::Sse2, SimdLevel::Scalar};
  PageEnd pages;
  for (const SimdLevel level : levels) {
    for (std::size_t gap = 0; gap < 64; ++gap) {
      const char fill = gap % 2 == 0 ? 'x' : '\x80';
      for (std::size_t size = 0; size <= 300; ++size) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(level) << " gap " << gap << " size " << size);
        std::string text(size, 'a');
        ASSERT_EQ(c_string_ascii_prefix(pages.place(text, gap, fill), level), size);
        if (size == 0) continue;
        text[size / 3] = '\xC3';
        ASSERT_EQ(c_string_ascii_prefix(pages.place(text, gap, fill), level), size / 3);
      }
    }
  }
}

// The same pass also finds the last stop byte in front of the prefix's end:
// stops placed at random, in front of and behind a high byte, with text
// ending at every offset of a 64-byte block up to the last byte of a page,
// and bytes after the NUL (stop bytes among them) that are no part of it.
TEST(Utf8, CStringScanFindsTheLastStopInFrontOfTheEnd) {
  const SimdLevel levels[] = {SimdLevel::Best, SimdLevel::Sse2, SimdLevel::Scalar};
  const char fills[] = {'<', 'x', '\x80'};
  std::mt19937 rng(7);
  PageEnd pages;
  for (const SimdLevel level : levels) {
    for (std::size_t gap = 0; gap < 64; ++gap) {
      for (std::size_t size = 0; size <= 200; ++size) {
        std::string text(size, 'a');
        for (std::size_t k = rng() % 4; k > 0 && size > 0; --k) text[rng() % size] = '<';
        if (size > 0 && rng() % 3 == 0) text[rng() % size] = '\xC3';
        const std::size_t ascii = std::min(text.find('\xC3'), size);
        const std::size_t last_stop = text.rfind('<', ascii == 0 ? std::string::npos : ascii - 1);
        const std::size_t clear_from =
            ascii == 0 || last_stop == std::string::npos ? 0 : last_stop + 1;
        SCOPED_TRACE(testing::Message() << static_cast<int>(level) << " gap " << gap << " "
                                        << testing::PrintToString(text));
        const CStringAsciiScan scan =
            scan_c_string_ascii(pages.place(text, gap, fills[gap % 3]), '<', level);
        ASSERT_EQ(scan.ascii, ascii);
        ASSERT_EQ(scan.clear_from, clear_from);
      }
    }
  }
}

// The lossy reading of a C string is that of its bytes up to the NUL, on
// random texts (as above, without NUL bytes) placed at a page end and in
// heap memory, with bytes after the NUL that are not text.
TEST(Utf8, AppendLossyCStringMatchesScalarOnRandomBytes) {
  std::mt19937 rng(20261217);
  PageEnd pages;
  const auto any_byte = [&rng] { return static_cast<char>(1 + rng() % 255); };
  for (int round = 0; round < 3000; ++round) {
    const std::size_t size = rng() % 300;
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
      text.push_back(round % 2 == 0    ? any_byte()
                     : rng() % 16 == 0 ? static_cast<char>(0x80 | rng())
                                       : static_cast<char>(0x20 + rng() % 0x5F));
    }
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string expected = "x" + scalar_decode_lossy(text);
    std::string heap = text + '\0' + std::string(rng() % 40, any_byte());
    for (const char* c_string : {pages.place(text, rng() % 64, any_byte()), heap.c_str()}) {
      std::string out = "x";
      ASSERT_EQ(append_lossy_c_string(out, c_string), size);
      ASSERT_EQ(out, expected);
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
