// The vision output parser: reads one complete output of a vision model, in
// which visual elements stand between a line "[visual_element]" and a line
// "[/visual_element]", into text and element segments. One call, one pass,
// no state kept; nothing is shared with the streaming filter.
// Tests: tests/parsing/vision_test.cpp; speed: bench/vision_bench.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quenla::parsing::vision {

struct VisionBBox {
  std::int32_t top_left_x = 0;
  std::int32_t top_left_y = 0;
  std::int32_t bottom_right_x = 0;
  std::int32_t bottom_right_y = 0;
  bool operator==(const VisionBBox&) const = default;
};

struct VisionElement {
  std::string type;  // trimmed; empty when the block has no "type" line
  std::optional<VisionBBox> bbox;
  std::optional<std::string> description;  // trimmed, when present
  std::optional<std::string> title;        // trimmed, when present
  std::optional<std::string> html;         // trimmed, when present
  bool operator==(const VisionElement&) const = default;
};

// A text segment (the output's text between elements, exactly as it stands,
// line breaks included) or an element segment.
struct VisionSegment {
  std::variant<std::string, VisionElement> value;

  bool is_text() const noexcept { return value.index() == 0; }
  // The text of a text segment; null for an element segment.
  const std::string* text() const noexcept { return std::get_if<std::string>(&value); }
  // The element of an element segment; null for a text segment.
  const VisionElement* element() const noexcept { return std::get_if<VisionElement>(&value); }
  bool operator==(const VisionSegment&) const = default;
};

struct VisionGeneration {
  std::vector<VisionSegment> segments;  // in text order
  bool operator==(const VisionGeneration&) const = default;
};

struct VisionParseError {
  enum class Kind { UnclosedElement, InvalidBbox };

  Kind kind = Kind::UnclosedElement;
  // UnclosedElement: byte offset of the start of the opening line (leading
  // blanks of that line included) of the element left open.
  std::size_t offset = 0;
  // InvalidBbox: the box value, trimmed.
  std::string value;

  static VisionParseError unclosed_element(std::size_t offset);
  static VisionParseError invalid_bbox(std::string value);

  // "unclosed [visual_element] starting at byte offset {}" or
  // "invalid bbox value: {}".
  std::string message() const;
  bool operator==(const VisionParseError&) const = default;
};

// Exactly one of the two: the generation, or the error that ended the parse
// (then no segments are returned).
using VisionResult = std::variant<VisionGeneration, VisionParseError>;
using BBoxResult = std::variant<VisionBBox, VisionParseError>;

// Parses a complete output (UTF-8). Fails only when an element is still open
// at the end (UnclosedElement) or when the last "bbox" value of an element is
// not four signed 32-bit integers (InvalidBbox; the first such element ends
// the parse). Linear in the size of `text`.
VisionResult parse_vision_generation(std::string_view text);

// Reads a box value: four signed 32-bit decimal integers separated by commas,
// blanks allowed around them, empty pieces ignored («1,,2,3,4»). Anything
// else is InvalidBbox holding the trimmed value.
BBoxResult parse_bbox(std::string_view value);

}  // namespace quenla::parsing::vision
