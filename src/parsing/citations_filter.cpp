#include "parsing/citations_filter.h"

#include "util/utf8.h"

namespace quenla::parsing {

// PLACEHOLDER until the reader lands: all text is plain.
std::pair<std::optional<FilterOutput>, std::size_t> CitationReader::parse_citations(
    std::string_view text, FilterMode, const CitationSettings&, std::uint64_t) {
  block_chars_emitted_ += util::count_scalars(text);
  block_bytes_emitted_ += text.size();
  if (text.empty()) return {std::nullopt, 0};
  FilterOutput out;
  out.text = std::string(text);
  return {std::move(out), text.size()};
}

void CitationReader::start_block() {
  open_citation_streamed_.reset();
  block_chars_emitted_ = 0;
  block_bytes_emitted_ = 0;
}

void CitationReader::forget_scan() {}

}  // namespace quenla::parsing
