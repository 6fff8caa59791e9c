// Jinja variables, the tojson filter and the Jinja environment.
#include "templating/jinja_vars.h"

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "json/object_builder.h"
#include "templating/util.h"

namespace quenla::templating {
namespace {

QuenlaError invalid(std::string message) {
  return QuenlaError::template_validation(std::move(message));
}

// The member `key` of `object`, or null when there is none.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  // Returns null both for a missing key and for a value that is not an object, so callers never
  // have to check the kind before looking up a member.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Returns a copy, so the caller may go on to write into `object` without invalidating what it got;
// a missing member becomes a JSON null.
JsonValue member_or_null(const JsonValue& object, std::string_view key) {
  const JsonValue* value = member(object, key);
  return value != nullptr ? *value : JsonValue();
}

// Returns null unless the key holds an array. The pointer goes into `object` itself, so edits
// through it change the message in place.
JsonValue::array_t* mutable_vec(JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return nullptr;
  return &it->get_ref<JsonValue::array_t&>();
}

// Compares without regard to ASCII case, so "TOOL", "Tool" and "tool" all match. Only A to Z are
// folded, so every other byte must equal the lowercase word exactly.
bool is_tool_role(std::string_view role) {
  static constexpr std::string_view kTool = "tool";
  if (role.size() != kTool.size()) return false;
  for (std::size_t i = 0; i < role.size(); ++i) {
    char c = role[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTool[i]) return false;
  }
  return true;
}

// Wraps a parse failure as a Json QuenlaError; callers may raise `max_depth` past the default
// limit.
Result<JsonValue, QuenlaError> parse(std::string_view text,
                                     std::size_t max_depth = json::kMaxDepth) {
  auto parsed = json::parse_json(text, max_depth);
  if (!parsed) return Err(QuenlaError::json(std::move(parsed).error()));
  return std::move(parsed).value();
}

// Inserts the members in the order given, so the object keeps that order when it is written out.
JsonValue object_of(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonValue object = JsonValue::object();
  json::ObjectBuilder builder(object);
  builder.reserve(members.size());
  for (const auto& [key, value] : members) builder.insert(key, value);
  return object;
}

// {"id", "type": "function", "function": {"name", "arguments"}} from the
// JSON text of one tool call.
Result<JsonValue, QuenlaError> jinja_tool_call(std::string_view text, bool raw_names) {
  // The message model accepted the parameters at up to kMaxDepth levels and
  // wrapped them in the call object: that level must not make them fail here.
  auto call = parse(text, json::kMaxDepth + 1);
  if (!call) return call;
  const JsonValue* name = member(*call, "tool_name");
  // A missing or non-string "tool_name" becomes an empty name rather than an error.
  std::string function_name = name != nullptr && name->is_string() ? name->get<std::string>() : "";
  if (!raw_names) function_name = json_escape_string(function_name);
  JsonValue function = JsonValue::object();
  json::ObjectBuilder function_members(function);
  function_members.reserve(2);
  function_members.insert("name", std::move(function_name));
  // A missing "parameters" becomes null "arguments", just as a missing "tool_call_id" becomes a
  // null "id" below.
  function_members.insert("arguments", member_or_null(*call, "parameters"));
  JsonValue out = JsonValue::object();
  json::ObjectBuilder members(out);
  members.reserve(3);
  members.insert("id", member_or_null(*call, "tool_call_id"));
  members.insert("type", "function");
  members.insert("function", std::move(function));
  return out;
}

// Each content item gets its data under a key named after its type as
// well; a leading text item of a message with tool calls is its plan and
// becomes a thinking item.
void add_typed_data(JsonValue::array_t& content, bool has_tool_calls) {
  // Items whose "type" is missing or not a string are skipped. For example, {"type": "text",
  // "data": "X"} gains "text": "X", but as item 0 of a message with tool calls its "type" becomes
  // "thinking" and it gains "thinking": "X".
  for (std::size_t j = 0; j < content.size(); ++j) {
    JsonValue& item = content[j];
    const JsonValue* type = member(item, "type");
    if (type == nullptr || !type->is_string()) continue;
    std::string key = type->get<std::string>();
    // "data" is copied out before the builder starts writing into the same item.
    JsonValue data = member_or_null(item, "data");
    json::ObjectBuilder members(item);
    members.reserve(item.size() + 1);
    if (j == 0 && key == "text" && has_tool_calls) {
      key = "thinking";
      members.insert("type", key);
    }
    members.insert(std::move(key), std::move(data));
  }
}

// An unsigned value above the int64 maximum is rejected even though it is an integer; for example
// 2^63 fails. Signed integers pass, while floats and non-numbers fail.
bool fits_int64(const JsonValue& v) {
  if (v.is_number_unsigned()) {
    return v.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return v.is_number_integer();
}

// `position` is the index of the message whose results became `message`; the merge in
// convert_messages_for_jinja relies on positions never decreasing.
struct PendingToolMessage {
  std::size_t position;
  JsonValue message;
};

// The tool messages of the "tool_results" of message `i`, one per
// tool-call number, appended to `pending`.
Result<Unit, QuenlaError> collect_tool_results(const JsonValue& message, std::size_t i,
                                               std::vector<PendingToolMessage>& pending) {
  // The map is local to one message, so the same number in two results of one message fills a
  // single tool message, while the same number in another message starts a new one.
  std::unordered_map<std::int64_t, std::size_t> by_number;
  for (const JsonValue& result : get_vec(message, "tool_results")) {
    const JsonValue* id = member(result, "tool_call_id");
    if (id == nullptr || !fits_int64(*id)) {
      return Err(invalid("Invalid tool call id in results during jinja conversion"));
    }
    const JsonValue* documents = member(result, "documents");
    if (documents == nullptr || !documents->is_array()) {
      return Err(invalid("Invalid tool result documents during jinja conversion"));
    }
    const std::int64_t number = id->get<std::int64_t>();
    // With results numbered 3, 5, 3, this makes two tool messages, and the one for 3 holds the
    // documents of both of its results in order.
    auto [slot, added] = by_number.emplace(number, pending.size());
    if (added) {
      pending.push_back(
          {i, object_of(
                  {{"role", "tool"}, {"tool_call_id", number}, {"content", JsonValue::array()}})});
    }
    // The reference is taken after the only push_back into `pending` in this iteration, so it
    // stays valid across the document loop.
    JsonValue& content = pending[slot->second].message["content"];
    for (const JsonValue& document : *documents) {
      if (!document.is_string()) {
        return Err(invalid("Invalid tool document format during jinja conversion"));
      }
      // Each document is a JSON text that is parsed here and wrapped as {"type": "document",
      // "document": {"data": value}}.
      auto data = parse(document.get_ref<const std::string&>());
      if (!data) return Err(std::move(data).error());
      JsonValue holder = JsonValue::object();
      json::ObjectBuilder(holder).insert("data", std::move(data).value());
      JsonValue item = JsonValue::object();
      json::ObjectBuilder item_members(item);
      item_members.reserve(2);
      item_members.insert("type", "document");
      item_members.insert("document", std::move(holder));
      content.push_back(std::move(item));
    }
  }
  return Unit{};
}

}  // namespace

// The static empty array lets callers loop over the result without a copy. A non-empty result
// refers into `object` and lives only as long as it does.
const JsonValue::array_t& get_vec(const JsonValue& object, std::string_view key) {
  static const JsonValue::array_t kEmpty;
  const JsonValue* value = member(object, key);
  return value != nullptr && value->is_array() ? value->get_ref<const JsonValue::array_t&>()
                                               : kEmpty;
}

Result<std::vector<JsonValue>, QuenlaError> convert_messages_for_jinja(
    std::vector<JsonValue> messages, bool raw_tool_call_names) {
  std::vector<PendingToolMessage> pending;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    JsonValue& message = messages[i];
    // Messages that are not objects are passed through untouched.
    if (!message.is_object()) continue;
    const JsonValue* role_value = member(message, "role");
    const std::string role = role_value != nullptr && role_value->is_string()
                                 ? role_value->get<std::string>()
                                 : std::string();

    bool has_tool_calls = false;
    if (JsonValue::array_t* calls = mutable_vec(message, "tool_calls")) {
      has_tool_calls = !calls->empty();
      for (JsonValue& call : *calls) {
        // Calls that are not strings, or are empty strings, are left as they stand.
        if (!call.is_string() || call.get_ref<const std::string&>().empty()) continue;
        auto converted = jinja_tool_call(call.get_ref<const std::string&>(), raw_tool_call_names);
        if (!converted) return Err(std::move(converted).error());
        call = std::move(converted).value();
      }
    }
    // Tool-role messages, matched regardless of case, keep their content items without the typed
    // keys.
    if (!is_tool_role(role)) {
      if (JsonValue::array_t* content = mutable_vec(message, "content")) {
        add_typed_data(*content, has_tool_calls);
      }
    }
    auto collected = collect_tool_results(message, i, pending);
    if (!collected) return Err(std::move(collected).error());
  }
  // With no tool results at all, the messages come back in their own order, unmerged.
  if (pending.empty()) return messages;

  // Tool messages take the place of the message they came from.
  std::vector<JsonValue> merged;
  merged.reserve(messages.size() + pending.size());
  std::size_t next = 0;
  // A message that produced tool messages is replaced by them; a message with an empty
  // "tool_results" produced none and is kept. For example, [user, TOOL with ids 3 and 5, chatbot]
  // becomes [user, tool 3, tool 5, chatbot].
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (next < pending.size() && pending[next].position == i) {
      for (; next < pending.size() && pending[next].position == i; ++next) {
        merged.push_back(std::move(pending[next].message));
      }
    } else {
      merged.push_back(std::move(messages[i]));
    }
  }
  return merged;
}

Result<JinjaVars, QuenlaError> get_jinja_vars(std::vector<JsonValue> template_messages,
                                              const std::vector<Tool>& tools,
                                              const std::vector<JsonObject>& documents,
                                              const EscapeTable& table, bool raw_tool_call_names) {
  JinjaVars vars;
  // Messages are converted first; a failure there returns before any tool or document is built.
  auto messages = convert_messages_for_jinja(std::move(template_messages), raw_tool_call_names);
  if (!messages) return Err(std::move(messages).error());
  vars.messages = std::move(messages).value();

  vars.tools.reserve(tools.size());
  for (const Tool& tool : tools) {
    JsonValue function = JsonValue::object();
    json::ObjectBuilder members(function);
    members.reserve(3);
    // Names and descriptions are JSON-escaped, while the parameters are copied unchanged.
    members.insert("name", json_escape_string(tool.name));
    members.insert("description", json_escape_string(tool.description));
    members.insert("parameters", tool.parameters);
    JsonValue entry = JsonValue::object();
    json::ObjectBuilder entry_members(entry);
    entry_members.reserve(2);
    entry_members.insert("type", "function");
    entry_members.insert("function", std::move(function));
    vars.tools.push_back(std::move(entry));
  }

  // Errors from converting the documents are passed through as they are.
  auto docs = docs_to_template_jinja(documents, table);
  if (!docs) return Err(std::move(docs).error());
  vars.documents = std::move(docs).value();
  return vars;
}

jinja::CallResult tojson(const jinja::Value& value, const jinja::CallArgs& args) {
  if (!args.positional.empty() || !args.keyword.empty())
    return jinja::CallResult::fail("tojson takes no arguments");
  JsonValue json_value;
  // An undefined value gets its own message, and every other value without a JSON form shares the
  // generic one.
  if (!value.to_json(json_value)) {
    return jinja::CallResult::fail(value.is_undefined()
                                       ? "cannot serialize to JSON: the value is undefined"
                                       : "cannot serialize to JSON: the value has no JSON form");
  }
  // Errors from the writer, such as nesting beyond its limit, keep their message behind the common
  // prefix.
  auto text = json::write_canonical_json(json_value);
  if (!text) return jinja::CallResult::fail("cannot serialize to JSON: " + text.error().message);
  // Marked safe, as the filter it stands in for: never escaped again.
  return jinja::CallResult::ok(jinja::Value::string(std::move(text).value()).as_safe());
}

Result<std::unique_ptr<jinja::Environment>, jinja::Error> get_jinja_env(std::string name,
                                                                        std::string source) {
  // Each call builds a fresh environment, so no state is shared between renders.
  auto env = std::make_unique<jinja::Environment>();
  env->trim_blocks = true;
  env->lstrip_blocks = true;
  env->keep_trailing_newline = false;
  env->add_filter("tojson", tojson);
  if (auto error = env->add_template(std::move(name), std::move(source))) return Err(*error);
  return env;
}

void add_jinja_substitutions_common(JsonObject& context, bool json_mode,
                                    const std::optional<std::string>& json_schema,
                                    std::optional<ReasoningType> reasoning_type) {
  // "available_tools" is copied before the builder writes into the same context; when it is
  // missing, "tools" becomes null.
  JsonValue tools = member_or_null(context, "available_tools");
  json::ObjectBuilder members(context);
  members.reserve(context.size() + 7);
  members.insert("add_generation_prompt", true);
  members.insert("bos_token", "<BOS_TOKEN>");
  members.insert("regen_tool_call_ids", false);
  members.insert("convert_first_system_msg", false);
  members.insert("tools", std::move(tools));
  // "reasoning" is written only when a type is given, and it is false for every type but Enabled.
  if (reasoning_type) members.insert("reasoning", *reasoning_type == ReasoningType::Enabled);
  // A schema alone is enough to ask for JSON. It is inserted as a string, not parsed.
  if (json_mode || json_schema) {
    JsonValue format = object_of({{"type", "json_object"}});
    if (json_schema) json::ObjectBuilder(format).insert("schema", *json_schema);
    members.insert("response_format", std::move(format));
  }
}

void add_jinja_substitutions_vlr3(JsonObject& context, const RenderVlr3Options& options) {
  // The preamble is copied before the context is written; a missing one becomes a null
  // "developer_preamble".
  JsonValue preamble = member_or_null(context, "preamble");
  json::ObjectBuilder members(context);
  members.reserve(context.size() + 2);
  members.insert("developer_preamble", std::move(preamble));
  // When citation quality is Off, "enable_citations" is not written, so any value already in the
  // context stays.
  if (options.citation_quality != CitationQuality::Off) members.insert("enable_citations", true);
}

void add_jinja_substitutions_vlr4(JsonObject& context, const RenderVlr4Options& options) {
  JsonValue instruction = member_or_null(context, "developer_instruction");
  json::ObjectBuilder members(context);
  members.reserve(context.size() + 2);
  members.insert("developer_preamble", std::move(instruction));
  // Unlike the vlr3 form, "enable_citations" is always written here, as false unless grounding is
  // enabled.
  members.insert("enable_citations", options.grounding == Grounding::Enabled);
}

}  // namespace quenla::templating
