// Prompt rendering: a conversation and its options become the exact prompt
// text of a Velor model of format 3, 4 or 5.
//
// USAGE
//
//   // From JSON (what the Python module does):
//   auto options = quenla::templating::read_render_vlr4_options(json_value);
//   if (!options) report("Invalid config: " + options.error().text());
//   auto prompt = quenla::templating::render_vlr4(*options);
//   if (!prompt) report("Render error: " + prompt.error().display());
//   else use(*prompt);
//
//   // From C++ records:
//   quenla::templating::RenderVlr4Options options;   // the defaults
//   options.messages.push_back({Role::User, {{ContentType::Text, "Hi"}}});
//   auto prompt = quenla::templating::render_vlr5(options);
//
// WHAT A CALL DOES
//
// 1. Chooses the template and the engine (below).
// 2. Converts the conversation into the message model
//    (templating/messages.h: tool calls numbered and parsed, tool messages
//    merged, special tokens escaped, citation tags inserted), and builds the
//    template context from it in the engine's form (templating/context.h):
//    a copy of `additional_template_fields` with the keys of the format
//    written over it, so a template can read any extra key. The content
//    items that the chosen built-in text writes back to back are escaped
//    together (templating/messages.h, ContentJoins), so that no token forms
//    across their join; a caller's text gets every item escaped alone.
// 3. Parses the template and renders it.
//    The engines' work budgets grow with the size of the context
//    (templating/budget.h), so a large conversation renders where a runaway
//    template over a small one still fails fast. Nothing is cached: every call parses its template
//    anew, and no engine, template or context outlives the call. The prompt is returned as the
//    template wrote it (no trimming).
//
// TEMPLATE CHOICE
//
//   format 3 (render_vlr3) and format 4 (render_vlr4):
//     use_jinja false       the Liquid engine renders `template` (default:
//                           the built-in Velor 3 or Velor 4 Liquid text);
//                           template_id and template_jinja are ignored.
//     use_jinja, template_id given
//                           the built-in Jinja template of that id:
//                           "vlr3-v1", "vlr3-v2", "vlr3-v3" (format 3);
//                           "vlr4-v1", "vlr4-v2", "vlr4_hf" or "vlr4-hf"
//                           (format 4); template_jinja is ignored. Ids are
//                           compared exactly, letter case included.
//     use_jinja, no id      `template_jinja` when it is not empty, else
//                           vlr3-v1 (format 3) or vlr4-v1 (format 4).
//   format 5 (render_vlr5), always the Jinja engine, tool-call names
//   verbatim:
//     template_id given     "vlr5", "vlr5-strict" or "vlr5-no-escape"
//                           (template_jinja is ignored);
//     no id                 `template_jinja` when not empty, else vlr5.
//     A caller's Liquid `template` (any text other than the built-in Velor 4
//     Liquid text) with use_jinja false, no template_id and an empty
//     template_jinja is refused rather than ignored.
//
// ERRORS (QuenlaError; display() gives the text)
//
//   Template validation error: ...
//     "VLR5 does not support liquid templates; use template_jinja or
//      template_id instead"                 (format 5, before anything else)
//     "multipart content type is not supported for velor 3"
//     "unknown template id: ID"
//     the conversation checks of templating/messages.h
//   JSON serialization error: ...            tool-call parameters that are not
//                                            JSON; values nested too deeply
//   Template parsing error: ...              the Liquid or Jinja engine: syntax
//                                            errors, unknown filters, errors
//                                            raised while rendering, limits
//                                            (with line and column), and a
//                                            context integer above the largest
//                                            signed 64-bit value (Liquid only)
//
// The first failure ends the call; no partial prompt is returned and the
// options are never changed.
//
// THREAD SAFETY
//
// Every function here is a pure function of its arguments: any number of
// calls may run at once on different threads, also over the same options,
// as long as nobody changes the options meanwhile.
//
// Tests: tests/templating/render_test.cpp, tests/templating/round_trip_test.cpp.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "json/json.h"
#include "templating/context.h"
#include "templating/options.h"
#include "util/result.h"

namespace quenla::templating {

// The prompt of format 3, 4 or 5, or the first failure (see above).
Result<std::string, QuenlaError> render_vlr3(const RenderVlr3Options& options);
Result<std::string, QuenlaError> render_vlr4(const RenderVlr4Options& options);
Result<std::string, QuenlaError> render_vlr5(const RenderVlr4Options& options);

// The same, reading `messages` (a caller's records, borrowed for the call)
// in place of `options.messages`, which is not read: the prompt and the
// failures are those of the options holding the owned records
// (conversation::to_message of each).
Result<std::string, QuenlaError> render_vlr3_view(const RenderVlr3Options& options,
                                                  std::span<const MessageView> messages);
Result<std::string, QuenlaError> render_vlr4_view(const RenderVlr4Options& options,
                                                  std::span<const MessageView> messages);
Result<std::string, QuenlaError> render_vlr5_view(const RenderVlr4Options& options,
                                                  std::span<const MessageView> messages);

// The built-in Jinja templates of format 3, by template id.
struct VLR3JinjaTemplates {
  enum class Id { V1, V2, V3 };
  Id id = Id::V1;

  // "vlr3-v1", "vlr3-v2" or "vlr3-v3", compared exactly; anything else is
  // TemplateValidation "unknown template id: TEXT".
  static Result<VLR3JinjaTemplates, QuenlaError> from_str(std::string_view text);
  // The template's file name among the built-in texts
  // (templating/builtin_templates.h) and its text ("" when it is not
  // compiled in). Both live for the whole program.
  std::string_view file_name() const;
  std::string_view text() const;
};

// The built-in Jinja templates of format 4, by template id.
struct VLR4JinjaTemplates {
  enum class Id { V1, V2, Hf };
  Id id = Id::V1;

  // "vlr4-v1", "vlr4-v2", and "vlr4_hf" or "vlr4-hf" (the same template).
  static Result<VLR4JinjaTemplates, QuenlaError> from_str(std::string_view text);
  std::string_view file_name() const;
  std::string_view text() const;
};

// ---- The steps of a render, for tools that show what a template receives.

// Everything a render call hands to its engine.
struct RenderPlan {
  TemplateEngine engine = TemplateEngine::Liquid;
  // The chosen template text: a view into the options it was built from or
  // into a built-in text, so it lives as long as those options.
  std::string_view template_text;
  // The file name of the built-in text chosen (templating/builtin_templates.h),
  // or "" for a caller's text.
  std::string_view template_file;
  // The template context (a JSON object).
  JsonObject context = JsonValue::object();
};

// Steps 1 and 2 of render_vlr3/4/5, with the same
// failures up to that point. render_vlrN(o) is render_plan(build_render_plan_vlrN(o)).
Result<RenderPlan, QuenlaError> build_render_plan_vlr3(const RenderVlr3Options& options);
Result<RenderPlan, QuenlaError> build_render_plan_vlr4(const RenderVlr4Options& options);
Result<RenderPlan, QuenlaError> build_render_plan_vlr5(const RenderVlr4Options& options);

// Parses and renders the plan's template with its context (Liquid or Jinja
// errors), under limits in proportion to the context (templating/budget.h).
Result<std::string, QuenlaError> render_plan(const RenderPlan& plan);

}  // namespace quenla::templating
