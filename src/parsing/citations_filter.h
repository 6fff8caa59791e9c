// Citation markup in answer and reasoning text, in two syntaxes:
//   newer:  "<zv>world</zv: 0:[1,2],1:[0]>"  (groups tool-call:[results])
//   legacy: "<zv: 1,2>world</zv: 1,2>"        (results of tool call 0)
// The reader takes the buffered text of a block and returns the visible text
// (tags removed) with one FilterCitation per completed tag pair, and how many
// bytes it consumed; the rest is offered again with more text behind it.
// Tests: tests/parsing/citations_test.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "parsing/handler.h"
#include "parsing/types.h"

namespace quenla::parsing {

// The sources of one citation, as the citation keeps them.
using SourceList = decltype(FilterCitation::sources);

// A list of plain records (trivially copyable) that grows by realloc and
// adds an entry with one compare and one store while it has room: what the
// flat form below is made of, many small appends per citation.
template <class T>
class FlatList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  FlatList() = default;
  ~FlatList() { std::free(data_); }
  FlatList(FlatList&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  FlatList& operator=(FlatList&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  FlatList(const FlatList&) = delete;
  FlatList& operator=(const FlatList&) = delete;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return data_; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }

  void push_back(const T& value) {
    if (size_ == capacity_) [[unlikely]]
      reserve(capacity_ * 2 + 8);
    data_[size_++] = value;
  }
  // `count` entries at `from`.
  void append(const T* from, std::size_t count) {
    if (capacity_ - size_ < count) [[unlikely]]
      reserve(std::max(capacity_ * 2, size_ + count));
    if (count > 0) std::memcpy(data_ + size_, from, count * sizeof(T));
    size_ += count;
  }
  // Keeps the first `count` entries (no more than there are).
  void truncate(std::size_t count) { size_ = count; }
  // Running out of memory ends the process, as a failed allocation of the
  // C door does.
  void reserve(std::size_t count) {
    if (count <= capacity_) return;
    T* grown = static_cast<T*>(std::realloc(data_, count * sizeof(T)));
    if (grown == nullptr) std::abort();
    data_ = grown;
    capacity_ = count;
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Completed citations in a flat form of plain records, for a caller that
// copies them out whole and has no use for document ids (the C door): a
// citation costs a few appends to four lists, not a record with lists and a
// text of its own to build, walk and destroy. Each entry holds where its
// parts begin in the next list; they end where the next entry's begin (the
// last entry's at the end of that list). Each text in `texts` is followed
// by a NUL byte.
struct FlatCitations {
  struct Citation {
    std::size_t start_index;
    std::size_t end_index;
    std::size_t text;          // offset in `texts`
    std::size_t first_source;  // in `sources`
    bool is_thinking;
  };
  struct Source {
    std::size_t tool_call_index;
    std::size_t first_index;  // in `indices`
  };
  FlatList<Citation> citations;
  FlatList<Source> sources;
  FlatList<std::size_t> indices;
  FlatList<char> texts;

  // The sizes of the lists, to go back to.
  struct Mark {
    std::size_t citations = 0;
    std::size_t sources = 0;
    std::size_t indices = 0;
    std::size_t texts = 0;
  };
  Mark mark() const { return {citations.size(), sources.size(), indices.size(), texts.size()}; }
  // Drops everything added after `mark`.
  void truncate(const Mark& mark) {
    citations.truncate(mark.citations);
    sources.truncate(mark.sources);
    indices.truncate(mark.indices);
    texts.truncate(mark.texts);
  }
  void clear() { truncate({}); }
  bool empty() const { return citations.empty(); }

  // Where the sources of citation `i` end, and the result indices of
  // source `i`.
  std::size_t sources_end(std::size_t i) const {
    return i + 1 < citations.size() ? citations[i + 1].first_source : sources.size();
  }
  std::size_t indices_end(std::size_t i) const {
    return i + 1 < sources.size() ? sources[i + 1].first_index : indices.size();
  }
};

// Visible text written to memory with room for as many bytes as the text
// that the reader is given (its visible text is never longer): for a caller
// that hands that memory out as it stands, with no copy in between.
struct RoomText {
  char* data = nullptr;
  std::size_t size = 0;

  void reserve(std::size_t) {}
  void append(std::string_view piece) {
    if (!piece.empty()) std::memcpy(data + size, piece.data(), piece.size());
    size += piece.size();
  }
  bool empty() const { return size == 0; }
};

struct CitationSettings {
  bool vlr3_citation_format = false;
  bool stream_non_grounded_answer = false;
  const DocumentIdTable* document_id_table = nullptr;  // null reads as an empty table
  // When set, completed citations go here, without document ids, instead
  // of into the event.
  FlatCitations* flat = nullptr;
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

  // The same, filling `out` (a new event) with the visible text and the
  // citations; `out` holding neither stands for no event.
  std::size_t read_citations(std::string_view text, FilterMode mode,
                             const CitationSettings& settings, std::uint64_t position,
                             FilterOutput& out);
  // The same, the visible text written to `visible` instead of `out.text`.
  std::size_t read_citations(std::string_view text, FilterMode mode,
                             const CitationSettings& settings, std::uint64_t position,
                             RoomText& visible, FilterOutput& out);

  // `text`, known to hold no "<" and to be `chars` characters long, emitted
  // as plain text: the same as read_citations on it, without reading it.
  // Appended to `out` unless that is null (the caller emits it itself).
  void emit_known_plain_text(std::string* out, std::string_view text, std::size_t chars);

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

  // The first complete occurrence of a text in a text that only grows at its
  // end; the search goes on where it stopped.
  struct GrowingFind {
    std::size_t from = 0;  // no occurrence starts before this
    std::optional<std::size_t> found;
    std::optional<std::size_t> find(std::string_view text, std::string_view needle);
    void shift(std::size_t bytes);
  };
  // A tag and the ">" that ends it.
  struct TagScan {
    GrowingFind tag;
    GrowingFind end;
    bool end_started = false;
    void shift(std::size_t bytes);
  };

 private:
  // The searches over the text that starts at `position`, `length` bytes of
  // which have been read.
  struct Scan {
    std::uint64_t position = UINT64_MAX;
    std::size_t length = 0;
    TagScan open;
    TagScan close;
  };

  // Where a complete citation's tags stand in the text read: the "<" and
  // ">" of its opening tag, the "<" and ">" of its closing one; and the
  // characters of the text in front of it and of its cited text, when the
  // search that found the tags counted them.
  static constexpr std::size_t kUncounted = static_cast<std::size_t>(-1);
  struct TagSpan {
    std::size_t open_start;
    std::size_t open_end;
    std::size_t close_start;
    std::size_t close_end;
    std::size_t prefix_chars = kUncounted;
    std::size_t cited_chars = kUncounted;
  };
  // The text in front of a complete citation and its cited text go to `out`
  // with the citation itself; returns the bytes read, up to the closing
  // tag's end.
  // The visible text goes to a std::string or a RoomText (`Text`).
  template <class Text>
  std::size_t read(std::string_view text, FilterMode mode, const CitationSettings& settings,
                   std::uint64_t position, Text& visible, FilterOutput& out);
  template <class Text>
  std::size_t read_closed_citation(std::string_view rest, const TagSpan& tags, FilterMode mode,
                                   const CitationSettings& settings, Text& visible,
                                   FilterOutput& out);
  // An opening tag (its "<" at `p`, its ">" at `open_end`) whose closing tag
  // is incomplete or missing (`close_start`: where a partial one begins):
  // the text that may go out now goes to `out`; returns the bytes consumed.
  template <class Text>
  std::size_t read_open_citation(std::string_view rest, std::size_t p, std::size_t open_end,
                                 std::optional<std::size_t> close_start,
                                 const CitationSettings& settings, Text& out);
  // `chars`: the characters of `text`, when known.
  template <class Text>
  void emit_plain_text_citation_output(Text& out, std::string_view text,
                                       std::size_t chars = kUncounted);
  void rebase(std::uint64_t position);

  Scan scan_;
  std::optional<std::size_t> open_citation_streamed_;
  std::size_t block_chars_emitted_ = 0;
  std::size_t block_bytes_emitted_ = 0;
};

// Where a tag stands in a text: `start` is its position (or that of a proper
// prefix of it that ends the text), `end` the position of the ">" that ends
// it, and `sources` what its content reads as (empty unless both are found).
struct TagElement {
  std::optional<std::size_t> start;
  std::optional<std::size_t> end;
  SourceList sources;
};
TagElement find_an_element(std::string_view text, std::string_view tag, bool newer_syntax);

// The legacy list reader: indices separated by ","; invalid pieces skipped.
std::vector<std::size_t> convert_string_to_int_list(std::string_view text);

// The sources of a tag's content: in the newer syntax groups such as
// "0:[1,2],1:[0]", in the legacy one a list of results of tool call 0.
// Malformed groups and indices are skipped.
SourceList read_citation_sources(std::string_view content, bool newer_syntax);
// The same, appended to `sources` (an empty list).
void read_citation_sources_into(std::string_view content, bool newer_syntax, SourceList& sources);

// Fills document_ids from the table: one id per result index ("" past the
// end of its row) for sources whose tool call has a row.
void resolve_document_ids(SourceList& sources, const DocumentIdTable& table);

}  // namespace quenla::parsing
