// The nested plix tool-call parser, its tag patterns and the tag scanner
// that finds their candidates.
#include "parsing/plix_nested_filter.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "parsing/filter.h"
#include "parsing/plix_test_support.h"
#include "util/whitespace.h"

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

using Events = std::vector<FilterOutput>;
using Json = nlohmann::ordered_json;

// One call that holds a raw leaf, a dict with a JSON leaf and a list of one raw leaf; its
// arguments should merge to {"q": "hi", "opts": {"n": 3, "tags": ["a"]}}, which both the raw and
// processed tests below check piece by piece.
const std::string kExample =
    R"(<plix:tool_call id="1" name="f"><plix:value name="q" type="raw">hi</plix:value>)"
    R"(<plix:value name="opts" type="dict"><plix:value name="n" type="json">3</plix:value>)"
    R"(<plix:value name="tags" type="list"><plix:value type="raw">a</plix:value></plix:value>)"
    R"(</plix:value></plix:tool_call>)";

// In raw mode each tag yields its own argument fragment. An opening value tag emits its key with
// the brace or comma before it and, for a string, the opening quote. The leaf body and its closing
// quote come out together when the body ends. A list item has no key, so its quote is emitted
// alone.
TEST(NestedPlix, ExampleRawPieces) {
  FilterPlixNestedAction parser;
  HandlerResult r = parser.parse(kExample, raw_settings());
  EXPECT_EQ(r.consumed, kExample.size());
  EXPECT_EQ(r.events, (Events{id_delta(0, "1"), name_delta(0, "f"), args(0, R"({"q": ")"),
                              args(0, "hi\""), args(0, R"(, "opts": {)"), args(0, R"("n": )"),
                              args(0, "3"), args(0, R"(, "tags": [)"), args(0, "\""),
                              args(0, "a\""), args(0, "]"), args(0, "}"), args(0, "}")}));
  EXPECT_EQ(merged_tool_calls(r.events)[0].arguments,
            R"({"q": "hi", "opts": {"n": 3, "tags": ["a"]}})");
  // Closing the call moves the tool index from 0 to 1, so a later call in the same parser gets
  // index 1.
  EXPECT_EQ(parser.tool_index(), 1u);
}

// In processed mode there are no outer braces. Each top-level value is streamed as parameter
// deltas under its own name, starting with an empty delta when its tag opens. Everything nested
// inside "opts" is emitted under "opts" rather than under its inner keys.
TEST(NestedPlix, ExampleProcessedPieces) {
  FilterPlixNestedAction parser;
  HandlerResult r = parser.parse(kExample, processed_settings());
  EXPECT_EQ(r.consumed, kExample.size());
  // The string's opening quote is a delta of its own here, while in raw mode it joins the key
  // fragment.
  EXPECT_EQ(r.events,
            (Events{id_delta(0, "1"), name_delta(0, "f"), param(0, "q", ""), param(0, "q", "\""),
                    param(0, "q", "hi\""), param(0, "opts", ""), param(0, "opts", "{"),
                    param(0, "opts", R"("n": )"), param(0, "opts", "3"),
                    param(0, "opts", R"(, "tags": [)"), param(0, "opts", "\""),
                    param(0, "opts", "a\""), param(0, "opts", "]"), param(0, "opts", "}")}));
  EXPECT_EQ(parser.tool_index(), 1u);
}

// Each case gives a label, a body to place inside a call, and the arguments it must merge to. The
// type attribute is compared case-sensitively, so "Dict" and "number" give strings just as a
// missing type does. A blank JSON body, even one made of U+00A0, becomes null, while blanks around
// a JSON value are kept as written.
TEST(NestedPlix, ArgumentsCases) {
  // The inputs are the values of a call.
  const testing::ArgumentsCase cases[] = {
      {"no values", "", "{}"},
      {"empty JSON body is null", R"(<plix:value name="n" type="json"></plix:value>)",
       R"({"n": null})"},
      {"blank JSON body is null", "<plix:value name=\"n\" type=\"json\"> \n\u00a0</plix:value>",
       R"({"n": null})"},
      {"blank around JSON kept", R"(<plix:value name="n" type="json"> 1 </plix:value>)",
       R"({"n":  1 })"},
      {"empty string body", R"(<plix:value name="s" type="raw"></plix:value>)", R"({"s": ""})"},
      {"Dict is a string", R"(<plix:value name="d" type="Dict">x</plix:value>)", R"({"d": "x"})"},
      {"number is a string", R"(<plix:value name="d" type="number">4</plix:value>)",
       R"({"d": "4"})"},
      {"no type is a string", R"(<plix:value name="d">4</plix:value>)", R"({"d": "4"})"},
      {"datatype is not type", R"(<plix:value datatype="json" name="d">4</plix:value>)",
       R"({"d": "4"})"},
      {"no name", R"(<plix:value type="json">4</plix:value>)", R"({"": 4})"},
      {"body ending like a closing tag", R"(<plix:value name="s">a</x</plix:value>)",
       R"({"s": "a</x"})"},
      {"escaping", "<plix:value name=\"s\">\"\\\n\t</plix:value>", R"({"s": "\"\\\n\t"})"},
      {"entities decoded", R"(<plix:value name="a&amp;b">&lt;&amp;amp;&gt;</plix:value>)",
       R"({"a&b": "<&amp;>"})"},
      {"entities kept", R"(<plix:value name="a&amp;b">&lt;</plix:value>)", R"({"a&b": "&lt;"})",
       false},
      {"empty containers",
       R"(<plix:value name="d" type="dict"></plix:value><plix:value name="l" type="list"></plix:value>)",
       R"({"d": {}, "l": []})"},
      {"list of lists and dicts",
       R"(<plix:value name="l" type="list"><plix:value type="list"><plix:value type="json">1</plix:value></plix:value>)"
       R"(<plix:value type="dict"><plix:value name="k" type="raw">v</plix:value></plix:value></plix:value>)",
       R"({"l": [[1], {"k": "v"}]})"},
      {"white space in tags",
       "\n < plix:value\u00a0name=\"s\"  type=\"raw\" >x</\u3000plix:value\t>\n"
       "<plix:value name=\"d\" type=\"dict\"><plix:value name=\"n\" type=\"json\">1</plix:value >\n"
       "</ plix:value\n>",
       R"({"s": "x", "d": {"n": 1}})"},
      {"text between values skipped",
       R"(junk<plix:value name="a" type="json">1</plix:value>more</plix:value>)", R"({"a": 1})"},
      {"opening tag without a blank closes the container",
       R"(<plix:value name="d" type="dict"><plix:value>x</plix:value><plix:value name="b" type="json">1</plix:value></plix:value>)",
       R"({"d": {}, "b": 1})"},
  };
  // Each body is wrapped in a call with id "c" and name "f" before the shared helper parses it.
  for (testing::ArgumentsCase c : cases) {
    c.input = R"(<plix:tool_call id="c" name="f">)" + c.input + "</plix:tool_call>";
    testing::expect_arguments<FilterPlixNestedAction>(c);
  }
}

// A leaf body that ends in something that may still grow into a closing tag or an entity is held
// back. Only the bytes before it are emitted and consumed, so the next parse sees the rest again.
TEST(NestedPlix, LeafBodyHoldsPartialClosingTag) {
  const std::string open = R"(<plix:tool_call name="f"><plix:value name="s">)";
  struct Case {
    std::string body;
    std::size_t emitted;  // bytes of the body emitted and consumed
  };
  // "ab</pl" and "ab<" may still become a closing tag, and white space such as U+00A0 may follow
  // "</", so 2 bytes go out. "ab</x" and "ab</plix:valuex" can no longer close, so all 5 or 15
  // bytes go out. "a &amp" holds back its unfinished entity and emits "a ".
  const Case cases[] = {
      {"ab</pl", 2},           {"ab<", 2},   {"ab</ \u00a0plix:value ", 2}, {"ab</x", 5},
      {"ab</plix:valuex", 15}, {"a &amp", 2}};
  for (const Case& c : cases) {
    FilterPlixNestedAction parser;
    HandlerResult r = parser.parse(open + c.body, raw_settings());
    EXPECT_EQ(r.consumed, open.size() + c.emitted) << c.body;
    EXPECT_EQ(r.events.back(), args(0, c.body.substr(0, c.emitted))) << c.body;
  }
}

// Outside a call, blank text is consumed at once. Other text stays until a complete call opening
// follows it, and is then consumed together with that opening.
TEST(NestedPlix, OutsideText) {
  const ToolCallSettings s = raw_settings();
  FilterPlixNestedAction parser;
  // " \n" plus U+2028 in UTF-8 is 1 + 1 + 3 = 5 bytes, all white space, so all of it is consumed.
  EXPECT_EQ(parser.parse(" \n\u2028", s).consumed, 5u);
  EXPECT_EQ(parser.parse("note", s).consumed, 0u);
  // The opening tag still lacks its ">", so nothing is consumed yet.
  EXPECT_EQ(parser.parse(R"(note < plix:tool_call id="1")", s).consumed, 0u);
  HandlerResult r = parser.parse(R"(note < plix:tool_call id="1">x)", s);
  // "note " is 5 bytes, "< plix:tool_call" 16 more and the id attribute with ">" 8 more, 29 in
  // all; the trailing "x" stays unconsumed.
  EXPECT_EQ(r.consumed, 29u);
  // Only the id is emitted because this opening has no name attribute.
  EXPECT_EQ(r.events, (Events{id_delta(0, "1")}));

  // The opening pattern needs white space after the tag name.
  FilterPlixNestedAction other;
  EXPECT_EQ(other.parse("<plix:tool_call>", s).consumed, 0u);
  // "<plix:tool_call>" is 16 bytes, "x" is 1 and the real opening is 23, so all 40 are consumed;
  // the new parser's first call gets index 0.
  r = other.parse(R"(<plix:tool_call>x<plix:tool_call id="2">)", s);
  EXPECT_EQ(r.consumed, 40u);
  EXPECT_EQ(r.events, (Events{id_delta(0, "2")}));
}

TEST(NestedPlix, StreamingOffEmitsNothingButCounts) {
  testing::expect_silent_when_not_streaming<FilterPlixNestedAction>(kExample);
}

// The first text stops inside a leaf that sits in a list inside a dict. The second starts with
// that leaf's closing tag, then holds a complete call "b" with one JSON value.
TEST(NestedPlix, BlockCutStateDropped) {
  testing::expect_cut_call_abandoned<FilterPlixNestedAction>(
      R"(<plix:tool_call id="a" name="f"><plix:value name="d" type="dict"><plix:value name="l" type="list"><plix:value name="s">ab)",
      R"(</plix:value><plix:tool_call id="b" name="g"><plix:value name="n" type="json">1</plix:value></plix:tool_call>)");
}

// Nesting deeper than the limit: the container that would open too deep is
// null, what lies inside it is skipped, and the arguments stay valid JSON.
TEST(NestedPlix, DepthLimit) {
  // Fifty dicts past the limit make sure the limit is passed by a wide margin. Each dict gets a
  // matching closing tag, so the input stays balanced.
  const std::size_t depth = FilterPlixNestedAction::kMaxContainerDepth + 50;
  std::string input = R"(<plix:tool_call name="f">)";
  for (std::size_t i = 0; i < depth; ++i) input += R"(<plix:value name="d" type="dict">)";
  input += R"(<plix:value name="x" type="json">1</plix:value>)";
  for (std::size_t i = 0; i < depth; ++i) input += "</plix:value>";
  input += R"(<plix:value name="after" type="raw">y</plix:value></plix:tool_call>)";
  FilterPlixNestedAction parser;
  HandlerResult r = parser.parse(input, raw_settings());
  // Everything is consumed even though the deepest levels are skipped.
  EXPECT_EQ(r.consumed, input.size());
  Json args = Json::parse(merged_tool_calls(r.events).at(0).arguments);
  // "after" lands at the top level, so the closing tags of the skipped dicts were paired with
  // their openings rather than closing the outer dicts or the call early.
  EXPECT_EQ(args["after"], "y");
  // Walk down the "d" keys, counting each step; the last step lands on the null that stands for
  // the first dict too deep to open.
  Json* level = &args;
  std::size_t dicts = 0;
  while (level->is_object() && level->contains("d")) {
    level = &(*level)["d"];
    ++dicts;
  }
  EXPECT_TRUE(level->is_null());
  // There are exactly kMaxContainerDepth steps, the last of them being the null.
  EXPECT_EQ(dicts, FilterPlixNestedAction::kMaxContainerDepth);
  EXPECT_EQ(parser.tool_index(), 1u);
}

// ---------------------------------------------------------------------------
// Patterns and scanner.

TEST(NestedPlixPatterns, UnicodeWhiteSpace) {
  // U+3000 before "<", U+00A0 after it and U+2003 after the name are all accepted. The other
  // patterns accept U+0085, U+202F, vertical tab, form feed, U+1680 and U+205F in the same way.
  EXPECT_TRUE(RE2::FullMatch("\u3000<\u00a0plix:value\u2003x>", value_open_re()));
  EXPECT_TRUE(RE2::FullMatch("\u0085</plix:tool_call\u202f>", tool_call_close_re()));
  EXPECT_TRUE(RE2::FullMatch("<\vplix:tool_call\fid>", tool_call_open_re()));
  EXPECT_TRUE(RE2::FullMatch("</\u1680plix:value\u205f>", value_close_in_leaf_re()));
  EXPECT_FALSE(RE2::FullMatch("</\u200bplix:value>", value_close_re()));  // not White_Space
  EXPECT_FALSE(RE2::FullMatch("<plix:value>", value_open_re()));
  std::string attributes;
  // The capture holds the attributes without the white space that separates them from the name,
  // and a newline inside them is kept.
  EXPECT_TRUE(RE2::FullMatch("<plix:value  a\nb>", value_open_re(), &attributes));
  EXPECT_EQ(attributes, "a\nb");
}

// Ties one scanner tag set to the regexes whose earliest match it must report; the regexes are the
// reference the scanner is checked against.
struct PatternSet {
  const plix_detail::TagSet* tags;
  std::vector<std::pair<const RE2*, bool>> patterns;  // pattern, closing
};

// Where the earliest match of `set`'s patterns has its "<", and its end.
std::optional<plix_detail::TagHit> first_match(std::string_view text, const PatternSet& set) {
  std::optional<plix_detail::TagHit> best;
  for (const auto& [re, closing] : set.patterns) {
    re2::StringPiece m;
    if (!re->Match(text, 0, text.size(), RE2::UNANCHORED, &m, 1)) continue;
    // m points into text, so its offset from text.data() is where the match starts.
    std::size_t start = static_cast<std::size_t>(m.data() - text.data());
    std::size_t lt = text.find('<', start);
    std::size_t end = start + m.size();
    // Only a strictly earlier "<" replaces the best hit, so on a tie the pattern listed first
    // wins.
    if (!best || lt < best->start) best = plix_detail::TagHit{lt, end, closing};
  }
  return best;
}

// Equal when both are empty, or when both hold the same start, end and closing flag.
bool same_hit(const std::optional<plix_detail::TagHit>& a,
              const std::optional<plix_detail::TagHit>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->start == b->start && a->end == b->end && a->closing == b->closing);
}

// The scanner finds what the patterns find, fed whole or growing byte by
// byte; a text it gives up on never becomes the start of a match later.
TEST(NestedPlixPatterns, ScannerAgreesWithPatterns) {
  // One entry per parser position. Outside a call, call openings count. At a call's top level,
  // value openings and the call's close count. Inside a container, value openings and closes
  // count, and inside a leaf the leaf closing pattern.
  const std::vector<PatternSet> sets = {
      {&plix_detail::kNestedOutsideTags, {{&tool_call_open_re(), false}}},
      {&plix_detail::kNestedTopLevelTags,
       {{&value_open_re(), false}, {&tool_call_close_re(), true}}},
      {&plix_detail::kNestedInContainerTags,
       {{&value_open_re(), false}, {&value_close_re(), true}}},
      {&plix_detail::kNestedLeafTags, {{&value_close_in_leaf_re(), true}}},
  };
  // Fragments of tag names, several kinds of white space, U+200B (which is not white space) and
  // other tag characters. Random joins of them often hold whole, partial and near-miss tags.
  const std::string parts[] = {"<",        "</", "/",  "plix:value", "plix:tool_call",
                               "plix:val", " ",  "\n", "\u00a0",     "\u3000",
                               ">",        "x",  "=",  "\"",         "\u200b"};
  // Endings appended to a prefix, to see whether text the scanner gave up on could still begin a
  // match once more bytes arrive.
  const std::string suffixes[] = {">",    " a>",      "plix:value>",     "/plix:tool_call>",
                                  "ue >", "_call x>", "lix:value\u00a0>"};
  // A fixed seed keeps the 3000 random texts the same on every run.
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int k = 1 + rng() % 10; k > 0; --k) text += parts[rng() % std::size(parts)];
    for (const PatternSet& set : sets) {
      plix_detail::TagScan fresh;
      // A new scanner given the whole text must report exactly the regexes' earliest match, or
      // nothing.
      EXPECT_TRUE(same_hit(fresh.find(text, *set.tags), first_match(text, set))) << text;

      plix_detail::TagScan growing;
      // One scanner is given each longer prefix, as a stream would deliver it, and must agree with
      // a new scanner on every prefix.
      for (std::size_t k = 1; k <= text.size(); ++k) {
        // Prefixes that end inside a UTF-8 sequence are skipped.
        if (!util::is_char_boundary(text, k)) continue;
        std::string_view prefix = std::string_view(text).substr(0, k);
        std::optional<plix_detail::TagHit> hit = growing.find(prefix, *set.tags);
        plix_detail::TagScan once;
        ASSERT_TRUE(same_hit(hit, once.find(prefix, *set.tags))) << text << " at " << k;
        // Once the growing scanner has a hit, this text is not checked further.
        if (hit) break;
        ASSERT_EQ(growing.pending_start(), once.pending_start()) << text << " at " << k;
        // keep is where an unfinished candidate begins, or the prefix length when there is none;
        // the bytes before it are what the scanner has given up on.
        const std::size_t keep = growing.pending_start().value_or(k);
        for (const std::string& suffix : suffixes) {
          std::optional<plix_detail::TagHit> later = first_match(std::string(prefix) + suffix, set);
          if (later) {
            // Any match in the extended text must start at or after keep, so the given-up bytes
            // can never become part of a tag.
            EXPECT_GE(later->start, keep) << prefix << " + " << suffix;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Random well-formed calls: the arguments are the JSON value written, fed
// whole or cut anywhere, in both modes.

class CallGenerator {
 public:
  // The seed fixes the whole call. decode chooses whether leaf bodies are entity-encoded, so that
  // decoding yields them back, or written exactly as they are.
  CallGenerator(unsigned seed, bool decode) : rng_(seed), decode_(decode) {}

  // One call with up to 4 top-level values; `expected` gets its arguments.
  std::string call(Json& expected) {
    expected = Json::object();
    std::string out = pick(
        {"<plix:tool_call id=\"c\" name=\"f\">", " <\u00a0plix:tool_call\nname=\"f\" id=\"c\" >"});
    // rng_() % 5 gives zero to four top-level values.
    for (int i = rng_() % 5; i > 0; --i) {
      // Each key ends in the number of keys already present, so keys never repeat and expected
      // gets one entry per value.
      std::string name = key(expected.size());
      out += value(name, 0, expected[name]);
    }
    return out + pick({"</plix:tool_call>", "\n</ plix:tool_call >"});
  }

 private:
  std::string pick(std::initializer_list<const char*> options) {
    return *(options.begin() + rng_() % options.size());
  }

  std::string key(std::size_t i) {
    return pick({"a", "b c", "q\"x", "é", "<&>"}) + std::to_string(i);
  }

  // With decoding on, "<" and "&" are escaped, a quote is written either plain or as "&quot;" at
  // random, and ">" stays plain. With decoding off the text is written unchanged, including "<",
  // "</x" and "</pl".
  std::string encode(std::string_view text) {
    if (!decode_) return std::string(text);
    std::string out;
    for (char c : text) {
      switch (c) {
        case '<':
          out += "&lt;";
          break;
        case '&':
          out += "&amp;";
          break;
        case '"':
          out += pick({"\"", "&quot;"});
          break;
        default:
          out += c;
      }
    }
    return out;
  }

  // Names are entity-encoded whatever decode_ says, and the name comes before the type. The
  // spacing inside the tag varies between the two picks.
  std::string open(const std::optional<std::string>& name, const char* type) {
    std::string attributes = std::string("type=\"") + type + "\"";
    if (name) {
      std::string encoded;
      for (char c : *name) {
        if (c == '"')
          encoded += "&quot;";
        else if (c == '&')
          encoded += "&amp;";
        else if (c == '<')
          encoded += "&lt;";
        else if (c == '>')
          encoded += "&gt;";
        else
          encoded += c;
      }
      attributes = "name=\"" + encoded + "\" " + attributes;
    }
    return pick({"<plix:value ", "\n  < plix:value\u3000"}) + attributes + pick({">", " >"});
  }

  std::string close() { return pick({"</plix:value>", "</ plix:value\u00a0>", "</plix:value>\n"}); }

  // Writes one value of a random kind and stores into expected the JSON it should yield.
  std::string value(const std::optional<std::string>& name, int depth, Json& expected) {
    // Below depth 4 any of the four kinds can be chosen; at depth 4 only a string or JSON leaf
    // can, so containers nest at most four deep.
    switch (rng_() % (depth < 4 ? 4 : 2)) {
      case 0: {
        // Zero to five fragments, some looking like a partial closing tag or an entity, which the
        // parser must hold back and later emit.
        std::string text;
        for (int k = rng_() % 6; k > 0; --k) {
          text += pick(
              {"a", "é", " ", "\n", "\"", "\\", "&", "<", "</x", ">", "\u00a0", "&amp;", "</pl"});
        }
        expected = text;
        // "raw", "string" and "Dict" all give strings.
        return open(name, pick({"raw", "string", "Dict"}).c_str()) + encode(text) + close();
      }
      case 1: {
        // The choices include an empty body, a blank one and one with blanks around it.
        std::string text = pick({"3", " [1, \"x\"] ", "{\"k\": null}", "", "  ", "true", "-2.5"});
        std::string trimmed(util::trim(text));
        // A body that is empty after trimming is expected as null. Otherwise the trimmed text is
        // parsed, so the blanks kept in the output do not change the value compared.
        expected = trimmed.empty() ? Json() : Json::parse(trimmed);
        return open(name, "json") + text + close();
      }
      case 2: {
        expected = Json::object();
        std::string out = open(name, "dict");
        for (int i = rng_() % 4; i > 0; --i) {
          std::string k = key(expected.size());
          out += value(k, depth + 1, expected[k]);
        }
        return out + close();
      }
      default: {
        expected = Json::array();
        std::string out = open(name, "list");
        for (int i = rng_() % 4; i > 0; --i) {
          // Items are named "ignored" or left unnamed at random, but the expected array has no
          // keys. emplace_back returns the new null element, which the recursive call fills in.
          out += value(rng_() % 2 ? std::optional<std::string>("ignored") : std::nullopt, depth + 1,
                       expected.emplace_back());
        }
        return out + close();
      }
    }
  }

  std::mt19937 rng_;
  bool decode_;
};

// Cuts text into pieces of 1 to 9 bytes, which may split tags, entities and UTF-8 sequences; the
// last piece is shorter when substr reaches the end.
std::vector<std::string> random_pieces(std::string_view text, std::mt19937& rng) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1 + rng() % 9;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

TEST(NestedPlix, RandomCallsBuildTheirJson) {
  std::mt19937 rng(5);
  for (unsigned seed = 0; seed < 300; ++seed) {
    // Even seeds run with entity decoding, odd seeds without.
    const bool decode = seed % 2 == 0;
    Json expected;
    const std::string input = CallGenerator(seed, decode).call(expected);
    SCOPED_TRACE(input);
    // One rng is shared by all seeds, so each input is cut at different points.
    for (const auto& pieces : {testing::whole(input), random_pieces(input, rng)}) {
      FilterPlixNestedAction raw;
      std::vector<AccumulatedToolCall> calls =
          merged_tool_calls(feed(raw, pieces, raw_settings(decode)));
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(Json::parse(calls[0].arguments), expected) << calls[0].arguments;

      FilterPlixNestedAction processed;
      calls = merged_tool_calls(feed(processed, pieces, processed_settings(decode)));
      ASSERT_EQ(calls.size(), 1u);
      // In processed mode the arguments string stays empty and the values arrive as named
      // parameters.
      EXPECT_TRUE(calls[0].arguments.empty());
      Json params = Json::object();
      // Each parameter's merged delta holds the JSON text of one top-level value, so parsing it
      // gives that value.
      for (const FilterToolParameter& p : calls[0].processed_params) {
        params[p.name] = Json::parse(p.value_delta);
      }
      EXPECT_EQ(params, expected);
    }
  }
}

TEST(NestedPlix, SplitInvariance) {
  // Two calls separated by junk and a partial call tag, non-ASCII names and bodies, a lookalike
  // "</pl " inside a body, blank JSON, an empty dict with unusual white space, and partial
  // entities such as "&&am&amp&lt;".
  testing::expect_split_invariant_all<FilterPlixNestedAction>({
      kExample,
      " \n" + kExample + "junk < plix:tool_ </plix:value>" + kExample,
      "<plix:tool_call name=\"é\"><plix:value name=\"s\">\u00a0żółw</pl </plix:value >"
      "<plix:value name=\"e\" type=\"json\"> \u2003 </plix:value>"
      "<\u3000plix:value\u00a0name=\"d\"  type=\"dict\" ></\tplix:value\n></plix:tool_call>",
      R"(<plix:tool_call name="f"><plix:value name="a&amp;b">&&am&amp&lt;</plix:value>)"
      R"(<plix:value name="l" type="list"><plix:value type="json"></plix:value></plix:value></plix:tool_call>)",
  });
}

TEST(NestedPlix, RandomTextsSplitInvariant) {
  // Fragments include partial openings, a lone "<" and "&", an entity split into "&" and "lt;",
  // and U+3000, so random joins give broken and nested markup alike.
  const std::vector<std::string> fragments = {R"(<plix:tool_call id="1" name="f">)",
                                              R"(<plix:value name="d" type="dict">)",
                                              R"(<plix:value type="list">)",
                                              R"(<plix:value name="j" type="json">)",
                                              R"(<plix:value name="s">)",
                                              "<plix:tool_call ",
                                              "< plix:value ",
                                              "<plix:value ",
                                              "</plix:value>",
                                              "</ plix:value\u3000>",
                                              "</plix:tool_call>",
                                              "type=\"dict\"",
                                              "type=\"list\"",
                                              "type=\"json\"",
                                              "name=\"n\" ",
                                              ">",
                                              "<",
                                              "&amp;",
                                              "&",
                                              "lt;",
                                              " ",
                                              "\u3000",
                                              "x",
                                              "</pl",
                                              "\u00e9",
                                              "\n",
                                              "3"};
  testing::expect_random_texts_split_invariant<FilterPlixNestedAction>(fragments, 1500);
}

// ---------------------------------------------------------------------------
// Through the filter: the format-5 preset (nested) and the same with flat
// markup, whole and token by token.

struct FilterRun {
  // Filter options paired with the model output they are to parse.
  FilterOptions options;
  std::string output;
};

FilterAggregatedResult run_filter(const FilterOptions& options,
                                  const std::vector<std::string>& pieces) {
  // A new filter for each run, so no state carries between the whole and the chunked runs.
  return new_filter(options).process_full(pieces);
}

// The nested preset and the flat markup with nested XML off must yield the same reasoning, content
// and call. Feeding the output in chunks of 1 and of 3 must give the same result as feeding it
// whole.
TEST(PlixThroughFilter, FormatFiveOutput) {
  const std::string nested = "<|START_THINKING|>plan<|END_THINKING|><plix:tool_calls>\n" +
                             kExample +
                             "\n</plix:tool_calls><|START_RESPONSE|>done<|END_RESPONSE|>";
  // In the flat markup the dict is one JSON parameter marked string="false", while "q" is a plain
  // string.
  const std::string flat =
      "<|START_THINKING|>plan<|END_THINKING|><plix:tool_calls>\n"
      R"(<plix:tool_call id="1" name="f"><plix:tool_param name="q">hi</plix:tool_param>)"
      R"(<plix:tool_param name="opts" string="false">{"n": 3, "tags": ["a"]}</plix:tool_param>)"
      "</plix:tool_call>\n</plix:tool_calls><|START_RESPONSE|>done<|END_RESPONSE|>";
  const FilterRun runs[] = {{FilterOptions().vlr5(), nested},
                            {FilterOptions().vlr5().plix_nested_xml(false), flat}};
  for (const FilterRun& run : runs) {
    SCOPED_TRACE(run.output);
    FilterAggregatedResult whole = run_filter(run.options, {run.output});
    EXPECT_EQ(whole.reasoning, "plan");
    EXPECT_EQ(whole.content, "done");
    ASSERT_EQ(whole.tool_calls.size(), 1u);
    EXPECT_EQ(whole.tool_calls[0].id, "1");
    EXPECT_EQ(whole.tool_calls[0].name, "f");
    EXPECT_EQ(Json::parse(whole.tool_calls[0].arguments),
              Json::parse(R"({"q": "hi", "opts": {"n": 3, "tags": ["a"]}})"));
    EXPECT_EQ(run_filter(run.options, testing::chunks(run.output, 1)), whole);
    EXPECT_EQ(run_filter(run.options, testing::chunks(run.output, 3)), whole);
  }
}

// A tool-action block that ends inside a call: the next block's call has its
// own index and clean arguments, whichever markup.
TEST(PlixThroughFilter, CallCutByTheEndOfItsBlock) {
  // The first block ends while the string leaf "s" in dict "d" is open, with no closing value,
  // dict or call tag before it.
  const std::string nested =
      R"(<plix:tool_calls><plix:tool_call id="a" name="f"><plix:value name="d" type="dict">)"
      R"(<plix:value name="s">ab</plix:tool_calls><|START_RESPONSE|>x<|END_RESPONSE|><plix:tool_calls>)"
      R"(<plix:tool_call id="b" name="g"><plix:value name="n" type="json">1</plix:value></plix:tool_call></plix:tool_calls>)";
  const std::string flat =
      R"(<plix:tool_calls><plix:tool_call id="a" name="f"><plix:tool_param name="s">ab</plix:tool_calls>)"
      R"(<|START_RESPONSE|>x<|END_RESPONSE|><plix:tool_calls><plix:tool_call id="b" name="g">)"
      R"(<plix:tool_param name="n" string="false">1</plix:tool_param></plix:tool_call></plix:tool_calls>)";
  const FilterRun runs[] = {{FilterOptions().vlr5(), nested},
                            {FilterOptions().vlr5().plix_nested_xml(false), flat}};
  for (const FilterRun& run : runs) {
    SCOPED_TRACE(run.output);
    // Each markup is fed whole and in chunks of 1, so the cut is met both within one parse and
    // spread across many.
    for (std::size_t size : {run.output.size(), std::size_t{1}}) {
      FilterAggregatedResult r = run_filter(run.options, testing::chunks(run.output, size));
      ASSERT_EQ(r.tool_calls.size(), 2u);
      EXPECT_EQ(r.tool_calls[0].id, "a");
      EXPECT_EQ(r.tool_calls[1].index, 1u);
      EXPECT_EQ(r.tool_calls[1].id, "b");
      EXPECT_EQ(r.tool_calls[1].arguments, R"({"n": 1})");
      EXPECT_EQ(r.content, "x");
    }
  }
}

}  // namespace
}  // namespace quenla::parsing
