/*
 * Implements the helpers both plix parsers share and the flat tool-call parser.
 * FilterPlixAction::parse runs a state machine. In each state, TagScan::find looks only for the
 * tags allowed there, and each hit calls open_call, open_param or close_call, which push id, name,
 * arguments or parameter events. Parameter bodies go through read_body: it cuts the body at its
 * closing tag or at a possible partial tag, holds back a possible partial entity, and hands the
 * rest to BodyReader for decoding and escaping. parse reports the bytes consumed and shifts the
 * scanner's offsets by that count, so the next call must pass the unconsumed tail with the new
 * text appended. After every tag the scanner restarts at the tag's end.
 */
#include "parsing/plix_filter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "json/json.h"
#include "util/utf8.h"
#include "util/whitespace.h"

namespace quenla::parsing {

namespace {

// Bytes that continue an attribute name: a match preceded by one of them is
// the tail of a longer name.
bool is_attr_name_byte(unsigned char c) {
  // Bytes of 0x80 and above count as name bytes, so the bytes of a non-ASCII name character never
  // end a name.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':' || c >= 0x80;
}

// Parallel arrays: entity k decodes to kEntityChars[k].
constexpr std::array<std::string_view, 5> kEntities = {"&lt;", "&gt;", "&quot;", "&apos;", "&amp;"};
constexpr std::array<char, 5> kEntityChars = {'<', '>', '"', '\'', '&'};

}  // namespace

std::optional<std::string_view> extract_attr(std::string_view attributes, std::string_view name) {
  std::string pattern(name);
  pattern += "=\"";
  std::size_t from = 0;
  for (;;) {
    // Example: in `tool_name="a" name="b"`, the match at 5 follows "_" and is skipped; the search
    // goes on from 6, and the match at 14 follows a space, giving "b".
    std::size_t at = attributes.find(pattern, from);
    if (at == std::string_view::npos) return std::nullopt;
    if (at == 0 || !is_attr_name_byte(static_cast<unsigned char>(attributes[at - 1]))) {
      std::size_t value = at + pattern.size();
      std::size_t quote = attributes.find('"', value);
      // A value with no closing quote ends the search, even when a later whole-name match exists.
      if (quote == std::string_view::npos) return std::nullopt;
      return attributes.substr(value, quote - value);
    }
    from = at + 1;
  }
}

std::string decode_xml_entities(std::string_view text) {
  // One pass gives what five whole-text passes (lt, gt, quot, apos, then
  // amp) give: no replacement creates or breaks a later entity, and "&amp;"
  // comes last, so its "&" is never read again.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    // Text between ampersands is copied in one run.
    out.append(text, i, amp - i);
    i = amp;
    bool replaced = false;
    for (std::size_t k = 0; k < kEntities.size(); ++k) {
      // substr stops at the end of the text, so a cut-off "&am" at the end compares unequal and is
      // copied as it stands.
      if (text.substr(i, kEntities[k].size()) == kEntities[k]) {
        out += kEntityChars[k];
        i += kEntities[k].size();
        replaced = true;
        break;
      }
    }
    // An "&" that starts none of the five entities is copied alone, and the scan goes on after it,
    // so "&&lt;" gives "&<".
    if (!replaced) out += text[i++];
  }
  out.append(text, i, std::string_view::npos);
  return out;
}

EntityHoldback split_xml_entity_holdback(std::string_view body, bool closed) {
  // A closed body is followed by its closing tag, so no later text can complete an entity in it.
  if (closed || body.empty()) return {body, {}};
  // A held tail is a proper prefix of an entity, so at most 5 bytes: only
  // an "&" among the last 5 bytes can start one.
  std::size_t window = std::min<std::size_t>(body.size(), 5);
  // Example: in "ab&qu" the "&" is at 2; the tail "&qu" has no ";" and is a proper prefix of
  // "&quot;", so "ab" is processed and "&qu" is held.
  std::size_t amp = body.substr(body.size() - window).rfind('&');
  if (amp == std::string_view::npos) return {body, {}};
  amp += body.size() - window;
  std::string_view tail = body.substr(amp);
  // A tail containing ";" cannot become an entity by growing, so it is processed now.
  if (tail.find(';') == std::string_view::npos) {
    for (std::string_view entity : kEntities) {
      if (tail.size() < entity.size() && entity.substr(0, tail.size()) == tail) {
        return {body.substr(0, amp), tail};
      }
    }
  }
  return {body, {}};
}

std::string json_escape_string_content(std::string_view text) {
  return json::json_escape_string(text);
}

namespace plix_detail {

namespace {

// The largest size_t, which no real character length can equal.
constexpr std::size_t kIncomplete = static_cast<std::size_t>(-1);

// Length of the white-space character at `i`; 0 when the character there is
// not white space; kIncomplete when the text ends inside a character.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return util::is_white_space(c) ? 1 : 0;
  util::DecodedScalar d = util::decode_at(text, i);
  if (!d.valid) {
    // Bytes that fail to decode signal "wait" only when they form an unfinished sequence running
    // to the end of the text; otherwise they count as not white space.
    return util::incomplete_suffix_length(text.substr(i)) == text.size() - i ? kIncomplete : 0;
  }
  return util::is_white_space(d.scalar) ? d.length : 0;
}

}  // namespace

// Clears the candidate and the sticky nonblank_ flag along with everything else.
void TagScan::restart(std::size_t from) {
  *this = TagScan{};
  next_ = from;
  blank_to_ = from;
}

void TagScan::validate(std::size_t size) {
  // An offset beyond `size` means the scanner's memory cannot describe this text, so the search
  // starts over from 0.
  if (next_ > size || blank_to_ > size || (has_candidate_ && checked_ > size)) restart(0);
}

std::optional<std::size_t> TagScan::pending_start() const {
  if (has_candidate_) return candidate_;
  return std::nullopt;
}

std::size_t TagScan::wait_outside(std::string_view text, std::size_t pos) {
  // With non-blank text, only the bytes before `pos` are consumed, so a possible partial opening
  // tag stays for the next call. With only white space, everything is consumed and the offsets no
  // longer apply.
  if (!rest_is_blank(text)) return shift(pos);
  restart(0);
  return text.size();
}

std::size_t TagScan::shift(std::size_t consumed) {
  if (consumed == 0) return 0;
  // Consuming part of a pending candidate would leave it without its "<", so the scanner forgets
  // it.
  if (has_candidate_ && candidate_ < consumed) {
    restart(0);
    return consumed;
  }
  // Offsets stop at 0 instead of wrapping below it.
  next_ = next_ > consumed ? next_ - consumed : 0;
  blank_to_ = blank_to_ > consumed ? blank_to_ - consumed : 0;
  if (has_candidate_) {
    candidate_ -= consumed;
    checked_ -= consumed;
  }
  return consumed;
}

bool TagScan::rest_is_blank(std::string_view text) {
  // Resumes at blank_to_, so each byte is checked once across calls; once set, nonblank_ stays set
  // until a restart.
  while (!nonblank_ && blank_to_ < text.size()) {
    std::size_t n = white_space_at(text, blank_to_);
    if (n == kIncomplete) return false;  // wait for the rest of the character
    if (n == 0) nonblank_ = true;
    blank_to_ += n;
  }
  return !nonblank_;
}

TagScan::Outcome TagScan::advance(std::string_view text, const TagSet& set, std::size_t& end) {
  // Resumes at checked_ with the saved phase, form and name position, so a tag split across calls
  // is matched without rereading its start.
  std::size_t i = checked_;
  const std::size_t n = text.size();
  for (;;) {
    // Out of text while the tag can still match: keep the candidate and remember how far it was
    // read.
    if (i >= n) {
      checked_ = n;
      return Outcome::Alive;
    }
    switch (phase_) {
      case Phase::AfterLt:
        // Without a closing form, a "/" is left for the opening form's name, where it fails to
        // match.
        if (text[i] == '/' && set.close != nullptr) {
          form_ = set.close;
          ++i;
        } else if (set.open != nullptr) {
          form_ = set.open;
        } else {
          return Outcome::Dead;
        }
        phase_ = Phase::Lead;
        break;
      case Phase::Lead: {
        // Only spaced forms allow white space after "<" or "</".
        if (form_->spaced) {
          std::size_t w = white_space_at(text, i);
          if (w == kIncomplete) {
            checked_ = i;
            return Outcome::Alive;
          }
          if (w > 0) {
            i += w;
            break;
          }
        }
        phase_ = Phase::Name;
        name_pos_ = 0;
        break;
      }
      case Phase::Name:
        // Open-tag names end with a space (see kCallOpenTag), so exactly one space must follow the
        // name.
        if (text[i] != form_->name[name_pos_]) return Outcome::Dead;
        ++i;
        if (++name_pos_ == form_->name.size()) {
          switch (form_->tail) {
            case TagForm::Tail::None:
              end = i;
              return Outcome::Complete;
            case TagForm::Tail::Attributes:
              phase_ = Phase::Attributes;
              break;
            case TagForm::Tail::SpaceThenAttributes:
              phase_ = Phase::NeedSpace;
              break;
            case TagForm::Tail::Angle:
              phase_ = Phase::CloseSpace;
              break;
          }
        }
        break;
      case Phase::NeedSpace: {
        std::size_t w = white_space_at(text, i);
        if (w == kIncomplete) {
          checked_ = i;
          return Outcome::Alive;
        }
        if (w == 0) return Outcome::Dead;
        i += w;
        phase_ = Phase::Attributes;
        break;
      }
      case Phase::Attributes: {
        // The attribute text is not parsed; the first ">" after the name ends the tag.
        const void* gt = std::memchr(text.data() + i, '>', n - i);
        if (gt == nullptr) {
          // No ">" yet: the next pass records checked_ = n, so later calls search only new bytes.
          i = n;
          break;
        }
        end = static_cast<std::size_t>(static_cast<const char*>(gt) - text.data()) + 1;
        return Outcome::Complete;
      }
      case Phase::CloseSpace: {
        if (text[i] == '>') {
          end = i + 1;
          return Outcome::Complete;
        }
        std::size_t w = form_->spaced ? white_space_at(text, i) : 0;
        if (w == kIncomplete) {
          checked_ = i;
          return Outcome::Alive;
        }
        if (w == 0) return Outcome::Dead;
        i += w;
        break;
      }
    }
  }
}

std::optional<TagHit> TagScan::find(std::string_view text, const TagSet& set) {
  const std::size_t n = text.size();
  for (;;) {
    if (has_candidate_) {
      std::size_t end = 0;
      switch (advance(text, set, end)) {
        case Outcome::Complete:
          has_candidate_ = false;
          next_ = end;
          return TagHit{candidate_, end, form_->closing};
        case Outcome::Alive:
          next_ = n;
          return std::nullopt;
        // The search resumes one byte after the dead candidate's "<", so a "<" inside its bytes is
        // tried as a new candidate.
        case Outcome::Dead:
          has_candidate_ = false;
          next_ = candidate_ + 1;
          break;
      }
    }
    if (next_ >= n) {
      next_ = n;
      return std::nullopt;
    }
    const void* lt = std::memchr(text.data() + next_, '<', n - next_);
    if (lt == nullptr) {
      next_ = n;
      return std::nullopt;
    }
    has_candidate_ = true;
    candidate_ = static_cast<std::size_t>(static_cast<const char*>(lt) - text.data());
    // Reading of the new candidate begins just after its "<".
    checked_ = candidate_ + 1;
    form_ = nullptr;
    phase_ = Phase::AfterLt;
    name_pos_ = 0;
  }
}

void BodyReader::begin(bool is_string) {
  is_string_ = is_string;
  emitted_ = false;
  pending_blank_.clear();
}

std::string BodyReader::take(std::string_view piece, bool closed, bool decode) {
  // Each piece is decoded alone; the hold-back split ensures that no entity spans two pieces.
  std::string text = decode ? decode_xml_entities(piece) : std::string(piece);
  if (is_string_) {
    // Escaping works per byte and copies bytes of 0x80 and above, so a piece may end inside a
    // UTF-8 character. The opening quote was emitted by open_param; only the closing one is added
    // here.
    std::string out = json_escape_string_content(text);
    if (closed) out += '"';
    return out;
  }
  std::string out;
  if (emitted_) {
    out = std::move(text);
  } else if (util::leading_white_space(text) == text.size()) {
    pending_blank_ += text;
  } else {
    out = std::move(pending_blank_);
    out += text;
    pending_blank_.clear();
    emitted_ = true;
  }
  // A JSON body that was only white space is replaced by "null", and its held white space is
  // dropped.
  if (closed && !emitted_) out = "null";
  return out;
}

BodyStep read_body(std::string_view text, std::size_t pos, const TagSet& close, TagScan& scan,
                   BodyReader& reader, const ToolCallSettings& settings, TagCheck accept) {
  std::optional<TagHit> hit = scan.find(text, close);
  // A refused hit is passed over by resuming the search one byte after its "<".
  while (hit && accept != nullptr && !accept(text, *hit)) {
    scan.resume_at(hit->start + 1);
    hit = scan.find(text, close);
  }
  const bool closed = hit.has_value();
  // An open body ends at the "<" of a pending candidate, so a partial closing tag is never emitted
  // as body text.
  const std::size_t body_end = closed ? hit->start : scan.pending_start().value_or(text.size());
  std::string_view body = text.substr(pos, body_end - pos);
  std::string_view piece = body;
  // Without decoding, entities pass through raw, so nothing needs to be held back.
  if (settings.plix_decode_xml_text) piece = split_xml_entity_holdback(body, closed).process;
  // Example: for the open text "ab&l" with pos 0, the piece is "ab" and next is 2, so "&l" is read
  // again with the next text.
  BodyStep step{{}, closed, closed ? hit->end : pos + piece.size()};
  // A closed empty piece still goes to take, so a string gets its closing quote and a blank JSON
  // body gets "null".
  if (settings.stream_tool_actions && (!piece.empty() || closed)) {
    step.emit = reader.take(piece, closed, settings.plix_decode_xml_text);
  }
  return step;
}

namespace {

FilterOutput delta_event(FilterToolCallDelta delta) {
  FilterOutput out;
  out.tool_call_delta = std::move(delta);
  return out;
}

}  // namespace

// Each builder sets the index and one field; the other fields keep their defaults.
FilterOutput id_event(std::size_t index, std::string id) {
  FilterToolCallDelta d;
  d.index = index;
  d.id = std::move(id);
  return delta_event(std::move(d));
}

FilterOutput name_event(std::size_t index, std::string name) {
  FilterToolCallDelta d;
  d.index = index;
  d.name = std::move(name);
  return delta_event(std::move(d));
}

FilterOutput arguments_event(std::size_t index, std::string arguments) {
  FilterToolCallDelta d;
  d.index = index;
  d.arguments = std::move(arguments);
  return delta_event(std::move(d));
}

FilterOutput param_event(std::size_t index, std::string name, std::string value_delta) {
  FilterToolCallDelta d;
  d.index = index;
  d.processed_param = FilterToolParameter{std::move(name), std::move(value_delta)};
  return delta_event(std::move(d));
}

}  // namespace plix_detail

// ---------------------------------------------------------------------------
// The flat parser.

namespace {

using plix_detail::TagForm;
using plix_detail::TagSet;

// The trailing space belongs to the tag text: the TagForm names drop only the "<", and
// attributes_of skips the whole constant.
constexpr std::string_view kCallOpenTag = "<plix:tool_call ";
constexpr std::string_view kParamOpenTag = "<plix:tool_param ";

constexpr TagForm kCallOpen{kCallOpenTag.substr(1), false, false, TagForm::Tail::Attributes};
constexpr TagForm kCallClose{"plix:tool_call>", true, false, TagForm::Tail::None};
constexpr TagForm kParamOpen{kParamOpenTag.substr(1), false, false, TagForm::Tail::Attributes};
constexpr TagForm kParamClose{"plix:tool_param>", true, false, TagForm::Tail::None};

// Outside a call, only a call opens. Inside a call, a parameter opens or the call closes. Inside a
// parameter, only its closing tag counts, so any other tag there is body text.
constexpr TagSet kOutsideTags{&kCallOpen, nullptr};
constexpr TagSet kInCallTags{&kParamOpen, &kCallClose};
constexpr TagSet kInParamTags{nullptr, &kParamClose};

// The attribute text of an opening tag: after its name, before its ">".
std::string_view attributes_of(std::string_view text, const plix_detail::TagHit& hit,
                               std::string_view tag) {
  std::size_t from = hit.start + tag.size();
  // Example: for `<plix:tool_call id="0">`, start is 0 and end is 23, so the text runs from 16 for
  // 23 - 1 - 16 = 6 bytes, giving `id="0"`.
  return text.substr(from, hit.end - 1 - from);
}

std::string decoded_attr(std::string_view attributes, std::string_view name) {
  // A missing attribute becomes the empty string, which open_call does not emit.
  return decode_xml_entities(extract_attr(attributes, name).value_or(std::string_view{}));
}

}  // namespace

void FilterPlixAction::start_block() {
  // A block that ends inside a call leaves state_ away from OutsideToolCall, and the index moves
  // past the cut-off call.
  if (state_ != PlixFlatState::OutsideToolCall) ++tool_index_;
  param_name_.clear();
  param_is_string_ = false;
  any_param_emitted_ = false;
  state_ = PlixFlatState::OutsideToolCall;
  scan_.restart(0);
  body_.begin(true);
}

void FilterPlixAction::open_call(std::string_view attributes, const ToolCallSettings& settings,
                                 std::vector<FilterOutput>& events) {
  std::string id = decoded_attr(attributes, "id");
  std::string name = decoded_attr(attributes, "name");
  if (settings.stream_tool_actions) {
    if (!id.empty()) events.push_back(plix_detail::id_event(tool_index_, std::move(id)));
    if (!name.empty()) events.push_back(plix_detail::name_event(tool_index_, std::move(name)));
  }
  any_param_emitted_ = false;
  state_ = PlixFlatState::InToolCall;
}

void FilterPlixAction::open_param(std::string_view attributes, const ToolCallSettings& settings,
                                  std::vector<FilterOutput>& events) {
  std::string name = decoded_attr(attributes, "name");
  const bool is_string =
      extract_attr(attributes, "string") != std::optional<std::string_view>("false");
  if (settings.stream_tool_actions) {
    if (settings.stream_processed_params) {
      // With processed parameters, an empty delta announces the parameter, then a string gets its
      // opening quote.
      events.push_back(plix_detail::param_event(tool_index_, name, ""));
      if (is_string) events.push_back(plix_detail::param_event(tool_index_, name, "\""));
    } else {
      // The first parameter opens the JSON object and later ones add a comma, building {"query":
      // "x", "n": 3} piece by piece.
      std::string prefix = any_param_emitted_ ? ", \"" : "{\"";
      prefix += json_escape_string_content(name);
      prefix += "\": ";
      any_param_emitted_ = true;
      events.push_back(plix_detail::arguments_event(tool_index_, std::move(prefix)));
      if (is_string) events.push_back(plix_detail::arguments_event(tool_index_, "\""));
    }
  }
  param_name_ = std::move(name);
  param_is_string_ = is_string;
  body_.begin(is_string);
  state_ = PlixFlatState::InParam;
}

void FilterPlixAction::close_call(const ToolCallSettings& settings,
                                  std::vector<FilterOutput>& events) {
  if (settings.stream_tool_actions && !settings.stream_processed_params) {
    // A call without parameters emits the whole "{}" here.
    events.push_back(plix_detail::arguments_event(tool_index_, any_param_emitted_ ? "}" : "{}"));
  }
  // The index moves on at the close, and start_block does not add another step because the state
  // is back outside.
  ++tool_index_;
  any_param_emitted_ = false;
  state_ = PlixFlatState::OutsideToolCall;
  param_name_.clear();
}

HandlerResult FilterPlixAction::parse(std::string_view text, const ToolCallSettings& settings) {
  HandlerResult result;
  // Empty text consumes nothing and leaves the scanner as it was.
  if (text.empty()) return result;
  scan_.validate(text.size());
  std::size_t pos = 0;
  for (;;) {
    switch (state_) {
      case PlixFlatState::OutsideToolCall: {
        std::optional<plix_detail::TagHit> hit = scan_.find(text, kOutsideTags);
        if (!hit) {
          result.consumed = scan_.wait_outside(text, pos);
          return result;
        }
        open_call(attributes_of(text, *hit, kCallOpenTag), settings, result.events);
        pos = hit->end;
        break;
      }
      case PlixFlatState::InToolCall: {
        std::optional<plix_detail::TagHit> hit = scan_.find(text, kInCallTags);
        if (!hit) {
          // Only text before the last tag end is consumed; the scanner already moved next_ to the
          // end, so the rest is not searched again.
          result.consumed = scan_.shift(pos);
          return result;
        }
        if (hit->closing) {
          close_call(settings, result.events);
        } else {
          open_param(attributes_of(text, *hit, kParamOpenTag), settings, result.events);
        }
        pos = hit->end;
        break;
      }
      case PlixFlatState::InParam: {
        plix_detail::BodyStep step =
            plix_detail::read_body(text, pos, kInParamTags, scan_, body_, settings);
        if (!step.emit.empty()) {
          result.events.push_back(
              settings.stream_processed_params
                  ? plix_detail::param_event(tool_index_, param_name_, std::move(step.emit))
                  : plix_detail::arguments_event(tool_index_, std::move(step.emit)));
        }
        if (!step.closed) {
          // Consumes up to the emitted piece, leaving any held-back entity tail and pending tag
          // for the next call.
          result.consumed = scan_.shift(step.next);
          return result;
        }
        state_ = PlixFlatState::InToolCall;
        pos = step.next;
        break;
      }
    }
    // Each tag changes the set of tags looked for, so the search starts again at the end of the
    // tag.
    scan_.restart(pos);
  }
}

}  // namespace quenla::parsing
