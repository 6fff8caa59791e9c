// The C interface driven through its header: option setters picked by the
// first bytes, then writes of arbitrary bytes (ill-formed UTF-8 included; an
// embedded NUL ends a write's text, as it does for a C caller), a flush and
// the frees; then the vision parser on the same bytes. Every returned tree is
// walked in full and checked against the header's promises (exactly one of
// result and error, NULL lists exactly when empty, no NULL where the header
// says never, valid UTF-8 out, no internal fault).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quenla.h"
#include "util/utf8.h"

namespace {

// __builtin_trap stops the process at once, so the fuzzer records the input that broke a rule.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The string_view ends at the first NUL, so only the text a C caller would see is checked.
void check_text(const char* s) {
  check(s != nullptr);
  check(quenla::util::is_valid_utf8(std::string_view(s)));
}

// A list passes with a null pointer and length 0, or with a non-null pointer and a nonzero length;
// any other pairing traps.
template <class T>
void check_list(const T* items, std::size_t len) {
  check((items == nullptr) == (len == 0));
}

void walk(const CFilterResult* r) {
  check(r != nullptr);
  check((r->result == nullptr) != (r->error == nullptr));
  // An error here is an internal fault: none should ever happen.
  check(r->error == nullptr);
  const CFilterAggregatedResult* a = r->result;
  if (a->content != nullptr) {
    check_text(a->content);
    check(a->content[0] != '\0');
  }
  if (a->reasoning != nullptr) {
    check_text(a->reasoning);
    check(a->reasoning[0] != '\0');
  }
  check_list(a->tool_calls, a->tool_calls_len);
  for (std::size_t i = 0; i < a->tool_calls_len; ++i) {
    const CAccumulatedToolCall& call = a->tool_calls[i];
    // The indices must strictly increase, so the calls come sorted and no two calls share an
    // index.
    if (i > 0) check(a->tool_calls[i - 1].index < call.index);
    check_text(call.id);
    check_text(call.name);
    check_text(call.arguments);
    check_list(call.processed_params, call.processed_params_len);
    for (std::size_t j = 0; j < call.processed_params_len; ++j) {
      check_text(call.processed_params[j].name);
      check_text(call.processed_params[j].value_delta);
    }
  }
  check_list(a->citations, a->citations_len);
  for (std::size_t i = 0; i < a->citations_len; ++i) {
    const CFilterCitation& c = a->citations[i];
    check_text(c.text);
    // An empty span, with start equal to end, passes.
    check(c.start_index <= c.end_index);
    check_list(c.sources, c.sources_len);
    for (std::size_t j = 0; j < c.sources_len; ++j) {
      check_list(c.sources[j].tool_result_indices, c.sources[j].tool_result_indices_len);
    }
  }
  check_list(a->search_queries, a->search_queries_len);
  for (std::size_t i = 0; i < a->search_queries_len; ++i) check_text(a->search_queries[i].text);
}

// An error is accepted for bytes that are not a vision output, but it must be valid text and must
// not begin with "internal error" (14 characters).
void walk(const CVisionResult* r) {
  check(r != nullptr);
  check((r->generation == nullptr) != (r->error == nullptr));
  if (r->error != nullptr) {
    check_text(r->error);
    check(std::strncmp(r->error, "internal error", 14) != 0);
    return;
  }
  const CVisionGeneration* g = r->generation;
  check_list(g->segments, g->segments_len);
  for (std::size_t i = 0; i < g->segments_len; ++i) {
    const CVisionSegment& s = g->segments[i];
    // Kind 0 carries only text and kind 1 carries only an element; any other kind traps.
    check(s.kind <= 1);
    check((s.kind == 0) == (s.text != nullptr));
    check((s.kind == 1) == (s.element != nullptr));
    if (s.text != nullptr) check_text(s.text);
    if (s.element != nullptr) {
      check_text(s.element->type);
      if (s.element->description != nullptr) check_text(s.element->description);
      if (s.element->title != nullptr) check_text(s.element->title);
      if (s.element->html != nullptr) check_text(s.element->html);
      // Reads one field so that a bad bbox pointer is actually dereferenced during the run.
      if (s.element->bbox != nullptr) (void)s.element->bbox->top_left_x;
    }
  }
}

// Once the input runs out, next returns 0, so short inputs still drive every step.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

// op % 20 picks the setter and op >> 5 (0 to 7) its argument; for op 174, the case is 14 and first
// is 5, so one stop string is passed from the last entry, and the window never runs past the six
// entries.
void apply_option(FilterOptions* o, Reader& in) {
  static const char* const kStops[] = {"<eos>", "",        "\xE2\x80\x83", "<|END_RESPONSE|>",
                                       nullptr, "\xFF\xFE"};
  const std::uint8_t op = in.next();
  switch (op % 20) {
    case 0:
      quenla_filter_options_vlr3(o);
      break;
    case 1:
      quenla_filter_options_vlr4(o);
      break;
    case 2:
      quenla_filter_options_vlr5(o);
      break;
    case 3:
      quenla_filter_options_handle_rag(o);
      break;
    case 4:
      quenla_filter_options_handle_multi_hop(o);
      break;
    case 5:
      quenla_filter_options_handle_search_query(o);
      break;
    case 6:
      quenla_filter_options_stream_non_grounded_answer(o);
      break;
    case 7:
      quenla_filter_options_stream_tool_actions(o);
      break;
    case 8:
      quenla_filter_options_stream_processed_params(o);
      break;
    case 9:
      quenla_filter_options_with_left_trimmed(o);
      break;
    case 10:
      quenla_filter_options_with_right_trimmed(o);
      break;
    case 11:
      quenla_filter_options_plix_decode_xml_text(o, (op >> 5) & 1);
      break;
    case 12:
      quenla_filter_options_plix_nested_xml(o, (op >> 5) & 1);
      break;
    case 13:
      quenla_filter_options_with_chunk_size(o, op >> 5);
      break;
    case 14: {
      const std::size_t first = (op >> 5) % 6;
      quenla_filter_options_with_inclusive_stops(o, kStops + first,
                                                 std::min<std::size_t>(2, 6 - first));
      break;
    }
    case 15: {
      const std::size_t first = (op >> 5) % 6;
      quenla_filter_options_with_exclusive_stops(o, kStops + first,
                                                 std::min<std::size_t>(2, 6 - first));
      break;
    }
    case 16:
      // A null list with a count of 3, a null token and a null options pointer drive the setters
      // with null arguments.
      quenla_filter_options_with_inclusive_stops(o, nullptr, 3);
      break;
    case 17:
      quenla_filter_options_remove_token(o, (op & 32) ? "<|START_RESPONSE|>" : "Answer:");
      break;
    case 18:
      quenla_filter_options_remove_token(o, nullptr);
      break;
    default:
      quenla_filter_options_vlr4(nullptr);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  FilterOptions* options = quenla_filter_options_new();
  // Between zero and seven setters are applied, in the order the bytes give.
  const std::size_t option_count = in.next() % 8;
  for (std::size_t i = 0; i < option_count; ++i) apply_option(options, in);
  const std::uint8_t seed = in.next();
  // Bit 0 of the seed chooses between the built options and a null options pointer; the options
  // are freed right after in both cases.
  FilterImpl* filter = quenla_filter_new((seed & 1) ? options : nullptr);
  quenla_filter_options_free(options);  // the filter keeps its own copy

  const std::string_view text(reinterpret_cast<const char*>(in.data), in.size);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < text.size();) {
    state = state * 1664525u + 1013904223u;
    // Each piece is 1 to 1 + (seed >> 4) bytes long; with seed 0x35, pieces run from 1 to 4 bytes.
    const std::size_t end = std::min(text.size(), i + 1 + (state >> 8) % (1 + (seed >> 4)));
    // i advances by the full piece even when an embedded NUL cuts what the filter receives.
    const std::string piece(text.substr(i, end - i));  // NUL-terminated; a NUL inside ends it
    CFilterResult* r = quenla_filter_write_decoded(filter, piece.c_str());
    walk(r);
    quenla_aggregated_result_free(r);
    i = end;
  }
  // A null filter or null text must return nullptr rather than a result.
  check(quenla_filter_write_decoded(nullptr, "x") == nullptr);
  check(quenla_filter_write_decoded(filter, nullptr) == nullptr);
  CFilterResult* rest = quenla_filter_flush_partials(filter);
  walk(rest);
  quenla_aggregated_result_free(rest);
  // A write after the flush must still return a well-formed result.
  CFilterResult* after = quenla_filter_write_decoded(filter, "more");
  walk(after);
  quenla_aggregated_result_free(after);
  quenla_filter_free(filter);

  // The vision parser reads the same bytes up to their first NUL.
  const std::string whole(text);
  CVisionResult* v = quenla_parse_vision_generation(whole.c_str());
  walk(v);
  quenla_vision_generation_free(v);
  return 0;
}
