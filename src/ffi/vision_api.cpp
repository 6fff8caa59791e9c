// The exported vision functions: strict UTF-8 input, the parser's error text
// passed on unchanged, internal faults contained.
// Tests: tests/ffi/client_vision.c.
#include <string_view>
#include <utility>
#include <variant>

#include "ffi/records.h"
#include "parsing/vision.h"
#include "quenla.h"
#include "util/utf8.h"

CVisionResult* quenla_parse_vision_generation(const char* text) noexcept {
  namespace ffi = quenla::ffi;
  namespace vision = quenla::parsing::vision;
  // Any exception but running out of memory becomes an error record labelled "internal error";
  // running out of memory aborts the process.
  return ffi::guarded(
      [text]() -> CVisionResult* {
        if (text == nullptr) return ffi::vision_generation_error("null text pointer");
        const std::string_view view(text);
        // Input is checked strictly, not read lossily, so the parser only ever sees valid UTF-8.
        if (!quenla::util::is_valid_utf8(view)) {
          return ffi::vision_generation_error("text is not valid UTF-8");
        }
        vision::VisionResult parsed = vision::parse_vision_generation(view);
        if (auto* error = std::get_if<vision::VisionParseError>(&parsed)) {
          // The parser's message is passed on unchanged, unless it holds a NUL byte.
          return ffi::vision_generation_error(error->message());
        }
        return ffi::vision_result(std::get<vision::VisionGeneration>(parsed));
      },
      ffi::vision_generation_error);
}

void quenla_vision_generation_free(CVisionResult* result) noexcept {
  // The whole tree is one block, so one free releases it; null is a no-op.
  quenla::ffi::free_tree(result);
}
