// The template context: the message model, tools and documents in the
// chosen engine's form, under the keys of the format.
// Tests: tests/templating/context_test.cpp.
#include "templating/context.h"

#include <utility>

#include "json/object_builder.h"
#include "templating/documents.h"
#include "templating/tools.h"

namespace quenla::templating {
namespace {

// Room for the keys a render writes into the context, Jinja keys included:
// growing an object's member list copies the members already there.
constexpr std::size_t kContextKeys = 24;

JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue();
}

template <class Enum, class Name>
JsonValue name_or_null(const std::optional<Enum>& value, Name name) {
  return value ? JsonValue(std::string(name(*value))) : JsonValue();
}

JsonValue array_of(std::vector<JsonValue> items) {
  JsonValue array = JsonValue::array();
  array.get_ref<JsonValue::array_t&>() = std::move(items);
  return array;
}

// The member `key` of `object`, or null when there is none.
JsonValue member_or_null(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return JsonValue();
  auto it = object.find(key);
  return it == object.end() ? JsonValue() : *it;
}

// An object of `n` members, filled by `fill` with an ObjectBuilder.
template <class Fill>
JsonValue object_of(std::size_t n, Fill fill) {
  JsonValue object = JsonValue::object();
  json::ObjectBuilder members(object);
  members.reserve(n);
  fill(members);
  return object;
}

std::string_view content_type_name(TemplateContent::Type type) {
  switch (type) {
    case TemplateContent::Type::Text:
      return "text";
    case TemplateContent::Type::Thinking:
      return "thinking";
    case TemplateContent::Type::Image:
      break;
  }
  return "image";
}

std::string_view role_name(Role role) {
  return role == Role::Tool ? std::string_view("TOOL") : conversation::role_template_name(role);
}

// ---- Liquid

Result<JsonValue, QuenlaError> liquid_message(const TemplateMessage& message) {
  JsonValue tool_calls = JsonValue::array();
  tool_calls.get_ref<JsonValue::array_t&>().reserve(message.tool_calls.size());
  for (const TemplateToolCall& call : message.tool_calls) {
    auto text = tool_call_text(call);
    if (!text) return Err(std::move(text).error());
    tool_calls.push_back(std::move(text).value());
  }
  JsonValue content = JsonValue::array();
  content.get_ref<JsonValue::array_t&>().reserve(message.content.size());
  for (const TemplateContent& item : message.content) {
    content.push_back(object_of(2, [&](json::ObjectBuilder& members) {
      members.insert("type", std::string(content_type_name(item.type)));
      members.insert("data", std::string(item.data));
    }));
  }
  JsonValue tool_results = JsonValue::array();
  tool_results.get_ref<JsonValue::array_t&>().reserve(message.tool_results.size());
  for (const TemplateToolResult& result : message.tool_results) {
    JsonValue documents = JsonValue::array();
    documents.get_ref<JsonValue::array_t&>().reserve(result.documents.size());
    for (const ToolDocument& document : result.documents) {
      std::string text;
      auto written = append_tool_document_text(text, document);
      if (!written) return Err(std::move(written).error());
      documents.push_back(std::move(text));
    }
    tool_results.push_back(object_of(2, [&](json::ObjectBuilder& members) {
      members.insert("tool_call_id", result.tool_call_index);
      members.insert("documents", std::move(documents));
    }));
  }
  return object_of(4, [&](json::ObjectBuilder& members) {
    members.insert("role", std::string(role_name(message.role)));
    members.insert("tool_calls", std::move(tool_calls));
    members.insert("content", std::move(content));
    members.insert("tool_results", std::move(tool_results));
  });
}

// ---- Jinja

JsonValue jinja_tool_call(const TemplateToolCall& call, bool raw_names) {
  JsonValue function = object_of(2, [&](json::ObjectBuilder& members) {
    members.insert("name",
                   raw_names ? std::string(call.name) : json::json_escape_string(call.name));
    members.insert("arguments", call.parameters);
  });
  return object_of(3, [&](json::ObjectBuilder& members) {
    members.insert("id", std::to_string(call.number));
    members.insert("type", "function");
    members.insert("function", std::move(function));
  });
}

// A message of any role but tool. Each content item carries its data under
// a key named after its type as well; the first text of a message with
// tool calls is its plan, so it becomes a thinking item.
JsonValue jinja_message(const TemplateMessage& message, bool raw_names) {
  JsonValue tool_calls = JsonValue::array();
  tool_calls.get_ref<JsonValue::array_t&>().reserve(message.tool_calls.size());
  for (const TemplateToolCall& call : message.tool_calls) {
    tool_calls.push_back(jinja_tool_call(call, raw_names));
  }
  JsonValue content = JsonValue::array();
  content.get_ref<JsonValue::array_t&>().reserve(message.content.size());
  for (std::size_t j = 0; j < message.content.size(); ++j) {
    const TemplateContent& item = message.content[j];
    std::string_view type = content_type_name(item.type);
    if (j == 0 && item.type == TemplateContent::Type::Text && !message.tool_calls.empty()) {
      type = "thinking";
    }
    content.push_back(object_of(3, [&](json::ObjectBuilder& members) {
      members.insert("type", std::string(type));
      members.insert("data", std::string(item.data));
      members.insert(std::string(type), std::string(item.data));
    }));
  }
  return object_of(4, [&](json::ObjectBuilder& members) {
    members.insert("role", std::string(role_name(message.role)));
    members.insert("tool_calls", std::move(tool_calls));
    members.insert("content", std::move(content));
    members.insert("tool_results", JsonValue::array());
  });
}

// The tool message of one tool result: its documents as document items.
JsonValue jinja_tool_message(const TemplateToolResult& result) {
  JsonValue content = JsonValue::array();
  content.get_ref<JsonValue::array_t&>().reserve(result.documents.size());
  for (const ToolDocument& document : result.documents) {
    JsonValue holder = object_of(1, [&](json::ObjectBuilder& members) {
      members.insert("data", tool_document_value(document));
    });
    content.push_back(object_of(2, [&](json::ObjectBuilder& members) {
      members.insert("type", "document");
      members.insert("document", std::move(holder));
    }));
  }
  return object_of(3, [&](json::ObjectBuilder& members) {
    members.insert("role", "tool");
    members.insert("tool_call_id", static_cast<std::int64_t>(result.tool_call_index));
    members.insert("content", std::move(content));
  });
}

// ---- The conversation's values

// The messages, documents and tools as the chosen engine reads them.
struct ConversationValues {
  JsonValue messages;
  JsonValue documents;
  JsonValue tools;
};

QuenlaError too_deep() {
  return QuenlaError::json(json::JsonError{"recursion limit exceeded"});
}

template <class Options>
Result<ConversationValues, QuenlaError> conversation_values(const Options& o,
                                                            const ContextChoice& choice,
                                                            bool refuse_multipart) {
  const bool jinja = choice.engine == TemplateEngine::Jinja;
  ConversationValues values;
  if (jinja) {
    // The Liquid form would fail on a schema it cannot write; so does this.
    for (const Tool& tool : o.available_tools) {
      if (!json::within_depth_limit(tool.parameters)) return Err(too_deep());
    }
    values.tools = array_of(tools_to_template_jinja(o.available_tools));
  } else {
    auto tools = tools_to_template(o.available_tools);
    if (!tools) return Err(std::move(tools).error());
    values.tools = array_of(std::move(tools).value());
  }
  if (refuse_multipart) {
    for (const Message& message : o.messages) {
      for (const Content& item : message.content) {
        if (item.type == ContentType::Multipart) {
          return Err(QuenlaError::template_validation(
              "multipart content type is not supported for velor 3"));
        }
      }
    }
  }
  auto model =
      messages_to_template(o.messages, o.documents, o.escaped_special_tokens, choice.joins);
  if (!model) return Err(std::move(model).error());
  auto documents = jinja ? docs_to_template_jinja(o.documents, o.escaped_special_tokens)
                         : docs_to_template(o.documents, o.escaped_special_tokens);
  if (!documents) return Err(std::move(documents).error());
  values.documents = array_of(std::move(documents).value());
  if (jinja) {
    values.messages = array_of(jinja_messages(*model, choice.raw_tool_call_names));
  } else {
    auto messages = liquid_messages(*model);
    if (!messages) return Err(std::move(messages).error());
    values.messages = array_of(std::move(messages).value());
  }
  return values;
}

// The keys that close the context of every format.
template <class Options>
void insert_answer_keys(json::ObjectBuilder& context, const Options& o) {
  context.insert("response_prefix", o.response_prefix.value_or(""));
  context.insert("json_schema", text_or_null(o.json_schema));
  context.insert("json_mode", o.json_mode);
}

// The context over the caller's fields, filled by `fill` with the keys of
// the format and the conversation's values, then, for the Jinja engine,
// completed with the Jinja keys by `add_format_keys`.
template <class Options, class Fill, class AddFormatKeys>
Result<JsonObject, QuenlaError> assemble(const Options& o, const ContextChoice& choice,
                                         bool refuse_multipart, Fill fill,
                                         AddFormatKeys add_format_keys) {
  auto values = conversation_values(o, choice, refuse_multipart);
  if (!values) return Err(std::move(values).error());
  JsonObject context = o.additional_template_fields;  // the base of every context
  {
    json::ObjectBuilder c(context);
    c.reserve(context.size() + kContextKeys);
    fill(c, *values);
    insert_answer_keys(c, o);
  }
  if (choice.engine == TemplateEngine::Jinja) {
    add_jinja_substitutions_common(context, o.json_mode, o.json_schema, o.reasoning_type);
    add_format_keys(context, o);
  }
  return context;
}

}  // namespace

Result<std::string, QuenlaError> tool_call_text(const TemplateToolCall& call) {
  std::string text =
      "{\"tool_call_id\": \"" + std::to_string(call.number) + "\", \"tool_name\": \"";
  json::append_json_escaped(text, call.name);
  text += "\", \"parameters\": ";
  auto written = json::append_canonical_json(text, call.parameters);
  if (!written) return Err(QuenlaError::json(std::move(written).error()));
  text += '}';
  return text;
}

Result<std::vector<JsonValue>, QuenlaError> liquid_messages(const TemplateMessages& model) {
  std::vector<JsonValue> out;
  out.reserve(model.messages.size());
  for (const TemplateMessage& message : model.messages) {
    auto converted = liquid_message(message);
    if (!converted) return Err(std::move(converted).error());
    out.push_back(std::move(converted).value());
  }
  return out;
}

std::vector<JsonValue> jinja_messages(const TemplateMessages& model, bool raw_tool_call_names) {
  std::vector<JsonValue> out;
  out.reserve(model.messages.size());
  for (const TemplateMessage& message : model.messages) {
    if (message.role != Role::Tool) {
      out.push_back(jinja_message(message, raw_tool_call_names));
      continue;
    }
    // A tool entry gives way to one tool message per tool result.
    for (const TemplateToolResult& result : message.tool_results) {
      out.push_back(jinja_tool_message(result));
    }
  }
  return out;
}

Result<JsonObject, QuenlaError> build_context_vlr3(const RenderVlr3Options& o,
                                                   const ContextChoice& choice) {
  return assemble(
      o, choice, true,
      [&](json::ObjectBuilder& c, ConversationValues& values) {
        c.insert("preamble", text_or_null(o.dev_instruction));
        c.insert("messages", std::move(values.messages));
        c.insert("documents", std::move(values.documents));
        c.insert("available_tools", std::move(values.tools));
        c.insert("citation_mode",
                 name_or_null(o.citation_quality, conversation::citation_quality_template_name));
        c.insert("safety_mode",
                 name_or_null(o.safety_mode, conversation::safety_mode_template_name));
        if (o.reasoning_type) {
          c.insert("reasoning_options", object_of(1, [&](json::ObjectBuilder& members) {
                     members.insert("enabled", *o.reasoning_type == ReasoningType::Enabled);
                   }));
        }
        c.insert("skip_preamble", o.skip_preamble);
        c.insert("skip_thinking", o.reasoning_type == ReasoningType::Disabled);
      },
      add_jinja_substitutions_vlr3);
}

Result<JsonObject, QuenlaError> build_context_vlr4(const RenderVlr4Options& o,
                                                   const ContextChoice& choice) {
  return assemble(
      o, choice, false,
      [&](json::ObjectBuilder& c, ConversationValues& values) {
        c.insert("developer_instruction", text_or_null(o.dev_instruction));
        c.insert("platform_instruction_override", text_or_null(o.platform_instruction));
        c.insert("messages", std::move(values.messages));
        c.insert("documents", std::move(values.documents));
        c.insert("available_tools", std::move(values.tools));
        c.insert("grounding", name_or_null(o.grounding, conversation::grounding_template_name));
      },
      add_jinja_substitutions_vlr4);
}

void add_jinja_substitutions_common(JsonObject& context, bool json_mode,
                                    const std::optional<std::string>& json_schema,
                                    std::optional<ReasoningType> reasoning_type) {
  JsonValue tools = member_or_null(context, "available_tools");
  json::ObjectBuilder members(context);
  members.reserve(context.size() + 7);
  members.insert("add_generation_prompt", true);
  members.insert("bos_token", "<BOS_TOKEN>");
  members.insert("regen_tool_call_ids", false);
  members.insert("convert_first_system_msg", false);
  members.insert("tools", std::move(tools));
  if (reasoning_type) members.insert("reasoning", *reasoning_type == ReasoningType::Enabled);
  if (json_mode || json_schema) {
    JsonValue format = object_of(2, [&](json::ObjectBuilder& format_members) {
      format_members.insert("type", "json_object");
      if (json_schema) format_members.insert("schema", *json_schema);
    });
    members.insert("response_format", std::move(format));
  }
}

void add_jinja_substitutions_vlr3(JsonObject& context, const RenderVlr3Options& options) {
  JsonValue preamble = member_or_null(context, "preamble");
  json::ObjectBuilder members(context);
  members.reserve(context.size() + 2);
  members.insert("developer_preamble", std::move(preamble));
  if (options.citation_quality != CitationQuality::Off) members.insert("enable_citations", true);
}

void add_jinja_substitutions_vlr4(JsonObject& context, const RenderVlr4Options& options) {
  JsonValue instruction = member_or_null(context, "developer_instruction");
  json::ObjectBuilder members(context);
  members.reserve(context.size() + 2);
  members.insert("developer_preamble", std::move(instruction));
  members.insert("enable_citations", options.grounding == Grounding::Enabled);
}

}  // namespace quenla::templating
