// The vision output parser. Text segments and element bodies are contiguous
// ranges of the input, so the parser walks the lines once and copies each
// byte at most into one segment or one value.
#include "parsing/vision.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "util/whitespace.h"

namespace quenla::parsing::vision {
namespace {

constexpr std::string_view kOpen = "[visual_element]";
constexpr std::string_view kClose = "[/visual_element]";

enum Key : std::size_t { kType, kBbox, kDescription, kTitle, kHtml, kKeyCount };
constexpr std::array<std::string_view, kKeyCount> kKeys = {"type", "bbox", "description", "title",
                                                           "html"};

std::optional<std::size_t> key_index(std::string_view name) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == name) return i;
  }
  return std::nullopt;
}

// Signed 32-bit decimal: an optional sign, then one or more ASCII digits.
std::optional<std::int32_t> parse_int32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The magnitude may reach 2^31 for a negative number.
  const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + negative;
  std::int64_t magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<std::string> trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string(util::trim(*value));
}

// Reads the key lines of one element body (the lines between its opening and
// closing lines, each with its line feed).
std::variant<VisionElement, VisionParseError> parse_body(std::string_view body) {
  std::array<std::optional<std::string>, kKeyCount> table;
  std::optional<std::size_t> pending_key;
  std::string pending_value;

  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? body.size() : end + 1;
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    if (end < body.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = next;

    const std::string_view t = util::trim_start(line);
    const std::size_t colon = t.find(':');
    std::optional<std::size_t> key;
    if (colon != std::string_view::npos && colon > 0) key = key_index(t.substr(0, colon));
    if (key) {
      if (pending_key) table[*pending_key] = std::move(pending_value);
      pending_key = key;
      pending_value = std::string(util::trim_start(t.substr(colon + 1)));
    } else if (pending_key) {
      pending_value += '\n';
      pending_value += line;
    }
  }
  if (pending_key) table[*pending_key] = std::move(pending_value);

  VisionElement element;
  if (table[kType]) element.type = std::string(util::trim(*table[kType]));
  if (table[kBbox]) {
    BBoxResult box = parse_bbox(*table[kBbox]);
    if (auto* error = std::get_if<VisionParseError>(&box)) return std::move(*error);
    element.bbox = std::get<VisionBBox>(box);
  }
  element.description = trimmed(table[kDescription]);
  element.title = trimmed(table[kTitle]);
  element.html = trimmed(table[kHtml]);
  return element;
}

}  // namespace

VisionParseError VisionParseError::unclosed_element(std::size_t offset) {
  VisionParseError error;
  error.kind = Kind::UnclosedElement;
  error.offset = offset;
  return error;
}

VisionParseError VisionParseError::invalid_bbox(std::string value) {
  VisionParseError error;
  error.kind = Kind::InvalidBbox;
  error.value = std::move(value);
  return error;
}

std::string VisionParseError::message() const {
  if (kind == Kind::UnclosedElement) {
    return "unclosed [visual_element] starting at byte offset " + std::to_string(offset);
  }
  return "invalid bbox value: " + value;
}

BBoxResult parse_bbox(std::string_view value) {
  const std::string_view v = util::trim(value);
  std::array<std::int32_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos <= v.size()) {
    std::size_t comma = v.find(',', pos);
    if (comma == std::string_view::npos) comma = v.size();
    const std::string_view piece = util::trim(v.substr(pos, comma - pos));
    pos = comma + 1;
    if (piece.empty()) continue;
    std::optional<std::int32_t> number = parse_int32(piece);
    if (!number || count == numbers.size()) {
      return VisionParseError::invalid_bbox(std::string(v));
    }
    numbers[count++] = *number;
  }
  if (count != numbers.size()) return VisionParseError::invalid_bbox(std::string(v));
  return VisionBBox{numbers[0], numbers[1], numbers[2], numbers[3]};
}

namespace {

std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + word.size())) {
    ++count;
  }
  return count;
}

}  // namespace

VisionResult parse_vision_generation(std::string_view text) {
  VisionGeneration generation;
  // Each closed element adds at most itself and the text before it, and a
  // text follows the last one: room for them all at once, so that a long
  // output does not move its segments again and again as the list grows.
  if (const std::size_t elements = std::min(occurrences(text, kOpen), occurrences(text, kClose));
      elements > 0) {
    generation.segments.reserve(2 * elements + 1);
  }
  bool inside = false;
  std::size_t pending_start = 0;  // start of the pending text (outside)
  std::size_t element_start = 0;  // offset of the opening line (inside)
  std::size_t body_start = 0;

  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    // Trimming White_Space also removes the trailing line feeds and returns.
    const std::string_view key = util::trim(text.substr(pos, next - pos));
    if (inside) {
      if (key == kClose) {
        auto element = parse_body(text.substr(body_start, pos - body_start));
        if (auto* error = std::get_if<VisionParseError>(&element)) return std::move(*error);
        generation.segments.push_back({std::move(std::get<VisionElement>(element))});
        inside = false;
        pending_start = next;
      }
    } else if (key == kOpen) {
      if (pos > pending_start) {
        generation.segments.push_back(
            {std::string(text.substr(pending_start, pos - pending_start))});
      }
      inside = true;
      element_start = pos;
      body_start = next;
    }
    pos = next;
  }
  if (inside) return VisionParseError::unclosed_element(element_start);
  if (text.size() > pending_start) {
    generation.segments.push_back({std::string(text.substr(pending_start))});
  }
  return generation;
}

}  // namespace quenla::parsing::vision
