// Tool-call numbering.
#include "conversation/prompt_render_ids.h"

#include <unordered_map>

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

template <class Messages>
std::unordered_map<std::string_view, std::uint64_t> numbers_of_keys(const Messages& messages,
                                                                    std::uint64_t first) {
  std::unordered_map<std::string_view, std::uint64_t> numbers;
  numbers.reserve(messages.size());
  visit_keys(messages, [&](std::string_view key, const auto*) {
    numbers.try_emplace(key, first + numbers.size());
  });
  return numbers;
}

}  // namespace

std::unordered_map<std::string_view, std::uint64_t> tool_call_numbers(
    const std::vector<Message>& messages, std::uint64_t first) {
  return numbers_of_keys(messages, first);
}

std::unordered_map<std::string_view, std::uint64_t> tool_call_numbers(
    std::span<const MessageView> messages, std::uint64_t first) {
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
  std::unordered_map<std::string_view, std::size_t> numbers;
  auto number_of = [&](std::string_view key) {
    auto [it, inserted] = numbers.try_emplace(key, ids.tool_call_ids.size());
    if (inserted) {
      ids.tool_call_ids.emplace_back(key);
      ids.document_ids.emplace_back();
    }
    return it->second;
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
