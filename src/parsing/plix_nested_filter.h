// Tool calls written as nested plix markup (values that are strings, JSON,
// objects or lists, to any depth).
// PLACEHOLDER: consumes nothing and emits nothing until the parser lands.
#pragma once

#include <string_view>

#include "parsing/handler.h"

namespace quenla::parsing {

class FilterPlixNestedAction {
 public:
  HandlerResult parse(std::string_view text, const ToolCallSettings& settings);
  void start_block();
};

}  // namespace quenla::parsing
