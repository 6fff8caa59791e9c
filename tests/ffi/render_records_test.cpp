// The C render records read into the renderer's options: JSON texts that
// never fail, optional enumerations, the template choice of each format,
// and the faults for what cannot be read.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ffi/records.h"
#include "ffi/render_records.h"
#include "templating/budget.h"
#include "templating/context.h"
#include "templating/render.h"

namespace quenla::ffi {
namespace {

namespace tpl = templating;
using json::JsonValue;

// Both template strings start out empty rather than null, because a null `template_` is a fault
// (see UnreadableInputIsAFault); every other field is zero, so tests set only what they check.
CRenderVlr3Options vlr3_record() {
  CRenderVlr3Options c{};
  c.template_ = "";
  c.template_jinja = "";
  return c;
}

// The format 4 and 5 record, built the same way: empty template strings, everything else zero.
CRenderVlr4Options vlr4_record() {
  CRenderVlr4Options c{};
  c.template_ = "";
  c.template_jinja = "";
  return c;
}

// Runs `convert` and returns the text of the InternalFault it throws, or "no fault" when it
// returns normally. Any other exception is not caught and fails the test.
std::string fault_of(auto convert) {
  try {
    convert();
  } catch (const InternalFault& fault) {
    return fault.what();
  }
  return "no fault";
}

// A zero record with empty templates must convert field for field to each format's defaults.
TEST(RenderRecords, EmptyRecordGivesTheDefaults) {
  EXPECT_EQ(convert_vlr3_options(vlr3_record()), tpl::RenderVlr3Options::defaults());
  EXPECT_EQ(convert_vlr4_options(vlr4_record()), tpl::RenderVlr4Options::defaults());
}

// Each optional number is read only when its has_ flag is set. Unflagged, safety_mode and
// reasoning_type stay unset, while citation_quality and grounding take a value of their own
// whatever number the record holds.
TEST(RenderRecords, OptionalEnumerationsTakeTheirNumberOnlyWhenFlagged) {
  CRenderVlr3Options c3 = vlr3_record();
  c3.safety_mode = 2;
  c3.citation_quality = 1;
  c3.reasoning_type = 2;
  // Flags are still clear here, so 2, 1 and 2 are ignored: this yields nullopt, On (not the Off
  // that 1 means), and nullopt.
  tpl::RenderVlr3Options o3 = convert_vlr3_options(c3);
  EXPECT_EQ(o3.safety_mode, std::nullopt);
  EXPECT_EQ(o3.citation_quality, tpl::CitationQuality::On);
  EXPECT_EQ(o3.reasoning_type, std::nullopt);
  // Sets all three flags at once; the same numbers now map to Strict, Off and Disabled.
  c3.has_safety_mode = c3.has_citation_quality = c3.has_reasoning_type = true;
  o3 = convert_vlr3_options(c3);
  EXPECT_EQ(o3.safety_mode, tpl::SafetyMode::Strict);
  EXPECT_EQ(o3.citation_quality, tpl::CitationQuality::Off);
  EXPECT_EQ(o3.reasoning_type, tpl::ReasoningType::Disabled);

  CRenderVlr4Options c4 = vlr4_record();
  c4.grounding = 2;
  EXPECT_EQ(convert_vlr4_options(c4).grounding, tpl::Grounding::Enabled);
  c4.has_grounding = true;
  EXPECT_EQ(convert_vlr4_options(c4).grounding, tpl::Grounding::Disabled);
  // 0 is in range once flagged and maps to Unknown, unlike the unflagged case, which gave Enabled.
  c4.grounding = 0;
  EXPECT_EQ(convert_vlr4_options(c4).grounding, tpl::Grounding::Unknown);
}

// A flagged number past the enumeration's range is a fault naming the type and the number, not a
// clamp or a default.
TEST(RenderRecords, EnumerationNumbersOutOfRangeAreFaults) {
  CRenderVlr4Options c4 = vlr4_record();
  c4.grounding = 3;
  c4.has_grounding = true;
  EXPECT_EQ(fault_of([&] { convert_vlr4_options(c4); }), "invalid Grounding number 3");

  CContent content{};
  content.type = -1;
  CMessage message{};
  message.role = 3;
  message.content = &content;
  message.content_len = 1;
  // Role 3 is valid (Chatbot), so the fault comes from the content item's type -1.
  c4 = vlr4_record();
  c4.messages = &message;
  c4.messages_len = 1;
  EXPECT_EQ(fault_of([&] { convert_vlr4_options(c4); }), "invalid ContentType number -1");
  // The content item still holds -1, yet the fault names the role: a message's role is read before
  // its items.
  message.role = 5;
  EXPECT_EQ(fault_of([&] { convert_vlr4_options(c4); }), "invalid Role number 5");
}

// Malformed JSON in these texts degrades to an empty object instead of failing the render: a null
// text, a non-object, unparseable text and trailing bytes all do. Escape entries whose value is
// not a string are dropped, and the table comes out with "<a>" before "<b>", whatever order the
// input held.
TEST(RenderRecords, JsonTextsNeverFail) {
  const char* documents[] = {nullptr, "[1]", "not json", "{\"a\": 1}"};
  CTool tools[] = {{"t", "d", nullptr}, {"u", "e", "{\"type\": \"object\"} x"}};
  CRenderVlr4Options c = vlr4_record();
  c.documents = documents;
  c.documents_len = 4;
  c.available_tools = tools;
  c.available_tools_len = 2;
  c.escaped_special_tokens = "{\"<b>\": \"&lt;b&gt;\", \"n\": 1, \"<a>\": \"A\"}";
  c.additional_template_fields = "{\"x\": 1} trailing";
  tpl::RenderVlr4Options o = convert_vlr4_options(c);
  ASSERT_EQ(o.documents.size(), 4u);
  EXPECT_EQ(o.documents[0], JsonValue::object());
  EXPECT_EQ(o.documents[1], JsonValue::object());
  EXPECT_EQ(o.documents[2], JsonValue::object());
  EXPECT_EQ(o.documents[3], JsonValue::parse("{\"a\": 1}"));
  ASSERT_EQ(o.available_tools.size(), 2u);
  EXPECT_EQ(o.available_tools[0], (tpl::Tool{"t", "d", JsonValue::object()}));
  EXPECT_EQ(o.available_tools[1].parameters, JsonValue::object());
  EXPECT_EQ(o.escaped_special_tokens, (tpl::EscapeTable{{"<a>", "A"}, {"<b>", "&lt;b&gt;"}}));
  EXPECT_EQ(o.additional_template_fields, JsonValue::object());

  // Whitespace around a complete value is accepted, unlike the trailing " trailing" above.
  c.additional_template_fields = " {\"x\": [1, 2]} ";
  EXPECT_EQ(convert_vlr4_options(c).additional_template_fields,
            JsonValue::parse("{\"x\": [1, 2]}"));
  // Ill-formed UTF-8 is replaced before the text is parsed, inside strings
  // and keys alike.
  c.additional_template_fields = "{\"k\xff\": \"a\xc3\"}";
  // "\xff" and the cut-off lead byte "\xc3" each become U+FFFD, the three bytes EF BF BD, so the
  // parsed key and value match the repaired text.
  EXPECT_EQ(convert_vlr4_options(c).additional_template_fields,
            JsonValue::parse("{\"k\xef\xbf\xbd\": \"a\xef\xbf\xbd\"}"));
}

TEST(RenderRecords, MessagesAndTheirParts) {
  // Each CContent row is read in order as type, text, another string, image, document text,
  // multipart pointer and multipart length. Types used here: 1 text, 3 image, 4 document, 5
  // multipart.
  CImage image{"<img>"};
  CContent parts[] = {{1, "part", nullptr, nullptr, nullptr, nullptr, 0}};
  // A document item that is not a JSON object ("[1, 2]") becomes no document at all, unlike a
  // top-level document, which becomes an empty object.
  CContent content[] = {
      {1, "hi \xff", nullptr, nullptr, nullptr, nullptr, 0},
      {3, nullptr, nullptr, &image, nullptr, nullptr, 0},
      {4, nullptr, nullptr, nullptr, "[1, 2]", nullptr, 0},
      {4, nullptr, nullptr, nullptr, "{\"id\": \"d\"}", nullptr, 0},
      {5, nullptr, nullptr, nullptr, nullptr, parts, 0},  // present and empty
      {5, nullptr, nullptr, nullptr, nullptr, parts, 1},
  };
  // Tool call arguments stay raw text; the expected ToolCall holds the same string, not a parsed
  // value.
  CToolCall calls[] = {{"c1", "search", "{\"q\": 1}"}};
  std::size_t indices[] = {1, 1};
  // The first source repeats index 1, and both copies are kept. The second has a null list with
  // count 5, which must read as empty rather than dereference.
  CSource sources[] = {{2, indices, 2}, {0, nullptr, 5}};
  // the second text: invalid UTF-8, longer than a short text held in place
  char cited[] = "cited \xff and longer than forty bytes, to be held apart";
  // A null citation text reads as "" (unlike CTool.description, which must be present). The second
  // citation has a null source list with count 1.
  CFilterCitation citations[] = {{0, 2, nullptr, sources, 2, true},
                                 {3, 9, cited, nullptr, 1, false}};
  // Message rows are role, content, content length, tool calls, their length, tool_call_id,
  // citations and their length. The Tool message has null content with count 3.
  CMessage messages[] = {{3, content, 6, calls, 1, nullptr, citations, 2},
                         {4, nullptr, 3, nullptr, 0, "c1", nullptr, 0}};
  CRenderVlr3Options c = vlr3_record();
  c.messages = messages;
  c.messages_len = 2;
  tpl::RenderVlr3Options o = convert_vlr3_options(c);
  ASSERT_EQ(o.messages.size(), 2u);

  const tpl::Message& chatbot = o.messages[0];
  EXPECT_EQ(chatbot.role, tpl::Role::Chatbot);
  ASSERT_EQ(chatbot.content.size(), 6u);
  EXPECT_EQ(chatbot.content[0].text, "hi \xef\xbf\xbd");
  EXPECT_EQ(chatbot.content[1].image, tpl::Image{"<img>"});
  EXPECT_EQ(chatbot.content[2].document, std::nullopt);
  EXPECT_EQ(chatbot.content[3].document, JsonValue::parse("{\"id\": \"d\"}"));
  EXPECT_EQ(chatbot.content[0].multipart, std::nullopt);
  ASSERT_TRUE(chatbot.content[4].multipart.has_value());
  EXPECT_TRUE(chatbot.content[4].multipart->empty());
  ASSERT_EQ(chatbot.content[5].multipart->size(), 1u);
  EXPECT_EQ((*chatbot.content[5].multipart)[0].text, "part");
  EXPECT_EQ(chatbot.tool_calls, (std::vector<tpl::ToolCall>{{"c1", "search", "{\"q\": 1}"}}));
  EXPECT_EQ(chatbot.tool_call_id, std::nullopt);
  ASSERT_EQ(chatbot.citations.size(), 2u);
  EXPECT_EQ(chatbot.citations[1].text,
            "cited \xef\xbf\xbd and longer than forty bytes, to be held apart");
  EXPECT_FALSE(chatbot.citations[1].is_thinking);
  EXPECT_TRUE(chatbot.citations[1].sources.empty());  // a null list is empty whatever its count
  const parsing::FilterCitation& citation = chatbot.citations[0];
  EXPECT_EQ(citation.text, "");
  EXPECT_TRUE(citation.is_thinking);
  ASSERT_EQ(citation.sources.size(), 2u);
  EXPECT_EQ(citation.sources[0].tool_call_index, 2u);
  EXPECT_EQ(citation.sources[0].tool_result_indices, (std::vector<std::size_t>{1, 1}));
  EXPECT_TRUE(citation.sources[0].document_ids.empty());
  EXPECT_TRUE(citation.sources[1].tool_result_indices.empty());

  EXPECT_EQ(o.messages[1].role, tpl::Role::Tool);
  EXPECT_TRUE(o.messages[1].content.empty());  // a null list is empty whatever its count
  EXPECT_EQ(o.messages[1].tool_call_id, "c1");
}

// memcpy puts raw byte values into the bool fields, which plain assignment would normalize. Only
// bit 0 counts: 2 reads as false, 3 as true.
TEST(RenderRecords, BoolFieldsReadByTheirLowestBit) {
  CRenderVlr3Options c = vlr3_record();
  unsigned char two = 2, three = 3;
  std::memcpy(&c.json_mode, &two, 1);
  std::memcpy(&c.skip_preamble, &three, 1);
  tpl::RenderVlr3Options o = convert_vlr3_options(c);
  EXPECT_FALSE(o.json_mode);
  EXPECT_TRUE(o.skip_preamble);
}

// One row of the template choice: three inputs (jinja text, use_jinja, liquid text), then the
// expected template_ and template_jinja. use_jinja is expected back unchanged.
struct ChoiceCase {
  const char* jinja;
  bool use_jinja;
  const char* liquid;
  const char* template_;  // nullptr: the built-in default
  const char* template_jinja;
};

// Runs the six combinations of the template choice through `convert` on a
// fresh record from `make`, each row with its outcome.
template <class Make, class Convert>
void check_template_choice(Make make, Convert convert, std::string_view builtin,
                           const ChoiceCase (&cases)[6]) {
  for (const ChoiceCase& k : cases) {
    SCOPED_TRACE(std::string(k.jinja) + "/" + (k.use_jinja ? "jinja" : "liquid") + "/" + k.liquid);
    auto c = make();
    c.template_jinja = k.jinja;
    c.use_jinja = k.use_jinja;
    c.template_ = k.liquid;
    auto o = convert(c);
    // A null expected template_ means the format's built-in default; view() lets the option's
    // value be compared as text.
    EXPECT_EQ(o.template_.view(), k.template_ ? std::string_view(k.template_) : builtin);
    EXPECT_EQ(o.template_jinja, k.template_jinja);
    EXPECT_EQ(o.use_jinja, k.use_jinja);
  }
}

// For format 3, a text for the engine that is not used is dropped. "J" with liquid and "T" gives
// template_ "T" and empty jinja. An empty liquid text falls back to the built-in. With jinja
// chosen, the liquid "T" never replaces the default.
TEST(RenderRecords, TemplateChoiceOfFormat3) {
  // A custom template is kept only for the engine that runs.
  const ChoiceCase cases[] = {
      {"J", true, "T", nullptr, "J"}, {"J", false, "T", "T", ""},   {"J", false, "", nullptr, ""},
      {"", false, "T", "T", ""},      {"", false, "", nullptr, ""}, {"", true, "T", nullptr, ""},
  };
  check_template_choice(vlr3_record, convert_vlr3_options,
                        tpl::RenderVlr3Options::defaults().template_, cases);
}

// These rows differ from format 3 only in template_jinja: "J" survives even when use_jinja is
// false.
TEST(RenderRecords, TemplateChoiceOfFormats4And5) {
  // The Jinja text is kept whatever use_jinja says.
  const ChoiceCase cases[] = {
      {"J", true, "T", nullptr, "J"}, {"J", false, "T", "T", "J"},  {"J", false, "", nullptr, "J"},
      {"", false, "T", "T", ""},      {"", false, "", nullptr, ""}, {"", true, "T", nullptr, ""},
  };
  check_template_choice(vlr4_record, convert_vlr4_options,
                        tpl::RenderVlr4Options::defaults().template_, cases);
  // raw_tool_call_names defaults to false on an empty record.
  EXPECT_FALSE(convert_vlr4_options(vlr4_record()).raw_tool_call_names);
}

// Template texts are checked, not repaired, and the fault gives the length of the bad sequence and
// how many valid bytes came before it. "ab\xff" gives 1 byte after 2. "\xe2\x82x" gives 2 bytes
// after 0, since 'x' breaks the three-byte sequence that E2 starts.
TEST(RenderRecords, UnreadableInputIsAFault) {
  CRenderVlr3Options c3 = vlr3_record();
  c3.template_ = "ab\xff";
  EXPECT_EQ(fault_of([&] { convert_vlr3_options(c3); }),
            "template is not valid UTF-8: invalid sequence of 1 byte(s) after 2 valid byte(s)");
  CRenderVlr4Options c4 = vlr4_record();
  c4.template_jinja = "\xe2\x82x";
  EXPECT_EQ(fault_of([&] { convert_vlr4_options(c4); }),
            "template_jinja is not valid UTF-8: invalid sequence of 2 byte(s) after 0 valid "
            "byte(s)");
  c4 = vlr4_record();
  c4.template_ = nullptr;
  EXPECT_EQ(fault_of([&] { convert_vlr4_options(c4); }),
            "null pointer for the required string template");

  CTool tool{"t", nullptr, nullptr};
  c4 = vlr4_record();
  c4.available_tools = &tool;
  c4.available_tools_len = 1;
  EXPECT_EQ(fault_of([&] { convert_vlr4_options(c4); }),
            "null pointer for the required string CTool.description");
}

// 100000 multipart items, each the only part of the one before it, with only the first given as
// the message content. The 512-level cap must raise a fault long before the reader could run out
// of stack.
TEST(RenderRecords, DeepMultipartIsAFaultNotAStackOverflow) {
  std::vector<CContent> chain(100000);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    chain[i].type = 5;
    if (i + 1 < chain.size()) {
      chain[i].multipart = &chain[i + 1];
      chain[i].multipart_len = 1;
    }
  }
  CMessage message{};
  message.content = chain.data();
  message.content_len = 1;
  CRenderVlr4Options c = vlr4_record();
  c.messages = &message;
  c.messages_len = 1;
  EXPECT_EQ(fault_of([&] { convert_vlr4_options(c); }),
            "multipart content nested deeper than 512 levels");
  // A cycle is caught the same way.
  chain[1].multipart = &chain[0];
  EXPECT_EQ(fault_of([&] { convert_vlr4_options(c); }),
            "multipart content nested deeper than 512 levels");
}

// What a render gives: the prompt, or the error's text.
std::string outcome(const Result<std::string, QuenlaError>& rendered) {
  // A Result that holds a prompt gives that prompt; otherwise it gives "error: " plus the error's
  // display text. This lets successful and failed renders be compared as plain strings.
  return rendered ? *rendered : "error: " + rendered.error().display();
}

// The prompt of `c` rendered from the records it borrows, expected to be
// the prompt of their copies.
std::string render_borrowed_as_copied(const CRenderVlr4Options& c) {
  // read_vlr4_call keeps views into the record's memory, and render_vlr4_view renders from them.
  // The same record converted to owned options must render to the identical prompt or identical
  // error. The prompt is returned for checks of the caller's own.
  const Vlr4Call call = read_vlr4_call(c);
  const std::string prompt = outcome(tpl::render_vlr4_view(call.options, call.records.messages));
  EXPECT_EQ(prompt, outcome(tpl::render_vlr4(convert_vlr4_options(c))));
  return prompt;
}

// A conversation whose texts the render reads in place; each case is the
// JSON text of one tool result's document, with what the Liquid prompt
// (special tokens escaped) shows of it, when it renders.
struct BorrowedCase {
  std::string name;
  // The JSON text placed as the tool result's document; it may be malformed on purpose.
  std::string document;
  // The text expected inside the Liquid prompt. Left empty, nothing is looked for.
  std::string shown = {};
};

// Objects nested `levels` deep: {"a": {"a": ... {"a": 1} ... }}.
std::string nested_objects(int levels) {
  // Worked example: levels = 2 gives {"a": {"a": 1}}, with two openings, the 1, then two closing
  // braces.
  std::string text;
  for (int i = 0; i < levels; ++i) text += "{\"a\": ";
  text += '1';
  return text + std::string(static_cast<std::size_t>(levels), '}');
}

std::vector<BorrowedCase> borrowed_cases() {
  // An object holding 600 nested arrays, for the case named "too deep".
  const std::string deep = "{\"a\": " + std::string(600, '[') + std::string(600, ']') + "}";
  // Where shown is given, it records how the prompt rewrites the text. Spacing is normalized, 2.50
  // prints as 2.5, a repeated key keeps its first place with its last value ({"a": 3, "b": 2}),
  // and an escaped token is replaced by its spelling.
  return {
      {"plain", R"({"id": "d1", "title": "T"})", R"({"id": "d1", "title": "T"})"},
      {"spacing and numbers", " \n{\"a\":1,\"b\":[1,2.50,true,null,-3],\"c\":{}}\t",
       R"({"a": 1, "b": [1, 2.5, true, null, -3], "c": {}})"},
      {"escape sequence", R"({"t": "caf\u00e9 \"q\""})"},
      {"repeated key", R"({"a": 1, "b": 2, "a": 3})", R"({"a": 3, "b": 2})"},
      {"large integers", R"({"u": 18446744073709551615, "i": -9223372036854775808})"},
      {"negative zero", R"({"z": -0.0})"},
      {"not an object", "[1, 2]"},
      {"a string", R"("text")"},
      {"empty", ""},
      {"cut short", R"({"a": )"},
      {"trailing bytes", R"({"a": 1} x)"},
      {"byte order mark", "\xEF\xBB\xBF{\"a\": 1}"},
      {"token in a value", R"({"t": "say <|START_OF_TURN_TOKEN|> now"})",
       R"({"t": "say <S> now"})"},
      {"token in a key", R"({"<|START_OF_TURN_TOKEN|>": 1})"},
      {"token spelled with an escape", R"({"t": "\u003c|START_OF_TURN_TOKEN|>"})"},
      {"invalid UTF-8", "{\"t\": \"a\xff\"}"},
      {"too deep", deep},
      {"nested objects of plain values",
       R"({"a": {"b": {"c": 1.5, "d": -7, "e": true, "f": null, "g": 1e300}}, "h": {}, )"
       R"("j": "ca)"
       "\xC3\xA9"
       R"(", "k": 123456789012345678})"},
      {"objects as deep as a dict is read", nested_objects(8)},
      {"objects deeper", nested_objects(9)},
      {"an array in a nested object", R"({"a": {"b": [1, {"c": 2}]}, "d": 3})"},
      {"an integer past 18 digits", R"({"n": 1234567890123456789})"},
      {"an empty object", "{}"},
  };
}

// Each case runs through a four-message conversation: a question, a plan with one tool call, a
// tool result holding the case's document and a multipart of text and image, and a cited answer.
// Every format is run, from borrowed and from owned records, with two escape tables and both
// engines.
TEST(RenderRecords, BorrowedRecordsRenderAsTheirCopies) {
  const std::vector<BorrowedCase> cases = borrowed_cases();
  const CImage image{"<img>"};
  for (const BorrowedCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The rows are built inside the loop because the document item points into the current case's
    // string.
    CContent parts[] = {{1, "part <|START_OF_TURN_TOKEN|>", nullptr, nullptr, nullptr, nullptr, 0},
                        {3, nullptr, nullptr, &image, nullptr, nullptr, 0}};
    CContent question[] = {
        {1, "hi \xff <|START_OF_TURN_TOKEN|>", nullptr, nullptr, nullptr, nullptr, 0}};
    CContent plan[] = {{1, "I will look.", nullptr, nullptr, nullptr, nullptr, 0}};
    CContent results[] = {{4, nullptr, nullptr, nullptr, test.document.c_str(), nullptr, 0},
                          {5, nullptr, nullptr, nullptr, nullptr, parts, 2}};
    CContent answer[] = {{1, "It says so.", nullptr, nullptr, nullptr, nullptr, 0}};
    CToolCall calls[] = {{"c1", "search", "{\"q\":  \"x\"}"}};
    std::size_t indices[] = {0};
    CSource sources[] = {{0, indices, 1}};
    char cited[] = "It";
    CFilterCitation citations[] = {{0, 2, cited, sources, 1, false}};
    CMessage messages[] = {{2, question, 1, nullptr, 0, nullptr, nullptr, 0},
                           {3, plan, 1, calls, 1, nullptr, nullptr, 0},
                           {4, results, 2, nullptr, 0, "c1", nullptr, 0},
                           {3, answer, 1, nullptr, 0, nullptr, citations, 1}};
    // One table escapes the start token to "<S>"; the other escapes nothing.
    for (const char* escapes : {R"({"<|START_OF_TURN_TOKEN|>": "<S>"})", "{}"}) {
      for (const bool jinja : {false, true}) {
        SCOPED_TRACE(std::string(escapes) + (jinja ? " jinja" : " liquid"));
        CRenderVlr4Options c4 = vlr4_record();
        c4.messages = messages;
        c4.messages_len = 4;
        c4.escaped_special_tokens = escapes;
        c4.use_jinja = jinja;
        const std::string prompt = render_borrowed_as_copied(c4);
        const Vlr4Call call4 = read_vlr4_call(c4);
        const tpl::RenderVlr4Options owned4 = convert_vlr4_options(c4);
        // shown is looked for only in Liquid prompts with the token table: escapes[1] is '"' for
        // that table and '}' for "{}".
        if (!jinja && escapes[1] != '}' && !test.shown.empty()) {
          EXPECT_NE(prompt.find(test.shown), std::string::npos) << prompt;
        }
        // The same format 4 record also drives format 5's view and owned renders, which must
        // agree.
        EXPECT_EQ(outcome(tpl::render_vlr5_view(call4.options, call4.records.messages)),
                  outcome(tpl::render_vlr5(owned4)));

        // A format 3 record sharing the same message rows must render alike from views and from
        // copies.
        CRenderVlr3Options c3 = vlr3_record();
        c3.messages = messages;
        c3.messages_len = 4;
        c3.escaped_special_tokens = escapes;
        c3.use_jinja = jinja;
        const Vlr3Call call3 = read_vlr3_call(c3);
        EXPECT_EQ(outcome(tpl::render_vlr3_view(call3.options, call3.records.messages)),
                  outcome(tpl::render_vlr3(convert_vlr3_options(c3))));
      }
    }
  }
}

// What a caller's Jinja template reads of a tool result's document, which
// the Jinja values of borrowed records may hold as dicts read from its
// text where a copy holds a view of its JSON value: printed, measured,
// looped over, compared, looked into, written by tojson alone and inside
// other values.
constexpr const char* kDocumentReads =
    "{%- for m in messages if m.role == 'tool' %}{% for c in m.content %}"
    "{% set d = c.document.data %}{% if d is mapping %}"
    "{{ d|tojson }}|{{ d }}|{{ d|length }}|{{ d|items|list }}|{{ d|dictsort }}|"
    "{{ d.keys()|list }}|{{ d.values()|list }}|{{ d.get('a') }}|{{ d['a'] is defined }}|"
    "{{ 'a' in d }}|{{ 1 in d }}|{{ d == d }}|{{ d == {'a': 1} }}|"
    "{{ d == {'id': 'd1', 'title': 'T'} }}|{{ d|string }}|{{ d|list }}|"
    "{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}|"
    "{% for k in d %}{{ k }},{% if d[k] is mapping %}{{ d[k]|tojson }}{{ d[k]|length }}"
    "{% endif %}{% endfor %}|"
    "{{ [d, d.get('a')]|tojson }}|{{ {'x': d, 'y': [1.0, none]}|tojson }}|{{ d is sameas d }}"
    "{% else %}{{ d|tojson }}{% endif %}\n{% endfor %}{% endfor %}";

// The Jinja values of borrowed records render a caller's template as their
// copies do, and the size counted as they are built is the measured one.
TEST(RenderRecords, BorrowedDocumentsReadAsTheirCopies) {
  for (const BorrowedCase& test : borrowed_cases()) {
    SCOPED_TRACE(test.name);
    // The smallest conversation that reaches a tool result: a question, a tool call with no
    // content, and the result holding the case's document.
    CContent question[] = {{1, "Find it.", nullptr, nullptr, nullptr, nullptr, 0}};
    CContent results[] = {{4, nullptr, nullptr, nullptr, test.document.c_str(), nullptr, 0}};
    CToolCall calls[] = {{"c1", "search", "{}"}};
    CMessage messages[] = {{2, question, 1, nullptr, 0, nullptr, nullptr, 0},
                           {3, nullptr, 0, calls, 1, nullptr, nullptr, 0},
                           {4, results, 1, nullptr, 0, "c1", nullptr, 0}};
    for (const char* escapes : {R"({"<|START_OF_TURN_TOKEN|>": "<S>"})", "{}"}) {
      SCOPED_TRACE(escapes);
      CRenderVlr4Options c = vlr4_record();
      c.messages = messages;
      c.messages_len = 3;
      c.escaped_special_tokens = escapes;
      c.use_jinja = true;
      // The caller's template replaces the built-in, so every read in kDocumentReads runs against
      // the document's value.
      c.template_jinja = kDocumentReads;
      const std::string prompt = render_borrowed_as_copied(c);
      // Only "plain" has an exact expected prompt. It shows Python-style printing (quotes, None,
      // tuples), that missing keys read as None or undefined, and that equality compares contents.
      if (test.name == "plain") {
        EXPECT_EQ(prompt, R"({"id": "d1", "title": "T"}|{'id': 'd1', 'title': 'T'}|2|)"
                          R"([('id', 'd1'), ('title', 'T')]|[('id', 'd1'), ('title', 'T')]|)"
                          R"(['id', 'title']|['d1', 'T']|None|False|False|False|True|False|True|)"
                          R"({'id': 'd1', 'title': 'T'}|['id', 'title']|id=d1;title=T;|id,title,|)"
                          R"([{"id": "d1", "title": "T"}, null]|)"
                          R"({"x": {"id": "d1", "title": "T"}, "y": [1.0, null]}|True)");
      }

      const Vlr4Call call = read_vlr4_call(c);
      const tpl::RenderVlr4Options owned = convert_vlr4_options(c);
      const tpl::ContextChoice jinja{tpl::TemplateEngine::Jinja, false, tpl::ContentJoins::None};
      // The Jinja context is built from borrowed views, and a JSON context from the owned copy.
      // Both must succeed or fail together; a failed build skips the size checks.
      auto built = tpl::build_jinja_context_vlr4(
          call.options, std::span<const conversation::MessageView>(call.records.messages), jinja);
      auto json = tpl::build_context_vlr4(owned, jinja);
      ASSERT_EQ(built.ok(), json.ok());
      if (!built.ok()) continue;
      const tpl::ContextSize measured = tpl::measure_context(built->value);
      const tpl::ContextSize of_json = tpl::measure_context(*json);
      // The size tallied while building must match a fresh measure of the built value, and match
      // the size measured on the JSON context of the copy.
      EXPECT_EQ(built->size.items, measured.items);
      EXPECT_EQ(built->size.bytes, measured.bytes);
      EXPECT_EQ(measured.items, of_json.items);
      EXPECT_EQ(measured.bytes, of_json.bytes);
    }
  }
}

}  // namespace
}  // namespace quenla::ffi
