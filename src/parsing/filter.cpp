// The streaming filter core: token search, mode switches, stops, trimming and
// the plain-text and search-query handlers. Answer text goes to the citation
// reader, tool-action text to the tool-call parsers.
// Tests: tests/parsing/filter_test.cpp, split_invariance_test.cpp.
#include "parsing/filter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "util/log.h"
#include "util/utf8.h"
#include "util/whitespace.h"

namespace quenla::parsing {
namespace {

constexpr std::string_view kLogTarget = "zanthe_quenla::parsing::filter";

// Buffer space dropped from the front only once it is this large and at
// least half the buffer, so that compaction costs O(1) per byte.
constexpr std::size_t kCompactAt = 4096;

// Bytes a lossy write reserves beyond its own size: two for each of eight
// U+FFFD.
constexpr std::size_t kReplacementRoom = 16;

bool is_answer_mode(FilterMode mode) {
  return mode == FilterMode::Reasoning || mode == FilterMode::GroundedAnswer;
}

std::string invalid_utf8_message(std::string_view text) {
  std::string out = "emitting invalid utf8: [";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(static_cast<unsigned char>(text[i]));
  }
  out += "]";
  return out;
}

void append_events(std::vector<FilterOutput>& to, std::vector<FilterOutput>&& from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A write is often one token of a few ASCII bytes: checked here without a
// call into the general validator.
bool is_short_ascii(std::string_view text) {
  if (text.size() > 16) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

FilterOutput text_event(std::string_view text) {
  FilterOutput out;
  out.text = std::string(text);
  return out;
}

}  // namespace

FilterImpl::FilterImpl() = default;

void FilterImpl::apply_options(FilterOptions options) {
  const FilterOptionsFields& o = options.fields();
  left_trim_pending_ = o.left_trimmed;
  right_trimmed_ = o.right_trimmed;
  stream_non_grounded_answer_ = o.stream_non_grounded_answer;
  vlr3_citation_format_ = o.vlr3_citation_format;
  plix_tool_calls_ = o.plix_tool_calls;
  tool_settings_ = ToolCallSettings{
      .stream_tool_actions = o.stream_tool_actions,
      .stream_processed_params = o.stream_processed_params,
      .expect_tool_call_id = o.expect_tool_call_id,
      .plix_decode_xml_text = o.plix_decode_xml_text,
      .plix_nested_xml = o.plix_nested_xml,
  };
  chunk_size_ = o.chunk_size;
  mode_ = o.initial_mode;
  document_id_table_ = std::move(options.document_id_table);

  // Stops go in after the special tokens, inclusive before exclusive, so a
  // text in several lists takes the last list's meaning.
  SpecialTokenMap table = std::move(options.special_tokens);
  for (const std::string& stop : options.inclusive_stops) {
    table.insert_or_assign(stop, FilterMode::InclusiveStop);
  }
  for (const std::string& stop : options.exclusive_stops) {
    table.insert_or_assign(stop, FilterMode::ExclusiveStop);
  }
  tokens_.clear();
  for (auto& [text, mode] : table) {
    if (!text.empty()) tokens_.push_back({text, mode});
  }
  // Longest first, so that of tokens found at one position the longest
  // wins; the text orders tokens of one length, which never tie.
  std::sort(tokens_.begin(), tokens_.end(), [](const TokenEntry& a, const TokenEntry& b) {
    if (a.text.size() != b.text.size()) return a.text.size() > b.text.size();
    return a.text < b.text;
  });
  std::vector<std::string_view> texts;
  texts.reserve(tokens_.size());
  for (const TokenEntry& token : tokens_) texts.push_back(token.text);
  automaton_ = TokenAutomaton(texts);
  scanner_.restart(buffer_start());
}

std::vector<FilterOutput> FilterImpl::write_text(std::string_view bytes) {
  std::vector<FilterOutput> events;
  write_text(bytes, events);
  return events;
}

void FilterImpl::write_text(std::string_view bytes, std::vector<FilterOutput>& events,
                            LentText& lent) {
  lent.event = LentText::npos;
  lent.text = {};
  lend_to_ = &lent;
  write_text(bytes, events);
  lend_to_ = nullptr;
}

void FilterImpl::write_lossy(std::string_view bytes, std::vector<FilterOutput>& events,
                             LentText& lent) {
  lossy_write_ = true;
  write_text(bytes, events, lent);
  lossy_write_ = false;
}

void FilterImpl::write_lossy(const char* text, std::vector<FilterOutput>& events, LentText& lent) {
  // The end of the text is found in the pass that looks for its first
  // non-ASCII byte and its last "<". ASCII reads the same with or without
  // the lossy rule, so an ASCII write (nearly every write) goes on as checked
  // text, read where it stands when nothing is held, and what follows its
  // last "<" is known to be a plain run's bytes: neither searched for tokens
  // nor checked again. Any other write is measured and read by the lossy
  // rule.
  const util::CStringAsciiScan scan = util::scan_c_string_ascii(text, '<');
  if (text[scan.ascii] == '\0') {
    lent.event = LentText::npos;
    lent.text = {};
    lend_to_ = &lent;
    write(std::string_view(text, scan.ascii), scan.clear_from, true, events);
    lend_to_ = nullptr;
    return;
  }
  write_lossy(std::string_view(text, scan.ascii + std::strlen(text + scan.ascii)), events, lent);
}

void FilterImpl::write_text(std::string_view bytes, std::vector<FilterOutput>& events) {
  write(bytes, bytes.size(), false, events);
}

void FilterImpl::write(std::string_view bytes, std::size_t plain_from, bool ascii,
                       std::vector<FilterOutput>& events) {
  drop_lent_bytes();
  // Known for this write only.
  struct Forget {
    std::uint64_t& position;
    ~Forget() { position = UINT64_MAX; }
  } forget{plain_from_};
  plain_from_ = plain_from < bytes.size() ? buffer_end() + plain_from : UINT64_MAX;
  // A plain run is ASCII, so it reads the same whether the bytes were
  // checked or not; so does the position of the first byte that ends one,
  // which the lossy reading leaves where it was.
  if (stopped_ || write_plain_run(bytes, events)) return;
  // With nothing held, the write is read where it stands. Lossy input must
  // be valid UTF-8 for that (it nearly always is), and is then known to be.
  const bool straight = buffered().empty() && (!lossy_write_ || is_short_ascii(bytes) ||
                                               util::valid_utf8_prefix(bytes) == bytes.size());
  // ASCII is valid UTF-8 on its own, so a write known to be ASCII is not
  // checked again: behind a buffer known to be valid, the buffer stays so.
  if (straight) {
    // drop_lent_bytes left the buffer empty from its start.
    input_ = bytes;
    reading_input_ = true;
    if (lossy_write_ || ascii) utf8_valid_to_ = buffer_end();
  } else if (lossy_write_) {
    // A U+FFFD takes up to three bytes where the ill-formed byte it stands
    // for took one: room for a few, so that a long write ending in a cut
    // character is not copied into a buffer twice its size for the last one.
    buffer_.reserve(buffer_.size() + bytes.size() + kReplacementRoom);
    util::append_lossy(buffer_, bytes);
  } else {
    const bool valid_before = utf8_valid_to_ >= buffer_end();
    buffer_.append(bytes);
    if (ascii && valid_before) utf8_valid_to_ = buffer_end();
  }
  handle_buffer(events);
  keep_input_rest();
}

void FilterImpl::keep_input_rest() {
  if (!reading_input_) return;
  buffer_.assign(input_.substr(head_));
  base_ += head_;
  head_ = 0;
  input_ = {};
  reading_input_ = false;
}

void FilterImpl::handle_buffer(std::vector<FilterOutput>& events) {
  while (true) {
    const std::string_view text = buffered();
    if (text.empty()) return;
    // The scanner goes on where the last search stopped: each byte of the
    // buffer is read once, however long it is held.
    const TokenHit hit =
        scanner_.search(automaton_, text, buffer_start(),
                        automaton_.tokens_begin_only_with('<') ? plain_from_ : UINT64_MAX);
    if (hit.kind != filter::MatchKind::Complete) {
      // A possible token at the end: hold everything until it is decided.
      if (hit.kind == filter::MatchKind::Partial) return;
      flush_step(events);
      return;
    }
    const auto p = static_cast<std::size_t>(hit.position - buffer_start());
    const TokenEntry& token = tokens_[hit.token];
    FilterMode next = token.mode;
    if ((mode_ == FilterMode::NonGroundedAnswer || mode_ == FilterMode::GroundedAnswer) &&
        next == FilterMode::NonGroundedAnswer) {
      // Not a switch: the token is answer text. It is found again first on
      // the next write for as long as it stays in the buffer.
      scanner_.hold_at(automaton_, hit.position);
      flush_step(events);
      return;
    }
    // An open citation's offset only means something while the buffer
    // begins with its opening tag, which holds in the answer modes only.
    const std::size_t streamed =
        is_answer_mode(mode_) ? citations_.open_citation_streamed().value_or(0) : 0;
    switch (next) {
      case FilterMode::NonGroundedAnswer:
      case FilterMode::SearchQuery:
        left_trim_pending_ = true;
        break;
      case FilterMode::NextSearchQuery:
        left_trim_pending_ = true;
        if (query_text_since_separator_) {
          ++search_query_index_;
          query_text_since_separator_ = false;
        }
        next = FilterMode::SearchQuery;
        break;
      case FilterMode::InclusiveStop: {
        const std::size_t end = p + token.text.size();
        const std::size_t from = std::min(streamed, end);
        stop_with(events, text.substr(from, end - from), false);
        return;
      }
      case FilterMode::ExclusiveStop: {
        if (p > 0) {
          const std::size_t from = std::min(streamed, p);
          stop_with(events, text.substr(from, p - from), true);
        } else {
          stopped_ = true;
          clear_buffer();
        }
        return;
      }
      default:
        break;
    }
    if (p > 0) {
      // The text in front of the token ends its block here, so it is handled
      // as at the end of the stream: what the citation reader would hold back
      // (an incomplete tag, an open citation) goes out as it stands. Only
      // trailing white space held by right trimming is dropped with the token.
      handle_token(mode_, text.substr(0, p), true, false, events);
    }
    consume(p + token.text.size());
    enter_mode(next);
  }
}

// The one-shot scan. A plain text that the flush step hands to the
// handler of an answer, reasoning or plain-text block whose tokens all begin
// with "<": when the text is ASCII without a "<", no token, no token prefix
// and no citation markup can begin in it, and it is valid UTF-8 of one
// character per byte. One SIMD pass tells, and the text goes out as one event
// without being validated, trimmed character by character, searched for tags
// or counted, exactly as the handler would have sent it. A write of such a
// text met with nothing held is not even buffered or searched for tokens
// (write_plain_run). Anything else goes the ordinary way.
std::optional<std::size_t> FilterImpl::plain_run(std::string_view text,
                                                 std::vector<FilterOutput>& events) {
  // Short texts too: a token of a few letters skips the handler's passes
  // and, lent, its event's copy.
  const bool answer = is_answer_mode(mode_);
  if (text.empty() || !(answer || mode_ == FilterMode::PlainText) ||
      !automaton_.tokens_begin_only_with('<')) {
    return std::nullopt;
  }
  // Held text that failed before fails again: not scanned on every write.
  // `text` is the buffer, or a write that meets an empty one.
  const bool in_buffer = text.data() == buffered().data();
  if (in_buffer && not_plain_at_ >= buffer_start() && not_plain_at_ < buffer_end()) {
    return std::nullopt;
  }
  // The handlers' trimming: trailing white space stays buffered, leading
  // white space is dropped while a left trim is pending. Both are read from
  // the ends, before the whole is known to be plain.
  const std::size_t trailing = right_trimmed_ ? util::trailing_white_space(text) : 0;
  std::string_view run = text.substr(0, text.size() - trailing);
  const std::size_t leading = left_trim_pending_ ? util::leading_white_space(run) : 0;
  run.remove_prefix(leading);
  const bool emitted =
      !run.empty() && !(mode_ == FilterMode::Reasoning && !tool_settings_.stream_tool_actions);
  // The run is checked as it is copied (into its event, or into the room
  // that a lender gives), unless it is lent as it stands or dropped; the
  // trimmed ends are checked apart.
  std::string copy;
  const bool copied = emitted && lend_to_ == nullptr;
  // `text` starts at the buffer's start (a write met with an empty buffer
  // goes there), and the run reaches as far as the write's plain bytes.
  const bool known_plain =
      buffer_start() + static_cast<std::size_t>(run.data() - text.data()) >= plain_from_;
  // Room is asked for only once the run's first bytes pass: most texts
  // that are no run show it there (a token, a tag).
  constexpr std::size_t kFirst = 64;
  char* room = emitted && lend_to_ != nullptr && lend_to_->room != nullptr &&
                       (known_plain || util::ascii_run_without(run.substr(0, kFirst), '<') ==
                                           std::min(run.size(), kFirst))
                   ? lend_to_->room(lend_to_->context, run.size())
                   : nullptr;
  if (known_plain && copied) copy.assign(run);
  if (known_plain && room != nullptr) std::memcpy(room, run.data(), run.size());
  const bool plain =
      util::ascii_run_without(text.substr(0, leading), '<') == leading &&
      util::ascii_run_without(text.substr(text.size() - trailing), '<') == trailing &&
      (known_plain       ? true
       : copied          ? util::append_if_ascii_without(copy, run, '<')
       : room != nullptr ? util::copy_if_ascii_without(room, run, '<')
                         : util::ascii_run_without(run, '<') == run.size());
  if (!plain) {
    // A write met with an empty buffer is appended to it next, where it
    // starts at the buffer's start too.
    if (in_buffer || buffered().empty()) {
      not_plain_at_ = buffer_start() + util::ascii_run_without(text, '<');
    }
    return std::nullopt;
  }
  if (!run.empty()) left_trim_pending_ = false;
  // One character per byte: counted without reading.
  if (answer) citations_.emit_known_plain_text(nullptr, run, run.size());
  if (!emitted) return text.size() - trailing;
  FilterOutput& out = events.emplace_back();
  out.is_reasoning = mode_ == FilterMode::Reasoning;
  if (copied) {
    out.text = std::move(copy);
  } else {
    lend_to_->event = events.size() - 1;
    lend_to_->text = room != nullptr ? std::string_view(room, run.size()) : run;
  }
  return text.size() - trailing;
}

void FilterImpl::drop_lent_bytes() {
  // A run lent from the buffer left its bytes in place (flush_step). When
  // nothing else is held, they go before anything reads the buffer or its
  // positions; otherwise the next consume drops them.
  if (head_ > 0 && head_ >= stored().size()) consume(0);
}

bool FilterImpl::write_plain_run(std::string_view bytes, std::vector<FilterOutput>& events) {
  drop_lent_bytes();
  // Only a write that reaches the flush step at once, with nothing held.
  if (!buffered().empty() || chunk_size_ > 1) return false;
  const std::optional<std::size_t> consumed = plain_run(bytes, events);
  if (!consumed) return false;
  base_ += *consumed;
  buffer_.assign(bytes.substr(*consumed));
  head_ = 0;
  return true;
}

void FilterImpl::stop_with(std::vector<FilterOutput>& events, std::string_view text, bool trim) {
  if (trim) {
    if (right_trimmed_) text = util::trim_end(text);
    if (left_trim_pending_) {
      text = util::trim_start(text);
      if (!text.empty()) left_trim_pending_ = false;
    }
  }
  events.push_back(text_event(text));
  stopped_ = true;
  clear_buffer();
}

void FilterImpl::enter_mode(FilterMode mode) {
  citations_.clear_open_citation();
  switch (mode) {
    case FilterMode::Reasoning:
      citations_.start_block();
      left_trim_pending_ = true;
      right_trimmed_ = true;
      break;
    case FilterMode::GroundedAnswer:
      citations_.start_block();
      if (stream_non_grounded_answer_) left_trim_pending_ = true;
      break;
    case FilterMode::ToolAction:
      // A new block starts with fresh per-call state; tool indices go on.
      if (!plix_tool_calls_) {
        json_action_.start_block();
      } else if (tool_settings_.plix_nested_xml) {
        plix_nested_action_.start_block();
      } else {
        plix_action_.start_block();
      }
      break;
    default:
      break;
  }
  mode_ = mode;
}

void FilterImpl::flush_step(std::vector<FilterOutput>& events) {
  if (buffered().empty()) return;
  ++writes_since_flush_;
  if (chunk_size_ <= 1 || writes_since_flush_ >= chunk_size_) {
    // A plain text behind a token (or after held text) is one run too.
    std::optional<std::size_t> consumed = plain_run(buffered(), events);
    if (consumed && lend_to_ != nullptr && lend_to_->event != LentText::npos) {
      // The lent run views the buffer: its bytes stay in place until the
      // next write, which drops them first.
      head_ += *consumed;
    } else {
      if (!consumed) consumed = handle_token(mode_, buffered(), false, true, events);
      consume(std::min(*consumed, buffered().size()));
    }
    writes_since_flush_ = 0;
  }
}

std::size_t FilterImpl::handle_token(FilterMode mode, std::string_view text, bool force,
                                     bool whole_buffer, std::vector<FilterOutput>& events) {
  switch (mode) {
    case FilterMode::PlainText:
      return process_text(text, whole_buffer, events);
    case FilterMode::Ignore:
      // Ignored text stays in the buffer until the next switch drops it.
      return 0;
    case FilterMode::ToolAction: {
      HandlerResult result = tool_action(text, whole_buffer);
      append_events(events, std::move(result.events));
      return result.consumed;
    }
    case FilterMode::Reasoning:
    case FilterMode::GroundedAnswer:
      return answer_rule(mode, text, force, whole_buffer, events);
    case FilterMode::NonGroundedAnswer:
      if (stream_non_grounded_answer_) return process_text(text, whole_buffer, events);
      return text.size();
    case FilterMode::SearchQuery:
      return search_query_rule(text, whole_buffer, events);
    case FilterMode::InclusiveStop:
    case FilterMode::ExclusiveStop:
      QUENLA_ERROR(kLogTarget, "in stop mode but we should have already stopped");
      return 0;
    case FilterMode::NextSearchQuery:
      return 0;
  }
  return 0;
}

bool FilterImpl::prepare(std::string_view& text, bool whole_buffer, std::string& scratch,
                         Prepared& out) {
  if (!buffer_prefix_is_valid(text.size())) {
    // Wait for the rest of a character.
    if (text.size() <= 3) return false;
    QUENLA_WARN(kLogTarget, invalid_utf8_message(text));
    if (whole_buffer) {
      repair_buffer_tail();
      text = buffered();
    } else {
      scratch = util::decode_lossy(text);
      text = scratch;
    }
  }
  std::string_view t = text;
  if (right_trimmed_) {
    // White space at the end is held: it is handled again in front of
    // whatever follows.
    out.trailing_cut = whole_buffer && scratch.empty() ? buffer_trailing_white_space()
                                                       : util::trailing_white_space(t);
    t.remove_suffix(out.trailing_cut);
  }
  if (left_trim_pending_) {
    out.leading_cut = util::leading_white_space(t);
    t.remove_prefix(out.leading_cut);
    if (!t.empty()) left_trim_pending_ = false;
  }
  out.text = t;
  return true;
}

std::size_t FilterImpl::process_text(std::string_view text, bool whole_buffer,
                                     std::vector<FilterOutput>& events) {
  return trimmed_text_rule(text, whole_buffer, false, events);
}

std::size_t FilterImpl::search_query_rule(std::string_view text, bool whole_buffer,
                                          std::vector<FilterOutput>& events) {
  return trimmed_text_rule(text, whole_buffer, true, events);
}

std::size_t FilterImpl::trimmed_text_rule(std::string_view text, bool whole_buffer,
                                          bool search_query, std::vector<FilterOutput>& events) {
  std::string scratch;
  Prepared prepared;
  if (!prepare(text, whole_buffer, scratch, prepared)) return 0;
  if (!prepared.text.empty()) {
    FilterOutput& out = events.emplace_back();
    if (search_query) {
      out.search_query = SearchQueryDelta{search_query_index_, std::string(prepared.text)};
      query_text_since_separator_ = true;
    } else {
      out.text = prepared.text;
    }
  }
  return text.size() - prepared.trailing_cut;
}

std::size_t FilterImpl::answer_rule(FilterMode mode, std::string_view text, bool force,
                                    bool whole_buffer, std::vector<FilterOutput>& events) {
  std::string scratch;
  Prepared prepared;
  if (!prepare(text, whole_buffer, scratch, prepared)) return 0;
  // A repaired copy is not the buffer the reader has been reading.
  if (!scratch.empty()) citations_.forget_scan();
  FlatCitations* const flat = lend_to_ != nullptr ? lend_to_->citations : nullptr;
  const FlatCitations::Mark mark = flat != nullptr ? flat->mark() : FlatCitations::Mark{};
  const CitationSettings settings{vlr3_citation_format_, stream_non_grounded_answer_,
                                  &document_id_table_, flat};
  const bool not_streamed = mode == FilterMode::Reasoning && !tool_settings_.stream_tool_actions;
  // The event is built in its place in the list, and taken back when it
  // holds nothing or is not streamed.
  FilterOutput& out = events.emplace_back();
  out.is_reasoning = mode == FilterMode::Reasoning;
  const std::uint64_t position = buffer_start() + prepared.leading_cut;
  if (flat != nullptr && lend_to_->room != nullptr && whole_buffer && !force && !not_streamed) {
    // The flush step of a caller that takes citations in flat form and
    // gives room: the visible text is written there once, and lent (the
    // caller hands that memory out as it stands, no copy in between). The
    // room asked for is twice the text: behind the text the caller puts
    // what it makes of the citations, which a text full of them needs less
    // than its own size for, so the room need not grow (and move) for them.
    RoomText visible{lend_to_->room(lend_to_->context, 2 * prepared.text.size())};
    const std::size_t consumed =
        citations_.read_citations(prepared.text, mode, settings, position, visible, out);
    if (!scratch.empty()) citations_.forget_scan();
    if (visible.empty()) {
      events.pop_back();
    } else {
      lend_to_->event = events.size() - 1;
      lend_to_->text = std::string_view(visible.data, visible.size);
    }
    return prepared.leading_cut + consumed;
  }
  const std::size_t consumed =
      citations_.read_citations(prepared.text, mode, settings, position, out);
  if (!scratch.empty()) citations_.forget_scan();
  if (force) {
    // End of the block: what the reader holds back is released as plain
    // text, except what an open citation has streamed already.
    const std::size_t rest = consumed + citations_.open_citation_streamed().value_or(0);
    if (rest < prepared.text.size()) out.text.append(prepared.text.substr(rest));
  }
  if (not_streamed || (out.text.empty() && out.citations.empty())) events.pop_back();
  // Citations taken in flat form go with their event.
  if (not_streamed && flat != nullptr) flat->truncate(mark);
  return prepared.leading_cut + consumed;
}

HandlerResult FilterImpl::tool_action(std::string_view text, bool whole_buffer) {
  if (buffer_prefix_is_valid(text.size())) return parse_tool_actions(text);
  // Invalid sequences are read as U+FFFD: repaired in the buffer itself when
  // the text is the whole buffer, else in a copy.
  if (whole_buffer) {
    repair_buffer_tail();
    return parse_tool_actions(buffered());
  }
  const std::string repaired = util::decode_lossy(text);
  return parse_tool_actions(repaired);
}

HandlerResult FilterImpl::parse_tool_actions(std::string_view text) {
  if (!plix_tool_calls_) return json_action_.parse_actions(text, tool_settings_);
  if (tool_settings_.plix_nested_xml) return plix_nested_action_.parse(text, tool_settings_);
  return plix_action_.parse(text, tool_settings_);
}

bool FilterImpl::buffer_prefix_is_valid(std::size_t length) {
  const std::uint64_t to = buffer_start() + length;
  utf8_valid_to_ = std::max(utf8_valid_to_, buffer_start());
  if (utf8_valid_to_ >= to) return true;
  const std::string_view segment(stored().data() + (utf8_valid_to_ - base_),
                                 static_cast<std::size_t>(to - utf8_valid_to_));
  const std::size_t valid =
      is_short_ascii(segment) ? segment.size() : util::valid_utf8_prefix(segment);
  utf8_valid_to_ += valid;
  return valid == segment.size();
}

void FilterImpl::repair_buffer_tail() {
  // Only the part after the valid prefix changes, so what handlers and the
  // token search have read before stays as it was. A write read straight is
  // copied first: the caller's bytes are not ours to change.
  if (reading_input_) {
    buffer_.assign(input_);
    input_ = {};
    reading_input_ = false;
  }
  const std::size_t from = static_cast<std::size_t>(utf8_valid_to_ - base_);
  buffer_.replace(from, std::string::npos,
                  util::decode_lossy(std::string_view(buffer_).substr(from)));
  utf8_valid_to_ = buffer_end();
  scanner_.invalidate_from(base_ + from);
}

std::size_t FilterImpl::buffer_trailing_white_space() {
  // [ws_run_start_, ws_checked_to_) is known white space, so a long run of
  // held white space is not read again on every write.
  const std::uint64_t start = buffer_start();
  const std::uint64_t end = buffer_end();
  if (ws_checked_to_ < start) ws_checked_to_ = ws_run_start_ = start;
  const std::string_view segment(stored().data() + (ws_checked_to_ - base_),
                                 static_cast<std::size_t>(end - ws_checked_to_));
  const std::size_t trailing = util::trailing_white_space(segment);
  if (trailing < segment.size()) ws_run_start_ = end - trailing;
  ws_checked_to_ = end;
  return static_cast<std::size_t>(end - std::max(ws_run_start_, start));
}

void FilterImpl::forget_scan_state() {
  utf8_valid_to_ = ws_checked_to_ = ws_run_start_ = buffer_start();
  not_plain_at_ = UINT64_MAX;
  scanner_.restart(buffer_start());
  citations_.forget_scan();
}

void FilterImpl::consume(std::size_t bytes) {
  head_ += bytes;
  if (reading_input_) {
    // The caller's bytes are only viewed: nothing to compact.
    if (head_ >= input_.size()) {
      base_ += input_.size();
      head_ = 0;
      input_ = {};
      reading_input_ = false;
    }
    return;
  }
  if (head_ >= buffer_.size()) {
    base_ += buffer_.size();
    buffer_.clear();
    head_ = 0;
  } else if (head_ >= kCompactAt && head_ >= buffer_.size() / 2) {
    base_ += head_;
    buffer_.erase(0, head_);
    head_ = 0;
  }
}

std::vector<FilterOutput> FilterImpl::end_of_stream() {
  stopped_ = true;
  if (buffered().empty() || mode_ == FilterMode::InclusiveStop ||
      mode_ == FilterMode::ExclusiveStop) {
    clear_buffer();
    return {};
  }
  std::vector<FilterOutput> events;
  handle_token(mode_, buffered(), true, true, events);
  clear_buffer();
  return events;
}

FilterAggregatedResult FilterImpl::flush_partials() {
  return aggregate(end_of_stream());
}

FilterAggregatedResult FilterImpl::process_full(const std::vector<std::string>& texts) {
  std::vector<FilterOutput> events;
  for (const std::string& text : texts) write_text(text, events);
  append_events(events, end_of_stream());
  return aggregate(std::move(events));
}

FilterAggregatedResult FilterImpl::process_full_text(std::string_view text) {
  std::vector<FilterOutput> events;
  // Cut the text after each token, so that every piece but the last ends
  // with one. One scanner runs over the whole text.
  TokenScanner cuts;
  std::uint64_t at = 0;
  while (!text.empty() && !stopped_) {
    // A rest that goes out as one plain run holds no token: it is the last
    // piece, and it needs no search for cuts.
    if (write_plain_run(text, events)) break;
    const TokenHit hit = cuts.search(automaton_, text, at);
    const std::size_t piece =
        hit.kind == filter::MatchKind::Complete
            ? static_cast<std::size_t>(hit.position - at) + tokens_[hit.token].text.size()
            : text.size();
    write_text(text.substr(0, piece), events);
    text.remove_prefix(piece);
    at += piece;
  }
  append_events(events, end_of_stream());
  return aggregate(std::move(events));
}

std::vector<bool> FilterImpl::classify_content_chunks(const std::vector<std::string>& texts) {
  std::vector<bool> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    out.push_back(aggregate(write_text(text)).content.has_value());
  }
  return out;
}

FilterImpl new_filter(FilterOptions options) {
  FilterImpl filter;
  filter.apply_options(std::move(options));
  return filter;
}

}  // namespace quenla::parsing
