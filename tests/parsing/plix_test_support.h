// Test support for the plix parsers: a driver that feeds a parser the way the
// filter core does (the unconsumed rest is offered again with the next piece
// behind it), the usual ways of cutting a text into pieces, and builders of
// expected events.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/handler.h"
#include "parsing/plix_filter.h"
#include "parsing/types.h"
#include "util/utf8.h"

namespace quenla::parsing::testing {

// Feeds `pieces` one after the other and returns all events. A piece that
// ends inside a character is completed by the next one before the parser
// sees it, as the core keeps valid UTF-8 only.
template <class Parser>
std::vector<FilterOutput> feed(Parser& parser, const std::vector<std::string>& pieces,
                               const ToolCallSettings& settings) {
  std::vector<FilterOutput> events;
  std::string buffer;
  for (const std::string& piece : pieces) {
    buffer += piece;
    std::size_t ready = buffer.size() - util::incomplete_suffix_length(buffer);
    if (ready == 0) continue;
    std::string_view text = std::string_view(buffer).substr(0, ready);
    HandlerResult r = parser.parse(text, settings);
    EXPECT_LE(r.consumed, ready);
    EXPECT_TRUE(util::is_char_boundary(text, r.consumed));
    for (FilterOutput& e : r.events) events.push_back(std::move(e));
    buffer.erase(0, r.consumed);
  }
  return events;
}

inline std::vector<std::string> whole(std::string_view text) {
  return {std::string(text)};
}

inline std::vector<std::string> chunks(std::string_view text, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += size) out.emplace_back(text.substr(i, size));
  return out;
}

inline std::vector<std::string> split_at(std::string_view text, std::size_t at) {
  return {std::string(text.substr(0, at)), std::string(text.substr(at))};
}

inline std::vector<AccumulatedToolCall> merged_tool_calls(std::vector<FilterOutput> events) {
  return aggregate(std::move(events)).tool_calls;
}

inline FilterOutput id_delta(std::size_t index, std::string id) {
  return plix_detail::id_event(index, std::move(id));
}
inline FilterOutput name_delta(std::size_t index, std::string name) {
  return plix_detail::name_event(index, std::move(name));
}
inline FilterOutput args(std::size_t index, std::string arguments) {
  return plix_detail::arguments_event(index, std::move(arguments));
}
inline FilterOutput param(std::size_t index, std::string name, std::string value) {
  return plix_detail::param_event(index, std::move(name), std::move(value));
}

inline ToolCallSettings raw_settings(bool decode = true) {
  ToolCallSettings s;
  s.stream_tool_actions = true;
  s.plix_decode_xml_text = decode;
  return s;
}

inline ToolCallSettings processed_settings(bool decode = true) {
  ToolCallSettings s = raw_settings(decode);
  s.stream_processed_params = true;
  return s;
}

// Feeds `text` whole, byte by byte, in 4-byte writes and cut at every
// position, each time into a fresh parser, and checks that the merged tool
// calls are the same every time.
template <class Parser>
void expect_split_invariant(std::string_view text, const ToolCallSettings& settings) {
  Parser reference;
  const std::vector<AccumulatedToolCall> expected =
      merged_tool_calls(feed(reference, whole(text), settings));
  ASSERT_FALSE(expected.empty());
  auto check = [&](const std::vector<std::string>& pieces, const std::string& how) {
    Parser parser;
    EXPECT_EQ(merged_tool_calls(feed(parser, pieces, settings)), expected) << how;
    EXPECT_EQ(parser.tool_index(), reference.tool_index()) << how;
  };
  check(chunks(text, 1), "byte by byte");
  check(chunks(text, 4), "4-byte writes");
  for (std::size_t at = 1; at < text.size(); ++at)
    check(split_at(text, at), "cut at " + std::to_string(at));
}

// A whole input holding one call, and the arguments text it builds in raw
// mode.
struct ArgumentsCase {
  const char* what;
  std::string input;
  std::string arguments;
  bool decode = true;
};

template <class Parser>
void expect_arguments(const ArgumentsCase& c) {
  Parser parser;
  HandlerResult r = parser.parse(c.input, raw_settings(c.decode));
  EXPECT_EQ(r.consumed, c.input.size()) << c.what;
  std::vector<AccumulatedToolCall> calls = merged_tool_calls(r.events);
  ASSERT_EQ(calls.size(), 1u) << c.what;
  EXPECT_EQ(calls[0].arguments, c.arguments) << c.what;
  EXPECT_EQ(parser.tool_index(), 1u) << c.what;
}

// The same over each fixture, in raw and processed mode and without entity
// decoding.
template <class Parser>
void expect_split_invariant_all(const std::vector<std::string>& fixtures) {
  for (const std::string& text : fixtures) {
    for (const ToolCallSettings& s : {raw_settings(), processed_settings(), raw_settings(false)}) {
      SCOPED_TRACE(text);
      expect_split_invariant<Parser>(text, s);
    }
  }
}

// Random texts made of `fragments` (tags, attributes, entities, near-misses)
// are split-invariant too: malformed markup waits or is skipped the same way
// whatever the pieces.
template <class Parser>
void expect_random_texts_split_invariant(const std::vector<std::string>& fragments, int rounds) {
  std::mt19937 rng(3);
  int with_arguments = 0;  // the texts must exercise the parser, not only wait
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    for (int k = 1 + rng() % 30; k > 0; --k) text += fragments[rng() % fragments.size()];
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t n = 1 + rng() % 6;
      pieces.emplace_back(std::string_view(text).substr(i, n));
      i += n;
    }
    for (const ToolCallSettings& s : {raw_settings(), processed_settings(), raw_settings(false)}) {
      Parser reference;
      const std::vector<AccumulatedToolCall> expected =
          merged_tool_calls(feed(reference, whole(text), s));
      if (!expected.empty() && expected[0].arguments.size() > 2) ++with_arguments;
      Parser split;
      ASSERT_EQ(merged_tool_calls(feed(split, pieces, s)), expected) << text;
      ASSERT_EQ(split.tool_index(), reference.tool_index()) << text;
      Parser bytes;
      ASSERT_EQ(merged_tool_calls(feed(bytes, chunks(text, 1), s)), expected) << text;
    }
  }
  EXPECT_GT(with_arguments, rounds / 10);
}

// With streaming off nothing is emitted, but every call still takes an index.
template <class Parser>
void expect_silent_when_not_streaming(const std::string& one_call) {
  Parser parser;
  HandlerResult r = parser.parse(one_call + one_call, ToolCallSettings{});
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.consumed, 2 * one_call.size());
  EXPECT_EQ(parser.tool_index(), 2u);
}

// A block ends inside a call (`cut`). The next block starts outside any call
// with fresh state: `next_block`, a stray closing tag and then a call with id
// "b", name "g" and the JSON parameter n = 1, gets index 1 and does not merge
// into the cut call. Between complete calls a new block changes nothing.
template <class Parser>
void expect_cut_call_abandoned(std::string_view cut, std::string_view next_block) {
  Parser parser;
  const ToolCallSettings s = raw_settings();
  parser.parse(cut, s);
  EXPECT_EQ(parser.tool_index(), 0u);
  parser.start_block();
  HandlerResult r = parser.parse(next_block, s);
  EXPECT_EQ(r.consumed, next_block.size());
  EXPECT_EQ(r.events,
            (std::vector<FilterOutput>{id_delta(1, "b"), name_delta(1, "g"), args(1, R"({"n": )"),
                                       args(1, "1"), args(1, "}")}));
  EXPECT_EQ(parser.tool_index(), 2u);
  parser.start_block();
  EXPECT_EQ(parser.tool_index(), 2u);
}

}  // namespace quenla::parsing::testing
