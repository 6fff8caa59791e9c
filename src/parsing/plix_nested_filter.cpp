/*
 * Turns streamed nested plix tool-call markup into tool-call events through a state machine that
 * `parse` drives. The states are Outside, TopLevel, InContainer and the two leaf states. In each
 * state `scan_` looks for the tags that state allows, and a regex anchored on the hit confirms the
 * tag and yields its attributes. `containers_` is a stack of open objects and lists: `begin_entry`
 * writes each entry's key and separator from the top container, and `emit_stream` sends the text
 * as argument or parameter pieces. Containers past the depth limit are only counted in
 * `skipped_depth_`, and `start_block` resets everything except the tool index.
 */
#include "parsing/plix_nested_filter.h"

#include <re2/re2.h>

#include <stdexcept>
#include <utility>

#include "util/regex.h"

namespace quenla::parsing {

using util::checked_regex;
using util::with_unicode_white_space;

const re2::RE2& tool_call_open_re() {
  static const re2::RE2 re(with_unicode_white_space(R"(\s*<\s*plix:tool_call\s+([^>]*)>)"));
  return checked_regex(re, "invalid tool_call open regex");
}

const re2::RE2& tool_call_close_re() {
  static const re2::RE2 re(with_unicode_white_space(R"(\s*</\s*plix:tool_call\s*>)"));
  return checked_regex(re, "invalid tool_call close regex");
}

const re2::RE2& value_open_re() {
  static const re2::RE2 re(with_unicode_white_space(R"(\s*<\s*plix:value\s+([^>]*)>)"));
  return checked_regex(re, "invalid value open regex");
}

const re2::RE2& value_close_re() {
  static const re2::RE2 re(with_unicode_white_space(R"(\s*</\s*plix:value\s*>)"));
  return checked_regex(re, "invalid value close regex");
}

// Unlike `value_close_re` there is no leading `\s*`, so inside a leaf the close tag is confirmed
// only when the hit starts right at `<`.
const re2::RE2& value_close_in_leaf_re() {
  static const re2::RE2 re(with_unicode_white_space(R"(</\s*plix:value\s*>)"));
  return checked_regex(re, "invalid leaf value close regex");
}

namespace {

using plix_detail::TagHit;

using plix_detail::kNestedInContainerTags;
using plix_detail::kNestedLeafTags;
using plix_detail::kNestedOutsideTags;
using plix_detail::kNestedTopLevelTags;

// Matches `re` on exactly the tag the scanner found. Returns group 1 (empty
// for patterns without one), or nothing when the pattern refuses the tag.
std::optional<std::string_view> confirm(const re2::RE2& re, std::string_view text,
                                        const TagHit& hit) {
  // Two slots are enough because every pattern here has at most one capturing group; `count` asks
  // RE2 only for the groups the pattern has.
  re2::StringPiece groups[2];
  const int count = re.NumberOfCapturingGroups() + 1;
  // ANCHOR_BOTH makes the pattern cover exactly the scanner's span [start, end), not a tag found
  // somewhere inside it.
  if (!re.Match(text, hit.start, hit.end, re2::RE2::ANCHOR_BOTH, groups, count)) {
    return std::nullopt;
  }
  if (groups[0].data() == nullptr) throw std::logic_error("full match");
  // The close patterns have no group, so count is 1; an empty view is returned, which still counts
  // as confirmed because the optional is set.
  if (count < 2 || groups[1].data() == nullptr) return std::string_view{};
  return std::string_view(groups[1].data(), groups[1].size());
}

bool leaf_close_ok(std::string_view text, const TagHit& hit) {
  return confirm(value_close_in_leaf_re(), text, hit).has_value();
}

// A missing attribute gives nullopt, which is kept apart from one that is present but empty.
std::optional<std::string> decoded_attr(std::string_view attributes, std::string_view name) {
  std::optional<std::string_view> raw = extract_attr(attributes, name);
  if (!raw) return std::nullopt;
  return decode_xml_entities(*raw);
}

}  // namespace

void FilterPlixNestedAction::start_block() {
  // A call still open when the block ends keeps its index, and the next call gets a new one.
  if (state_ != PlixNestedState::Outside) ++tool_index_;
  containers_.clear();
  param_name_.clear();
  state_ = PlixNestedState::Outside;
  skipped_depth_ = 0;
  scan_.restart(0);
  body_.begin(true);
}

void FilterPlixNestedAction::emit_stream(std::string text, const ToolCallSettings& settings,
                                         std::vector<FilterOutput>& events) const {
  // Inside a skipped container nothing is streamed, so the `null` written for it stands for all
  // its contents.
  if (text.empty() || !settings.stream_tool_actions || skipped_depth_ > 0) return;
  events.push_back(settings.stream_processed_params
                       ? plix_detail::param_event(tool_index_, param_name_, std::move(text))
                       : plix_detail::arguments_event(tool_index_, std::move(text)));
}

// Returns the key and separator text for a new entry in the top container. For Root, `entry_flag`
// means an entry was already written. For Dict and List it means the first entry is still to come,
// since they are pushed with true. Example: root entries q then opts give `{"q": ` then `, "opts":
// `; a dict's entries n then m give `"n": ` then `, "m": `.
std::string FilterPlixNestedAction::begin_entry(const std::optional<std::string>& name,
                                                const ToolCallSettings& settings,
                                                std::vector<FilterOutput>& events) {
  if (skipped_depth_ > 0 || containers_.empty()) return {};
  PlixNestedContainer& top = containers_.back();
  const std::string key = json_escape_string_content(name.value_or(std::string{}));
  std::string prefix;
  switch (top.kind) {
    case ContainerKind::Root:
      prefix = top.entry_flag ? ", \"" + key + "\": " : "{\"" + key + "\": ";
      top.entry_flag = true;
      // In processed mode each top-level parameter is streamed on its own under `param_name_`, so
      // there is no key or brace, only an empty event that opens the parameter.
      if (settings.stream_tool_actions && settings.stream_processed_params) {
        param_name_ = name.value_or(std::string{});
        events.push_back(plix_detail::param_event(tool_index_, param_name_, ""));
        return {};
      }
      break;
    case ContainerKind::Dict:
      prefix = top.entry_flag ? "\"" + key + "\": " : ", \"" + key + "\": ";
      top.entry_flag = false;
      break;
    case ContainerKind::List:
      if (!top.entry_flag) prefix = ", ";
      top.entry_flag = false;
      break;
  }
  // With streaming off the flags are still updated, so later separators stay right if settings
  // change.
  if (!settings.stream_tool_actions) return {};
  return prefix;
}

FilterPlixNestedAction::PlixNestedState FilterPlixNestedAction::state_after_value() const {
  // Only the root is open and nothing is skipped, so the next tag expected is a value or the
  // call's close.
  if (skipped_depth_ == 0 && containers_.size() <= 1) return PlixNestedState::TopLevel;
  return PlixNestedState::InContainer;
}

void FilterPlixNestedAction::open_value(std::string_view attributes,
                                        const ToolCallSettings& settings,
                                        std::vector<FilterOutput>& events) {
  const std::optional<std::string> name = decoded_attr(attributes, "name");
  // `type` is taken raw, without entity decoding. Any type other than dict, list or json, or no
  // type at all, is read as a string leaf.
  const std::string_view type = extract_attr(attributes, "type").value_or(std::string_view{});
  if (type == "dict" || type == "list") {
    // The root counts toward the 128. With 128 containers open, a further dict named k yields
    // `"k": null`, and its inner containers only raise `skipped_depth_`.
    if (skipped_depth_ > 0 || containers_.size() >= kMaxContainerDepth) {
      if (skipped_depth_ == 0)
        emit_stream(begin_entry(name, settings, events) + "null", settings, events);
      ++skipped_depth_;
    } else {
      const bool dict = type == "dict";
      emit_stream(begin_entry(name, settings, events) + (dict ? "{" : "["), settings, events);
      containers_.push_back({dict ? ContainerKind::Dict : ContainerKind::List, true});
    }
    state_ = PlixNestedState::InContainer;
  } else if (type == "json") {
    emit_stream(begin_entry(name, settings, events), settings, events);
    state_ = PlixNestedState::JsonLeaf;
    body_.begin(false);
  } else {
    emit_stream(begin_entry(name, settings, events) + "\"", settings, events);
    state_ = PlixNestedState::StringLeaf;
    body_.begin(true);
  }
}

void FilterPlixNestedAction::close_container(const ToolCallSettings& settings,
                                             std::vector<FilterOutput>& events) {
  // A skipped container wrote nothing when it opened, so closing it writes nothing either.
  if (skipped_depth_ > 0) {
    --skipped_depth_;
  } else if (!containers_.empty()) {
    emit_stream(containers_.back().kind == ContainerKind::List ? "]" : "}", settings, events);
    containers_.pop_back();
  }
  state_ = state_after_value();
}

void FilterPlixNestedAction::close_call(const ToolCallSettings& settings,
                                        std::vector<FilterOutput>& events) {
  if (settings.stream_tool_actions && !settings.stream_processed_params) {
    // The front container is the root. Its flag shows whether `begin_entry` already sent `{`; with
    // no entries, the whole `{}` is sent.
    const bool any_entry = !containers_.empty() && containers_.front().entry_flag;
    events.push_back(plix_detail::arguments_event(tool_index_, any_entry ? "}" : "{}"));
  }
  ++tool_index_;
  containers_.clear();
  param_name_.clear();
  state_ = PlixNestedState::Outside;
}

HandlerResult FilterPlixNestedAction::parse(std::string_view text,
                                            const ToolCallSettings& settings) {
  HandlerResult result;
  if (text.empty()) return result;
  scan_.validate(text.size());
  std::size_t pos = 0;
  for (;;) {
    switch (state_) {
      case PlixNestedState::Outside: {
        std::optional<TagHit> hit = scan_.find(text, kNestedOutsideTags);
        if (!hit) {
          result.consumed = scan_.wait_outside(text, pos);
          return result;
        }
        // Outside, only a tool_call open tag is searched for.
        std::optional<std::string_view> attributes = confirm(tool_call_open_re(), text, *hit);
        if (!attributes) {
          // `continue` skips the `scan_.restart(pos)` at the loop's end, so scanning resumes one
          // byte past the refused tag instead of back at `pos`.
          scan_.resume_at(hit->start + 1);
          continue;
        }
        std::optional<std::string> id = decoded_attr(*attributes, "id");
        std::optional<std::string> name = decoded_attr(*attributes, "name");
        if (settings.stream_tool_actions) {
          if (id && !id->empty()) result.events.push_back(plix_detail::id_event(tool_index_, *id));
          if (name && !name->empty()) {
            result.events.push_back(plix_detail::name_event(tool_index_, *name));
          }
        }
        // The call's argument object starts with no entries and nothing skipped.
        containers_.assign(1, {ContainerKind::Root, false});
        skipped_depth_ = 0;
        state_ = PlixNestedState::TopLevel;
        pos = hit->end;
        break;
      }
      case PlixNestedState::TopLevel:
      case PlixNestedState::InContainer: {
        const bool top = state_ == PlixNestedState::TopLevel;
        std::optional<TagHit> hit =
            scan_.find(text, top ? kNestedTopLevelTags : kNestedInContainerTags);
        if (!hit) {
          // The scanner shifts its positions past the consumed bytes; the rest, which may be a
          // partial tag, is kept for the next write.
          result.consumed = scan_.shift(pos);
          return result;
        }
        // The same scanner hit is checked by a different pattern: any opening tag is a value, and
        // a closing tag ends the call at top level but ends a container deeper down.
        const re2::RE2& re =
            !hit->closing ? value_open_re() : (top ? tool_call_close_re() : value_close_re());
        std::optional<std::string_view> attributes = confirm(re, text, *hit);
        if (!attributes) {
          scan_.resume_at(hit->start + 1);
          continue;
        }
        if (!hit->closing) {
          open_value(*attributes, settings, result.events);
        } else if (top) {
          close_call(settings, result.events);
        } else {
          close_container(settings, result.events);
        }
        pos = hit->end;
        break;
      }
      case PlixNestedState::JsonLeaf:
      case PlixNestedState::StringLeaf: {
        // `leaf_close_ok` lets `read_body` accept only a close tag that the leaf pattern confirms;
        // a refused tag stays part of the value.
        plix_detail::BodyStep step = plix_detail::read_body(text, pos, kNestedLeafTags, scan_,
                                                            body_, settings, &leaf_close_ok);
        emit_stream(std::move(step.emit), settings, result.events);
        // The leaf is still open, so its emitted text is consumed and the reader's state carries
        // over to the next write.
        if (!step.closed) {
          result.consumed = scan_.shift(step.next);
          return result;
        }
        state_ = state_after_value();
        pos = step.next;
        break;
      }
    }
    // After each handled tag or value the scanner restarts at the byte just past it.
    scan_.restart(pos);
  }
}

}  // namespace quenla::parsing
