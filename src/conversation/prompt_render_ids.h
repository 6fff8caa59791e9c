// PromptRenderIds: the numbering of tool calls shared by the renderer (which
// writes the numbers into prompts) and the output parser (which maps cited
// numbers back to document ids).
//
// With top-level documents, number 0 is a pseudo tool call holding their
// ids; then every tool-call key gets a number at its first appearance (a
// tool call's id, or a tool message's tool_call_id, the empty text standing
// for a missing one). Under each number stand the document ids of the
// content items of the tool messages that answer it.
// Tests: tests/conversation/prompt_render_ids_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversation/records.h"
#include "json/json.h"

namespace quenla::conversation {

struct PromptRenderIds {
  std::vector<std::string> tool_call_ids;              // id of tool call n
  std::vector<std::vector<std::string>> document_ids;  // document ids under n

  // Numbers `messages` with `documents` as the top-level documents. Only
  // reads its arguments; never fails; linear in the size of the input.
  static PromptRenderIds from_messages(const std::vector<Message>& messages,
                                       const std::vector<JsonObject>& documents);
  bool operator==(const PromptRenderIds&) const = default;
};

// Tool-call keys to their numbers: an open-addressed table of borrowed keys,
// sized once for the keys it will hold (no allocation per key).
class ToolCallNumbers {
 public:
  // Room for `keys` keys without growing.
  explicit ToolCallNumbers(std::size_t keys);

  // The number of `key`, or null when it has none.
  const std::uint64_t* find(std::string_view key) const;
  // Files `key` under `number` unless it has one; returns its number and
  // whether it was filed now. Holds at most the `keys` it was made for.
  std::pair<std::uint64_t, bool> try_emplace(std::string_view key, std::uint64_t number);
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::string_view key;
    std::uint64_t number = kEmpty;
  };
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::size_t slot_of(std::string_view key) const;

  std::vector<Slot> slots_;  // a power of two, at least twice the keys
  std::size_t size_ = 0;
};

// The number of every tool-call key of `messages` as from_messages numbers
// them, without the document ids: `first` is the number of the first key
// (1 when there are top-level documents, else 0). The keys are views into
// `messages`, which must outlive the map.
ToolCallNumbers tool_call_numbers(const std::vector<Message>& messages, std::uint64_t first);
ToolCallNumbers tool_call_numbers(std::span<const MessageView> messages, std::uint64_t first);

// The "id" member of `document` when it is a JSON string, else "".
std::string extract_doc_id(const JsonObject& document);

}  // namespace quenla::conversation
