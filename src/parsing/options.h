// Filter options: which special tokens switch the streaming filter into which
// mode, which stop sequences end it, how it trims and batches text, and which
// markup variants it reads. Presets configure the model formats; setters
// change one field each. Both chain: they change *this and return it.
// Tests: tests/parsing/options_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "parsing/handler.h"
#include "parsing/types.h"

namespace quenla::conversation {
struct Message;
}  // namespace quenla::conversation

namespace quenla::parsing {

// Special token text -> the mode it switches to. Iteration order is
// unspecified and nothing depends on it: ties between tokens that match at one
// position go to the longest token.
using SpecialTokenMap = std::unordered_map<std::string, FilterMode>;

// The option values. Five flags share their names with the setters that turn
// them on; FilterOptions inherits these fields, so read those five through
// `fields()` (the other fields can be read directly).
struct FilterOptionsFields {
  std::vector<std::string> inclusive_stops;  // kept in the output, end the filter
  std::vector<std::string> exclusive_stops;  // cut from the output, end the filter
  SpecialTokenMap special_tokens;
  DocumentIdTable document_id_table;
  std::size_t chunk_size = 1;  // 0 acts as 1
  bool left_trimmed = false;
  bool right_trimmed = false;
  bool stream_non_grounded_answer = false;
  bool stream_tool_actions = false;
  bool stream_processed_params = false;
  bool expect_tool_call_id = false;
  bool vlr3_citation_format = false;
  bool plix_tool_calls = false;
  bool plix_decode_xml_text = true;
  bool plix_nested_xml = false;
  FilterMode initial_mode = FilterMode::PlainText;
};

class FilterOptions : public FilterOptionsFields {
 public:
  FilterOptions() = default;

  FilterOptionsFields& fields() noexcept { return *this; }
  const FilterOptionsFields& fields() const noexcept { return *this; }

  // Presets for the model formats 3, 4 and 5: set their flags and initial
  // mode, remove the two tool-call tokens of the other tool syntax and insert
  // their tokens. Stop lists, the document-id table, the chunk size and other
  // tokens stay as they are.
  FilterOptions& vlr3();
  FilterOptions& vlr4();
  FilterOptions& vlr5();
  // Presets for the older plain-text formats: initial mode Ignore, right
  // trimming on, and their tokens inserted.
  FilterOptions& handle_rag();
  FilterOptions& handle_multi_hop();
  FilterOptions& handle_search_query();
  // Removes the four tool-call tokens (action and plix pairs).
  FilterOptions& no_tools();

  // Setters: each changes exactly one field.
  FilterOptions& with_left_trimmed();
  FilterOptions& with_right_trimmed();
  FilterOptions& stream_non_grounded_answer();
  FilterOptions& stream_tool_actions();
  FilterOptions& stream_processed_params();
  FilterOptions& plix_decode_xml_text(bool enabled);
  FilterOptions& plix_nested_xml(bool enabled);
  FilterOptions& with_chunk_size(std::size_t size);
  FilterOptions& with_inclusive_stops(std::vector<std::string> stops);
  FilterOptions& with_exclusive_stops(std::vector<std::string> stops);
  // Removes one key from the token table; an absent key changes nothing.
  FilterOptions& remove_token(std::string_view token);
  FilterOptions& start_in_answer();

  // Numbers the conversation `messages` with its top-level `documents` (JSON
  // objects) as the prompt renderer does, and replaces the document-id table
  // by the document ids filed under each tool call, so that citations report
  // the documents they cite. Only reads its arguments; never fails.
  // Implemented in parsing/message_history.cpp.
  FilterOptions& with_message_history(const std::vector<conversation::Message>& messages,
                                      const std::vector<nlohmann::ordered_json>& documents);

  // A deep copy of every field.
  FilterOptions clone() const { return *this; }
};

}  // namespace quenla::parsing
