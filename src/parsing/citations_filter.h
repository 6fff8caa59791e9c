// Citation markup in answer and reasoning text: "<zv>text</zv: 0:[1,2]>"
// (newer syntax) and "<zv: 1,2>text</zv: 1,2>" (legacy).
// PLACEHOLDER: emits all text unchanged until the reader lands.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "parsing/handler.h"
#include "parsing/types.h"

namespace quenla::parsing {

struct CitationSettings {
  bool vlr3_citation_format = false;
  bool stream_non_grounded_answer = false;
  const DocumentIdTable* document_id_table = nullptr;  // never null when used
};

class CitationReader {
 public:
  // Reads `text` (valid UTF-8, already trimmed by the core) of a block of
  // `mode` (Reasoning or GroundedAnswer). Returns at most one event and the
  // bytes consumed.
  std::pair<std::optional<FilterOutput>, std::size_t> parse_citations(
      std::string_view text, FilterMode mode, const CitationSettings& settings);

  // A new answer or reasoning block begins: positions count from 0 again.
  void start_block();

  // The byte offset, from the opening tag at the front of the buffer, up to
  // which an open citation's text has been emitted; absent when none is open.
  std::optional<std::size_t> open_citation_streamed() const { return open_citation_streamed_; }
  void clear_open_citation() { open_citation_streamed_.reset(); }

  std::size_t block_chars_emitted() const { return block_chars_emitted_; }
  std::size_t block_bytes_emitted() const { return block_bytes_emitted_; }

 private:
  std::optional<std::size_t> open_citation_streamed_;
  std::size_t block_chars_emitted_ = 0;
  std::size_t block_bytes_emitted_ = 0;
};

}  // namespace quenla::parsing
