// The token search against the plain search it replaces (every token
// compared at every position): find_partial on its cases and on random token
// lists, and the scanner driven the way the filter core drives it (text
// arriving at the end, consumed at the front, matches taken or held, bytes
// repaired), compared with a plain search of the text at every step.
#include "parsing/token_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8.h"

namespace quenla::parsing {
namespace {

using filter::MatchKind;

struct PlainHit {
  MatchKind kind = MatchKind::None;
  std::size_t position = 0;
  std::size_t token = 0;
  std::size_t resume = 0;
};

// The earliest complete token (the earlier in the list at one position);
// else the earliest held prefix that ends on a character boundary of its
// token, and where any prefix of a token begins.
PlainHit plain_search(std::string_view text, const std::vector<std::string>& tokens) {
  PlainHit hit;
  hit.resume = text.size();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].empty()) continue;
    const std::size_t pos = text.find(tokens[i]);
    if (pos == std::string_view::npos) continue;
    if (hit.kind == MatchKind::None || pos < hit.position) hit = {MatchKind::Complete, pos, i, pos};
  }
  if (hit.kind == MatchKind::Complete) return hit;
  for (const std::string& token : tokens) {
    if (token.empty()) continue;
    for (std::size_t k = std::min(token.size() - 1, text.size()); k > 0; --k) {
      if (!text.ends_with(std::string_view(token).substr(0, k))) continue;
      hit.resume = std::min(hit.resume, text.size() - k);
      if (!util::is_char_boundary(token, k)) continue;
      if (hit.kind == MatchKind::None || text.size() - k < hit.position) {
        hit.kind = MatchKind::Partial;
        hit.position = text.size() - k;
      }
      break;
    }
  }
  return hit;
}

// Tokens and texts over a few pieces that overlap in every way: tokens that
// are prefixes, suffixes and inner parts of each other, repeated letters, a
// two-byte character and its bytes alone.
const std::vector<std::string> kPieces = {"a", "a", "b", "<", "|", "\xC3\xA9", "\xC3", "\xA9"};

std::string random_text(std::mt19937& rng, std::size_t max_pieces) {
  std::string out;
  for (std::size_t n = rng() % (max_pieces + 1); n > 0; --n) out += kPieces[rng() % kPieces.size()];
  return out;
}

std::vector<std::string> random_tokens(std::mt19937& rng) {
  std::vector<std::string> tokens(1 + rng() % 5);
  for (std::string& t : tokens) t = random_text(rng, 1 + rng() % 6);
  if (rng() % 4 == 0) tokens.push_back(tokens[rng() % tokens.size()]);  // listed twice
  return tokens;
}

TEST(FindPartial, Cases) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
    MatchKind kind;
    std::size_t position;
    const char* token;
  };
  const std::vector<Case> cases = {
      {"abc<|ST", {"<|START_TEXT|>", "<|END_TEXT|>"}, MatchKind::Partial, 3, ""},
      {"ab<x", {"<x"}, MatchKind::Complete, 2, "<x"},
      {"abc", {"<x"}, MatchKind::None, 0, ""},
      {"a<b<c", {"<c", "<b"}, MatchKind::Complete, 1, "<b"},
      {"a<bc", {"<b", "<bc"}, MatchKind::Complete, 1, "<b"},
      {"xx<", {"<zv", "x<"}, MatchKind::Complete, 1, "x<"},
      {"x<z", {"<zv", "zz"}, MatchKind::Partial, 1, ""},
      {"ab", {"", "b"}, MatchKind::Complete, 1, "b"},
      {"ab\xC3", {"\xC3\xA9x"}, MatchKind::None, 0, ""},
      {"ab\xC3\xA9", {"\xC3\xA9x"}, MatchKind::Partial, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const filter::PartialMatch m = filter::find_partial(c.text, c.tokens);
    EXPECT_EQ(m.kind, c.kind);
    if (c.kind != MatchKind::None) {
      EXPECT_EQ(m.position, c.position);
    }
    if (c.kind == MatchKind::Complete) {
      EXPECT_EQ(m.token, c.token);
    }
  }
}

TEST(FindPartial, RandomTokensAgainstThePlainSearch) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    const std::vector<std::string> tokens = random_tokens(rng);
    const std::string text = random_text(rng, 12);
    const PlainHit plain = plain_search(text, tokens);
    const filter::PartialMatch m = filter::find_partial(text, tokens);
    ASSERT_EQ(m.kind, plain.kind) << text;
    if (plain.kind == MatchKind::None) continue;
    ASSERT_EQ(m.position, plain.position) << text;
    if (plain.kind == MatchKind::Complete) {
      ASSERT_EQ(m.token_index, plain.token) << text;
    }
  }
}

// Drives a scanner as the filter core does and checks every search against
// the plain search of the text from the position the core would search from.
// The scanner driven as the filter drives it, over random writes, against
// the plain search, with tokens from `make_tokens`.
template <class MakeTokens>
void drive_like_the_filter(unsigned seed, MakeTokens make_tokens) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 3000; ++round) {
    const std::vector<std::string> tokens = make_tokens(rng);
    const std::vector<std::string_view> views(tokens.begin(), tokens.end());
    const TokenAutomaton automaton(views);
    TokenScanner scanner;
    std::string stream;     // everything written; positions index it
    std::size_t start = 0;  // the buffer is stream[start..]
    std::size_t from = 0;   // where the plain search starts
    std::string trace;
    for (int write = 0; write < 30; ++write) {
      const std::string piece = random_text(rng, 4);
      stream += piece;
      trace += "[" + piece + "]";
      if (rng() % 16 == 0 && start < stream.size()) {
        // Bytes at the end are replaced, as a repair of invalid UTF-8 does.
        const std::size_t at = start + rng() % (stream.size() - start);
        stream = stream.substr(0, at) + random_text(rng, 3);
        scanner.invalidate_from(at);
        from = std::min(from, at);
        trace += "{repair " + std::to_string(at) + "}";
      }
      if (rng() % 20 == 0) {
        scanner.restart(start);
        from = start;
        trace += "{restart}";
      }
      const TokenHit hit = scanner.search(automaton, std::string_view(stream).substr(start), start);
      from = std::max(from, start);
      PlainHit plain = plain_search(std::string_view(stream).substr(from), tokens);
      plain.position += from;
      plain.resume += from;
      ASSERT_EQ(hit.kind, plain.kind) << trace;
      if (plain.kind != MatchKind::None) {
        ASSERT_EQ(hit.position, plain.position) << trace;
      }
      if (plain.kind == MatchKind::Complete) {
        ASSERT_EQ(hit.token, plain.token) << trace;
        if (rng() % 3 == 0) {
          // Not a switch: the token stays, and the handler may consume any
          // part of the buffer.
          scanner.hold_at(automaton, hit.position);
          from = hit.position;
          start += rng() % (stream.size() - start + 1);
          trace += "{hold}";
        } else {
          start = hit.position + tokens[hit.token].size();
        }
        continue;
      }
      ASSERT_EQ(hit.resume, plain.resume) << trace;
      from = plain.resume;
      // Held: nothing is handed on. Otherwise the handler consumes some.
      if (plain.kind == MatchKind::None) start += rng() % (stream.size() - start + 1);
    }
  }
}

TEST(TokenScanner, DrivenLikeTheFilterAgainstThePlainSearch) {
  drive_like_the_filter(9, random_tokens);
}

// Tokens that all begin with the same two bytes, as the formats' do, are
// skipped to by a search for the pair: "<" without "|" behind it, a "<" at
// the end of a write, and pairs across vector boundaries of long buffers.
TEST(TokenScanner, TokensOfOneTwoBytePrefix) {
  drive_like_the_filter(10, [](std::mt19937& rng) {
    std::vector<std::string> tokens = random_tokens(rng);
    for (std::string& t : tokens) t = "<|" + t;
    return tokens;
  });
}

// A 64 KiB stop sequence that the output nearly repeats three times before
// it comes whole, with a token inside it.
TEST(TokenScanner, LongStopSequence) {
  std::string stop;
  while (stop.size() < 64 * 1024) stop += "x<|T|>";
  stop += "!";
  std::string text;
  for (int i = 0; i < 3; ++i) text += stop.substr(0, stop.size() - 1) + "?";
  const std::size_t stop_at = text.size();
  text += stop + "tail";
  const std::string_view view = text;

  // In one write, every token inside a near-copy is taken when the copy
  // fails; in the whole copy the stop starts first.
  const std::vector<std::string_view> tokens = {stop, "<|T|>"};
  const TokenAutomaton automaton(tokens);
  TokenScanner scanner;
  std::size_t start = 0;
  std::size_t taken = 0;
  TokenHit hit = scanner.search(automaton, view, 0);
  while (hit.kind == MatchKind::Complete && hit.token == 1) {
    ++taken;
    start = hit.position + tokens[1].size();
    hit = scanner.search(automaton, view.substr(start), start);
  }
  EXPECT_EQ(hit.kind, MatchKind::Complete);
  EXPECT_EQ(hit.position, stop_at);
  EXPECT_EQ(taken, 3 * (stop.size() - 1) / 6);

  // In 4-byte writes, with the stop alone: held while a copy grows, found
  // with its last byte.
  const std::vector<std::string_view> stop_only = {stop};
  const TokenAutomaton stop_automaton(stop_only);
  TokenScanner streamed;
  for (std::size_t end = 4;; end += 4) {
    ASSERT_LT(end, text.size());
    hit = streamed.search(stop_automaton, view.substr(0, end), 0);
    if (hit.kind == MatchKind::Complete) {
      EXPECT_EQ(hit.position, stop_at);
      EXPECT_GE(end, stop_at + stop.size());
      EXPECT_LT(end, stop_at + stop.size() + 4);
      break;
    }
    if (hit.kind == MatchKind::Partial) {
      EXPECT_EQ(hit.position % stop.size(), 0u);
    }
  }
}

}  // namespace
}  // namespace quenla::parsing
