// The contract between the filter core and its mode handlers (citations,
// JSON tool calls, flat and nested plix tool calls). A handler is given the
// buffered text of its mode and reports the events it produced and how many
// bytes of that text it consumed, always on a character boundary. The core
// keeps the unconsumed rest at the front of its buffer and offers it again,
// with the next text behind it. Incomplete markup is never an error: it is
// simply not consumed.
//
// Each handler owns its own state; the core holds one instance of each for
// the life of a filter and tells it when a new block of its mode begins.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "parsing/types.h"

namespace quenla::parsing {

struct HandlerResult {
  std::vector<FilterOutput> events;
  std::size_t consumed = 0;
};

// The option flags the tool-call parsers read; the core fills it once from
// the filter's options.
struct ToolCallSettings {
  bool stream_tool_actions = false;
  bool stream_processed_params = false;
  bool expect_tool_call_id = false;
  bool plix_decode_xml_text = true;
  bool plix_nested_xml = false;
};

// Document id by tool-call index (outer) and tool-result index (inner).
using DocumentIdTable = std::vector<std::vector<std::string>>;

}  // namespace quenla::parsing
