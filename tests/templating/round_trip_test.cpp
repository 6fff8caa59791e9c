// Render, then parse back: a conversation with tool calls and cited answers
// is rendered through a caller template, and the output filter of the same
// format reads each rendered chatbot turn back into the same tool calls
// (number, name, arguments) and the same citations (positions, text, sources,
// and the document ids the numbering files under them).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversation/prompt_render_ids.h"
#include "json/json.h"
#include "parsing/filter.h"
#include "parsing/options.h"
#include "templating/json_helpers.h"
#include "templating/render.h"
#include "templating/round_trip_support.h"

namespace quenla::templating {
namespace {

using testing::parse;

// Top-level documents, so that tool calls are numbered from 1; a plan with
// two calls (a name that needs JSON escaping, nested arguments), their
// results, then an answer with a reasoning citation and answer citations
// over non-ASCII text, one of them citing two tool calls.
constexpr const char* kConversation = R"({
  "documents": [{"id": "top", "text": "Paris is the capital of France."}],
  "messages": [
    {"role": "user", "content": [{"type": "text", "text": "Capitale et population ?"}]},
    {"role": "chatbot",
     "content": [{"type": "text", "text": "Je cherche, puis je compte."}],
     "tool_calls": [
       {"id": "s1", "name": "search", "parameters": "{\"query\": \"capitale, France\", \"k\": 2}"},
       {"id": "s2", "name": "count \"people\"",
        "parameters": "{\"city\": \"Paris\", \"opts\": {\"year\": 2024, \"units\": [\"hab\"], \"exact\": false}}"}]},
    {"role": "tool", "tool_call_id": "s1", "content": [
      {"type": "document", "document": {"id": "d1", "text": "Paris est la capitale."}},
      {"type": "document", "document": {"id": "d2", "text": "Capitale : Paris."}}]},
    {"role": "tool", "tool_call_id": "s2", "content": [
      {"type": "document", "document": {"id": "d3", "population": 2100000}}]},
    {"role": "chatbot",
     "content": [{"type": "thinking", "thinking": "Les résultats concordent."},
                 {"type": "text", "text": "Paris — la capitale — compte 2,1 millions d'habitants."}],
     "citations": [
       [4, 13, "résultats", [[1, [0, 1]]], true],
       [0, 5, "Paris", [[1, [0, 1]], [0, [0]]], false],
       [29, 53, "2,1 millions d'habitants", [[2, [0]]], false]]}]
})";

// Format 3, the Liquid engine: the action as a JSON list, the plan as
// thinking, answers as responses.
constexpr const char* kLiquidFormat3 =
    "<BOS_TOKEN>{% for m in messages %}<|START_OF_TURN_TOKEN|>"
    "{% if m.role == 'CHATBOT' %}<|CHATBOT_TOKEN|>"
    "{% if m.tool_calls.size > 0 %}<|START_THINKING|>{{ m.content[0].data }}<|END_THINKING|>"
    "<|START_ACTION|>[{% for t in m.tool_calls %}\n    {{ t }}{% unless forloop.last %},"
    "{% endunless %}{% endfor %}\n]<|END_ACTION|>"
    "{% else %}{% for c in m.content %}{% if c.type == 'thinking' %}"
    "<|START_THINKING|>{{ c.data }}<|END_THINKING|>"
    "{% else %}<|START_RESPONSE|>{{ c.data }}<|END_RESPONSE|>{% endif %}{% endfor %}{% endif %}"
    "{% elsif m.role == 'TOOL' %}<|SYSTEM_TOKEN|><|START_TOOL_RESULT|>"
    "{% for r in m.tool_results %}{{ r.tool_call_id }}: {{ r.documents | join: ', ' }}"
    "{% endfor %}<|END_TOOL_RESULT|>"
    "{% else %}<|USER_TOKEN|>{{ m.content[0].data }}{% endif %}<|END_OF_TURN_TOKEN|>{% endfor %}"
    "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>";

// Format 4, the Jinja engine: tool calls rebuilt from their Jinja objects,
// answers as text spans.
constexpr const char* kJinjaFormat4 = R"({{ bos_token }}
{%- for m in messages -%}
<|START_OF_TURN_TOKEN|>
{%- if m.role == 'CHATBOT' -%}
<|CHATBOT_TOKEN|>
{%- for c in m.content -%}
{%- if c.type == 'thinking' %}<|START_THINKING|>{{ c.thinking }}<|END_THINKING|>
{%- else %}<|START_TEXT|>{{ c.text }}<|END_TEXT|>{% endif -%}
{%- endfor -%}
{%- if m.tool_calls -%}
<|START_ACTION|>[
{%- for t in m.tool_calls %}
    {"tool_call_id": "{{ t.id }}", "tool_name": "{{ t.function.name }}", "parameters": {{ t.function.arguments|tojson }}}{% if not loop.last %},{% endif %}
{%- endfor %}
]<|END_ACTION|>
{%- endif -%}
{%- elif m.role == 'tool' -%}
<|SYSTEM_TOKEN|><|START_TOOL_RESULT|>{{ m.tool_call_id }}: {% for c in m.content %}{{ c.document.data|tojson }}{% endfor %}<|END_TOOL_RESULT|>
{%- else -%}
<|USER_TOKEN|><|START_TEXT|>{{ m.content[0].text }}<|END_TEXT|>
{%- endif -%}
<|END_OF_TURN_TOKEN|>
{%- endfor -%}
<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>)";

void check_round_trip(const std::string& prompt, const RenderVlr4Options& o,
                      parsing::FilterOptions filter_options) {
  const auto ids = conversation::PromptRenderIds::from_messages(o.messages, o.documents);
  filter_options.with_message_history(o.messages, o.documents);
  const std::vector<std::string> turns = testing::chatbot_turns(prompt);
  std::vector<const Message*> chatbot_messages;
  for (const Message& m : o.messages) {
    if (m.role == Role::Chatbot) chatbot_messages.push_back(&m);
  }
  ASSERT_EQ(turns.size(), chatbot_messages.size()) << prompt;
  std::size_t calls = 0, citations = 0;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const testing::TurnRead read = testing::check_turn(
        turns[i], filter_options, {*chatbot_messages[i], ids, !o.documents.empty()});
    calls += read.calls;
    citations += read.citations;
  }
  // Both calls of the plan and the three citations of the answer came back.
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(citations, 3u);
}

TEST(RoundTrip, Format3CallerTemplate) {
  const RenderVlr4Options conversation = read_render_vlr4_options(parse(kConversation)).value();
  RenderVlr3Options o;
  o.messages = conversation.messages;
  o.documents = conversation.documents;
  o.template_ = kLiquidFormat3;
  const std::string prompt = render_vlr3(o).value();
  check_round_trip(prompt, conversation, parsing::FilterOptions().vlr3());
}

TEST(RoundTrip, Format4CallerTemplate) {
  RenderVlr4Options o = read_render_vlr4_options(parse(kConversation)).value();
  o.use_jinja = true;
  o.template_jinja = kJinjaFormat4;
  const std::string prompt = render_vlr4(o).value();
  check_round_trip(prompt, o, parsing::FilterOptions().vlr4());
}

}  // namespace
}  // namespace quenla::templating
