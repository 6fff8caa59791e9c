#include "util/small_vector.h"

#include <gtest/gtest.h>

#include <cstddef>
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

}  // namespace
}  // namespace quenla::util
