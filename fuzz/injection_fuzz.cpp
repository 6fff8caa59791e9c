// The prompt-injection property (tests/injection/injection_property.h) over
// conversations drawn from the fuzzer's bytes: through every built-in
// template, with the format's escape table, hostile conversation texts
// leave the prompt's special-token sequence as «x» in their place would.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "injection/injection_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto outcome = quenla::injection::check_case(data, size);
  if (!outcome.failure.empty()) {
    std::fprintf(stderr, "%s\n", outcome.failure.c_str());
    __builtin_trap();
  }
  return 0;
}
