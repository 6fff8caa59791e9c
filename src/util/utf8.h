// UTF-8 helpers shared by the parser, the renderer and the front doors.
// Ill-formed input is read with the Unicode "maximal subpart" rule: every
// maximal ill-formed subsequence becomes exactly one U+FFFD.
//
// Every text that enters through the C interface and every write of the
// filter passes through these, so validation runs at memory speed: long
// texts through a SIMD validator, short ones with ASCII in blocks of 32
// bytes read as machine words and other characters by a short inline decode,
// and the scalar-by-scalar step only around ill-formed bytes.
// Tests: tests/util/utf8_test.cpp (the lossy reading against a plain
// scalar-by-scalar one over random and ill-formed bytes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenla::util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoding step. `length` is never 0 for a non-empty input: for a valid
// sequence it is the sequence's length, for an ill-formed one the length of
// its maximal subpart (at least 1), with `scalar` set to U+FFFD.
struct DecodedScalar {
  char32_t scalar;
  std::size_t length;
  bool valid;
};

// Decodes the scalar value starting at byte `pos` of `text`. Requires
// pos < text.size().
DecodedScalar decode_at(std::string_view text, std::size_t pos) noexcept;

// Bytes of `text` in front of its first ill-formed sequence: text.size()
// when the whole text is well-formed. A truncated sequence at the end counts
// as ill-formed.
std::size_t valid_utf8_prefix(std::string_view text) noexcept;
// The same, read word by word without the SIMD validator: for short texts,
// and to find where an ill-formed sequence starts.
std::size_t valid_utf8_prefix_words(std::string_view text) noexcept;

// True when `text` is well-formed UTF-8 (no surrogates, no overlongs, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// `text` with each maximal ill-formed subsequence replaced by U+FFFD. Returns
// the input unchanged (as a copy) when it is valid.
std::string decode_lossy(std::string_view text);

// Appends the lossy reading of `text` to `out`. ASCII is checked 16 KiB at
// a time as it is copied, which costs little more than the copy; the rest
// from the first other byte on is read as decode_lossy reads it.
void append_lossy(std::string& out, std::string_view text);

// The same reading without a copy of valid text: `text` itself when it is
// valid, else `scratch` filled with the lossy reading. The view lives as long
// as both `text` and `scratch`.
std::string_view decode_lossy_view(std::string_view text, std::string& scratch);

// Length of the longest prefix of `text` made of ASCII bytes other than
// `stop`: such a prefix is valid UTF-8 of one character per byte. Reads 128
// bytes at a time with AVX2 where the CPU has it (asked once, at the first
// call), else 64 at a time with SSE2.
std::size_t ascii_run_without(std::string_view text, char stop) noexcept;

// Appends `text` to `out` when it is made of ASCII bytes other than `stop`,
// and returns whether it was; `out` is left as it was when not. Checks and
// copies 16 KiB at a time, so the copy reads what the check just read from
// the nearest cache: about a third faster than a check and a copy apart.
bool append_if_ascii_without(std::string& out, std::string_view text, char stop);

// The same into `out`, which has room for text.size() bytes: the bytes
// copied there are unspecified when it returns false.
bool copy_if_ascii_without(char* out, std::string_view text, char stop) noexcept;

// The widest code the CPU runs, or a narrower one: tests hold each to the
// same answers.
enum class SimdLevel { Scalar, Sse2, Best };
std::size_t ascii_run_without(std::string_view text, char stop, SimdLevel level) noexcept;

// Appends the lossy reading of the NUL-terminated `text` to `out` (what
// append_lossy appends for the bytes up to the NUL) and returns the number of
// bytes read, the NUL excluded. The end is found in the pass that checks the
// ASCII prefix, not in a pass of its own (see c_string_ascii_prefix).
std::size_t append_lossy_c_string(std::string& out, const char* text);

// Length of the prefix of the NUL-terminated `text` in front of its first NUL
// or non-ASCII byte. Reads aligned blocks of 16 or 32 bytes, as every strlen
// does: an aligned block never crosses a page, so the bytes it reads past the
// NUL (and in front of `text`) are readable, though not part of the text.
std::size_t c_string_ascii_prefix(const char* text) noexcept;
std::size_t c_string_ascii_prefix(const char* text, SimdLevel level) noexcept;

// The same pass, also telling where the last `stop` byte (ASCII, not NUL) of
// that prefix is: the prefix holds none from `clear_from` on (0 when it holds
// none at all). For a front door whose reader stops at that byte, so that the
// text is read once to learn both its end and what the reader may pass over.
struct CStringAsciiScan {
  std::size_t ascii = 0;       // bytes in front of the first NUL or non-ASCII byte
  std::size_t clear_from = 0;  // just after the last `stop` byte in front of `ascii`
};
CStringAsciiScan scan_c_string_ascii(const char* text, char stop) noexcept;
CStringAsciiScan scan_c_string_ascii(const char* text, char stop, SimdLevel level) noexcept;

// Appends the UTF-8 encoding of `scalar` (which must be a scalar value).
void append_utf8(std::string& out, char32_t scalar);

// Number of Unicode scalar values in `text`; an ill-formed subsequence counts
// as one (the U+FFFD it would decode to).
std::size_t count_scalars(std::string_view text) noexcept;

// True when byte position `pos` of `text` starts a character or is the end:
// pos == 0, pos == text.size(), or text[pos] is not a continuation byte.
bool is_char_boundary(std::string_view text, std::size_t pos) noexcept;

// Length in bytes of a trailing sequence that is a valid but incomplete start
// of a character (0 to 3): the bytes a streaming reader should wait for.
std::size_t incomplete_suffix_length(std::string_view text) noexcept;

}  // namespace quenla::util
