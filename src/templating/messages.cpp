// The Liquid message model: conversation to template messages.
#include "templating/messages.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "conversation/prompt_render_ids.h"
#include "json/object_builder.h"
#include "templating/util.h"
#include "util/utf8.h"

namespace quenla::templating {
namespace {

using conversation::FilterCitation;
using conversation::PromptRenderIds;

QuenlaError invalid(std::string message) {
  return QuenlaError::template_validation(std::move(message));
}

std::string message_label(std::size_t i) {
  return "message[" + std::to_string(i) + "]";
}

// "0:[1,2],1:[0]": the result indices of the sources grouped by tool-call
// index, groups in order of first appearance, duplicates kept.
std::string group_text(const FilterCitation& citation) {
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> groups;
  for (const auto& source : citation.sources) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.first == source.tool_call_index; });
    if (group == groups.end()) {
      groups.emplace_back(source.tool_call_index, std::vector<std::size_t>{});
      group = std::prev(groups.end());
    }
    group->second.insert(group->second.end(), source.tool_result_indices.begin(),
                         source.tool_result_indices.end());
  }
  std::string text;
  for (const auto& [tool_call_index, results] : groups) {
    if (!text.empty()) text += ',';
    text += std::to_string(tool_call_index) + ":[";
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i > 0) text += ',';
      text += std::to_string(results[i]);
    }
    text += ']';
  }
  return text;
}

// The tags of the citations that apply to content item `item` of a message
// with `item_count` items: with one item, every citation; with more, the
// thinking citations tag item 0 and the others item 1.
std::vector<CitationInsertInfo> citation_inserts(const std::vector<FilterCitation>& citations,
                                                 std::size_t item, std::size_t item_count) {
  std::vector<CitationInsertInfo> inserts;
  for (const auto& citation : citations) {
    const bool applies = item_count == 1 || (citation.is_thinking ? item == 0 : item == 1);
    if (!applies) continue;
    inserts.push_back({{}, citation.start_index, false});
    inserts.push_back({group_text(citation), citation.end_index, true});
  }
  return inserts;
}

// The canonical JSON text of a JSON value that the conversion built.
Result<std::string, QuenlaError> canonical(const JsonValue& value) {
  auto text = json::write_canonical_json(value);
  if (!text) return Err(QuenlaError::json(std::move(text).error()));
  return std::move(text).value();
}

// {"tool_call_id": "N", "tool_name": NAME, "parameters": ARGS} with ARGS the
// value the call's parameters text parses to, in canonical form.
Result<std::string, QuenlaError> tool_call_text(const ToolCall& call, std::uint64_t number) {
  auto parameters = RawJsonString{call.parameters}.to_compact_json();
  if (!parameters) return Err(std::move(parameters).error());
  std::string compact = "{\"tool_call_id\":\"" + std::to_string(number) + "\",\"tool_name\":\"";
  json::append_json_escaped(compact, call.name);
  compact += "\",\"parameters\":";
  compact += *parameters;
  compact += '}';
  return add_spaces_to_json_encoding(compact);
}

// One object with a single member, as canonical JSON text.
Result<std::string, QuenlaError> single_member_text(std::string key, std::string value) {
  JsonValue object = JsonValue::object();
  json::ObjectBuilder(object).insert(std::move(key), std::move(value));
  return canonical(object);
}

Result<std::string, QuenlaError> tool_item_text(const Content& item, const EscapeTable& table,
                                                bool inside_multipart) {
  switch (item.type) {
    case ContentType::Unknown:
      return Err(invalid("invalid content type"));
    case ContentType::Text:
      if (!item.text) return Err(invalid("text content type must have text field"));
      return single_member_text("content", escape_special_tokens(*item.text, table));
    case ContentType::Thinking:
      return Err(invalid("thinking content type cannot be used in tool messages"));
    case ContentType::Image:
      if (!item.image) return Err(invalid("image content type must have image field"));
      return single_member_text("image_content", item.image->template_placeholder);
    case ContentType::Document: {
      if (inside_multipart) {
        return Err(invalid("document content cannot be nested in multipart content"));
      }
      if (!item.document) return Err(invalid("document content type must have document field"));
      auto escaped = escape_document_special_tokens(*item.document, table);
      if (!escaped) return Err(std::move(escaped).error());
      return canonical(*escaped);
    }
    case ContentType::Multipart: {
      if (inside_multipart) {
        return Err(invalid("multipart content cannot be nested in other multipart content"));
      }
      if (!item.multipart) return Err(invalid("multipart content type must have multipart field"));
      std::string text = "[";
      for (std::size_t i = 0; i < item.multipart->size(); ++i) {
        auto part = tool_item_text((*item.multipart)[i], table, true);
        if (!part) return part;
        if (i > 0) text += ", ";
        text += *part;
      }
      text += ']';
      return text;
    }
  }
  return Err(invalid("invalid content type"));
}

// Tool-call id to number: every position of the numbering but the pseudo
// tool call of the top-level documents. The views point into `ids`.
std::unordered_map<std::string_view, std::uint64_t> index_map(const PromptRenderIds& ids,
                                                              bool has_documents) {
  std::unordered_map<std::string_view, std::uint64_t> map;
  map.reserve(ids.tool_call_ids.size());
  for (std::size_t n = has_documents ? 1 : 0; n < ids.tool_call_ids.size(); ++n) {
    map.emplace(ids.tool_call_ids[n], n);
  }
  return map;
}

std::uint64_t number_of(const std::unordered_map<std::string_view, std::uint64_t>& map,
                        std::string_view id) {
  // The numbering covers every id looked up here; a miss is a fault of ours.
  return map.at(id);
}

// Whether `joins` describes how the template writes this message's items
// (the other messages never have two items back to back).
bool joins_apply(ContentJoins joins, const Message& message) {
  switch (joins) {
    case ContentJoins::None:
      return false;
    case ContentJoins::Velor3Liquid:
    case ContentJoins::Velor4Liquid:
      return message.role == Role::User || message.role == Role::System ||
             message.role == Role::Unknown;
    case ContentJoins::Vlr3Jinja:
    case ContentJoins::Vlr4Jinja:
      return message.role == Role::User || message.role == Role::System ||
             (message.role == Role::Chatbot && message.tool_calls.empty());
  }
  return false;
}

// Whether neighbouring items of types `a` and `b` are written with nothing
// between them.
bool back_to_back(ContentJoins joins, ContentType a, ContentType b) {
  const bool texts = a == ContentType::Text && b == ContentType::Text;
  switch (joins) {
    case ContentJoins::None:
      return false;
    case ContentJoins::Velor3Liquid:
      return !texts;
    case ContentJoins::Velor4Liquid:
      return (a == ContentType::Text) == (b == ContentType::Text);
    case ContentJoins::Vlr3Jinja:
      return !texts && a != ContentType::Image && b != ContentType::Image;
    case ContentJoins::Vlr4Jinja:
      return texts;
  }
  return false;
}

// Whether the message body leaves items of this type out (the Jinja texts
// write a thinking item only in the thinking span, alone).
bool left_out(ContentJoins joins, ContentType type) {
  return (joins == ContentJoins::Vlr3Jinja || joins == ContentJoins::Vlr4Jinja) &&
         type == ContentType::Thinking;
}

// One item appended by convert_content: its type, its position in the
// message, and whether its text (a view into the message) is escaped.
struct ConvertedItem {
  ContentType type;
  std::size_t position;
  bool escaped;
  std::string_view text;
};

// Escapes the texts of `items` that are to be escaped into `out` (item k
// to out[k]), each chain of items that the template writes back to back
// together, and inserts the citation tags.
void escape_items(const Message& message, const EscapeTable& table, ContentJoins joins,
                  const std::vector<ConvertedItem>& items, std::span<TemplateContent> out) {
  const std::size_t count = message.content.size();
  // Only escaped texts carry citation tags.
  auto store = [&](std::size_t k, std::string escaped) {
    auto inserts = citation_inserts(message.citations, items[k].position, count);
    out[k].data = inserts.empty() ? std::move(escaped)
                                  : build_text_with_citation(escaped, std::move(inserts));
  };
  std::vector<std::size_t> chain;  // positions in `items`
  std::vector<std::string_view> texts;
  auto escape_chain = [&] {
    if (chain.size() == 1) {
      store(chain[0], escape_special_tokens(items[chain[0]].text, table));
    } else if (!chain.empty()) {
      texts.clear();
      for (std::size_t k : chain) texts.push_back(items[k].text);
      auto escaped = escape_joined_special_tokens(texts, table);
      for (std::size_t i = 0; i < chain.size(); ++i) store(chain[i], std::move(escaped[i]));
    }
    chain.clear();
  };
  const bool joined = joins_apply(joins, message);
  for (std::size_t k = 0; k < items.size(); ++k) {
    const ConvertedItem& item = items[k];
    if (!joined || (k > 0 && !back_to_back(joins, items[k - 1].type, item.type))) escape_chain();
    if (joined && left_out(joins, item.type)) {
      if (item.escaped) store(k, escape_special_tokens(item.text, table));
    } else if (item.escaped) {
      chain.push_back(k);
    } else if (!out[k].data.empty()) {
      escape_chain();  // a verbatim text between parts its neighbours
    }
  }
  escape_chain();
}

// Content of a message of any role but tool, appended to `out`.
Result<Unit, QuenlaError> convert_content(const Message& message, const EscapeTable& table,
                                          ContentJoins joins, std::vector<TemplateContent>& out) {
  const std::size_t first = out.size();
  std::vector<ConvertedItem> items;
  items.reserve(message.content.size());
  for (std::size_t j = 0; j < message.content.size(); ++j) {
    const Content& item = message.content[j];
    auto view = [](const std::optional<std::string>& text) {
      return text ? std::string_view(*text) : std::string_view();
    };
    switch (item.type) {
      case ContentType::Unknown:
        break;
      case ContentType::Text:
        if (message.role == Role::System) {
          out.push_back({"text", std::string(view(item.text))});
          items.push_back({item.type, j, false, {}});
        } else {
          out.push_back({"text", {}});
          items.push_back({item.type, j, true, view(item.text)});
        }
        break;
      case ContentType::Thinking:
        out.push_back({"thinking", {}});
        items.push_back({item.type, j, true, view(item.thinking)});
        break;
      case ContentType::Image:
        out.push_back({"image", item.image ? item.image->template_placeholder : std::string()});
        items.push_back({item.type, j, false, {}});
        break;
      case ContentType::Document:
        return Err(invalid("content type object is not supported for non-tool messages"));
      case ContentType::Multipart:
        return Err(invalid("content type multipart is not supported for non-tool messages"));
    }
  }
  escape_items(message, table, joins, items, std::span(out).subspan(first));
  return Unit{};
}

}  // namespace

Result<std::string, QuenlaError> tool_content_item_to_template(const Content& item,
                                                               const EscapeTable& table) {
  return tool_item_text(item, table, false);
}

std::string build_text_with_citation(std::string_view text,
                                     std::vector<CitationInsertInfo> inserts) {
  if (inserts.empty()) return std::string(text);
  std::stable_sort(inserts.begin(), inserts.end(),
                   [](const auto& a, const auto& b) { return a.position < b.position; });
  std::string out;
  out.reserve(text.size() + inserts.size() * 16);
  std::size_t next = 0;
  // Writes every tag of position `k`, so the cursor never stalls on a
  // position that holds more than one.
  auto write_tags_at = [&](std::uint64_t k) {
    for (; next < inserts.size() && inserts[next].position == k; ++next) {
      if (inserts[next].is_end) {
        out += "</zv: ";
        out += inserts[next].text;
        out += '>';
      } else {
        out += "<zv>";
      }
    }
  };
  std::uint64_t k = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    write_tags_at(k);
    const std::size_t len = util::decode_at(text, pos).length;
    out.append(text, pos, len);
    pos += len;
    ++k;
  }
  write_tags_at(k);
  return out;
}

JsonValue content_to_map(TemplateContent content) {
  JsonValue object = JsonValue::object();
  json::ObjectBuilder members(object);
  members.reserve(2);
  members.insert("type", std::move(content.type));
  members.insert("data", std::move(content.data));
  return object;
}

JsonValue tool_result_to_map(TemplateToolResult result) {
  JsonValue documents = JsonValue::array();
  documents.get_ref<JsonValue::array_t&>().reserve(result.documents.size());
  for (auto& document : result.documents) documents.push_back(std::move(document));
  JsonValue object = JsonValue::object();
  json::ObjectBuilder members(object);
  members.reserve(2);
  members.insert("tool_call_id", result.tool_call_index);
  members.insert("documents", std::move(documents));
  return object;
}

JsonValue message_to_map(TemplateMessage message) {
  JsonValue tool_calls = JsonValue::array();
  tool_calls.get_ref<JsonValue::array_t&>().reserve(message.tool_calls.size());
  for (auto& call : message.tool_calls) tool_calls.push_back(std::move(call));
  JsonValue content = JsonValue::array();
  content.get_ref<JsonValue::array_t&>().reserve(message.content.size());
  for (auto& item : message.content) content.push_back(content_to_map(std::move(item)));
  JsonValue tool_results = JsonValue::array();
  for (auto& result : message.tool_results) {
    tool_results.push_back(tool_result_to_map(std::move(result)));
  }
  JsonValue object = JsonValue::object();
  json::ObjectBuilder members(object);
  members.reserve(4);
  members.insert("role", std::move(message.role));
  members.insert("tool_calls", std::move(tool_calls));
  members.insert("content", std::move(content));
  members.insert("tool_results", std::move(tool_results));
  return object;
}

Result<std::vector<JsonValue>, QuenlaError> messages_to_template(
    const std::vector<Message>& messages, const std::vector<JsonObject>& documents,
    const EscapeTable& table, ContentJoins joins) {
  const PromptRenderIds ids = PromptRenderIds::from_messages(messages, documents);
  const auto numbers = index_map(ids, !documents.empty());
  std::unordered_set<std::string_view> seen_ids;
  std::vector<TemplateMessage> entries;
  entries.reserve(messages.size());
  // Tool-call number to position in the tool results of the current "TOOL"
  // entry; cleared whenever a new entry starts.
  std::unordered_map<std::uint64_t, std::size_t> slots;

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    if (message.role == Role::Tool) {
      if (!message.tool_call_id) {
        return Err(invalid("tool message[" + std::to_string(i) + "] missing tool_call_id"));
      }
      const std::uint64_t number = number_of(numbers, *message.tool_call_id);
      if (entries.empty() || entries.back().role != "TOOL") {
        entries.push_back({"TOOL", {}, {}, {}});
        slots.clear();
      }
      auto& results = entries.back().tool_results;
      auto [slot, added] = slots.emplace(number, results.size());
      if (added) results.push_back({{}, number});
      auto& result_documents = results[slot->second].documents;
      for (const Content& item : message.content) {
        auto text = tool_content_item_to_template(item, table);
        if (!text) return Err(std::move(text).error());
        result_documents.push_back(std::move(text).value());
      }
      continue;
    }

    if (message.role == Role::Chatbot) {
      for (const ToolCall& call : message.tool_calls) {
        if (call.id.empty()) return Err(invalid(message_label(i) + " has tool call with empty id"));
        if (!seen_ids.insert(call.id).second) {
          return Err(invalid(message_label(i) + " has duplicate tool call id: " + call.id));
        }
      }
    } else if (!message.tool_calls.empty()) {
      return Err(invalid("tool calls are only supported for chatbot/assistant messages"));
    }

    TemplateMessage entry;
    entry.role = std::string(conversation::role_template_name(message.role));
    auto content = convert_content(message, table, joins, entry.content);
    if (!content) return Err(std::move(content).error());
    entry.tool_calls.reserve(message.tool_calls.size());
    for (const ToolCall& call : message.tool_calls) {
      auto text = tool_call_text(call, number_of(numbers, call.id));
      if (!text) return Err(std::move(text).error());
      entry.tool_calls.push_back(std::move(text).value());
    }
    entries.push_back(std::move(entry));
  }

  std::vector<JsonValue> out;
  out.reserve(entries.size());
  for (auto& entry : entries) out.push_back(message_to_map(std::move(entry)));
  return out;
}

}  // namespace quenla::templating
