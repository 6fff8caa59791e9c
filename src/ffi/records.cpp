#include "ffi/records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace quenla::ffi {
namespace {

constexpr std::string_view kNullBytesInMessage = "error message contained null bytes";

std::string describe_bytes(std::string_view text) {
  std::string bytes = "[";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) bytes += ", ";
    bytes += std::to_string(static_cast<unsigned char>(text[i]));
  }
  bytes += ']';
  return bytes;
}

bool holds_nul(std::string_view text) {
  return !text.empty() && std::memchr(text.data(), '\0', text.size()) != nullptr;
}

// Texts up to this long are checked for a NUL byte as they are copied, a
// word at a time; longer ones by a search, then a copy.
constexpr std::size_t kShortText = 64;

// Copies a short `text` and a terminating NUL to `to`, checking for a NUL
// byte on the way; false (the copy left unfinished) when it holds one.
bool copy_short_text(char* to, std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  // Nonzero exactly when one of the eight bytes of `word` is zero.
  const auto has_zero = [](std::uint64_t word) { return ((word - kOnes) & ~word & kHighs) != 0; };
  const char* from = text.data();
  const std::size_t size = text.size();
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) {
      if (from[i] == '\0') return false;
      to[i] = from[i];
    }
    to[size] = '\0';
    return true;
  }
  std::uint64_t word;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::memcpy(&word, from + i, 8);
    if (has_zero(word)) return false;
    std::memcpy(to + i, &word, 8);
  }
  // The last eight bytes, overlapping what was copied already.
  std::memcpy(&word, from + size - 8, 8);
  if (has_zero(word)) return false;
  std::memcpy(to + size - 8, &word, 8);
  to[size] = '\0';
  return true;
}

// Copies `text` (no NUL added) to `to` a few KiB at a time, each piece
// searched for a NUL byte just before it is copied, while it is still in
// the nearest cache: a long text is read from memory once, not once for the
// search and again for the copy. False (the copy left unfinished) when it
// holds a NUL byte.
bool copy_checked(char* to, std::string_view text) {
  constexpr std::size_t kPiece = 4096;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, text.size() - at);
    if (std::memchr(text.data() + at, '\0', n) != nullptr) return false;
    std::memcpy(to + at, text.data() + at, n);
  }
  return true;
}

// The sizes below walk a tree in the same order as the conversions after
// them, and count exactly what those take from the block.

void size_tool_call(const parsing::AccumulatedToolCall& call, TreeSize& size) {
  size.records<CFilterToolParameter>(call.processed_params.size());
  for (const parsing::FilterToolParameter& param : call.processed_params) {
    size.text(param.name);
    size.text(param.value_delta);
  }
  size.text(call.id);
  size.text(call.name);
  size.text(call.arguments);
}

void size_citation(const parsing::FilterCitation& citation, TreeSize& size) {
  size.text(citation.text);
  size.records<CSource>(citation.sources.size());
  for (const parsing::Source& source : citation.sources) {
    size.records<std::size_t>(source.tool_result_indices.size());
  }
}

void convert_tool_call(const parsing::AccumulatedToolCall& call, CAccumulatedToolCall& out,
                       TreeBlock& block) {
  out.index = call.index;
  const std::size_t count = call.processed_params.size();
  out.processed_params = block.records<CFilterToolParameter>(count);
  out.processed_params_len = count;
  for (std::size_t i = 0; i < count; ++i) {
    out.processed_params[i].name = block.text(call.processed_params[i].name);
    out.processed_params[i].value_delta = block.text(call.processed_params[i].value_delta);
  }
  out.id = block.text(call.id);
  out.name = block.text(call.name);
  out.arguments = block.text(call.arguments);
}

void size_element(const parsing::vision::VisionElement& element, TreeSize& size) {
  size.records<CVisionElement>(1);
  size.text(element.type);
  if (element.bbox) size.records<CVisionBBox>(1);
  for (const auto* text : {&element.description, &element.title, &element.html}) {
    if (*text) size.text(**text);
  }
}

CVisionElement* convert_element(const parsing::vision::VisionElement& element, TreeBlock& block) {
  CVisionElement* out = block.records<CVisionElement>(1);
  out->type = block.text_or_empty(element.type);
  if (element.bbox) {
    out->bbox = block.records<CVisionBBox>(1);
    *out->bbox = {element.bbox->top_left_x, element.bbox->top_left_y, element.bbox->bottom_right_x,
                  element.bbox->bottom_right_y};
  }
  if (element.description) out->description = block.text_or_empty(*element.description);
  if (element.title) out->title = block.text_or_empty(*element.title);
  if (element.html) out->html = block.text_or_empty(*element.html);
  return out;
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

std::string_view error_text(std::string_view message) {
  return holds_nul(message) ? kNullBytesInMessage : message;
}

TreeBlock::TreeBlock(const TreeSize& size) {
  block_ = static_cast<char*>(std::malloc(size.record_bytes() + size.text_bytes()));
  if (block_ == nullptr) std::abort();
  next_record_ = block_;
  next_text_ = block_ + size.record_bytes();
}

char* TreeBlock::copy(std::string_view text) {
  char* at = next_text_;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  at[text.size()] = '\0';
  next_text_ += text.size() + 1;
  return at;
}

char* TreeBlock::space(std::size_t bytes) {
  char* at = next_text_;
  at[bytes] = '\0';
  next_text_ += bytes + 1;
  return at;
}

char* TreeBlock::text(std::string_view text) {
  if (text.size() <= kShortText) {
    char* at = next_text_;
    if (copy_short_text(at, text)) [[likely]] {
      next_text_ += text.size() + 1;
      return at;
    }
  }
  return long_text(text);
}

char* TreeBlock::long_text(std::string_view text) {
  if (holds_nul(text)) {
    throw InternalFault("cannot convert a text holding a NUL byte to a C string: NUL at byte " +
                        std::to_string(text.find('\0')) + " of " + describe_bytes(text));
  }
  return copy(text);
}

char* TreeBlock::text_or_empty(std::string_view text) {
  return copy(holds_nul(text) ? std::string_view() : text);
}

void convert_citation_to_c(const parsing::FilterCitation& citation, CFilterCitation& out,
                           TreeBlock& block) {
  // Every byte of `out` is written (it comes unzeroed): the flag's word,
  // padding included, is cleared before the flag is set.
  std::memset(reinterpret_cast<char*>(&out) + offsetof(CFilterCitation, is_thinking), 0,
              sizeof(CFilterCitation) - offsetof(CFilterCitation, is_thinking));
  out.start_index = citation.start_index;
  out.end_index = citation.end_index;
  out.is_thinking = citation.is_thinking;
  out.text = block.text(citation.text);
  const std::size_t count = citation.sources.size();
  out.sources = block.unfilled<CSource>(count);
  out.sources_len = count;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& indices = citation.sources[i].tool_result_indices;
    CSource& source = out.sources[i];
    source.tool_call_index = citation.sources[i].tool_call_index;
    source.tool_result_indices = block.unfilled<std::size_t>(indices.size());
    source.tool_result_indices_len = indices.size();
    // Most sources cite a result or two: copied without a library call.
    for (std::size_t j = 0; j < indices.size(); ++j) source.tool_result_indices[j] = indices[j];
    // Document ids are not part of the C records.
  }
}

namespace {

// Citations in flat form take their records in three runs (citations,
// sources, result indices) and their texts in one, as they stand in the
// flat lists: the runs are copied whole, and only the pointers are made
// one by one.
void size_flat_citations(const parsing::FlatCitations& flat, TreeSize& size) {
  size.records<CSource>(flat.sources.size());
  size.records<std::size_t>(flat.indices.size());
  // The texts and their NUL bytes, as one text whose own NUL is the last.
  size.text_bytes(flat.texts.size() - 1);
}

// The records of the flat citations, written to `out` and to runs of
// sources, result indices and texts (the texts with their NUL bytes, all of
// `flat.texts`) at the given places.
void fill_flat_citations(const parsing::FlatCitations& flat, CFilterCitation* out, CSource* sources,
                         std::size_t* indices, char* texts) {
  if (!flat.indices.empty()) {
    std::memcpy(indices, flat.indices.data(), flat.indices.size() * sizeof(std::size_t));
  }
  std::memcpy(texts, flat.texts.data(), flat.texts.size());
  for (std::size_t i = 0; i < flat.sources.size(); ++i) {
    const parsing::FlatCitations::Source& from = flat.sources[i];
    const std::size_t count = flat.indices_end(i) - from.first_index;
    sources[i].tool_call_index = from.tool_call_index;
    sources[i].tool_result_indices = count > 0 ? indices + from.first_index : nullptr;
    sources[i].tool_result_indices_len = count;
  }
  for (std::size_t i = 0; i < flat.citations.size(); ++i) {
    const parsing::FlatCitations::Citation& from = flat.citations[i];
    const std::size_t count = flat.sources_end(i) - from.first_source;
    // Every byte is written (the records come unzeroed): the flag's word,
    // padding included, is cleared before the flag is set.
    std::memset(reinterpret_cast<char*>(out) + offsetof(CFilterCitation, is_thinking), 0,
                sizeof(CFilterCitation) - offsetof(CFilterCitation, is_thinking));
    out->start_index = from.start_index;
    out->end_index = from.end_index;
    out->text = texts + from.text;
    out->sources = count > 0 ? sources + from.first_source : nullptr;
    out->sources_len = count;
    out->is_thinking = from.is_thinking;
    ++out;
  }
}

void convert_flat_citations(const parsing::FlatCitations& flat, CFilterCitation* out,
                            TreeBlock& block) {
  CSource* sources = block.unfilled<CSource>(flat.sources.size());
  std::size_t* indices = block.unfilled<std::size_t>(flat.indices.size());
  fill_flat_citations(flat, out, sources, indices, block.space(flat.texts.size() - 1));
}

// The content or the reasoning of a result: one optional text.
struct OptionalText {
  const std::optional<std::string>& text;
  bool present() const { return text.has_value(); }
  std::size_t size() const { return text->size(); }
  char* copy(TreeBlock& block) const { return block.text(*text); }
};

// The content or the reasoning of a result straight from the events of a
// write: the texts of the events of that kind, joined as aggregate would
// join them, and copied once, into the block, checked for a NUL byte as
// they are copied. The lent text stands for the text of its event; it is a
// piece of what the C caller wrote, which holds no NUL byte.
struct JoinedTexts {
  std::span<const parsing::FilterOutput> events;
  bool reasoning;
  std::size_t lent_event;
  std::string_view lent_text;
  std::size_t bytes = 0;

  std::string_view text_of(std::size_t i) const {
    return i == lent_event ? lent_text : std::string_view(events[i].text);
  }
  bool present() const { return bytes > 0; }
  std::size_t size() const { return bytes; }
  // The texts joined, absent when empty, as aggregate joins them.
  std::optional<std::string> joined() const {
    if (!present()) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].is_reasoning == reasoning) text += text_of(i);
    }
    return text;
  }
  // Null when a text holds a NUL byte.
  char* copy(TreeBlock& block) const {
    char* at = block.space(bytes);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].is_reasoning != reasoning) continue;
      const std::string_view text = text_of(i);
      if (i == lent_event) {
        if (!text.empty()) std::memcpy(at + offset, text.data(), text.size());
      } else if (!copy_checked(at + offset, text)) {
        return nullptr;
      }
      offset += text.size();
    }
    return at;
  }
};

// The tree of `rest` (whose own content and reasoning are not read) with
// `content` and `reasoning` as its texts; null, its block freed, when
// one of those holds a NUL byte and its copy says so.
template <class Text>
CFilterResult* build_filter_result(const parsing::FilterAggregatedResult& rest, const Text& content,
                                   const Text& reasoning,
                                   const parsing::FlatCitations* flat = nullptr) {
  const std::size_t flat_count = flat != nullptr ? flat->citations.size() : 0;
  TreeSize size;
  size.records<CFilterResult>(1);
  size.records<CFilterAggregatedResult>(1);
  if (content.present()) size.text_bytes(content.size());
  if (reasoning.present()) size.text_bytes(reasoning.size());
  size.records<CAccumulatedToolCall>(rest.tool_calls.size());
  for (const parsing::AccumulatedToolCall& call : rest.tool_calls) size_tool_call(call, size);
  size.records<CFilterCitation>(rest.citations.size() + flat_count);
  for (const parsing::FilterCitation& citation : rest.citations) size_citation(citation, size);
  if (flat_count > 0) size_flat_citations(*flat, size);
  size.records<CSearchQueryDelta>(rest.search_queries.size());
  for (const parsing::SearchQueryDelta& query : rest.search_queries) size.text(query.text);

  TreeBlock block(size);
  CFilterResult* record = block.records<CFilterResult>(1);
  CFilterAggregatedResult* out = block.records<CFilterAggregatedResult>(1);
  record->result = out;
  if (content.present() && (out->content = content.copy(block)) == nullptr) return nullptr;
  if (reasoning.present() && (out->reasoning = reasoning.copy(block)) == nullptr) return nullptr;

  out->tool_calls = block.records<CAccumulatedToolCall>(rest.tool_calls.size());
  out->tool_calls_len = rest.tool_calls.size();
  for (std::size_t i = 0; i < rest.tool_calls.size(); ++i) {
    convert_tool_call(rest.tool_calls[i], out->tool_calls[i], block);
  }

  out->citations = block.unfilled<CFilterCitation>(rest.citations.size() + flat_count);
  out->citations_len = rest.citations.size() + flat_count;
  for (std::size_t i = 0; i < rest.citations.size(); ++i) {
    convert_citation_to_c(rest.citations[i], out->citations[i], block);
  }
  if (flat_count > 0) {
    convert_flat_citations(*flat, out->citations + rest.citations.size(), block);
  }

  out->search_queries = block.records<CSearchQueryDelta>(rest.search_queries.size());
  out->search_queries_len = rest.search_queries.size();
  for (std::size_t i = 0; i < rest.search_queries.size(); ++i) {
    out->search_queries[i].index = rest.search_queries[i].index;
    out->search_queries[i].text = block.text(rest.search_queries[i].text);
  }
  block.release();
  return record;
}

}  // namespace

CFilterResult* filter_result(const parsing::FilterAggregatedResult& result) {
  return build_filter_result(result, OptionalText{result.content}, OptionalText{result.reasoning});
}

CFilterResult* filter_result(std::span<parsing::FilterOutput> events, std::size_t lent_event,
                             std::string_view lent_text, const parsing::FlatCitations* flat) {
  JoinedTexts content{events, false, lent_event, lent_text};
  JoinedTexts reasoning{events, true, lent_event, lent_text};
  bool more = false;  // citations, tool calls or search queries
  const bool flat_citations = flat != nullptr && !flat->empty();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const parsing::FilterOutput& event = events[i];
    (event.is_reasoning ? reasoning : content).bytes += content.text_of(i).size();
    more = more || !event.citations.empty() || event.tool_call_delta || event.search_query;
  }
  // `rest` is made in its place (no move) from either argument below.
  const auto build = [&](parsing::FilterAggregatedResult rest) -> CFilterResult* {
    if (CFilterResult* record =
            build_filter_result(rest, content, reasoning, flat_citations ? flat : nullptr)) {
      return record;
    }
    // A text holds a NUL byte. The fault names the first such text as the
    // aggregated result has it (the content or the reasoning, which come
    // first): built the plain way.
    rest.content = content.joined();
    rest.reasoning = reasoning.joined();
    return filter_result(rest);
  };
  return more ? build(parsing::aggregate_events_without_texts(events))
              : build(parsing::FilterAggregatedResult{});
}

char* RunRecord::room(std::size_t size) {
  std::free(block_);
  capacity_ = kRecords + size + 1;
  block_ = static_cast<char*>(std::malloc(capacity_));
  if (block_ == nullptr) std::abort();
  return block_ + kRecords;
}

CFilterResult* RunRecord::hand_out(bool reasoning, std::size_t text_size,
                                   CFilterCitation* citations, std::size_t count) {
  // The same tree as filter_result builds: zeroed records, then the text
  // (and the citations).
  std::memset(block_, 0, kRecords);
  auto* record = reinterpret_cast<CFilterResult*>(block_);
  auto* result = reinterpret_cast<CFilterAggregatedResult*>(block_ + sizeof(CFilterResult));
  record->result = result;
  char* text = block_ + kRecords;
  text[text_size] = '\0';
  (reasoning ? result->reasoning : result->content) = text;
  result->citations = citations;
  result->citations_len = count;
  block_ = nullptr;
  return record;
}

CFilterResult* RunRecord::place_and_hand_out(bool reasoning, std::size_t text_size,
                                             const parsing::FlatCitations& flat) {
  // The citations' runs follow the text, on the records' alignment, in the
  // room behind it. A block short of room grows (and a block that must
  // move to grow is copied by realloc, once); room left over stays: given
  // back, a large block would be mapped afresh for every write.
  const std::size_t at = (kRecords + text_size + 1 + 7) & ~std::size_t{7};
  const std::size_t sources_at = at + flat.citations.size() * sizeof(CFilterCitation);
  const std::size_t indices_at = sources_at + flat.sources.size() * sizeof(CSource);
  const std::size_t texts_at = indices_at + flat.indices.size() * sizeof(std::size_t);
  const std::size_t size = texts_at + flat.texts.size();
  if (size > capacity_) {
    char* grown = static_cast<char*>(std::realloc(block_, size));
    if (grown == nullptr) std::abort();
    block_ = grown;
    capacity_ = size;
  }
  auto* citations = reinterpret_cast<CFilterCitation*>(block_ + at);
  fill_flat_citations(flat, citations, reinterpret_cast<CSource*>(block_ + sources_at),
                      reinterpret_cast<std::size_t*>(block_ + indices_at), block_ + texts_at);
  return hand_out(reasoning, text_size, citations, flat.citations.size());
}

CFilterResult* RunRecord::finish(std::span<const parsing::FilterOutput> events,
                                 std::size_t lent_event, std::string_view lent_text,
                                 const parsing::FlatCitations* flat) {
  if (block_ == nullptr || lent_event >= events.size() || lent_text.data() != block_ + kRecords) {
    return nullptr;
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    const parsing::FilterOutput& event = events[i];
    if (i != lent_event && !event.text.empty()) return nullptr;
    if (!event.citations.empty() || event.tool_call_delta || event.search_query) return nullptr;
  }
  const bool reasoning = events[lent_event].is_reasoning;
  if (flat != nullptr && !flat->empty()) [[unlikely]] {
    return place_and_hand_out(reasoning, lent_text.size(), *flat);
  }
  return hand_out(reasoning, lent_text.size(), nullptr, 0);
}

CFilterResult* filter_error(std::string_view message) {
  return error_record<CFilterResult>(message);
}

CVisionResult* vision_result(const parsing::vision::VisionGeneration& generation) {
  TreeSize size;
  size.records<CVisionResult>(1);
  size.records<CVisionGeneration>(1);
  size.records<CVisionSegment>(generation.segments.size());
  for (const parsing::vision::VisionSegment& segment : generation.segments) {
    if (const std::string* text = segment.text()) {
      size.text(*text);
    } else {
      size_element(*segment.element(), size);
    }
  }

  TreeBlock block(size);
  CVisionResult* record = block.records<CVisionResult>(1);
  CVisionGeneration* out = block.records<CVisionGeneration>(1);
  record->generation = out;
  const std::size_t count = generation.segments.size();
  out->segments = block.records<CVisionSegment>(count);
  out->segments_len = count;
  for (std::size_t i = 0; i < count; ++i) {
    CVisionSegment& segment = out->segments[i];
    if (const std::string* text = generation.segments[i].text()) {
      segment.kind = QUENLA_VISION_SEGMENT_TEXT;
      segment.text = block.text_or_empty(*text);
    } else {
      segment.kind = QUENLA_VISION_SEGMENT_ELEMENT;
      segment.element = convert_element(*generation.segments[i].element(), block);
    }
  }
  block.release();
  return record;
}

CVisionResult* vision_generation_error(std::string_view message) {
  return error_record<CVisionResult>(message);
}

}  // namespace quenla::ffi
