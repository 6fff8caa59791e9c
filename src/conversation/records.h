// The conversation records of the renderer (Message, Content, Tool, ToolCall,
// Image), the enumerations with their texts, and their typed JSON readers.
//
// Records are plain values; lists keep input order. Enumeration texts are
// matched after lowering ASCII A-Z only («CHATBOT» is chatbot, « user» is
// not user). Readers follow json/typed_reader.h: an object keyed by field
// names or an array in field order; unknown keys are refused (the citation
// records pass over them); null is absent for optional fields.
// Tests: tests/conversation/records_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/citation.h"
#include "json/json.h"
#include "json/typed_reader.h"
#include "util/result.h"

namespace quenla::conversation {

using json::JsonObject;
using json::JsonPathError;
using json::JsonValue;

enum class Role : std::uint32_t { Unknown = 0, System = 1, User = 2, Chatbot = 3, Tool = 4 };
enum class ContentType : std::uint32_t {
  Unknown = 0,
  Text = 1,
  Thinking = 2,
  Image = 3,
  Document = 4,
  Multipart = 5,
};
enum class CitationQuality : std::uint32_t { Unknown = 0, Off = 1, On = 2 };
enum class Grounding : std::uint32_t { Unknown = 0, Enabled = 1, Disabled = 2 };
enum class SafetyMode : std::uint32_t { Unknown = 0, None = 1, Strict = 2, Contextual = 3 };
enum class ReasoningType : std::uint32_t { Unknown = 0, Enabled = 1, Disabled = 2 };

// Text to value: the value, or the enumeration's message, e.g. «invalid Role
// 'robot', expected one of: unknown, system, user, chatbot, tool».
Result<Role, std::string> role_from_str(std::string_view text);
Result<ContentType, std::string> content_type_from_str(std::string_view text);

// Template forms: the upper-case texts the templates read («CHATBOT»).
std::string_view role_template_name(Role role);
std::string_view citation_quality_template_name(CitationQuality q);
std::string_view grounding_template_name(Grounding g);
std::string_view safety_mode_template_name(SafetyMode m);

struct Image {
  std::string template_placeholder;
  bool operator==(const Image&) const = default;
};

struct Content {
  ContentType type = ContentType::Unknown;
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<Image> image;
  std::optional<JsonObject> document;
  std::optional<std::vector<Content>> multipart;
  bool operator==(const Content&) const;
};

struct Tool {
  std::string name;
  std::string description;
  JsonObject parameters = JsonValue::object();  // a JSON schema, kept whole with its key order
  bool operator==(const Tool&) const = default;
};

struct ToolCall {
  std::string id;
  std::string name;
  std::string parameters;  // the arguments' JSON text, parsed only when rendered
  bool operator==(const ToolCall&) const = default;
};

struct Message {
  Role role = Role::Unknown;
  std::vector<Content> content;
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> tool_call_id;
  std::vector<FilterCitation> citations;
  bool operator==(const Message&) const = default;
};

// ---- Borrowed forms
// The same records as views of a caller's storage, for one call that reads
// them in place instead of copying every text: each view lives no longer
// than what it points into. A document stays the JSON text it was given
// (already read as valid UTF-8) until the renderer reads it; a text that
// is not a JSON object reads as no document.

struct ContentView {
  ContentType type = ContentType::Unknown;
  std::optional<std::string_view> text;
  std::optional<std::string_view> thinking;
  std::optional<std::string_view> image;  // the image's template_placeholder
  std::optional<std::string_view> document;
  std::optional<std::span<const ContentView>> multipart;
};

struct ToolCallView {
  std::string_view id;
  std::string_view name;
  std::string_view parameters;
};

struct MessageView {
  Role role = Role::Unknown;
  std::span<const ContentView> content;
  std::span<const ToolCallView> tool_calls;
  std::optional<std::string_view> tool_call_id;
  std::span<const FilterCitation> citations;
};

// The document a text holds: the JSON object it parses to, or nothing when
// it does not parse or holds another kind of value.
std::optional<JsonObject> read_document_text(std::string_view text);

// The owned records of the same content.
Content to_content(const ContentView& view);
Message to_message(const MessageView& view);

// ---- Readers ----
// Field readers for use inside other records (path relative to the caller).
bool read_message(const JsonValue& v, Message& out, json::ReadContext& ctx);
bool read_tool(const JsonValue& v, Tool& out, json::ReadContext& ctx);
bool read_citation_quality(const JsonValue& v, CitationQuality& out, json::ReadContext& ctx);
bool read_grounding(const JsonValue& v, Grounding& out, json::ReadContext& ctx);
bool read_safety_mode(const JsonValue& v, SafetyMode& out, json::ReadContext& ctx);
bool read_reasoning_type(const JsonValue& v, ReasoningType& out, json::ReadContext& ctx);
// A list of JsonObject: "a sequence" of "a map".
bool read_json_objects(const JsonValue& v, std::vector<JsonObject>& out, json::ReadContext& ctx);
bool read_messages(const JsonValue& v, std::vector<Message>& out, json::ReadContext& ctx);
bool read_tools(const JsonValue& v, std::vector<Tool>& out, json::ReadContext& ctx);

// Reads at a root: the record, or the first failure with its path.
Result<Message, JsonPathError> read_message(const JsonValue& v);
Result<Content, JsonPathError> read_content(const JsonValue& v);
Result<Tool, JsonPathError> read_tool(const JsonValue& v);
Result<ToolCall, JsonPathError> read_tool_call(const JsonValue& v);
Result<FilterCitation, JsonPathError> read_filter_citation(const JsonValue& v);
Result<std::vector<Message>, JsonPathError> read_messages(const JsonValue& v);
Result<std::vector<JsonObject>, JsonPathError> read_json_objects(const JsonValue& v);

}  // namespace quenla::conversation
