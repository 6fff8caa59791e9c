// The C layer's own logic that the C client cannot reach: result texts
// holding NUL bytes, partial trees released after a fault, the fault texts,
// and the readers of C input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ffi/decode.h"
#include "ffi/records.h"
#include "parsing/filter.h"
#include "parsing/options.h"
#include "quenla.h"

namespace quenla::ffi {
namespace {

using namespace std::string_literals;

struct ResultDeleter {
  // Lets unique_ptr release a record through free_tree even when an ASSERT returns from the test
  // early.
  void operator()(CFilterResult* r) const noexcept { free_tree(r); }
};
using ResultPtr = std::unique_ptr<CFilterResult, ResultDeleter>;

// Fills every field of an aggregated result. It includes an empty reasoning text, a call with only
// parameters, duplicate result indices, a default citation and an empty query text.
parsing::FilterAggregatedResult full_result() {
  parsing::FilterAggregatedResult r;
  r.content = "answer";
  r.reasoning = "";
  parsing::AccumulatedToolCall plain;
  plain.index = 0;
  plain.id = "c1";
  plain.name = "search";
  plain.arguments = "{\"q\":1}";
  parsing::AccumulatedToolCall with_params;
  with_params.index = 1;
  with_params.processed_params = {{"query", "\"hel"}, {"limit", "3"}};
  r.tool_calls = {plain, with_params};
  parsing::FilterCitation cited;
  cited.start_index = 6;
  cited.end_index = 11;
  cited.text = "world";
  cited.is_thinking = true;
  // The second source has empty lists, which must come out as null pointers with zero lengths.
  cited.sources = {{2, {1, 1, 0}, {"a", "a", "b"}}, {0, {}, {}}};
  r.citations = {cited, parsing::FilterCitation{}};
  r.search_queries = {{0, "x"}, {1, ""}};
  return r;
}

TEST(ConvertAggregated, CopiesEveryField) {
  const ResultPtr record(filter_result(full_result()));
  ASSERT_EQ(record->error, nullptr);
  const CFilterAggregatedResult* c = record->result;
  EXPECT_STREQ(c->content, "answer");
  ASSERT_NE(c->reasoning, nullptr);  // present but empty stays non-null
  EXPECT_STREQ(c->reasoning, "");

  ASSERT_EQ(c->tool_calls_len, 2u);
  EXPECT_EQ(c->tool_calls[0].index, 0u);
  EXPECT_STREQ(c->tool_calls[0].id, "c1");
  EXPECT_STREQ(c->tool_calls[0].name, "search");
  EXPECT_STREQ(c->tool_calls[0].arguments, "{\"q\":1}");
  // A call without parameters gets a null array rather than an empty allocation.
  EXPECT_EQ(c->tool_calls[0].processed_params, nullptr);
  EXPECT_EQ(c->tool_calls[0].processed_params_len, 0u);
  EXPECT_EQ(c->tool_calls[1].index, 1u);
  // The call with no id set gets "" here, not null.
  EXPECT_STREQ(c->tool_calls[1].id, "");
  ASSERT_EQ(c->tool_calls[1].processed_params_len, 2u);
  EXPECT_STREQ(c->tool_calls[1].processed_params[0].name, "query");
  EXPECT_STREQ(c->tool_calls[1].processed_params[0].value_delta, "\"hel");
  EXPECT_STREQ(c->tool_calls[1].processed_params[1].name, "limit");

  ASSERT_EQ(c->citations_len, 2u);
  const CFilterCitation& cited = c->citations[0];
  EXPECT_EQ(cited.start_index, 6u);
  EXPECT_EQ(cited.end_index, 11u);
  EXPECT_STREQ(cited.text, "world");
  EXPECT_TRUE(cited.is_thinking);
  ASSERT_EQ(cited.sources_len, 2u);
  EXPECT_EQ(cited.sources[0].tool_call_index, 2u);
  ASSERT_EQ(cited.sources[0].tool_result_indices_len, 3u);
  EXPECT_EQ(cited.sources[0].tool_result_indices[0], 1u);
  EXPECT_EQ(cited.sources[0].tool_result_indices[1], 1u);
  EXPECT_EQ(cited.sources[0].tool_result_indices[2], 0u);
  EXPECT_EQ(cited.sources[1].tool_result_indices, nullptr);
  EXPECT_EQ(cited.sources[1].tool_result_indices_len, 0u);
  // The default citation has no sources, so the pointer is null and its text is "".
  EXPECT_EQ(c->citations[1].sources, nullptr);
  EXPECT_STREQ(c->citations[1].text, "");

  ASSERT_EQ(c->search_queries_len, 2u);
  EXPECT_EQ(c->search_queries[1].index, 1u);
  EXPECT_STREQ(c->search_queries[0].text, "x");
  EXPECT_STREQ(c->search_queries[1].text, "");
}

// Result-index lists of every length up to past the inline size, each
// source beside the next in one citation: a copy that writes past its own
// list, or stops short, shows in its neighbour or in its own last entry.
TEST(ConvertAggregated, ResultIndicesOfEveryLength) {
  parsing::FilterCitation cited;
  // Builds seven sources with 0 to 6 indices each, where entry i of source n is 10n+i; for
  // example, source 3 holds 30, 31 and 32.
  for (std::size_t n = 0; n <= 6; ++n) {
    parsing::Source source;
    source.tool_call_index = n;
    for (std::size_t i = 0; i < n; ++i) source.tool_result_indices.push_back(10 * n + i);
    cited.sources.push_back(std::move(source));
  }
  parsing::FilterAggregatedResult r;
  r.citations = {cited};
  const ResultPtr record(filter_result(r));
  ASSERT_EQ(record->error, nullptr);
  const CFilterCitation& c = record->result->citations[0];
  ASSERT_EQ(c.sources_len, 7u);
  for (std::size_t n = 0; n <= 6; ++n) {
    SCOPED_TRACE(n);
    const CSource& source = c.sources[n];
    EXPECT_EQ(source.tool_call_index, n);
    ASSERT_EQ(source.tool_result_indices_len, n);
    // Only the empty list may be null.
    EXPECT_EQ(source.tool_result_indices == nullptr, n == 0);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(source.tool_result_indices[i], 10 * n + i);
  }
}

TEST(ConvertAggregated, EmptyResultHasNullsOnly) {
  // A default result converts to null pointers and zero lengths throughout, unlike the
  // empty-but-set reasoning in full_result.
  const ResultPtr record(filter_result({}));
  ASSERT_EQ(record->error, nullptr);
  const CFilterAggregatedResult* c = record->result;
  EXPECT_EQ(c->content, nullptr);
  EXPECT_EQ(c->reasoning, nullptr);
  EXPECT_EQ(c->tool_calls, nullptr);
  EXPECT_EQ(c->tool_calls_len, 0u);
  EXPECT_EQ(c->citations, nullptr);
  EXPECT_EQ(c->citations_len, 0u);
  EXPECT_EQ(c->search_queries, nullptr);
  EXPECT_EQ(c->search_queries_len, 0u);
}

// A NUL byte anywhere fails the whole conversion; the first text in the
// order content, reasoning, tool calls, citations, search queries is the one
// reported, and the half-filled block is released (the sanitizer build and
// valgrind see a leak otherwise).
TEST(ConvertAggregated, NulByteIsAFaultAndReleasesThePartialTree) {
  // poison changes a fresh full_result, and reported is a fragment of the fault text listing the
  // offending bytes, e.g. "a\0b" as [97, 0, 98].
  struct Case {
    const char* name;
    void (*poison)(parsing::FilterAggregatedResult&);
    std::string reported;  // the text whose bytes the message shows
  };
  const Case cases[] = {
      {"content", [](auto& r) { r.content = "a\0b"s; }, "[97, 0, 98]"},
      {"param value",
       [](auto& r) {
         r.tool_calls[1].processed_params[1].value_delta = "\0"s;
         r.citations[0].text = "z\0"s;
       },
       "[0]"},
      {"params before the id",
       [](auto& r) {
         r.tool_calls[1].id = "i\0"s;
         r.tool_calls[1].processed_params[0].name = "\0n"s;
       },
       "[0, 110]"},
      {"tool id", [](auto& r) { r.tool_calls[1].id = "i\0"s; }, "[105, 0]"},
      {"citation", [](auto& r) { r.citations[1].text = "\0c"s; }, "[0, 99]"},
      {"search query", [](auto& r) { r.search_queries[1].text = "q\0"s; }, "[113, 0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parsing::FilterAggregatedResult r = full_result();
    c.poison(r);
    try {
      // free_tree releases the record if no fault is thrown, so a passing conversion adds a
      // failure without leaking.
      free_tree(filter_result(r));
      ADD_FAILURE() << "no fault";
    } catch (const InternalFault& fault) {
      EXPECT_NE(std::string(fault.what()).find(c.reported), std::string::npos) << fault.what();
    }
  }
}

// Short texts are checked for a NUL byte a word at a time as they are
// copied, longer ones by a search: a NUL at any offset, in the first word, a
// middle one or the overlapping last one, and in texts either side of the
// switch, is found and named; a text without one is copied whole.
TEST(ConvertAggregated, NulByteFoundAtEveryOffset) {
  // Texts of 0 to 72 bytes, with every NUL position from 0 to size-1; nul == size means no NUL at
  // all.
  for (std::size_t size = 0; size <= 72; ++size) {
    std::string text;
    // Bytes from 'A' onward are never zero, so the only NUL is the one placed.
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('A' + i % 50);
    for (std::size_t nul = 0; nul <= size; ++nul) {
      SCOPED_TRACE("size " + std::to_string(size) + ", NUL at " + std::to_string(nul));
      std::string cited = text;
      if (nul < size) cited[nul] = '\0';
      parsing::FilterAggregatedResult r;
      r.citations.emplace_back().text = cited;
      try {
        ResultPtr record(filter_result(r));
        ASSERT_EQ(nul, size) << "no fault";
        // The stored char pointer is compared with the std::string by content, so the whole text
        // must be copied.
        EXPECT_EQ(record->result->citations[0].text, text);
      } catch (const InternalFault& fault) {
        EXPECT_LT(nul, size);
        // The fault names the NUL's byte offset, e.g. "NUL at byte 5 of" for a NUL at index 5.
        EXPECT_NE(std::string(fault.what()).find("NUL at byte " + std::to_string(nul) + " of"),
                  std::string::npos)
            << fault.what();
      }
    }
  }
}

// A tree as text, every field in order, for comparing two trees.
std::string describe(const CFilterResult* record) {
  // An error record describes as its error text, so a fault and a tree compare as unequal strings.
  if (record->result == nullptr) return "error: "s + record->error;
  const CFilterAggregatedResult* c = record->result;
  // A null text prints as null and an empty one as '', so null versus empty is compared too.
  const auto text = [](const char* t) { return t == nullptr ? "null"s : "'"s + t + "'"; };
  std::string out = "content " + text(c->content) + " reasoning " + text(c->reasoning);
  for (std::size_t i = 0; i < c->tool_calls_len; ++i) {
    const CAccumulatedToolCall& call = c->tool_calls[i];
    out += " call " + std::to_string(call.index) + text(call.id) + text(call.name) +
           text(call.arguments);
    for (std::size_t k = 0; k < call.processed_params_len; ++k) {
      out += " param " + text(call.processed_params[k].name) +
             text(call.processed_params[k].value_delta);
    }
  }
  for (std::size_t i = 0; i < c->citations_len; ++i) {
    const CFilterCitation& cite = c->citations[i];
    out += " cite " + std::to_string(cite.start_index) + "-" + std::to_string(cite.end_index) +
           text(cite.text) + (cite.is_thinking ? " thinking" : "");
    for (std::size_t k = 0; k < cite.sources_len; ++k) {
      out += " source " + std::to_string(cite.sources[k].tool_call_index) + ":";
      for (std::size_t j = 0; j < cite.sources[k].tool_result_indices_len; ++j) {
        out += std::to_string(cite.sources[k].tool_result_indices[j]) + ",";
      }
    }
  }
  for (std::size_t i = 0; i < c->search_queries_len; ++i) {
    out += " query " + std::to_string(c->search_queries[i].index) + text(c->search_queries[i].text);
  }
  return out;
}

parsing::FilterOutput text_event(std::string text, bool reasoning = false) {
  parsing::FilterOutput e;
  e.text = std::move(text);
  e.is_reasoning = reasoning;
  return e;
}

// The tree built from a write's events, with one text lent or none, is the
// tree of their aggregated result; a NUL byte is reported as that tree
// reports it.
TEST(ConvertEvents, SameTreeAsTheAggregatedResult) {
  parsing::FilterOutput cited = text_event("Hello world");
  cited.citations = full_result().citations;
  parsing::FilterOutput call;
  call.tool_call_delta = parsing::FilterToolCallDelta{1, "c1", "f", std::nullopt, "{\"a\""};
  parsing::FilterOutput query;
  query.search_query = parsing::SearchQueryDelta{0, "q"};
  // Marks a case with nothing lent; it is the largest size_t, so it never matches an event index.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Case {
    const char* name;
    std::vector<parsing::FilterOutput> events;
    std::size_t lent_event = kNone;
    std::string lent_text;
  };
  const Case cases[] = {
      {"no events", {}, kNone, ""},
      {"empty texts only", {text_event(""), text_event("", true)}, kNone, ""},
      {"one text", {text_event("abc")}, kNone, ""},
      {"content and reasoning joined apart",
       {text_event("a"), text_event("think", true), text_event("b"), text_event("", true)},
       kNone,
       ""},
      {"lent text between others", {text_event("a"), text_event(""), text_event("c")}, 1, "bbb"},
      {"lent reasoning alone", {text_event("", true)}, 0, "plan"},
      {"citations, a tool call and a query", {cited, call, query, text_event("!")}, kNone, ""},
      {"lent text beside a citation", {cited, text_event("")}, 1, " more"},
      {"NUL in a later piece", {text_event("ab"), text_event("c\0"s)}, kNone, ""},
      {"NUL beside a lent text", {text_event(""), text_event("\0"s)}, 0, "xy"},
      {"NUL in reasoning beside a citation", {cited, text_event("t\0"s, true)}, kNone, ""},
      {"NUL past the first pieces of a long text",
       {text_event(std::string(9000, 'a') + "\0"s + "b")},
       kNone,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<parsing::FilterOutput> joined = c.events;
    // The expected side places the lent text into its event before aggregating. That is the tree
    // the lending overload must produce without that copy.
    if (c.lent_event != kNone) joined[c.lent_event].text = c.lent_text;
    // Turns either a record or a thrown fault into text, so fault messages are compared as well as
    // trees.
    const auto build = [](auto make) {
      try {
        const ResultPtr record(make());
        return describe(record.get());
      } catch (const InternalFault& fault) {
        return "fault: "s + fault.what();
      }
    };
    const std::string expected =
        build([&] { return filter_result(parsing::aggregate(std::move(joined))); });
    std::vector<parsing::FilterOutput> events = c.events;
    // The events are copied because c is const, and the overload is called with the raw lent index
    // and text.
    EXPECT_EQ(build([&] { return filter_result(events, c.lent_event, c.lent_text); }), expected);
  }
}

// Writes through the C door hand their citations over in flat form; each
// write's tree is the tree of the core's own write of the same piece,
// aggregated (the C records carry no document ids), and its lists are null
// exactly when empty. The outputs hold citations in answer and reasoning
// (dropped unless tool actions stream), canonical and other sources, both
// syntaxes, tags with attributes and open citations cut by the writes.
TEST(CDoorWrites, SameTreeAsTheCoreWrite) {
  // An options setter of the C door and the core's of the same name.
  struct Step {
    void (*c)(::FilterOptions*);
    // A C setter paired with the core member of the same name, so both sides get the same options.
    parsing::FilterOptions& (parsing::FilterOptions::*core)();
  };
  const Step kVlr4{quenla_filter_options_vlr4, &parsing::FilterOptions::vlr4};
  const Step kHandleRag{quenla_filter_options_handle_rag, &parsing::FilterOptions::handle_rag};
  const Step kHandleMultiHop{quenla_filter_options_handle_multi_hop,
                             &parsing::FilterOptions::handle_multi_hop};
  const Step kStreamToolActions{quenla_filter_options_stream_tool_actions,
                                &parsing::FilterOptions::stream_tool_actions};
  const Step kStreamNonGroundedAnswer{quenla_filter_options_stream_non_grounded_answer,
                                      &parsing::FilterOptions::stream_non_grounded_answer};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string output;
  };
  // Forty two-byte characters between citations make the 1-, 3- and 7-byte pieces fall inside a
  // character.
  const std::string accents = [] {
    std::string text = "<|START_RESPONSE|>";
    for (int i = 0; i < 40; ++i)
      text += "\xC3\xA9 <zv>\xC3\xBC" + std::to_string(i) + "</zv: 0:[1]>";
    return text;
  }();
  // Written whole, its text and records fit the room that the C door
  // gives its text (the short outputs' records outgrow it).
  const std::string long_answer = [] {
    // Twenty 400-byte runs, each followed by a citation, make a text of over 8000 bytes.
    std::string text = "<|START_RESPONSE|>";
    for (int i = 0; i < 20; ++i) {
      text += std::string(400, 'a' + i % 26) + " <zv>cited " + std::to_string(i) +
              "</zv: 0:[1,2],1:[" + std::to_string(i) + "]> ";
    }
    return text;
  }();
  const std::string thinking =
      "<|START_THINKING|>think <zv>cited</zv: 0:[1]> on<|END_THINKING|>"
      "<|START_RESPONSE|>answer <zv>x</zv: 1:[2,3]>.";
  const std::string multi_hop =
      "Plan: think <zv: 1>cited</zv: 1> on\nGrounded answer: answer <zv: 2>x</zv: 2,3>.";
  const Case cases[] = {
      {"canonical sources",
       {kVlr4},
       "<|START_RESPONSE|>Hello <zv>world</zv: 0:[1,2],1:[0]> and "
       "<zv>more</zv: 12:[345]>, <zv></zv: 0:[0]>."},
      {"other sources",
       {kVlr4},
       "<|START_RESPONSE|>a <zv>b</zv: 0: [1, 2]> c <zv>d</zv: 0:[1],, 1:[0]> e <zv>f</zv: 0:[]> "
       "g <zv>h</zv: x> i <zv>j</zv: 0:[1]]> k"},
      {"reasoning", {kVlr4}, thinking},
      {"reasoning dropped", {kHandleMultiHop}, multi_hop},
      {"reasoning streamed", {kHandleMultiHop, kStreamToolActions}, multi_hop},
      {"legacy syntax",
       {kHandleRag},
       "Grounded answer: Hello <zv: 1,2>world</zv: 1,2> <zv: x>y</zv: 3>"},
      {"held whole",
       {kVlr4, kStreamNonGroundedAnswer},
       "<|START_RESPONSE|>a <zv>bcd</zv: 0:[1]> e"},
      {"tag with attributes", {kVlr4}, "<|START_RESPONSE|><zv x>abc</zv: 0:[1]> <zv>d</zv: 0:[2]>"},
      {"stray closing tag", {kVlr4}, "<|START_RESPONSE|>a</zv: 0:[1]> then <zv>x</zv: 0:[1]> y"},
      {"non-ASCII", {kVlr4}, accents},
      {"long answer", {kVlr4}, long_answer},
  };
  for (const Case& c : cases) {
    std::size_t citations = 0;
    ::FilterOptions* c_options = quenla_filter_options_new();
    parsing::FilterOptions core_options;
    for (const Step& step : c.steps) {
      step.c(c_options);
      (core_options.*step.core)();
    }
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, c.output.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      ::FilterImpl* c_filter = quenla_filter_new(c_options);
      // The core filter takes a clone, so core_options stays usable for the next piece size.
      parsing::FilterImpl core_filter = parsing::new_filter(core_options.clone());
      // Besides matching trees, every list in the written record must be null exactly when its
      // length is zero.
      const auto check = [&](CFilterResult* written, parsing::FilterAggregatedResult expected) {
        const ResultPtr record(written);
        const ResultPtr core(filter_result(expected));
        EXPECT_EQ(describe(record.get()), describe(core.get()));
        ASSERT_NE(record->result, nullptr);
        citations += record->result->citations_len;
        EXPECT_EQ(record->result->citations == nullptr, record->result->citations_len == 0);
        for (std::size_t i = 0; i < record->result->citations_len; ++i) {
          const CFilterCitation& cited = record->result->citations[i];
          EXPECT_EQ(cited.sources == nullptr, cited.sources_len == 0);
          for (std::size_t k = 0; k < cited.sources_len; ++k) {
            EXPECT_EQ(cited.sources[k].tool_result_indices == nullptr,
                      cited.sources[k].tool_result_indices_len == 0);
          }
        }
      };
      for (std::size_t at = 0, end = 0; at < c.output.size(); at = end) {
        // Pieces end on a character boundary, as decoded tokens do.
        end = std::min(at + piece, c.output.size());
        while (end < c.output.size() && (c.output[end] & 0xC0) == 0x80) ++end;
        const std::string text = c.output.substr(at, end - at);
        // c_str gives the C door a NUL-terminated copy of the piece.
        check(quenla_filter_write_decoded(c_filter, text.c_str()),
              parsing::aggregate(core_filter.write_text(text)));
      }
      // After the last piece, the flushed partials must also match the core's.
      check(quenla_filter_flush_partials(c_filter), core_filter.flush_partials());
      quenla_filter_free(c_filter);
    }
    // Some split of every output completes a citation.
    EXPECT_GT(citations, 0u) << c.name;
    quenla_filter_options_free(c_options);
  }
}

// A write whose one text is a run copied into the record's own block gets
// the tree filter_result builds; any other write gets none.
TEST(ConvertEvents, RunRecordIsTheSameTree) {
  for (const bool reasoning : {false, true}) {
    // finish builds a tree only when the single text event is empty and the lent view lies inside
    // the record's own room.
    RunRecord run;
    char* room = run.room(5);
    std::memcpy(room, "hello", 5);
    std::vector<parsing::FilterOutput> events = {text_event("", reasoning)};
    const ResultPtr record(run.finish(events, 0, std::string_view(room, 5)));
    ASSERT_NE(record, nullptr);
    events[0].text = "hello";
    // The reference gives the text in the event and lends nothing, since index 9 is past the one
    // event.
    EXPECT_EQ(describe(record.get()), describe(ResultPtr(filter_result(events, 9, "")).get()));
  }
  RunRecord run;
  char* room = run.room(2);
  std::memcpy(room, "ab", 2);
  const std::string_view lent(room, 2);
  parsing::FilterOutput query;
  query.search_query = parsing::SearchQueryDelta{0, "q"};
  // The event "x" is a second text besides the lent one, so finish returns null.
  EXPECT_EQ(run.finish(std::vector{text_event("x"), text_event("")}, 1, lent), nullptr);
  // A query event besides the text also disqualifies the write.
  EXPECT_EQ(run.finish(std::vector{text_event("", true), query}, 0, lent), nullptr);
  EXPECT_EQ(run.finish(std::vector{text_event("")}, 0, "ab"), nullptr);  // not in the block
  EXPECT_EQ(run.finish(std::vector{text_event("")}, 9, lent), nullptr);  // nothing lent
}

// guarded catches what work throws and builds an error record through filter_error. An empty or
// non-standard exception becomes "unknown error".
TEST(Guard, FaultsBecomeErrorRecords) {
  struct Case {
    const char* name;
    CFilterResult* (*work)();
    const char* error;
  };
  const Case cases[] = {
      {"message", []() -> CFilterResult* { throw std::runtime_error("boom"); },
       "internal error: boom"},
      {"empty message", []() -> CFilterResult* { throw std::runtime_error(""); },
       "internal error: unknown error"},
      {"no message", []() -> CFilterResult* { throw 42; }, "internal error: unknown error"},
      {"nul in result",
       []() {
         parsing::FilterAggregatedResult r;
         r.content = "ab\0"s;
         // The fault text gives both the offset of the NUL and the text's bytes.
         return filter_result(r);
       },
       "internal error: cannot convert a text holding a NUL byte to a C string: NUL at byte 2 "
       "of [97, 98, 0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResultPtr record(guarded(c.work, filter_error));
    EXPECT_EQ(record->result, nullptr);
    EXPECT_STREQ(record->error, c.error);
  }
}

TEST(GuardDeathTest, RunningOutOfMemoryEndsTheProcess) {
  // bad_alloc is not turned into a record; the process ends.
  EXPECT_DEATH((void)guarded([]() -> CFilterResult* { throw std::bad_alloc(); }, filter_error), "");
}

TEST(FaultText, LabelAndFallbacks) {
  EXPECT_EQ(internal_fault_text("x"), "internal error: x");
  EXPECT_EQ(internal_fault_text(""), "internal error: unknown error");
  // A message holding a NUL is replaced by a fixed text, with the label kept.
  EXPECT_EQ(internal_fault_text("a\0b"s), "internal error: error message contained null bytes");
}

TEST(VisionRecords, NulBytesBecomeEmptyTextsAndErrorsAFixedText) {
  parsing::vision::VisionGeneration generation;
  parsing::vision::VisionElement element;
  element.type = "t\0"s;
  element.title = "\0"s;
  // The first segment is text and the second an element, each holding a NUL somewhere.
  generation.segments = {{"a\0b"s}, {element}};
  CVisionResult* record = vision_result(generation);
  ASSERT_EQ(record->error, nullptr);
  const CVisionGeneration* c = record->generation;
  ASSERT_EQ(c->segments_len, 2u);
  EXPECT_STREQ(c->segments[0].text, "");
  EXPECT_STREQ(c->segments[1].element->type, "");
  EXPECT_STREQ(c->segments[1].element->title, "");
  // html was never set, so it stays null rather than becoming "".
  EXPECT_EQ(c->segments[1].element->html, nullptr);
  free_tree(record);

  // Vision errors carry no "internal error: " label, and a NUL in the message gives this fixed
  // text.
  CVisionResult* error = vision_generation_error("bad\0"s);
  EXPECT_EQ(error->generation, nullptr);
  EXPECT_STREQ(error->error, "error message contained null bytes");
  free_tree(error);
}

TEST(ReadInput, StringsAreLossyAndNullElementsSkipped) {
  // The invalid 0xff byte becomes U+FFFD, encoded as EF BF BD, and the rest is kept.
  EXPECT_EQ(read_lossy("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  // Null reads as absent and "" as an empty value, so the two stay distinct.
  EXPECT_EQ(read_optional_lossy(nullptr), std::nullopt);
  EXPECT_EQ(read_optional_lossy(""), "");
  const char* items[] = {"x", nullptr, "\xe2\x82", ""};
  // The null item is skipped, the truncated sequence becomes one U+FFFD, and the empty string is
  // kept.
  EXPECT_EQ(read_string_list(items, 4), (std::vector<std::string>{"x", "\xef\xbf\xbd", ""}));
  // A null array reads as empty whatever length is given.
  EXPECT_TRUE(read_string_list(nullptr, 3).empty());
  EXPECT_TRUE(read_string_list(items, 0).empty());
}

TEST(ReadInput, BoolByLowestBit) {
  for (unsigned char byte : {0, 1, 2, 3, 0xFE, 0xFF}) {
    bool field;
    // Copying raw bytes sets values other than 0 and 1, as a C caller might pass.
    std::memcpy(&field, &byte, 1);
    // Only bit 0 counts: 2 and 0xFE read as false, 3 and 0xFF as true.
    EXPECT_EQ(read_bool(field), (byte & 1) != 0) << int(byte);
  }
}

TEST(ReadInput, EnumNumbersOutsideTheRangeAreRefused) {
  enum class Three : unsigned char { A, B, C };
  // The numbers 0 up to the given last value are accepted. -1 and 256 are refused rather than
  // wrapped into unsigned char range, where 256 would become A.
  EXPECT_EQ(read_enum(0, Three::C), Three::A);
  EXPECT_EQ(read_enum(2, Three::C), Three::C);
  EXPECT_EQ(read_enum(3, Three::C), std::nullopt);
  EXPECT_EQ(read_enum(-1, Three::C), std::nullopt);
  EXPECT_EQ(read_enum(256, Three::C), std::nullopt);
}

}  // namespace
}  // namespace quenla::ffi
