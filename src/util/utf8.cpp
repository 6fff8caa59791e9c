// UTF-8 decoding after the well-formed byte sequences table of Unicode
// (chapter 3): the second byte's range depends on the lead byte.
//
// Whether a long text is well-formed is asked of simdjson's validator, which
// picks SIMD code for the CPU at run time: on 1 MiB it runs at 2.3 times the
// speed of our word-at-a-time loop on ASCII, and at 10 to 20 times on other
// scripts (bench/utf8_bench). Our loop serves short texts, where a call into
// the library costs more than the work, and finds where an ill-formed
// sequence starts.
#include "util/utf8.h"

#include <simdjson.h>

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUENLA_HAVE_AVX2_DISPATCH 1
#else
#define QUENLA_HAVE_AVX2_DISPATCH 0
#endif

namespace quenla::util {
namespace {

struct LeadInfo {
  std::size_t length;  // 0: not a lead byte
  unsigned char second_lo, second_hi;
};

constexpr LeadInfo lead_info(unsigned char b) noexcept {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr bool is_continuation(unsigned char b) noexcept {
  return (b & 0xC0) == 0x80;
}

// The first byte at or after `i` that is not ASCII, or `n`. Model output is
// mostly ASCII: 32 bytes are checked at a time as four machine words, then
// the word that holds the first other byte is searched bit-wise.
std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (i + 32 <= n) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & kHighBits) != 0) break;
    i += 32;
  }
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t high = w & kHighBits;
    if (high != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
      } else {
        return i + static_cast<std::size_t>(std::countl_zero(high)) / 8;
      }
    }
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Length of the well-formed sequence that starts with the byte p[0] >= 0x80,
// of at most `avail` bytes; 0 when it is ill-formed. The same table as
// decode_at, without building the scalar.
std::size_t sequence_length(const unsigned char* p, std::size_t avail) noexcept {
  const LeadInfo info = lead_info(p[0]);
  if (info.length == 0 || info.length > avail) return 0;
  if (p[1] < info.second_lo || p[1] > info.second_hi) return 0;
  if (info.length >= 3 && !is_continuation(p[2])) return 0;
  if (info.length == 4 && !is_continuation(p[3])) return 0;
  return info.length;
}

// Appends the lossy reading of `text`, whose first `valid` bytes are
// well-formed: valid runs are copied whole, and only an ill-formed sequence
// is read step by step.
void append_lossy_from(std::string& out, std::string_view text, std::size_t valid) {
  std::size_t i = 0;
  while (true) {
    out.append(text.data() + i, valid);
    i += valid;
    if (i == text.size()) return;
    append_utf8(out, kReplacementChar);
    i += decode_at(text, i).length;
    // Not the SIMD validator: it reads the whole rest, once per ill-formed
    // sequence.
    valid = valid_utf8_prefix_words(text.substr(i));
  }
}

// Texts shorter than this are checked by our loop alone.
constexpr std::size_t kSimdFrom = 64;

// Checked copies check and copy this much at a time: well inside a
// first-level data cache, so the copy reads what the check just read.
constexpr std::size_t kCheckedChunk = 16 * 1024;

}  // namespace

DecodedScalar decode_at(std::string_view text, std::size_t pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const LeadInfo info = lead_info(p[0]);
  if (info.length == 1) return {p[0], 1, true};
  if (info.length == 0) return {kReplacementChar, 1, false};
  char32_t cp = p[0] & (info.length == 2 ? 0x1F : info.length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < info.length; ++i) {
    if (i >= avail) return {kReplacementChar, i, false};
    const unsigned char b = p[i];
    const bool ok = i == 1 ? (b >= info.second_lo && b <= info.second_hi) : is_continuation(b);
    if (!ok) return {kReplacementChar, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, info.length, true};
}

std::size_t valid_utf8_prefix(std::string_view text) noexcept {
  if (text.size() >= kSimdFrom && simdjson::validate_utf8(text.data(), text.size())) {
    return text.size();
  }
  return valid_utf8_prefix_words(text);
}

std::size_t valid_utf8_prefix_words(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (true) {
    i = skip_ascii(p, i, n);
    if (i == n) return n;
    // A run of other characters, up to the next ASCII byte.
    do {
      const std::size_t length = sequence_length(p + i, n - i);
      if (length == 0) return i;
      i += length;
    } while (i < n && p[i] >= 0x80);
  }
}

namespace {

// The tail of a run, byte by byte.
std::size_t ascii_run_tail(const unsigned char* p, std::size_t i, std::size_t n,
                           char stop) noexcept {
  const auto stop_byte = static_cast<unsigned char>(stop);
  while (i < n && p[i] < 0x80 && p[i] != stop_byte) ++i;
  return i;
}

#if defined(__SSE2__)
// A byte is out when its high bit is set or it equals `stop`: the comparison
// sets all bits of an equal byte, so the high bits of the or of both tell.
std::size_t ascii_run_sse2(const unsigned char* p, std::size_t n, char stop) noexcept {
  std::size_t i = 0;
  const __m128i s = _mm_set1_epi8(stop);
  const auto out_bits = [&s](__m128i v) { return _mm_or_si128(v, _mm_cmpeq_epi8(v, s)); };
  while (i + 64 <= n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    const __m128i any = _mm_or_si128(_mm_or_si128(out_bits(a), out_bits(b)),
                                     _mm_or_si128(out_bits(c), out_bits(d)));
    if (_mm_movemask_epi8(any) != 0) break;
    i += 64;
  }
  while (i + 16 <= n) {
    const int mask =
        _mm_movemask_epi8(out_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    i += 16;
  }
  return ascii_run_tail(p, i, n, stop);
}
#endif

#if QUENLA_HAVE_AVX2_DISPATCH
// The same with 32-byte vectors, 128 bytes a round: about twice the speed of
// the SSE2 loop on long texts.
// Lambdas would not take the target attribute, so the steps are functions.
__attribute__((target("avx2"))) inline __m256i avx2_out_bits(const unsigned char* at,
                                                             __m256i stop) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_or_si256(v, _mm256_cmpeq_epi8(v, stop));
}

__attribute__((target("avx2"))) std::size_t ascii_run_avx2(const unsigned char* p, std::size_t n,
                                                           char stop) noexcept {
  std::size_t i = 0;
  const __m256i s = _mm256_set1_epi8(stop);
  while (i + 128 <= n) {
    const __m256i any = _mm256_or_si256(
        _mm256_or_si256(avx2_out_bits(p + i, s), avx2_out_bits(p + i + 32, s)),
        _mm256_or_si256(avx2_out_bits(p + i + 64, s), avx2_out_bits(p + i + 96, s)));
    if (_mm256_movemask_epi8(any) != 0) break;
    i += 128;
  }
  while (i + 32 <= n) {
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(avx2_out_bits(p + i, s)));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 32;
  }
  if (i == n) return n;
  if (n >= 32) {
    // The last 32 bytes in one load, the bytes already read masked off: a
    // citation's text or the text in front of it is a few dozen bytes, and
    // a byte loop over its tail would cost more than the vectors before.
    const std::size_t last = n - 32;
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(avx2_out_bits(p + last, s))) &
                      (~0u << (i - last));
    return mask != 0 ? last + static_cast<std::size_t>(std::countr_zero(mask)) : n;
  }
  if (n >= 16) {
    // 16 to 31 bytes: two loads of 16 that overlap.
    const __m128i s16 = _mm_set1_epi8(stop);
    const auto out_mask = [&s16](const unsigned char* at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, s16))));
    };
    const unsigned head = out_mask(p);
    if (head != 0) return static_cast<std::size_t>(std::countr_zero(head));
    const std::size_t last = n - 16;
    const unsigned tail = out_mask(p + last) & (~0u << (16 - last));
    return tail != 0 ? last + static_cast<std::size_t>(std::countr_zero(tail)) : n;
  }
  return ascii_run_tail(p, i, n, stop);
}
#endif

// The first NUL or non-ASCII byte of a C string: byte by byte, or in aligned
// blocks. The block readers read whole blocks around the text, past its end
// and in front of its start, so the address sanitizer must not check them;
// the block that holds the NUL is the last one read.
#define QUENLA_READS_WHOLE_BLOCKS __attribute__((no_sanitize_address))

// The bookkeeping of one block of a scan: `end_bits` marks the NUL and
// non-ASCII bytes, `stop_bits` the stop bytes, bit i standing for the text's
// byte `offset + i`. Returns true once the block holds the end.
inline bool take_block(unsigned end_bits, unsigned stop_bits, std::size_t offset,
                       CStringAsciiScan& scan) noexcept {
  if (end_bits != 0) {
    const auto end = static_cast<unsigned>(std::countr_zero(end_bits));
    stop_bits &= (1u << end) - 1;  // end < 32
    scan.ascii = offset + end;
  }
  if (stop_bits != 0)
    scan.clear_from = offset + static_cast<std::size_t>(std::bit_width(stop_bits));
  return end_bits != 0;
}

CStringAsciiScan c_string_scan_scalar(const char* text, char stop) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  CStringAsciiScan scan;
  std::size_t i = 0;
  for (; p[i] != 0 && p[i] < 0x80; ++i) {
    if (p[i] == static_cast<unsigned char>(stop)) scan.clear_from = i + 1;
  }
  scan.ascii = i;
  return scan;
}

#if defined(__SSE2__)
QUENLA_READS_WHOLE_BLOCKS CStringAsciiScan c_string_scan_sse2(const char* text,
                                                              char stop) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_set1_epi8(stop);
  const auto start = reinterpret_cast<std::uintptr_t>(text);
  const auto* block = reinterpret_cast<const char*>(start & ~std::uintptr_t{15});
  const auto shift = static_cast<unsigned>(start & 15);
  CStringAsciiScan scan;
  // The first block, the bytes in front of the text shifted out.
  __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
  auto end_bits =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero))));
  auto stop_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, s)));
  if (take_block(end_bits >> shift, stop_bits >> shift, 0, scan)) return scan;
  // One block at a time: a round of several would read blocks past the one
  // that holds the NUL, which no tool that watches memory lets pass.
  while (true) {
    block += 16;
    v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i end = _mm_or_si128(v, _mm_cmpeq_epi8(v, zero));
    const __m128i stops = _mm_cmpeq_epi8(v, s);
    if (__builtin_expect(_mm_movemask_epi8(_mm_or_si128(end, stops)) == 0, 1)) continue;
    end_bits = static_cast<unsigned>(_mm_movemask_epi8(end));
    stop_bits = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (take_block(end_bits, stop_bits, static_cast<std::size_t>(block - text), scan)) return scan;
  }
}
#endif

#if QUENLA_HAVE_AVX2_DISPATCH
__attribute__((target("avx2"))) QUENLA_READS_WHOLE_BLOCKS CStringAsciiScan
c_string_scan_avx2(const char* text, char stop) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i s = _mm256_set1_epi8(stop);
  const auto start = reinterpret_cast<std::uintptr_t>(text);
  const auto* block = reinterpret_cast<const char*>(start & ~std::uintptr_t{31});
  const auto shift = static_cast<unsigned>(start & 31);
  CStringAsciiScan scan;
  __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
  auto end_bits =
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(v, _mm256_cmpeq_epi8(v, zero))));
  auto stop_bits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, s)));
  if (take_block(end_bits >> shift, stop_bits >> shift, 0, scan)) return scan;
  // One block at a time, as in the SSE2 loop.
  while (true) {
    block += 32;
    v = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i end = _mm256_or_si256(v, _mm256_cmpeq_epi8(v, zero));
    const __m256i stops = _mm256_cmpeq_epi8(v, s);
    // A mask, not a vector test: memory checkers follow the bytes read past
    // the NUL through a mask alone. The hint keeps a block without a hit to
    // one branch, taken back to the load (as laid out without it, the loop
    // took two jumps a block and a 1 MiB write read 10% slower).
    if (__builtin_expect(_mm256_movemask_epi8(_mm256_or_si256(end, stops)) == 0, 1)) continue;
    end_bits = static_cast<unsigned>(_mm256_movemask_epi8(end));
    stop_bits = static_cast<unsigned>(_mm256_movemask_epi8(stops));
    if (take_block(end_bits, stop_bits, static_cast<std::size_t>(block - text), scan)) return scan;
  }
}
#endif

// Appends the lossy reading of `text`, whose first byte is not ASCII.
void append_lossy_rest(std::string& out, std::string_view text) {
  const std::size_t valid = valid_utf8_prefix(text);
  if (valid == text.size()) {
    out.append(text);
  } else {
    append_lossy_from(out, text, valid);
  }
}

}  // namespace

std::size_t c_string_ascii_prefix(const char* text) noexcept {
  return c_string_ascii_prefix(text, SimdLevel::Best);
}

std::size_t c_string_ascii_prefix(const char* text, SimdLevel level) noexcept {
  // NUL as the stop byte: it ends the prefix anyway.
  return scan_c_string_ascii(text, '\0', level).ascii;
}

CStringAsciiScan scan_c_string_ascii(const char* text, char stop) noexcept {
  return scan_c_string_ascii(text, stop, SimdLevel::Best);
}

CStringAsciiScan scan_c_string_ascii(const char* text, char stop, SimdLevel level) noexcept {
#if QUENLA_HAVE_AVX2_DISPATCH
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (level == SimdLevel::Best && avx2) return c_string_scan_avx2(text, stop);
#endif
#if defined(__SSE2__)
  if (level != SimdLevel::Scalar) return c_string_scan_sse2(text, stop);
#endif
  return c_string_scan_scalar(text, stop);
}

std::size_t append_lossy_c_string(std::string& out, const char* text) {
  const std::size_t ascii = c_string_ascii_prefix(text);
  if (text[ascii] == '\0') {
    out.append(text, ascii);
    return ascii;
  }
  // Other characters: the rest is measured, then read as append_lossy reads
  // it from its first non-ASCII byte on.
  const std::string_view rest(text + ascii);
  out.reserve(out.size() + ascii + rest.size());
  out.append(text, ascii);
  append_lossy_rest(out, rest);
  return ascii + rest.size();
}

std::size_t ascii_run_without(std::string_view text, char stop) noexcept {
  return ascii_run_without(text, stop, SimdLevel::Best);
}

std::size_t ascii_run_without(std::string_view text, char stop, SimdLevel level) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
#if QUENLA_HAVE_AVX2_DISPATCH
  // The CPU is asked once.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (level == SimdLevel::Best && avx2) return ascii_run_avx2(p, n, stop);
#endif
#if defined(__SSE2__)
  if (level != SimdLevel::Scalar) return ascii_run_sse2(p, n, stop);
#endif
  return ascii_run_tail(p, 0, n, stop);
}

void append_lossy(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  while (!text.empty()) {
    const std::string_view chunk = text.substr(0, kCheckedChunk);
    // 0x80 as the stop byte: only the high bit ends the run.
    const std::size_t ascii = ascii_run_without(chunk, '\x80');
    out.append(chunk.substr(0, ascii));
    text.remove_prefix(ascii);
    if (ascii < chunk.size()) break;
  }
  if (!text.empty()) append_lossy_rest(out, text);
}

bool append_if_ascii_without(std::string& out, std::string_view text, char stop) {
  const std::size_t old_size = out.size();
  out.reserve(old_size + text.size());
  while (!text.empty()) {
    const std::string_view chunk = text.substr(0, kCheckedChunk);
    if (ascii_run_without(chunk, stop) != chunk.size()) {
      out.resize(old_size);
      return false;
    }
    out.append(chunk);
    text.remove_prefix(chunk.size());
  }
  return true;
}

bool copy_if_ascii_without(char* out, std::string_view text, char stop) noexcept {
  while (!text.empty()) {
    const std::string_view chunk = text.substr(0, kCheckedChunk);
    if (ascii_run_without(chunk, stop) != chunk.size()) return false;
    std::memcpy(out, chunk.data(), chunk.size());
    out += chunk.size();
    text.remove_prefix(chunk.size());
  }
  return true;
}

bool is_valid_utf8(std::string_view text) noexcept {
  if (text.size() >= kSimdFrom) return simdjson::validate_utf8(text.data(), text.size());
  return valid_utf8_prefix_words(text) == text.size();
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_lossy(std::string_view text) {
  const std::size_t valid = valid_utf8_prefix(text);
  if (valid == text.size()) return std::string(text);
  std::string out;
  // Room for a few replacements, each two bytes longer than one bad byte.
  out.reserve(text.size() + 8);
  append_lossy_from(out, text, valid);
  return out;
}

std::string_view decode_lossy_view(std::string_view text, std::string& scratch) {
  const std::size_t valid = valid_utf8_prefix(text);
  if (valid == text.size()) return text;
  scratch.clear();
  scratch.reserve(text.size() + 8);
  append_lossy_from(scratch, text, valid);
  return scratch;
}

std::size_t count_scalars(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t ascii_end = skip_ascii(p, i, text.size());
    n += ascii_end - i;
    i = ascii_end;
    if (i == text.size()) break;
    i += decode_at(text, i).length;
    ++n;
  }
  return n;
}

bool is_char_boundary(std::string_view text, std::size_t pos) noexcept {
  if (pos == 0 || pos >= text.size()) return pos <= text.size();
  return !is_continuation(static_cast<unsigned char>(text[pos]));
}

std::size_t incomplete_suffix_length(std::string_view text) noexcept {
  // A character is at most 4 bytes, so only the last 3 can start one that is
  // still incomplete.
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const std::size_t start = n - back;
    const auto b = static_cast<unsigned char>(text[start]);
    if (is_continuation(b)) continue;
    const LeadInfo info = lead_info(b);
    if (info.length <= back) return 0;
    // Incomplete only if what is there is a valid beginning.
    const DecodedScalar d = decode_at(text, start);
    return (!d.valid && d.length == back) ? back : 0;
  }
  return 0;
}

}  // namespace quenla::util
