// The exported filter functions: options handles changed in place by the
// core's presets and setters, filters made from a copy of them, and the
// write and flush functions with their faults contained.
// Tests: tests/ffi/client_filter.c.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/decode.h"
#include "ffi/records.h"
#include "parsing/filter.h"
#include "parsing/options.h"
#include "quenla.h"

// The opaque handles of the C interface.
struct FilterOptions {
  quenla::parsing::FilterOptions options;
};

struct FilterImpl {
  quenla::parsing::FilterImpl filter;
  // The events of the current write and the citations it completes; kept
  // between writes for their memory.
  std::vector<quenla::parsing::FilterOutput> events;
  quenla::parsing::FlatCitations citations;
};

namespace {

namespace ffi = quenla::ffi;
namespace parsing = quenla::parsing;

// Applies a member of the core options to the handle; null is a no-op.
template <class Change>
void change(FilterOptions* handle, Change change_options) noexcept {
  if (handle != nullptr) change_options(handle->options);
}

}  // namespace

FilterOptions* quenla_filter_options_new() noexcept {
  return std::make_unique<FilterOptions>().release();
}

void quenla_filter_options_free(FilterOptions* options) noexcept {
  std::unique_ptr<FilterOptions> owned(options);
}

void quenla_filter_options_vlr3(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.vlr3(); });
}

void quenla_filter_options_vlr4(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.vlr4(); });
}

void quenla_filter_options_vlr5(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.vlr5(); });
}

void quenla_filter_options_handle_rag(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.handle_rag(); });
}

void quenla_filter_options_handle_multi_hop(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.handle_multi_hop(); });
}

void quenla_filter_options_handle_search_query(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.handle_search_query(); });
}

void quenla_filter_options_stream_non_grounded_answer(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.stream_non_grounded_answer(); });
}

void quenla_filter_options_stream_tool_actions(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.stream_tool_actions(); });
}

void quenla_filter_options_stream_processed_params(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.stream_processed_params(); });
}

void quenla_filter_options_with_left_trimmed(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.with_left_trimmed(); });
}

void quenla_filter_options_with_right_trimmed(FilterOptions* options) noexcept {
  change(options, [](parsing::FilterOptions& o) { o.with_right_trimmed(); });
}

void quenla_filter_options_plix_decode_xml_text(FilterOptions* options, bool value) noexcept {
  change(options, [value](parsing::FilterOptions& o) { o.plix_decode_xml_text(value); });
}

void quenla_filter_options_plix_nested_xml(FilterOptions* options, bool value) noexcept {
  change(options, [value](parsing::FilterOptions& o) { o.plix_nested_xml(value); });
}

void quenla_filter_options_with_chunk_size(FilterOptions* options, size_t chunk_size) noexcept {
  change(options, [chunk_size](parsing::FilterOptions& o) { o.with_chunk_size(chunk_size); });
}

void quenla_filter_options_with_inclusive_stops(FilterOptions* options, const char* const* stops,
                                                size_t count) noexcept {
  if (stops == nullptr) return;
  change(options, [&](parsing::FilterOptions& o) {
    o.with_inclusive_stops(ffi::read_string_list(stops, count));
  });
}

void quenla_filter_options_with_exclusive_stops(FilterOptions* options, const char* const* stops,
                                                size_t count) noexcept {
  if (stops == nullptr) return;
  change(options, [&](parsing::FilterOptions& o) {
    o.with_exclusive_stops(ffi::read_string_list(stops, count));
  });
}

void quenla_filter_options_remove_token(FilterOptions* options, const char* token) noexcept {
  if (token == nullptr) return;
  change(options, [token](parsing::FilterOptions& o) { o.remove_token(ffi::read_lossy(token)); });
}

FilterImpl* quenla_filter_new(const FilterOptions* options) noexcept {
  parsing::FilterOptions copy =
      options != nullptr ? options->options.clone() : parsing::FilterOptions{};
  return std::make_unique<FilterImpl>(FilterImpl{parsing::new_filter(std::move(copy)), {}, {}})
      .release();
}

void quenla_filter_free(FilterImpl* filter) noexcept {
  std::unique_ptr<FilterImpl> owned(filter);
}

CFilterResult* quenla_filter_write_decoded(FilterImpl* filter, const char* text) noexcept {
  if (filter == nullptr || text == nullptr) return nullptr;
  return ffi::guarded(
      [&] {
        // The filter reads the text with the lossy rule as it buffers it,
        // so valid text (nearly every token) is not checked, nor measured,
        // in a pass of its own. A plain run is lent, not copied into an event: it is
        // copied as it is checked, straight into the block of its record
        // (a write that is one run, as most long writes are), or into a
        // block that the record built from the events copies it from.
        // Citations are taken in flat form, ready to be copied out; the
        // text read for them is written into that block too.
        filter->events.clear();
        filter->citations.clear();
        ffi::RunRecord run;
        parsing::FilterImpl::LentText lent;
        lent.room = &ffi::RunRecord::room_of;
        lent.context = &run;
        lent.citations = &filter->citations;
        filter->filter.write_lossy(text, filter->events, lent);
        if (CFilterResult* record =
                run.finish(filter->events, lent.event, lent.text, &filter->citations)) {
          return record;
        }
        return ffi::filter_result(filter->events, lent.event, lent.text, &filter->citations);
      },
      ffi::filter_error);
}

CFilterResult* quenla_filter_flush_partials(FilterImpl* filter) noexcept {
  if (filter == nullptr) return nullptr;
  return ffi::guarded([&] { return ffi::filter_result(filter->filter.flush_partials()); },
                      ffi::filter_error);
}

void quenla_aggregated_result_free(CFilterResult* result) noexcept {
  ffi::free_tree(result);
}
