// The rendering options: one record per render call, for prompt format 3
// (RenderVlr3Options) and for formats 4 and 5 (RenderVlr4Options), with
// their defaults and their typed readers.
//
// A reader takes a JSON object keyed by field name (case-sensitive; unknown
// keys refused) or an array in field order, over the defaults: a missing key
// keeps the default, a null for an optional field makes it absent even where
// the default holds a value (a null `citation_quality` is absent, not on).
// Failures are JsonPathError values, e.g. «use_jinja: invalid type: integer
// `1`, expected a boolean». Readers are pure and thread safe.
// Tests: tests/templating/options_test.cpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversation/records.h"
#include "json/json.h"
#include "json/typed_reader.h"
#include "templating/fields.h"
#include "util/result.h"

namespace quenla::templating {

using json::JsonObject;
using json::JsonPathError;
using json::JsonValue;

// The conversation records, under the names the renderer's options use.
using conversation::CitationQuality;
using conversation::Content;
using conversation::ContentType;
using conversation::ContentView;
using conversation::Grounding;
using conversation::Image;
using conversation::Message;
using conversation::MessageView;
using conversation::ReasoningType;
using conversation::Role;
using conversation::SafetyMode;
using conversation::Tool;
using conversation::ToolCall;
using conversation::ToolCallView;

// The built-in default Liquid templates (empty when not compiled in).
std::string default_vlr3_liquid_template();
std::string default_vlr4_liquid_template();

// A template text: a view of a built-in text, which lives as long as the
// program, or a text of the caller's own. Whichever it holds, it reads and
// compares as its bytes; a default record thus costs no copy of the text.
class TemplateText {
 public:
  TemplateText() = default;
  explicit TemplateText(std::string text) : owned_(std::move(text)) {}
  // A caller's text; explicit constructors keep a `cond ? text : other`
  // from making a temporary that an assignment then goes to.
  TemplateText& operator=(std::string text) {
    owned_ = std::move(text);
    builtin_ = {};
    is_builtin_ = false;
    return *this;
  }
  TemplateText& operator=(const char* text) { return *this = std::string(text); }
  // A view of `text`, which must outlive every copy (a built-in text).
  static TemplateText builtin(std::string_view text) {
    TemplateText t;
    t.builtin_ = text;
    t.is_builtin_ = true;
    return t;
  }

  std::string_view view() const { return is_builtin_ ? builtin_ : std::string_view(owned_); }
  operator std::string_view() const { return view(); }  // NOLINT: reads as its bytes
  bool empty() const { return view().empty(); }

  friend bool operator==(const TemplateText& a, std::string_view b) { return a.view() == b; }

 private:
  std::string owned_;
  std::string_view builtin_;
  bool is_builtin_ = false;
};

// The built-in default Liquid templates as views of the built-in texts.
TemplateText default_vlr3_liquid_text();
TemplateText default_vlr4_liquid_text();

// Special-token replacements, iterated in byte order of the keys.
using EscapeTable = std::map<std::string, std::string>;

struct RenderVlr3Options {
  std::vector<Message> messages;
  std::optional<std::string> template_id;
  TemplateText template_ = default_vlr3_liquid_text();  // JSON key "template"
  std::string template_jinja;
  bool use_jinja = false;
  std::optional<std::string> dev_instruction;
  std::vector<JsonObject> documents;
  std::vector<Tool> available_tools;
  std::optional<SafetyMode> safety_mode;
  std::optional<CitationQuality> citation_quality = CitationQuality::On;
  std::optional<ReasoningType> reasoning_type;
  bool skip_preamble = false;
  std::optional<std::string> response_prefix;
  std::optional<std::string> json_schema;
  bool json_mode = false;
  CallerFields additional_template_fields;
  EscapeTable escaped_special_tokens;

  // The record with every field at its default (the same as `{}`).
  static RenderVlr3Options defaults() { return {}; }
  bool operator==(const RenderVlr3Options&) const = default;
};

struct RenderVlr4Options {
  std::vector<Message> messages;
  std::optional<std::string> template_id;
  TemplateText template_ = default_vlr4_liquid_text();  // JSON key "template"
  std::string template_jinja;
  bool use_jinja = false;
  std::optional<std::string> dev_instruction;
  std::optional<std::string> platform_instruction;
  std::vector<JsonObject> documents;
  std::vector<Tool> available_tools;
  std::optional<Grounding> grounding = Grounding::Enabled;
  std::optional<ReasoningType> reasoning_type;
  std::optional<std::string> response_prefix;
  std::optional<std::string> json_schema;
  bool json_mode = false;
  CallerFields additional_template_fields;
  EscapeTable escaped_special_tokens;
  // No JSON key: set only on the private copy that render_vlr5 makes.
  bool raw_tool_call_names = false;

  static RenderVlr4Options defaults() { return {}; }
  bool operator==(const RenderVlr4Options&) const = default;
};

// Read the options from a JSON object or array (see the top of this file).
Result<RenderVlr3Options, JsonPathError> read_render_vlr3_options(const JsonValue& v);
Result<RenderVlr4Options, JsonPathError> read_render_vlr4_options(const JsonValue& v);

}  // namespace quenla::templating
