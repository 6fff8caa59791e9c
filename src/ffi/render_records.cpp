#include "ffi/render_records.h"

#include <string>
#include <string_view>
#include <utility>

#include "ffi/decode.h"
#include "ffi/records.h"
#include "json/json.h"
#include "util/utf8.h"

namespace quenla::ffi {
namespace {

using json::JsonObject;
using json::JsonValue;
namespace tpl = templating;

// A required string: null is refused rather than read.
std::string read_required(const char* text, const char* field) {
  if (text == nullptr) {
    throw InternalFault(std::string("null pointer for the required string ") + field);
  }
  return read_lossy(text);
}

// `template` and `template_jinja` must be valid UTF-8 as they stand.
std::string read_strict(const char* text, const char* field) {
  if (text == nullptr) {
    throw InternalFault(std::string("null pointer for the required string ") + field);
  }
  const std::string_view view(text);
  const std::size_t pos = util::valid_utf8_prefix(view);
  if (pos < view.size()) {
    throw InternalFault(std::string(field) + " is not valid UTF-8: invalid sequence of " +
                        std::to_string(util::decode_at(view, pos).length) + " byte(s) after " +
                        std::to_string(pos) + " valid byte(s)");
  }
  return std::string(view);
}

template <class Enum>
Enum read_enum_or_fault(std::int32_t number, Enum last, const char* name) {
  std::optional<Enum> value = read_enum(number, last);
  if (!value) {
    throw InternalFault(std::string("invalid ") + name + " number " + std::to_string(number));
  }
  return *value;
}

// An optional enumeration: the number when `has` is set, else `out` keeps
// its default.
template <class Enum>
void read_optional_enum(const bool& has, std::int32_t number, Enum last, const char* name,
                        std::optional<Enum>& out) {
  if (read_bool(has)) out = read_enum_or_fault(number, last, name);
}

// One JSON document, or null when the text (lossy) does not parse. A valid
// text is parsed where it lies, without a copy.
JsonValue parse_or_null(const char* text) {
  if (text == nullptr) return nullptr;
  std::string scratch;
  auto parsed = json::parse_json(util::decode_lossy_view(text, scratch));
  if (!parsed) return nullptr;
  return std::move(parsed).value();
}

// An object text: anything but a JSON object reads as the empty object.
JsonObject read_object(const char* text) {
  JsonValue value = parse_or_null(text);
  if (!value.is_object()) return JsonValue::object();
  return value;
}

// The caller's fields: their text, parsed only where the render reads it
// (anything but a JSON object reads as the empty object).
tpl::CallerFields read_fields(const char* text) {
  if (text == nullptr) return {};
  std::string scratch;
  return tpl::CallerFields::from_text(std::string(util::decode_lossy_view(text, scratch)));
}

std::optional<JsonObject> read_optional_object(const char* text) {
  JsonValue value = parse_or_null(text);
  if (!value.is_object()) return std::nullopt;
  return value;
}

tpl::EscapeTable read_escapes(const char* text) {
  tpl::EscapeTable table;
  const JsonObject object = read_object(text);
  for (const auto& [key, value] : object.items()) {
    if (value.is_string()) table[key] = value.get<std::string>();
  }
  return table;
}

// Lists: a null pointer or a count of 0 is empty.
template <class C, class Read>
auto read_list(const C* items, std::size_t count, Read read) {
  std::vector<decltype(read(*items))> list;
  if (items == nullptr) return list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) list.push_back(read(items[i]));
  return list;
}

tpl::Content read_content(const CContent& c, std::size_t depth) {
  if (depth > json::kMaxDepth) {
    throw InternalFault("multipart content nested deeper than " + std::to_string(json::kMaxDepth) +
                        " levels");
  }
  tpl::Content content;
  content.type = read_enum_or_fault(c.type, tpl::ContentType::Multipart, "ContentType");
  content.text = read_optional_lossy(c.text);
  content.thinking = read_optional_lossy(c.thinking);
  if (c.image != nullptr) {
    content.image =
        tpl::Image{read_required(c.image->template_placeholder, "CImage.template_placeholder")};
  }
  content.document = read_optional_object(c.document);
  if (c.multipart != nullptr) {
    content.multipart.emplace();
    content.multipart->reserve(c.multipart_len);
    for (std::size_t i = 0; i < c.multipart_len; ++i) {
      content.multipart->push_back(read_content(c.multipart[i], depth + 1));
    }
  }
  return content;
}

parsing::FilterCitation read_citation(const CFilterCitation& c) {
  parsing::FilterCitation citation;
  citation.start_index = c.start_index;
  citation.end_index = c.end_index;
  citation.text = c.text != nullptr ? read_lossy(c.text) : std::string();
  citation.is_thinking = read_bool(c.is_thinking);
  citation.sources = read_list(c.sources, c.sources_len, [](const CSource& s) {
    parsing::Source source;
    source.tool_call_index = s.tool_call_index;
    if (s.tool_result_indices != nullptr) {
      source.tool_result_indices.assign(s.tool_result_indices,
                                        s.tool_result_indices + s.tool_result_indices_len);
    }
    return source;
  });
  return citation;
}

tpl::Message read_message(const CMessage& m) {
  tpl::Message message;
  message.role = read_enum_or_fault(m.role, tpl::Role::Tool, "Role");
  message.content =
      read_list(m.content, m.content_len, [](const CContent& c) { return read_content(c, 1); });
  message.tool_calls = read_list(m.tool_calls, m.tool_calls_len, [](const CToolCall& t) {
    return tpl::ToolCall{read_required(t.id, "CToolCall.id"),
                         read_required(t.name, "CToolCall.name"),
                         read_required(t.parameters, "CToolCall.parameters")};
  });
  message.tool_call_id = read_optional_lossy(m.tool_call_id);
  message.citations = read_list(m.citations, m.citations_len, read_citation);
  return message;
}

tpl::Tool read_tool(const CTool& t) {
  return tpl::Tool{read_required(t.name, "CTool.name"),
                   read_required(t.description, "CTool.description"), read_object(t.parameters)};
}

std::vector<JsonObject> read_documents(const char* const* documents, std::size_t count) {
  return read_list(documents, count, [](const char* text) { return read_object(text); });
}

// The fields both records share, in the order the conversion reads them.
template <class COptions, class Options>
void read_common(const COptions& c, Options& o) {
  o.messages = read_list(c.messages, c.messages_len, read_message);
  o.documents = read_documents(c.documents, c.documents_len);
  o.available_tools = read_list(c.available_tools, c.available_tools_len, read_tool);
  o.additional_template_fields = read_fields(c.additional_template_fields);
  o.escaped_special_tokens = read_escapes(c.escaped_special_tokens);
  o.template_id = read_optional_lossy(c.template_id);
  o.dev_instruction = read_optional_lossy(c.dev_instruction);
  o.response_prefix = read_optional_lossy(c.response_prefix);
  o.json_schema = read_optional_lossy(c.json_schema);
  o.json_mode = read_bool(c.json_mode);
  read_optional_enum(c.has_reasoning_type, c.reasoning_type, tpl::ReasoningType::Disabled,
                     "ReasoningType", o.reasoning_type);
}

// The caller's two template texts (strict) and the engine choice, read last.
struct TemplateFields {
  std::string liquid;
  std::string jinja;
  bool use_jinja = false;
};

template <class COptions>
TemplateFields read_template_fields(const COptions& c) {
  TemplateFields fields;
  fields.liquid = read_strict(c.template_, "template");
  fields.jinja = read_strict(c.template_jinja, "template_jinja");
  fields.use_jinja = read_bool(c.use_jinja);
  return fields;
}

}  // namespace

tpl::RenderVlr3Options convert_vlr3_options(const CRenderVlr3Options& c) {
  tpl::RenderVlr3Options o = tpl::RenderVlr3Options::defaults();
  read_common(c, o);
  o.skip_preamble = read_bool(c.skip_preamble);
  read_optional_enum(c.has_safety_mode, c.safety_mode, tpl::SafetyMode::Contextual, "SafetyMode",
                     o.safety_mode);
  read_optional_enum(c.has_citation_quality, c.citation_quality, tpl::CitationQuality::On,
                     "CitationQuality", o.citation_quality);
  TemplateFields fields = read_template_fields(c);
  // Format 3 keeps only the template of the engine that runs.
  o.use_jinja = fields.use_jinja;
  if (o.use_jinja) {
    o.template_jinja = std::move(fields.jinja);
  } else if (!fields.liquid.empty()) {
    o.template_ = std::move(fields.liquid);
  }
  return o;
}

tpl::RenderVlr4Options convert_vlr4_options(const CRenderVlr4Options& c) {
  tpl::RenderVlr4Options o = tpl::RenderVlr4Options::defaults();
  read_common(c, o);
  o.platform_instruction = read_optional_lossy(c.platform_instruction);
  read_optional_enum(c.has_grounding, c.grounding, tpl::Grounding::Disabled, "Grounding",
                     o.grounding);
  TemplateFields fields = read_template_fields(c);
  // Formats 4 and 5 keep the Jinja text whatever use_jinja says.
  o.use_jinja = fields.use_jinja;
  o.template_jinja = std::move(fields.jinja);
  if (!fields.liquid.empty() && !o.use_jinja) o.template_ = std::move(fields.liquid);
  return o;
}

}  // namespace quenla::ffi
