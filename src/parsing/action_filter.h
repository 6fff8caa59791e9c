// Tool calls written as JSON: [{"tool_call_id": ..., "tool_name": ...,
// "parameters": {...}}, ...].
// PLACEHOLDER: consumes nothing and emits nothing until the parser lands.
#pragma once

#include <string_view>

#include "parsing/handler.h"

namespace quenla::parsing {

class FilterAction {
 public:
  // Reads tool-action text (valid UTF-8).
  HandlerResult parse_actions(std::string_view text, const ToolCallSettings& settings);
  // A new tool-action block begins: per-call state is dropped, the tool
  // index keeps counting.
  void start_block();
};

}  // namespace quenla::parsing
