// Lossy decoding and trimming never crash and agree with validation; the
// block-wise and SIMD readings agree with a plain scalar-by-scalar one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/scalar_utf8.h"
#include "util/utf8.h"
#include "util/whitespace.h"

namespace {

using namespace quenla::util;

// Traps, so a failed property is recorded as a crash.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

using oracle::scalar_decode_lossy;
using oracle::scalar_valid_prefix;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lossy = decode_lossy(text);
  // Each ill-formed subsequence becomes one U+FFFD. So count_scalars must count each such
  // subsequence in the raw text as one scalar.
  check(is_valid_utf8(lossy));
  check(!is_valid_utf8(text) || lossy == text);
  check(count_scalars(text) == count_scalars(lossy));

  const std::size_t valid_prefix = scalar_valid_prefix(text);
  // The scalar-by-scalar oracle is the reference for both the lossy output and the valid prefix.
  check(lossy == scalar_decode_lossy(text));
  check(valid_utf8_prefix(text) == valid_prefix);
  check(valid_utf8_prefix_words(text) == valid_prefix);
  std::string scratch;
  check(decode_lossy_view(text, scratch) == lossy);
  const std::size_t run = ascii_run_without(text, '<');
  // ASCII is valid UTF-8, so the run can never exceed the valid prefix.
  check(run <= valid_prefix);
  for (std::size_t i = 0; i < run; ++i) check(data[i] < 0x80 && data[i] != '<');
  check(run == size || data[run] >= 0x80 || data[run] == '<');
  // Forcing each SIMD level must give the same run.
  for (const SimdLevel level : {SimdLevel::Sse2, SimdLevel::Scalar}) {
    check(ascii_run_without(text, '<', level) == run);
  }
  std::string appended = "x";
  append_lossy(appended, text);
  check(appended == "x" + lossy);
  std::string copied = "y";
  // This appends only when the whole text is ASCII without '<'. Otherwise `copied` is left
  // unchanged.
  check(append_if_ascii_without(copied, text, '<') == (run == size));
  check(copied == (run == size ? "y" + std::string(text) : "y"));
  (void)trim(text);
  return 0;
}
