// The message model of the Liquid templates: the conversation turned into the
// list that templates read under "messages".
//
// messages_to_template numbers the tool calls (PromptRenderIds), writes each
// tool call as canonical JSON text ({"tool_call_id": "1", "tool_name": ...,
// "parameters": {...}}), merges consecutive tool messages into one "TOOL"
// entry with one tool result per answered tool call, escapes special tokens,
// and writes citation tags («<zv>», «</zv: 0:[1,2],1:[0]>») into message text
// at their character positions. The Jinja path (templating/jinja_vars.h)
// starts from the same list.
//
// Every function here is pure and thread safe; failures are QuenlaError
// values (TemplateValidation for a conversation the templates cannot show,
// Json for tool-call arguments that are not JSON).
// Tests: tests/templating/messages_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "json/json.h"
#include "templating/options.h"
#include "util/result.h"

namespace quenla::templating {

// One content item of a template message: type "text", "thinking" or
// "image", and its text.
struct TemplateContent {
  std::string type;
  std::string data;
};

// The tool results filed under one tool-call number: one JSON text per
// content item of the tool messages that answer it, in message order.
struct TemplateToolResult {
  std::vector<std::string> documents;
  std::uint64_t tool_call_index = 0;
};

struct TemplateMessage {
  std::string role;                     // "UNKNOWN", "SYSTEM", "USER", "CHATBOT" or "TOOL"
  std::vector<std::string> tool_calls;  // canonical JSON text of each call
  std::vector<TemplateContent> content;
  std::vector<TemplateToolResult> tool_results;  // only in "TOOL" entries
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

// The template messages of `messages` in map form: one object per entry with
// "role", "tool_calls" (strings of JSON text), "content" ([{"type", "data"}])
// and "tool_results" ([{"tool_call_id": number, "documents": [JSON texts]}]).
// `documents` are the top-level documents; they only shift the numbering
// (tool calls count from 1 when there are any). Fails with the first fault
// met, in message order:
//   "tool message[i] missing tool_call_id"
//   "message[i] has tool call with empty id"
//   "message[i] has duplicate tool call id: ID" (over the whole conversation)
//   "tool calls are only supported for chatbot/assistant messages"
//   "content type object is not supported for non-tool messages"
//   "content type multipart is not supported for non-tool messages"
//   the texts of tool_content_item_to_template,
// all TemplateValidation, or Json when a tool call's parameters do not parse.
// `joins` says which items the template writes back to back.
Result<std::vector<JsonValue>, QuenlaError> messages_to_template(
    const std::vector<Message>& messages, const std::vector<JsonObject>& documents,
    const EscapeTable& escaped_special_tokens, ContentJoins joins = ContentJoins::None);

// The canonical JSON text of one content item of a tool message: a text as
// {"content": escaped text}, an image as {"image_content": placeholder}, a
// document escaped as it is, a multipart item as "[" + its parts joined by
// ", " + "]". TemplateValidation for an unknown or thinking item ("invalid
// content type", "thinking content type cannot be used in tool messages"),
// for a missing field ("text content type must have text field", and so on
// for image, document and multipart) and for nested documents or multipart
// items inside a multipart item.
Result<std::string, QuenlaError> tool_content_item_to_template(
    const Content& item, const EscapeTable& escaped_special_tokens);

// `text` with the tags of `inserts` written before the characters at their
// positions, or at the very end; all tags of one position are written there,
// in their (stable) order. Tags positioned past the end are dropped.
std::string build_text_with_citation(std::string_view text,
                                     std::vector<CitationInsertInfo> inserts);

// The map forms of the records above.
JsonValue message_to_map(TemplateMessage message);
JsonValue content_to_map(TemplateContent content);
JsonValue tool_result_to_map(TemplateToolResult result);

}  // namespace quenla::templating
