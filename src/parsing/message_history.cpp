// FilterOptions::with_message_history: the document-id table from the
// conversation that is rendered into the prompt.
// Tests: tests/parsing/message_history_test.cpp.
#include "conversation/prompt_render_ids.h"
#include "parsing/options.h"

namespace quenla::parsing {

FilterOptions& FilterOptions::with_message_history(
    const std::vector<conversation::Message>& messages,
    const std::vector<nlohmann::ordered_json>& documents) {
  document_id_table =
      std::move(conversation::PromptRenderIds::from_messages(messages, documents).document_ids);
  return *this;
}

}  // namespace quenla::parsing
