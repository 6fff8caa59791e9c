// A cited span of text and its sources: what the output parser reports for a
// citation tag, and what the renderer reads from the citations of a message
// to write the tags back into a prompt.
//
// A grounded answer holds a citation every sentence or two, so a parsed
// citation keeps its parts in itself: its text up to a short sentence, up to
// two sources and up to four result indices a source go to the heap only
// past those sizes. The lists and the text read as std::vector and
// std::string do.
//
// Both have a default constructor of their own: made as `T()` (in place in
// a list, by `emplace_back()`), a record with the compiler's one is zeroed
// byte by byte first, inline storage included, before its members are made;
// a parser that makes thousands of them in place feels that. Values are
// given in member order, as to the aggregates they were.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "util/small_string.h"
#include "util/small_vector.h"

namespace quenla::conversation {

struct Source {
  Source() noexcept {}
  Source(std::size_t tool, util::SmallVector<std::size_t, 4> results,
         std::vector<std::string> ids = {}) noexcept
      : tool_call_index(tool),
        tool_result_indices(std::move(results)),
        document_ids(std::move(ids)) {}

  std::size_t tool_call_index = 0;
  util::SmallVector<std::size_t, 4> tool_result_indices;
  std::vector<std::string> document_ids;
  bool operator==(const Source&) const = default;
};

struct FilterCitation {
  FilterCitation() noexcept {}
  FilterCitation(std::size_t start, std::size_t end, util::SmallString<39> cited,
                 util::SmallVector<Source, 2> cited_sources, bool thinking) noexcept
      : start_index(start),
        end_index(end),
        text(std::move(cited)),
        sources(std::move(cited_sources)),
        is_thinking(thinking) {}

  std::size_t start_index = 0;
  std::size_t end_index = 0;
  util::SmallString<39> text;
  util::SmallVector<Source, 2> sources;
  bool is_thinking = false;
  bool operator==(const FilterCitation&) const = default;
};

}  // namespace quenla::conversation
