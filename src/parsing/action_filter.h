// Tool calls written as JSON: [{"tool_call_id": ..., "tool_name": ...,
// "parameters": {...}}, ...], read incrementally into tool-call deltas.
//
// The reader does not parse the list as a whole: a small state machine seeks
// the keys with fixed patterns, takes ids, names and parameter names up to
// their closing quote, and measures values with a JsonValueScanner. Parameters
// come out either as processed name and value pieces
// (`stream_processed_params`) or as raw, de-indented argument text. With
// `stream_tool_actions` off the state machine still runs but emits nothing.
//
// Every step reads each byte of the buffered text a bounded number of times
// across calls: what a step has already searched is remembered while the same
// text is offered again with more behind it.
// Tests: tests/parsing/action_filter_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parsing/handler.h"
#include "parsing/json_value_scanner.h"

namespace quenla::parsing {

class FilterAction {
 public:
  // Reads tool-action text (valid UTF-8, the whole unconsumed buffer of the
  // mode). Returns the deltas produced and the bytes consumed, on a character
  // boundary; the caller offers the unconsumed rest again, with the next text
  // behind it. Never fails.
  HandlerResult parse_actions(std::string_view text, const ToolCallSettings& settings);

  // A new tool-action block begins: the state of a call that the previous
  // block cut off is dropped. The tool index keeps counting; a cut-off call
  // that already produced deltas keeps its index to itself.
  void start_block();

 private:
  enum class ActionParseState : std::uint8_t {
    BeforeTool = 0,
    InToolCallId = 1,
    AfterToolCallId = 2,
    InToolName = 3,
    AfterToolName = 4,
    InParamName = 5,
    InParamValue = 6,
    AfterTool = 7,
    AfterParamName = 8,
    BetweenParams = 9,
    InRawParams = 10,
  };
  enum class ParamValueKind : std::uint8_t { Beginning = 0, Complex = 1, Basic = 2, End = 3 };

  // One step of the state machine over `rest`: bytes consumed, and whether
  // parsing goes on with the text after them.
  struct Step {
    std::size_t consumed = 0;
    bool more = false;
  };
  // Hints about the front of `rest`, valid only for the first step of a call
  // and only because the same unconsumed text is offered again.
  struct Hints {
    std::size_t searched = 0;  // bytes the waiting step has already searched
    std::size_t white = 0;     // bytes known to be white space
    // A key search that waits on a text ending in white space (and braces)
    // need not search again while only more of those arrive: bytes up to
    // here end in such a run.
    std::size_t blank_to = 0;
  };

  Step step(std::string_view rest, const Hints& hints);
  Step handle_before_tool(std::string_view rest, bool seek_id, const Hints& hints);
  Step handle_closing_quote(std::string_view rest, const Hints& hints);
  Step handle_after_tool_name(std::string_view rest, const Hints& hints);
  Step handle_param_value_beginning(std::string_view rest);
  Step handle_param_value_complex_type(std::string_view rest, const Hints& hints);
  Step handle_param_value_basic_type(std::string_view rest, const Hints& hints);
  Step handle_param_value_end_type(std::string_view rest);
  Step handle_raw_params(std::string_view rest);

  // Emits the value piece of `text`; returns the bytes it consumed: up to the
  // end of the emitted piece, so that trailing white space waits for what
  // follows it. `known_white` leading bytes of `text` are white space.
  std::size_t send_param_value_chunk(std::string_view text, std::size_t known_white);
  void send_raw_param_chunk_without_indentation(std::string_view text);
  // `text` without the leading white space that the de-indentation drops;
  // updates the de-indentation state.
  std::string drop_indentation(std::string_view text);
  void send_param_name_chunk(std::string_view text);
  // Appends a tool-call delta carrying the current tool index, to be filled.
  FilterToolCallDelta& emit();
  void end_tool_call();
  void end_value();
  // A parameter value is over: the next one starts from its beginning.
  void leave_value();
  // Stop here, waiting for more text; `searched` bytes of `rest` need not
  // be searched again by the same step.
  Step wait(std::size_t consumed, std::size_t searched, std::size_t white = 0,
            std::size_t blank_to = 0);
  // A key search waits; see Hints::blank_to.
  Step wait_for_key(std::string_view rest, const Hints& hints);
  // True when the text after the last key search holds only white space and
  // braces, so that the search would still fail.
  static bool only_blanks_since(std::string_view rest, const Hints& hints);

  // Per call of parse_actions.
  const ToolCallSettings* settings_ = nullptr;
  HandlerResult* out_ = nullptr;

  std::string param_name_;
  std::string raw_params_;
  std::size_t tool_index_ = 0;
  bool first_value_chunk_ = false;
  ParamValueKind value_kind_ = ParamValueKind::Beginning;
  ActionParseState state_ = ActionParseState::BeforeTool;
  // De-indentation of raw argument text; belongs to the filter, not to a
  // call, and is reset only by a newline.
  std::size_t raw_indent_dropped_ = 0;
  bool raw_line_has_content_ = false;

  JsonValueScanner value_scanner_;  // measures raw_params_ + the offered text
  bool call_emitted_ = false;       // a delta carried the current tool index
  Hints next_hints_;                // for the next call, relative to its text
};

}  // namespace quenla::parsing
