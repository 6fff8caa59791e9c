// Tool calls written as nested plix markup: every parameter is a value
// element that is a string, a raw JSON value, an object of named values or a
// list of values, to any depth:
//
//   <plix:tool_call id="1" name="f">
//     <plix:value name="q" type="raw">hi</plix:value>
//     <plix:value name="opts" type="dict">
//       <plix:value name="n" type="json">3</plix:value>
//     </plix:value>
//   </plix:tool_call>
//
// gives the arguments text {"q": "hi", "opts": {"n": 3}}, streamed piece by
// piece (or, in processed mode, as pieces of each top-level parameter).
// Tests: tests/parsing/plix_nested_filter_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/handler.h"
#include "parsing/plix_filter.h"

namespace re2 {
class RE2;
}

namespace quenla::parsing {

// The five tag patterns, compiled once on first use (thread-safe) and kept
// for the life of the process. `\s` in them stands for the 25 Unicode
// White_Space characters. Group 1 of the opening patterns holds the
// attributes. Throws std::logic_error naming the pattern if one fails to
// compile, which cannot happen with these texts.
const re2::RE2& tool_call_open_re();       // \s*<\s*plix:tool_call\s+([^>]*)>
const re2::RE2& tool_call_close_re();      // \s*</\s*plix:tool_call\s*>
const re2::RE2& value_open_re();           // \s*<\s*plix:value\s+([^>]*)>
const re2::RE2& value_close_re();          // \s*</\s*plix:value\s*>
const re2::RE2& value_close_in_leaf_re();  // </\s*plix:value\s*>

namespace plix_detail {

// The scanner's forms of the five patterns. The scanner finds where a tag
// starts and ends (and remembers a partial tag across writes); the pattern
// then confirms the tag and yields its attributes.
inline constexpr TagForm kNestedCallOpen{"plix:tool_call", false, true,
                                         TagForm::Tail::SpaceThenAttributes};
inline constexpr TagForm kNestedCallClose{"plix:tool_call", true, true, TagForm::Tail::Angle};
inline constexpr TagForm kNestedValueOpen{"plix:value", false, true,
                                          TagForm::Tail::SpaceThenAttributes};
inline constexpr TagForm kNestedValueClose{"plix:value", true, true, TagForm::Tail::Angle};

inline constexpr TagSet kNestedOutsideTags{&kNestedCallOpen, nullptr};
inline constexpr TagSet kNestedTopLevelTags{&kNestedValueOpen, &kNestedCallClose};
inline constexpr TagSet kNestedInContainerTags{&kNestedValueOpen, &kNestedValueClose};
inline constexpr TagSet kNestedLeafTags{nullptr, &kNestedValueClose};

}  // namespace plix_detail

class FilterPlixNestedAction {
 public:
  // Containers (the call's argument object included) open at once at most.
  // A dict or list that would open deeper becomes null in the arguments and
  // everything inside it is skipped.
  static constexpr std::size_t kMaxContainerDepth = 128;

  // Reads tool-action text (valid UTF-8). Returns the tool-call deltas and
  // the bytes consumed; incomplete markup is left unconsumed. Never fails.
  HandlerResult parse(std::string_view text, const ToolCallSettings& settings);
  // A new tool-action block begins: a call cut off by the end of the last
  // block is abandoned (its index is not reused) with its open containers
  // and value, the tool index goes on.
  void start_block();

  std::size_t tool_index() const { return tool_index_; }

 private:
  enum class PlixNestedState : std::uint8_t {
    JsonLeaf = 0,
    StringLeaf = 1,
    Outside = 2,
    TopLevel = 3,
    InContainer = 4,
  };
  enum class ContainerKind : std::uint8_t { Root = 0, Dict = 1, List = 2 };
  struct PlixNestedContainer {
    ContainerKind kind;
    bool entry_flag;
  };

  void open_value(std::string_view attributes, const ToolCallSettings& settings,
                  std::vector<FilterOutput>& events);
  std::string begin_entry(const std::optional<std::string>& name, const ToolCallSettings& settings,
                          std::vector<FilterOutput>& events);
  void emit_stream(std::string text, const ToolCallSettings& settings,
                   std::vector<FilterOutput>& events) const;
  void close_container(const ToolCallSettings& settings, std::vector<FilterOutput>& events);
  void close_call(const ToolCallSettings& settings, std::vector<FilterOutput>& events);
  PlixNestedState state_after_value() const;

  std::vector<PlixNestedContainer> containers_;
  std::string param_name_;
  std::size_t tool_index_ = 0;
  PlixNestedState state_ = PlixNestedState::Outside;
  std::size_t skipped_depth_ = 0;  // dicts and lists open beyond the depth limit
  plix_detail::TagScan scan_;
  plix_detail::BodyReader body_;
};

}  // namespace quenla::parsing
