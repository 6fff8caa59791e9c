// Tool-call numbering.
#include "conversation/prompt_render_ids.h"

#include <bit>
#include <functional>

namespace quenla::conversation {

std::string extract_doc_id(const JsonObject& document) {
  if (!document.is_object()) return {};
  auto it = document.find("id");
  if (it == document.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

namespace {

// The document id that one content item of a tool message contributes.
std::string content_doc_id(const Content& item) {
  if (item.type == ContentType::Document && item.document) return extract_doc_id(*item.document);
  if (item.type == ContentType::Multipart && item.multipart && !item.multipart->empty() &&
      item.multipart->front().document) {
    return extract_doc_id(*item.multipart->front().document);
  }
  return {};
}

// Calls visit(key, tool_message) for every tool-call key of `messages` in
// order: a tool message's tool_call_id ("" when it has none) with the
// message, the id of each tool call of any other message with null.
template <class Messages, class Visit>
void visit_keys(const Messages& messages, Visit visit) {
  for (const auto& message : messages) {
    if (message.role == Role::Tool) {
      visit(message.tool_call_id ? std::string_view(*message.tool_call_id) : std::string_view(),
            &message);
    } else {
      for (const auto& call : message.tool_calls) {
        visit(std::string_view(call.id), static_cast<decltype(&message)>(nullptr));
      }
    }
  }
}

// How many keys visit_keys visits: the most a numbering holds.
template <class Messages>
std::size_t count_keys(const Messages& messages) {
  std::size_t keys = 0;
  for (const auto& message : messages) {
    keys += message.role == Role::Tool ? 1 : message.tool_calls.size();
  }
  return keys;
}

template <class Messages>
ToolCallNumbers numbers_of_keys(const Messages& messages, std::uint64_t first) {
  ToolCallNumbers numbers(count_keys(messages));
  visit_keys(messages, [&](std::string_view key, const auto*) {
    numbers.try_emplace(key, first + numbers.size());
  });
  return numbers;
}

}  // namespace

ToolCallNumbers::ToolCallNumbers(std::size_t keys) : slots_(std::bit_ceil(2 * keys + 2)) {}

std::size_t ToolCallNumbers::slot_of(std::string_view key) const {
  // Linear probing; the table is at most half full, so a free slot ends
  // every search.
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = std::hash<std::string_view>{}(key)&mask;
  while (slots_[at].number != kEmpty && slots_[at].key != key) at = (at + 1) & mask;
  return at;
}

const std::uint64_t* ToolCallNumbers::find(std::string_view key) const {
  const Slot& slot = slots_[slot_of(key)];
  return slot.number == kEmpty ? nullptr : &slot.number;
}

std::pair<std::uint64_t, bool> ToolCallNumbers::try_emplace(std::string_view key,
                                                            std::uint64_t number) {
  Slot& slot = slots_[slot_of(key)];
  if (slot.number != kEmpty) return {slot.number, false};
  slot = {key, number};
  ++size_;
  return {number, true};
}

ToolCallNumbers tool_call_numbers(const std::vector<Message>& messages, std::uint64_t first) {
  return numbers_of_keys(messages, first);
}

ToolCallNumbers tool_call_numbers(std::span<const MessageView> messages, std::uint64_t first) {
  return numbers_of_keys(messages, first);
}

PromptRenderIds PromptRenderIds::from_messages(const std::vector<Message>& messages,
                                               const std::vector<JsonObject>& documents) {
  PromptRenderIds ids;
  if (!documents.empty()) {
    ids.tool_call_ids.emplace_back();
    auto& row = ids.document_ids.emplace_back();
    row.reserve(documents.size());
    for (const auto& doc : documents) row.push_back(extract_doc_id(doc));
  }
  // Keys borrow from `messages`, which outlive this call.
  ToolCallNumbers numbers(count_keys(messages));
  auto number_of = [&](std::string_view key) {
    auto [number, filed] = numbers.try_emplace(key, ids.tool_call_ids.size());
    if (filed) {
      ids.tool_call_ids.emplace_back(key);
      ids.document_ids.emplace_back();
    }
    return static_cast<std::size_t>(number);
  };
  visit_keys(messages, [&](std::string_view key, const Message* tool_message) {
    const std::size_t n = number_of(key);
    if (tool_message == nullptr) return;
    auto& row = ids.document_ids[n];
    for (const auto& item : tool_message->content) row.push_back(content_doc_id(item));
  });
  return ids;
}

}  // namespace quenla::conversation
