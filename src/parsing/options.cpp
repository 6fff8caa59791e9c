/*
 * Implements the FilterOptions presets and setters. The three format presets share
 * `apply_format_preset`, which sets the tool and citation flags and the initial mode. It then
 * erases the two tokens of the tool syntax the format does not use and inserts the format's own
 * tokens. The plain-text presets share `apply_plain_preset`. Every method changes *this and
 * returns it, so calls chain and order matters: later calls overwrite fields and token mappings.
 * For example, vlr5() then no_tools() leaves no plix tokens, while no_tools() then vlr5() puts
 * them back.
 */
#include "parsing/options.h"

#include <utility>

namespace quenla::parsing {
namespace {

using M = FilterMode;

// One token text and the mode it switches to; presets pass lists of these.
struct TokenEntry {
  const char* text;
  FilterMode mode;
};

// The action pair is the tool switch of formats 3 and 4, the plix pair that of format 5. Each
// format preset erases the pair it does not use, and no_tools erases all four.
constexpr const char* kStartAction = "<|START_ACTION|>";
constexpr const char* kEndAction = "<|END_ACTION|>";
constexpr const char* kPlixOpen = "<plix:tool_calls>";
constexpr const char* kPlixClose = "</plix:tool_calls>";

// insert_or_assign replaces the mode of a key already present, so a preset run over earlier
// settings wins for every token it lists.
void insert_tokens(SpecialTokenMap& map, std::initializer_list<TokenEntry> entries) {
  for (const TokenEntry& e : entries) map.insert_or_assign(e.text, e.mode);
}

// The flags, initial mode and token changes shared by the three format presets.
void apply_format_preset(FilterOptionsFields& o, bool plix, FilterMode initial,
                         std::initializer_list<const char*> removed,
                         std::initializer_list<TokenEntry> inserted) {
  o.right_trimmed = true;
  o.stream_tool_actions = true;
  o.expect_tool_call_id = true;
  o.vlr3_citation_format = true;
  // One flag sets three fields: with plix false (vlr3, vlr4), plix calls and nesting are off and
  // entity decoding is on; with plix true (vlr5), the reverse.
  o.plix_tool_calls = plix;
  o.plix_decode_xml_text = !plix;
  o.plix_nested_xml = plix;
  o.initial_mode = initial;
  // Erasing runs before inserting, so a token named in both lists would stay present.
  for (const char* token : removed) o.special_tokens.erase(token);
  insert_tokens(o.special_tokens, inserted);
}

// Leaves the tool, citation and plix flags and all other tokens as they were.
void apply_plain_preset(FilterOptionsFields& o, std::initializer_list<TokenEntry> inserted) {
  o.initial_mode = M::Ignore;
  o.right_trimmed = true;
  insert_tokens(o.special_tokens, inserted);
}

}  // namespace

// Format 3 starts in GroundedAnswer, so text before any marker counts as answer; formats 4 and 5
// start in Reasoning.
FilterOptions& FilterOptions::vlr3() {
  apply_format_preset(*this, false, M::GroundedAnswer, {kPlixOpen, kPlixClose},
                      {{"<|START_RESPONSE|>", M::GroundedAnswer},
                       {"<|END_RESPONSE|>", M::Ignore},
                       {"<|START_THINKING|>", M::Reasoning},
                       {"<|END_THINKING|>", M::GroundedAnswer},
                       {kStartAction, M::ToolAction},
                       {kEndAction, M::Ignore}});
  return *this;
}

// Same tokens as vlr3 plus the START_TEXT/END_TEXT pair.
FilterOptions& FilterOptions::vlr4() {
  apply_format_preset(*this, false, M::Reasoning, {kPlixOpen, kPlixClose},
                      {{"<|START_RESPONSE|>", M::GroundedAnswer},
                       {"<|END_RESPONSE|>", M::Ignore},
                       {"<|START_THINKING|>", M::Reasoning},
                       {"<|END_THINKING|>", M::GroundedAnswer},
                       {kStartAction, M::ToolAction},
                       {kEndAction, M::Ignore},
                       {"<|START_TEXT|>", M::GroundedAnswer},
                       {"<|END_TEXT|>", M::Ignore}});
  return *this;
}

// Uses the plix tags instead of the action tokens as the switch into ToolAction.
FilterOptions& FilterOptions::vlr5() {
  apply_format_preset(*this, true, M::Reasoning, {kStartAction, kEndAction},
                      {{"<|START_RESPONSE|>", M::GroundedAnswer},
                       {"<|END_RESPONSE|>", M::Ignore},
                       {"<|START_THINKING|>", M::Reasoning},
                       {"<|END_THINKING|>", M::GroundedAnswer},
                       {"<|START_TEXT|>", M::GroundedAnswer},
                       {"<|END_TEXT|>", M::Ignore},
                       {kPlixOpen, M::ToolAction},
                       {kPlixClose, M::Ignore}});
  return *this;
}

FilterOptions& FilterOptions::handle_rag() {
  apply_plain_preset(*this,
                     {{"Grounded answer:", M::GroundedAnswer}, {"Answer:", M::NonGroundedAnswer}});
  return *this;
}

FilterOptions& FilterOptions::handle_multi_hop() {
  apply_plain_preset(*this, {{"Grounded answer:", M::GroundedAnswer},
                             {"Answer:", M::NonGroundedAnswer},
                             {"Plan:", M::Reasoning},
                             {"Reflection:", M::Reasoning},
                             {"Action:", M::ToolAction},
                             {"Relevant Documents:", M::Ignore},
                             {"Cited Documents:", M::Ignore}});
  return *this;
}

// Both "|||" and a newline separate one search query from the next.
FilterOptions& FilterOptions::handle_search_query() {
  apply_plain_preset(
      *this,
      {{"Search:", M::SearchQuery}, {"|||", M::NextSearchQuery}, {"\n", M::NextSearchQuery}});
  return *this;
}

FilterOptions& FilterOptions::no_tools() {
  for (const char* token : {kStartAction, kEndAction, kPlixOpen, kPlixClose}) {
    special_tokens.erase(token);
  }
  return *this;
}

FilterOptions& FilterOptions::with_left_trimmed() {
  left_trimmed = true;
  return *this;
}

FilterOptions& FilterOptions::with_right_trimmed() {
  right_trimmed = true;
  return *this;
}

// Inside a member function, the bare name would mean this method rather than the inherited field
// of the same name, so the field is reached through fields().
FilterOptions& FilterOptions::stream_non_grounded_answer() {
  fields().stream_non_grounded_answer = true;
  return *this;
}

FilterOptions& FilterOptions::stream_tool_actions() {
  fields().stream_tool_actions = true;
  return *this;
}

FilterOptions& FilterOptions::stream_processed_params() {
  fields().stream_processed_params = true;
  return *this;
}

// Lets decoding be turned back on or off after a preset has set it.
FilterOptions& FilterOptions::plix_decode_xml_text(bool enabled) {
  fields().plix_decode_xml_text = enabled;
  return *this;
}

FilterOptions& FilterOptions::plix_nested_xml(bool enabled) {
  fields().plix_nested_xml = enabled;
  return *this;
}

FilterOptions& FilterOptions::with_chunk_size(std::size_t size) {
  chunk_size = size;
  return *this;
}

FilterOptions& FilterOptions::with_inclusive_stops(std::vector<std::string> stops) {
  inclusive_stops = std::move(stops);
  return *this;
}

FilterOptions& FilterOptions::with_exclusive_stops(std::vector<std::string> stops) {
  exclusive_stops = std::move(stops);
  return *this;
}

// The map's key type is std::string, so erase needs the key built as a string.
FilterOptions& FilterOptions::remove_token(std::string_view token) {
  special_tokens.erase(std::string(token));
  return *this;
}

// Only the initial mode changes. A preset called afterwards sets initial_mode again, so this has
// to come after any preset.
FilterOptions& FilterOptions::start_in_answer() {
  initial_mode = M::GroundedAnswer;
  return *this;
}

}  // namespace quenla::parsing
