// The variables of the Jinja templates, built from the Liquid values of a
// rendering, and the Jinja environment that renders them.
//
// get_jinja_vars turns the template messages (templating/messages.h) into
// the shape chat templates expect: tool calls as {"id", "type": "function",
// "function": {"name", "arguments"}}, each "TOOL" entry replaced by one
// {"role": "tool", "tool_call_id": N, "content": [documents]} message per
// answered tool call, and content items that carry their data under a key
// named after their type as well ({"type": "text", "data": X, "text": X}).
// The first text item of a message with tool calls is its plan, so it
// becomes a thinking item.
//
// The substitution functions write the keys only the Jinja templates read
// into the context, each replacing a key already there in its place.
//
// Everything is pure and thread safe. Tests: tests/templating/jinja_vars_test.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "jinja/environment.h"
#include "json/json.h"
#include "templating/options.h"
#include "util/result.h"

namespace quenla::templating {

struct JinjaVars {
  std::vector<JsonValue> messages;
  std::vector<JsonValue> tools;
  std::vector<JsonValue> documents;
};

// The Jinja messages of `template_messages`, the Jinja tools of `tools`
// ({"type": "function", "function": {"name", "description" (both
// JSON-escaped), "parameters"}}) and the escaped top-level documents.
// With `raw_tool_call_names` the names of tool calls are copied verbatim,
// otherwise JSON-escaped. Fails with TemplateValidation ("Invalid tool call
// id in results during jinja conversion", "Invalid tool result documents
// during jinja conversion", "Invalid tool document format during jinja
// conversion") or Json for a tool-call or document text that does not
// parse; values made by messages_to_template never fail.
Result<JinjaVars, QuenlaError> get_jinja_vars(std::vector<JsonValue> template_messages,
                                              const std::vector<Tool>& tools,
                                              const std::vector<JsonObject>& documents,
                                              const EscapeTable& escaped_special_tokens,
                                              bool raw_tool_call_names);

// The message part of get_jinja_vars.
Result<std::vector<JsonValue>, QuenlaError> convert_messages_for_jinja(
    std::vector<JsonValue> template_messages, bool raw_tool_call_names);

// The array under `key` of `object`, or an empty list when the key is
// missing or holds something else (or `object` is no object).
const JsonValue::array_t& get_vec(const JsonValue& object, std::string_view key);

// The `tojson` filter: the canonical JSON text of a value (members in their
// order, one blank after each structural comma and colon). Fails with
// "cannot serialize to JSON: ..." for undefined values, macros and other
// values without a JSON form.
jinja::CallResult tojson(const jinja::Value& value, const jinja::CallArgs& args);

// A new environment (trim_blocks and lstrip_blocks on, the template's final
// newline dropped, no autoescaping, `tojson` above) holding `source` under
// `name`, or the engine's syntax error.
Result<std::unique_ptr<jinja::Environment>, jinja::Error> get_jinja_env(std::string name,
                                                                        std::string source);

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
