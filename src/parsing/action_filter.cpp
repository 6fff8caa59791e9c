#include "parsing/action_filter.h"

namespace quenla::parsing {

HandlerResult FilterAction::parse_actions(std::string_view, const ToolCallSettings&) { return {}; }

void FilterAction::start_block() {}

}  // namespace quenla::parsing
