#include "parsing/plix_filter.h"

namespace quenla::parsing {

HandlerResult FilterPlixAction::parse(std::string_view, const ToolCallSettings&) { return {}; }

void FilterPlixAction::start_block() {}

}  // namespace quenla::parsing
