#include "parsing/action_filter.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "util/regex.h"
#include "util/utf8.h"
#include "util/whitespace.h"

namespace quenla::parsing {

namespace {

using util::checked_regex;
using util::with_unicode_white_space;

const RE2& tool_call_id_regex() {
  static const RE2 re(with_unicode_white_space(R"("tool_call(_id)?":\s*")"));
  return checked_regex(re, "Invalid tool_call_id regex");
}

const RE2& tool_name_regex() {
  static const RE2 re(with_unicode_white_space(R"("tool_name":\s*")"));
  return checked_regex(re, "Invalid tool_name regex");
}

const RE2& param_regex() {
  static const RE2 re(with_unicode_white_space(R"("parameters":\s*\{\s*")"));
  return checked_regex(re, "Invalid parameters regex");
}

const RE2& raw_param_regex() {
  static const RE2 re(with_unicode_white_space(R"("parameters":\s*)"));
  return checked_regex(re, "Invalid raw parameters regex");
}

const RE2& param_name_regex() {
  static const RE2 re(with_unicode_white_space(R"(\s*:\s*)"));
  return checked_regex(re, "Invalid param name regex");
}

// Every unfinished match of the three key patterns at the end of a text: a
// quote, up to twelve key letters, then perhaps the closing quote, the colon,
// white space and (for the parameters) the brace and more white space.
const RE2& key_prefix_regex() {
  static const RE2 re(with_unicode_white_space(R"("[a-z_]{0,12}(?:"(?::\s*(?:\{\s*)?)?)?\z)"));
  return checked_regex(re, "Invalid key prefix regex");
}

// The longest key prefix before its white space: «"tool_call_id":».
constexpr std::size_t kKeyHeadLength = 16;

std::optional<re2::StringPiece> search(const RE2& re, std::string_view text, std::size_t from) {
  re2::StringPiece match;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED,
                &match, 1)) {
    return std::nullopt;
  }
  return match;
}

std::optional<std::size_t> search_end(const RE2& re, std::string_view text, std::size_t from) {
  auto match = search(re, text, from);
  if (!match) return std::nullopt;
  return static_cast<std::size_t>(match->data() + match->size() - text.data());
}

// After a key pattern found no match in text[from, end): where a match could
// still start once more text arrives. Only an unfinished key at the very end
// can grow into a match; it is at most kKeyHeadLength bytes plus a run of
// white space (with one brace in it).
std::size_t key_search_resume(std::string_view text, std::size_t from) {
  if (text.find('"', from) == std::string_view::npos) return text.size();
  std::size_t tail = util::trailing_white_space(text);
  if (tail < text.size() && text[text.size() - tail - 1] == '{') {
    tail += 1;
    tail += util::trailing_white_space(text.substr(0, text.size() - tail));
  }
  std::size_t lo = text.size() - tail;
  lo = lo > kKeyHeadLength ? lo - kKeyHeadLength : 0;
  lo = std::max(lo, from);
  while (lo < text.size() && !util::is_char_boundary(text, lo)) ++lo;
  auto match = search(key_prefix_regex(), text, lo);
  return match ? static_cast<std::size_t>(match->data() - text.data()) : text.size();
}

// Bytes of white space at the end of `text`, whose first `known_white` bytes
// are white space already.
std::size_t trailing_white(std::string_view text, std::size_t known_white) {
  const std::string_view unknown = text.substr(known_white);
  // The common case, a piece ending in an ASCII character that is not white
  // space, needs no decoding.
  if (!unknown.empty()) {
    const auto last = static_cast<unsigned char>(unknown.back());
    if (last < 0x80 && !util::is_white_space(last)) return 0;
  }
  const std::size_t tail = util::trailing_white_space(unknown);
  return tail == unknown.size() ? text.size() : tail;
}

std::size_t char_length(std::string_view text, std::size_t pos) {
  return util::decode_at(text, pos).length;
}

}  // namespace

HandlerResult FilterAction::parse_actions(std::string_view text, const ToolCallSettings& settings) {
  HandlerResult out;
  // A trailing backslash may escape what comes next: read the text as if the
  // run of backslashes at its end had not arrived yet, which is exactly what a
  // write split in front of them gives. Waiting on the whole text instead
  // would hide complete calls in front of a stray backslash for good.
  text = text.substr(0, text.find_last_not_of('\\') + 1);
  if (text.empty()) return out;

  settings_ = &settings;
  out_ = &out;
  Hints hints = next_hints_;
  next_hints_ = {};
  hints.searched = std::min(hints.searched, text.size());
  hints.white = std::min(hints.white, text.size());
  hints.blank_to = std::min(hints.blank_to, text.size());

  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const Step s = step(text.substr(pos), first ? hints : Hints{});
    first = false;
    pos += s.consumed;
    if (!s.more) break;
  }
  out.consumed = pos;
  settings_ = nullptr;
  out_ = nullptr;
  return out;
}

void FilterAction::start_block() {
  // The tool index continues; a call cut off after it produced deltas keeps
  // its index, so the next block's first call is not merged into it.
  if (call_emitted_) ++tool_index_;
  call_emitted_ = false;
  state_ = ActionParseState::BeforeTool;
  value_kind_ = ParamValueKind::Beginning;
  first_value_chunk_ = false;
  param_name_.clear();
  end_value();
  next_hints_ = {};
}

FilterAction::Step FilterAction::step(std::string_view rest, const Hints& hints) {
  using S = ActionParseState;
  switch (state_) {
    case S::BeforeTool:
    case S::AfterTool:
      return handle_before_tool(rest, settings_->expect_tool_call_id, hints);
    case S::AfterToolCallId:
      return handle_before_tool(rest, false, hints);
    case S::InToolCallId:
    case S::InToolName:
    case S::InParamName:
      return handle_closing_quote(rest, hints);
    case S::AfterToolName:
      return handle_after_tool_name(rest, hints);
    case S::AfterParamName: {
      auto end = search_end(param_name_regex(), rest, hints.searched);
      if (!end) return wait(0, rest.size());
      state_ = S::InParamValue;
      return {*end, true};
    }
    case S::BetweenParams: {
      const std::size_t quote = rest.find('"', hints.searched);
      if (quote == std::string_view::npos) return wait(0, rest.size());
      state_ = S::InParamName;
      return {quote + 1, true};
    }
    case S::InParamValue:
      switch (value_kind_) {
        case ParamValueKind::Beginning:
          return handle_param_value_beginning(rest);
        case ParamValueKind::Complex:
          return handle_param_value_complex_type(rest, hints);
        case ParamValueKind::Basic:
          return handle_param_value_basic_type(rest, hints);
        case ParamValueKind::End:
          return handle_param_value_end_type(rest);
      }
      return {};
    case S::InRawParams:
    default:
      return handle_raw_params(rest);
  }
}

FilterAction::Step FilterAction::wait(std::size_t consumed, std::size_t searched, std::size_t white,
                                      std::size_t blank_to) {
  next_hints_.searched = searched > consumed ? searched - consumed : 0;
  next_hints_.white = white;
  next_hints_.blank_to = blank_to > consumed ? blank_to - consumed : 0;
  return {consumed, false};
}

namespace {

bool is_blank_or_brace(std::string_view text, std::size_t pos) {
  return text[pos] == '{' || util::is_white_space(util::decode_at(text, pos).scalar);
}

}  // namespace

bool FilterAction::only_blanks_since(std::string_view rest, const Hints& hints) {
  if (hints.blank_to == 0) return false;
  for (std::size_t i = hints.blank_to; i < rest.size(); i += char_length(rest, i)) {
    if (!is_blank_or_brace(rest, i)) return false;
  }
  return true;
}

FilterAction::Step FilterAction::wait_for_key(std::string_view rest, const Hints& hints) {
  // A key followed by a long run of white space would otherwise be searched
  // again from its start on every write.
  std::size_t last = rest.size() - 1;
  while (!util::is_char_boundary(rest, last)) --last;
  const bool blank_tail = is_blank_or_brace(rest, last);
  return wait(0, key_search_resume(rest, hints.searched), 0, blank_tail ? rest.size() : 0);
}

FilterAction::Step FilterAction::handle_before_tool(std::string_view rest, bool seek_id,
                                                    const Hints& hints) {
  if (only_blanks_since(rest, hints)) return wait(0, hints.searched, 0, rest.size());
  // Every key starts with a quote: text without one is passed over cheaply.
  const std::size_t quote = rest.find('"', hints.searched);
  if (quote == std::string_view::npos) return wait(0, rest.size());
  const RE2& re = seek_id ? tool_call_id_regex() : tool_name_regex();
  auto end = search_end(re, rest, quote);
  if (!end) return wait_for_key(rest, hints);
  state_ = seek_id ? ActionParseState::InToolCallId : ActionParseState::InToolName;
  first_value_chunk_ = true;
  return {*end, true};
}

FilterAction::Step FilterAction::handle_closing_quote(std::string_view rest, const Hints& hints) {
  // The first quote not escaped by a backslash. The text never ends in a
  // backslash, so a search that ran to its end resumes outside any escape.
  std::size_t i = hints.searched;
  while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
  if (i >= rest.size()) return wait(0, rest.size());

  const std::string_view content = rest.substr(0, i);
  const bool stream = settings_->stream_tool_actions;
  switch (state_) {
    case ActionParseState::InToolCallId:
      if (stream && !content.empty()) emit().id = content;
      state_ = ActionParseState::AfterToolCallId;
      break;
    case ActionParseState::InToolName:
      if (stream && !content.empty()) emit().name = content;
      state_ = ActionParseState::AfterToolName;
      break;
    default:
      send_param_name_chunk(content);
      state_ = ActionParseState::AfterParamName;
      break;
  }
  return {i + 1, true};
}

FilterAction::Step FilterAction::handle_after_tool_name(std::string_view rest, const Hints& hints) {
  if (only_blanks_since(rest, hints)) return wait(0, hints.searched, 0, rest.size());
  // The first "}" ends a call without parameters, so a parameters key after
  // it belongs to a later call and must not be taken for this one's.
  const std::size_t brace = rest.find('}', hints.searched);
  const std::string_view scope = rest.substr(0, brace);
  if (auto end = search_end(param_regex(), scope, std::min(hints.searched, scope.size()))) {
    if (settings_->stream_processed_params) {
      // The match took the first parameter name's opening quote.
      state_ = ActionParseState::InParamName;
      return {*end, true};
    }
    // The raw arguments start at the brace of the parameters object.
    state_ = ActionParseState::InRawParams;
    end_value();
    return {*search_end(raw_param_regex(), rest, 0), true};
  }
  if (brace != std::string_view::npos) {
    param_name_.clear();
    end_tool_call();
    return {brace, true};
  }
  return wait_for_key(rest, hints);
}

FilterAction::Step FilterAction::handle_param_value_beginning(std::string_view rest) {
  // White space in front of a value is consumed here, as the pattern before
  // it would have taken it had it arrived together.
  const std::size_t white = util::leading_white_space(rest);
  if (white == rest.size()) return {white, false};
  switch (rest[white]) {
    case '[':
    case '{':
    case '"':
      value_kind_ = ParamValueKind::Complex;
      break;
    case '}':
    case ',':
      value_kind_ = ParamValueKind::End;
      break;
    default:
      value_kind_ = ParamValueKind::Basic;
      break;
  }
  return {white, true};
}

FilterAction::Step FilterAction::handle_param_value_complex_type(std::string_view rest,
                                                                 const Hints& hints) {
  auto end = value_scanner_.find(raw_params_, rest);
  if (!end) {
    const std::size_t consumed = send_param_value_chunk(rest, hints.white);
    // raw_params_ only feeds the scanner, which no longer reads it once the
    // value can never complete.
    if (!value_scanner_.dead()) raw_params_.append(rest.substr(0, consumed));
    const bool streamed = settings_->stream_tool_actions;
    return wait(consumed, 0, streamed ? rest.size() - consumed : 0);
  }
  end_value();
  send_param_value_chunk(rest.substr(0, end->length), std::min(hints.white, end->length));
  if (!end->complete) {
    // Nested too deep to be read: the call ends with this value, cut off,
    // so that nothing after the value joins its arguments.
    leave_value();
    end_tool_call();
    return {end->length, true};
  }
  value_kind_ = ParamValueKind::End;
  return {end->length, true};
}

FilterAction::Step FilterAction::handle_param_value_basic_type(std::string_view rest,
                                                               const Hints& hints) {
  // The value text is not validated: a number, a literal, a bare word or a
  // broken value all pass as text up to the next "}" or ",".
  const std::size_t stop = rest.find_first_of("},", hints.searched);
  if (stop == std::string_view::npos) {
    const std::size_t consumed = send_param_value_chunk(rest, hints.white);
    const bool streamed = settings_->stream_tool_actions;
    return wait(consumed, rest.size(), streamed ? rest.size() - consumed : 0);
  }
  if (stop > 0) send_param_value_chunk(rest.substr(0, stop), std::min(hints.white, stop));
  value_kind_ = ParamValueKind::End;
  return {stop, true};
}

FilterAction::Step FilterAction::handle_param_value_end_type(std::string_view rest) {
  const std::size_t white = util::leading_white_space(rest);
  if (white == rest.size()) return {white, false};
  const bool closes_call = rest[white] == '}';
  leave_value();
  if (closes_call) {
    end_tool_call();
  } else {
    state_ = ActionParseState::BetweenParams;
  }
  return {white + char_length(rest, white), true};
}

FilterAction::Step FilterAction::handle_raw_params(std::string_view rest) {
  auto end = value_scanner_.find(raw_params_, rest);
  if (!end) {
    send_raw_param_chunk_without_indentation(rest);
    if (!value_scanner_.dead()) raw_params_.append(rest);
    return {rest.size(), false};
  }
  // A parameters object nested too deep to be read ends the call here too.
  send_raw_param_chunk_without_indentation(rest.substr(0, end->length));
  end_value();
  end_tool_call();
  return {end->length, true};
}

std::size_t FilterAction::send_param_value_chunk(std::string_view text, std::size_t known_white) {
  if (!settings_->stream_tool_actions) return 0;
  const std::size_t end = text.size() - trailing_white(text, known_white);
  const std::size_t begin = first_value_chunk_ ? util::leading_white_space(text.substr(0, end)) : 0;
  if (begin >= end) return 0;
  first_value_chunk_ = false;
  emit().processed_param.emplace(
      FilterToolParameter{param_name_, std::string(text.substr(begin, end - begin))});
  return end;
}

void FilterAction::send_raw_param_chunk_without_indentation(std::string_view text) {
  if (raw_line_has_content_ && text.find('\n') == std::string_view::npos) {
    // Nothing to drop: the common case of a piece within a line.
    if (settings_->stream_tool_actions && !text.empty()) emit().arguments = text;
    return;
  }
  std::string piece = drop_indentation(text);
  if (settings_->stream_tool_actions && !piece.empty()) emit().arguments = std::move(piece);
}

std::string FilterAction::drop_indentation(std::string_view text) {
  std::string piece;
  piece.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (raw_line_has_content_) {
      // Nothing more is dropped on this line: copy up to its end.
      const std::size_t newline = std::min(text.find('\n', i), text.size());
      piece.append(text.substr(i, newline - i));
      i = newline;
      if (i == text.size()) break;
    }
    const std::size_t length = char_length(text, i);
    const std::string_view ch = text.substr(i, length);
    if (ch == "\n") {
      piece += '\n';
      raw_indent_dropped_ = 0;
      raw_line_has_content_ = false;
    } else if (util::is_white_space(util::decode_at(text, i).scalar)) {
      if (raw_indent_dropped_ < 8) {
        ++raw_indent_dropped_;
      } else {
        piece.append(ch);
      }
    } else {
      piece.append(ch);
      raw_line_has_content_ = true;
    }
    i += length;
  }
  return piece;
}

void FilterAction::send_param_name_chunk(std::string_view text) {
  if (!settings_->stream_tool_actions || text.empty()) return;
  param_name_ = std::string(text);
  emit().processed_param.emplace(FilterToolParameter{param_name_, std::string()});
}

FilterToolCallDelta& FilterAction::emit() {
  call_emitted_ = true;
  FilterToolCallDelta& delta = out_->events.emplace_back().tool_call_delta.emplace();
  delta.index = tool_index_;
  return delta;
}

void FilterAction::end_tool_call() {
  ++tool_index_;
  call_emitted_ = false;
  state_ = ActionParseState::AfterTool;
}

void FilterAction::end_value() {
  raw_params_.clear();
  value_scanner_.reset();
}

void FilterAction::leave_value() {
  first_value_chunk_ = true;
  value_kind_ = ParamValueKind::Beginning;
  end_value();
  param_name_.clear();
}

}  // namespace quenla::parsing
