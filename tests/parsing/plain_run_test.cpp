// The one-shot scan: an ASCII text without "<" goes out as one run, and
// a write of one is not even buffered. Every write must give exactly the
// events of the ordinary path, which an oracle filter takes: the same options plus a token
// that begins with another byte and never occurs, so that not every token
// begins with "<" and the run is never taken.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "parsing/filter.h"
#include "util/utf8.h"

namespace quenla::parsing {
namespace {

FilterOptions without_streamed_reasoning() {
  FilterOptions options = FilterOptions().vlr4();
  options.fields().stream_tool_actions = false;
  return options;
}

FilterOptions with_oracle_token(FilterOptions options) {
  options.special_tokens.insert_or_assign("\x01never", FilterMode::Ignore);
  return options;
}

// Long writes: ASCII sentences with blanks and line feeds at either end,
// some with a "<" or a non-ASCII letter inside (the ordinary path then).
std::string long_piece(std::mt19937& rng) {
  static const char* const kEnds[] = {"", " ", "\n\n", " \t "};
  static const char* const kInside[] = {
      "", "", "", " a < b ", " <zv>x</zv: 0:[1]> ", " caf\xC3\xA9 "};
  std::string piece = kEnds[rng() % 4];
  const std::size_t size = 200 + rng() % 900;
  while (piece.size() < size) {
    piece += "The quick brown fox jumps over the lazy dog. ";
    if (rng() % 8 == 0) piece += kInside[rng() % 6];
  }
  piece += kEnds[rng() % 4];
  return piece;
}

TEST(PlainRun, WritesGiveTheEventsOfTheOrdinaryPath) {
  struct Setup {
    const char* name;
    FilterOptions options;
    std::string first;  // written first: the token that opens the block
  };
  const Setup setups[] = {
      {"answer", FilterOptions().vlr4(), "<|START_RESPONSE|>"},
      {"answer, left trimmed", FilterOptions().vlr4().with_left_trimmed(), "<|START_RESPONSE|>"},
      {"answer, non-grounded streamed", FilterOptions().vlr4().stream_non_grounded_answer(),
       "<|START_RESPONSE|>"},
      {"reasoning", FilterOptions().vlr4(), "<|START_THINKING|>"},
      {"reasoning, not streamed", without_streamed_reasoning(), "<|START_THINKING|>"},
      {"plain text", FilterOptions(), ""},
      {"plain text, trimmed", FilterOptions().with_left_trimmed().with_right_trimmed(), ""},
      {"plain text, stop with <", FilterOptions().with_exclusive_stops({"<eos>"}), ""},
      {"format 5", FilterOptions().vlr5().start_in_answer(), ""},
      {"chunked", FilterOptions().vlr4().with_chunk_size(2), "<|START_RESPONSE|>"},
  };
  std::mt19937 rng(7);
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    for (int round = 0; round < 20; ++round) {
      FilterImpl filter = new_filter(setup.options.clone());
      FilterImpl oracle = new_filter(with_oracle_token(setup.options.clone()));
      std::vector<std::string> pieces = {setup.first};
      // Half the time the token and the first long text come in one write.
      if (rng() % 2 == 0) pieces[0] += long_piece(rng);
      for (int i = rng() % 4; i >= 0; --i) pieces.push_back(long_piece(rng));
      if (rng() % 2 == 0) pieces.push_back("short tail ");
      // A token after the runs is found where it stands: the positions the
      // token search keeps survive lent and unbuffered runs.
      pieces.push_back(" end <|END_RESPONSE|> after ");
      // A third filter lends its runs, every other round copied into room
      // that the test gives: the events, with the lent text put back into
      // its event, are the oracle's too.
      FilterImpl lending = new_filter(setup.options.clone());
      std::vector<std::unique_ptr<char[]>> rooms;
      const auto give_room = [](void* context, std::size_t size) {
        auto& all = *static_cast<std::vector<std::unique_ptr<char[]>>*>(context);
        return all.emplace_back(std::make_unique<char[]>(size + 1)).get();
      };
      for (const std::string& piece : pieces) {
        const std::vector<FilterOutput> expected = oracle.write_text(piece);
        ASSERT_EQ(filter.write_text(piece), expected) << piece;
        std::vector<FilterOutput> lent_events;
        FilterImpl::LentText lent;
        if (round % 2 == 1) {
          lent.room = give_room;
          lent.context = &rooms;
        }
        lending.write_text(piece, lent_events, lent);
        if (lent.event != FilterImpl::LentText::npos) {
          ASSERT_LT(lent.event, lent_events.size());
          ASSERT_TRUE(lent_events[lent.event].text.empty());
          if (lent.room != nullptr) {
            ASSERT_EQ(lent.text.data(), rooms.back().get());
          }
          lent_events[lent.event].text = lent.text;
        }
        ASSERT_EQ(lent_events, expected) << piece;
        ASSERT_EQ(lending.mode(), oracle.mode()) << piece;
      }
      const FilterAggregatedResult rest = oracle.flush_partials();
      ASSERT_EQ(filter.flush_partials(), rest);
      ASSERT_EQ(lending.flush_partials(), rest);

      std::string whole;
      for (const std::string& piece : pieces) whole += piece;
      FilterImpl one_shot = new_filter(setup.options.clone());
      FilterImpl one_shot_oracle = new_filter(with_oracle_token(setup.options.clone()));
      ASSERT_EQ(one_shot.process_full_text(whole), one_shot_oracle.process_full_text(whole));
    }
  }
}

// A run lent from the buffer (behind a token in the same write) leaves its
// bytes there until the next write; a write that is a plain run itself must
// still count the stream's positions past them, or the token search, which
// keeps its place by position, misses the next token.
TEST(PlainRun, LentBytesDoNotShiftTheStreamPositions) {
  std::string run;
  while (run.size() < 300) run += "The quick brown fox. ";
  run += "x";
  const std::vector<std::string> pieces = {"<|START_RESPONSE|>" + run, run, "a  ",
                                           "b<|END_RESPONSE|>c"};
  for (const FilterOptions& options :
       {FilterOptions().vlr4(), FilterOptions().vlr4().with_right_trimmed()}) {
    FilterImpl lending = new_filter(options.clone());
    FilterImpl ordinary = new_filter(options.clone());
    for (const std::string& piece : pieces) {
      std::vector<FilterOutput> events;
      FilterImpl::LentText lent;
      lending.write_text(piece, events, lent);
      if (lent.event != FilterImpl::LentText::npos) events[lent.event].text = lent.text;
      ASSERT_EQ(events, ordinary.write_text(piece)) << piece;
    }
    EXPECT_EQ(lending.mode(), FilterMode::Ignore);
  }
}

// A NUL-terminated write, lent run put back, gives the events of write_text
// wherever its last "<" stands: at its start, its end, in front of a plain
// tail, in front of a non-ASCII byte, or nowhere.
TEST(PlainRun, CStringWritesGiveTheEventsOfTextWrites) {
  const std::vector<std::vector<std::string>> cases = {
      {"<|START_RESPONSE|>The answer, in one write."},
      {"<|START_RESPONSE|>", "a < b, then plain text", "and more"},
      {"<|START_RESPONSE|>x<", "|END_RESPONSE|>after the end"},
      {"<|START_RESPONSE|>x <", "y"},
      {"<|START_THINKING|> think <|END_THINKING|><|START_RESPONSE|>  answer  ", " more  "},
      {"<|START_RESPONSE|><zv>cited</zv: 0:[1]> then plain", "<zv>open", "</zv: 1:[0]>"},
      {"<|START_RESPONSE|>caf\xC3\xA9 < ", "\xFF<|END_RESPONSE|>"},
      {"no token at all", "<|START_RESPONSE|>", ""},
  };
  for (const FilterOptions& options :
       {FilterOptions().vlr4(), FilterOptions().vlr4().with_left_trimmed().with_right_trimmed()}) {
    for (const std::vector<std::string>& writes : cases) {
      FilterImpl c_string = new_filter(options.clone());
      FilterImpl oracle = new_filter(options.clone());
      for (const std::string& text : writes) {
        std::vector<FilterOutput> events;
        FilterImpl::LentText lent;
        c_string.write_lossy(text.c_str(), events, lent);
        if (lent.event != FilterImpl::LentText::npos) events[lent.event].text = lent.text;
        ASSERT_EQ(events, oracle.write_text(util::decode_lossy(text))) << text;
      }
      ASSERT_EQ(c_string.flush_partials(), oracle.flush_partials()) << writes.front();
    }
  }
}

// write_lossy checks the bytes as it buffers them: every write gives the
// events of write_text on the lossy reading of the same bytes, lent run put
// back, whether the bytes are long ASCII, tokens, citation markup or
// ill-formed sequences (alone, or ending a piece). So does a write of the
// same bytes as a NUL-terminated text, whose end and last "<" are found in
// one pass and whose plain tail is then neither searched nor checked again.
TEST(PlainRun, LossyWritesGiveTheEventsOfTheirLossyReading) {
  static const char* const kBits[] = {"<|START_RESPONSE|>",
                                      "<|END_RESPONSE|>",
                                      "<|START_THINKING|>",
                                      "<|END_THINKING|>",
                                      "<zv>",
                                      "</zv: 0:[1]>",
                                      " ",
                                      "\xFF",
                                      "\xC3",
                                      "\xE2\x82",
                                      "\xC3\xA9",
                                      "\xED\xA0\x80"};
  const FilterOptions setups[] = {FilterOptions().vlr4(), FilterOptions().vlr4().with_chunk_size(3),
                                  FilterOptions().with_right_trimmed(),
                                  FilterOptions().vlr4().with_left_trimmed().with_right_trimmed(),
                                  without_streamed_reasoning()};
  std::mt19937 rng(11);
  for (const FilterOptions& options : setups) {
    for (int round = 0; round < 40; ++round) {
      FilterImpl lossy = new_filter(options.clone());
      FilterImpl c_string = new_filter(options.clone());
      FilterImpl oracle = new_filter(options.clone());
      for (int write = 0; write < 12; ++write) {
        std::string piece;
        for (int k = rng() % 4; k >= 0; --k) {
          piece += rng() % 3 == 0 ? long_piece(rng) : std::string(kBits[rng() % std::size(kBits)]);
        }
        const std::vector<FilterOutput> expected = oracle.write_text(util::decode_lossy(piece));
        const auto write_lent = [&piece](FilterImpl& filter, auto text) {
          std::vector<FilterOutput> events;
          FilterImpl::LentText lent;
          filter.write_lossy(text, events, lent);
          if (lent.event != FilterImpl::LentText::npos) events[lent.event].text = lent.text;
          return events;
        };
        ASSERT_EQ(write_lent(lossy, std::string_view(piece)), expected) << piece;
        ASSERT_EQ(write_lent(c_string, piece.c_str()), expected) << piece;
      }
      const FilterAggregatedResult rest = oracle.flush_partials();
      ASSERT_EQ(lossy.flush_partials(), rest);
      ASSERT_EQ(c_string.flush_partials(), rest);
    }
  }
}

}  // namespace
}  // namespace quenla::parsing
