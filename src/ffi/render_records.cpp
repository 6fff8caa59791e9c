#include "ffi/render_records.h"

#include <span>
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

// A caller's text read in place: a view of it when it is valid UTF-8 (its
// end found as its ASCII prefix is checked), else its lossy reading, kept
// in `records`.
std::string_view borrow(const char* text, MessageRecords& records) {
  const std::size_t ascii = util::c_string_ascii_prefix(text);
  if (text[ascii] == '\0') return std::string_view(text, ascii);
  const std::string_view view(text);
  if (util::valid_utf8_prefix(view.substr(ascii)) == view.size() - ascii) return view;
  return records.lossy.emplace_back(util::decode_lossy(view));
}

std::optional<std::string_view> borrow_optional(const char* text, MessageRecords& records) {
  if (text == nullptr) return std::nullopt;
  return borrow(text, records);
}

std::string_view borrow_required(const char* text, const char* field, MessageRecords& records) {
  if (text == nullptr) {
    throw InternalFault(std::string("null pointer for the required string ") + field);
  }
  return borrow(text, records);
}

// A citation, its text borrowed (and held in place, not allocated, when
// short) and its sources built where they stay.
parsing::FilterCitation read_citation(const CFilterCitation& c, MessageRecords& records) {
  parsing::FilterCitation citation;
  citation.start_index = c.start_index;
  citation.end_index = c.end_index;
  if (c.text != nullptr) citation.text = borrow(c.text, records);
  citation.is_thinking = read_bool(c.is_thinking);
  if (c.sources != nullptr) {
    citation.sources.reserve(c.sources_len);
    for (std::size_t i = 0; i < c.sources_len; ++i) {
      const CSource& s = c.sources[i];
      parsing::Source& source = citation.sources.emplace_back();
      source.tool_call_index = s.tool_call_index;
      if (s.tool_result_indices != nullptr) {
        source.tool_result_indices.assign(s.tool_result_indices,
                                          s.tool_result_indices + s.tool_result_indices_len);
      }
    }
  }
  return citation;
}

// Reads the messages of a call into `records`, every check in the order
// of the fields, message by message.
class MessageReader {
 public:
  explicit MessageReader(MessageRecords& records) : records_(records) {}

  void read(const CMessage* messages, std::size_t count) {
    if (messages == nullptr) return;
    // Room for every item first, so the views of one message stay in place
    // while the next are read.
    std::size_t contents = 0, calls = 0, citations = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const CMessage& m = messages[i];
      if (m.content != nullptr) contents += m.content_len;
      if (m.tool_calls != nullptr) calls += m.tool_calls_len;
      if (m.citations != nullptr) citations += m.citations_len;
    }
    records_.messages.reserve(count);
    records_.content.reserve(contents);
    records_.tool_calls.reserve(calls);
    records_.citations.reserve(citations);
    for (std::size_t i = 0; i < count; ++i) records_.messages.push_back(message(messages[i]));
  }

 private:
  conversation::ContentView content(const CContent& c, std::size_t depth) {
    if (depth > json::kMaxDepth) {
      throw InternalFault("multipart content nested deeper than " +
                          std::to_string(json::kMaxDepth) + " levels");
    }
    conversation::ContentView content;
    content.type = read_enum_or_fault(c.type, tpl::ContentType::Multipart, "ContentType");
    content.text = borrow_optional(c.text, records_);
    content.thinking = borrow_optional(c.thinking, records_);
    if (c.image != nullptr) {
      content.image =
          borrow_required(c.image->template_placeholder, "CImage.template_placeholder", records_);
    }
    content.document = borrow_optional(c.document, records_);
    if (c.multipart != nullptr) {
      std::vector<conversation::ContentView>& parts = records_.parts.emplace_back();
      parts.reserve(c.multipart_len);
      for (std::size_t i = 0; i < c.multipart_len; ++i) {
        parts.push_back(this->content(c.multipart[i], depth + 1));
      }
      content.multipart = std::span<const conversation::ContentView>(parts);
    }
    return content;
  }

  conversation::MessageView message(const CMessage& m) {
    conversation::MessageView message;
    message.role = read_enum_or_fault(m.role, tpl::Role::Tool, "Role");
    if (m.content != nullptr) {
      const std::size_t first = records_.content.size();
      for (std::size_t i = 0; i < m.content_len; ++i) {
        records_.content.push_back(content(m.content[i], 1));
      }
      message.content = std::span(records_.content).subspan(first);
    }
    if (m.tool_calls != nullptr) {
      const std::size_t first = records_.tool_calls.size();
      for (std::size_t i = 0; i < m.tool_calls_len; ++i) {
        const CToolCall& t = m.tool_calls[i];
        conversation::ToolCallView call;
        call.id = borrow_required(t.id, "CToolCall.id", records_);
        call.name = borrow_required(t.name, "CToolCall.name", records_);
        call.parameters = borrow_required(t.parameters, "CToolCall.parameters", records_);
        records_.tool_calls.push_back(call);
      }
      message.tool_calls = std::span(records_.tool_calls).subspan(first);
    }
    message.tool_call_id = borrow_optional(m.tool_call_id, records_);
    if (m.citations != nullptr) {
      const std::size_t first = records_.citations.size();
      for (std::size_t i = 0; i < m.citations_len; ++i) {
        records_.citations.push_back(read_citation(m.citations[i], records_));
      }
      message.citations = std::span(records_.citations).subspan(first);
    }
    return message;
  }

  MessageRecords& records_;
};

tpl::Tool read_tool(const CTool& t) {
  return tpl::Tool{read_required(t.name, "CTool.name"),
                   read_required(t.description, "CTool.description"), read_object(t.parameters)};
}

std::vector<JsonObject> read_documents(const char* const* documents, std::size_t count) {
  return read_list(documents, count, [](const char* text) { return read_object(text); });
}

// The fields both records share, in the order the conversion reads them.
template <class COptions, class Options>
void read_common(const COptions& c, Options& o, MessageRecords& records) {
  MessageReader(records).read(c.messages, c.messages_len);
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

Vlr3Call read_vlr3_call(const CRenderVlr3Options& c) {
  Vlr3Call call;
  tpl::RenderVlr3Options& o = call.options;
  read_common(c, o, call.records);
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
  return call;
}

Vlr4Call read_vlr4_call(const CRenderVlr4Options& c) {
  Vlr4Call call;
  tpl::RenderVlr4Options& o = call.options;
  read_common(c, o, call.records);
  o.platform_instruction = read_optional_lossy(c.platform_instruction);
  read_optional_enum(c.has_grounding, c.grounding, tpl::Grounding::Disabled, "Grounding",
                     o.grounding);
  TemplateFields fields = read_template_fields(c);
  // Formats 4 and 5 keep the Jinja text whatever use_jinja says.
  o.use_jinja = fields.use_jinja;
  o.template_jinja = std::move(fields.jinja);
  if (!fields.liquid.empty() && !o.use_jinja) o.template_ = std::move(fields.liquid);
  return call;
}

namespace {

template <class Call>
auto owned_options(Call call) {
  auto& messages = call.options.messages;
  messages.reserve(call.records.messages.size());
  for (const conversation::MessageView& m : call.records.messages) {
    messages.push_back(conversation::to_message(m));
  }
  return std::move(call.options);
}

}  // namespace

tpl::RenderVlr3Options convert_vlr3_options(const CRenderVlr3Options& c) {
  return owned_options(read_vlr3_call(c));
}

tpl::RenderVlr4Options convert_vlr4_options(const CRenderVlr4Options& c) {
  return owned_options(read_vlr4_call(c));
}

}  // namespace quenla::ffi
