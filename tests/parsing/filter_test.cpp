/*
 * Checks the streaming filter from outside. Each test builds a FilterImpl from FilterOptions and
 * feeds it text through write_text, process_full_text, process_full or classify_content_chunks. It
 * then compares the aggregated results with expected content, reasoning and search-query deltas.
 * The table-driven Streams test hands each case to run_stream_case, which writes piece by piece,
 * checks the flush and requires the filter to end stopped. The other tests cover token precedence,
 * output after a stop, invalid UTF-8, held text that must outlive the caller's buffer, and a
 * randomized check that remembered scan state changes no output.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parsing/filter.h"
#include "parsing/filter_test_support.h"
#include "parsing/presets.h"

namespace quenla::parsing {
namespace {

using testing::content;
using testing::queries;
using testing::reasoning;
using testing::run_stream_case;
using testing::StreamCase;
using testing::write_each;
using R = FilterAggregatedResult;

// Shared options for cases that begin already inside the answer, so text counts as content from
// the first byte; the tests below show that END_RESPONSE then sends later text to Ignore.
FilterOptions vlr4_in_answer() {
  return FilterOptions().vlr4().start_in_answer();
}

// Each case gives its writes and the aggregated result expected after each write; an optional
// fifth field is the result expected from flush_partials. Worked example for chunk size 3: writes
// a, b, c, d give nothing, nothing, 'abc', nothing, and the leftover 'd' comes out only at the
// flush.
TEST(Filter, Streams) {
  const std::vector<StreamCase> cases = {
      {"default options pass text through",
       FilterOptions(),
       {"a ", " b\n"},
       {content("a "), content(" b\n")}},
      {"vlr4 reasoning then answer",
       FilterOptions().vlr4(),
       {"<|START_THINKING|>", "I think", "<|END_THINKING|>", "Hello ", "world"},
       {R{}, reasoning("I think"), R{}, content("Hello"), content(" world")}},
      {"reasoning is dropped without stream_tool_actions",
       FilterOptions().vlr4().remove_token("x"),
       {"<|START_THINKING|>think<|END_THINKING|>", "answer"},
       {reasoning("think"), content("answer")}},
      {"held token prefix, then the token",
       vlr4_in_answer(),
       {"Hello <|", "END_RESPONSE|>", "ignored"},
       {R{}, content("Hello"), R{}}},
      {"held token prefix that turns out not to be one",
       vlr4_in_answer(),
       {"a <|", "x"},
       {R{}, content("a <|x")}},
      {"exclusive stop, no trimming",
       FilterOptions().with_exclusive_stops({"<eos>"}),
       {"abc <eo", "s> tail", "more"},
       {R{}, content("abc "), R{}}},
      {"inclusive stop",
       FilterOptions().with_inclusive_stops({"<eos>"}),
       {"abc <eo", "s> tail", "more"},
       {R{}, content("abc <eos>"), R{}}},
      {"a stop emits the ignored text",
       FilterOptions().handle_rag().with_exclusive_stops({"<eos>"}),
       {"Relevant: x<eos>"},
       {content("Relevant: x")}},
      {"a stop in reasoning is not reasoning",
       FilterOptions().vlr4().with_inclusive_stops({"<eos>"}),
       {"plan<eos>"},
       {content("plan<eos>")}},
      {"chunk size 3",
       FilterOptions().with_chunk_size(3),
       {"a", "b", "c", "d"},
       {R{}, R{}, content("abc"), R{}},
       content("d")},
      {"mode switches do not reset the chunk count",
       FilterOptions().vlr4().start_in_answer().with_chunk_size(2),
       {"a", "b<|END_RESPONSE|>", "<|START_RESPONSE|>c"},
       {R{}, content("ab"), content("c")}},
      {"chunk size 0 acts as 1",
       FilterOptions().with_chunk_size(0),
       {"a", "b"},
       {content("a"), content("b")}},
      {"multi-hop reasoning is dropped", FilterOptions().handle_multi_hop(), {"Plan: look"}, {R{}}},
      {"multi-hop reasoning with stream_tool_actions",
       FilterOptions().handle_multi_hop().stream_tool_actions(),
       {"Plan: look"},
       {reasoning("look")}},
      {"an answer token inside a grounded answer is text",
       FilterOptions().handle_rag().stream_non_grounded_answer(),
       {"Grounded answer: yes.", " Answer: no"},
       {content("yes."), content(" Answer: no")}},
      {"non-grounded answer dropped by default",
       FilterOptions().handle_rag(),
       {"Answer: no", " Grounded answer: yes"},
       {R{}, content("yes")}},
      {"non-grounded answer streamed and left-trimmed",
       FilterOptions().handle_rag().stream_non_grounded_answer(),
       {"Answer:", "  no ", "way"},
       {R{}, content("no"), content(" way")}},
      {"search queries one by one",
       FilterOptions().handle_search_query(),
       {"Search:", " foo", " |||", " bar"},
       {R{}, queries({{0, "foo"}}), R{}, queries({{1, "bar"}})}},
      {"search queries in one write",
       FilterOptions().handle_search_query(),
       {"Search: foo ||| bar"},
       {queries({{0, "foo"}, {0, " bar"}})}},
      {"held blank of a query goes out in front of its next piece",
       FilterOptions().handle_search_query(),
       {"Search: foo ", "bar"},
       {queries({{0, "foo"}}), queries({{0, " bar"}})}},
      {"newline separators",
       FilterOptions().handle_search_query(),
       {"Search: a\n", "b\n", "\n", "c"},
       {queries({{0, "a"}}), queries({{1, "b"}}), R{}, queries({{2, "c"}})}},
      {"left trimming until the first text",
       FilterOptions().with_left_trimmed(),
       {"  ", " a ", " b"},
       {R{}, content("a "), content(" b")}},
      {"right trimmed white space is dropped at the end",
       FilterOptions().with_right_trimmed(),
       {"a  ", " \n"},
       {content("a"), R{}}},
      {"held partial token is released at the flush",
       vlr4_in_answer(),
       {"x <|END"},
       {R{}},
       content("x <|END")},
      {"stop sequence wins over the special token of the same text",
       FilterOptions().vlr4().start_in_answer().with_exclusive_stops({"<|END_RESPONSE|>"}),
       {"a<|END_RESPONSE|>b"},
       {content("a")}},
      {"a text in both stop lists is an exclusive stop",
       FilterOptions().with_inclusive_stops({"X"}).with_exclusive_stops({"X"}),
       {"aXb"},
       {content("a")}},
      {"empty stop sequences are ignored",
       FilterOptions().vlr4().start_in_answer().with_exclusive_stops({""}).with_inclusive_stops(
           {""}),
       {"a <|START_TEXT|>b"},
       {content("ab")}},
      {"exclusive stop trims like the handlers",
       FilterOptions().with_left_trimmed().with_right_trimmed().with_exclusive_stops({"#"}),
       {"  a b  #"},
       {content("a b")}},
  };
  // run_stream_case also requires the filter to be stopped after its flush, so every case checks
  // that as well.
  for (const StreamCase& c : cases) run_stream_case(c);
}

// At one position the longest candidate wins, whether it is a special token or a stop sequence.
TEST(Filter, LongestTokenWinsAtOnePosition) {
  FilterOptions o;
  // '<a' and '<ab' share a prefix; '<ab' must be taken whole, so 'x<ab y' yields 'x y', while
  // '<abc' is an inclusive stop that outranks both tokens and keeps its own text.
  o.special_tokens = {{"<a", FilterMode::Ignore}, {"<ab", FilterMode::GroundedAnswer}};
  o.with_inclusive_stops({"<abc"});
  // Run 0 streams the text in one write and run 1 uses process_full_text; both paths must give the
  // same result.
  for (int run = 0; run < 2; ++run) {
    // Each filter is built from its own clone of o, so the same options serve every run.
    FilterImpl f = new_filter(o.clone());
    const R r = run == 0 ? aggregate(f.write_text("x<ab y")) : f.process_full_text("x<ab y");
    EXPECT_EQ(r, content("x y")) << run;
    FilterImpl g = new_filter(o.clone());
    const R s = run == 0 ? aggregate(g.write_text("x<abc y")) : g.process_full_text("x<abc y");
    EXPECT_EQ(s, content("x<abc")) << run;
  }
}

// Once a stop sequence has ended the stream, every entry point returns empty output, and
// classify_content_chunks marks each chunk as not content.
TEST(Filter, StoppedFilterYieldsNothing) {
  FilterImpl f = new_filter(FilterOptions().with_exclusive_stops({"<eos>"}));
  EXPECT_EQ(aggregate(f.write_text("a<eos>")), content("a"));
  // Text written after the stop is dropped, not held for later.
  EXPECT_TRUE(f.write_text("b").empty());
  EXPECT_EQ(f.flush_partials(), R{});
  EXPECT_EQ(f.process_full_text("c"), R{});
  EXPECT_EQ(f.process_full({"d"}), R{});
  EXPECT_EQ(f.classify_content_chunks({"e", "f"}), (std::vector<bool>{false, false}));
}

// process_full_text reads a whole text in one call and leaves the filter stopped.
TEST(Filter, ProcessFullText) {
  struct Case {
    const char* text;
    R expected;
  };
  // In the positional R the first field is content and the second is reasoning, with the other
  // three left empty. In the last case a stray '<' stays as text and the repeated START_RESPONSE
  // adds nothing.
  const std::vector<Case> cases = {
      {"<|START_THINKING|>plan<|END_THINKING|>answer", R{"answer", "plan", {}, {}, {}}},
      // A block that ends in a stray "<" keeps its text.
      {"<|START_THINKING|>think<<|END_THINKING|>answer", R{"answer", "think<", {}, {}, {}}},
      {"<|START_RESPONSE|>hello<<|START_RESPONSE|>world", content("hello<world")},
  };
  for (const Case& c : cases) {
    FilterImpl f = new_filter(FilterOptions().vlr4());
    EXPECT_EQ(f.process_full_text(c.text), c.expected) << c.text;
    // The whole-text path ends the stream, unlike classify_content_chunks below.
    EXPECT_TRUE(f.stopped());
  }
}

// process_full acts like writing each piece and then flushing: the held '<|' never becomes a
// token, so the flush releases it and the result is 'Hello <|x'.
TEST(Filter, ProcessFullJoinsWritesAndFlush) {
  FilterImpl f = new_filter(vlr4_in_answer());
  EXPECT_EQ(f.process_full({"Hel", "lo <|", "x"}), content("Hello <|x"));
}

// Reports for each chunk whether it added content: the tokens are false, 'Hi' inside the response
// is true, and 'x' after END_RESPONSE is false.
TEST(Filter, ClassifyContentChunks) {
  FilterImpl f = new_filter(FilterOptions().vlr4());
  EXPECT_EQ(f.classify_content_chunks({"<|START_RESPONSE|>", "Hi", "<|END_RESPONSE|>", "x"}),
            (std::vector<bool>{false, true, false, false}));
  // Unlike process_full and process_full_text, classification leaves the filter running.
  EXPECT_FALSE(f.stopped());
}

TEST(Filter, InvalidUtf8) {
  // A short invalid text waits; a longer one is emitted with U+FFFD.
  FilterImpl f;
  // Two bytes that open a three-byte UTF-8 sequence are held, because a later write may complete
  // them.
  EXPECT_TRUE(f.write_text("\xE2\x82").empty());
  // 'x' cannot complete the held pair, so the pair becomes one U+FFFD ahead of x, and the lone
  // \xFF becomes a second one at once.
  EXPECT_EQ(aggregate(f.write_text("x\xFF")), content("\xEF\xBF\xBDx\xEF\xBF\xBD"));
  FilterImpl g;
  EXPECT_EQ(aggregate(g.write_text("\xE2\x82")), R{});
  // Once the third byte arrives, the held pair is released unchanged as one complete three-byte
  // character.
  EXPECT_EQ(aggregate(g.write_text("\xAC")), content("\xE2\x82\xAC"));
  // Invalid bytes in front of a token do not upset the positions.
  FilterImpl h = new_filter(vlr4_in_answer());
  // Two invalid bytes become two replacement characters, yet the token after them is still found
  // where it stands, so 'zz' falls after the response end.
  EXPECT_EQ(aggregate(h.write_text("ab\xFF\xFE<|END_RESPONSE|>zz")),
            content("ab\xEF\xBF\xBD\xEF\xBF\xBD"));
  // After END_RESPONSE the filter is in Ignore mode, which is why 'zz' is missing from the
  // content.
  EXPECT_EQ(h.mode(), FilterMode::Ignore);
}

// A write that meets an empty buffer is read where it stands: what it leaves
// held (a possible token, an open citation, a tag without its ">") must be
// the filter's own copy, not a view of bytes that the caller reuses.
TEST(Filter, HeldTextOutlivesTheCallersBytes) {
  // Every stream splits at a point where text must be held: a token prefix '<|', an open citation
  // tag, or a citation close tag cut inside its brackets.
  const std::vector<std::vector<std::string>> streams = {
      {"Hello <zv>wor", "ld</zv: 0:[1]> and <|", "END_RESPONSE|>tail"},
      {"See <zv", ">cited</zv: 0:[2", "]> done <", "zv>x</zv: 1:[0]>"},
      {"a <zv>b</zv: 0:[1]> c <zv>d", "e</zv: 0:[1]>"},
  };
  for (const auto& pieces : streams) {
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    FilterImpl one = new_filter(vlr4_in_answer());
    // The reference is the same text written whole.
    std::vector<FilterOutput> expected = one.write_text(whole);
    // The reference also takes whatever the empty write emits.
    for (FilterOutput& e : one.write_text("")) expected.push_back(std::move(e));
    const R want = aggregate(std::move(expected));

    FilterImpl f = new_filter(vlr4_in_answer());
    std::vector<FilterOutput> events;
    // One buffer for every write, overwritten after each.
    std::string reused(64, '\0');
    for (const std::string& piece : pieces) {
      // The piece is copied into the shared buffer and written from there.
      reused.assign(piece);
      f.write_text(reused, events);
      // The buffer is overwritten right after each write, so any held view of it would read '#'
      // bytes and change the result.
      reused.assign(64, '#');
    }
    EXPECT_EQ(aggregate(std::move(events)), want) << pieces.front();
  }
}

// Random token soup, random options and random writes: the filter never
// breaks, and what it remembers between writes changes nothing.
TEST(Filter, RandomStreamsAgainstAPlainReading) {
  // Pieces mix special tokens, tag fragments, handler keywords, query separators, stop texts,
  // white space and multi-byte or invalid byte runs, so random joins can form and split every kind
  // of match.
  const std::vector<std::string> vocabulary = {"a",
                                               " ",
                                               "  ",
                                               "\n",
                                               "\t",
                                               "b c",
                                               "<",
                                               "|",
                                               "<|",
                                               "<|END",
                                               "<|START_RESPONSE|>",
                                               "<|END_RESPONSE|>",
                                               "<|START_THINKING|>",
                                               "<|END_THINKING|>",
                                               "<|START_TEXT|>",
                                               "<|END_TEXT|>",
                                               "<|START_ACTION|>",
                                               "<|END_ACTION|>",
                                               "<plix:tool_calls>",
                                               "</plix:tool_calls>",
                                               "<zv>",
                                               "<zv",
                                               ">",
                                               "</zv: ",
                                               "0:[1]>",
                                               "<zv: 1>",
                                               "</zv: 1>",
                                               "<zv x>",
                                               "Answer:",
                                               "Grounded answer:",
                                               "Plan:",
                                               "Search:",
                                               "|||",
                                               "<eos>",
                                               "<e",
                                               "STOP",
                                               "\xC3\xA9",
                                               "\xE2\x80\x83",
                                               "\xF0\x9F\x98\x80",
                                               "\xFF",
                                               "\xE2\x82"};
  // The fixed seed makes each round reproducible, and the bracketed trace shows the writes when an
  // assertion fails.
  std::mt19937 rng(3);
  for (int round = 0; round < 4000; ++round) {
    FilterOptions o;
    // rng() % 6 picks one of six preset indices for apply_preset.
    apply_preset(o, rng() % 6);
    if (rng() % 2) o.with_exclusive_stops({"<eos>"});
    if (rng() % 3 == 0) o.with_inclusive_stops({"STOP", "<eos>"});
    if (rng() % 3 == 0) o.stream_non_grounded_answer();
    if (rng() % 3 == 0) o.with_left_trimmed();
    // Chunk sizes run from 0 to 3, which covers the case where 0 acts as 1.
    if (rng() % 4 == 0) o.with_chunk_size(rng() % 4);
    if (rng() % 4 == 0) o.start_in_answer();
    if (rng() % 3 == 0) o.stream_tool_actions();
    if (rng() % 4 == 0) {
      // A stop made of the vocabulary: special tokens and other stops stand
      // inside it and are found while it may still complete.
      std::string stop;
      // A random stop is built from 2 to 6 vocabulary pieces.
      for (int k = 2 + static_cast<int>(rng() % 5); k > 0; --k)
        stop += vocabulary[rng() % vocabulary.size()];
      if (rng() % 2) {
        o.with_inclusive_stops({stop, "STOP"});
      } else {
        o.with_exclusive_stops({stop});
      }
    }
    // Both filters get identical options; only plain has its scan state cleared before each write.
    FilterImpl kept = new_filter(o.clone());
    FilterImpl plain = new_filter(o.clone());
    std::string trace;
    const int writes = 1 + static_cast<int>(rng() % 12);
    for (int w = 0; w < writes; ++w) {
      std::string piece;
      for (int k = static_cast<int>(rng() % 4); k >= 0; --k)
        piece += vocabulary[rng() % vocabulary.size()];
      trace += "[" + piece + "]";
      // Clearing the remembered scan state must not change the output, since kept must match plain
      // write for write.
      plain.forget_scan_state();
      const R a = aggregate(kept.write_text(piece));
      const R b = aggregate(plain.write_text(piece));
      // ASSERT ends the round at the first mismatch and prints the writes made so far.
      ASSERT_EQ(a, b) << trace;
    }
    // The flushes must match too.
    ASSERT_EQ(kept.flush_partials(), plain.flush_partials()) << trace;
    // After the flush every filter must be stopped, so a further write yields nothing.
    ASSERT_TRUE(kept.write_text("x").empty());
  }
}

}  // namespace
}  // namespace quenla::parsing
