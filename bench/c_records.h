// Shared by the render benchmarks: the C records of a rendering, made from
// its options as JSON (the form the Python module reads), so that a
// benchmark can call quenla_render_vlr3/4/5 as a C caller does. The records
// point into storage that this object owns; it must outlive every call that
// reads them and must not be copied.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "json/json.h"
#include "quenla.h"

namespace quenla::bench {

// Builds the C option records once, in the constructor, from a JSON object of options. Every
// pointer in v3_ and v4_ points into the containers below, including the pointers inside nested
// messages, contents, tool calls and citations. The two records share the same arrays and texts.
// Only the constructor adds to the containers, so the pointers stay valid as long as this object
// lives.
class CRecords {
 public:
  // `options`: a JSON object of RenderVlr3Options or RenderVlr4Options keys.
  explicit CRecords(const json::JsonValue& options) {
    using json::JsonValue;
    // A missing key gives this empty array, so the loops over that key run zero times instead of
    // failing.
    const JsonValue empty_list = JsonValue::array();
    auto list = [&](const char* key) -> const JsonValue& {
      auto it = options.find(key);
      return it != options.end() ? *it : empty_list;
    };
    // messages_ may reallocate while it is filled. This is safe because its data() pointer is
    // taken only after the loop, further down.
    for (const JsonValue& message : list("messages")) messages_.push_back(message_of(message));
    for (const JsonValue& document : list("documents")) documents_.push_back(json_text(document));
    for (const JsonValue& tool : list("available_tools")) {
      tools_.push_back({keep(tool.at("name").get<std::string>()),
                        keep(tool.at("description").get<std::string>()),
                        json_text(tool.at("parameters"))});
    }
    // An absent key or a non-string value gives nullptr rather than an empty string, so the C side
    // can tell "not given" from "". Only the two template fields turn nullptr into "".
    auto text = [&](const char* key) -> const char* {
      auto it = options.find(key);
      return it != options.end() && it->is_string() ? keep(it->get<std::string>()) : nullptr;
    };
    // A missing key reads as false.
    auto flag = [&](const char* key) { return options.value(key, false); };
    // Any value present is written as JSON text, whatever its kind. An absent key gives nullptr.
    auto object_text = [&](const char* key) -> const char* {
      auto it = options.find(key);
      return it != options.end() ? json_text(*it) : nullptr;
    };
    const char* liquid = text("template");
    const char* jinja = text("template_jinja");

    // The data() pointers are read only after every push_back into messages_, documents_ and
    // tools_. A pointer taken earlier could dangle after a reallocation.
    v4_.messages = messages_.data();
    v4_.messages_len = messages_.size();
    v4_.template_id = text("template_id");
    v4_.template_ = liquid != nullptr ? liquid : "";
    v4_.template_jinja = jinja != nullptr ? jinja : "";
    v4_.use_jinja = flag("use_jinja");
    v4_.dev_instruction = text("dev_instruction");
    v4_.platform_instruction = text("platform_instruction");
    v4_.documents = documents_.data();
    v4_.documents_len = documents_.size();
    v4_.available_tools = tools_.data();
    v4_.available_tools_len = tools_.size();
    v4_.response_prefix = text("response_prefix");
    v4_.json_schema = text("json_schema");
    v4_.json_mode = flag("json_mode");
    v4_.additional_template_fields = object_text("additional_template_fields");
    v4_.escaped_special_tokens = object_text("escaped_special_tokens");

    // Each field is copied from v4_, so both records point at the same storage.
    // platform_instruction is set only on v4_.
    v3_.messages = v4_.messages;
    v3_.messages_len = v4_.messages_len;
    v3_.template_id = v4_.template_id;
    v3_.template_ = v4_.template_;
    v3_.template_jinja = v4_.template_jinja;
    v3_.use_jinja = v4_.use_jinja;
    v3_.dev_instruction = v4_.dev_instruction;
    v3_.documents = v4_.documents;
    v3_.documents_len = v4_.documents_len;
    v3_.available_tools = v4_.available_tools;
    v3_.available_tools_len = v4_.available_tools_len;
    v3_.response_prefix = v4_.response_prefix;
    v3_.json_schema = v4_.json_schema;
    v3_.json_mode = v4_.json_mode;
    v3_.additional_template_fields = v4_.additional_template_fields;
    v3_.escaped_special_tokens = v4_.escaped_special_tokens;
  }
  CRecords(const CRecords&) = delete;
  CRecords& operator=(const CRecords&) = delete;

  const CRenderVlr3Options& vlr3() const { return v3_; }
  const CRenderVlr4Options& vlr4() const { return v4_; }
  // A caller may change fields through these overloads. Any text it sets there is its own to keep
  // alive for the call.
  CRenderVlr3Options& vlr3() { return v3_; }
  CRenderVlr4Options& vlr4() { return v4_; }
  std::size_t message_count() const { return messages_.size(); }

 private:
  // The string moves into texts_. emplace_back at either end of a deque leaves the earlier
  // elements where they are, so c_str() pointers handed out before stay valid.
  const char* keep(std::string text) { return texts_.emplace_back(std::move(text)).c_str(); }
  const char* json_text(const json::JsonValue& value) {
    return keep(json::write_json(value).value());
  }

  // Returns the role's index in kRoles; for example, "chatbot" gives 3. A role not in the list
  // gives 0, the same as "unknown".
  static std::int32_t role_number(const std::string& role) {
    static const char* const kRoles[] = {"unknown", "system", "user", "chatbot", "tool"};
    for (std::int32_t i = 0; i < 5; ++i) {
      if (role == kRoles[i]) return i;
    }
    return 0;
  }
  // Works like role_number: for example, "document" gives 4, and an unlisted type gives 0.
  static std::int32_t content_type_number(const std::string& type) {
    static const char* const kTypes[] = {"unknown", "text",     "thinking",
                                         "image",   "document", "multipart"};
    for (std::int32_t i = 0; i < 6; ++i) {
      if (type == kTypes[i]) return i;
    }
    return 0;
  }

  // A field is set only when its JSON value has the expected kind. Every other field keeps the
  // zero value that CContent c{} gives it.
  CContent content_of(const json::JsonValue& item) {
    CContent c{};
    c.type = content_type_number(item.at("type").get<std::string>());
    if (auto it = item.find("text"); it != item.end() && it->is_string()) {
      c.text = keep(it->get<std::string>());
    }
    if (auto it = item.find("thinking"); it != item.end() && it->is_string()) {
      c.thinking = keep(it->get<std::string>());
    }
    if (auto it = item.find("image"); it != item.end() && it->is_object()) {
      c.image =
          &images_.emplace_back(CImage{keep(it->at("template_placeholder").get<std::string>())});
    }
    if (auto it = item.find("document"); it != item.end() && it->is_object()) {
      c.document = json_text(*it);
    }
    if (auto it = item.find("multipart"); it != item.end() && it->is_array()) {
      // The recursive calls may add more lists to content_lists_. A reference to a deque element
      // stays valid through emplace_back, so `parts` can still be filled afterwards.
      auto& parts = content_lists_.emplace_back();
      for (const auto& part : *it) parts.push_back(content_of(part));
      c.multipart = parts.data();
      c.multipart_len = parts.size();
    }
    return c;
  }

  CMessage message_of(const json::JsonValue& message) {
    CMessage m{};
    m.role = role_number(message.at("role").get<std::string>());
    if (auto it = message.find("content"); it != message.end()) {
      auto& items = content_lists_.emplace_back();
      for (const auto& item : *it) items.push_back(content_of(item));
      m.content = items.data();
      m.content_len = items.size();
    }
    if (auto it = message.find("tool_calls"); it != message.end()) {
      auto& calls = call_lists_.emplace_back();
      for (const auto& call : *it) {
        // Parameters are read as a string, so each call's parameters must already be JSON text in
        // the options.
        calls.push_back({keep(call.at("id").get<std::string>()),
                         keep(call.at("name").get<std::string>()),
                         keep(call.at("parameters").get<std::string>())});
      }
      m.tool_calls = calls.data();
      m.tool_calls_len = calls.size();
    }
    if (auto it = message.find("tool_call_id"); it != message.end() && it->is_string()) {
      m.tool_call_id = keep(it->get<std::string>());
    }
    if (auto it = message.find("citations"); it != message.end()) {
      auto& citations = citation_lists_.emplace_back();
      for (const auto& citation : *it) {
        CFilterCitation c{};
        c.start_index = citation.at("start_index").get<std::size_t>();
        c.end_index = citation.at("end_index").get<std::size_t>();
        // The C record's text field is a non-const char*, but the bytes stay owned by texts_.
        c.text = const_cast<char*>(keep(citation.at("text").get<std::string>()));
        c.is_thinking = citation.at("is_thinking").get<bool>();
        auto& sources = source_lists_.emplace_back();
        for (const auto& source : citation.at("sources")) {
          // The index list is stored in index_lists_ so that the pointer to its data outlives this
          // loop.
          auto& indices = index_lists_.emplace_back(
              source.at("tool_result_indices").get<std::vector<std::size_t>>());
          sources.push_back(
              {source.at("tool_call_index").get<std::size_t>(), indices.data(), indices.size()});
        }
        c.sources = sources.data();
        c.sources_len = sources.size();
        citations.push_back(c);
      }
      m.citations = citations.data();
      m.citations_len = citations.size();
    }
    return m;
  }

  // Deques: their elements never move, so the pointers stay valid.
  std::deque<std::string> texts_;
  std::deque<CImage> images_;
  std::deque<std::vector<CContent>> content_lists_;
  std::deque<std::vector<CToolCall>> call_lists_;
  std::deque<std::vector<CFilterCitation>> citation_lists_;
  std::deque<std::vector<CSource>> source_lists_;
  std::deque<std::vector<std::size_t>> index_lists_;
  // These three vectors hand their data() pointers to v4_. Adding to them after the constructor
  // could move their elements and leave those pointers dangling.
  std::vector<CMessage> messages_;
  std::vector<const char*> documents_;
  std::vector<CTool> tools_;
  // Both records start zeroed, so any field the constructor does not set stays null or zero.
  CRenderVlr3Options v3_{};
  CRenderVlr4Options v4_{};
};

}  // namespace quenla::bench
