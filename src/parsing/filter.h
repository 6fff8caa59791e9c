// The streaming output filter. A caller feeds one model output piece by piece
// (normally one decoded token per call) with `write_text`; the filter buffers
// the pieces, switches its mode at each special token, ends at a stop
// sequence, and hands the text between tokens to the handler of the current
// mode (plain text, answer and reasoning text with citations, tool calls,
// search queries). Each call returns only the events it produced; `aggregate`
// (types.h) merges them.
//
//   FilterImpl filter = new_filter(FilterOptions().vlr4());
//   for (const std::string& token : tokens) {
//     FilterAggregatedResult delta = aggregate(filter.write_text(token));
//     ...
//   }
//   FilterAggregatedResult rest = filter.flush_partials();
//
// Cost: a write costs in proportion to its own size, not to what the filter
// has buffered before it. No operation fails. A filter is a plain value with
// no shared state: use one from one thread at a time.
// Tests: tests/parsing/filter_test.cpp, split_invariance_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/action_filter.h"
#include "parsing/citations_filter.h"
#include "parsing/handler.h"
#include "parsing/options.h"
#include "parsing/plix_filter.h"
#include "parsing/plix_nested_filter.h"
#include "parsing/token_search.h"
#include "parsing/types.h"

namespace quenla::parsing {

// The interface of a filter that can be ended.
class Filter {
 public:
  virtual ~Filter() = default;
  // Ends the filter and returns what it still held.
  virtual FilterAggregatedResult flush_partials() = 0;
};

class FilterImpl : public Filter {
 public:
  // A filter with the default options: no tokens, plain text passes through.
  FilterImpl();

  // Loads options into a new filter (use `new_filter`). Empty tokens and
  // empty stop sequences are ignored.
  void apply_options(FilterOptions options);

  // Feeds one piece of model output (UTF-8; a piece may end inside a token
  // or a tag, not inside a character). Returns the events it produced,
  // possibly none; none at all once the filter has stopped. A special token
  // ends the block in front of it as the end of the stream does: what the
  // citation reader held back there goes out as text, markup included.
  std::vector<FilterOutput> write_text(std::string_view bytes);
  // The same, appending the events to `events`: a caller that writes many
  // pieces may keep one list (and its memory) for all of them.
  void write_text(std::string_view bytes, std::vector<FilterOutput>& events);

  // A text that a write lends instead of copying it into its event: the
  // event at index `event` of the caller's list has an empty text and stands
  // for `text`. `text` views `bytes` or the filter's buffer and stays valid
  // until the next call on the filter. `event` is npos when nothing is lent.
  //
  // When `room` is set, a lent run is copied as it is checked (one pass
  // over it) into memory that `room(context, size)` returns, with room for
  // `size` bytes; `text` then views that copy. A write may ask more than
  // once (a text that turned out not to be a run); only the memory of the
  // last call can hold the lent text. All of it is the caller's.
  //
  // When `citations` is set, the citations that the write completes are
  // appended there, without document ids, and not to the events; their
  // order is the order in which the events would have held them. With
  // `room` set as well, the answer or reasoning text that the write's last
  // handling reads for citations is written into room too, and lent.
  struct LentText {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t event = npos;
    std::string_view text;
    char* (*room)(void* context, std::size_t size) = nullptr;
    void* context = nullptr;
    FlatCitations* citations = nullptr;
  };
  // The same as the write above, except that a plain run (the one-shot
  // scan below), or text read for citations as told above, may be lent
  // through `lent` rather than copied: for a caller
  // that copies the events out before it calls the filter again.
  void write_text(std::string_view bytes, std::vector<FilterOutput>& events, LentText& lent);

  // The write, lending as above, of the lossy reading of `bytes`, which may
  // be ill-formed UTF-8 (each maximal ill-formed subsequence reads as
  // U+FFFD): for a front door that has not checked them. They are checked as
  // they are buffered, or by the one-shot scan, not in a pass of their own.
  void write_lossy(std::string_view bytes, std::vector<FilterOutput>& events, LentText& lent);
  // The same for a NUL-terminated text, whose end is found in the pass that
  // looks for its first non-ASCII byte, not in a pass of its own.
  void write_lossy(const char* text, std::vector<FilterOutput>& events, LentText& lent);

  // Ends the filter: what was held back (a possible token, an incomplete
  // citation tag, ...) is released by the rules of the current mode; trailing
  // white space held by right trimming is dropped. Later calls return the
  // empty result.
  FilterAggregatedResult flush_partials() override;

  // One-shot forms: the whole output, then the end of the stream. The filter
  // is stopped afterwards.
  FilterAggregatedResult process_full(const std::vector<std::string>& texts);
  FilterAggregatedResult process_full_text(std::string_view text);

  // Writes each text and reports whether that write produced answer content
  // (reasoning, tool calls and search queries do not count). No flush: the
  // filter stays usable.
  std::vector<bool> classify_content_chunks(const std::vector<std::string>& texts);

  // Drops what the filter remembers about the buffered text (how far it has
  // been searched for tokens, checked for UTF-8 and trailing white space, and
  // the citation reader's searches), so that the next write reads the whole
  // buffer again. Results never depend on it: tests use it to check that
  // state against a plain reading.
  void forget_scan_state();

  FilterMode mode() const noexcept { return mode_; }
  bool stopped() const noexcept { return stopped_; }

 private:
  struct TokenEntry {
    std::string text;
    FilterMode mode;
  };
  // A handler's text after the UTF-8 rule and trimming.
  struct Prepared {
    std::string_view text;
    std::size_t leading_cut = 0;   // consumed by the left trim
    std::size_t trailing_cut = 0;  // held back by the right trim
  };

  // A plain run's events; the bytes consumed, or nothing when `text` is not
  // one.
  std::optional<std::size_t> plain_run(std::string_view text, std::vector<FilterOutput>& events);
  // The write: bytes[plain_from..] are known to be ASCII without a "<",
  // and all of them to be ASCII when `ascii` is set.
  void write(std::string_view bytes, std::size_t plain_from, bool ascii,
             std::vector<FilterOutput>& events);
  bool write_plain_run(std::string_view bytes, std::vector<FilterOutput>& events);
  void drop_lent_bytes();
  void flush_step(std::vector<FilterOutput>& events);
  // The handlers of the modes append their events to `events` and return the
  // bytes they consumed.
  std::size_t handle_token(FilterMode mode, std::string_view text, bool force, bool whole_buffer,
                           std::vector<FilterOutput>& events);
  std::size_t process_text(std::string_view text, bool whole_buffer,
                           std::vector<FilterOutput>& events);
  std::size_t answer_rule(FilterMode mode, std::string_view text, bool force, bool whole_buffer,
                          std::vector<FilterOutput>& events);
  std::size_t search_query_rule(std::string_view text, bool whole_buffer,
                                std::vector<FilterOutput>& events);
  // Plain text and search-query text: the UTF-8 rule, trimming, one event.
  std::size_t trimmed_text_rule(std::string_view text, bool whole_buffer, bool search_query,
                                std::vector<FilterOutput>& events);
  HandlerResult tool_action(std::string_view text, bool whole_buffer);
  // Valid UTF-8 tool-action text to the parser of the format.
  HandlerResult parse_tool_actions(std::string_view text);
  bool prepare(std::string_view& text, bool whole_buffer, std::string& scratch, Prepared& out);
  std::size_t buffer_trailing_white_space();
  bool buffer_prefix_is_valid(std::size_t length);
  void repair_buffer_tail();
  void stop_with(std::vector<FilterOutput>& events, std::string_view text, bool trim);
  void enter_mode(FilterMode mode);
  std::vector<FilterOutput> end_of_stream();

  // The buffer's bytes: the filter's own, or the write's while it is read
  // straight (see `input_`).
  std::string_view stored() const noexcept {
    return reading_input_ ? input_ : std::string_view(buffer_);
  }
  std::string_view buffered() const noexcept { return stored().substr(head_); }
  std::uint64_t buffer_start() const noexcept { return base_ + head_; }
  std::uint64_t buffer_end() const noexcept { return base_ + stored().size(); }
  void consume(std::size_t bytes);
  void clear_buffer() { consume(stored().size() - head_); }
  // The token loop and the flush step over the buffer.
  void handle_buffer(std::vector<FilterOutput>& events);
  // A write read straight keeps what it did not consume, and the buffer is
  // the filter's own again.
  void keep_input_rest();

  // Token table, longest first: of tokens found at one position the longest
  // wins. The automaton names a token by its index here.
  std::vector<TokenEntry> tokens_;
  TokenAutomaton automaton_;
  TokenScanner scanner_;  // over the buffer

  FilterAction json_action_;
  FilterPlixAction plix_action_;
  FilterPlixNestedAction plix_nested_action_;
  CitationReader citations_;
  // Where the write in progress may lend its plain run; null when it copies.
  LentText* lend_to_ = nullptr;
  // The write in progress may hold ill-formed UTF-8 (write_lossy).
  bool lossy_write_ = false;
  // A stream position at which the buffer holds a byte that no plain run
  // passes (a "<" or a byte above 0x7F): while the buffer still holds it, a
  // held text is not scanned again on every write.
  std::uint64_t not_plain_at_ = UINT64_MAX;
  // From this stream position to the end of the buffer, the write in
  // progress is known to be ASCII without a "<" (read by the front door that
  // found its end): no token begins there and a plain run there needs no
  // check. UINT64_MAX outside such a write.
  std::uint64_t plain_from_ = UINT64_MAX;

  // The buffer is buffer_[head_..]; consumed bytes are dropped from the
  // front only now and then. Positions kept across writes are absolute
  // stream positions: base_ is the position of buffer_[0].
  std::string buffer_;
  std::size_t head_ = 0;
  // A write that meets an empty buffer is read where it stands, not copied
  // into the buffer first: while `reading_input_` is set, the buffer is
  // input_[head_..] (buffer_ is empty), and only the rest that the write
  // leaves unconsumed is copied, when it ends.
  std::string_view input_;
  bool reading_input_ = false;
  std::uint64_t base_ = 0;
  std::uint64_t utf8_valid_to_ = 0;  // the buffer is valid UTF-8 up to here
  std::uint64_t ws_checked_to_ = 0;  // [ws_run_start_, ws_checked_to_) is white space
  std::uint64_t ws_run_start_ = 0;

  DocumentIdTable document_id_table_;
  ToolCallSettings tool_settings_;
  std::size_t search_query_index_ = 0;
  std::size_t chunk_size_ = 1;
  std::size_t writes_since_flush_ = 0;
  bool left_trim_pending_ = false;
  bool right_trimmed_ = false;
  bool stream_non_grounded_answer_ = false;
  bool vlr3_citation_format_ = false;
  bool plix_tool_calls_ = false;
  bool query_text_since_separator_ = false;
  bool stopped_ = false;
  FilterMode mode_ = FilterMode::PlainText;
};

// A new filter with these options: FilterImpl() then apply_options.
FilterImpl new_filter(FilterOptions options);

}  // namespace quenla::parsing
