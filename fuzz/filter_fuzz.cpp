// The streaming output filter on arbitrary model output. The first four bytes
// pick the options (preset, flags, stops, chunk size) and the seed of the
// split points (and of a stop cut from the output); the rest is the output.
// Three runs:
//   - the output made valid UTF-8, in one write (and once more through
//     process_full_text, which must give the same joined result);
//   - the same output in pieces cut on character boundaries; the joined
//     content, reasoning, citations, tool calls and search queries must equal
//     those of the single write, unless the output holds one of the
//     constructs that are not split-invariant by design (see
//     tests/parsing/split_invariance_test.cpp);
//   - the raw bytes, ill-formed UTF-8 included, in pieces cut anywhere:
//     checked for faults, and written as the C interface writes them
//     (write_lossy, plain runs lent) beside the ordinary write of each
//     piece's lossy reading, which must give the same events.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsing/filter.h"
#include "parsing/joined_result.h"
#include "parsing/options.h"
#include "parsing/presets.h"
#include "parsing/types.h"
#include "util/utf8.h"

namespace {

using namespace quenla::parsing;

FilterOptions make_options(const std::uint8_t* h) {
  FilterOptions o;
  apply_preset(o, h[0] % 7);
  const std::uint8_t f = h[1];
  if (f & 1) o.stream_tool_actions();
  if (f & 2) o.stream_processed_params();
  if (f & 4) o.stream_non_grounded_answer();
  if (f & 8) o.plix_nested_xml(!o.fields().plix_nested_xml);
  if (f & 16) o.plix_decode_xml_text(!o.fields().plix_decode_xml_text);
  if (f & 32) o.with_left_trimmed();
  if (f & 64) o.with_right_trimmed();
  if (f & 128) o.start_in_answer();
  const std::uint8_t s = h[2];
  if (s & 1) o.with_inclusive_stops({"<eos>"});
  if (s & 2) o.with_exclusive_stops({"<stop>", "\xE2\x80\x83!"});
  if (s & 4) o.with_exclusive_stops({"<|END_RESPONSE|>"});
  if (s & 8) o.no_tools();
  if (s & 16) o.document_id_table = {{"d0", "d1"}, {"e0"}};
  o.with_chunk_size((s >> 5) & 3);
  return o;
}

// With the top bit of the stop byte, a stop sequence cut from the output
// itself, special tokens and all: where the seed says, as long as the
// output allows; every other time with an end the output hardly has, so
// that the output comes to hold its prefixes without completing it.
void add_stop_from_output(FilterOptions& o, const std::uint8_t* h, std::string_view text) {
  if ((h[2] & 128) == 0 || text.empty()) return;
  const std::size_t from = h[3] % text.size();
  std::string stop(text.substr(from, 1 + h[3] * 37 % 4096));
  if (h[3] & 1) stop += "\x7F!";
  o.with_exclusive_stops({stop});
}

std::vector<std::string> all_stops(const FilterOptions& o) {
  std::vector<std::string> stops = o.inclusive_stops;
  stops.insert(stops.end(), o.exclusive_stops.begin(), o.exclusive_stops.end());
  return stops;
}

// Outputs whose joined result may depend on the split by design.
bool split_variant(std::string_view text, const FilterOptions& o) {
  // A stop sequence emits the buffered text as it stands, markup included.
  for (const std::string& stop : all_stops(o)) {
    if (text.find(stop) != std::string_view::npos) return true;
  }
  // An opening citation tag with attributes ("<zv x>").
  const bool newer = o.vlr3_citation_format;
  for (std::size_t at = text.find("<zv"); newer && at != std::string_view::npos;
       at = text.find("<zv", at + 1)) {
    if (at + 3 < text.size() && text[at + 3] != '>') return true;
  }
  // A closing citation tag in front of (or inside) an opening one: in one
  // write the block is held, in pieces the closing tag may have gone out as
  // text before the opening one arrived.
  const std::string_view open_tag = newer ? "<zv" : "<zv: ";
  const std::string_view close_tag = "</zv: ";
  bool pending = false;
  std::size_t last = 0;
  for (std::size_t at = 0; (at = text.find('<', at)) != std::string_view::npos; ++at) {
    const std::string_view rest = text.substr(at);
    // A special token starts a new block.
    for (const auto& [token, mode] : o.special_tokens) {
      if (text.substr(last, at - last).find(token) != std::string_view::npos) pending = false;
    }
    last = at;
    if (rest.starts_with(close_tag)) {
      if (!pending && text.find(open_tag, at) != std::string_view::npos) return true;
      pending = false;
      // The closing tag runs to its ">", whatever stands in between.
      const std::size_t end = text.find('>', at + close_tag.size());
      if (end == std::string_view::npos) break;
      at = end;
    } else if (rest.starts_with(open_tag)) {
      const std::size_t end = text.find('>', at + open_tag.size());
      const std::size_t close = text.find(close_tag, at);
      if (end == std::string_view::npos || (close != std::string_view::npos && end > close)) {
        return true;
      }
      pending = true;
    }
  }
  // Tokens whose effects (left trimming armed, a new query) take place
  // before the text in front of them is handled.
  for (const auto& [token, mode] : o.special_tokens) {
    if ((mode == FilterMode::NextSearchQuery || mode == FilterMode::SearchQuery ||
         mode == FilterMode::NonGroundedAnswer) &&
        text.find(token) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void print(const char* label, const Joined& j) {
  std::fprintf(stderr, "%s: content='%s' reasoning='%s' citations=%zu tool_calls=%zu queries=%zu\n",
               label, shown(j.content).c_str(), shown(j.reasoning).c_str(), j.citations.size(),
               j.tool_calls.size(), j.search_queries.size());
  for (const auto& [text, sources] : j.citations) {
    std::fprintf(stderr, "  citation '%s' sources=%zu\n", shown(text).c_str(), sources.size());
  }
  for (const auto& [i, call] : j.tool_calls) {
    std::fprintf(stderr, "  call %zu id='%s' name='%s' arguments='%s' params=%zu\n", i,
                 shown(call.id).c_str(), shown(call.name).c_str(), shown(call.arguments).c_str(),
                 call.processed_params.size());
    for (const FilterToolParameter& p : call.processed_params) {
      std::fprintf(stderr, "    '%s' = '%s'\n", shown(p.name).c_str(),
                   shown(p.value_delta).c_str());
    }
  }
  for (const auto& [i, q] : j.search_queries)
    std::fprintf(stderr, "  query %zu '%s'\n", i, shown(q).c_str());
}

struct Rng {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

std::size_t next_boundary(std::string_view text, std::size_t i) {
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

Joined run(const FilterOptions& options, std::string_view text, std::uint8_t seed,
           bool on_boundaries) {
  FilterImpl filter = new_filter(options.clone());
  Joined joined;
  Rng rng{seed};
  const std::size_t max_piece = 1 + (seed & 15);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = std::min(text.size(), i + 1 + rng.next() % max_piece);
    if (on_boundaries) end = next_boundary(text, end);
    joined.add(aggregate(filter.write_text(text.substr(i, end - i))));
    i = end;
  }
  joined.add(filter.flush_partials());
  return joined;
}

// `text` in pieces cut anywhere, through write_lossy with lent runs and
// through write_text of each piece's lossy reading: the same events.
void run_lossy(const FilterOptions& options, std::string_view text, std::uint8_t seed) {
  FilterImpl lossy = new_filter(options.clone());
  FilterImpl oracle = new_filter(options.clone());
  Rng rng{seed};
  const std::size_t max_piece = 1 + (seed & 15);
  std::vector<FilterOutput> events;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = std::min(text.size(), i + 1 + rng.next() % max_piece);
    const std::string_view piece = text.substr(i, end - i);
    events.clear();
    FilterImpl::LentText lent;
    lossy.write_lossy(piece, events, lent);
    if (lent.event != FilterImpl::LentText::npos) events[lent.event].text = lent.text;
    if (!(events == oracle.write_text(quenla::util::decode_lossy(piece)))) __builtin_trap();
    i = end;
  }
  const FilterAggregatedResult expected = oracle.flush_partials();
  if (!(lossy.flush_partials() == expected)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  FilterOptions options = make_options(data);
  const std::uint8_t seed = data[3];
  const std::string_view raw(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::string text = quenla::util::decode_lossy(raw);
  add_stop_from_output(options, data, text);

  FilterImpl whole_filter = new_filter(options.clone());
  Joined whole;
  whole.add(aggregate(whole_filter.write_text(text)));
  whole.add(whole_filter.flush_partials());

  const Joined split = run(options, text, seed, true);
  FilterImpl one_shot_filter = new_filter(options.clone());
  Joined one_shot;
  one_shot.add(one_shot_filter.process_full_text(text));
  if (!split_variant(text, options) && (!(split == whole) || !(one_shot == whole))) {
    print("whole", whole);
    print("split", split);
    print("process_full_text", one_shot);
    __builtin_trap();
  }

  run(options, raw, seed ^ 0x5A, false);
  run_lossy(options, raw, seed ^ 0xA5);
  return 0;
}
