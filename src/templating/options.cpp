// Rendering options: defaults and readers.
#include "templating/options.h"

#include "templating/builtin_templates.h"

namespace quenla::templating {

using json::FieldPresence;
using json::ReadContext;
using json::RecordSpec;

using conversation::read_citation_quality;
using conversation::read_grounding;
using conversation::read_json_objects;
using conversation::read_messages;
using conversation::read_reasoning_type;
using conversation::read_safety_mode;
using conversation::read_tools;

std::string default_vlr3_liquid_template() {
  return std::string(builtin_template(kVelor3LiquidFile).value_or(""));
}
std::string default_vlr4_liquid_template() {
  return std::string(builtin_template(kVelor4LiquidFile).value_or(""));
}
// Wraps the built-in text as a view rather than copying it, so a default record holds no copy of
// the text; when builtin_template has nothing for the file, the view is of the literal "", which
// also lasts for the whole program.
TemplateText default_vlr3_liquid_text() {
  return TemplateText::builtin(builtin_template(kVelor3LiquidFile).value_or(""));
}
TemplateText default_vlr4_liquid_text() {
  return TemplateText::builtin(builtin_template(kVelor4LiquidFile).value_or(""));
}

namespace {

// Gives json::read_string the plain three-argument reader signature, so that read_opt_text can
// hand it to json::read_optional as its element reader.
bool read_text(const JsonValue& v, std::string& out, ReadContext& ctx) {
  return json::read_string(v, out, ctx);
}
// A JSON null leaves `out` empty even when the record's default held a string; a string fills it.
bool read_opt_text(const JsonValue& v, std::optional<std::string>& out, ReadContext& ctx) {
  return json::read_optional(v, out, ctx, read_text);
}
bool read_template_text(const JsonValue& v, std::string& out, ReadContext& ctx) {
  // Template texts pass the description "a borrowed string" to read_string; other text fields go
  // through read_text without one.
  return json::read_string(v, out, ctx, "a borrowed string");
}
// The text is read into a local first, so on failure `out` keeps its prior value, for a default
// record the built-in view. On success, the std::string assignment makes the TemplateText owned
// and drops any built-in view. Render code still matches such a text to a built-in by comparing
// bytes.
bool read_liquid_template(const JsonValue& v, TemplateText& out, ReadContext& ctx) {
  std::string text;
  if (!read_template_text(v, text, ctx)) return false;
  out = std::move(text);
  return true;
}
bool read_message_list(const JsonValue& v, std::vector<Message>& out, ReadContext& ctx) {
  return read_messages(v, out, ctx);
}
bool read_tool_list(const JsonValue& v, std::vector<Tool>& out, ReadContext& ctx) {
  return read_tools(v, out, ctx);
}
bool read_object_list(const JsonValue& v, std::vector<JsonObject>& out, ReadContext& ctx) {
  return read_json_objects(v, out, ctx);
}
// The object is read in full before `out` is replaced, so a failed read leaves the defaulted
// CallerFields as it was.
bool read_caller_fields(const JsonValue& v, CallerFields& out, ReadContext& ctx) {
  JsonObject object;
  if (!json::read_json_object(v, object, ctx)) return false;
  out = CallerFields(std::move(object));
  return true;
}
// The enum reader is fixed as a template argument, so each instantiation is an ordinary function
// with the signature that field() calls. Example: read_opt_enum<Grounding, read_grounding> fills
// an std::optional<Grounding> and turns null into absent.
template <typename E, bool (*Read)(const JsonValue&, E&, ReadContext&)>
bool read_opt_enum(const JsonValue& v, std::optional<E>& out, ReadContext& ctx) {
  return json::read_optional(v, out, ctx, Read);
}

// A field of an options record: every one may be missing and keeps its
// default then.
template <typename R, auto Member, auto Read>
constexpr json::FieldSpec<R> field(std::string_view name) {
  // The lambda captures nothing and reaches the member through the member pointer, so the spec can
  // be constexpr. Example: field<R, &R::use_jinja, json::read_bool>("use_jinja") reads the key
  // "use_jinja" into r.use_jinja.
  return {name, FieldPresence::Defaulted,
          [](const JsonValue& v, R& r, ReadContext& c) { return Read(v, r.*Member, c); }};
}

// The fields that both records have, read alike.
template <typename R>
struct Shared {
  // Each member here is a ready FieldSpec for R. A field takes effect only once read_v3's or
  // read_v4's list names it.
  static constexpr auto messages = field<R, &R::messages, read_message_list>("messages");
  static constexpr auto template_id = field<R, &R::template_id, read_opt_text>("template_id");
  // The JSON key "template" is read into the member template_.
  static constexpr auto template_ = field<R, &R::template_, read_liquid_template>("template");
  static constexpr auto template_jinja =
      field<R, &R::template_jinja, read_template_text>("template_jinja");
  static constexpr auto use_jinja = field<R, &R::use_jinja, json::read_bool>("use_jinja");
  static constexpr auto dev_instruction =
      field<R, &R::dev_instruction, read_opt_text>("dev_instruction");
  static constexpr auto documents = field<R, &R::documents, read_object_list>("documents");
  static constexpr auto available_tools =
      field<R, &R::available_tools, read_tool_list>("available_tools");
  static constexpr auto reasoning_type =
      field<R, &R::reasoning_type, read_opt_enum<ReasoningType, read_reasoning_type>>(
          "reasoning_type");
  static constexpr auto response_prefix =
      field<R, &R::response_prefix, read_opt_text>("response_prefix");
  static constexpr auto json_schema = field<R, &R::json_schema, read_opt_text>("json_schema");
  static constexpr auto json_mode = field<R, &R::json_mode, json::read_bool>("json_mode");
  static constexpr auto additional_template_fields =
      field<R, &R::additional_template_fields, read_caller_fields>("additional_template_fields");
  static constexpr auto escaped_special_tokens =
      field<R, &R::escaped_special_tokens, json::read_string_map>("escaped_special_tokens");
};

bool read_v3(const JsonValue& v, RenderVlr3Options& out, ReadContext& ctx) {
  using R = RenderVlr3Options;
  using S = Shared<R>;
  // The 17 is the exact entry count and must change whenever an entry is added or removed. The
  // entries follow the struct's declaration order, which is also the order an array input is read
  // in. The spec is static constexpr, so it is built once.
  static constexpr RecordSpec<R, 17> spec{
      "struct RenderVlr3Options",
      true,
      {{
          S::messages,
          S::template_id,
          S::template_,
          S::template_jinja,
          S::use_jinja,
          S::dev_instruction,
          S::documents,
          S::available_tools,
          field<R, &R::safety_mode, read_opt_enum<SafetyMode, read_safety_mode>>("safety_mode"),
          field<R, &R::citation_quality, read_opt_enum<CitationQuality, read_citation_quality>>(
              "citation_quality"),
          S::reasoning_type,
          field<R, &R::skip_preamble, json::read_bool>("skip_preamble"),
          S::response_prefix,
          S::json_schema,
          S::json_mode,
          S::additional_template_fields,
          S::escaped_special_tokens,
      }}};
  return json::read_record(v, out, ctx, spec);
}

bool read_v4(const JsonValue& v, RenderVlr4Options& out, ReadContext& ctx) {
  using R = RenderVlr4Options;
  using S = Shared<R>;
  // There are 16 entries. platform_instruction and grounding take the place of the format-3-only
  // fields, and raw_tool_call_names has no entry, so JSON input never sets it.
  static constexpr RecordSpec<R, 16> spec{
      "struct RenderVlr4Options",
      true,
      {{
          S::messages,
          S::template_id,
          S::template_,
          S::template_jinja,
          S::use_jinja,
          S::dev_instruction,
          field<R, &R::platform_instruction, read_opt_text>("platform_instruction"),
          S::documents,
          S::available_tools,
          field<R, &R::grounding, read_opt_enum<Grounding, read_grounding>>("grounding"),
          S::reasoning_type,
          S::response_prefix,
          S::json_schema,
          S::json_mode,
          S::additional_template_fields,
          S::escaped_special_tokens,
      }}};
  return json::read_record(v, out, ctx, spec);
}

}  // namespace

Result<RenderVlr3Options, JsonPathError> read_render_vlr3_options(const JsonValue& v) {
  // Reading starts from a default record. Example: {"use_jinja": true} yields template_ still
  // viewing the built-in text and citation_quality still On.
  return json::read_root(v, RenderVlr3Options{}, read_v3);
}

Result<RenderVlr4Options, JsonPathError> read_render_vlr4_options(const JsonValue& v) {
  // Likewise, a missing "grounding" keeps Grounding::Enabled, while null makes it absent.
  return json::read_root(v, RenderVlr4Options{}, read_v4);
}

}  // namespace quenla::templating
