// Conversation records: enumeration texts and the typed readers.
#include "conversation/records.h"

#include <array>
#include <iterator>
#include <utility>

namespace quenla::conversation {

using json::FieldPresence;
using json::ReadContext;
using json::RecordSpec;

// Written out: a defaulted comparison of this recursive record crashes
// clang 14, which builds the fuzz targets.
bool Content::operator==(const Content& o) const {
  // Compares every member in turn; the optional multipart list compares its nested Content items
  // with this same operator, so two trees are equal only when they match at every depth.
  return type == o.type && text == o.text && thinking == o.thinking && image == o.image &&
         document == o.document && multipart == o.multipart;
}

namespace {

// role_from_str casts what match_enum yields for kRole straight to Role, so the texts must keep
// the order of the Role enumerators; putting "tool" anywhere but last would map it to another
// role.
constexpr std::string_view kRoleTexts[] = {"unknown", "system", "user", "chatbot", "tool"};
constexpr std::string_view kContentTypeTexts[] = {"unknown", "text",     "thinking",
                                                  "image",   "document", "multipart"};
constexpr std::string_view kCitationQualityTexts[] = {"unknown", "off", "on"};
constexpr std::string_view kGroundingTexts[] = {"unknown", "enabled", "disabled"};
constexpr std::string_view kSafetyModeTexts[] = {"unknown", "none", "strict", "contextual"};
constexpr std::string_view kReasoningTypeTexts[] = {"unknown", "enabled", "disabled"};

// Each table pairs a type name with its texts; read_enum and match_enum take only these tables, so
// a text missing from an array is never accepted for that enumeration.
constexpr json::EnumTable kRole{"Role", kRoleTexts};
constexpr json::EnumTable kContentType{"ContentType", kContentTypeTexts};
constexpr json::EnumTable kCitationQuality{"CitationQuality", kCitationQualityTexts};
constexpr json::EnumTable kGrounding{"Grounding", kGroundingTexts};
constexpr json::EnumTable kSafetyMode{"SafetyMode", kSafetyModeTexts};
constexpr json::EnumTable kReasoningType{"ReasoningType", kReasoningTypeTexts};

// A named function rather than a lambda, so it can be handed as the element reader to read_list
// (document_ids, below) and as the inner reader to read_optional.
bool read_text(const JsonValue& v, std::string& out, ReadContext& ctx) {
  return json::read_string(v, out, ctx);
}
bool read_opt_text(const JsonValue& v, std::optional<std::string>& out, ReadContext& ctx) {
  return json::read_optional(v, out, ctx, read_text);
}

// Built once as a static constexpr spec; each field lambda writes one member of the record it is
// given, and read_record drives them by key.
bool read_image(const JsonValue& v, Image& out, ReadContext& ctx) {
  static constexpr RecordSpec<Image, 1> spec{"struct Image",
                                             true,
                                             {{{"template_placeholder", FieldPresence::Required,
                                                [](const JsonValue& v, Image& r, ReadContext& c) {
                                                  return read_text(v, r.template_placeholder, c);
                                                }}}}};
  return json::read_record(v, out, ctx, spec);
}

// Declared ahead because read_content and read_content_list call each other: a multipart item
// holds a list of Content, which may itself hold multipart items.
bool read_content(const JsonValue& v, Content& out, ReadContext& ctx);

bool read_content_list(const JsonValue& v, std::vector<Content>& out, ReadContext& ctx) {
  // The lambda fixes the three-argument overload; the name read_content also names the
  // one-argument reader further down, so passing it bare would be ambiguous.
  return json::read_list(v, out, ctx, [](const JsonValue& e, Content& c, ReadContext& x) {
    return read_content(e, c, x);
  });
}

bool read_content(const JsonValue& v, Content& out, ReadContext& ctx) {
  // Only "type" is required; the other five members are read through read_optional, so an item may
  // carry any mix of them.
  static constexpr RecordSpec<Content, 6> spec{
      "struct Content",
      true,
      {{
          {"type", FieldPresence::Required,
           [](const JsonValue& v, Content& r, ReadContext& c) {
             return json::read_enum(v, r.type, c, kContentType);
           }},
          {"text", FieldPresence::Optional,
           [](const JsonValue& v, Content& r, ReadContext& c) {
             return read_opt_text(v, r.text, c);
           }},
          {"thinking", FieldPresence::Optional,
           [](const JsonValue& v, Content& r, ReadContext& c) {
             return read_opt_text(v, r.thinking, c);
           }},
          {"image", FieldPresence::Optional,
           [](const JsonValue& v, Content& r, ReadContext& c) {
             return json::read_optional(v, r.image, c, read_image);
           }},
          {"document", FieldPresence::Optional,
           [](const JsonValue& v, Content& r, ReadContext& c) {
             return json::read_optional(v, r.document, c, json::read_json_object);
           }},
          {"multipart", FieldPresence::Optional,
           [](const JsonValue& v, Content& r, ReadContext& c) {
             // Recurses through read_content_list, so a multipart may nest to any depth the input
             // has.
             return json::read_optional(v, r.multipart, c, read_content_list);
           }},
      }}};
  return json::read_record(v, out, ctx, spec);
}

bool read_tool_call(const JsonValue& v, ToolCall& out, ReadContext& ctx) {
  static constexpr RecordSpec<ToolCall, 3> spec{
      "struct ToolCall",
      true,
      {{
          {"id", FieldPresence::Required,
           [](const JsonValue& v, ToolCall& r, ReadContext& c) { return read_text(v, r.id, c); }},
          {"name", FieldPresence::Required,
           [](const JsonValue& v, ToolCall& r, ReadContext& c) { return read_text(v, r.name, c); }},
          {"parameters", FieldPresence::Required,
           [](const JsonValue& v, ToolCall& r, ReadContext& c) {
             return read_text(v, r.parameters, c);
           }},
      }}};
  return json::read_record(v, out, ctx, spec);
}

bool read_source(const JsonValue& v, Source& out, ReadContext& ctx) {
  static constexpr RecordSpec<Source, 3> spec{
      "struct Source",
      false,
      {{
          {"tool_call_index", FieldPresence::Required,
           [](const JsonValue& v, Source& r, ReadContext& c) {
             return json::read_u64(v, r.tool_call_index, c);
           }},
          {"tool_result_indices", FieldPresence::Required,
           [](const JsonValue& v, Source& r, ReadContext& c) {
             // The list is read into a std::vector first and copied into the SmallVector only on
             // success, so a failed element leaves r.tool_result_indices as it was.
             std::vector<std::size_t> indices;
             if (!json::read_list(v, indices, c,
                                  [](const JsonValue& e, std::size_t& n, ReadContext& x) {
                                    return json::read_u64(e, n, x);
                                  })) {
               return false;
             }
             r.tool_result_indices.assign(indices.begin(), indices.end());
             return true;
           }},
          {"document_ids", FieldPresence::Defaulted,
           [](const JsonValue& v, Source& r, ReadContext& c) {
             return json::read_list(v, r.document_ids, c, read_text);
           }},
      }}};
  return json::read_record(v, out, ctx, spec);
}

bool read_citation(const JsonValue& v, FilterCitation& out, ReadContext& ctx) {
  static constexpr RecordSpec<FilterCitation, 5> spec{
      "struct FilterCitation",
      false,
      {{
          {"start_index", FieldPresence::Required,
           [](const JsonValue& v, FilterCitation& r, ReadContext& c) {
             return json::read_u64(v, r.start_index, c);
           }},
          {"end_index", FieldPresence::Required,
           [](const JsonValue& v, FilterCitation& r, ReadContext& c) {
             return json::read_u64(v, r.end_index, c);
           }},
          {"text", FieldPresence::Required,
           [](const JsonValue& v, FilterCitation& r, ReadContext& c) {
             // Read as a std::string, then assigned to the SmallString; on failure r.text is
             // untouched.
             std::string text;
             if (!read_text(v, text, c)) return false;
             r.text = text;
             return true;
           }},
          {"sources", FieldPresence::Required,
           [](const JsonValue& v, FilterCitation& r, ReadContext& c) {
             // Move iterators hand each parsed Source's own lists over to the SmallVector instead
             // of copying them; the temporary vector is discarded afterwards.
             std::vector<Source> sources;
             if (!json::read_list(v, sources, c, read_source)) return false;
             r.sources.assign(std::make_move_iterator(sources.begin()),
                              std::make_move_iterator(sources.end()));
             return true;
           }},
          {"is_thinking", FieldPresence::Required,
           [](const JsonValue& v, FilterCitation& r, ReadContext& c) {
             return json::read_bool(v, r.is_thinking, c);
           }},
      }}};
  return json::read_record(v, out, ctx, spec);
}

}  // namespace

// On no match the error text from match_enum is passed on unchanged; otherwise the matched value
// is cast, so "tool" becomes Role::Tool through its position in kRoleTexts.
Result<Role, std::string> role_from_str(std::string_view text) {
  auto m = json::match_enum(text, kRole);
  if (!m) return Err(std::move(m).error());
  return static_cast<Role>(*m);
}

Result<ContentType, std::string> content_type_from_str(std::string_view text) {
  auto m = json::match_enum(text, kContentType);
  if (!m) return Err(std::move(m).error());
  return static_cast<ContentType>(*m);
}

// With no default label, any value outside the listed cases, including a role cast from an
// out-of-range integer, falls through to "UNKNOWN" like Role::Unknown does.
std::string_view role_template_name(Role role) {
  switch (role) {
    case Role::System:
      return "SYSTEM";
    case Role::User:
      return "USER";
    case Role::Chatbot:
      return "CHATBOT";
    case Role::Tool:
      return "TOOL";
    case Role::Unknown:
      break;
  }
  return "UNKNOWN";
}

// Same pattern as role_template_name: Unknown and any unlisted value yield "UNKNOWN".
std::string_view citation_quality_template_name(CitationQuality q) {
  switch (q) {
    case CitationQuality::Off:
      return "OFF";
    case CitationQuality::On:
      return "ON";
    case CitationQuality::Unknown:
      break;
  }
  return "UNKNOWN";
}

std::string_view grounding_template_name(Grounding g) {
  switch (g) {
    case Grounding::Enabled:
      return "ENABLED";
    case Grounding::Disabled:
      return "DISABLED";
    case Grounding::Unknown:
      break;
  }
  return "UNKNOWN";
}

std::string_view safety_mode_template_name(SafetyMode m) {
  switch (m) {
    case SafetyMode::None:
      return "NONE";
    case SafetyMode::Strict:
      return "STRICT";
    case SafetyMode::Contextual:
      return "CONTEXTUAL";
    case SafetyMode::Unknown:
      break;
  }
  return "UNKNOWN";
}

// These readers expose the enum tables to records read outside this file; each accepts only the
// texts in the matching array above.
bool read_citation_quality(const JsonValue& v, CitationQuality& out, ReadContext& ctx) {
  return json::read_enum(v, out, ctx, kCitationQuality);
}
bool read_grounding(const JsonValue& v, Grounding& out, ReadContext& ctx) {
  return json::read_enum(v, out, ctx, kGrounding);
}
bool read_safety_mode(const JsonValue& v, SafetyMode& out, ReadContext& ctx) {
  return json::read_enum(v, out, ctx, kSafetyMode);
}
bool read_reasoning_type(const JsonValue& v, ReasoningType& out, ReadContext& ctx) {
  return json::read_enum(v, out, ctx, kReasoningType);
}

// tool_call_id is optional here; the tool-call numbering in prompt_render_ids treats a tool
// message without one as the empty key, so all such messages share one number.
bool read_message(const JsonValue& v, Message& out, ReadContext& ctx) {
  static constexpr RecordSpec<Message, 5> spec{
      "struct Message",
      true,
      {{
          {"role", FieldPresence::Required,
           [](const JsonValue& v, Message& r, ReadContext& c) {
             return json::read_enum(v, r.role, c, kRole);
           }},
          {"content", FieldPresence::Defaulted,
           [](const JsonValue& v, Message& r, ReadContext& c) {
             return read_content_list(v, r.content, c);
           }},
          {"tool_calls", FieldPresence::Defaulted,
           [](const JsonValue& v, Message& r, ReadContext& c) {
             return json::read_list(v, r.tool_calls, c,
                                    [](const JsonValue& e, ToolCall& t, ReadContext& x) {
                                      return read_tool_call(e, t, x);
                                    });
           }},
          {"tool_call_id", FieldPresence::Optional,
           [](const JsonValue& v, Message& r, ReadContext& c) {
             return read_opt_text(v, r.tool_call_id, c);
           }},
          {"citations", FieldPresence::Defaulted,
           [](const JsonValue& v, Message& r, ReadContext& c) {
             // Citations go through read_citation, so each element gets the copy-on-success
             // handling of text and sources above.
             return json::read_list(v, r.citations, c, read_citation);
           }},
      }}};
  return json::read_record(v, out, ctx, spec);
}

bool read_tool(const JsonValue& v, Tool& out, ReadContext& ctx) {
  static constexpr RecordSpec<Tool, 3> spec{
      "struct Tool",
      true,
      {{
          {"name", FieldPresence::Required,
           [](const JsonValue& v, Tool& r, ReadContext& c) { return read_text(v, r.name, c); }},
          {"description", FieldPresence::Required,
           [](const JsonValue& v, Tool& r, ReadContext& c) {
             return read_text(v, r.description, c);
           }},
          {"parameters", FieldPresence::Required,
           [](const JsonValue& v, Tool& r, ReadContext& c) {
             return json::read_json_object(v, r.parameters, c);
           }},
      }}};
  return json::read_record(v, out, ctx, spec);
}

// Each document is read with read_json_object, the same reader used for Content::document.
bool read_json_objects(const JsonValue& v, std::vector<JsonObject>& out, ReadContext& ctx) {
  return json::read_list(v, out, ctx, json::read_json_object);
}
bool read_messages(const JsonValue& v, std::vector<Message>& out, ReadContext& ctx) {
  return json::read_list(v, out, ctx, [](const JsonValue& e, Message& m, ReadContext& c) {
    return read_message(e, m, c);
  });
}
bool read_tools(const JsonValue& v, std::vector<Tool>& out, ReadContext& ctx) {
  return json::read_list(
      v, out, ctx, [](const JsonValue& e, Tool& t, ReadContext& c) { return read_tool(e, t, c); });
}

// Each public reader wraps its context-taking reader in read_root, starting from a default value
// and returning either the filled record or a JsonPathError.
Result<Message, JsonPathError> read_message(const JsonValue& v) {
  return json::read_root(v, Message{}, [](const JsonValue& e, Message& m, ReadContext& c) {
    return read_message(e, m, c);
  });
}
Result<Content, JsonPathError> read_content(const JsonValue& v) {
  return json::read_root(v, Content{}, [](const JsonValue& e, Content& m, ReadContext& c) {
    return read_content(e, m, c);
  });
}
Result<Tool, JsonPathError> read_tool(const JsonValue& v) {
  return json::read_root(
      v, Tool{}, [](const JsonValue& e, Tool& m, ReadContext& c) { return read_tool(e, m, c); });
}
Result<ToolCall, JsonPathError> read_tool_call(const JsonValue& v) {
  return json::read_root(v, ToolCall{}, [](const JsonValue& e, ToolCall& m, ReadContext& c) {
    return read_tool_call(e, m, c);
  });
}
// read_citation is passed directly: unlike read_content or read_message, its name has no second
// overload here.
Result<FilterCitation, JsonPathError> read_filter_citation(const JsonValue& v) {
  return json::read_root(v, FilterCitation{}, read_citation);
}
Result<std::vector<Message>, JsonPathError> read_messages(const JsonValue& v) {
  return json::read_root(v, std::vector<Message>{},
                         [](const JsonValue& e, std::vector<Message>& m, ReadContext& c) {
                           return read_messages(e, m, c);
                         });
}
Result<std::vector<JsonObject>, JsonPathError> read_json_objects(const JsonValue& v) {
  return json::read_root(v, std::vector<JsonObject>{},
                         [](const JsonValue& e, std::vector<JsonObject>& m, ReadContext& c) {
                           return read_json_objects(e, m, c);
                         });
}

// Both a parse failure and a parse to a non-object (such as "[1]" or "3") give nullopt; the parse
// error itself is dropped.
std::optional<JsonObject> read_document_text(std::string_view text) {
  auto parsed = json::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

namespace {

// An engaged empty view stays an engaged empty string; only a disengaged view becomes nullopt.
std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

// Copies every view member into owned storage; document text is parsed again, so text that is not
// a JSON object leaves content.document empty without error, and content_doc_id in
// prompt_render_ids then reports "" for that item.
Content to_content(const ContentView& view) {
  Content content;
  content.type = view.type;
  content.text = owned(view.text);
  content.thinking = owned(view.thinking);
  // The image view text becomes the image's single member, the template placeholder that
  // read_image reads.
  if (view.image) content.image = Image{std::string(*view.image)};
  if (view.document) content.document = read_document_text(*view.document);
  if (view.multipart) {
    content.multipart.emplace();
    content.multipart->reserve(view.multipart->size());
    // Recurses for nested parts; the reserve sizes each level once before its parts are pushed.
    for (const ContentView& part : *view.multipart) content.multipart->push_back(to_content(part));
  }
  return content;
}

Message to_message(const MessageView& view) {
  Message message;
  message.role = view.role;
  message.content.reserve(view.content.size());
  for (const ContentView& item : view.content) message.content.push_back(to_content(item));
  message.tool_calls.reserve(view.tool_calls.size());
  for (const ToolCallView& call : view.tool_calls) {
    // The braces fill ToolCall in its member order, so the three views must stay in the order id,
    // name, parameters.
    message.tool_calls.push_back(
        {std::string(call.id), std::string(call.name), std::string(call.parameters)});
  }
  message.tool_call_id = owned(view.tool_call_id);
  // The citations are copied element by element from the view without being parsed again.
  message.citations.assign(view.citations.begin(), view.citations.end());
  return message;
}

}  // namespace quenla::conversation
