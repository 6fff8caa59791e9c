// Tool calls written as flat plix markup, and the text helpers that both plix
// parsers share.
// PLACEHOLDER: consumes nothing and emits nothing until the parser lands.
#pragma once

#include <string_view>

#include "parsing/handler.h"

namespace quenla::parsing {

class FilterPlixAction {
 public:
  HandlerResult parse(std::string_view text, const ToolCallSettings& settings);
  void start_block();
};

}  // namespace quenla::parsing
