// The C records the library hands out: the filter result tree, the vision
// tree and the render result, their conversion from the core types and
// their release, and the guard that turns internal faults into error
// records.
//
// Every returned tree lives in one block: the outcome record first, then the
// records it points to, then its texts. A first pass sums what the tree
// needs, one allocation follows, and a second pass fills the block in the
// order of the conversion. A write that returns one text thus costs one
// allocation, and a tree is released with one std::free of its outcome
// record. A fault while the block is filled (a result text that holds a NUL
// byte) frees the block whole, so no half-built tree is ever returned.
// Tests: tests/ffi/records_test.cpp, tests/ffi/client_filter.c.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "parsing/citations_filter.h"
#include "parsing/types.h"
#include "parsing/vision.h"
#include "quenla.h"

namespace quenla::ffi {

// An internal fault raised by the C layer itself (a result text that cannot
// become a C string).
class InternalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The label that marks every internal-fault text: "internal error: ...".
inline constexpr std::string_view kInternalFaultLabel = "internal error";

// The internal-fault text for a fault's message: the label, ": ", then the
// message, or "unknown error" when it is empty, or "error message contained
// null bytes" when the message holds a NUL byte.
std::string internal_fault_text(std::string_view message);

// What a tree needs: the bytes of its records and of its texts (each with
// its terminating NUL). Every C record is a multiple of 8 bytes long and
// aligned to at most 8, so records laid end to end from the block's start
// stay aligned.
class TreeSize {
 public:
  template <class T>
  void records(std::size_t count) {
    static_assert(sizeof(T) % 8 == 0 && alignof(T) <= 8);
    record_bytes_ += count * sizeof(T);
  }
  void text(std::string_view text) { text_bytes(text.size()); }
  // A text of `bytes` bytes.
  void text_bytes(std::size_t bytes) { text_bytes_ += bytes + 1; }

  std::size_t record_bytes() const { return record_bytes_; }
  std::size_t text_bytes() const { return text_bytes_; }

 private:
  std::size_t record_bytes_ = 0;
  std::size_t text_bytes_ = 0;
};

// The one block of a tree, filled front to back. Owns the block until
// `release`; a fault before that frees it whole. Running out of memory ends
// the process, as everywhere in the C interface.
class TreeBlock {
 public:
  explicit TreeBlock(const TreeSize& size);
  ~TreeBlock() { std::free(block_); }
  TreeBlock(const TreeBlock&) = delete;
  TreeBlock& operator=(const TreeBlock&) = delete;

  // `count` zeroed records, or null for none.
  template <class T>
  T* records(std::size_t count) {
    T* at = unfilled<T>(count);
    if (at != nullptr) std::memset(static_cast<void*>(at), 0, count * sizeof(T));
    return at;
  }
  // `count` records left as the allocator gave them, or null for none: for
  // records whose every byte the caller writes (a result full of citations
  // would otherwise zero its records first, only to write them again).
  template <class T>
  T* unfilled(std::size_t count) {
    if (count == 0) return nullptr;
    T* at = reinterpret_cast<T*>(next_record_);
    next_record_ += count * sizeof(T);
    return at;
  }
  // A NUL-terminated copy of `text`. Throws InternalFault, naming the
  // position of the first NUL byte and the text's bytes, when `text` holds a
  // NUL byte.
  char* text(std::string_view text);
  // Room for a text of `bytes` bytes, NUL-terminated already; the caller
  // fills it.
  char* space(std::size_t bytes);
  // As `text`, but a text holding a NUL byte becomes "".
  char* text_or_empty(std::string_view text);

  // The block, which the caller now owns. Its first record is the tree's
  // outcome record.
  void* release() {
    void* block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  char* copy(std::string_view text);
  // `text` for a text that is long or holds a NUL byte: kept out of line,
  // so that copying a short text sets up no frame for the fault report.
  [[gnu::noinline]] char* long_text(std::string_view text);

  char* block_ = nullptr;
  char* next_record_ = nullptr;
  char* next_text_ = nullptr;
};

// The text an error record carries for `message`: the message itself, or
// "error message contained null bytes" when it holds a NUL byte.
std::string_view error_text(std::string_view message);

// A new outcome record (CFilterResult, CVisionResult, CRenderResult) whose
// `field` is a copy of `text` and whose other field is null, in one block.
// Throws InternalFault when `text` holds a NUL byte.
template <class Record>
Record* text_record(char* Record::*field, std::string_view text) {
  TreeSize size;
  size.records<Record>(1);
  size.text(text);
  TreeBlock block(size);
  Record* record = block.records<Record>(1);
  record->*field = block.text(text);
  block.release();
  return record;
}

// The outcome record whose error is `message` (as error_text gives it).
template <class Record>
Record* error_record(std::string_view message) {
  return text_record(&Record::error, error_text(message));
}

// Releases a tree by its outcome record, of either kind; null is a no-op.
inline void free_tree(void* outcome) noexcept {
  std::free(outcome);
}

// A new CFilterResult holding `result` converted. Throws InternalFault when
// a text of the result holds a NUL byte (the first such text in the order
// content, reasoning, tool calls, citations, search queries is reported);
// nothing is allocated then.
CFilterResult* filter_result(const parsing::FilterAggregatedResult& result);
// The same for the events of one write, aggregated: their texts are copied
// once, straight into the block. `lent_text` stands for the (empty) text of
// the event at index `lent_event` (none when that is past the end); it must
// hold no NUL byte. The events' lists and parts may be moved out. The
// citations of `flat`, when given, follow those of the events; their texts
// are pieces of what the C caller wrote and hold no NUL byte.
CFilterResult* filter_result(std::span<parsing::FilterOutput> events, std::size_t lent_event,
                             std::string_view lent_text,
                             const parsing::FlatCitations* flat = nullptr);

// The block of a record whose one text is a run that the filter lends, laid
// out as filter_result lays it: the outcome record, the aggregated result,
// then the text. The filter copies the run into `room` as it checks it, so
// such a write's text is read once and copied once. Owns the block until
// `finish` hands it out.
class RunRecord {
 public:
  RunRecord() = default;
  ~RunRecord() { std::free(block_); }
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  // Room for a text of `size` bytes, in a new block (a previous one is
  // dropped). Running out of memory ends the process.
  char* room(std::size_t size);
  static char* room_of(void* record, std::size_t size) {
    return static_cast<RunRecord*>(record)->room(size);
  }

  // The record of a write whose events hold texts only, `lent_text` alone
  // among those of its kind (reasoning or not) and none of the other kind,
  // and the citations of `flat` when given: null when the events are not
  // such, or `lent_text` is not the text in this block. The citations'
  // records follow the text in the room behind it, which grows when short.
  CFilterResult* finish(std::span<const parsing::FilterOutput> events, std::size_t lent_event,
                        std::string_view lent_text, const parsing::FlatCitations* flat = nullptr);

 private:
  static constexpr std::size_t kRecords = sizeof(CFilterResult) + sizeof(CFilterAggregatedResult);
  // The record of the block, whose text of `text_size` bytes is the
  // reasoning or the content, with `count` citations at `citations`.
  CFilterResult* hand_out(bool reasoning, std::size_t text_size, CFilterCitation* citations,
                          std::size_t count);
  // The same with the records of `flat` placed behind the text.
  [[gnu::noinline]] CFilterResult* place_and_hand_out(bool reasoning, std::size_t text_size,
                                                      const parsing::FlatCitations& flat);
  char* block_ = nullptr;
  std::size_t capacity_ = 0;
};
CFilterResult* filter_error(std::string_view message);

// Fills `out` from `citation`, its sources and texts taken from `block`.
void convert_citation_to_c(const parsing::FilterCitation& citation, CFilterCitation& out,
                           TreeBlock& block);

// A new CVisionResult holding the generation; texts holding a NUL byte
// become "" (vision trees never fail for that).
CVisionResult* vision_result(const parsing::vision::VisionGeneration& generation);
// The error record of `message`, or of "error message contained null bytes"
// when the message holds a NUL byte.
CVisionResult* vision_generation_error(std::string_view message);

// Runs `work` and returns its record. An internal fault (any exception but
// running out of memory) becomes `make_error(internal_fault_text(...))`;
// running out of memory ends the process, as everywhere in the C interface.
template <class Work, class MakeError>
auto guarded(Work work, MakeError make_error) noexcept -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    std::abort();
  } catch (const std::exception& fault) {
    return make_error(internal_fault_text(fault.what()));
  } catch (...) {
    return make_error(internal_fault_text({}));
  }
}

}  // namespace quenla::ffi
