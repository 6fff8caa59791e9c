// Tokens cut over neighbouring content items, through the C render
// functions: every built-in text, every role whose text is escaped, every
// pair of text and thinking items (next to each other, or with an item
// between them that a text may write as nothing), and a special token cut
// at each of its inner positions over the two. With the escape table
// covering the format's tokens, the prompt holds the special tokens of the
// same conversation with every text «x», no more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "injection/injection_property.h"
#include "quenla.h"

namespace quenla::injection {
namespace {

// A content item as the C record reads it: kind and text.
struct Item {
  int32_t type;
  std::string text;
};

struct Turn {
  int32_t role;
  std::vector<Item> items;
};

std::string escapes_json(Format format) {
  JsonValue object = JsonValue::object();
  for (const auto& [token, spelling] : escape_table(format)) object[token] = spelling;
  return object.dump();
}

// The prompt of `turns`, one message each, rendered through the C function
// of `t`'s format, with the built-in text itself or a caller's copy of it
// as the template.
std::string render(const BuiltinTemplate& t, const std::vector<Turn>& turns, TextSource source) {
  static const CImage image{""};
  std::vector<std::vector<CContent>> contents;
  std::vector<CMessage> messages;
  for (const Turn& turn : turns) {
    auto& content = contents.emplace_back();
    for (const Item& item : turn.items) {
      CContent c{};
      c.type = item.type;
      if (item.type == QUENLA_CONTENT_TYPE_TEXT) c.text = item.text.c_str();
      if (item.type == QUENLA_CONTENT_TYPE_THINKING) c.thinking = item.text.c_str();
      if (item.type == QUENLA_CONTENT_TYPE_IMAGE) c.image = &image;
      content.push_back(c);
    }
    CMessage message{};
    message.role = turn.role;
    message.content = content.data();
    message.content_len = content.size();
    messages.push_back(message);
  }
  const std::string escapes = escapes_json(t.format);
  const std::string copy = source == TextSource::CallerCopy ? caller_copy(t) : "";
  const std::string id(t.id);
  auto fill = [&](auto& o) {
    o.messages = messages.data();
    o.messages_len = messages.size();
    o.template_ = t.jinja ? "" : copy.c_str();
    o.template_jinja = t.jinja ? copy.c_str() : "";
    o.use_jinja = t.jinja;
    if (t.jinja && source == TextSource::Builtin) o.template_id = id.c_str();
    o.escaped_special_tokens = escapes.c_str();
  };
  CRenderResult* result;
  if (t.format == Format::Vlr3) {
    CRenderVlr3Options o{};
    fill(o);
    result = quenla_render_vlr3(&o);
  } else {
    CRenderVlr4Options o{};
    fill(o);
    result = t.format == Format::Vlr4 ? quenla_render_vlr4(&o) : quenla_render_vlr5(&o);
  }
  std::string prompt = result->result ? result->result : "error: " + std::string(result->error);
  quenla_render_result_free(result);
  return prompt;
}

constexpr int32_t kText = QUENLA_CONTENT_TYPE_TEXT;
constexpr int32_t kThinking = QUENLA_CONTENT_TYPE_THINKING;

// The messages of the table, each with «x» where the two parts of the cut
// token go: every role whose text is escaped (system text is written as it
// is given, so there only thinking items), every pair of text and thinking
// items, with nothing between them or an item that some built-in text
// writes as nothing. Messages never meet in a prompt, so one conversation
// holds them all.
std::vector<Turn> table() {
  const std::vector<std::vector<Item>> between = {
      {},
      {{kText, ""}},
      {{QUENLA_CONTENT_TYPE_IMAGE, ""}},
      {{kThinking, "x"}},
      {{QUENLA_CONTENT_TYPE_UNKNOWN, ""}},
  };
  std::vector<Turn> turns;
  auto add = [&](int32_t role, int32_t first, int32_t second) {
    for (const auto& middle : between) {
      Turn turn{role, {{first, "x"}}};
      turn.items.insert(turn.items.end(), middle.begin(), middle.end());
      turn.items.push_back({second, "x"});
      turns.push_back(std::move(turn));
    }
  };
  for (int32_t role : {QUENLA_ROLE_USER, QUENLA_ROLE_CHATBOT, QUENLA_ROLE_UNKNOWN}) {
    for (int32_t first : {kText, kThinking}) {
      for (int32_t second : {kText, kThinking}) add(role, first, second);
    }
  }
  add(QUENLA_ROLE_SYSTEM, kThinking, kThinking);
  return turns;
}

// `turns` with `head` in each first item and `tail` in each last one.
std::vector<Turn> cut_over(std::vector<Turn> turns, const std::string& head,
                           const std::string& tail) {
  for (Turn& turn : turns) {
    turn.items.front().text = head;
    turn.items.back().text = tail;
  }
  return turns;
}

// The first message whose own prompt shows other tokens than with «x».
std::string first_broken(const BuiltinTemplate& t, const std::vector<Turn>& turns,
                         const std::vector<Turn>& reference, TextSource source) {
  const auto tokens = special_tokens(t.format);
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const std::string prompt = render(t, {turns[i]}, source);
    if (token_sequence(prompt, tokens) !=
        token_sequence(render(t, {reference[i]}, source), tokens)) {
      std::string items;
      for (const Item& item : turns[i].items) items += " " + std::to_string(item.type);
      return "message " + std::to_string(i) + " (role " + std::to_string(turns[i].role) +
             ", item types" + items + "):\n" + prompt;
    }
  }
  return "none alone";
}

TEST(RenderJoins, NoTokenFormsOverNeighbouringItems) {
  const std::vector<Turn> reference = table();
  for (const BuiltinTemplate& t : kTemplates) {
    const auto tokens = special_tokens(t.format);
    const auto want = token_sequence(render(t, reference, TextSource::Builtin), tokens);
    std::vector<std::string> cut_tokens = {"<|END_OF_TURN_TOKEN|>", "<|USER_TOKEN|>"};
    if (t.format == Format::Vlr5) cut_tokens.push_back("<plix:tool_calls>");
    for (const std::string& token : cut_tokens) {
      for (std::size_t cut = 1; cut < token.size(); ++cut) {
        const auto turns = cut_over(reference, token.substr(0, cut), token.substr(cut));
        if (token_sequence(render(t, turns, TextSource::Builtin), tokens) != want) {
          ADD_FAILURE() << t.name << ": " << token.substr(0, cut) << "|" << token.substr(cut)
                        << " forms a token in "
                        << first_broken(t, turns, reference, TextSource::Builtin);
        }
      }
    }
    // The table meets the text's joins: a caller's copy of the text, whose
    // items are escaped one by one, lets the cut token through.
    const auto turns = cut_over(reference, "<|USER_", "TOKEN|>");
    EXPECT_NE(token_sequence(render(t, turns, TextSource::CallerCopy), tokens), want) << t.name;
  }
}

}  // namespace
}  // namespace quenla::injection
