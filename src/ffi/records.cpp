#include "ffi/records.h"

#include <cstring>
#include <memory>
#include <utility>

namespace quenla::ffi {
namespace {

constexpr std::string_view kNullBytesInMessage = "error message contained null bytes";

char* copy_c_string(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) std::abort();
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

std::string describe_bytes(std::string_view text) {
  std::string bytes = "[";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) bytes += ", ";
    bytes += std::to_string(static_cast<unsigned char>(text[i]));
  }
  bytes += ']';
  return bytes;
}

void free_citation(CFilterCitation& citation) noexcept {
  std::free(citation.text);
  for (std::size_t i = 0; i < citation.sources_len; ++i) {
    std::free(citation.sources[i].tool_result_indices);
  }
  std::free(citation.sources);
}

void convert_tool_call(parsing::AccumulatedToolCall call, CAccumulatedToolCall& out) {
  out.index = call.index;
  const std::size_t count = call.processed_params.size();
  out.processed_params = allocate_zeroed<CFilterToolParameter>(count);
  out.processed_params_len = count;
  for (std::size_t i = 0; i < count; ++i) {
    out.processed_params[i].name = to_c_string(call.processed_params[i].name);
    out.processed_params[i].value_delta = to_c_string(call.processed_params[i].value_delta);
  }
  out.id = to_c_string(call.id);
  out.name = to_c_string(call.name);
  out.arguments = to_c_string(call.arguments);
}

void free_tool_call(CAccumulatedToolCall& call) noexcept {
  std::free(call.id);
  std::free(call.name);
  std::free(call.arguments);
  for (std::size_t i = 0; i < call.processed_params_len; ++i) {
    std::free(call.processed_params[i].name);
    std::free(call.processed_params[i].value_delta);
  }
  std::free(call.processed_params);
}

void convert_element(parsing::vision::VisionElement element, CVisionElement& out) {
  out.type = to_c_string_or_empty(element.type);
  if (element.bbox) {
    out.bbox = allocate_zeroed<CVisionBBox>(1);
    *out.bbox = {element.bbox->top_left_x, element.bbox->top_left_y, element.bbox->bottom_right_x,
                 element.bbox->bottom_right_y};
  }
  if (element.description) out.description = to_c_string_or_empty(*element.description);
  if (element.title) out.title = to_c_string_or_empty(*element.title);
  if (element.html) out.html = to_c_string_or_empty(*element.html);
}

void free_element(CVisionElement* element) noexcept {
  if (element == nullptr) return;
  std::free(element->type);
  std::free(element->bbox);
  std::free(element->description);
  std::free(element->title);
  std::free(element->html);
  std::free(element);
}

}  // namespace

std::string internal_fault_text(std::string_view message) {
  std::string text(kInternalFaultLabel);
  text += ": ";
  if (message.find('\0') != std::string_view::npos) {
    text += kNullBytesInMessage;
  } else if (message.empty()) {
    text += "unknown error";
  } else {
    text += message;
  }
  return text;
}

char* to_c_string(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    throw InternalFault("cannot convert a text holding a NUL byte to a C string: NUL at byte " +
                        std::to_string(nul) + " of " + describe_bytes(text));
  }
  return copy_c_string(text);
}

char* to_c_string_or_empty(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return copy_c_string({});
  return copy_c_string(text);
}

char* error_to_c_string(std::string_view message) {
  if (message.find('\0') != std::string_view::npos) return copy_c_string(kNullBytesInMessage);
  return copy_c_string(message);
}

void convert_citation_to_c(parsing::FilterCitation citation, CFilterCitation& out) {
  out.start_index = citation.start_index;
  out.end_index = citation.end_index;
  out.is_thinking = citation.is_thinking;
  out.text = to_c_string(citation.text);
  const std::size_t count = citation.sources.size();
  out.sources = allocate_zeroed<CSource>(count);
  out.sources_len = count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<std::size_t>& indices = citation.sources[i].tool_result_indices;
    CSource& source = out.sources[i];
    source.tool_call_index = citation.sources[i].tool_call_index;
    source.tool_result_indices = allocate_zeroed<std::size_t>(indices.size());
    source.tool_result_indices_len = indices.size();
    if (!indices.empty()) {
      std::memcpy(source.tool_result_indices, indices.data(), indices.size() * sizeof(std::size_t));
    }
    // Document ids are not part of the C records.
  }
}

CFilterAggregatedResult* convert_aggregated_to_c(parsing::FilterAggregatedResult result) {
  std::unique_ptr<CFilterAggregatedResult, void (*)(CFilterAggregatedResult*) noexcept> out(
      allocate_zeroed<CFilterAggregatedResult>(1), &free_aggregated);
  if (result.content) out->content = to_c_string(*result.content);
  if (result.reasoning) out->reasoning = to_c_string(*result.reasoning);

  out->tool_calls = allocate_zeroed<CAccumulatedToolCall>(result.tool_calls.size());
  out->tool_calls_len = result.tool_calls.size();
  for (std::size_t i = 0; i < result.tool_calls.size(); ++i) {
    convert_tool_call(std::move(result.tool_calls[i]), out->tool_calls[i]);
  }

  out->citations = allocate_zeroed<CFilterCitation>(result.citations.size());
  out->citations_len = result.citations.size();
  for (std::size_t i = 0; i < result.citations.size(); ++i) {
    convert_citation_to_c(std::move(result.citations[i]), out->citations[i]);
  }

  out->search_queries = allocate_zeroed<CSearchQueryDelta>(result.search_queries.size());
  out->search_queries_len = result.search_queries.size();
  for (std::size_t i = 0; i < result.search_queries.size(); ++i) {
    out->search_queries[i].index = result.search_queries[i].index;
    out->search_queries[i].text = to_c_string(result.search_queries[i].text);
  }
  return out.release();
}

void free_aggregated(CFilterAggregatedResult* result) noexcept {
  if (result == nullptr) return;
  std::free(result->content);
  std::free(result->reasoning);
  for (std::size_t i = 0; i < result->tool_calls_len; ++i) free_tool_call(result->tool_calls[i]);
  std::free(result->tool_calls);
  for (std::size_t i = 0; i < result->citations_len; ++i) free_citation(result->citations[i]);
  std::free(result->citations);
  for (std::size_t i = 0; i < result->search_queries_len; ++i) {
    std::free(result->search_queries[i].text);
  }
  std::free(result->search_queries);
  std::free(result);
}

CFilterResult* filter_result(CFilterAggregatedResult* result) {
  return result_record(&CFilterResult::result, result);
}

CFilterResult* filter_error(std::string_view message) {
  return error_record<CFilterResult>(message);
}

CVisionGeneration* convert_vision_to_c(parsing::vision::VisionGeneration generation) {
  std::unique_ptr<CVisionGeneration, void (*)(CVisionGeneration*) noexcept> out(
      allocate_zeroed<CVisionGeneration>(1), &free_vision_generation);
  const std::size_t count = generation.segments.size();
  out->segments = allocate_zeroed<CVisionSegment>(count);
  out->segments_len = count;
  for (std::size_t i = 0; i < count; ++i) {
    CVisionSegment& segment = out->segments[i];
    auto& value = generation.segments[i].value;
    if (auto* text = std::get_if<std::string>(&value)) {
      segment.kind = QUENLA_VISION_SEGMENT_TEXT;
      segment.text = to_c_string_or_empty(*text);
    } else {
      segment.kind = QUENLA_VISION_SEGMENT_ELEMENT;
      segment.element = allocate_zeroed<CVisionElement>(1);
      convert_element(std::get<parsing::vision::VisionElement>(std::move(value)), *segment.element);
    }
  }
  return out.release();
}

void free_vision_generation(CVisionGeneration* generation) noexcept {
  if (generation == nullptr) return;
  for (std::size_t i = 0; i < generation->segments_len; ++i) {
    std::free(generation->segments[i].text);
    free_element(generation->segments[i].element);
  }
  std::free(generation->segments);
  std::free(generation);
}

CVisionResult* vision_result(CVisionGeneration* generation) {
  return result_record(&CVisionResult::generation, generation);
}

CVisionResult* vision_generation_error(std::string_view message) {
  return error_record<CVisionResult>(message);
}

}  // namespace quenla::ffi
