/*
 * Checks the citation markup end to end: the reader that turns tagged text into plain text with
 * citation spans, the parser of a closing tag's source list, document-id lookup, tag search, and
 * the citation path through the whole filter. Driver feeds the reader as the filter core does,
 * keeping unconsumed bytes for the next piece and a running count of consumed bytes. It can also
 * drop the reader's kept search state before every call, so each reader case runs both ways. The
 * source parser is compared with a plain step-by-step oracle on random contents. The kept search
 * state is compared with rescanning on random splits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "parsing/citations_filter.h"
#include "parsing/filter.h"
#include "parsing/filter_test_support.h"
#include "util/whitespace.h"

namespace quenla::parsing {
namespace {

using testing::content;
using R = FilterAggregatedResult;

// The third argument holds the document ids, empty unless the case resolves them.
Source src(std::size_t tool, std::vector<std::size_t> results, std::vector<std::string> ids = {}) {
  return Source{tool, std::move(results), std::move(ids)};
}

FilterCitation cite(std::size_t start, std::size_t end, std::string text,
                    std::vector<Source> sources, bool thinking = false) {
  return FilterCitation{start, end, std::move(text), std::move(sources), thinking};
}

// Drives the reader the way the filter core does: a buffer that keeps what
// the reader did not consume and offers it again with the next piece.
class Driver {
 public:
  // When rescan is true, the reader's kept search state is dropped before each call.
  explicit Driver(CitationSettings settings, bool rescan = false)
      : settings_(settings), rescan_(rescan) {}

  struct Step {
    std::string text;
    std::vector<FilterCitation> citations;
    std::size_t consumed;
  };

  // Appends the piece, lets the reader parse the whole buffer, then erases the consumed prefix and
  // advances the running position. Unconsumed bytes are offered again with the next piece.
  Step feed(std::string_view piece, FilterMode mode = FilterMode::GroundedAnswer) {
    buffer_.append(piece);
    // Without the kept search state the reader must give the same results.
    if (rescan_) reader_.forget_scan();
    auto [event, consumed] = reader_.parse_citations(buffer_, mode, settings_, position_);
    EXPECT_LE(consumed, buffer_.size());
    buffer_.erase(0, consumed);
    position_ += consumed;
    Step step{"", {}, consumed};
    if (event) {
      // A returned event always carries text or citations; it is never empty.
      EXPECT_TRUE(!event->text.empty() || !event->citations.empty());
      step.text = event->text;
      step.citations = event->citations;
    }
    return step;
  }

  CitationReader& reader() { return reader_; }

 private:
  CitationSettings settings_;
  bool rescan_;
  CitationReader reader_;
  std::string buffer_;
  // Total bytes consumed so far, passed to the reader with each call.
  std::uint64_t position_ = 0;
};

// The first flag selects the newer syntax, which kNewer and kLegacy differ in. kNewerHeld sets the
// second flag, which holds cited text until its citation closes, as the "held whole" case shows.
const CitationSettings kNewer{true, false, nullptr};
const CitationSettings kLegacy{false, false, nullptr};
const CitationSettings kNewerHeld{true, true, nullptr};

// expected has one step per piece, in order.
struct ReaderCase {
  const char* name;
  CitationSettings settings;
  std::vector<std::string> pieces;
  std::vector<Driver::Step> expected;
};

TEST(CitationReader, Cases) {
  // In the first case all 29 bytes are consumed: "Hello " is 6, "<zv>" 4, "world" 5 and "</zv:
  // 0:[1,2]>" 14. In the streamed case the first step consumes only "Hello " (6) although "wor"
  // already went out. The second step consumes the kept "<zv>wor" (7) plus the 14 new bytes, 21 in
  // all, and emits only "ld".
  const std::vector<ReaderCase> cases = {
      {"newer syntax",
       kNewer,
       {"Hello <zv>world</zv: 0:[1,2]>"},
       {{"Hello world", {cite(6, 11, "world", {src(0, {1, 2})})}, 29}}},
      {"legacy syntax",
       kLegacy,
       {"Hello <zv: 1,2>world</zv: 1,2>"},
       {{"Hello world", {cite(6, 11, "world", {src(0, {1, 2})})}, 30}}},
      {"two citations",
       kNewer,
       {"a <zv>b</zv: 0:[1]> c <zv>d</zv: 1:[2]> e"},
       {{"a b c d e", {cite(2, 3, "b", {src(0, {1})}), cite(6, 7, "d", {src(1, {2})})}, 41}}},
      {"streamed open citation",
       kNewer,
       {"Hello <zv>wor", "ld</zv: 0:[1]>"},
       {{"Hello wor", {}, 6}, {"ld", {cite(6, 11, "world", {src(0, {1})})}, 21}}},
      {"held whole with stream_non_grounded_answer",
       kNewerHeld,
       {"Hello <zv>wor", "ld</zv: 0:[1]>"},
       {{"", {}, 0}, {"Hello world", {cite(6, 11, "world", {src(0, {1})})}, 27}}},
      {"a text ending in '<' waits",
       kNewer,
       {"abc <", "z", "q"},
       {{"", {}, 0}, {"", {}, 0}, {"abc <zq", {}, 7}}},
      {"a partial closing tag inside the cited text",
       kNewer,
       {"Hello <zv>wor</", "b> more</zv: 0:[1]>"},
       {{"Hello wor", {}, 6}, {"</b> more", {cite(6, 18, "wor</b> more", {src(0, {1})})}, 28}}},
      {"opening tag with attributes is plain text", kNewer, {"<zv x>abc"}, {{"<zv x>abc", {}, 9}}},
      {"opening tag with attributes up to a closing tag",
       kNewer,
       {"<zv x>abc</zv: 0:[", "1]> d"},
       {{"<zv x>abc", {}, 9}, {"</zv: 0:[1]> d", {}, 14}}},
      {"stray closing tag holds everything",
       kNewer,
       {"</zv: 0:[1]> then <zv>x", "y"},
       {{"", {}, 0}, {"", {}, 0}}},
      {"opening tag waits for its '>'",
       kNewer,
       {"a <zv", " id=1", ">b"},
       {{"", {}, 0}, {"", {}, 0}, {"a <zv id=1>b", {}, 12}}},
      {"empty cited text",
       kNewer,
       {"x<zv></zv: 0:[0]>"},
       {{"x", {cite(1, 1, "", {src(0, {0})})}, 17}}},
      {"closing tag without its '>' streams up to it",
       kNewer,
       {"<zv>ab</zv: 0:[1", "]>c"},
       {{"ab", {}, 0}, {"c", {cite(0, 2, "ab", {src(0, {1})})}, 19}}},
      {"citation after a completed one keeps streaming",
       kNewer,
       {"<zv>a</zv: 0:[0]> b <zv>c", "d</zv: 0:[1]>"},
       {{"a b c", {cite(0, 1, "a", {src(0, {0})})}, 20},
        {"d", {cite(4, 6, "cd", {src(0, {1})})}, 18}}},
      {"non-ASCII positions count scalar values",
       kNewer,
       {"\xC3\xA9 <zv>\xC3\xBC</zv: 0:[0]>"},
       {{"\xC3\xA9 \xC3\xBC", {cite(2, 3, "\xC3\xBC", {src(0, {0})})}, 21}}},
      // The opening tag's content is ignored; "1" is no group of the newer syntax.
      {"legacy tags read by the newer rules",
       kNewer,
       {"<zv: 1>a</zv: 1>"},
       {{"a", {cite(0, 1, "a", {})}, 16}}},
      // Layouts in which the first "<" is not the opening tag, or the next
      // "<" not the closing one: the tags are still the first of their kind.
      {"a '<' in front of the opening tag",
       kNewer,
       {"a < b <zv>x</zv: 0:[1]>"},
       {{"a < b x", {cite(6, 7, "x", {src(0, {1})})}, 23}}},
      {"markup inside the cited text",
       kNewer,
       {"<zv>x<b>y</zv: 0:[1]>"},
       {{"x<b>y", {cite(0, 5, "x<b>y", {src(0, {1})})}, 21}}},
      {"a closing tag inside the opening one holds everything",
       kNewer,
       {"<zv</zv: 0:[1]>"},
       {{"", {}, 0}}},
  };
  // Each case runs with and without the kept search state, and both must give the same steps.
  for (const ReaderCase& c : cases) {
    for (bool rescan : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (rescan ? " (rescan)" : ""));
      Driver d(c.settings, rescan);
      ASSERT_EQ(c.pieces.size(), c.expected.size());
      for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        const Driver::Step got = d.feed(c.pieces[i]);
        EXPECT_EQ(got.text, c.expected[i].text) << "piece " << i;
        EXPECT_EQ(got.citations, c.expected[i].citations) << "piece " << i;
        EXPECT_EQ(got.consumed, c.expected[i].consumed) << "piece " << i;
      }
    }
  }
}

TEST(CitationReader, ReasoningCitationsAreThinking) {
  Driver d(kNewer);
  // Citations read in reasoning mode are marked as thinking.
  const Driver::Step s = d.feed("<zv>a</zv: 0:[0]>", FilterMode::Reasoning);
  ASSERT_EQ(s.citations.size(), 1u);
  EXPECT_TRUE(s.citations[0].is_thinking);
}

// Long plain text between citations is scanned in blocks of 64 bytes:
// a "<" at any offset of a block is still found, and a non-ASCII character
// anywhere in front of a citation still counts as one character.
TEST(CitationReader, PositionsAfterLongPlainText) {
  const std::string accent = "\xC3\xA9";
  // The lengths sit around multiples of 64, so the second "<" lands at every offset class of a
  // block.
  for (const std::size_t length : {1, 63, 64, 65, 127, 128, 129, 200, 256}) {
    // Where a two-byte accent replaces an "a" of the second stretch (none
    // past its end): the stretch stays `length` characters long.
    for (const std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, length - 1,
                                 std::size_t{1000}}) {
      SCOPED_TRACE(::testing::Message() << "length " << length << ", accent at " << at);
      std::string second(length, 'a');
      if (at < length) second.replace(at, 1, accent);
      const std::string first(length + 5, 'b');
      Driver d(kNewer);
      const Driver::Step s =
          d.feed(first + "<zv>xy</zv: 0:[1]>" + second + "<zv>z</zv: 1:[0]>.");
      EXPECT_EQ(s.text, first + "xy" + second + "z.");
      ASSERT_EQ(s.citations.size(), 2u);
      // The first stretch is all "b", so the first citation starts at its length, length + 5.
      EXPECT_EQ(s.citations[0].start_index, length + 5);
      // First stretch, plus "xy", plus the second stretch in characters. The two-byte accent
      // counts as one, so with length 64 the second citation starts at 69 + 2 + 64 = 135.
      const std::size_t second_start = length + 5 + 2 + length;
      EXPECT_EQ(s.citations[1].start_index, second_start);
      EXPECT_EQ(s.citations[1].end_index, second_start + 1);
    }
  }
}

TEST(CitationReader, BlockCountersAndOpenOffset) {
  Driver d(kNewer);
  d.feed("Hi <zv>wo");
  EXPECT_EQ(d.reader().open_citation_streamed(), 6u);
  // Only "Hi " counts so far: 3 characters.
  EXPECT_EQ(d.reader().block_chars_emitted(), 3u);  // the cited text counts when it completes
  d.feed("rd</zv: 0:[0]> \xC3\xA9");
  EXPECT_FALSE(d.reader().open_citation_streamed().has_value());
  // "Hi " 3, "word" 4, " " 1 and the accent 1 give 9 characters. The accent is two bytes, hence 10
  // bytes.
  EXPECT_EQ(d.reader().block_chars_emitted(), 9u);
  EXPECT_EQ(d.reader().block_bytes_emitted(), 10u);
  // A new block resets the counters.
  d.reader().start_block();
  EXPECT_EQ(d.reader().block_chars_emitted(), 0u);
}

TEST(CitationSources, Newer) {
  struct Case {
    const char* content;
    std::vector<Source> sources;
  };
  // A blank before "[" costs the first index: in "0: [1, 2]", " [1" is not a number after
  // trimming, so only 2 remains. Only groups closed by "]" count, so "0:[1" gives nothing. The
  // largest 64-bit value is accepted and one more drops the group.
  const std::vector<Case> cases = {
      {"0:[1,2],1:[0]", {src(0, {1, 2}), src(1, {0})}},
      {"12:[3,45,6],7:[80]", {src(12, {3, 45, 6}), src(7, {80})}},
      {"0:[1", {}},
      {"0:[1]]", {src(0, {1})}},
      {"0:[]", {src(0, {})}},
      {"0: [1, 2]", {src(0, {2})}},
      {"0:[1], 1:[0]", {src(0, {1}), src(1, {0})}},
      {" 0:[1] ", {src(0, {1})}},
      {"+1:[+2, 3 ,x]", {src(1, {2, 3})}},
      {"18446744073709551615:[0]", {src(18446744073709551615u, {0})}},
      {"18446744073709551616:[0]", {}},
      {"-1:[0]", {}},
      {"a:[1],2:[3]", {src(2, {3})}},
      {"0:1:[2]", {}},
      {"0:[1]trailing", {src(0, {1})}},
      {"9999999999999999999:[0]", {src(9999999999999999999u, {0})}},
      {"00:[01]", {src(0, {1})}},
      {"0:[1],", {src(0, {1})}},
      {"0:[1,]", {src(0, {1})}},
      {"0:[1],1:[2", {src(0, {1})}},
      {"0:[1],,1:[2]", {src(0, {1}), src(1, {2})}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_citation_sources(c.content, true), c.sources) << c.content;
  }
}

// The sources of a closing tag read plainly, step by step as the markup's
// rules give them: the oracle of the reader, which reads the common form in
// one pass.
std::optional<std::size_t> oracle_index(std::string_view text) {
  // An optional leading "+", then digits only. The 128-bit accumulator catches any value above the
  // 64-bit maximum before the cast.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT64_MAX) return std::nullopt;
  }
  return static_cast<std::size_t>(value);
}

// Returns one more piece than there are separators; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep)) {
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  pieces.push_back(text);
  return pieces;
}

std::vector<Source> oracle_sources(std::string_view content) {
  std::vector<Source> sources;
  // The content is trimmed and cut at each "]". The piece after the last "]" is never read,
  // because an unclosed group gives no source.
  const std::vector<std::string_view> groups = split(util::trim(content), ']');
  for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
    std::string_view group = groups[g];
    while (!group.empty() && group[0] == ',') group.remove_prefix(1);
    const std::vector<std::string_view> parts = split(group, ':');
    // A group needs exactly one ":", so "0:1:[2]" gives nothing.
    if (parts.size() != 2) continue;
    const std::optional<std::size_t> tool = oracle_index(util::trim(parts[0]));
    if (!tool) continue;
    std::string_view results = parts[1];
    while (!results.empty() && results[0] == '[') results.remove_prefix(1);
    Source source{*tool, {}, {}};
    for (const std::string_view piece : split(results, ',')) {
      if (const auto index = oracle_index(util::trim(piece))) {
        source.tool_result_indices.push_back(*index);
      }
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

// Random contents near the common form (digits, separators, long indices,
// blanks and signs where they do not belong) against the oracle.
TEST(CitationSources, NewerAgainstPlainReading) {
  const std::vector<std::string> parts = {"0",
                                          "7",
                                          "12",
                                          ":",
                                          "[",
                                          "]",
                                          ",",
                                          " ",
                                          "+",
                                          "x",
                                          "9999999999999999999",
                                          "18446744073709551615",
                                          "18446744073709551616",
                                          "00"};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string content;
    // Mostly well-formed groups, with a random part now and then.
    const int groups = 1 + static_cast<int>(rng() % 3);
    for (int g = 0; g < groups; ++g) {
      if (g > 0) content += ',';
      content += parts[rng() % 3] + ":[" + parts[rng() % 3];
      for (int i = static_cast<int>(rng() % 3); i > 0; --i) content += "," + parts[rng() % 3];
      content += ']';
    }
    // Up to two random parts are inserted anywhere, breaking the form in places the fixed cases
    // may miss.
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
      content.insert(rng() % (content.size() + 1), parts[rng() % parts.size()]);
    }
    ASSERT_EQ(read_citation_sources(content, true), oracle_sources(content)) << content;
  }
}

TEST(CitationSources, Legacy) {
  // Legacy contents name result indices of tool 0 only. A blank after the comma stops the list, so
  // "1, 2" keeps only 1.
  EXPECT_EQ(read_citation_sources("1,2", false), (std::vector<Source>{src(0, {1, 2})}));
  EXPECT_EQ(read_citation_sources("1, 2", false), (std::vector<Source>{src(0, {1})}));
  EXPECT_EQ(read_citation_sources("x,", false), std::vector<Source>{});
  // Empty entries are skipped and "+4" is read as 4. "5x" is dropped, giving {3, 4}.
  EXPECT_EQ(convert_string_to_int_list("3,,+4,5x"), (std::vector<std::size_t>{3, 4}));
}

TEST(CitationSources, DocumentIds) {
  SourceList sources = {src(0, {1, 5}), src(1, {0})};
  // The table has one row per tool. Result index 5 is past row 0, so it gets an empty id. Tool 1
  // has no row, so it gets no ids at all.
  resolve_document_ids(sources, {{"a", "b"}});
  EXPECT_EQ(sources[0].document_ids, (std::vector<std::string>{"b", ""}));
  EXPECT_TRUE(sources[1].document_ids.empty());
  SourceList untouched = {src(0, {0})};
  // An empty table leaves every source without ids.
  resolve_document_ids(untouched, {});
  EXPECT_TRUE(untouched[0].document_ids.empty());
}

TEST(CitationSources, FindAnElement) {
  // end is the offset of the closing ">": "ab" is 2 bytes, "</zv: " 6 and "0:[1]" 5, so 13.
  const TagElement complete = find_an_element("ab</zv: 0:[1]>c", "</zv: ", true);
  EXPECT_EQ(complete.start, 2u);
  EXPECT_EQ(complete.end, 13u);
  EXPECT_EQ(complete.sources, (std::vector<Source>{src(0, {1})}));
  const TagElement open = find_an_element("ab</zv: 0:[1", "</zv: ", true);
  EXPECT_EQ(open.start, 2u);
  EXPECT_FALSE(open.end.has_value());
  // A tag cut short at the end of the text still reports where it may start.
  const TagElement prefix = find_an_element("ab</z", "</zv: ", true);
  EXPECT_EQ(prefix.start, 2u);
  EXPECT_FALSE(find_an_element("ab", "<zv", true).start.has_value());
}

// The reader with its kept search state against the reader reading every
// text from its start, on random markup split at random points.
TEST(CitationReader, KeptSearchStateChangesNothing) {
  const std::vector<std::string> parts = {"a", " ",      "<",     "zv",  ">", "</zv: ", "0:[1]",
                                          "]", "<zv x>", "<zv: ", "1,2", ",", ":",      "\xC3\xA9"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 14);
    // One to fourteen parts, mixing both syntaxes, stray brackets and a two-byte accent.
    for (int i = 0; i < n; ++i) text += parts[rng() % parts.size()];
    // The rounds rotate through legacy, newer and newer-held settings.
    const CitationSettings settings = round % 3 == 0   ? kLegacy
                                      : round % 3 == 1 ? kNewer
                                                       : kNewerHeld;
    Driver kept(settings), plain(settings, true);
    std::size_t at = 0;
    while (at < text.size()) {
      // Pieces of one to five bytes, extended past any continuation byte so no piece starts inside
      // a character.
      std::size_t next = std::min(text.size(), at + 1 + rng() % 5);
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      const std::string piece = text.substr(at, next - at);
      const Driver::Step a = kept.feed(piece);
      const Driver::Step b = plain.feed(piece);
      ASSERT_EQ(a.text, b.text) << text;
      ASSERT_EQ(a.citations, b.citations) << text;
      ASSERT_EQ(a.consumed, b.consumed) << text;
      at = next;
    }
  }
}

R with_citations(std::string text, std::vector<FilterCitation> citations) {
  R r = content(std::move(text));
  r.citations = std::move(citations);
  return r;
}

TEST(CitationsInFilter, Streams) {
  // vlr4 starting in the answer, so plain text is content from the first byte.
  const FilterOptions answer = FilterOptions().vlr4().start_in_answer();
  FilterOptions with_ids = answer.clone();
  with_ids.document_id_table = {{"d0", "d1"}};
  // The reasoning case expects its text as reasoning, with the citation at 2..3 marked as
  // thinking.
  R thinking;
  thinking.reasoning = "I a";
  thinking.citations = {cite(2, 3, "a", {src(0, {0})}, true)};
  // A trailing result after the per-write list is checked against the flush, as "held tag released
  // by the flush" shows. In "positions restart with each block" the second citation starts at 0 in
  // its new block.
  const std::vector<testing::StreamCase> cases = {
      {"citation split over writes",
       answer,
       {"Hello <zv>wor", "ld</zv: 0:[1]>"},
       {content("Hello wor"), with_citations("ld", {cite(6, 11, "world", {src(0, {1})})})}},
      {"document ids",
       with_ids,
       {"<zv>x</zv: 0:[1,2]>"},
       {with_citations("x", {cite(0, 1, "x", {src(0, {1, 2}, {"d1", ""})})})}},
      {"blank after the group comma yields both sources",
       answer,
       {"<zv>x</zv: 0:[1], 1:[0]>"},
       {with_citations("x", {cite(0, 1, "x", {src(0, {1}), src(1, {0})})})}},
      {"reasoning citations", FilterOptions().vlr4(), {"I <zv>a</zv: 0:[0]>"}, {thinking}},
      {"positions restart with each block",
       FilterOptions().vlr4(),
       {"<|START_RESPONSE|>ab <zv>c</zv: 0:[0]><|END_RESPONSE|><|START_TEXT|><zv>d</zv: 0:[0]>"},
       {with_citations("ab cd", {cite(3, 4, "c", {src(0, {0})}), cite(0, 1, "d", {src(0, {0})})})}},
      {"held tag released by the flush", answer, {"See <zv"}, {R{}}, content("See <zv")},
      // The text in front of a token ends its block: what the reader holds
      // goes out as it stands, however the output was split.
      {"held tag goes out at a switch", answer, {"See <zv<|END_RESPONSE|>"}, {content("See <zv")}},
      {"held stray \"<\" goes out at a switch",
       answer,
       {"ab <<|END_RESPONSE|>", "x"},
       {content("ab <"), R{}}},
      {"held open citation goes out at a switch",
       FilterOptions().vlr4().start_in_answer().stream_non_grounded_answer(),
       {"Hi <zv>wor", "<|END_RESPONSE|>"},
       {R{}, content("Hi <zv>wor")}},
      // Issue faults: every byte is emitted once; nothing held is lost.
      {"flush after a streamed open citation", answer, {"Hello <zv>wor"}, {content("Hello wor")}},
      {"flush keeps what follows a citation",
       answer,
       {"a <zv>b</zv: 0:[1]> c <"},
       {R{}},
       with_citations("a b c <", {cite(2, 3, "b", {src(0, {1})})})},
      {"flush after a streamed citation and a partial closing tag",
       answer,
       {"a <zv>b", "</zv: 0:["},
       {content("a b"), R{}},
       content("</zv: 0:[")},
      {"stale open-citation offset at a stop",
       FilterOptions().vlr4().with_inclusive_stops({"<eos>"}),
       {"<|START_RESPONSE|>", "Hi <zv>wor", "<|END_RESPONSE|>", "<eos>"},
       {R{}, content("Hi wor"), R{}, content("<eos>")}},
      {"inclusive stop inside an open citation",
       FilterOptions().vlr4().start_in_answer().with_inclusive_stops({"<eos>"}),
       {"Hi <zv>wor", "ld<eos>"},
       {content("Hi wor"), content("ld<eos>")}},
      {"exclusive stop inside an open citation",
       FilterOptions().vlr4().start_in_answer().with_exclusive_stops({"<eos>"}),
       {"Hi <zv>wor", "ld <eos>"},
       {content("Hi wor"), content("ld")}},
      {"stream_non_grounded_answer holds the whole citation",
       FilterOptions().vlr4().start_in_answer().stream_non_grounded_answer(),
       {"Hello <zv>wor", "ld</zv: 0:[1]>"},
       {R{}, with_citations("Hello world", {cite(6, 11, "world", {src(0, {1})})})}},
      {"legacy tags in a rag answer",
       FilterOptions().handle_rag(),
       {"Grounded answer: The sky <zv: 0>is blue</zv: 0>."},
       // No left trim on entering the answer unless stream_non_grounded_answer.
       {with_citations(" The sky is blue.", {cite(9, 16, "is blue", {src(0, {0})})})}},
  };
  // Each case runs through the shared stream harness.
  for (const testing::StreamCase& c : cases) testing::run_stream_case(c);
}

}  // namespace
}  // namespace quenla::parsing
