// Lossy decoding and trimming never crash and agree with validation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/utf8.h"
#include "util/whitespace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lossy = quenla::util::decode_lossy(text);
  if (!quenla::util::is_valid_utf8(lossy)) __builtin_trap();
  if (quenla::util::is_valid_utf8(text) && lossy != text) __builtin_trap();
  if (quenla::util::count_scalars(text) != quenla::util::count_scalars(lossy)) __builtin_trap();
  (void)quenla::util::trim(text);
  return 0;
}
