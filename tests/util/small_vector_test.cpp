#include "util/small_vector.h"

#include "util/small_string.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quenla::util {
namespace {

using Small = SmallVector<std::size_t, 2>;

std::vector<std::size_t> as_vector(const Small& s) {
  return std::vector<std::size_t>(s.begin(), s.end());
}

// Growing past the inline capacity keeps every value, in order, and so do
// copies and moves of an inline list and of a heap list alike.
TEST(SmallVector, KeepsValuesAcrossGrowthCopiesAndMoves) {
  const std::size_t counts[] = {0, 1, 2, 3, 9};
  for (const std::size_t count : counts) {
    SCOPED_TRACE(count);
    Small s;
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < count; ++i) {
      s.push_back(i * 10);
      expected.push_back(i * 10);
    }
    EXPECT_EQ(as_vector(s), expected);
    EXPECT_EQ(s.size(), count);
    EXPECT_EQ(s.empty(), count == 0);

    Small copy = s;
    EXPECT_EQ(copy, s);
    Small moved = std::move(copy);
    EXPECT_EQ(as_vector(moved), expected);
    // A moved-from list is empty and still usable.
    EXPECT_TRUE(copy.empty());
    copy.push_back(7);
    EXPECT_EQ(as_vector(copy), std::vector<std::size_t>{7});

    Small assigned{1, 2, 3, 4};
    assigned = std::move(moved);
    EXPECT_EQ(as_vector(assigned), expected);
    assigned = s;
    EXPECT_EQ(assigned, expected);
  }
}

// A value of the list itself pushed while the list grows: the copy is taken
// before the storage moves.
TEST(SmallVector, PushBackOfItsOwnElementWhileGrowing) {
  Small s{5, 6};
  s.push_back(s[0]);
  s.push_back(s.back());
  EXPECT_EQ(s, (std::vector<std::size_t>{5, 6, 5, 5}));
}

// What code written for std::vector does with the list.
TEST(SmallVector, StandsInForAStdVector) {
  const std::vector<std::size_t> from{3, 1, 4, 1, 5};
  Small s = from;
  EXPECT_EQ(s, from);
  EXPECT_FALSE(s == std::vector<std::size_t>({3, 1}));
  const std::vector<std::size_t> back = s;
  EXPECT_EQ(back, from);
  s.assign(from.begin(), from.begin() + 2);
  EXPECT_EQ(s, (std::vector<std::size_t>{3, 1}));
  s.emplace_back(9);
  s.pop_back();
  s.resize(4, 8);
  EXPECT_EQ(s, (std::vector<std::size_t>{3, 1, 8, 8}));
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_THROW(s.at(0), std::out_of_range);
}

// Values that own memory (as a citation's sources do) are moved, copied and
// destroyed one by one, inline and on the heap alike; a leak or a double
// free shows under the sanitizers.
TEST(SmallVector, HoldsValuesThatOwnMemory) {
  using Texts = SmallVector<std::string, 2>;
  const std::string long_text(40, 'x');  // past the string's own inline room
  for (const std::size_t count : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(count);
    Texts s;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
      s.emplace_back(long_text + std::to_string(i));
      expected.push_back(long_text + std::to_string(i));
    }
    if (count > 0) {
      // One of its own values, pushed while the list may grow.
      s.push_back(s.front());
      expected.push_back(expected.front());
    }
    EXPECT_EQ(s, expected);
    Texts copy = s;
    Texts moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved, expected);
    Texts assigned{"a", "b", "c"};
    assigned = std::move(moved);
    EXPECT_EQ(assigned, expected);
    if (!assigned.empty()) assigned.pop_back();
    assigned.resize(1);
    EXPECT_EQ(assigned.size(), 1u);
  }
}

// A text inline and past its inline room: made, copied, moved, appended to
// (its own bytes too) and compared as the std::string it stands for.
TEST(SmallString, StandsInForAStdString) {
  using Text = SmallString<7>;
  for (const std::string value : {"", "short", "exactly", "longer than seven"}) {
    SCOPED_TRACE(value);
    Text t = value;
    EXPECT_EQ(t, value);
    EXPECT_EQ(std::string(t), value);
    EXPECT_EQ(std::string_view(t).size(), value.size());
    EXPECT_EQ(t.c_str()[value.size()], '\0');
    Text copy = t;
    Text moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved, t);
    moved.append(moved.view());
    EXPECT_EQ(moved, value + value);
    moved += "!";
    EXPECT_EQ(moved, value + value + "!");
    moved = t.view().substr(0, value.size() / 2);
    EXPECT_EQ(moved, value.substr(0, value.size() / 2));
    Text assigned = "x";
    assigned = std::move(moved);
    EXPECT_EQ(assigned, value.substr(0, value.size() / 2));
  }
}

}  // namespace
}  // namespace quenla::util
