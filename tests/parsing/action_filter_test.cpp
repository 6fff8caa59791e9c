// The JSON tool-call parser at the handler level: deltas and consumed bytes
// for the main paths and edge cases, the faults it must not have (blanks lost
// at piece boundaries, results that depend on how the text is split, a cut-off
// call swallowing the next block), depth, and split invariance.
#include "parsing/action_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "parsing/filter.h"
#include "parsing/tool_call_harness.h"

namespace quenla::parsing {
namespace {

using testing::ActionHarness;
using testing::merge_tool_calls;
using testing::run_pieces;

// Every preset has streaming on. They differ in whether arguments come out as one raw text or as
// processed parameters, and in whether a call needs an id. kStreamingSettings gathers all four so
// the split-invariance checks run under each.
constexpr ToolCallSettings kVlr3{.stream_tool_actions = true, .expect_tool_call_id = true};
constexpr ToolCallSettings kRaw{.stream_tool_actions = true};
constexpr ToolCallSettings kProcessed{.stream_tool_actions = true, .stream_processed_params = true};

constexpr ToolCallSettings kProcessedWithIds{
    .stream_tool_actions = true, .stream_processed_params = true, .expect_tool_call_id = true};
constexpr std::array kStreamingSettings = {kVlr3, kRaw, kProcessed, kProcessedWithIds};

// Each builder sets the call index and exactly one field. An expected list therefore reads as the
// sequence of single-field events the parser emits.
FilterToolCallDelta delta(std::size_t index) {
  FilterToolCallDelta d;
  d.index = index;
  return d;
}
FilterToolCallDelta id(std::size_t i, std::string v) {
  auto d = delta(i);
  d.id = std::move(v);
  return d;
}
FilterToolCallDelta name(std::size_t i, std::string v) {
  auto d = delta(i);
  d.name = std::move(v);
  return d;
}
FilterToolCallDelta args(std::size_t i, std::string v) {
  auto d = delta(i);
  d.arguments = std::move(v);
  return d;
}
// With no value, the delta is the announcement of a parameter name, which the cases expect before
// any value text: param(0, "query") comes first, then param(0, "query", "\"x\"").
FilterToolCallDelta param(std::size_t i, std::string n, std::string v = "") {
  auto d = delta(i);
  d.processed_param = FilterToolParameter{std::move(n), std::move(v)};
  return d;
}

// The id stays default; the filter-level check sets ids afterwards, by index.
AccumulatedToolCall call(std::size_t index, std::string name, std::string arguments = "",
                         std::vector<FilterToolParameter> params = {}) {
  AccumulatedToolCall c;
  c.index = index;
  c.name = std::move(name);
  c.arguments = std::move(arguments);
  c.processed_params = std::move(params);
  return c;
}

// Fails the check if any event carries text, citations, a search query or the reasoning flag.
// Events without a tool-call delta are dropped rather than kept as empty entries.
std::vector<FilterToolCallDelta> deltas_of(const std::vector<FilterOutput>& events) {
  std::vector<FilterToolCallDelta> out;
  for (const auto& e : events) {
    EXPECT_TRUE(e.text.empty() && e.citations.empty() && !e.search_query && !e.is_reasoning);
    if (e.tool_call_delta) out.push_back(*e.tool_call_delta);
  }
  return out;
}

// The pieces go through one harness in order. deltas is the whole list across all writes, and left
// is what the harness still buffers after the last write.
struct Case {
  const char* label;
  ToolCallSettings settings;
  std::vector<std::string> pieces;
  std::vector<FilterToolCallDelta> deltas;
  std::string left;  // unconsumed at the end
};

TEST(FilterAction, Cases) {
  // After a complete output the closers of the last call and the array usually stay buffered
  // ("}]"). An output cut inside a name leaves the name's text waiting, as "a\" shows. In the
  // processed two-call case each parameter yields a name delta and then a value delta: "n": 3
  // gives param(0, "n") then param(0, "n", "3").
  const std::vector<Case> cases = {
      {"preset with ids, raw arguments",
       kVlr3,
       {R"([{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "x"}}])"},
       {id(0, "0"), name(0, "search"), args(0, R"({"query": "x"})")},
       "}]"},
      {"processed string and number, two calls",
       kProcessed,
       {R"([{"tool_name": "f", "parameters": {"query": "x", "n": 3}}, {"tool_name": "g"}])"},
       {name(0, "f"), param(0, "query"), param(0, "query", R"("x")"), param(0, "n"),
        param(0, "n", "3"), name(1, "g")},
       "}]"},
      {"tool name with an escaped quote, as written",
       kRaw,
       {R"({"tool_name": "a\"b\\", "parameters": {}})"},
       {name(0, R"(a\"b\\)")},
       "}}"},
      {"a buffer ending in a backslash is read up to the backslash",
       kRaw,
       {R"({"tool_name": "a\)"},
       {},
       R"(a\)"},
      {"a stray backslash does not hide the id in front of it",
       kVlr3,
       {R"([{"tool_call_id": "v", \)"},
       {id(0, "v")},
       R"(, \)"},
      {"raw arguments lose up to eight leading white-space characters per line",
       kRaw,
       {"{\"tool_name\": \"f\", \"parameters\": {\n        \"a\": 1,\n            \"b\": 2,\n"
        "\t\t\t\t\t\t\t\t\t\"c\": \"  x  \"\n}}"},
       {name(0, "f"), args(0, "{\n\"a\": 1,\n    \"b\": 2,\n\t\"c\": \"  x  \"\n}")},
       "}"},
      {"empty parameters then a second call in one write, processed",
       kProcessed,
       {R"([{"tool_name": "a", "parameters": {}}, {"tool_name": "b", "parameters": {"x": 1}}])"},
       {name(0, "a"), name(1, "b"), param(1, "x"), param(1, "x", "1")},
       "}]"},
      {"empty parameters then a second call in one write, raw",
       kRaw,
       {R"([{"tool_name": "a", "parameters": { }}, {"tool_name": "b", "parameters": {"x": 1}}])"},
       {name(0, "a"), name(1, "b"), args(1, R"({"x": 1})")},
       "}]"},
      {"a call without parameters ends at its brace",
       kProcessed,
       {R"({"tool_name": "a"}, {"tool_name": "b", "parameters": {"x": 1}})"},
       {name(0, "a"), name(1, "b"), param(1, "x"), param(1, "x", "1")},
       "}"},
      {"a white-space piece goes out in front of the next piece",
       kProcessed,
       {R"({"tool_name": "f", "parameters": {"q": "a)", " ", R"(b"}})"},
       {name(0, "f"), param(0, "q"), param(0, "q", R"("a)"), param(0, "q", R"( b")")},
       "}"},
      {"a piece ending in a blank keeps the blank for the next piece",
       kProcessed,
       {R"({"tool_name": "f", "parameters": {"q": "a )", R"(b", "r": [1 )", R"(, 2]}})"},
       {name(0, "f"), param(0, "q"), param(0, "q", R"("a)"), param(0, "q", R"( b")"), param(0, "r"),
        param(0, "r", "[1"), param(0, "r", " , 2]")},
       "}"},
      {"white space after the colon in its own pieces",
       kProcessed,
       {R"({"tool_name": "f", "parameters": {"q":)", " ", "\xC2\xA0\"x\"}}"},
       {name(0, "f"), param(0, "q"), param(0, "q", R"("x")")},
       "}"},
      {"a call without an id is skipped when ids are expected",
       kVlr3,
       {R"([{"tool_name": "skipped", "parameters": {"a": 1}}, )"
        R"({"tool_call_id": "c2", "tool_name": "t", "parameters": {"b": 2}}])"},
       {id(0, "c2"), name(0, "t"), args(0, R"({"b": 2})")},
       "}]"},
      {"the short id key",
       kProcessedWithIds,
       {R"({"tool_call": "x1", "tool_name": "t"})"},
       {id(0, "x1"), name(0, "t")},
       "}"},
      {"basic values pass as text up to the next comma or brace",
       kProcessed,
       {R"({"tool_name": "f", "parameters": {"a": true, "b": -4.5 , "c": bare word}})"},
       {name(0, "f"), param(0, "a"), param(0, "a", "true"), param(0, "b"), param(0, "b", "-4.5"),
        param(0, "c"), param(0, "c", "bare word")},
       "}"},
      {"complex values are measured as JSON",
       kProcessed,
       {R"({"tool_name": "f", "parameters": {"o": {"k": [1, "}"]}, "s": "x,}"}})"},
       {name(0, "f"), param(0, "o"), param(0, "o", R"({"k": [1, "}"]})"), param(0, "s"),
        param(0, "s", R"("x,}")")},
       "}"},
      {"a character that is not a comma after a value is skipped whole",
       kProcessed,
       {"{\"tool_name\": \"f\", \"parameters\": {\"q\": \"x\"\xC3\xA9 \"m\": 1}}"},
       {name(0, "f"), param(0, "q"), param(0, "q", R"("x")"), param(0, "m"), param(0, "m", "1")},
       "}"},
      {"raw parameters that are not JSON take the rest of the block",
       kRaw,
       {R"({"tool_name": "f", "parameters": {"a" 1}} {"tool_name": "g"})"},
       {name(0, "f"), args(0, R"({"a" 1}} {"tool_name": "g"})")},
       ""},
      {"nothing at all with streaming off",
       ToolCallSettings{.stream_processed_params = true},
       {R"({"tool_name": "f", "parameters": {"q": "a b"}})"},
       {},
       "}"},
  };
  // A fresh harness per case, so parser state and call counting never carry over from the previous
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ActionHarness h(c.settings);
    for (const auto& p : c.pieces) h.write(p);
    EXPECT_EQ(deltas_of(h.events()), c.deltas);
    EXPECT_EQ(h.buffer(), c.left);
  }
}

TEST(FilterAction, ConsumedStopsWhereTheNextStepNeedsMoreText) {
  FilterAction action;
  const std::string text = R"([{"tool_call_id": "0", "tool_name": "search", "parameters": {"q)";
  // The output stops inside a parameter key, yet in raw mode everything written so far counts as
  // consumed.
  HandlerResult r = action.parse_actions(text, kVlr3);
  // The arguments so far are consumed; nothing else waits.
  EXPECT_EQ(r.consumed, text.size());
  // A name is taken only once whole; its key is consumed.
  FilterAction fresh;
  // Consumed 16 is the bytes of `[{"tool_name": "`, up to and including the quote that opens the
  // name. The partial name "sea" stays unconsumed and no event is emitted.
  r = fresh.parse_actions(R"([{"tool_name": "sea)", kRaw);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.consumed, 16u);
}

TEST(FilterAction, CharacterByCharacterGivesTheSameArguments) {
  const std::string text =
      R"([{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "x"}}])";
  ActionHarness h(kVlr3);
  // One byte per write, so every key, quote and brace arrives split across writes.
  for (char c : text) h.write(std::string(1, c));
  const auto calls = merge_tool_calls(h.events());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, "0");
  EXPECT_EQ(calls[0].name, "search");
  EXPECT_EQ(calls[0].arguments, R"({"query": "x"})");
  // More than three events shows the arguments came out in several deltas. merge_tool_calls still
  // rebuilds the same text as a single write would.
  EXPECT_GT(h.events().size(), 3u);
  EXPECT_EQ(h.buffer(), "}]");
}

TEST(FilterAction, StreamingOffStillAdvancesTheState) {
  ActionHarness h(ToolCallSettings{.stream_processed_params = true});
  // With streaming off nothing is emitted, but the first call is still parsed and counted.
  h.write(R"([{"tool_name": "a", "parameters": {"q": "x"}}, )");
  EXPECT_TRUE(h.events().empty());
  // Settings change mid-stream through the harness. The next call then comes out with index 1,
  // proving the silent call advanced the count.
  h.settings().stream_tool_actions = true;
  h.write(R"({"tool_name": "b"}])");
  EXPECT_EQ(deltas_of(h.events()), std::vector{name(1, "b")});
}

TEST(FilterAction, ANewBlockStartsFreshAndKeepsCounting) {
  // Each case writes a cut first block, starts a new block, then writes the complete second one.
  // The merged calls show what survives from the cut block and which index the next call gets.
  struct BlockCase {
    const char* label;
    ToolCallSettings settings;
    std::string first_block;
    std::vector<AccumulatedToolCall> calls;
  };
  // The same complete one-call block follows each cut block.
  const std::string second = R"([{"tool_name": "b", "parameters": {"x": 1}}])";
  const std::vector<BlockCase> cases = {
      {"cut inside a processed value",
       kProcessed,
       R"([{"tool_name": "a", "parameters": {"q": "unfinished)",
       {call(0, "a", "", {{"q", R"("unfinished)"}}), call(1, "b", "", {{"x", "1"}})}},
      {"cut inside raw arguments",
       kRaw,
       R"([{"tool_name": "a", "parameters": {"q": [1, )",
       {call(0, "a", R"({"q": [1, )"), call(1, "b", R"({"x": 1})")}},
      {"cut in raw arguments that are not JSON",
       kRaw,
       R"([{"tool_name": "a", "parameters": {"q" 1}, {"tool_name": "c"})",
       {call(0, "a", R"({"q" 1}, {"tool_name": "c"})"), call(1, "b", R"({"x": 1})")}},
      {"cut before anything was emitted",
       kProcessed,
       R"([{"tool_na)",
       {call(0, "b", "", {{"x", "1"}})}},
      {"cut after a complete call",
       kProcessed,
       R"([{"tool_name": "a"}, {"tool_)",
       {call(0, "a"), call(1, "b", "", {{"x", "1"}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ActionHarness h(c.settings);
    // A block start comes before the first block too, as before the second.
    h.start_block();
    h.write(c.first_block);
    h.start_block();
    h.write(second);
    // "Cut before anything was emitted" expects b at index 0, and "cut after a complete call"
    // expects b at index 1. So a call is counted only once its name has been emitted, and counting
    // continues across blocks.
    EXPECT_EQ(merge_tool_calls(h.events()), c.calls);
  }
}

TEST(FilterAction, DeepNestingNeverOverflows) {
  // 200,000 opening brackets, written in 4096-byte pieces and then closed in one write. A parser
  // that recursed once per level could exhaust the stack here.
  const std::string deep(200'000, '[');
  for (const auto& settings : {kRaw, kProcessed}) {
    ActionHarness h(settings);
    h.write(R"({"tool_name": "a", "parameters": {"q": )");
    for (std::size_t i = 0; i < deep.size(); i += 4096) h.write(deep.substr(i, 4096));
    h.write(std::string(200'000, ']') + "}}");
    // A new block after the deep value must still parse normally: two calls, the second named "b".
    h.start_block();
    h.write(R"({"tool_name": "b"})");
    const auto calls = merge_tool_calls(h.events());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].name, "b");
  }
}

// A value nested past the scanner's limit cannot be read, but it still ends
// where its brackets close: the call ends there, cut off, and the text after
// the value (the wrapper's "}]", later parameters) never joins its arguments.
TEST(FilterAction, ValueNestedPastTheLimitEndsItsCall) {
  // Builds depth levels of arrays around the string "]". The bracket inside the string must not
  // count as a closer.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + R"("]")" + std::string(depth, ']');
  };
  const std::size_t limit = kMaxJsonValueDepth;
  // The parameters object is one level of the raw arguments.
  const std::string raw_ok = nested(limit - 1);
  const std::string raw_deep = nested(limit);
  const std::string value_ok = nested(limit);
  const std::string value_deep = nested(limit + 1);
  const auto output = [](const std::string& value) {
    return R"([{"tool_name": "a", "parameters": {"q": )" + value +
           R"(, "n": 1}}, {"tool_name": "b", "parameters": {"m": 2}}])";
  };
  struct DeepCase {
    const char* label;
    ToolCallSettings settings;
    std::string value;
    AccumulatedToolCall first;
  };
  // In raw mode even the too-deep value keeps the whole arguments text up to the parameters'
  // brace, "n": 1 included. In processed mode the too-deep value ends the call, so "n" is dropped,
  // while the next call "b" is still found.
  const std::vector<DeepCase> cases = {
      {"raw, at the limit", kRaw, raw_ok, call(0, "a", R"({"q": )" + raw_ok + R"(, "n": 1})")},
      {"raw, past the limit", kRaw, raw_deep,
       call(0, "a", R"({"q": )" + raw_deep + R"(, "n": 1})")},
      {"processed, at the limit", kProcessed, value_ok,
       call(0, "a", "", {{"q", value_ok}, {"n", "1"}})},
      {"processed, past the limit", kProcessed, value_deep, call(0, "a", "", {{"q", value_deep}})},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = output(c.value);
    // The second call's expected form follows the mode: processed parameters or one raw arguments
    // text.
    const AccumulatedToolCall second = c.settings.stream_processed_params
                                           ? call(1, "b", "", {{"m", "2"}})
                                           : call(1, "b", R"({"m": 2})");
    const std::vector<AccumulatedToolCall> expected = {c.first, second};
    EXPECT_EQ(run_pieces(c.settings, {text}), expected);
    std::vector<std::string> pieces;
    // The same output in 7-byte pieces must give the same calls as the single write.
    for (std::size_t i = 0; i < text.size(); i += 7) pieces.push_back(text.substr(i, 7));
    EXPECT_EQ(run_pieces(c.settings, pieces), expected) << "in pieces";
  }
}

// Whole model outputs of the tool-action mode.
const std::vector<std::string>& fixtures() {
  // The fixtures cover several calls with ids, escapes and non-ASCII bytes, indented JSON,
  // parameters that are not JSON followed by a call, and unusual separators between keys and
  // values. Only the first three are mutated in the random check; the third and fourth are pinned
  // exactly below.
  static const std::vector<std::string> texts = {
      R"([{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "weather in Paris", "n": 3}}])",
      R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {}}, {"tool_call_id": "1", "tool_name": "b", "parameters": {"x": 1}}])",
      "[{\"tool_call_id\": \"1\", \"tool_name\": \"run\", \"parameters\": {\"code\": \"a  b\\n\\tc "
      "\\\"q\\\" \\\\\", \"opts\": {\"x\": [1, 2 ,  3], \"y\": \" }\"}, \"flag\":  true , "
      "\"word\": bare  word}}, {\"tool_call_id\": \"2\", \"tool_name\": \"no_params\"}, "
      "{\"tool_call_id\": \"3\", \"tool_name\": \"caf\xC3\xA9\", \"parameters\": {\"t\": "
      "\"\xC3\xA9 \xE2\x80\x94 \xE2\x98\x83  \xF0\x9F\x98\x80 \"}}]",
      "[\n  {\n    \"tool_call_id\": \"0\",\n    \"tool_name\": \"f\",\n    \"parameters\": {\n"
      "      \"a\": 1,\n      \"b\": \"  x  \",\n      \"c\": [\n        1,\n        2\n      "
      "]\n    }\n  }\n]",
      R"([{"tool_call_id": "0", "tool_name": "bad", "parameters": {"a" 1}}, {"tool_call_id": "1", "tool_name": "lost"}])",
      "[{\"tool_call_id\":" + std::string(40, ' ') +
          "\"7\",  \"tool_name\":\xE2\x80\xA8 \"x\" , "
          "\"parameters\":  \t {  \xC2\xA0 \"k\"  :   \"v\"  , \"m\" :\n 2 }}]",
  };
  return texts;
}

// Byte by byte and cut in two at every point, `run` gives `whole`.
template <class Run>
void expect_split_invariant(const std::string& text, const std::vector<AccumulatedToolCall>& whole,
                            Run run) {
  // First one byte per piece, which also splits multi-byte characters, then every two-piece split.
  // A text of n bytes gives n - 1 splits.
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(run(bytes), whole) << "byte by byte";
  for (std::size_t at = 1; at < text.size(); ++at) {
    EXPECT_EQ(run({text.substr(0, at), text.substr(at)}), whole) << "split at " << at;
  }
}

TEST(FilterAction, SplitInvariance) {
  for (const auto& settings : kStreamingSettings) {
    for (const auto& text : fixtures()) {
      SCOPED_TRACE(text);
      // The single-write result is the reference. It must be non-empty, so each fixture yields at
      // least one call under every preset.
      const auto whole = run_pieces(settings, {text});
      EXPECT_FALSE(whole.empty());
      expect_split_invariant(text, whole, [&](const std::vector<std::string>& pieces) {
        return run_pieces(settings, pieces);
      });
    }
  }
}

// Outputs the fixtures do not cover: the fixtures with a few characters or
// key fragments inserted, removed or replaced, each cut into three pieces at
// random.
TEST(FilterAction, SplitInvarianceOnMutatedOutputs) {
  // Structural characters, blanks including non-ASCII ones, and fragments of the keys the parser
  // looks for. Inserting these is most likely to move the parser between states.
  const std::vector<std::string> inserts = {"{",
                                            "}",
                                            "[",
                                            "]",
                                            "\"",
                                            ",",
                                            ":",
                                            " ",
                                            "\\",
                                            "\n",
                                            "\t",
                                            "a",
                                            "1",
                                            "\xC2\xA0",
                                            "\xE2\x80\xA8",
                                            "   ",
                                            "{\"",
                                            "\\\"",
                                            "\"parameters\": {",
                                            "\"parameters\":",
                                            "\"tool_name\": \"",
                                            "\"tool_call\": \""};
  // A fixed seed makes a failing round repeat on every run.
  std::mt19937 rng(20240611);
  // Uniform in [0, n - 1].
  auto pick = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  // Moves a position forward to the start of a character, so edits and cuts never fall inside a
  // multi-byte sequence.
  auto boundary = [](const std::string& t, std::size_t pos) {
    while (!util::is_char_boundary(t, pos)) ++pos;
    return pos;
  };
  for (int round = 0; round < 3000; ++round) {
    // Only the first three fixtures are used as bases.
    std::string text = fixtures()[pick(3)];
    // Zero to three edits per round.
    for (std::size_t m = pick(4); m > 0; --m) {
      const std::size_t pos = boundary(text, pick(text.size()));
      // len is the byte length of the whole character at pos, so erase and replace remove one
      // complete character. At the end of the text it is zero.
      const std::size_t len = pos < text.size() ? util::decode_at(text, pos).length : 0;
      const std::string& insert = inserts[pick(inserts.size())];
      // Insert, erase or replace, with equal chance.
      switch (pick(3)) {
        case 0:
          text.insert(pos, insert);
          break;
        case 1:
          text.erase(pos, len);
          break;
        default:
          text.replace(pos, len, insert);
          break;
      }
    }
    if (text.empty()) continue;
    const ToolCallSettings& settings = kStreamingSettings[pick(kStreamingSettings.size())];
    const auto whole = run_pieces(settings, {text});
    // Eight random three-way cuts per text. When both cut points are equal the middle piece is
    // empty, which must change nothing either.
    for (int cut = 0; cut < 8; ++cut) {
      std::size_t a = boundary(text, pick(text.size()));
      std::size_t b = boundary(text, pick(text.size()));
      if (a > b) std::swap(a, b);
      ASSERT_EQ(run_pieces(settings, {text.substr(0, a), text.substr(a, b - a), text.substr(b)}),
                whole)
          << text << "\ncut at " << a << " and " << b;
    }
  }
}

TEST(FilterAction, FixtureResults) {
  // Values keep their escapes and inner blanks as written. Blanks around a bare value are trimmed,
  // so "flag":  true , gives "true", yet "bare  word" keeps its double blank. A call with no
  // parameters key gets none.
  const auto calls = run_pieces(kProcessed, {fixtures()[2]});
  const std::vector<AccumulatedToolCall> expected = {
      call(0, "run", "",
           {{"code", R"("a  b\n\tc \"q\" \\")"},
            {"opts", R"({"x": [1, 2 ,  3], "y": " }"})"},
            {"flag", "true"},
            {"word", "bare  word"}}),
      call(1, "no_params"),
      call(2, "caf\xC3\xA9", "",
           {{"t", "\"\xC3\xA9 \xE2\x80\x94 \xE2\x98\x83  \xF0\x9F\x98\x80 \""}}),
  };
  EXPECT_EQ(calls, expected);
  // The indented fixture in raw mode loses each line's leading indentation, while blanks inside a
  // string value stay.
  const auto raw = run_pieces(kVlr3, {fixtures()[3]});
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].arguments, "{\n\"a\": 1,\n\"b\": \"  x  \",\n\"c\": [\n1,\n2\n]\n}");
}

// Through the filter: tool-action blocks between their tokens, the text cut
// into pieces anywhere, also inside the tokens.
std::vector<AccumulatedToolCall> filter_tool_calls(FilterOptions options,
                                                   const std::vector<std::string>& pieces) {
  // Events from every write are collected. The flush result must hold no tool calls, so every call
  // is already out before the flush.
  FilterImpl filter = new_filter(std::move(options));
  std::vector<FilterOutput> events;
  for (const auto& p : pieces) {
    for (auto& e : filter.write_text(p)) events.push_back(std::move(e));
  }
  FilterAggregatedResult rest = filter.flush_partials();
  FilterAggregatedResult all = aggregate(std::move(events));
  EXPECT_TRUE(rest.tool_calls.empty());
  return all.tool_calls;
}

TEST(FilterActionInFilter, BlocksSplitAnywhereGiveTheSameCalls) {
  // The first block ends with the action token inside a string value. Its call ends cut off there
  // and must not take in the block after it.
  const std::string cut_block =
      "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"a\", \"parameters\": "
      "{\"q\": \"cut <|END_ACTION|>";
  const std::string second_block =
      "<|START_ACTION|>[\n  {\"tool_call_id\": \"1\", \"tool_name\": \"b\", \"parameters\": "
      "{\"x\": [1, 2], \"y\": \"two  words\"}},\n  {\"tool_call_id\": \"2\", \"tool_name\": "
      "\"c\", \"parameters\": {}}\n]<|END_ACTION|>";
  // A response block comes first, so the action blocks follow ordinary text.
  const std::string text = "<|START_RESPONSE|>Looking.<|END_RESPONSE|>" + cut_block + second_block;
  for (bool processed : {false, true}) {
    SCOPED_TRACE(processed ? "processed" : "raw");
    FilterOptions options;
    // The preset is applied first, and then only the processed-parameters field is overridden.
    options.vlr3();
    options.fields().stream_processed_params = processed;
    const auto whole = filter_tool_calls(options, {text});
    std::vector<AccumulatedToolCall> expected;
    if (processed) {
      // Processed mode drops the blank before the end token ("\"cut"), while raw mode keeps it
      // ("{\"q\": \"cut ").
      expected = {call(0, "a", "", {{"q", "\"cut"}}),
                  call(1, "b", "", {{"x", "[1, 2]"}, {"y", "\"two  words\""}}), call(2, "c")};
    } else {
      expected = {call(0, "a", "{\"q\": \"cut "),
                  call(1, "b", "{\"x\": [1, 2], \"y\": \"two  words\"}"), call(2, "c")};
    }
    // Ids "0", "1", "2" follow the call indices because the output numbers its calls that way.
    for (std::size_t i = 0; i < 3; ++i) expected[i].id = std::to_string(i);
    EXPECT_EQ(whole, expected);
    // The split must not change the calls even when it falls inside the block tokens.
    expect_split_invariant(text, whole, [&](const std::vector<std::string>& pieces) {
      return filter_tool_calls(options, pieces);
    });
  }
}

}  // namespace
}  // namespace quenla::parsing
