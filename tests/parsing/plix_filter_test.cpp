// The shared plix text functions and the flat plix tool-call parser.
#include "parsing/plix_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "parsing/plix_test_support.h"

namespace quenla::parsing {
namespace {

using testing::args;
using testing::feed;
using testing::id_delta;
using testing::merged_tool_calls;
using testing::name_delta;
using testing::param;
using testing::processed_settings;
using testing::raw_settings;
using testing::whole;

using Events = std::vector<FilterOutput>;

// ---------------------------------------------------------------------------
// Text functions.

struct AttrCase {
  // The attribute text, the attribute name to look up, and the raw value expected, or nullopt when
  // no name="value" form is found.
  std::string attributes;
  std::string name;
  std::optional<std::string> expected;
};

// The first match wins, no blank is needed between attributes, and a newline may separate them.
// The value comes back undecoded, and names that merely end in the wanted name are skipped.
TEST(ExtractAttr, Cases) {
  const AttrCase cases[] = {
      {R"(id="0" name="search")", "name", "search"},
      {R"(id="0" name="search")", "id", "0"},
      {R"(name="")", "name", ""},
      {R"(name="a" name="b")", "name", "a"},
      {R"(id="1"name="f")", "name", "f"},
      {"id=\"1\"\nname=\"f\"", "name", "f"},
      {R"(name="a &amp; b")", "name", "a &amp; b"},  // raw: callers decode
      // Only a whole attribute name matches.
      {R"(tool_name="x" name="y")", "name", "y"},
      {R"(datatype="int" type="json")", "type", "json"},
      {R"(tool_name="x")", "name", std::nullopt},
      {R"(my-id="x" xml:id="y")", "id", std::nullopt},
      // Not written as name="value".
      {R"(id='0')", "id", std::nullopt},
      {R"(id = "0")", "id", std::nullopt},
      {R"(name="open)", "name", std::nullopt},
      {"", "name", std::nullopt},
  };
  for (const AttrCase& c : cases) {
    // The string_view result is copied into an optional string, so it can be compared with the
    // expected value and printed when they differ.
    std::optional<std::string_view> got = extract_attr(c.attributes, c.name);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.expected)
        << c.attributes << " / " << c.name;
  }
}

// Only the five named entities are decoded. Numeric, uppercase and other named forms stay as they
// are. A single pass means "&amp;lt;" gives "&lt;", not "<".
TEST(DecodeXmlEntities, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
      {"&amp;lt;", "&lt;"},
      {"&amp;amp;", "&amp;"},
      {"a&&lt;b", "a&<b"},
      {"&#60;&#x3c;&nbsp;&LT;", "&#60;&#x3c;&nbsp;&LT;"},
      {"&amp", "&amp"},
      {"x < y & z", "x < y & z"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_xml_entities(in), out) << in;
}

// The decoder reads the text once; it must agree with five whole-text
// replacement passes (lt, gt, quot, apos, then amp).
TEST(DecodeXmlEntities, AgreesWithFivePasses) {
  // The reference decoder: each entity is replaced over the whole text, left to right without
  // overlap, with &amp; last. That order is why a decoded "&" never starts a second entity.
  auto passes = [](std::string s) {
    const std::pair<std::string, std::string> order[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : order) {
      std::string out;
      std::size_t i = 0;
      for (std::size_t at; (at = s.find(from, i)) != std::string::npos; i = at + from.size()) {
        out.append(s, i, at - i);
        out += to;
      }
      out.append(s, i);
      s = out;
    }
    return s;
  };
  // The pieces join into entities across their boundaries, for example "&" + "lt;" gives "&lt;",
  // and into near-misses such as "&a;".
  const std::string parts[] = {"&", "amp;", "lt;", "gt;", "quot;", "apos;", "a", ";", "&amp;"};
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    // Each round joins from 0 to 7 pieces, so the empty text is tested as well.
    for (int k = rng() % 8; k > 0; --k) s += parts[rng() % std::size(parts)];
    EXPECT_EQ(decode_xml_entities(s), passes(s)) << s;
  }
}

// The parameter body seen so far, whether its closing tag has arrived, and the expected split into
// text to process now and text to hold.
struct HoldbackCase {
  std::string body;
  bool closed;
  std::string process;
  std::string hold;
};

// The hold is a trailing "&" followed by a prefix of one of the five entity names, and only while
// the body is open. "&&" processes the first "&" because only the last one can still begin an
// entity. "&ampx" is already too long to be a prefix.
TEST(SplitXmlEntityHoldback, Cases) {
  const HoldbackCase cases[] = {
      {"a &amp", false, "a ", "&amp"},   {"a &", false, "a ", "&"},
      {"&quo", false, "", "&quo"},       {"&apos", false, "", "&apos"},
      {"x&lt;&g", false, "x&lt;", "&g"}, {"a &amp;", false, "a &amp;", ""},  // complete entity
      {"a &amp", true, "a &amp", ""},                                        // closed body
      {"a &x", false, "a &x", ""},                                           // not an entity prefix
      {"a &ampx", false, "a &ampx", ""}, {"&&", false, "&", "&"},
      {"plain", false, "plain", ""},     {"", false, "", ""},
  };
  for (const HoldbackCase& c : cases) {
    EntityHoldback got = split_xml_entity_holdback(c.body, c.closed);
    EXPECT_EQ(got.process, c.process) << c.body;
    EXPECT_EQ(got.hold, c.hold) << c.body;
  }
}

TEST(JsonEscapeStringContent, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"say \"hi\" \\ there", R"(say \"hi\" \\ there)"},
      {std::string("\x01\x1f\x0b", 3), R"(\u0001\u001f\u000b)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x7f/é\u00a0", "\x7f/é\u00a0"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(json_escape_string_content(in), out) << in;
}

// ---------------------------------------------------------------------------
// The flat parser.

const std::string kExample =
    R"(<plix:tool_call id="0" name="search"><plix:tool_param name="query" string="true">x</plix:tool_param>)"
    R"(<plix:tool_param name="n" string="false">3</plix:tool_param></plix:tool_call>)";

// In raw mode the JSON is built in pieces. The id and the name come first, then "{" with the first
// key, a lone opening quote, the body with its closing quote, the next key, the bare number 3, and
// finally "}".
TEST(FlatPlix, ExampleRawPieces) {
  FilterPlixAction parser;
  HandlerResult r = parser.parse(kExample, raw_settings());
  EXPECT_EQ(r.consumed, kExample.size());
  EXPECT_EQ(r.events, (Events{id_delta(0, "0"), name_delta(0, "search"), args(0, R"({"query": )"),
                              args(0, "\""), args(0, "x\""), args(0, R"(, "n": )"), args(0, "3"),
                              args(0, "}")}));
  // The merged pieces must form valid JSON with a blank after each colon and comma.
  EXPECT_EQ(merged_tool_calls(r.events)[0].arguments, R"({"query": "x", "n": 3})");
  // A completed call advances the index that the next call will use.
  EXPECT_EQ(parser.tool_index(), 1u);
}

// In processed mode each parameter opens with an empty delta under its name. String values then
// arrive with their JSON quotes, just as in raw mode.
TEST(FlatPlix, ExampleProcessedPieces) {
  FilterPlixAction parser;
  HandlerResult r = parser.parse(kExample, processed_settings());
  EXPECT_EQ(r.consumed, kExample.size());
  EXPECT_EQ(r.events, (Events{id_delta(0, "0"), name_delta(0, "search"), param(0, "query", ""),
                              param(0, "query", "\""), param(0, "query", "x\""), param(0, "n", ""),
                              param(0, "n", "3")}));
  EXPECT_EQ(parser.tool_index(), 1u);
}

// Only string="false" makes the body JSON, so "False" or no string attribute means a string. An
// empty or blank JSON body becomes null, while blanks around real JSON are kept. A trailing false
// turns entity decoding off for that case.
TEST(FlatPlix, ArgumentsCases) {
  const testing::ArgumentsCase cases[] = {
      {"no parameters", R"(<plix:tool_call id="a" name="f"></plix:tool_call>)", "{}"},
      {"newline and quote escaped",
       "<plix:tool_call name=\"f\"><plix:tool_param "
       "name=\"s\">a\n\"b\"</plix:tool_param></plix:tool_call>",
       R"({"s": "a\n\"b\""})"},
      {"string=\"False\" is a string",
       R"(<plix:tool_call name="f"><plix:tool_param name="b" string="False">true</plix:tool_param></plix:tool_call>)",
       R"({"b": "true"})"},
      {"no string attribute is a string",
       R"(<plix:tool_call name="f"><plix:tool_param name="b">1</plix:tool_param></plix:tool_call>)",
       R"({"b": "1"})"},
      {"empty JSON body is null",
       R"(<plix:tool_call name="f"><plix:tool_param name="n" string="false"></plix:tool_param></plix:tool_call>)",
       R"({"n": null})"},
      {"blank JSON body is null",
       "<plix:tool_call name=\"f\"><plix:tool_param name=\"n\" string=\"false\"> "
       "\n\t</plix:tool_param></plix:tool_call>",
       R"({"n": null})"},
      {"blank around JSON kept",
       R"(<plix:tool_call name="f"><plix:tool_param name="n" string="false"> [1] </plix:tool_param></plix:tool_call>)",
       R"({"n":  [1] })"},
      {"empty string body",
       R"(<plix:tool_call name="f"><plix:tool_param name="s"></plix:tool_param></plix:tool_call>)",
       R"({"s": ""})"},
      {"entities decoded",
       R"(<plix:tool_call name="f"><plix:tool_param name="s">a &lt;b&gt; &amp;amp;</plix:tool_param></plix:tool_call>)",
       R"({"s": "a <b> &amp;"})"},
      {"entities kept without decoding",
       R"(<plix:tool_call name="f"><plix:tool_param name="s">a &lt;b&gt;</plix:tool_param></plix:tool_call>)",
       R"({"s": "a &lt;b&gt;"})", false},
      {"parameter name escaped and decoded",
       R"(<plix:tool_call name="f"><plix:tool_param name="a&quot;b" string="false">1</plix:tool_param></plix:tool_call>)",
       R"({"a\"b": 1})"},
      {"text between tags dropped",
       "junk\n<plix:tool_call name=\"f\"> x <plix:tool_param name=\"a\">1</plix:tool_param> y "
       "</plix:tool_call>",
       R"({"a": "1"})"},
      {"tool_name is not name",
       R"(<plix:tool_call tool_name="x" name="f"><plix:tool_param tool_name="q" name="a">1</plix:tool_param></plix:tool_call>)",
       R"({"a": "1"})"},
  };
  // Each case goes through the shared support helper for this parser type.
  for (const testing::ArgumentsCase& c : cases) testing::expect_arguments<FilterPlixAction>(c);
}

TEST(FlatPlix, IdAndNameDecodedWhateverTheSetting) {
  FilterPlixAction parser;
  // The id and name are decoded even though false is passed to the settings, which in the cases
  // above turns off body decoding.
  HandlerResult r = parser.parse(R"(<plix:tool_call id="a&amp;b" name="x&lt;y"></plix:tool_call>)",
                                 raw_settings(false));
  EXPECT_EQ(r.events, (Events{id_delta(0, "a&b"), name_delta(0, "x<y"), args(0, "{}")}));
}

TEST(FlatPlix, SingleQuotedIdGivesNoIdDelta) {
  FilterPlixAction parser;
  // extract_attr rejects single quotes, so the id is lost, but the name and the empty arguments
  // are still emitted.
  HandlerResult r =
      parser.parse(R"(<plix:tool_call id='7' name="f"></plix:tool_call>)", raw_settings());
  EXPECT_EQ(r.events, (Events{name_delta(0, "f"), args(0, "{}")}));
}

TEST(FlatPlix, EntityHeldBackUntilComplete) {
  FilterPlixAction parser;
  const ToolCallSettings s = raw_settings();
  const std::string open = R"(<plix:tool_call name="f"><plix:tool_param name="s">)";
  HandlerResult r = parser.parse(open + "a &amp", s);
  // The opening tag and "a " are consumed, which is open.size() + 2. The bytes "&amp" are left for
  // the caller to pass again with more text.
  EXPECT_EQ(r.consumed, open.size() + 2);
  EXPECT_EQ(r.events.back(), args(0, "a "));
  // The caller passes the held "&amp" again, now completed by ";", and it decodes to "&".
  r = parser.parse("&amp;", s);
  EXPECT_EQ(r.consumed, 5u);
  EXPECT_EQ(r.events, (Events{args(0, "&")}));
}

TEST(FlatPlix, PartialClosingTagWaits) {
  const std::string open = R"(<plix:tool_call name="f"><plix:tool_param name="s">)";
  for (std::string tail : {"<", "</plix:tool_", "</plix:tool_param"}) {
    FilterPlixAction parser;
    HandlerResult r = parser.parse(open + "ab" + tail, raw_settings());
    // Every prefix of the closing tag is left unconsumed, so the body is emitted without it.
    EXPECT_EQ(r.consumed, open.size() + 2) << tail;
    EXPECT_EQ(r.events.back(), args(0, "ab")) << tail;
    // The held tail is passed again, followed by the rest of the closing tag. The parameter's
    // closing quote is then the only event.
    r = parser.parse(tail + std::string("</plix:tool_param>").substr(tail.size()), raw_settings());
    EXPECT_EQ(r.events, (Events{args(0, "\"")})) << tail;
  }
  // Not a prefix of the closing tag: emitted as body text.
  FilterPlixAction parser;
  // "</x" cannot begin "</plix:tool_param>", so all four bytes are consumed and emitted as body
  // text.
  HandlerResult r = parser.parse(open + "a</x", raw_settings());
  EXPECT_EQ(r.consumed, open.size() + 4);
  EXPECT_EQ(r.events.back(), args(0, "a</x"));
}

TEST(FlatPlix, OutsideText) {
  FilterPlixAction parser;
  const ToolCallSettings s = raw_settings();
  // White space outside a call is consumed; other text waits.
  EXPECT_EQ(parser.parse(" \n\u3000", s).consumed, 5u);
  EXPECT_EQ(parser.parse("note", s).consumed, 0u);
  // An opening tag whose ">" has not arrived waits whole.
  EXPECT_EQ(parser.parse(R"(note <plix:tool_call id="1")", s).consumed, 0u);
  HandlerResult r = parser.parse(R"(note <plix:tool_call id="1">)", s);
  // "note " (5 bytes) plus the 23-byte opening tag give 28. The text before the tag is consumed
  // without any event, and a tag with no name gives only the id delta.
  EXPECT_EQ(r.consumed, 28u);
  EXPECT_EQ(r.events, (Events{id_delta(0, "1")}));
}

TEST(FlatPlix, StreamingOffEmitsNothingButCounts) {
  // The shared helper checks that input parsed without streaming still gives its counts but no
  // events.
  testing::expect_silent_when_not_streaming<FilterPlixAction>(kExample);
}

TEST(FlatPlix, SecondCallGetsNextIndex) {
  FilterPlixAction parser;
  // The two calls are separated by a newline, which is consumed as white space outside a call.
  HandlerResult r = parser.parse(kExample + "\n" + kExample, raw_settings());
  std::vector<AccumulatedToolCall> calls = merged_tool_calls(r.events);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].index, 1u);
  // The second call gets index 1 and the same arguments as the first, so no state is left over
  // from the first call.
  EXPECT_EQ(calls[1].arguments, calls[0].arguments);
}

TEST(FlatPlix, BlockCutStateDropped) {
  // The first call is cut off inside a string parameter. The continuation, which starts with that
  // parameter's closing tag, must not be joined to it.
  testing::expect_cut_call_abandoned<FilterPlixAction>(
      R"(<plix:tool_call id="a" name="f"><plix:tool_param name="s">abc)",
      R"(</plix:tool_param><plix:tool_call id="b" name="g"><plix:tool_param name="n" string="false">1</plix:tool_param></plix:tool_call>)");
}

TEST(FlatPlix, SplitInvariance) {
  // These texts cover junk and partial tags between calls, entities split in many places,
  // multi-byte names and bodies, blank JSON bodies, and the run "&&am&amp".
  testing::expect_split_invariant_all<FilterPlixAction>({
      kExample,
      "  \n" + kExample + "junk <plix:tool_ <" + kExample,
      R"(<plix:tool_call id="x&amp;y" name="f"><plix:tool_param name="q">a &lt; b &amp;&amp; c&quot;</plix:tool_param>)"
      R"(<plix:tool_param name="j" string="false">{"k": [1, 2]}</plix:tool_param></plix:tool_call>)",
      "<plix:tool_call name=\"é\"><plix:tool_param name=\"s\">\u00a0żółw</plix:tool_ "
      "</plix:tool_param>"
      "<plix:tool_param name=\"e\" string=\"false\"> \u2003 </plix:tool_param></plix:tool_call>",
      R"(<plix:tool_call name="f"><plix:tool_param name="a">&&am&amp</plix:tool_param></plix:tool_call>)",
  });
}

TEST(FlatPlix, RandomTextsSplitInvariant) {
  // The fragments include tag halves, bare attributes, stray "<" and "&", entity parts and
  // multi-byte characters, so random joins produce partial, malformed and well-formed markup
  // alike.
  const std::vector<std::string> fragments = {R"(<plix:tool_call id="1" name="f">)",
                                              R"(<plix:tool_param name="a">)",
                                              R"(<plix:tool_param name="n" string="false">)",
                                              "<plix:tool_call ",
                                              "<plix:tool_param ",
                                              "</plix:tool_param>",
                                              "</plix:tool_call>",
                                              "id=\"1\" ",
                                              "name=\"a\" ",
                                              "string=\"false\"",
                                              ">",
                                              "<",
                                              "&amp;",
                                              "&",
                                              "lt;",
                                              " ",
                                              "\u00a0",
                                              "x",
                                              "\"",
                                              "</plix:tool_",
                                              "\u00e9",
                                              "\n",
                                              "3"};
  // The helper builds 1500 random texts from these fragments and checks that each one parses the
  // same however it is split.
  testing::expect_random_texts_split_invariant<FilterPlixAction>(fragments, 1500);
}

}  // namespace
}  // namespace quenla::parsing
