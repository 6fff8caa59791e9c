// The template context of one render: what a template reads, built in one
// place for both engines from the options and the message model
// (templating/messages.h).
//
// The context starts as a copy of `additional_template_fields`; each key of
// the format is written over it (a key the caller gave keeps its position
// and takes the new value, any other key is appended):
//   format 3: preamble, messages, documents, available_tools,
//     citation_mode, safety_mode, reasoning_options (only when
//     reasoning_type is given), skip_preamble, skip_thinking,
//     response_prefix, json_schema, json_mode;
//   formats 4 and 5: developer_instruction, platform_instruction_override,
//     messages, documents, available_tools, grounding, response_prefix,
//     json_schema, json_mode.
// The messages, documents and tools take the chosen engine's form:
//   Liquid: messages as {"role", "tool_calls": [canonical JSON texts],
//     "content": [{"type", "data"}], "tool_results": [{"tool_call_id": N,
//     "documents": [canonical JSON texts]}]}, consecutive tool messages in
//     one entry of role "TOOL"; documents as canonical JSON texts; tools as
//     templating/tools.h gives them.
//   Jinja: messages as {"role", "tool_calls": [{"id": "N", "type":
//     "function", "function": {"name", "arguments"}}], "content": [{"type",
//     "data", TYPE: data}], "tool_results": []}, where the first text of a
//     message with tool calls is its plan (type "thinking"), and one
//     {"role": "tool", "tool_call_id": N, "content": [{"type": "document",
//     "document": {"data": value}}]} per tool result in place of each tool
//     entry; documents as escaped objects; tools in the Jinja form. Then the
//     keys that only the Jinja templates read (add_jinja_substitutions_*).
//
// Everything here is pure and thread safe.
// Tests: tests/templating/context_test.cpp.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "jinja/value.h"
#include "json/json.h"
#include "liquid/value.h"
#include "templating/budget.h"
#include "templating/messages.h"
#include "templating/options.h"
#include "util/result.h"

namespace quenla::templating {

enum class TemplateEngine { Liquid, Jinja };

// How a render's context is made: the engine, whether tool-call names are
// written verbatim (format 5) or JSON-escaped, and which content items the
// chosen text writes back to back (for their escaping).
struct ContextChoice {
  TemplateEngine engine = TemplateEngine::Liquid;
  bool raw_tool_call_names = false;
  ContentJoins joins = ContentJoins::None;
};

// The context of a format-3 or format-4/5 render (see the top of this file).
// Fails with the first failure in this order: the tools (Json, past the
// depth limit), for format 3 a multipart content item ("multipart content
// type is not supported for velor 3"), the messages (messages_to_template),
// the documents (Json, past the depth limit).
Result<JsonObject, QuenlaError> build_context_vlr3(const RenderVlr3Options& options,
                                                   const ContextChoice& choice);
Result<JsonObject, QuenlaError> build_context_vlr4(const RenderVlr4Options& options,
                                                   const ContextChoice& choice);

// The Liquid context of a format-3 or format-4/5 render, built as the
// engine's values (the same members as build_context_vlr3/4 give for the
// Liquid engine), with what it borrows: the caller's fields and texts of
// `options` (which must outlive it), the message model, the tools and the
// documents' texts. Its arrays, objects and the texts it writes lie in one
// arena, freed at once with the context (which serves one call); moving
// the context keeps them in place. Fails as build_context_vlr3/4 do.
// `size` is measure_context(value), counted as the values were built.
struct LiquidContext {
  std::shared_ptr<const JsonObject> fields;  // the caller's
  TemplateMessages model;
  JsonValue tools;
  std::vector<JsonValue> documents;
  liquid::ValueArena arena;
  liquid::Value value;  // destroyed first
  ContextSize size;
};
// `messages` stands in for `options.messages` (not read then).
Result<LiquidContext, QuenlaError> build_liquid_context_vlr3(const RenderVlr3Options& options,
                                                             MessageSource messages,
                                                             ContentJoins joins);
Result<LiquidContext, QuenlaError> build_liquid_context_vlr4(const RenderVlr4Options& options,
                                                             MessageSource messages,
                                                             ContentJoins joins);
inline Result<LiquidContext, QuenlaError> build_liquid_context_vlr3(
    const RenderVlr3Options& options, ContentJoins joins) {
  return build_liquid_context_vlr3(options, options.messages, joins);
}
inline Result<LiquidContext, QuenlaError> build_liquid_context_vlr4(
    const RenderVlr4Options& options, ContentJoins joins) {
  return build_liquid_context_vlr4(options, options.messages, joins);
}

// The Jinja context of a format-3 or format-4/5 render, built as the
// engine's values (the same members as build_context_vlr3/4 give for the
// Jinja engine, the Jinja keys included), with what it borrows: the
// caller's fields, texts and JSON values of `options` (which must outlive
// it), the message model and the escaped copies of the documents. Fails as
// build_context_vlr3/4 do.
// `size` is measure_context(value), counted as the values were built.
// The messages' lists and dicts are held in `containers`.
struct JinjaContext {
  std::shared_ptr<const void> fields;  // what the caller's fields borrow
  TemplateMessages model;
  std::deque<JsonObject> documents;
  JinjaContainers containers;
  jinja::Value value;
  ContextSize size;
};
// `messages` stands in for `options.messages` (not read then).
Result<JinjaContext, QuenlaError> build_jinja_context_vlr3(const RenderVlr3Options& options,
                                                           MessageSource messages,
                                                           const ContextChoice& choice);
Result<JinjaContext, QuenlaError> build_jinja_context_vlr4(const RenderVlr4Options& options,
                                                           MessageSource messages,
                                                           const ContextChoice& choice);
inline Result<JinjaContext, QuenlaError> build_jinja_context_vlr3(const RenderVlr3Options& options,
                                                                  const ContextChoice& choice) {
  return build_jinja_context_vlr3(options, options.messages, choice);
}
inline Result<JinjaContext, QuenlaError> build_jinja_context_vlr4(const RenderVlr4Options& options,
                                                                  const ContextChoice& choice) {
  return build_jinja_context_vlr4(options, options.messages, choice);
}

// The message list of each engine, made from the model.
Result<std::vector<JsonValue>, QuenlaError> liquid_messages(const TemplateMessages& model);
std::vector<JsonValue> jinja_messages(const TemplateMessages& model, bool raw_tool_call_names);

// The canonical JSON text of a tool call in the Liquid messages:
// {"tool_call_id": "N", "tool_name": NAME, "parameters": ARGUMENTS}.
Result<std::string, QuenlaError> tool_call_text(const TemplateToolCall& call);

// Writes "add_generation_prompt" (true), "bos_token" ("<BOS_TOKEN>"),
// "regen_tool_call_ids" and "convert_first_system_msg" (false), "tools" (a
// copy of "available_tools"), then "reasoning" when `reasoning_type` is
// given (true only when enabled) and "response_format" ({"type":
// "json_object"} plus "schema" when `json_schema` is given) when either
// `json_mode` or `json_schema` asks for JSON.
void add_jinja_substitutions_common(JsonObject& context, bool json_mode,
                                    const std::optional<std::string>& json_schema,
                                    std::optional<ReasoningType> reasoning_type);
// "developer_preamble" (a copy of "preamble") and, unless citation quality
// is off, "enable_citations" true.
void add_jinja_substitutions_vlr3(JsonObject& context, const RenderVlr3Options& options);
// "developer_preamble" (a copy of "developer_instruction") and
// "enable_citations" (true only when grounding is enabled).
void add_jinja_substitutions_vlr4(JsonObject& context, const RenderVlr4Options& options);

}  // namespace quenla::templating
