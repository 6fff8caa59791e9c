// A cited span of text and its sources: what the output parser reports for a
// citation tag, and what the renderer reads from the citations of a message
// to write the tags back into a prompt.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util/small_vector.h"

namespace quenla::conversation {

struct Source {
  std::size_t tool_call_index = 0;
  // Nearly always one to a few indices: kept in the record, not on the heap.
  util::SmallVector<std::size_t, 4> tool_result_indices;
  std::vector<std::string> document_ids;
  bool operator==(const Source&) const = default;
};

struct FilterCitation {
  std::size_t start_index = 0;
  std::size_t end_index = 0;
  std::string text;
  std::vector<Source> sources;
  bool is_thinking = false;
  bool operator==(const FilterCitation&) const = default;
};

}  // namespace quenla::conversation
