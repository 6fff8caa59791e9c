#include "parsing/plix_nested_filter.h"

namespace quenla::parsing {

HandlerResult FilterPlixNestedAction::parse(std::string_view, const ToolCallSettings&) { return {}; }

void FilterPlixNestedAction::start_block() {}

}  // namespace quenla::parsing
