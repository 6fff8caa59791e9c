// The limit failures of a render, their messages built from the limits.
#include "liquid/state.h"

namespace quenla::liquid {

// Uses the largest unit that divides the count exactly, so no fraction is ever printed: 65536
// gives "64 KiB", 1536 (1.5 KiB) gives "1536 bytes", and 0, which every unit divides, is kept out
// of them to give "0 bytes".
std::string byte_count_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes != 0 && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Each failure records its message through fail, which keeps only the first error, and returns
// false, so a check in state.h written as `limit test || over_x()` yields false once past the
// limit.
bool RenderState::over_work() {
  fail("render stopped: the template reads and copies more than " +
       byte_count_text(limits.max_work) + " of data");
  return false;
}

bool RenderState::over_size() {
  fail("string too long: a text may hold at most " + byte_count_text(limits.max_string_bytes));
  return false;
}

bool RenderState::over_items() {
  fail("array too large: an array may hold at most " + std::to_string(limits.max_array_items) +
       " items");
  return false;
}

bool RenderState::over_range() {
  fail("range too large: a range may hold at most " + std::to_string(limits.max_range_items) +
       " items");
  return false;
}

bool RenderState::over_iterations() {
  fail("render stopped: more than " + std::to_string(limits.max_iterations) + " loop iterations");
  return false;
}

bool RenderState::over_depth() {
  fail("value nested too deeply: values may nest " + std::to_string(limits.max_value_depth) +
       " levels deep");
  return false;
}

}  // namespace quenla::liquid
