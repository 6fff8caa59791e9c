// Template parser: tokens to the nodes of nodes.h, in the template's arena.
// Unknown tags and filters are syntax errors; nesting deeper than the limit
// is an error. Every variable name is given a slot as it is read.
// Tests: tests/liquid/liquid_test.cpp.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "liquid/arena.h"
#include "liquid/liquid.h"
#include "liquid/names.h"
#include "liquid/nodes.h"

namespace quenla::liquid {

// A parsed template: its nodes, and the names of its slots.
struct ParsedTemplate {
  std::string_view source;  // outlives the template
  Limits limits;
  Arena arena;
  Block root;
  // Slot by name, and name by slot (kForloopSlot and kTablerowloopSlot
  // first).
  NameTable slots;
  std::vector<std::string_view> names;
  // The number of distinct loop names (ForNode::name_id).
  std::uint32_t loop_names = 0;
  // The number of distinct member names that path steps read (PathStep::id).
  std::uint32_t member_keys = 0;
  // The number of pipelines whose results a render may keep
  // (FilterCall::memo), at most kMostKeptPipelines.
  std::uint32_t memo_sites = 0;
  // A render sets room aside for every such pipeline up front, so a large
  // template made of filters keeps its first few only; their numbers fit
  // FilterCall::memo's byte.
  static constexpr std::uint32_t kMostKeptPipelines = 64;
};

// Parses `source` into `out`, refusing nesting deeper than
// `limits.max_nesting`. The nodes point into `source`, which must outlive
// them.
std::optional<Error> parse_template(std::string_view source, const Limits& limits,
                                    ParsedTemplate& out);

}  // namespace quenla::liquid
