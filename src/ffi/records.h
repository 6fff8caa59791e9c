// The C records the library hands out: C strings, the filter result tree and
// the vision tree, their conversion from the core types and their release,
// and the guard that turns internal faults into error records.
//
// Every tree is built top-down into zeroed blocks whose counts are set when
// the block is allocated, so the release functions can free a tree that a
// fault left half-built exactly as they free a complete one.
// Tests: tests/ffi/records_test.cpp, tests/ffi/client_filter.c.
#pragma once

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "parsing/types.h"
#include "parsing/vision.h"
#include "quenla.h"

namespace quenla::ffi {

// A zeroed block of `count` records, or null for none. calloc and not new:
// the records are C types and zeroed blocks are what the release functions
// rely on for partial trees. Running out of memory ends the process.
template <class T>
T* allocate_zeroed(std::size_t count) {
  if (count == 0) return nullptr;
  void* block = std::calloc(count, sizeof(T));
  if (block == nullptr) std::abort();
  return static_cast<T*>(block);
}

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

// A new NUL-terminated copy of `text`, released with std::free. Throws
// InternalFault, naming the position of the first NUL byte and the text's
// bytes, when `text` holds a NUL byte.
char* to_c_string(std::string_view text);
// As to_c_string, but a text holding a NUL byte becomes "".
char* to_c_string_or_empty(std::string_view text);
// As to_c_string, but a text holding a NUL byte becomes "error message
// contained null bytes".
char* error_to_c_string(std::string_view message);

// A new outcome record (CFilterResult, CVisionResult, CRenderResult) whose
// `field` holds `value` and whose error is null.
template <class Record, class Value>
Record* result_record(Value* Record::*field, Value* value) {
  Record* record = allocate_zeroed<Record>(1);
  record->*field = value;
  return record;
}

// A new outcome record whose error is `message` (error_to_c_string) and
// whose other field is null.
template <class Record>
Record* error_record(std::string_view message) {
  Record* record = allocate_zeroed<Record>(1);
  record->error = error_to_c_string(message);
  return record;
}

// Converts a result into a new tree (released with free_aggregated). On a
// fault, whatever was built is released before the fault propagates.
CFilterAggregatedResult* convert_aggregated_to_c(parsing::FilterAggregatedResult result);
// Fills `out`, which must be zeroed; on a fault `out` holds what was built,
// for the caller's tree to release.
void convert_citation_to_c(parsing::FilterCitation citation, CFilterCitation& out);
void free_aggregated(CFilterAggregatedResult* result) noexcept;

CFilterResult* filter_result(CFilterAggregatedResult* result);
CFilterResult* filter_error(std::string_view message);

// Texts holding a NUL byte become "" (vision trees never fail for that).
CVisionGeneration* convert_vision_to_c(parsing::vision::VisionGeneration generation);
void free_vision_generation(CVisionGeneration* generation) noexcept;

CVisionResult* vision_result(CVisionGeneration* generation);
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
