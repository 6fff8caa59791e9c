#include "parsing/types.h"

namespace quenla::parsing {

// PLACEHOLDER until the filter core lands.
FilterAggregatedResult aggregate(std::vector<FilterOutput>) { return {}; }

}  // namespace quenla::parsing
