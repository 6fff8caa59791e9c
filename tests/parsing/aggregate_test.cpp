#include <gtest/gtest.h>

#include "parsing/types.h"

namespace quenla::parsing {
namespace {

TEST(Aggregate, EmptyListGivesEmptyResult) {
  EXPECT_EQ(aggregate({}), FilterAggregatedResult{});
}

}  // namespace
}  // namespace quenla::parsing
