// The template context: the message model, tools and documents in the
// chosen engine's form, under the keys of the format.
// Tests: tests/templating/context_test.cpp.
#include "templating/context.h"

#include <stdexcept>
#include <utility>

#include "json/object_builder.h"
#include "templating/budget.h"
#include "templating/documents.h"
#include "templating/escaping.h"
#include "templating/tools.h"

namespace quenla::templating {
namespace {

// Room for the keys a render writes into the context, Jinja keys included:
// growing an object's member list copies the members already there. The
// Liquid context's object is made at this size and cannot grow, so this
// must stay above the keys its sink writes (12 at most, in format 3).
constexpr std::size_t kContextKeys = 24;

JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue();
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

// The key of the message list, which the context of every format holds,
// written over a caller's field of that name.
constexpr std::string_view kMessagesKey = "messages";

// What measure_context counts of the values built here, counted as they
// are built: every array element and object member an item, the bytes of
// every key and string.
class SizeCount {
 public:
  void element(std::string_view text = {}) {
    ++size_.items;
    size_.bytes += text.size();
  }
  void member(std::string_view key, std::string_view text = {}) {
    ++size_.items;
    size_.bytes += key.size() + text.size();
  }
  void text(std::string_view text) { size_.bytes += text.size(); }
  void add(ContextSize size) {
    size_.items += size.items;
    size_.bytes += size.bytes;
  }
  ContextSize size() const { return size_; }

 private:
  ContextSize size_;
};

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

template <class Messages>
Result<Unit, QuenlaError> refuse_multipart_content(const Messages& messages) {
  for (const auto& message : messages) {
    for (const auto& item : message.content) {
      if (item.type == ContentType::Multipart) {
        return Err(QuenlaError::template_validation(
            "multipart content type is not supported for velor 3"));
      }
    }
  }
  return Unit{};
}

// The tools, then the multipart check, then the message model: the first
// steps of every context, in the order of their failures.
struct ConversationStart {
  JsonValue tools;
  TemplateMessages model;
};

template <class Options, class Messages>
Result<ConversationStart, QuenlaError> conversation_start(const Options& o,
                                                          const Messages& messages,
                                                          const ContextChoice& choice,
                                                          bool refuse_multipart) {
  ConversationStart start;
  if (choice.engine == TemplateEngine::Jinja) {
    // The Liquid form would fail on a schema it cannot write; so does this.
    for (const Tool& tool : o.available_tools) {
      if (!json::within_depth_limit(tool.parameters)) return Err(too_deep());
    }
    start.tools = array_of(tools_to_template_jinja(o.available_tools));
  } else {
    auto tools = tools_to_template(o.available_tools);
    if (!tools) return Err(std::move(tools).error());
    start.tools = array_of(std::move(tools).value());
  }
  if (refuse_multipart) {
    auto refused = refuse_multipart_content(messages);
    if (!refused) return Err(std::move(refused).error());
  }
  auto model = messages_to_template(
      messages, o.documents, o.escaped_special_tokens, choice.joins,
      choice.engine == TemplateEngine::Liquid ? ToolCallForm::Text : ToolCallForm::Value);
  if (!model) return Err(std::move(model).error());
  start.model = std::move(model).value();
  return start;
}

template <class Options>
Result<ConversationValues, QuenlaError> conversation_values(const Options& o,
                                                            const ContextChoice& choice,
                                                            bool refuse_multipart) {
  const bool jinja = choice.engine == TemplateEngine::Jinja;
  auto start = conversation_start(o, o.messages, choice, refuse_multipart);
  if (!start) return Err(std::move(start).error());
  ConversationValues values;
  values.tools = std::move(start->tools);
  auto documents = jinja ? docs_to_template_jinja(o.documents, o.escaped_special_tokens)
                         : docs_to_template(o.documents, o.escaped_special_tokens);
  if (!documents) return Err(std::move(documents).error());
  values.documents = array_of(std::move(documents).value());
  if (jinja) {
    values.messages = array_of(jinja_messages(start->model, choice.raw_tool_call_names));
  } else {
    auto messages = liquid_messages(start->model);
    if (!messages) return Err(std::move(messages).error());
    values.messages = array_of(std::move(messages).value());
  }
  return values;
}

template <class Enum, class Name>
std::optional<std::string_view> name_of(const std::optional<Enum>& value, Name name) {
  if (!value) return std::nullopt;
  return name(*value);
}

// The keys of each format in their order, written to a sink that holds the
// conversation's values (messages, documents, tools) and writes texts,
// flags and names in its engine's form.
template <class Sink>
void fill_vlr3(Sink& c, const RenderVlr3Options& o) {
  c.text("preamble", o.dev_instruction);
  c.conversation(kMessagesKey.data(), "documents", "available_tools");
  c.name("citation_mode",
         name_of(o.citation_quality, conversation::citation_quality_template_name));
  c.name("safety_mode", name_of(o.safety_mode, conversation::safety_mode_template_name));
  if (o.reasoning_type) {
    c.flag_object("reasoning_options", "enabled", *o.reasoning_type == ReasoningType::Enabled);
  }
  c.flag("skip_preamble", o.skip_preamble);
  c.flag("skip_thinking", o.reasoning_type == ReasoningType::Disabled);
}

template <class Sink>
void fill_vlr4(Sink& c, const RenderVlr4Options& o) {
  c.text("developer_instruction", o.dev_instruction);
  c.text("platform_instruction_override", o.platform_instruction);
  c.conversation(kMessagesKey.data(), "documents", "available_tools");
  c.name("grounding", name_of(o.grounding, conversation::grounding_template_name));
}

// The keys that close the context of every format.
template <class Sink, class Options>
void fill_answer_keys(Sink& c, const Options& o) {
  c.name("response_prefix",
         o.response_prefix ? std::string_view(*o.response_prefix) : std::string_view());
  c.text("json_schema", o.json_schema);
  c.flag("json_mode", o.json_mode);
}

// The keys of the JSON form, written over `context` by replace-or-append.
class JsonKeys {
 public:
  explicit JsonKeys(JsonObject& context, std::size_t more = kContextKeys)
      : context_(context), c_(context) {
    c_.reserve(context.size() + more);
  }
  void text(const char* key, const std::optional<std::string>& text) {
    c_.insert(key, text_or_null(text));
  }
  void name(const char* key, std::optional<std::string_view> name) {
    c_.insert(key, name ? JsonValue(std::string(*name)) : JsonValue());
  }
  void flag(const char* key, bool value) { c_.insert(key, value); }
  void flag_object(const char* key, const char* member, bool value) {
    c_.insert(key,
              object_of(1, [&](json::ObjectBuilder& members) { members.insert(member, value); }));
  }
  // `key` takes a copy of the member `from` (null when there is none).
  void copy(const char* key, const char* from) { c_.insert(key, member_or_null(context_, from)); }
  // {"type": "json_object"}, then "schema" when there is one.
  void response_format(const char* key, const std::optional<std::string>& schema) {
    c_.insert(key, object_of(2, [&](json::ObjectBuilder& members) {
                members.insert("type", "json_object");
                if (schema) members.insert("schema", *schema);
              }));
  }

 protected:
  JsonObject& context_;
  json::ObjectBuilder c_;
};

// The sink of the JSON form: its keys and the conversation's values.
class JsonSink : public JsonKeys {
 public:
  JsonSink(JsonObject& context, ConversationValues& values) : JsonKeys(context), values_(values) {}
  void conversation(const char* messages, const char* documents, const char* tools) {
    c_.insert(messages, std::move(values_.messages));
    c_.insert(documents, std::move(values_.documents));
    c_.insert(tools, std::move(values_.tools));
  }

 private:
  ConversationValues& values_;
};

// The keys that only the Jinja templates read, written by any key writer.
template <class Keys>
void write_jinja_common(Keys& c, bool json_mode, const std::optional<std::string>& json_schema,
                        std::optional<ReasoningType> reasoning_type) {
  c.flag("add_generation_prompt", true);
  c.name("bos_token", std::string_view("<BOS_TOKEN>"));
  c.flag("regen_tool_call_ids", false);
  c.flag("convert_first_system_msg", false);
  c.copy("tools", "available_tools");
  if (reasoning_type) c.flag("reasoning", *reasoning_type == ReasoningType::Enabled);
  if (json_mode || json_schema) c.response_format("response_format", json_schema);
}

template <class Keys>
void write_jinja_vlr3(Keys& c, const RenderVlr3Options& options) {
  c.copy("developer_preamble", "preamble");
  if (options.citation_quality != CitationQuality::Off) c.flag("enable_citations", true);
}

template <class Keys>
void write_jinja_vlr4(Keys& c, const RenderVlr4Options& options) {
  c.copy("developer_preamble", "developer_instruction");
  c.flag("enable_citations", options.grounding == Grounding::Enabled);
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
  JsonObject context = *o.additional_template_fields.tree();  // the base of every context
  {
    JsonSink sink(context, *values);
    fill(sink, o);
    fill_answer_keys(sink, o);
  }
  if (choice.engine == TemplateEngine::Jinja) {
    add_jinja_substitutions_common(context, o.json_mode, o.json_schema, o.reasoning_type);
    add_format_keys(context, o);
  }
  return context;
}

// ---- The Liquid form as the engine's values

liquid::Value lq_key(std::string_view key) {
  return liquid::Value::borrowed_string(key);
}

// `scratch` holds each tool document's text as it is written, before its
// copy in `arena`. What the value adds to the context's size goes to `size`.
Result<liquid::Value, QuenlaError> liquid_message_value(const TemplateMessage& message,
                                                        std::string& scratch,
                                                        liquid::ValueArena& arena,
                                                        SizeCount& size) {
  liquid::ArrayBuilder tool_calls(message.tool_calls.size(), arena);
  for (const TemplateToolCall& call : message.tool_calls) {
    if (!call.text.empty()) {  // the model made it, and lives as long as the value
      size.element(call.text);
      tool_calls.push_back(liquid::Value::borrowed_string(call.text));
      continue;
    }
    auto text = tool_call_text(call);
    if (!text) return Err(std::move(text).error());
    size.element(*text);
    tool_calls.push_back(liquid::Value::copied_string(*text, arena));
  }
  liquid::ArrayBuilder content(message.content.size(), arena);
  for (const TemplateContent& item : message.content) {
    const std::string_view type = content_type_name(item.type);
    size.element();
    size.member("type", type);
    size.member("data", item.data);
    liquid::ObjectBuilder members(2, arena);
    members.add(lq_key("type"), lq_key(type));
    members.add(lq_key("data"), liquid::Value::borrowed_string(item.data));
    content.push_back(std::move(members).build());
  }
  liquid::ArrayBuilder tool_results(message.tool_results.size(), arena);
  for (const TemplateToolResult& result : message.tool_results) {
    liquid::ArrayBuilder documents(result.documents.size(), arena);
    for (const ToolDocument& document : result.documents) {
      if (document.type == ToolDocument::Type::DocumentText) {  // the model holds its text
        size.element(document.text);
        documents.push_back(liquid::Value::borrowed_string(document.text));
        continue;
      }
      scratch.clear();
      auto written = append_tool_document_text(scratch, document);
      if (!written) return Err(std::move(written).error());
      size.element(scratch);
      documents.push_back(liquid::Value::copied_string(scratch, arena));
    }
    size.element();
    size.member("tool_call_id");
    size.member("documents");
    liquid::ObjectBuilder members(2, arena);
    members.add(lq_key("tool_call_id"),
                liquid::Value::integer(static_cast<std::int64_t>(result.tool_call_index)));
    members.add(lq_key("documents"), std::move(documents).build());
    tool_results.push_back(std::move(members).build());
  }
  const std::string_view role = role_name(message.role);
  size.member("role", role);
  size.member("tool_calls");
  size.member("content");
  size.member("tool_results");
  liquid::ObjectBuilder members(4, arena);
  members.add(lq_key("role"), lq_key(role));
  members.add(lq_key("tool_calls"), std::move(tool_calls).build());
  members.add(lq_key("content"), std::move(content).build());
  members.add(lq_key("tool_results"), std::move(tool_results).build());
  return std::move(members).build();
}

// The sink of the Liquid form: members over the caller's fields, read in
// place, each key set in the context's arena (a key written again keeps
// its place).
class LiquidSink {
 public:
  LiquidSink(liquid::ObjectBuilder& members, liquid::ValueArena& arena, liquid::Value messages,
             liquid::Value documents, liquid::Value tools)
      : members_(members),
        arena_(arena),
        messages_(std::move(messages)),
        documents_(std::move(documents)),
        tools_(std::move(tools)) {}
  void text(const char* key, const std::optional<std::string>& text) {
    set(key, text ? liquid::Value::borrowed_string(*text) : liquid::Value());
  }
  void name(const char* key, std::optional<std::string_view> name) {
    set(key, name ? liquid::Value::borrowed_string(*name) : liquid::Value());
  }
  void flag(const char* key, bool value) { set(key, liquid::Value::boolean(value)); }
  void flag_object(const char* key, const char* member, bool value) {
    liquid::ObjectBuilder object(1, arena_);
    object.add(lq_key(member), liquid::Value::boolean(value));
    set(key, std::move(object).build());
  }
  void conversation(const char* messages, const char* documents, const char* tools) {
    set(messages, std::move(messages_));
    set(documents, std::move(documents_));
    set(tools, std::move(tools_));
  }

 private:
  void set(const char* key, liquid::Value value) { members_.set(lq_key(key), std::move(value)); }
  liquid::ObjectBuilder& members_;
  liquid::ValueArena& arena_;
  liquid::Value messages_, documents_, tools_;
};

template <class Options, class Messages, class Fill>
Result<LiquidContext, QuenlaError> assemble_liquid(const Options& o, const Messages& messages_in,
                                                   ContentJoins joins, bool refuse_multipart,
                                                   Fill fill) {
  const ContextChoice choice{TemplateEngine::Liquid, false, joins};
  auto start = conversation_start(o, messages_in, choice, refuse_multipart);
  if (!start) return Err(std::move(start).error());
  LiquidContext context;
  context.model = std::move(start->model);
  context.tools = std::move(start->tools);
  liquid::ValueArena& arena = context.arena;
  auto documents = docs_to_template(o.documents, o.escaped_special_tokens);
  if (!documents) return Err(std::move(documents).error());
  context.documents = std::move(documents).value();
  liquid::ArrayBuilder document_values(context.documents.size(), arena);
  for (const JsonValue& document : context.documents) {
    document_values.push_back(
        liquid::Value::borrowed_string(document.get_ref<const std::string&>()));
  }
  liquid::ArrayBuilder messages(context.model.messages.size(), arena);
  std::string scratch;
  SizeCount messages_size;
  for (const TemplateMessage& message : context.model.messages) {
    messages_size.element();
    auto value = liquid_message_value(message, scratch, arena, messages_size);
    if (!value) return Err(std::move(value).error());
    messages.push_back(std::move(value).value());
  }
  context.fields = o.additional_template_fields.tree();
  const JsonObject& base = *context.fields;  // the base of every context
  liquid::ObjectBuilder members(base.size() + kContextKeys, arena);
  for (const auto& [key, value] : base.items()) {  // distinct keys
    members.add(lq_key(key), liquid::Value::from_json(value));
  }
  LiquidSink sink(members, arena, std::move(messages).build(), std::move(document_values).build(),
                  liquid::Value::from_json(context.tools));
  fill(sink, o);
  fill_answer_keys(sink, o);
  context.value = std::move(members).build();
  // The size of the whole: the messages as counted, the rest (small but for
  // the caller's fields) measured.
  SizeCount size;
  for (std::size_t i = 0; i < context.value.object_size(); ++i) {
    const std::string_view key = context.value.key_at(i);
    size.member(key);
    size.add(key == kMessagesKey ? messages_size.size()
                                 : measure_context(context.value.value_at(i)));
  }
  context.size = size.size();
  return context;
}

// ---- The Jinja form as the engine's values

jinja::Value jv_key(std::string_view key) {
  return jinja::Value::borrowed_string(key);
}

jinja::Value jv_text_or_none(const std::optional<std::string>& text) {
  return text ? jinja::Value::borrowed_string(*text) : jinja::Value::none();
}

// What a value adds to the size of the context beyond the containers
// counted as they were built: the bytes of a string, or a JSON view as the
// JSON it shows.
void count_leaf(SizeCount& size, const jinja::Value& value) {
  if (value.kind() == jinja::Value::Kind::String) {
    size.text(value.as_string());
  } else if (value.kind() == jinja::Value::Kind::Json) {
    size.add(measure_context(value.as_json()));
  }
}

// Where the Jinja message list is made: the containers that hold its
// lists and dicts, and the size it adds to the context.
struct JvOut {
  SizeCount& size;
  JinjaContainers& containers;
};

// One member of a dict made here.
struct JvMember {
  std::string_view key;
  jinja::Value value;
};

// The members given, in order (keys known to be distinct), counted into
// `size`. The values are moved into it: a braced list of them would be
// copied.
template <std::size_t N>
jinja::Dict jv_members(SizeCount& size, JvMember (&&members)[N]) {
  jinja::Dict dict;
  dict.items.reserve(N);
  for (JvMember& member : members) {
    size.member(member.key);
    count_leaf(size, member.value);
    dict.items.emplace_back(jv_key(member.key), std::move(member.value));
  }
  return dict;
}

// A dict of the message list, held by its containers.
template <std::size_t N>
jinja::Value jv_dict(JvOut& out, JvMember (&&members)[N]) {
  return out.containers.dict(jv_members(out.size, std::move(members)));
}

// A dict of its own, that no size counts.
template <std::size_t N>
jinja::Value jv_dict(JvMember (&&members)[N]) {
  SizeCount unused;
  return jinja::Value::dict(jv_members(unused, std::move(members)));
}

void push_counted(SizeCount& size, jinja::List& list, jinja::Value value) {
  size.element();
  count_leaf(size, value);
  list.push_back(std::move(value));
}

jinja::Value jv_tool_call(JvOut& out, const TemplateToolCall& call, bool raw_names) {
  jinja::Value name = raw_names ? jinja::Value::borrowed_string(call.name)
                                : jinja::Value::string(json::json_escape_string(call.name));
  jinja::Value function =
      jv_dict(out, {{"name", std::move(name)}, {"arguments", jinja::Value::json(call.parameters)}});
  return jv_dict(out, {{"id", jinja::Value::string(std::to_string(call.number))},
                       {"type", jv_key("function")},
                       {"function", std::move(function)}});
}

// A message of any role but tool. Each content item carries its data under
// a key named after its type as well; the first text of a message with
// tool calls is its plan, so it becomes a thinking item.
jinja::Value jv_message(JvOut& out, const TemplateMessage& message, bool raw_names) {
  jinja::List tool_calls;
  tool_calls.reserve(message.tool_calls.size());
  for (const TemplateToolCall& call : message.tool_calls) {
    push_counted(out.size, tool_calls, jv_tool_call(out, call, raw_names));
  }
  jinja::List content;
  content.reserve(message.content.size());
  for (std::size_t j = 0; j < message.content.size(); ++j) {
    const TemplateContent& item = message.content[j];
    std::string_view type = content_type_name(item.type);
    if (j == 0 && item.type == TemplateContent::Type::Text && !message.tool_calls.empty()) {
      type = "thinking";
    }
    const jinja::Value data = jinja::Value::borrowed_string(item.data);
    push_counted(out.size, content,
                 jv_dict(out, {{"type", jv_key(type)}, {"data", data}, {type, data}}));
  }
  return jv_dict(out, {{"role", jv_key(role_name(message.role))},
                       {"tool_calls", out.containers.list(std::move(tool_calls))},
                       {"content", out.containers.list(std::move(content))},
                       {"tool_results", out.containers.list({})}});
}

// The same value as tool_document_value, borrowing the model's texts and
// documents.
jinja::Value jv_tool_document(JvOut& out, const ToolDocument& document) {
  switch (document.type) {
    case ToolDocument::Type::Text:
      return jv_dict(out, {{"content", jinja::Value::borrowed_string(document.text)}});
    case ToolDocument::Type::Image:
      return jv_dict(out, {{"image_content", jinja::Value::borrowed_string(document.text)}});
    case ToolDocument::Type::Document:
      return jinja::Value::json(*document.document);
    case ToolDocument::Type::DocumentValue:  // its dicts, counted as they were read
      out.size.add(document.size);
      return document.value;
    case ToolDocument::Type::DocumentText:  // only in a model made for the Liquid form
      throw std::logic_error("a Jinja tool document without its value");
    case ToolDocument::Type::Multipart:
      break;
  }
  jinja::List parts;
  parts.reserve(document.parts.size());
  for (const ToolDocument& part : document.parts) {
    push_counted(out.size, parts, jv_tool_document(out, part));
  }
  return out.containers.list(std::move(parts));
}

// The tool message of one tool result: its documents as document items.
jinja::Value jv_tool_message(JvOut& out, const TemplateToolResult& result) {
  jinja::List content;
  content.reserve(result.documents.size());
  for (const ToolDocument& document : result.documents) {
    jinja::Value data = jv_dict(out, {{"data", jv_tool_document(out, document)}});
    push_counted(out.size, content,
                 jv_dict(out, {{"type", jv_key("document")}, {"document", std::move(data)}}));
  }
  return jv_dict(out, {{"role", jv_key("tool")},
                       {"tool_call_id",
                        jinja::Value::integer(static_cast<jinja::Int>(result.tool_call_index))},
                       {"content", out.containers.list(std::move(content))}});
}

// The Jinja message list: a tool entry gives way to one tool message per
// tool result. What it adds to the context's size goes to `out.size`.
jinja::Value jv_messages(JvOut& out, const TemplateMessages& model, bool raw_names) {
  jinja::List list;
  list.reserve(model.messages.size());
  for (const TemplateMessage& message : model.messages) {
    if (message.role != Role::Tool) {
      push_counted(out.size, list, jv_message(out, message, raw_names));
      continue;
    }
    for (const TemplateToolResult& result : message.tool_results) {
      push_counted(out.size, list, jv_tool_message(out, result));
    }
  }
  return out.containers.list(std::move(list));
}

// The same list as tools_to_template_jinja, borrowing the parameters.
jinja::Value jv_tools(const std::vector<Tool>& tools) {
  jinja::List out;
  out.reserve(tools.size());
  for (const Tool& tool : tools) {
    jinja::Value function =
        jv_dict({{"name", jinja::Value::string(json::json_escape_string(tool.name))},
                 {"description", jinja::Value::string(json::json_escape_string(tool.description))},
                 {"parameters", jinja::Value::json(tool.parameters)}});
    out.push_back(jv_dict({{"type", jv_key("function")}, {"function", std::move(function)}}));
  }
  return jinja::Value::list(std::move(out));
}

// The keys of the Jinja form, written over the members of a dict by
// replace-or-append.
class JinjaKeys {
 public:
  explicit JinjaKeys(jinja::Dict& context) : context_(context) {}
  void text(const char* key, const std::optional<std::string>& text) {
    set(key, jv_text_or_none(text));
  }
  void name(const char* key, std::optional<std::string_view> name) {
    set(key, name ? jinja::Value::borrowed_string(*name) : jinja::Value::none());
  }
  void flag(const char* key, bool value) { set(key, jinja::Value::boolean(value)); }
  void flag_object(const char* key, const char* member, bool value) {
    set(key, jv_dict({{member, jinja::Value::boolean(value)}}));
  }
  void copy(const char* key, const char* from) {
    const jinja::Value* found = context_.find(std::string_view(from));
    set(key, found ? *found : jinja::Value::none());
  }
  void response_format(const char* key, const std::optional<std::string>& schema) {
    jinja::Dict format;
    format.items.emplace_back(jv_key("type"), jv_key("json_object"));
    if (schema) format.items.emplace_back(jv_key("schema"), jinja::Value::borrowed_string(*schema));
    set(key, jinja::Value::dict(std::move(format)));
  }

 protected:
  void set(const char* key, jinja::Value value) { context_.set(jv_key(key), std::move(value)); }
  jinja::Dict& context_;
};

// The sink of the Jinja form: its keys and the conversation's values.
class JinjaSink : public JinjaKeys {
 public:
  JinjaSink(jinja::Dict& context, jinja::Value messages, jinja::Value documents, jinja::Value tools)
      : JinjaKeys(context),
        messages_(std::move(messages)),
        documents_(std::move(documents)),
        tools_(std::move(tools)) {}
  void conversation(const char* messages, const char* documents, const char* tools) {
    set(messages, std::move(messages_));
    set(documents, std::move(documents_));
    set(tools, std::move(tools_));
  }

 private:
  jinja::Value messages_, documents_, tools_;
};

template <class Options, class Messages, class Fill, class AddFormatKeys>
Result<JinjaContext, QuenlaError> assemble_jinja(const Options& o, const Messages& messages,
                                                 const ContextChoice& choice, bool refuse_multipart,
                                                 Fill fill, AddFormatKeys add_format_keys) {
  auto start = conversation_start(o, messages, choice, refuse_multipart);
  if (!start) return Err(std::move(start).error());
  JinjaContext context;
  context.model = std::move(start->model);
  jinja::List documents;
  documents.reserve(o.documents.size());
  for (const JsonObject& document : o.documents) {
    auto escaped = escaped_document(document, o.escaped_special_tokens, context.documents);
    if (!escaped) return Err(std::move(escaped).error());
    documents.push_back(jinja::Value::json(**escaped));
  }
  jinja::Dict members;  // the caller's fields are the base of every context
  append_jinja_fields(o.additional_template_fields, members, context.fields);
  members.items.reserve(members.items.size() + kContextKeys);
  SizeCount messages_size;
  JvOut messages_out{messages_size, context.containers};
  JinjaSink sink(members, jv_messages(messages_out, context.model, choice.raw_tool_call_names),
                 jinja::Value::list(std::move(documents)), jv_tools(o.available_tools));
  fill(sink, o);
  fill_answer_keys(sink, o);
  write_jinja_common(sink, o.json_mode, o.json_schema, o.reasoning_type);
  add_format_keys(sink, o);
  // The size of the whole: the messages as counted, the rest (small but for
  // the caller's fields) measured.
  SizeCount size;
  for (const auto& [key, value] : members.items) {
    size.member(key.as_string());
    size.add(key.as_string() == kMessagesKey ? messages_size.size() : measure_context(value));
  }
  context.size = size.size();
  context.value = jinja::Value::dict(std::move(members));
  return context;
}

}  // namespace

Result<std::string, QuenlaError> tool_call_text(const TemplateToolCall& call) {
  if (!call.text.empty()) return std::string(call.text);
  std::string text;
  append_tool_call_text_head(text, call.number, call.name);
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
  JsonValue out;
  SizeCount unused;
  JinjaContainers containers;
  JvOut made{unused, containers};
  if (!jv_messages(made, model, raw_tool_call_names).to_json(out)) {
    throw std::logic_error("a Jinja message without a JSON form");
  }
  return std::move(out.get_ref<JsonValue::array_t&>());
}

Result<JsonObject, QuenlaError> build_context_vlr3(const RenderVlr3Options& o,
                                                   const ContextChoice& choice) {
  return assemble(
      o, choice, true, [](JsonSink& c, const RenderVlr3Options& x) { fill_vlr3(c, x); },
      add_jinja_substitutions_vlr3);
}

namespace {

auto fill3_liquid = [](LiquidSink& c, const RenderVlr3Options& x) { fill_vlr3(c, x); };
auto fill4_liquid = [](LiquidSink& c, const RenderVlr4Options& x) { fill_vlr4(c, x); };
auto fill3_jinja = [](JinjaSink& c, const RenderVlr3Options& x) { fill_vlr3(c, x); };
auto fill4_jinja = [](JinjaSink& c, const RenderVlr4Options& x) { fill_vlr4(c, x); };
auto keys3_jinja = [](JinjaSink& c, const RenderVlr3Options& x) { write_jinja_vlr3(c, x); };
auto keys4_jinja = [](JinjaSink& c, const RenderVlr4Options& x) { write_jinja_vlr4(c, x); };

}  // namespace

Result<LiquidContext, QuenlaError> build_liquid_context_vlr3(const RenderVlr3Options& o,
                                                             MessageSource messages,
                                                             ContentJoins joins) {
  return messages.visit(
      [&](const auto& m) { return assemble_liquid(o, m, joins, true, fill3_liquid); });
}

Result<JinjaContext, QuenlaError> build_jinja_context_vlr3(const RenderVlr3Options& o,
                                                           MessageSource messages,
                                                           const ContextChoice& choice) {
  return messages.visit(
      [&](const auto& m) { return assemble_jinja(o, m, choice, true, fill3_jinja, keys3_jinja); });
}

Result<JinjaContext, QuenlaError> build_jinja_context_vlr4(const RenderVlr4Options& o,
                                                           MessageSource messages,
                                                           const ContextChoice& choice) {
  return messages.visit(
      [&](const auto& m) { return assemble_jinja(o, m, choice, false, fill4_jinja, keys4_jinja); });
}

Result<JsonObject, QuenlaError> build_context_vlr4(const RenderVlr4Options& o,
                                                   const ContextChoice& choice) {
  return assemble(
      o, choice, false, [](JsonSink& c, const RenderVlr4Options& x) { fill_vlr4(c, x); },
      add_jinja_substitutions_vlr4);
}

Result<LiquidContext, QuenlaError> build_liquid_context_vlr4(const RenderVlr4Options& o,
                                                             MessageSource messages,
                                                             ContentJoins joins) {
  return messages.visit(
      [&](const auto& m) { return assemble_liquid(o, m, joins, false, fill4_liquid); });
}

void add_jinja_substitutions_common(JsonObject& context, bool json_mode,
                                    const std::optional<std::string>& json_schema,
                                    std::optional<ReasoningType> reasoning_type) {
  JsonKeys keys(context, 7);
  write_jinja_common(keys, json_mode, json_schema, reasoning_type);
}

void add_jinja_substitutions_vlr3(JsonObject& context, const RenderVlr3Options& options) {
  JsonKeys keys(context, 2);
  write_jinja_vlr3(keys, options);
}

void add_jinja_substitutions_vlr4(JsonObject& context, const RenderVlr4Options& options) {
  JsonKeys keys(context, 2);
  write_jinja_vlr4(keys, options);
}

}  // namespace quenla::templating
