// The built-in templates on the cases where their layout is easiest to get
// wrong: each assertion names the exact text a case must produce. Whole
// conversations are held by the golden prompts (prompts_test.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template_test_support.h"

namespace quenla::templating::testing {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The names of the built-in templates of each format, as the format tests below loop over them;
// format 5 names also run in several format 4 tests, whose layout they share.
const std::vector<std::string>& kFormat3 = builtin_names(3);
const std::vector<std::string>& kFormat4 = builtin_names(4);
const std::vector<std::string>& kFormat5 = builtin_names(5);

// Takes `a` by value, so the caller's list stays as it was; nested calls such as
// concat(concat(kFormat3, kFormat4), kFormat5) give every name of the three formats, format 3
// first.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One user message with a single text item; kUserTurn is how the format 3 texts write it, with no
// text span around "Hi" (format 4 wraps it in <|START_TEXT|>…<|END_TEXT|>, as
// DefaultSystemTurnHoldsAnEmptyToolList shows).
constexpr const char* kUserHi = R"({"role": "user", "content": [{"type": "text", "text": "Hi"}]})";
const std::string kUserTurn = "<|START_OF_TURN_TOKEN|><|USER_TOKEN|>Hi<|END_OF_TURN_TOKEN|>";

// Builds the render context: `messages` goes inside the array and `more`, when not empty, follows
// as further top-level members. For example, with_messages(kUserHi, "\"skip_preamble\": true")
// gives {"messages": [<kUserHi>], "skip_preamble": true}. `more` must be members only, with no
// leading comma.
std::string with_messages(const std::string& messages, const std::string& more = "") {
  return "{\"messages\": [" + messages + "]" + (more.empty() ? "" : ", " + more) + "}";
}

// The document turns of formats 3 and 4 for the one document {"id": "d"}.
std::string json_document_turns(bool thinking) {
  // The documents come in as a made-up tool call: an opened chatbot turn, the optional thinking
  // span, an action calling direct-injected-document under call id "0" with empty parameters, then
  // a system turn whose result maps item "0" to the document. `thinking` is false where reasoning
  // is disabled.
  return std::string(kOpenChatbot) +
         (thinking ? "<|START_THINKING|>" + prose("document_thinking.txt") + "<|END_THINKING|>"
                   : "") +
         "<|START_ACTION|>[\n"
         "    {\"tool_call_id\": \"0\", \"tool_name\": \"direct-injected-document\", "
         "\"parameters\": {}}\n"
         "]<|END_ACTION|><|END_OF_TURN_TOKEN|>"
         "<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TOOL_RESULT|>[\n"
         "    {\n"
         "        \"tool_call_id\": \"0\",\n"
         "        \"results\": {\n"
         "            \"0\": {\"id\": \"d\"}\n"
         "        },\n"
         "        \"is_error\": null\n"
         "    }\n"
         "]<|END_TOOL_RESULT|><|END_OF_TURN_TOKEN|>";
}

// ---- Format 3

TEST(Format3, DefaultSystemTurnHoldsSafetyFactsAndDefaultsOnly) {
  // The exact default prompt: a system turn of heading, contextual safety paragraph, system facts
  // and default preamble, then the user turn and the opened chatbot turn.
  const std::string expected =
      "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|># System Preamble\n" +
      prose("safety_contextual.txt") + "\n\n" + prose("system_facts.txt") + "\n\n" +
      prose("default_preamble.txt") + "<|END_OF_TURN_TOKEN|>" + kUserTurn +
      std::string(kOpenChatbot);
  // Only the first Liquid and Jinja texts of format 3 write this; the later Jinja texts add
  // reasoning sections by default (see LaterJinjaTextsReasonByDefault).
  for (const char* name : {"velor3.liquid", "vlr3-v1.jinja"}) {
    EXPECT_EQ(prompt_of(name, with_messages(kUserHi)), expected) << name;
  }
}

// `mode` is a raw JSON value: null is unquoted, the others are quoted strings. Null and an unknown
// mode fall back to the contextual paragraph; "none" leaves a single newline between the heading
// and the cutoff line.
TEST(Format3, SafetyModesChooseTheirParagraph) {
  struct Case {
    const char* mode;
    std::string after_heading;
  };
  const Case cases[] = {{"null", prose("safety_contextual.txt") + "\n\n"},
                        {"\"unknown\"", prose("safety_contextual.txt") + "\n\n"},
                        {"\"contextual\"", prose("safety_contextual.txt") + "\n\n"},
                        {"\"strict\"", prose("safety_strict.txt") + "\n\n"},
                        {"\"none\"", "\n"}};
  for (const std::string& name : kFormat3) {
    for (const Case& c : cases) {
      const std::string prompt =
          prompt_of(name, with_messages(kUserHi, std::string("\"safety_mode\": ") + c.mode));
      // Compares only the part between the heading and the cutoff phrase, so the rest of the
      // system turn may differ between the texts.
      EXPECT_EQ(between(prompt, "# System Preamble\n", "Your information cutoff"), c.after_heading)
          << name << " " << c.mode;
    }
  }
}

// Three checks per text: documents after a lone user turn end the prompt at an opened chatbot
// turn; a following answer opens with a thinking span in vlr3-v3 and a response span elsewhere;
// disabled reasoning drops the thinking span from the documents' turn.
TEST(Format3, DocumentsFollowTheFirstUserTurn) {
  const std::string documents = "\"documents\": [{\"id\": \"d\"}]";
  for (const std::string& name : kFormat3) {
    const std::string alone = prompt_of(name, with_messages(kUserHi, documents));
    EXPECT_THAT(alone, EndsWith(kUserTurn + json_document_turns(true) + std::string(kOpenChatbot)))
        << name;
    const std::string followed = prompt_of(
        name,
        with_messages(std::string(kUserHi) +
                          R"(, {"role": "chatbot", "content": [{"type": "text", "text": "Yes"}]})",
                      documents));
    // vlr3-v3 gives an earlier answer without thinking a thinking span of its own, as
    // LaterJinjaTextsReasonByDefault checks, so its next turn opens differently.
    EXPECT_THAT(followed,
                HasSubstr(kUserTurn + json_document_turns(true) + std::string(kOpenChatbot) +
                          (name == "vlr3-v3.jinja" ? "<|START_THINKING|>" : "<|START_RESPONSE|>")))
        << name;
    const std::string skipped =
        prompt_of(name, with_messages(kUserHi, documents + ", \"reasoning_type\": \"disabled\""));
    EXPECT_THAT(skipped, EndsWith(json_document_turns(false) + std::string(kOpenChatbot))) << name;
  }
}

// skip_preamble removes the whole system turn, so the prompt starts at the user turn; a
// dev_instruction then becomes the only text of a system turn.
TEST(Format3, SkipPreambleWithoutPreambleStartsWithTheFirstTurn) {
  for (const std::string& name : kFormat3) {
    EXPECT_EQ(prompt_of(name, with_messages(kUserHi, "\"skip_preamble\": true")),
              "<BOS_TOKEN>" + kUserTurn + std::string(kOpenChatbot))
        << name;
    EXPECT_EQ(prompt_of(name, with_messages(kUserHi,
                                            "\"skip_preamble\": true, "
                                            "\"dev_instruction\": \"Be terse.\"")),
              "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|>Be terse.<|END_OF_TURN_TOKEN|>" +
                  kUserTurn + std::string(kOpenChatbot))
        << name;
  }
}

// An empty schema is no schema: the Liquid text, though an empty text is true
// in a Liquid condition, writes the JSON-mode line alone, as vlr3-v1 does.
TEST(Format3, JsonModeWithAnEmptySchemaWritesTheModeLineAlone) {
  // An empty JSON string as schema, with JSON mode on.
  const std::string options = with_messages(kUserHi, R"("json_mode": true, "json_schema": "")");
  const std::string liquid = prompt_of("velor3.liquid", options);
  EXPECT_THAT(liquid, AllOf(HasSubstr(prose("json_mode.txt") + "<|END_OF_TURN_TOKEN|>"),
                            Not(HasSubstr(prose("json_schema_intro.txt")))));
  // The Jinja text must give the Liquid prompt byte for byte, not only the mode line.
  EXPECT_EQ(prompt_of("vlr3-v1.jinja", options), liquid);
}

// `parameters` is a JSON string that holds an object; kAction expects it written out as the object
// {"a": 1}, under call id "0" instead of "x": calls are numbered by position, not by their own
// ids.
constexpr const char* kPlanAndCall =
    R"({"role": "chatbot", "content": [{"type": "text", "text": "Plan"}],
        "tool_calls": [{"id": "x", "name": "f", "parameters": "{\"a\": 1}"}]})";
const std::string kAction =
    "<|START_ACTION|>[\n"
    "    {\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": 1}}\n"
    "]<|END_ACTION|><|END_OF_TURN_TOKEN|>";

// The text of a chatbot message that makes calls is written as its thinking span; with reasoning
// disabled the text is dropped and the action follows the opened turn directly.
TEST(Format3, ToolCallPlanIsThinkingUnlessThinkingIsSkipped) {
  for (const std::string& name : kFormat3) {
    const std::string messages = std::string(kUserHi) + ", " + kPlanAndCall;
    EXPECT_THAT(
        prompt_of(name, with_messages(messages)),
        HasSubstr(std::string(kOpenChatbot) + "<|START_THINKING|>Plan<|END_THINKING|>" + kAction))
        << name;
    EXPECT_THAT(prompt_of(name, with_messages(messages, "\"reasoning_type\": \"disabled\"")),
                HasSubstr(std::string(kOpenChatbot) + kAction))
        << name;
  }
}

// A role that no branch knows gets no role token: the Liquid text writes the role's name and then
// the text, run together.
TEST(Format3, LiquidWritesTheUnknownRoleAsAWord) {
  EXPECT_THAT(
      prompt_of(
          "velor3.liquid",
          with_messages(R"({"role": "unknown", "content": [{"type": "text", "text": "log"}]})")),
      HasSubstr("<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|>unknownlog<|END_OF_TURN_TOKEN|>"));
}

// Default and null citation quality both keep the thinking grounding paragraph just before the
// tool list; "off" removes the Grounding section; disabled reasoning swaps the tool-use steps and
// grounding paragraph for their direct variants.
TEST(Format3, CitationModeOffDropsTheGroundingSection) {
  const std::string tools =
      R"("available_tools": [{"name": "f", "description": "d", "parameters": {}}])";
  for (const std::string& name : kFormat3) {
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi, tools)),
                HasSubstr(prose("grounding_thinking.txt") + "\n\n## Available Tools"))
        << name;
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi, tools + ", \"citation_quality\": null")),
                HasSubstr(prose("grounding_thinking.txt") + "\n\n## Available Tools"))
        << name;
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi, tools + ", \"citation_quality\": \"off\"")),
                Not(HasSubstr("## Grounding")))
        << name;
    EXPECT_THAT(
        prompt_of(name, with_messages(kUserHi, tools + ", \"reasoning_type\": \"disabled\"")),
        HasSubstr(prose("tool_use_direct.txt") + "\n" + prose("tool_use_act_observe.txt") + "\n" +
                  prose("tool_use_finish_direct.txt") + "\n\n" + prose("grounding_direct.txt") +
                  "\n\n## Available Tools"))
        << name;
  }
}

// Checked on the two first format 3 texts only. With tools and no reasoning_type the steps include
// both skip lines; "enabled" puts the reasoning paragraph after the system facts and drops the
// skip lines; "enabled" without tools writes the reasoning paragraph but no Tool Use section.
TEST(Format3, ReasoningDropsTheSkipLinesAndNeedsToolsForTheToolSection) {
  const std::string tools =
      R"("available_tools": [{"name": "f", "description": "d", "parameters": {}}])";
  const std::string steps_with_skip_lines =
      prose("tool_use_plan.txt") + "\n" + prose("tool_use_plan_skip.txt") + "\n" +
      prose("tool_use_act_observe.txt") + "\n" + prose("tool_use_reflect.txt") + "\n" +
      prose("tool_use_reflect_skip.txt") + "\n" + prose("tool_use_finish_thinking.txt");
  const std::string steps_without =
      prose("tool_use_plan.txt") + "\n" + prose("tool_use_act_observe.txt") + "\n" +
      prose("tool_use_reflect.txt") + "\n" + prose("tool_use_finish_thinking.txt");
  for (const std::string& name : {std::string("velor3.liquid"), std::string("vlr3-v1.jinja")}) {
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi, tools)), HasSubstr(steps_with_skip_lines))
        << name;
    const std::string on =
        prompt_of(name, with_messages(kUserHi, tools + ", \"reasoning_type\": \"enabled\""));
    EXPECT_THAT(on, HasSubstr(prose("system_facts.txt") + "\n\n" + prose("reasoning.txt") + "\n\n" +
                              prose("tool_use_opening.txt") + "\n\n" + steps_without))
        << name;
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi, "\"reasoning_type\": \"enabled\"")),
                AllOf(HasSubstr(prose("reasoning.txt") + "\n\n# Default Preamble"),
                      Not(HasSubstr("## Tool Use"))))
        << name;
  }
}

// The later texts write the reasoning and tool-use paragraphs with no tools and no reasoning_type
// given.
TEST(Format3, LaterJinjaTextsReasonByDefault) {
  for (const char* name : {"vlr3-v2.jinja", "vlr3-v3.jinja"}) {
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi)),
                HasSubstr(prose("reasoning.txt") + "\n\n" + prose("tool_use_opening.txt")))
        << name;
    // Their empty tool list keeps a blank line between the brackets, as format 4 writes it.
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi)),
                HasSubstr("```json\n[\n\n]\n```\n\n# Default"))
        << name;
    // The empty line belongs to the later texts: vlr3-v1's template_v1
    // switches it off, here too when a caller sets it.
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi, R"("additional_template_fields":
                                                             {"template_v1": true})")),
                HasSubstr("```json\n[\n]\n```\n\n# Default"))
        << name;
    // reasoning_effort "None" in the template fields turns off both the Reasoning and the Tool Use
    // sections.
    const std::string off = prompt_of(
        name,
        with_messages(kUserHi, R"("additional_template_fields": {"reasoning_effort": "None"})"));
    EXPECT_THAT(off, AllOf(Not(HasSubstr("## Reasoning")), Not(HasSubstr("## Tool Use")))) << name;
  }
  // vlr3-v3 gives an earlier answer that has no thinking item a fixed thinking text before its
  // response span.
  EXPECT_THAT(
      prompt_of(
          "vlr3-v3.jinja",
          with_messages(std::string(kUserHi) +
                        R"(, {"role": "chatbot", "content": [{"type": "text", "text": "Yes"}]})")),
      HasSubstr(std::string(kOpenChatbot) +
                "<|START_THINKING|>I will assist the user with their request.<|END_THINKING|>"
                "<|START_RESPONSE|>Yes<|END_RESPONSE|>"));
}

// ---- Tool results (formats 3 and 4, JSON)

constexpr const char* kTwoCallsTwoResults =
    R"({"role": "chatbot", "content": [], "tool_calls": [
         {"id": "a", "name": "f", "parameters": "{}"}, {"id": "b", "name": "f", "parameters": "{}"}]},
       {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "B"}]},
       {"role": "tool", "tool_call_id": "a", "content": [{"type": "document", "document": {"n": 1}},
                                                         {"type": "text", "text": "A"}]})";

// Two calls answered in reverse order share one system turn: each result goes under its call's
// position ("b" is "1", "a" is "0") and keeps message order. A text item becomes {"content": …}, a
// document item is written as itself, and items are numbered from "0" within each result.
TEST(ToolResults, ConsecutiveToolMessagesShareOneTurnUnderTheirNumbers) {
  const std::string turn =
      "<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TOOL_RESULT|>[\n"
      "    {\n"
      "        \"tool_call_id\": \"1\",\n"
      "        \"results\": {\n"
      "            \"0\": {\"content\": \"B\"}\n"
      "        },\n"
      "        \"is_error\": null\n"
      "    },\n"
      "    {\n"
      "        \"tool_call_id\": \"0\",\n"
      "        \"results\": {\n"
      "            \"0\": {\"n\": 1},\n"
      "            \"1\": {\"content\": \"A\"}\n"
      "        },\n"
      "        \"is_error\": null\n"
      "    }\n"
      "]<|END_TOOL_RESULT|><|END_OF_TURN_TOKEN|>";
  for (const std::string& name : concat(kFormat3, kFormat4)) {
    EXPECT_THAT(prompt_of(name, with_messages(kTwoCallsTwoResults)), HasSubstr(turn)) << name;
  }
  // Format 5 writes the same results as plix tags, with is_error "false" in place of null and the
  // same numbering.
  const std::string plix =
      "<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><plix:tool_results>"
      "<plix:tool_result id=\"1\" is_error=\"false\"><plix:tool_result_item index=\"0\">"
      "{\"content\": \"B\"}</plix:tool_result_item></plix:tool_result>"
      "<plix:tool_result id=\"0\" is_error=\"false\"><plix:tool_result_item index=\"0\">"
      "{\"n\": 1}</plix:tool_result_item><plix:tool_result_item index=\"1\">"
      "{\"content\": \"A\"}</plix:tool_result_item></plix:tool_result>"
      "</plix:tool_results><|END_OF_TURN_TOKEN|>";
  for (const std::string& name : kFormat5) {
    EXPECT_THAT(prompt_of(name, with_messages(kTwoCallsTwoResults)), HasSubstr(plix)) << name;
  }
}

// A call answered in two places (results, an answer, more results): each
// place keeps its own result turn, in every template.
TEST(ToolResults, ACallAnsweredTwiceKeepsBothResultTurns) {
  // One call answered by two tool messages with an answer between them; the test needs each result
  // written where its message stands, not merged into one turn.
  const std::string messages =
      R"({"role": "chatbot", "content": [], "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
         {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "first"}]},
         {"role": "chatbot", "content": [{"type": "text", "text": "More is coming."}]},
         {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "second"}]})";
  for (const std::string& name : concat(concat(kFormat3, kFormat4), kFormat5)) {
    const std::string prompt = prompt_of(name, with_messages(messages));
    // The first place each text is found; the two comparisons below then need the order first
    // result, answer, second result.
    const std::size_t first = prompt.find("{\"content\": \"first\"}");
    const std::size_t answer = prompt.find("More is coming.");
    const std::size_t second = prompt.find("{\"content\": \"second\"}");
    EXPECT_NE(first, std::string::npos) << name;
    EXPECT_NE(second, std::string::npos) << name;
    EXPECT_LT(first, answer) << name;
    EXPECT_LT(answer, second) << name;
  }
}

// A long conversation stays far inside the engines' work budget: no text
// walks the rest of the conversation from every message.
TEST(ToolResults, LongConversationsRenderInEveryTemplate) {
  // 600 rounds of six messages each (user, two calls, two results, answer): 3600 messages. The ids
  // carry the round number, so each result matches only the call of its own round.
  std::string messages;
  for (int round = 0; round < 600; ++round) {
    const std::string r = std::to_string(round);
    messages += std::string(round ? ", " : "") + kUserHi + ", " +
                R"({"role": "chatbot", "content": [], "tool_calls": [{"id": "a)" + r +
                R"(", "name": "f", "parameters": "{}"}, {"id": "b)" + r +
                R"(", "name": "f", "parameters": "{}"}]},
                   {"role": "tool", "tool_call_id": "a)" +
                r +
                R"(", "content": [{"type": "text", "text": "A"}]},
                   {"role": "tool", "tool_call_id": "b)" +
                r +
                R"(", "content": [{"type": "text", "text": "B"}]},
                   {"role": "chatbot", "content": [{"type": "text", "text": "Done."}]})";
  }
  // Only a successful render is checked here, not the prompt's text.
  for (const std::string& name : concat(concat(kFormat3, kFormat4), kFormat5)) {
    auto prompt = render_builtin(name, with_messages(messages));
    EXPECT_TRUE(prompt.ok()) << name << ": " << prompt.error().display();
  }
}

// ---- Format 4

TEST(Format4, DefaultSystemTurnHoldsAnEmptyToolList) {
  // With no tools given, format 4 still writes the tool heading and an empty list, with a blank
  // line between the brackets, in a text span.
  const std::string expected =
      "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|># Available Tools\n"
      "```json\n[\n\n]\n```<|END_TEXT|><|END_OF_TURN_TOKEN|>"
      "<|START_OF_TURN_TOKEN|><|USER_TOKEN|><|START_TEXT|>Hi<|END_TEXT|><|END_OF_TURN_TOKEN|>" +
      std::string(kOpenChatbot);
  // Both first texts must give exactly this; vlr4-v2 gives the same text with an opened thinking
  // span at the end.
  for (const char* name : {"velor4.liquid", "vlr4-v1.jinja"}) {
    EXPECT_EQ(prompt_of(name, with_messages(kUserHi)), expected) << name;
  }
  EXPECT_EQ(prompt_of("vlr4-v2.jinja", with_messages(kUserHi)), expected + "<|START_THINKING|>");
}

// vlr4_hf is skipped because its system text starts with its default platform instruction. Without
// documents the system text opens with the tool heading; documents add the grounding note and the
// document tool to the list; a null or "disabled" grounding keeps the note out.
TEST(Format4, GroundingNoteNeedsGroundingAndToolsOrDocuments) {
  const std::string system_start = "<|SYSTEM_TOKEN|><|START_TEXT|>";
  const std::string with_documents = prose("grounding_note.txt") +
                                     "\n\n# Available Tools\n```json\n[\n    " +
                                     prose("document_tool.json") + "\n]\n```<|END_TEXT|>";
  for (const std::string& name : concat(kFormat4, kFormat5)) {
    if (name == "vlr4_hf.jinja") continue;  // its platform instruction comes first
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi)),
                HasSubstr(system_start + "# Available Tools"))
        << name;
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi, R"("documents": [{"id": "d"}])")),
                HasSubstr(system_start + with_documents))
        << name;
    EXPECT_THAT(
        prompt_of(name, with_messages(kUserHi, R"("documents": [{"id": "d"}], "grounding": null)")),
        HasSubstr(system_start + "# Available Tools"))
        << name;
    EXPECT_THAT(
        prompt_of(name,
                  with_messages(kUserHi, R"("documents": [{"id": "d"}], "grounding": "disabled")")),
        HasSubstr(system_start + "# Available Tools"))
        << name;
  }
}

// Empty instructions write nothing, not even their blank lines: the JSON-mode line follows the
// tool list and the user turn comes next. "P" goes before the tool list; "D" takes a system turn
// of its own after the first.
TEST(Format4, EmptyInstructionsWriteNothing) {
  const std::string empty = with_messages(
      kUserHi, R"("platform_instruction": "", "dev_instruction": "", "json_mode": true)");
  for (const std::string& name : concat(kFormat4, kFormat5)) {
    if (name == "vlr4_hf.jinja") continue;
    EXPECT_THAT(prompt_of(name, empty),
                HasSubstr("<|START_TEXT|># Available Tools\n```json\n[\n\n]\n```\n\n" +
                          prose("json_mode.txt") + "<|END_TEXT|><|END_OF_TURN_TOKEN|>" +
                          "<|START_OF_TURN_TOKEN|><|USER_TOKEN|>"))
        << name;
    EXPECT_THAT(
        prompt_of(name,
                  with_messages(kUserHi, R"("platform_instruction": "P", "dev_instruction": "D")")),
        HasSubstr("<|START_TEXT|>P\n\n# Available Tools\n```json\n[\n\n]\n```<|END_TEXT|>"
                  "<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|>"
                  "<|START_TEXT|>D<|END_TEXT|><|END_OF_TURN_TOKEN|>"))
        << name;
  }
}

// A missing, empty or null platform instruction all give the default prose in vlr4_hf; a non-empty
// one replaces it.
TEST(Format4, HfWritesItsDefaultPlatformInstructionFirst) {
  for (const char* more :
       {"", R"("platform_instruction": "")", R"("platform_instruction": null)"}) {
    EXPECT_THAT(prompt_of("vlr4_hf.jinja", with_messages(kUserHi, more)),
                StartsWith("<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|>" +
                           prose("platform_default.txt") + "\n\n# Available Tools\n"))
        << more;
  }
  EXPECT_THAT(prompt_of("vlr4_hf.jinja", with_messages(kUserHi, R"("platform_instruction": "P")")),
              HasSubstr("<|START_TEXT|>P\n\n# Available Tools\n"));
}

// Adjacent text items are joined with no separator in one span ("b" and "c" give "bc"); an image's
// placeholder closes the span and stands between two spans.
TEST(Format4, TextItemsRunInsideOneSpanAndImagesStandOutside) {
  const std::string message =
      R"({"role": "user", "content": [{"type": "text", "text": "a"},
          {"type": "image", "image": {"template_placeholder": "<img>"}},
          {"type": "text", "text": "b"}, {"type": "text", "text": "c"}]})";
  for (const std::string& name : concat(kFormat4, kFormat5)) {
    EXPECT_THAT(prompt_of(name, with_messages(message)),
                HasSubstr("<|USER_TOKEN|><|START_TEXT|>a<|END_TEXT|><img><|START_TEXT|>bc"
                          "<|END_TEXT|><|END_OF_TURN_TOKEN|>"))
        << name;
  }
}

// The later texts end the prompt at an opened thinking span, so response_prefix is not appended at
// the end; disabled reasoning closes the span empty. The first two format 4 texts write the prefix
// right after the opened chatbot turn.
TEST(Format4, GenerationPromptOfTheLaterTextsOpensThinking) {
  const std::string prefix = R"("response_prefix": "Sure")";
  for (const char* name : {"vlr4-v2.jinja", "vlr4_hf.jinja", "vlr5.jinja", "vlr5-strict.jinja",
                           "vlr5-no-escape.jinja"}) {
    EXPECT_THAT(
        prompt_of(name, with_messages(kUserHi, prefix)),
        EndsWith("<|END_OF_TURN_TOKEN|>" + std::string(kOpenChatbot) + "<|START_THINKING|>"))
        << name;
    EXPECT_THAT(
        prompt_of(name, with_messages(kUserHi, prefix + ", \"reasoning_type\": \"disabled\"")),
        EndsWith("<|END_OF_TURN_TOKEN|>" + std::string(kOpenChatbot) +
                 "<|START_THINKING|><|END_THINKING|>"))
        << name;
  }
  for (const char* name : {"velor4.liquid", "vlr4-v1.jinja"}) {
    EXPECT_THAT(prompt_of(name, with_messages(kUserHi, prefix)),
                EndsWith(std::string(kOpenChatbot) + "Sure"))
        << name;
  }
}

// A thinking item goes in a thinking span and a text item in a text span; format 4 never writes a
// response span.
TEST(Format4, AnswersAreTextSpans) {
  const std::string messages =
      std::string(kUserHi) +
      R"(, {"role": "chatbot", "content": [{"type": "thinking", "thinking": "T"}, {"type": "text", "text": "A"}]})";
  for (const std::string& name : kFormat4) {
    const std::string prompt = prompt_of(name, with_messages(messages));
    EXPECT_THAT(prompt, HasSubstr(std::string(kOpenChatbot) +
                                  "<|START_THINKING|>T<|END_THINKING|><|START_TEXT|>A<|END_TEXT|>"
                                  "<|END_OF_TURN_TOKEN|>"))
        << name;
    EXPECT_THAT(prompt, Not(HasSubstr("<|START_RESPONSE|>"))) << name;
  }
}

// ---- Format 5

constexpr const char* kTypedCall =
    R"({"role": "chatbot", "content": [], "tool_calls": [{"id": "x", "name": "f",
        "parameters": "{\"a\": 1, \"b\": \"x<y\", \"c\": [true, null], \"d\": {\"e\": \"t\"}}"}]})";

// kTypedCall holds a number, a string with '<', a list and an object. vlr5 writes each value with
// a type, nesting lists and objects and leaving strings unescaped; the strict text writes one flat
// parameter per top-level key, JSON for non-strings, escaping '<' in strings; the no-escape text
// does the same without escaping.
TEST(Format5, ParametersAreTypedOrFlat) {
  struct Case {
    const char* name;
    const char* parameters;
  };
  const Case cases[] = {
      {"vlr5.jinja",
       R"(<plix:value name="a" type="json">1</plix:value><plix:value name="b" type="raw">x<y</plix:value>)"
       R"(<plix:value name="c" type="list"><plix:value type="json">true</plix:value>)"
       R"(<plix:value type="json">null</plix:value></plix:value>)"
       R"(<plix:value name="d" type="dict"><plix:value name="e" type="raw">t</plix:value></plix:value>)"},
      {"vlr5-strict.jinja",
       R"(<plix:tool_param name="a" string="false">1</plix:tool_param>)"
       R"(<plix:tool_param name="b" string="true">x&lt;y</plix:tool_param>)"
       R"(<plix:tool_param name="c" string="false">[true, null]</plix:tool_param>)"
       R"(<plix:tool_param name="d" string="false">{"e": "t"}</plix:tool_param>)"},
      {"vlr5-no-escape.jinja",
       R"(<plix:tool_param name="a" string="false">1</plix:tool_param>)"
       R"(<plix:tool_param name="b" string="true">x<y</plix:tool_param>)"
       R"(<plix:tool_param name="c" string="false">[true, null]</plix:tool_param>)"
       R"(<plix:tool_param name="d" string="false">{"e": "t"}</plix:tool_param>)"},
  };
  // The thinking span is empty because the call's message has no content.
  for (const Case& c : cases) {
    EXPECT_THAT(
        prompt_of(c.name, with_messages(kTypedCall)),
        HasSubstr(std::string(kOpenChatbot) +
                  "<|START_THINKING|><|END_THINKING|><plix:tool_calls>"
                  "<plix:tool_call id=\"0\" name=\"f\">" +
                  c.parameters + "</plix:tool_call></plix:tool_calls><|END_OF_TURN_TOKEN|>"))
        << c.name;
  }
}

// The tool name and the parameter key k&" come out with &quot;, &amp;, &lt; and &gt;, not with
// JSON backslash escapes.
TEST(Format5, NamesAreAttributeEscapedNotJsonEscaped) {
  const std::string message =
      R"({"role": "chatbot", "content": [], "tool_calls": [{"id": "x", "name": "a\"b&c<d>",
          "parameters": "{\"k&\\\"\": 1}"}]})";
  EXPECT_THAT(
      prompt_of("vlr5.jinja", with_messages(message)),
      HasSubstr(R"(<plix:tool_call id="0" name="a&quot;b&amp;c&lt;d&gt;">)"
                R"(<plix:value name="k&amp;&quot;" type="json">1</plix:value></plix:tool_call>)"));
  EXPECT_THAT(
      prompt_of("vlr5-strict.jinja", with_messages(message)),
      HasSubstr(R"(<plix:tool_param name="k&amp;&quot;" string="false">1</plix:tool_param>)"));
}

// Format 5 gives each answer a thinking span, empty when it has no thinking item; skip_thinking in
// the template fields removes it.
TEST(Format5, EveryChatbotTurnHasAThinkingSpanUnlessThinkingIsSkipped) {
  const std::string answer =
      std::string(kUserHi) + R"(, {"role": "chatbot", "content": [{"type": "text", "text": "A"}]})";
  for (const std::string& name : kFormat5) {
    EXPECT_THAT(prompt_of(name, with_messages(answer)),
                HasSubstr(std::string(kOpenChatbot) +
                          "<|START_THINKING|><|END_THINKING|><|START_TEXT|>A<|END_TEXT|>"))
        << name;
    EXPECT_THAT(
        prompt_of(name, with_messages(answer,
                                      R"("additional_template_fields": {"skip_thinking": true})")),
        HasSubstr(std::string(kOpenChatbot) + "<|START_TEXT|>A<|END_TEXT|>"))
        << name;
  }
}

// The documents' own call takes id "0", so the message's call x is written as "1". Both the
// document and the result are escaped as XML text: '<', '>' and '&' become entities, while the
// JSON's escaped quotes stay as backslashes.
TEST(Format5, ResultsAndDocumentsAreTextEscaped) {
  const std::string messages =
      std::string(kUserHi) +
      R"(, {"role": "chatbot", "content": [], "tool_calls": [{"id": "x", "name": "f", "parameters": "{}"}]},
         {"role": "tool", "tool_call_id": "x", "content": [{"type": "text", "text": "1 < 2 & \"q\""}]})";
  const std::string document_turns =
      std::string(kOpenChatbot) + "<|START_THINKING|>" + prose("document_thinking.txt") +
      "<|END_THINKING|><plix:tool_calls><plix:tool_call id=\"0\" name=\"direct-injected-document\">"
      "</plix:tool_call></plix:tool_calls><|END_OF_TURN_TOKEN|>"
      "<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><plix:tool_results>"
      "<plix:tool_result id=\"0\" is_error=\"false\"><plix:tool_result_item index=\"0\">"
      "{\"t\": \"a &lt;b&gt; &amp; c\"}</plix:tool_result_item></plix:tool_result>"
      "</plix:tool_results><|END_OF_TURN_TOKEN|>";
  for (const std::string& name : kFormat5) {
    const std::string prompt =
        prompt_of(name, with_messages(messages, R"("documents": [{"t": "a <b> & c"}])"));
    EXPECT_THAT(prompt,
                HasSubstr("<|USER_TOKEN|><|START_TEXT|>Hi<|END_TEXT|><|END_OF_TURN_TOKEN|>" +
                          document_turns))
        << name;
    EXPECT_THAT(prompt,
                HasSubstr("<plix:tool_result id=\"1\" is_error=\"false\">"
                          "<plix:tool_result_item index=\"0\">{\"content\": \"1 &lt; 2 &amp; "
                          "\\\"q\\\"\"}</plix:tool_result_item></plix:tool_result>"))
        << name;
  }
}

// Parameters that are a JSON array rather than an object make the render fail, with an error of
// the Jinja kind, in every format 5 text.
TEST(Format5, ArgumentsThatAreNoObjectFailTheRender) {
  const std::string message =
      R"({"role": "chatbot", "content": [], "tool_calls": [{"id": "x", "name": "f", "parameters": "[1, 2]"}]})";
  for (const std::string& name : kFormat5) {
    auto prompt = render_builtin(name, with_messages(message));
    ASSERT_FALSE(prompt.ok()) << name;
    EXPECT_EQ(prompt.error().kind(), QuenlaError::Kind::Jinja) << name;
  }
}

// ---- Where the Liquid and Jinja texts differ by their own rules

TEST(LiquidAndJinja, DifferWhereTheirRulesDiffer) {
  // Each case renders one Liquid and one Jinja text from the same context; `liquid_writes` and
  // `jinja_writes` are parts each must contain.
  struct Case {
    const char* what;
    const char* liquid;
    const char* jinja;
    std::string options;
    std::string liquid_writes;  // a part of the Liquid prompt
    std::string jinja_writes;   // the same part of the Jinja prompt
  };
  const std::string chatbot_first =
      R"({"role": "chatbot", "content": [{"type": "text", "text": "Welcome"}]}, )" +
      std::string(kUserHi);
  // In the first case the Liquid text ignores the schema, so its default preamble follows as
  // usual, while the Jinja text adds a developer preamble; the document case puts a chatbot turn
  // first, so the two engines place the documents after different turns.
  const Case cases[] = {
      {"a schema without JSON mode: Liquid reads json_mode, Jinja response_format", "velor3.liquid",
       "vlr3-v1.jinja", with_messages(kUserHi, R"("json_schema": "{}")"), "# Default Preamble",
       "\n\n# Developer Preamble\n"},
      {"the same in format 4", "velor4.liquid", "vlr4-v1.jinja",
       with_messages(kUserHi, R"("json_schema": "{}")"), "```<|END_TEXT|>",
       "```\n\n" + prose("json_mode.txt") + "\n" + prose("json_schema_intro.txt") +
           "\n{}<|END_TEXT|>"},
      {"a message of unknown role", "velor3.liquid", "vlr3-v1.jinja",
       with_messages(R"({"role": "unknown", "content": [{"type": "text", "text": "log"}]})"),
       "<|START_OF_TURN_TOKEN|>unknownlog<|END_OF_TURN_TOKEN|>" + std::string(kOpenChatbot),
       prose("default_preamble.txt") + "<|END_OF_TURN_TOKEN|>" + std::string(kOpenChatbot)},
      {"an image without placeholder", "velor4.liquid", "vlr4-v1.jinja",
       with_messages(R"({"role": "user", "content": [{"type": "image"}]})"),
       "<|USER_TOKEN|><|END_OF_TURN_TOKEN|>", "<|USER_TOKEN|><|IMG_PATCH|><|END_OF_TURN_TOKEN|>"},
      {"documents: Liquid after the first non-system turn, Jinja after the first user turn",
       "velor3.liquid", "vlr3-v1.jinja",
       with_messages(chatbot_first, R"("documents": [{"id": "d"}])"),
       "Welcome<|END_RESPONSE|><|END_OF_TURN_TOKEN|>" + json_document_turns(true),
       kUserTurn + json_document_turns(true)},
      {"a document with a data member: Jinja writes the data member alone", "velor3.liquid",
       "vlr3-v1.jinja", with_messages(kUserHi, R"("documents": [{"data": {"x": 1}}])"),
       R"("0": {"data": {"x": 1}})", R"("0": {"x": 1})"},
      {"thinking in a user message: Liquid writes it, Jinja leaves it out", "velor3.liquid",
       "vlr3-v1.jinja",
       with_messages(R"({"role": "user", "content": [{"type": "thinking", "thinking": "t"},
                                                     {"type": "text", "text": "x"}]})"),
       "<|USER_TOKEN|>tx<|END_OF_TURN_TOKEN|>", "<|USER_TOKEN|>x<|END_OF_TURN_TOKEN|>"},
      {"an answer of two text items: Liquid writes the first, Jinja both", "velor3.liquid",
       "vlr3-v1.jinja",
       with_messages(R"({"role": "chatbot", "content": [{"type": "text", "text": "a"},
                                                        {"type": "text", "text": "b"}]})"),
       "<|START_RESPONSE|>a<|END_RESPONSE|>", "<|START_RESPONSE|>a\nb<|END_RESPONSE|>"},
      {"an answer without content in format 4", "velor4.liquid", "vlr4-v1.jinja",
       with_messages(R"({"role": "chatbot", "content": []})"),
       std::string(kOpenChatbot) + "<|START_TEXT|><|END_TEXT|><|END_OF_TURN_TOKEN|>",
       std::string(kOpenChatbot) + "<|END_OF_TURN_TOKEN|>"},
  };
  // Besides the prompts differing and each holding its own part, only the Liquid prompt is checked
  // to lack the Jinja part; the reverse is not checked.
  for (const Case& c : cases) {
    const std::string liquid = prompt_of(c.liquid, c.options);
    const std::string jinja = prompt_of(c.jinja, c.options);
    EXPECT_NE(liquid, jinja) << c.what;
    EXPECT_THAT(liquid, HasSubstr(c.liquid_writes)) << c.what;
    EXPECT_THAT(jinja, HasSubstr(c.jinja_writes)) << c.what;
    EXPECT_THAT(liquid, Not(HasSubstr(c.jinja_writes))) << c.what;
  }
}

}  // namespace
}  // namespace quenla::templating::testing
