// The vision output parser on arbitrary text (made valid UTF-8, as the C
// interface requires): no fault, an unclosed-element offset that points at
// an opening line, and boxes that read back the same when written out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "parsing/vision.h"
#include "util/utf8.h"
#include "util/whitespace.h"

namespace {

using namespace quenla::parsing::vision;

void check_box(const VisionBBox& box) {
  const std::string written =
      std::to_string(box.top_left_x) + "," + std::to_string(box.top_left_y) + "," +
      std::to_string(box.bottom_right_x) + "," + std::to_string(box.bottom_right_y);
  const BBoxResult again = parse_bbox(written);
  const VisionBBox* read = std::get_if<VisionBBox>(&again);
  if (read == nullptr || !(*read == box)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      quenla::util::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const VisionResult result = parse_vision_generation(text);
  if (const auto* error = std::get_if<VisionParseError>(&result)) {
    if (error->kind == VisionParseError::Kind::UnclosedElement) {
      if (error->offset >= text.size()) __builtin_trap();
      const std::string_view line =
          quenla::util::trim_start(std::string_view(text).substr(error->offset));
      if (!line.starts_with("[visual_element]")) __builtin_trap();
    }
    (void)error->message();
  } else {
    std::size_t text_bytes = 0;
    for (const VisionSegment& segment : std::get<VisionGeneration>(result).segments) {
      if (const std::string* t = segment.text()) {
        if (t->empty()) __builtin_trap();
        text_bytes += t->size();
      } else if (segment.element()->bbox) {
        check_box(*segment.element()->bbox);
      }
    }
    if (text_bytes > text.size()) __builtin_trap();
  }
  // The box reader alone, on the same text.
  const BBoxResult box = parse_bbox(text);
  if (const auto* b = std::get_if<VisionBBox>(&box)) check_box(*b);
  return 0;
}
