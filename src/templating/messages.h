// The message model: the conversation as the templates show it, before it
// takes the form of one engine (templating/context.h).
//
// messages_to_template numbers the tool calls (PromptRenderIds), reads each
// tool call's arguments once, merges consecutive tool messages into one entry
// with one tool result per answered tool call, escapes special tokens, and
// writes citation tags («<zv>», «</zv: 0:[1,2],1:[0]>») into message text at
// their character positions. Both engines' message lists are made from it.
//
// Every function here is pure and thread safe; failures are QuenlaError
// values (TemplateValidation for a conversation the templates cannot show,
// Json for tool-call arguments that are not JSON).
// Tests: tests/templating/messages_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "jinja/value.h"
#include "json/json.h"
#include "templating/budget.h"
#include "templating/options.h"
#include "util/result.h"

namespace quenla::templating {

// The texts of the model are views: of the options' own texts where the
// conversion leaves them as they are, or of texts the conversion made, which
// the model holds. So a model lives no longer than the options it was made
// from.

// One content item of a message: its text, image placeholder or reasoning.
struct TemplateContent {
  enum class Type { Text, Thinking, Image };
  Type type = Type::Text;
  std::string_view data;
};

// How the model holds the arguments of each tool call: parsed as a value
// (the Jinja form), or only as the text the Liquid form shows, written
// straight from the call's text without building the value.
enum class ToolCallForm { Value, Text };

// One tool call of a chatbot message.
struct TemplateToolCall {
  std::uint64_t number = 0;  // the tool-call number (conversation/prompt_render_ids.h)
  std::string_view name;     // the call's name as given
  JsonValue parameters;      // Value: the arguments, parsed once from the call's text
  std::string_view text;     // Text: the call as the Liquid form shows it (tool_call_text)
};

// The lists and dicts of Jinja values that a model or a Jinja context
// made, which its values borrow: they live exactly as long as their
// holder, so they are freed together, without a count or a cell each.
struct JinjaContainers {
  std::deque<jinja::List> lists;
  std::deque<jinja::Dict> dicts;

  jinja::Value list(jinja::List items) {
    return jinja::Value::borrowed_list(lists.emplace_back(std::move(items)));
  }
  jinja::Value dict(jinja::Dict members) {
    return jinja::Value::borrowed_dict(dicts.emplace_back(std::move(members)));
  }
};

// One content item of a tool message, as a tool result holds it: a text
// ({"content": text}), an image ({"image_content": placeholder}), a
// document (escaped, or its canonical text when the model is made for the
// Liquid form and escaping leaves the text as it is, or its Jinja value
// when the model is made for the Jinja form and the text is one that
// reads as nested dicts of plain values) or the parts of a multipart item
// (a list of them).
struct ToolDocument {
  enum class Type { Text, Image, Document, DocumentText, DocumentValue, Multipart };
  Type type = Type::Text;
  std::string_view text;                 // Text: escaped; Image: the placeholder;
                                         // DocumentText: the canonical JSON text
  const JsonObject* document = nullptr;  // Document: the item's own or an escaped copy
  jinja::Value value;                    // DocumentValue: a dict borrowing the text
  ContextSize size;                      // DocumentValue: measure_context of it
  std::vector<ToolDocument> parts;       // Multipart
};

// The tool results filed under one tool-call number: one document per
// content item of the tool messages that answer it, in message order.
struct TemplateToolResult {
  std::uint64_t tool_call_index = 0;
  std::vector<ToolDocument> documents;
};

// One entry of the message list: a message of any role but tool, or the
// consecutive tool messages merged (role Tool).
struct TemplateMessage {
  Role role = Role::Unknown;
  std::vector<TemplateToolCall> tool_calls;
  std::vector<TemplateContent> content;
  std::vector<TemplateToolResult> tool_results;  // only in Tool entries
};

// The texts a model writes (escaped and cited texts, canonical JSON
// texts), copied back to back into a few large blocks: a render writes
// thousands of them, and they all die with the model, so one allocation
// per text and its free would cost more than the copy. A view it returns
// lives as long as the store, moves included.
class TextStore {
 public:
  std::string_view keep(std::string_view text) {
    if (text.size() > room_) grow(text.size());
    char* at = next_;
    text.copy(at, text.size());
    next_ += text.size();
    room_ -= text.size();
    return {at, text.size()};
  }
  // Room to write a text in before keeping it, reused from text to text.
  std::string& draft() {
    draft_.clear();
    return draft_;
  }
  std::string_view keep_draft() { return keep(draft_); }

 private:
  void grow(std::size_t at_least);
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
  std::string draft_;
};

// The message model of one rendering, with the texts and documents it made.
// It may be moved (its views stay valid) but not copied.
struct TemplateMessages {
  std::vector<TemplateMessage> messages;
  TextStore texts;
  std::deque<JsonObject> documents;
  // The dicts of DocumentValue documents, made with the first of them: a
  // render without one (and every Liquid render) makes no deque for them.
  std::unique_ptr<JinjaContainers> values;
  // Room the reader of those documents reuses from text to text: the
  // members of the objects it has open, and where each object's start.
  struct DictReading {
    std::vector<std::pair<jinja::Value, jinja::Value>> members;
    std::vector<std::pair<std::size_t, std::string_view>> open;  // first member, key
  } reading;

  TemplateMessages() = default;
  ~TemplateMessages();  // frees the arguments and documents deepest first
  TemplateMessages(TemplateMessages&&) = default;
  TemplateMessages& operator=(TemplateMessages&&) = default;
  TemplateMessages(const TemplateMessages&) = delete;
  TemplateMessages& operator=(const TemplateMessages&) = delete;
};

// The messages a render reads: the options' own records, or a caller's
// records borrowed for the call that stand in for them. A view: what it
// refers to must outlive it.
class MessageSource {
 public:
  MessageSource(const std::vector<Message>& owned) : owned_(&owned) {}  // NOLINT: either form
  MessageSource(std::span<const MessageView> borrowed) : borrowed_(borrowed) {}  // NOLINT

  // f(the records), whichever form they have; both calls return one type.
  template <class F>
  decltype(auto) visit(F f) const {
    return owned_ != nullptr ? f(*owned_) : f(borrowed_);
  }

 private:
  const std::vector<Message>* owned_ = nullptr;
  std::span<const MessageView> borrowed_;
};

// One citation tag to insert: an opening tag (`is_end` false, `text` empty)
// or a closing one whose `text` is the group text («0:[1,2],1:[0]»), placed
// before the character at `position` (counted in Unicode scalar values).
struct CitationInsertInfo {
  std::string text;
  std::uint64_t position = 0;
  bool is_end = false;
};

// Which content items of one message a template writes back to back, with
// nothing between them. Their texts are escaped together
// (escape_joined_special_tokens), so that no special token forms across
// such a join; an item that is written verbatim and is empty (an image
// placeholder, a system text) lets its neighbours meet, one that is not
// empty parts them. Each built-in text has its own (render.cpp says which).
enum class ContentJoins {
  // Never two items back to back, or not known (a caller's template): every
  // item is escaped alone.
  None,
  // The Velor 3 Liquid text: in user, system and unknown-role messages,
  // every item in order, a line break only between two text items.
  Velor3Liquid,
  // The Velor 4 Liquid text: in user, system and unknown-role messages, a
  // run of text items inside one text span, and a run of the other items
  // outside it.
  Velor4Liquid,
  // The vlr3-v* texts: in user and system messages and in chatbot messages
  // without tool calls, the text items, a line break only between two text
  // items that are neighbours in the content; thinking items are not
  // written, images always are (a placeholder or the image token).
  Vlr3Jinja,
  // The vlr4-* and vlr5* texts: as Vlr3Jinja, but every item other than a
  // text closes the text span, so only neighbouring text items meet.
  Vlr4Jinja,
};

// The message model of `messages` (see the top of this file). `documents`
// are the top-level documents; they only shift the numbering (tool calls
// count from 1 when there are any). Fails with the first fault met, in
// message order:
//   "tool message[i] missing tool_call_id"
//   "message[i] has tool call with empty id"
//   "message[i] has duplicate tool call id: ID" (over the whole conversation)
//   "tool calls are only supported for chatbot/assistant messages"
//   "content type object is not supported for non-tool messages"
//   "content type multipart is not supported for non-tool messages"
//   the texts of tool_content_item_to_template,
// all TemplateValidation, or Json when a tool call's parameters do not parse.
// `joins` says which items the template writes back to back. The model
// views `messages` and `documents`, which must outlive it.
// `form` says how the tool calls hold their arguments; with Text, a
// document of a borrowed record is kept as its canonical text where
// escaping leaves it as it is (ToolDocument::Type::DocumentText), without
// building its value.
Result<TemplateMessages, QuenlaError> messages_to_template(
    MessageSource messages, const std::vector<JsonObject>& documents,
    const EscapeTable& escaped_special_tokens, ContentJoins joins = ContentJoins::None,
    ToolCallForm form = ToolCallForm::Value);

// The text of a tool call up to its arguments, appended to `out`:
// {"tool_call_id": "NUMBER", "tool_name": "NAME", "parameters":
// with the name JSON-escaped; the arguments' canonical text and "}" follow.
void append_tool_call_text_head(std::string& out, std::uint64_t number, std::string_view name);

// The arguments of a tool call: its text parsed as one JSON document, a
// repeated key keeping its first position and last value. Json with the
// reader's message when the text does not parse.
Result<JsonValue, QuenlaError> parse_tool_call_parameters(std::string_view text);

// One content item of a tool message as a tool result holds it, appended
// to `out`. TemplateValidation for an unknown or thinking item ("invalid
// content type", "thinking content type cannot be used in tool messages"),
// for a missing field ("text content type must have text field", and so on
// for image, document and multipart) and for nested documents or multipart
// items inside a multipart item. New texts and documents go to `model`.
Result<Unit, QuenlaError> tool_content_item_to_template(const Content& item,
                                                        const EscapeTable& escaped_special_tokens,
                                                        TemplateMessages& model,
                                                        std::vector<ToolDocument>& out);

// The canonical JSON text of a tool document, appended to `out`: a text as
// {"content": text}, an image as {"image_content": placeholder}, a
// document as it is (DocumentText: its text), a multipart item as "[" + its
// parts joined by ", " +
// "]". Json only past json::kMaxDepth.
Result<Unit, QuenlaError> append_tool_document_text(std::string& out, const ToolDocument& document);

// The same as a JSON value.
JsonValue tool_document_value(const ToolDocument& document);

// `text` with the tags of `inserts` written before the characters at their
// positions, or at the very end; all tags of one position are written there,
// in their (stable) order. Tags positioned past the end are dropped.
std::string build_text_with_citation(std::string_view text,
                                     std::vector<CitationInsertInfo> inserts);

}  // namespace quenla::templating
