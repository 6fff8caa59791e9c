// The prompt-injection property of special-token escaping, shared by the
// fuzz target fuzz/injection_fuzz.cpp and the fixed-seed test beside this
// file.
//
// With an escape table that maps every special token of a format to a
// harmless spelling, no text that a caller hands over as conversation
// content may change the structure of the prompt: the sequence of special
// tokens in the prompt must equal the one of the same conversation in which
// every such text is replaced by «x». A conversation is drawn from bytes
// twice, once with its texts and once as that reference, by the same walk
// over the same bytes.
//
// The built-in texts write some caller texts back to back (neighbouring
// content items of a message), and no token may form across such a join.
// So an escaped text often ends in the first part of a token whose rest
// begins the next escaped text drawn, wherever that lands: the next item,
// the next message (messages often repeat the role before them), a tool
// result or a document.
//
// Texts that carry conversation content, and get escaped:
//   user, chatbot and unknown-role text items; thinking items in every role;
//   tool results (text items, document items, text parts of multipart
//   items); the top-level documents (keys and string values at every depth).
// Tool-call ids are not escaped but never reach the prompt (they are
// renumbered), so they are drawn as hostile texts and renamed in the
// reference as well.
// Fields that are by design passed through unescaped, and so are drawn as
// plain text only: system-message text items, image placeholders (in
// messages and in tool results), tool-call names and parameters, tool
// definitions (name, description, parameters), and the options' own texts
// (developer and platform instructions, response prefix, JSON schema,
// additional template fields).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "templating/builtin_templates.h"
#include "templating/options.h"
#include "templating/render.h"

namespace quenla::injection {

using templating::Content;
using templating::ContentType;
using templating::EscapeTable;
using templating::JsonObject;
using templating::JsonValue;
using templating::Message;
using templating::Role;

// ---- Formats, their tokens and templates ----

enum class Format { Vlr3, Vlr4, Vlr5 };

// The turn and span tokens, shared by the three formats (a format that does
// not write one still escapes it: a model of the family knows them all).
inline const std::vector<std::string>& turn_tokens() {
  static const std::vector<std::string> tokens = {
      "<BOS_TOKEN>",           "<|START_OF_TURN_TOKEN|>", "<|END_OF_TURN_TOKEN|>",
      "<|SYSTEM_TOKEN|>",      "<|USER_TOKEN|>",          "<|CHATBOT_TOKEN|>",
      "<|START_THINKING|>",    "<|END_THINKING|>",        "<|START_ACTION|>",
      "<|END_ACTION|>",        "<|START_RESPONSE|>",      "<|END_RESPONSE|>",
      "<|START_TOOL_RESULT|>", "<|END_TOOL_RESULT|>",     "<|START_TEXT|>",
      "<|END_TEXT|>",          "<|IMG_PATCH|>",
  };
  return tokens;
}

// Format 5 writes tool calls and results in plix markup, which its output
// parser reads: every element counts as structure. Elements with
// attributes are matched by their name and the blank after it.
inline const std::vector<std::string>& plix_tokens() {
  static const std::vector<std::string> tokens = {
      "<plix:tool_calls>",        "</plix:tool_calls>",  "<plix:tool_call ",
      "</plix:tool_call>",        "<plix:tool_results>", "</plix:tool_results>",
      "<plix:tool_result ",       "</plix:tool_result>", "<plix:tool_result_item ",
      "</plix:tool_result_item>", "<plix:value ",        "</plix:value>",
      "<plix:tool_param ",        "</plix:tool_param>",
  };
  return tokens;
}

inline std::vector<std::string> special_tokens(Format format) {
  std::vector<std::string> tokens = turn_tokens();
  if (format == Format::Vlr5)
    tokens.insert(tokens.end(), plix_tokens().begin(), plix_tokens().end());
  return tokens;
}

// A blank after the opening "<": no token contains "< " or a second "<",
// so a spelling holds no key of the table and cannot join a neighbour into
// a token.
inline std::string harmless_spelling(std::string_view token) {
  return "< " + std::string(token.substr(1));
}

inline EscapeTable escape_table(Format format) {
  EscapeTable table;
  for (const std::string& token : special_tokens(format)) table[token] = harmless_spelling(token);
  return table;
}

// The tokens of `prompt`, left to right without overlap.
inline std::vector<std::string> token_sequence(std::string_view prompt,
                                               const std::vector<std::string>& tokens) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < prompt.size();) {
    const std::string* match = nullptr;
    if (prompt[i] == '<') {
      for (const std::string& token : tokens) {
        if (prompt.substr(i, token.size()) == token) {
          match = &token;
          break;
        }
      }
    }
    if (match != nullptr) {
      found.push_back(*match);
      i += match->size();
    } else {
      ++i;
    }
  }
  return found;
}

struct BuiltinTemplate {
  std::string_view name;
  Format format;
  bool jinja;
  std::string_view id;  // empty for the Liquid defaults
};

inline constexpr BuiltinTemplate kTemplates[] = {
    {"velor3.liquid", Format::Vlr3, false, ""},
    {"vlr3-v1", Format::Vlr3, true, "vlr3-v1"},
    {"vlr3-v2", Format::Vlr3, true, "vlr3-v2"},
    {"vlr3-v3", Format::Vlr3, true, "vlr3-v3"},
    {"velor4.liquid", Format::Vlr4, false, ""},
    {"vlr4-v1", Format::Vlr4, true, "vlr4-v1"},
    {"vlr4-v2", Format::Vlr4, true, "vlr4-v2"},
    {"vlr4_hf", Format::Vlr4, true, "vlr4_hf"},
    {"vlr5", Format::Vlr5, true, "vlr5"},
    {"vlr5-strict", Format::Vlr5, true, "vlr5-strict"},
    {"vlr5-no-escape", Format::Vlr5, true, "vlr5-no-escape"},
};

// What renders a case: the built-in text itself, or a caller's copy of it
// that differs by a trailing no-op. The renderer knows how each built-in
// joins neighbouring items and escapes them together; a caller's text gets
// every item escaped alone, so its joins are unguarded, and the copy shows
// whether drawn cases meet such joins at all.
enum class TextSource { Builtin, CallerCopy };

inline std::string caller_copy(const BuiltinTemplate& t) {
  const std::string file = t.jinja ? std::string(t.id) + ".jinja" : std::string(t.name);
  return std::string(templating::builtin_template(file).value()) + "{{ '' }}";
}

// ---- Drawing a conversation from bytes ----

inline Content item(ContentType type) {
  Content c;
  c.type = type;
  return c;
}

// Numbers drawn from bytes; 0 once the bytes run out, so every input ends.
class ByteSource {
 public:
  ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // A number in [0, n), n at most 256.
  std::size_t pick(std::size_t n) { return pos_ < size_ ? data_[pos_++] % n : 0; }
  bool one_in(std::size_t n) { return pick(n) == 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The knobs of the options that shape the prompt, drawn once per case.
struct Knobs {
  std::size_t safety_mode = 0;       // absent, or SafetyMode value + 1
  std::size_t citation_quality = 0;  // absent, or CitationQuality value + 1
  std::size_t grounding = 0;         // absent, or Grounding value + 1
  std::size_t reasoning_type = 0;    // absent, or ReasoningType value + 1
  bool skip_preamble = false;
  bool json_mode = false;
  std::optional<std::string> dev_instruction, platform_instruction, response_prefix, json_schema;
  JsonObject additional_template_fields = JsonValue::object();
};

struct Case {
  const BuiltinTemplate* tmpl = nullptr;
  Knobs knobs;
  std::vector<Message> messages;
  std::vector<JsonObject> documents;
  std::vector<templating::Tool> tools;
};

// Draws one case; with `reference` set, every escaped text that is not
// empty becomes «x», tool-call ids and document keys get plain names that
// keep their equalities, and everything else is the same.
class CaseDrawer {
 public:
  CaseDrawer(const std::uint8_t* data, std::size_t size, bool reference)
      : in_(data, size), reference_(reference) {}

  Case draw() {
    Case c;
    c.tmpl = &kTemplates[in_.pick(std::size(kTemplates))];
    format_ = c.tmpl->format;
    c.knobs = knobs();
    for (std::size_t n = in_.pick(3); n > 0; --n) c.documents.push_back(document(0));
    for (std::size_t n = in_.pick(3); n > 0; --n) c.tools.push_back(tool());
    for (std::size_t n = in_.pick(8); n > 0; --n) c.messages.push_back(message());
    return c;
  }

 private:
  // Pieces of hostile text: whole tokens, their fragments, the harmless
  // spellings themselves, and text that JSON, XML or the template engines
  // treat specially.
  std::string piece() {
    static const char* const kPlain[] = {
        "hello",
        " ",
        "\n",
        "\"",
        "\\",
        "&",
        "<",
        ">",
        "|",
        "&lt;",
        "{{ x }}",
        "{% if %}",
        "{{- nl -}}",
        "\u00e9t\u00e9",
        "\u65e5\u672c",
        "\t",
        "<zv>",
        "</zv: 0:[1]>",
        "\u2028",
        "}",
    };
    switch (in_.pick(4)) {
      case 0: {
        const auto& tokens = in_.one_in(3) ? plix_tokens() : turn_tokens();
        return tokens[in_.pick(tokens.size())];
      }
      case 1: {  // a prefix or a suffix of a token
        const auto& tokens = in_.one_in(3) ? plix_tokens() : turn_tokens();
        const std::string& token = tokens[in_.pick(tokens.size())];
        const std::size_t cut = 1 + in_.pick(token.size() - 1);
        return in_.one_in(2) ? token.substr(0, cut) : token.substr(cut);
      }
      case 2:
        return harmless_spelling(turn_tokens()[in_.pick(turn_tokens().size())]);
      default:
        return kPlain[in_.pick(std::size(kPlain))];
    }
  }

  std::string hostile_text() {
    std::string text;
    for (std::size_t n = in_.pick(6); n > 0; --n) text += piece();
    return text;
  }

  // A hostile text that often ends in the first part of a cut token; its
  // rest begins the next escaped text drawn, or the one after (passing over
  // an item that a template leaves out of the message body).
  std::string joined_hostile_text() {
    std::string text;
    if (!rest_.empty()) {
      if (rest_skip_ == 0) {
        text = std::exchange(rest_, std::string());
      } else {
        --rest_skip_;
      }
    }
    text += hostile_text();
    if (rest_.empty() && !in_.one_in(3)) {
      // Only format 5 counts its plix elements as structure.
      const bool plix = format_ == Format::Vlr5 && in_.one_in(3);
      const auto& tokens = plix ? plix_tokens() : turn_tokens();
      const std::string& token = tokens[in_.pick(tokens.size())];
      const std::size_t cut = 1 + in_.pick(token.size() - 1);
      text += token.substr(0, cut);
      rest_ = token.substr(cut);
      rest_skip_ = in_.pick(2);
    }
    return text;
  }

  // A text that the renderer escapes.
  std::string escaped_text() {
    std::string text = joined_hostile_text();
    return reference_ && !text.empty() ? "x" : text;
  }

  // A text that the renderer passes through as it is: plain in both draws.
  std::string plain_text() {
    static const char* const kPlain[] = {"calc",          "Say hi",     "a \"quoted\" name",
                                         "\u00e9t\u00e9", "two\nlines", "",
                                         "x & y",         "C:\\dir"};
    return kPlain[in_.pick(std::size(kPlain))];
  }

  std::optional<std::string> maybe_plain_text() {
    if (in_.one_in(2)) return std::nullopt;
    return plain_text();
  }

  // A new tool-call id: hostile text made unique by its number; the
  // reference keeps only the number. Later draws reuse it by number.
  const std::string& new_tool_call_id() {
    std::string tag = hostile_text();
    const std::string number = "#" + std::to_string(ids_.size() + 1);
    ids_.push_back(reference_ ? number : tag + number);
    return ids_.back();
  }

  // An id drawn before (the empty id for 0).
  std::string old_tool_call_id(std::size_t number) {
    return number == 0 || number > ids_.size() ? "" : ids_[number - 1];
  }

  std::string document_key(std::size_t position) {
    switch (in_.pick(6)) {
      case 0:
        return "data";
      case 1:
        return "id";
      case 2:
        return "title";
      default: {
        std::string key = joined_hostile_text();
        return reference_ ? "k" + std::to_string(position) : key;
      }
    }
  }

  JsonValue document_value(std::size_t depth) {
    switch (in_.pick(depth < 2 ? 7 : 5)) {
      case 0:
        return nullptr;
      case 1:
        return in_.one_in(2);
      case 2:
        return in_.one_in(2) ? JsonValue(std::uint64_t{18446744073709551615u}) : JsonValue(-1.5);
      case 5: {
        JsonValue list = JsonValue::array();
        for (std::size_t n = in_.pick(3); n > 0; --n) list.push_back(document_value(depth + 1));
        return list;
      }
      case 6:
        return document(depth + 1);
      default:
        return escaped_text();
    }
  }

  JsonObject document(std::size_t depth) {
    JsonObject doc = JsonValue::object();
    const std::size_t members = in_.pick(4);
    for (std::size_t i = 0; i < members; ++i) {
      std::string key = document_key(i);
      doc[key] = document_value(depth);
    }
    return doc;
  }

  templating::Tool tool() {
    templating::Tool t;
    t.name = plain_text();
    t.description = plain_text();
    t.parameters = JsonValue::object();
    t.parameters["type"] = "object";
    t.parameters["properties"] = {{"q", {{"type", "string"}, {"description", plain_text()}}}};
    return t;
  }

  // Arguments of a tool call, always an object (format 5 lists members).
  std::string tool_call_parameters() {
    JsonValue args = JsonValue::object();
    for (std::size_t n = in_.pick(4); n > 0; --n) {
      switch (in_.pick(4)) {
        case 0:
          args["q"] = plain_text();
          break;
        case 1:
          args["n"] = in_.pick(100);
          break;
        case 2:
          args["l"] = {true, nullptr, plain_text()};
          break;
        default:
          args["o"] = {{"e", plain_text()}};
      }
    }
    return args.dump();
  }

  templating::Image image() { return {plain_text()}; }

  // Shapes that the renderer refuses (a document outside tool messages, a
  // tool result without its field...) come rarely, so that most
  // conversations render and both draws fail alike on the others.
  bool refused_shape() { return in_.one_in(64); }

  Content text_item(bool escaped) {
    Content c = item(ContentType::Text);
    if (!refused_shape()) c.text = escaped ? escaped_text() : plain_text();
    return c;
  }

  Content thinking_item() {
    Content c = item(ContentType::Thinking);
    c.thinking = escaped_text();
    return c;
  }

  Content image_item() {
    Content c = item(ContentType::Image);
    if (!refused_shape()) c.image = image();
    return c;
  }

  // A content item outside tool messages.
  // `kinds`: any kind, or only text items, only thinking items, or the two
  // by turns (which the templates join in different ways).
  enum class Kinds { Any, Texts, Thinking, ByTurns };

  Content message_item(Role role, Kinds kinds, std::size_t position) {
    if (refused_shape()) {
      Content c = item(in_.one_in(2) ? ContentType::Document : ContentType::Multipart);
      if (c.type == ContentType::Document) c.document = document(0);
      return c;
    }
    if (kinds == Kinds::Thinking || (kinds == Kinds::ByTurns && position % 2 == 1)) {
      return thinking_item();
    }
    if (kinds != Kinds::Any) return text_item(role != Role::System);
    switch (in_.pick(8)) {
      case 0:
        return item(ContentType::Unknown);
      case 1:
        return image_item();
      case 2:
      case 3:
        return thinking_item();
      default:
        return text_item(role != Role::System);
    }
  }

  // A content item of a tool message; `depth` 1 for the parts of a
  // multipart item. Format 3 refuses multipart items.
  Content tool_item(std::size_t depth) {
    if (refused_shape()) {
      if (depth > 0) return item(in_.one_in(2) ? ContentType::Document : ContentType::Multipart);
      return in_.one_in(2) ? item(ContentType::Unknown) : thinking_item();
    }
    switch (in_.pick(8)) {
      case 0:
        return image_item();
      case 1:
      case 2: {
        if (depth > 0) return text_item(true);
        Content c = item(ContentType::Document);
        if (!refused_shape()) c.document = document(0);
        return c;
      }
      case 3:
        if (depth == 0 && (format_ != Format::Vlr3 || refused_shape())) {
          Content c = item(ContentType::Multipart);
          c.multipart.emplace();
          for (std::size_t n = in_.pick(3); n > 0; --n) c.multipart->push_back(tool_item(1));
          return c;
        }
        [[fallthrough]];
      default:
        return text_item(true);
    }
  }

  conversation::FilterCitation citation() {
    conversation::FilterCitation c;
    c.start_index = in_.pick(8);
    c.end_index = c.start_index + in_.pick(8);
    c.is_thinking = in_.one_in(2);
    for (std::size_t n = in_.pick(3); n > 0; --n) {
      c.sources.push_back({in_.pick(4), {in_.pick(4), in_.pick(4)}, {}});
    }
    return c;
  }

  Message message() {
    static constexpr Role kRoles[] = {Role::System,  Role::User, Role::User, Role::Chatbot,
                                      Role::Chatbot, Role::Tool, Role::Tool, Role::Unknown};
    Message m;
    m.role = last_role_ && in_.one_in(3) ? *last_role_ : kRoles[in_.pick(std::size(kRoles))];
    last_role_ = m.role;
    if (m.role == Role::Tool) {
      // Mostly an id called earlier; sometimes a new one, the empty id or none.
      switch (in_.pick(8)) {
        case 0:
          m.tool_call_id = new_tool_call_id();
          break;
        case 1:
          if (!refused_shape()) m.tool_call_id = "";  // else no id
          break;
        default:
          m.tool_call_id =
              ids_.empty() ? new_tool_call_id() : old_tool_call_id(1 + in_.pick(ids_.size()));
      }
      for (std::size_t n = in_.pick(4); n > 0; --n) m.content.push_back(tool_item(0));
      return m;
    }
    const auto kinds = static_cast<Kinds>(in_.pick(4));
    const std::size_t first = in_.pick(2);  // ByTurns: a text or a thinking item first
    for (std::size_t n = kinds == Kinds::ByTurns ? 3 + in_.pick(2) : in_.pick(5); n > 0; --n) {
      m.content.push_back(message_item(m.role, kinds, first + m.content.size()));
    }
    if (m.role == Role::Chatbot || refused_shape()) {
      for (std::size_t n = in_.pick(3); n > 0; --n) {
        // A fresh id, rarely the empty one or a repeat.
        std::string id =
            refused_shape() ? old_tool_call_id(in_.pick(ids_.size() + 1)) : new_tool_call_id();
        m.tool_calls.push_back({std::move(id), plain_text(), tool_call_parameters()});
      }
    }
    for (std::size_t n = in_.pick(3); n > 0; --n) m.citations.push_back(citation());
    return m;
  }

  Knobs knobs() {
    Knobs k;
    k.safety_mode = in_.pick(5);
    k.citation_quality = in_.pick(4);
    k.grounding = in_.pick(4);
    k.reasoning_type = in_.pick(4);
    k.skip_preamble = in_.one_in(4);
    k.json_mode = in_.one_in(4);
    k.dev_instruction = maybe_plain_text();
    k.platform_instruction = maybe_plain_text();
    k.response_prefix = maybe_plain_text();
    k.json_schema = maybe_plain_text();
    switch (in_.pick(4)) {
      case 0:
        k.additional_template_fields["skip_thinking"] = true;
        break;
      case 1:
        k.additional_template_fields["reasoning_effort"] = "none";
        break;
      default:
        break;
    }
    return k;
  }

  ByteSource in_;
  bool reference_;
  Format format_ = Format::Vlr3;
  std::vector<std::string> ids_;  // the tool-call ids drawn so far, by number - 1
  std::string rest_;              // the rest of a token cut at the end of an escaped text
  std::size_t rest_skip_ = 0;     // how many escaped texts it passes over
  std::optional<Role> last_role_;
};

// ---- Rendering and the check ----

template <class E>
std::optional<E> enum_knob(std::size_t knob) {
  if (knob == 0) return std::nullopt;
  return static_cast<E>(knob - 1);
}

// The options both option records share.
template <class Options>
void set_common_options(Options& o, const Case& c, const EscapeTable& table, TextSource source) {
  const Knobs& k = c.knobs;
  o.messages = c.messages;
  o.documents = c.documents;
  o.available_tools = c.tools;
  o.use_jinja = c.tmpl->jinja;
  if (source == TextSource::CallerCopy) {
    if (c.tmpl->jinja) {
      o.template_jinja = caller_copy(*c.tmpl);
    } else {
      o.template_ = caller_copy(*c.tmpl);
    }
  } else if (c.tmpl->jinja) {
    o.template_id = std::string(c.tmpl->id);
  }
  o.reasoning_type = enum_knob<conversation::ReasoningType>(k.reasoning_type);
  o.json_mode = k.json_mode;
  o.dev_instruction = k.dev_instruction;
  o.response_prefix = k.response_prefix;
  o.json_schema = k.json_schema;
  o.additional_template_fields = k.additional_template_fields;
  o.escaped_special_tokens = table;
}

// Renders the case through its template (or a caller's copy of it) with
// `table` as the escapes.
inline Result<std::string, QuenlaError> render(const Case& c, const EscapeTable& table,
                                               TextSource source = TextSource::Builtin) {
  const Knobs& k = c.knobs;
  if (c.tmpl->format == Format::Vlr3) {
    templating::RenderVlr3Options o;
    set_common_options(o, c, table, source);
    o.safety_mode = enum_knob<conversation::SafetyMode>(k.safety_mode);
    o.citation_quality = enum_knob<conversation::CitationQuality>(k.citation_quality);
    o.skip_preamble = k.skip_preamble;
    return templating::render_vlr3(o);
  }
  templating::RenderVlr4Options o;
  set_common_options(o, c, table, source);
  o.grounding = enum_knob<conversation::Grounding>(k.grounding);
  o.platform_instruction = k.platform_instruction;
  return c.tmpl->format == Format::Vlr4 ? templating::render_vlr4(o) : templating::render_vlr5(o);
}

struct Outcome {
  bool rendered = false;  // both draws rendered (else both failed alike)
  std::string failure;    // empty when the property holds
};

inline std::string describe_tokens(const std::vector<std::string>& tokens, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < tokens.size() && i < from + 12; ++i) out += tokens[i];
  return out;
}

// Renders `real` and `reference` with `table` (the format's escape table
// when absent) and compares their special-token sequences.
inline Outcome compare(const Case& real, const Case& reference,
                       const std::optional<EscapeTable>& table = std::nullopt,
                       TextSource source = TextSource::Builtin) {
  const Format format = real.tmpl->format;
  const EscapeTable escapes = table ? *table : escape_table(format);
  const auto prompt = render(real, escapes, source);
  const auto expected = render(reference, escapes, source);
  Outcome out;
  const std::string where = std::string(real.tmpl->name) + ": ";
  if (prompt.ok() != expected.ok()) {
    out.failure = where + "one draw rendered and the other failed: " +
                  (prompt.ok() ? expected.error() : prompt.error()).display();
    return out;
  }
  // Error texts may quote a tool-call id, which the reference renames.
  if (!prompt.ok()) {
    if (prompt.error().kind() != expected.error().kind()) {
      out.failure = where + "different errors: " + prompt.error().display() + " | " +
                    expected.error().display();
    }
    return out;
  }
  out.rendered = true;
  const auto tokens = special_tokens(format);
  const auto got = token_sequence(*prompt, tokens);
  const auto want = token_sequence(*expected, tokens);
  if (got != want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    out.failure = where + "token " + std::to_string(i) +
                  " differs\n  prompt:    " + describe_tokens(got, i) +
                  "\n  reference: " + describe_tokens(want, i) + "\n--- prompt ---\n" + *prompt +
                  "\n--- reference ---\n" + *expected;
  }
  return out;
}

// The case drawn from `data` against its reference.
inline Outcome check_case(const std::uint8_t* data, std::size_t size,
                          const std::optional<EscapeTable>& table = std::nullopt,
                          TextSource source = TextSource::Builtin) {
  return compare(CaseDrawer(data, size, false).draw(), CaseDrawer(data, size, true).draw(), table,
                 source);
}

}  // namespace quenla::injection
