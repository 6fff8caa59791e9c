// The message model: conversation to template messages.
// Tests: tests/templating/messages_test.cpp.
#include "templating/messages.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include "conversation/prompt_render_ids.h"
#include "json/object_builder.h"
#include "json/plain_scan.h"
#include "templating/escaping.h"
#include "util/utf8.h"

namespace quenla::templating {
namespace {

using conversation::FilterCitation;

QuenlaError invalid(std::string message) {
  return QuenlaError::template_validation(std::move(message));
}

std::string message_label(std::size_t i) {
  return "message[" + std::to_string(i) + "]";
}

void append_number(std::string& out, std::uint64_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// Appends «0:[1,2],1:[0]» to `out`: the result indices of the sources
// grouped by tool-call index, groups in order of first appearance,
// duplicates kept. `keys` is scratch room for the groups' indices.
void append_group_text(std::string& out, const FilterCitation& citation,
                       std::vector<std::size_t>& keys) {
  keys.clear();
  for (const auto& source : citation.sources) {
    if (std::find(keys.begin(), keys.end(), source.tool_call_index) == keys.end()) {
      keys.push_back(source.tool_call_index);
    }
  }
  for (std::size_t g = 0; g < keys.size(); ++g) {
    if (g > 0) out += ',';
    append_number(out, keys[g]);
    out += ":[";
    bool first = true;
    for (const auto& source : citation.sources) {
      if (source.tool_call_index != keys[g]) continue;
      for (const std::size_t index : source.tool_result_indices) {
        if (!first) out += ',';
        first = false;
        append_number(out, index);
      }
    }
    out += ']';
  }
}

// Fills `inserts` with the tags of the citations that apply to content item
// `item` of a message with `item_count` items: with one item, every
// citation; with more, the thinking citations tag item 0 and the others
// item 1. `keys` is scratch room for append_group_text.
void citation_inserts(std::span<const FilterCitation> citations, std::size_t item,
                      std::size_t item_count, std::vector<CitationInsertInfo>& inserts,
                      std::vector<std::size_t>& keys) {
  inserts.clear();
  for (const auto& citation : citations) {
    const bool applies = item_count == 1 || (citation.is_thinking ? item == 0 : item == 1);
    if (!applies) continue;
    inserts.push_back({{}, citation.start_index, false});
    CitationInsertInfo& end = inserts.emplace_back();
    end.position = citation.end_index;
    end.is_end = true;
    append_group_text(end.text, citation, keys);
  }
}

// `text` with the tags of `inserts` (put in order of position here, stably)
// written into it, appended to `out`; see build_text_with_citation.
void append_text_with_citation(std::string& out, std::string_view text,
                               std::span<CitationInsertInfo> inserts) {
  if (inserts.empty()) {
    out += text;
    return;
  }
  auto by_position = [](const auto& a, const auto& b) { return a.position < b.position; };
  // A message's few tags are put in order in place; stable_sort would take
  // a buffer of its own for them.
  constexpr std::size_t kSortedInPlace = 32;
  if (inserts.size() <= kSortedInPlace) {
    for (std::size_t i = 1; i < inserts.size(); ++i) {
      for (std::size_t j = i; j > 0 && by_position(inserts[j], inserts[j - 1]); --j) {
        std::swap(inserts[j], inserts[j - 1]);
      }
    }
  } else {
    std::stable_sort(inserts.begin(), inserts.end(), by_position);
  }
  out.reserve(out.size() + text.size() + inserts.size() * 16);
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
  std::uint64_t k = 0;  // characters passed
  std::size_t pos = 0;
  while (pos < text.size()) {
    write_tags_at(k);
    // The characters up to the next tag, copied as one run.
    const std::uint64_t stop =
        next < inserts.size() ? inserts[next].position : std::numeric_limits<std::uint64_t>::max();
    const std::size_t start = pos;
    while (pos < text.size() && k < stop) {
      // A run of ASCII bytes is a run of as many characters, found many
      // bytes at a time; a NUL or any other byte ends it.
      const std::size_t room =
          static_cast<std::size_t>(std::min<std::uint64_t>(text.size() - pos, stop - k));
      const std::size_t run = util::ascii_run_without(text.substr(pos, room), '\0');
      pos += run;
      k += run;
      if (run == room) break;
      pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : util::decode_at(text, pos).length;
      ++k;
    }
    out.append(text, start, pos - start);
  }
  write_tags_at(k);
}

// A text the model holds, as a view.
std::string_view keep(TemplateMessages& model, std::string_view text) {
  return model.texts.keep(text);
}

// `text` escaped: a view of itself when escaping leaves it as it is.
std::string_view escaped_text(std::string_view text, const EscapeTable& table,
                              TemplateMessages& model) {
  auto escaped = escape_if_needed(text, table);
  return escaped ? keep(model, *escaped) : text;
}

ToolDocument tool_document(ToolDocument::Type type, std::string_view text = {},
                           const JsonObject* document = nullptr) {
  ToolDocument made;
  made.type = type;
  made.text = text;
  made.document = document;
  return made;
}

QuenlaError missing_document() {
  return invalid("document content type must have document field");
}

std::string_view placeholder_of(const Content& item) {
  return item.image->template_placeholder;
}

std::string_view placeholder_of(const ContentView& item) {
  return *item.image;
}

// The document of an owned record: its value, escaped.
Result<Unit, QuenlaError> tool_document_item(const Content& item, const EscapeTable& table,
                                             TemplateMessages& model, ToolCallForm,
                                             std::vector<ToolDocument>& out) {
  if (!item.document) return Err(missing_document());
  auto escaped = escaped_document(*item.document, table, model.documents);
  if (!escaped) return Err(std::move(escaped).error());
  out.push_back(tool_document(ToolDocument::Type::Document, {}, *escaped));
  return Unit{};
}

// Whether escaping leaves every string of the JSON `text` as it is: no key
// of the table occurs in it, and no escape sequence could spell one.
bool escaping_keeps_json_text(std::string_view text, const EscapeTable& table) {
  if (table.empty()) return true;
  if (text.find('\\') != std::string_view::npos) return false;
  for (const auto& [key, value] : table) {
    if (key.empty() || text.find(key) != std::string_view::npos) return false;
  }
  return true;
}

// Whether the first byte of `text` past JSON white space opens an object.
bool opens_object(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == '{';
}

// Reads a plain JSON object, nested objects included, as Jinja dicts that
// borrow the text's strings and keys, counting what measure_context would
// count of it. A text holding an array, or nesting deeper than
// kMaxNesting, is not read this way (failed()): a JSON view counts as
// depth 1 and charges its arrays when they are looped over, which a dict
// and a list would not do alike.
class DocumentDicts final : public json::PlainReader {
 public:
  static constexpr std::size_t kMaxNesting = 8;

  DocumentDicts(JinjaContainers& containers, TemplateMessages::DictReading& room)
      : containers_(containers), members_(room.members), open_(room.open) {
    members_.clear();
    open_.clear();
  }

  void literal(std::string_view word) override {
    member(word[0] == 'n' ? jinja::Value::none() : jinja::Value::boolean(word[0] == 't'));
  }
  void string(std::string_view inside) override {
    size_.bytes += inside.size();
    member(jinja::Value::borrowed_string(inside));
  }
  void integer(std::string_view digits) override {
    std::int64_t n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    member(jinja::Value::integer(n));
  }
  void floating(double d) override { member(jinja::Value::number(d)); }
  void begin_array() override { failed_ = true; }
  void end_array() override {}
  void begin_object() override {
    if (open_.size() == kMaxNesting) failed_ = true;
    open_.push_back({members_.size(), key_});
  }
  void key(std::string_view key) override {
    ++size_.items;
    size_.bytes += key.size();
    key_ = key;
  }
  void end_object() override {
    const auto [first_member, key] = open_.back();
    open_.pop_back();
    jinja::Dict dict;
    dict.items.assign(std::make_move_iterator(members_.begin() + first_member),
                      std::make_move_iterator(members_.end()));
    members_.resize(first_member);
    key_ = key;
    member(containers_.dict(std::move(dict)));
  }

  bool failed() const { return failed_; }
  const jinja::Value& root() const { return root_; }
  ContextSize size() const { return size_; }

 private:
  void member(jinja::Value value) {
    if (failed_) return;
    if (open_.empty()) {
      root_ = std::move(value);
    } else {
      members_.emplace_back(jinja::Value::borrowed_string(key_), std::move(value));
    }
  }

  JinjaContainers& containers_;
  // The members of the open objects; for each open object, where its
  // members start and its key in the object that holds it.
  std::vector<std::pair<jinja::Value, jinja::Value>>& members_;
  std::vector<std::pair<std::size_t, std::string_view>>& open_;
  std::string_view key_;
  jinja::Value root_;
  ContextSize size_;
  bool failed_ = false;
};

// The document of a borrowed record, still its JSON text: for the Liquid
// form, its canonical text written straight from it (or the text itself,
// when canonical already) where escaping leaves it as it is; else its
// value, read and escaped.
Result<Unit, QuenlaError> tool_document_item(const ContentView& item, const EscapeTable& table,
                                             TemplateMessages& model, ToolCallForm form,
                                             std::vector<ToolDocument>& out) {
  if (!item.document) return Err(missing_document());
  const std::string_view text = *item.document;
  if (form == ToolCallForm::Text && opens_object(text) && escaping_keeps_json_text(text, table)) {
    auto written = json::canonical_json_of_text(model.texts.draft(), text);
    if (written) {
      // A text that is its own canonical text is borrowed as it stands.
      const std::string_view kept =
          *written == json::CanonicalText::Same ? text : model.texts.keep_draft();
      out.push_back(tool_document(ToolDocument::Type::DocumentText, kept));
      return Unit{};
    }
  }
  if (form == ToolCallForm::Value && opens_object(text) && escaping_keeps_json_text(text, table)) {
    // What the Jinja form shows of a plain object with no array: its dicts.
    if (!model.values) model.values = std::make_unique<JinjaContainers>();
    DocumentDicts dicts(*model.values, model.reading);
    if (json::read_plain_json_into(text, dicts, json::kMaxDepth) && !dicts.failed()) {
      ToolDocument made = tool_document(ToolDocument::Type::DocumentValue);
      made.value = dicts.root();
      made.size = dicts.size();
      out.push_back(std::move(made));
      return Unit{};
    }
  }
  auto document = conversation::read_document_text(text);
  if (!document) return Err(missing_document());
  const JsonObject& kept = model.documents.emplace_back(std::move(*document));
  // A text that escaping keeps holds no key of the table in any of its
  // strings, so the value need not be walked for one.
  if (escaping_keeps_json_text(text, table)) {
    out.push_back(tool_document(ToolDocument::Type::Document, {}, &kept));
    return Unit{};
  }
  auto escaped = escaped_document(kept, table, model.documents);
  if (!escaped) return Err(std::move(escaped).error());
  out.push_back(tool_document(ToolDocument::Type::Document, {}, *escaped));
  return Unit{};
}

template <class Item>
Result<Unit, QuenlaError> tool_item(const Item& item, const EscapeTable& table,
                                    TemplateMessages& model, ToolCallForm form,
                                    bool inside_multipart, std::vector<ToolDocument>& out) {
  switch (item.type) {
    case ContentType::Unknown:
      return Err(invalid("invalid content type"));
    case ContentType::Text:
      if (!item.text) return Err(invalid("text content type must have text field"));
      out.push_back(
          tool_document(ToolDocument::Type::Text, escaped_text(*item.text, table, model)));
      return Unit{};
    case ContentType::Thinking:
      return Err(invalid("thinking content type cannot be used in tool messages"));
    case ContentType::Image:
      if (!item.image) return Err(invalid("image content type must have image field"));
      out.push_back(tool_document(ToolDocument::Type::Image, placeholder_of(item)));
      return Unit{};
    case ContentType::Document: {
      if (inside_multipart) {
        return Err(invalid("document content cannot be nested in multipart content"));
      }
      return tool_document_item(item, table, model, form, out);
    }
    case ContentType::Multipart: {
      if (inside_multipart) {
        return Err(invalid("multipart content cannot be nested in other multipart content"));
      }
      if (!item.multipart) return Err(invalid("multipart content type must have multipart field"));
      ToolDocument parts = tool_document(ToolDocument::Type::Multipart);
      parts.parts.reserve(item.multipart->size());
      for (const Item& part : *item.multipart) {
        auto added = tool_item(part, table, model, form, true, parts.parts);
        if (!added) return added;
      }
      out.push_back(std::move(parts));
      return Unit{};
    }
  }
  return Err(invalid("invalid content type"));
}

// One object with a single string member, as JSON text or as a value.
void append_single_member(std::string& out, std::string_view key, std::string_view text) {
  out += "{\"";
  out += key;
  out += "\": \"";
  json::append_json_escaped(out, text);
  out += "\"}";
}

JsonValue single_member(const char* key, std::string_view text) {
  JsonValue object = JsonValue::object();
  json::ObjectBuilder(object).insert(key, std::string(text));
  return object;
}

std::uint64_t number_of(const conversation::ToolCallNumbers& numbers, std::string_view id) {
  // The numbering covers every id looked up here; a miss is a fault of ours.
  const std::uint64_t* number = numbers.find(id);
  if (number == nullptr) throw std::out_of_range("tool call id without a number");
  return *number;
}

// Whether `joins` describes how the template writes this message's items
// (the other messages never have two items back to back).
template <class Msg>
bool joins_apply(ContentJoins joins, const Msg& message) {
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

// The lists convert_content fills for one message, kept from message to
// message so that their room is allocated once.
struct ContentScratch {
  std::vector<ConvertedItem> items;
  std::vector<std::size_t> chain;  // positions in `items`
  std::vector<std::string_view> texts;
  std::vector<CitationInsertInfo> inserts;
  std::vector<std::size_t> group_keys;
};

// Escapes the texts of `scratch.items` that are to be escaped into `out`
// (item k to out[k]), each chain of items that the template writes back to
// back together, and inserts the citation tags.
template <class Msg>
void escape_items(const Msg& message, const EscapeTable& table, ContentJoins joins,
                  ContentScratch& scratch, std::span<TemplateContent> out,
                  TemplateMessages& model) {
  const std::vector<ConvertedItem>& items = scratch.items;
  const std::size_t count = message.content.size();
  // Only escaped texts carry citation tags. A text that neither escaping
  // nor tags change stays a view of the message's own.
  auto store = [&](std::size_t k, std::optional<std::string> escaped) {
    const std::string_view text = escaped ? std::string_view(*escaped) : items[k].text;
    citation_inserts(message.citations, items[k].position, count, scratch.inserts,
                     scratch.group_keys);
    if (!scratch.inserts.empty()) {
      append_text_with_citation(model.texts.draft(), text, scratch.inserts);
      out[k].data = model.texts.keep_draft();
    } else {
      out[k].data = escaped ? keep(model, *escaped) : text;
    }
  };
  std::vector<std::size_t>& chain = scratch.chain;
  std::vector<std::string_view>& texts = scratch.texts;
  chain.clear();
  auto escape_chain = [&] {
    if (chain.size() == 1) {
      store(chain[0], escape_if_needed(items[chain[0]].text, table));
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
      if (item.escaped) store(k, escape_if_needed(item.text, table));
    } else if (item.escaped) {
      chain.push_back(k);
    } else if (!out[k].data.empty()) {
      escape_chain();  // a verbatim text between parts its neighbours
    }
  }
  escape_chain();
}

// Content of a message of any role but tool, appended to `out`.
template <class Msg>
Result<Unit, QuenlaError> convert_content(const Msg& message, const EscapeTable& table,
                                          ContentJoins joins, std::vector<TemplateContent>& out,
                                          TemplateMessages& model, ContentScratch& scratch) {
  const std::size_t first = out.size();
  std::vector<ConvertedItem>& items = scratch.items;
  items.clear();
  for (std::size_t j = 0; j < message.content.size(); ++j) {
    const auto& item = message.content[j];
    auto view = [](const auto& text) {
      return text ? std::string_view(*text) : std::string_view();
    };
    switch (item.type) {
      case ContentType::Unknown:
        break;
      case ContentType::Text:
        if (message.role == Role::System) {
          out.push_back({TemplateContent::Type::Text, view(item.text)});
          items.push_back({item.type, j, false, {}});
        } else {
          out.push_back({TemplateContent::Type::Text, {}});
          items.push_back({item.type, j, true, view(item.text)});
        }
        break;
      case ContentType::Thinking:
        out.push_back({TemplateContent::Type::Thinking, {}});
        items.push_back({item.type, j, true, view(item.thinking)});
        break;
      case ContentType::Image:
        out.push_back(
            {TemplateContent::Type::Image, item.image ? placeholder_of(item) : std::string_view()});
        items.push_back({item.type, j, false, {}});
        break;
      case ContentType::Document:
        return Err(invalid("content type object is not supported for non-tool messages"));
      case ContentType::Multipart:
        return Err(invalid("content type multipart is not supported for non-tool messages"));
    }
  }
  escape_items(message, table, joins, scratch, std::span(out).subspan(first), model);
  return Unit{};
}

}  // namespace

Result<JsonValue, QuenlaError> parse_tool_call_parameters(std::string_view text) {
  auto parsed = json::parse_json(text);
  if (!parsed) return Err(QuenlaError::json(std::move(parsed).error()));
  return std::move(parsed).value();
}

Result<Unit, QuenlaError> tool_content_item_to_template(const Content& item,
                                                        const EscapeTable& table,
                                                        TemplateMessages& model,
                                                        std::vector<ToolDocument>& out) {
  return tool_item(item, table, model, ToolCallForm::Value, false, out);
}

Result<Unit, QuenlaError> append_tool_document_text(std::string& out,
                                                    const ToolDocument& document) {
  switch (document.type) {
    case ToolDocument::Type::Text:
      append_single_member(out, "content", document.text);
      break;
    case ToolDocument::Type::Image:
      append_single_member(out, "image_content", document.text);
      break;
    case ToolDocument::Type::Document: {
      auto written = json::append_canonical_json(out, *document.document);
      if (!written) return Err(QuenlaError::json(std::move(written).error()));
      break;
    }
    case ToolDocument::Type::DocumentText:
      out += document.text;
      break;
    case ToolDocument::Type::DocumentValue: {
      auto written = json::append_canonical_json(out, tool_document_value(document));
      if (!written) return Err(QuenlaError::json(std::move(written).error()));
      break;
    }
    case ToolDocument::Type::Multipart:
      out += '[';
      for (std::size_t i = 0; i < document.parts.size(); ++i) {
        if (i > 0) out += ", ";
        auto part = append_tool_document_text(out, document.parts[i]);
        if (!part) return part;
      }
      out += ']';
      break;
  }
  return Unit{};
}

JsonValue tool_document_value(const ToolDocument& document) {
  switch (document.type) {
    case ToolDocument::Type::Text:
      return single_member("content", document.text);
    case ToolDocument::Type::Image:
      return single_member("image_content", document.text);
    case ToolDocument::Type::Document:
      return *document.document;
    case ToolDocument::Type::DocumentText:  // canonical text, which parses
      return json::parse_json(document.text).value();
    case ToolDocument::Type::DocumentValue: {  // dicts of plain values, which have one
      JsonValue value;
      if (!document.value.to_json(value)) throw std::logic_error("a document without JSON form");
      return value;
    }
    case ToolDocument::Type::Multipart:
      break;
  }
  JsonValue parts = JsonValue::array();
  auto& items = parts.get_ref<JsonValue::array_t&>();
  items.reserve(document.parts.size());
  for (const ToolDocument& part : document.parts) items.push_back(tool_document_value(part));
  return parts;
}

std::string build_text_with_citation(std::string_view text,
                                     std::vector<CitationInsertInfo> inserts) {
  std::string out;
  append_text_with_citation(out, text, inserts);
  return out;
}

void TextStore::grow(std::size_t at_least) {
  // Blocks double from 4 KiB to 64 KiB: a short conversation takes one
  // small block, a long one few large ones. A longer text has its own.
  constexpr std::size_t kFirst = 4096, kLargest = 65536;
  const std::size_t doubled = kFirst << std::min<std::size_t>(blocks_.size(), 4);
  const std::size_t size = std::max(at_least, std::min(doubled, kLargest));
  next_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
  room_ = size;
}

TemplateMessages::~TemplateMessages() {
  for (TemplateMessage& message : messages) {
    for (TemplateToolCall& call : message.tool_calls) json::free_members(call.parameters);
  }
  for (JsonObject& document : documents) json::free_members(document);
}

void append_tool_call_text_head(std::string& out, std::uint64_t number, std::string_view name) {
  using namespace std::string_view_literals;
  char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  out += "{\"tool_call_id\": \""sv;
  out.append(digits, end);
  out += "\", \"tool_name\": \""sv;
  json::append_json_escaped(out, name);
  out += "\", \"parameters\": "sv;
}

namespace {

template <class Messages>
Result<TemplateMessages, QuenlaError> model_of(const Messages& messages,
                                               const std::vector<JsonObject>& documents,
                                               const EscapeTable& table, ContentJoins joins,
                                               ToolCallForm form) {
  // Numbered as PromptRenderIds numbers them: from 1 after the pseudo tool
  // call of the top-level documents.
  const auto numbers = conversation::tool_call_numbers(messages, documents.empty() ? 0 : 1);
  // Which numbers a chatbot message has called already: an id is a number.
  const std::uint64_t first = documents.empty() ? 0 : 1;
  std::vector<bool> called(numbers.size() + first);
  std::vector<std::uint64_t> call_numbers;  // those of the current message's calls
  TemplateMessages model;
  std::vector<TemplateMessage>& entries = model.messages;
  entries.reserve(messages.size());
  // Tool-call number to its position in the tool results of the tool entry
  // that last filed one under it; the numbers are dense, so a vector serves.
  struct Slot {
    std::size_t entry = std::numeric_limits<std::size_t>::max();
    std::size_t result = 0;
  };
  std::vector<Slot> slots(called.size());
  ContentScratch scratch;

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    if (message.role == Role::Tool) {
      if (!message.tool_call_id) {
        return Err(invalid("tool message[" + std::to_string(i) + "] missing tool_call_id"));
      }
      const std::uint64_t number = number_of(numbers, *message.tool_call_id);
      if (entries.empty() || entries.back().role != Role::Tool) {
        entries.push_back({Role::Tool, {}, {}, {}});
      }
      auto& results = entries.back().tool_results;
      Slot& slot = slots[number];
      if (slot.entry != entries.size() - 1) {
        slot = {entries.size() - 1, results.size()};
        results.push_back({number, {}});
      }
      auto& result_documents = results[slot.result].documents;
      result_documents.reserve(result_documents.size() + message.content.size());
      for (const auto& item : message.content) {
        auto converted = tool_item(item, table, model, form, false, result_documents);
        if (!converted) return Err(std::move(converted).error());
      }
      continue;
    }

    call_numbers.clear();
    if (message.role == Role::Chatbot) {
      for (const auto& call : message.tool_calls) {
        if (call.id.empty()) return Err(invalid(message_label(i) + " has tool call with empty id"));
        const std::uint64_t number = number_of(numbers, call.id);
        if (called[number]) {
          return Err(
              invalid(message_label(i) + " has duplicate tool call id: " + std::string(call.id)));
        }
        called[number] = true;
        call_numbers.push_back(number);
      }
    } else if (!message.tool_calls.empty()) {
      return Err(invalid("tool calls are only supported for chatbot/assistant messages"));
    }

    TemplateMessage entry;
    entry.role = message.role;
    entry.content.reserve(message.content.size());
    auto content = convert_content(message, table, joins, entry.content, model, scratch);
    if (!content) return Err(std::move(content).error());
    entry.tool_calls.reserve(message.tool_calls.size());
    for (std::size_t k = 0; k < message.tool_calls.size(); ++k) {
      const auto& call = message.tool_calls[k];
      TemplateToolCall& made = entry.tool_calls.emplace_back();
      made.number = call_numbers[k];
      made.name = call.name;
      if (form == ToolCallForm::Text) {
        std::string& text = model.texts.draft();
        append_tool_call_text_head(text, made.number, call.name);
        auto written = json::append_canonical_json_of_text(text, call.parameters);
        if (!written) return Err(QuenlaError::json(std::move(written).error()));
        text += '}';
        made.text = model.texts.keep_draft();
      } else {
        auto parameters = parse_tool_call_parameters(call.parameters);
        if (!parameters) return Err(std::move(parameters).error());
        made.parameters = std::move(parameters).value();
      }
    }
    entries.push_back(std::move(entry));
  }
  return model;
}

}  // namespace

Result<TemplateMessages, QuenlaError> messages_to_template(MessageSource messages,
                                                           const std::vector<JsonObject>& documents,
                                                           const EscapeTable& table,
                                                           ContentJoins joins, ToolCallForm form) {
  return messages.visit([&](const auto& m) { return model_of(m, documents, table, joins, form); });
}

}  // namespace quenla::templating
