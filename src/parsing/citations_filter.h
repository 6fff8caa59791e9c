// Citation markup in answer and reasoning text, in two syntaxes:
//   newer:  "<zv>world</zv: 0:[1,2],1:[0]>"  (groups tool-call:[results])
//   legacy: "<zv: 1,2>world</zv: 1,2>"        (results of tool call 0)
// The reader takes the buffered text of a block and returns the visible text
// (tags removed) with one FilterCitation per completed tag pair, and how many
// bytes it consumed; the rest is offered again with more text behind it.
// Tests: tests/parsing/citations_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "parsing/handler.h"
#include "parsing/types.h"

namespace quenla::parsing {

struct CitationSettings {
  bool vlr3_citation_format = false;
  bool stream_non_grounded_answer = false;
  const DocumentIdTable* document_id_table = nullptr;  // null reads as an empty table
};

class CitationReader {
 public:
  // Reads `text` (valid UTF-8, already trimmed by the core) of a block of
  // `mode` (Reasoning or GroundedAnswer). Returns at most one event (never
  // one with neither text nor citations) and the bytes consumed, on a
  // character boundary.
  //
  // `position` is where `text` starts in the caller's stream. When a call
  // comes at the same position as the previous one, `text` must be that
  // previous text with possibly more behind it (the unconsumed rest offered
  // again): the reader then resumes its searches where they stopped instead
  // of reading the held text again. Never fails.
  std::pair<std::optional<FilterOutput>, std::size_t> parse_citations(
      std::string_view text, FilterMode mode, const CitationSettings& settings,
      std::uint64_t position);

  // A new answer or reasoning block begins: positions count from 0 again and
  // no citation is open.
  void start_block();

  // The byte offset, from the opening tag at the front of the caller's
  // buffer, up to which an open citation's text has been emitted; absent
  // when none is open.
  std::optional<std::size_t> open_citation_streamed() const { return open_citation_streamed_; }
  void clear_open_citation() { open_citation_streamed_.reset(); }

  // Drops the search state kept for the held text: the next call reads its
  // text from the start, whatever its position.
  void forget_scan();

  std::size_t block_chars_emitted() const { return block_chars_emitted_; }
  std::size_t block_bytes_emitted() const { return block_bytes_emitted_; }

 private:
  std::optional<std::size_t> open_citation_streamed_;
  std::size_t block_chars_emitted_ = 0;
  std::size_t block_bytes_emitted_ = 0;
};

}  // namespace quenla::parsing
