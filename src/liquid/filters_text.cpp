// The text filters: case, escaping, URL and base64 coding, slicing and
// truncation, splitting, stripping, replacing and joining of texts.
#include "liquid/filters_common.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "liquid/ops.h"
#include "liquid/renderer.h"
#include "util/case_map.h"
#include "util/utf8.h"

namespace quenla::liquid {
namespace {

Value case_impl(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st,
                util::Case first, util::Case rest) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  const Text text(in, st);
  if (st.failed()) return {};
  // Both cases go to map_case. capitalize maps the first character to title case and the rest to
  // lower case.
  return text_result(util::map_case(text.view(), first, rest), st);
}
Value f_downcase(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return case_impl(in, c, a, k, st, util::Case::Lower, util::Case::Lower);
}
Value f_upcase(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return case_impl(in, c, a, k, st, util::Case::Upper, util::Case::Upper);
}
Value f_capitalize(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return case_impl(in, c, a, k, st, util::Case::Title, util::Case::Lower);
}

// Only these five characters change. Every other byte, including the bytes of multibyte
// characters, is copied as it is.
void escape_char(std::string& out, char ch) {
  switch (ch) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += ch;
  }
}

// Length of an entity ("&name;" or "&#123;") starting at s[i], or 0.
std::size_t entity_length(std::string_view s, std::size_t i) {
  // Example: in "&amp;x" at i = 0, j runs over "amp" to the ';' at 4, giving 5. "&#;" gives 0
  // because no digit follows the '#'.
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    const std::size_t start = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j == start) return 0;
  } else {
    const std::size_t start = j;
    while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
    if (j == start) return 0;
  }
  return j < s.size() && s[j] == ';' ? j + 1 - i : 0;
}

// HTML escaping; `once` leaves existing entities alone. Runs of plain text
// are copied whole. Stops once the result is longer than `max_bytes`.
std::string escape_html(std::string_view s, bool once, std::size_t max_bytes) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  // The size is checked once per run and escape, so the output can pass max_bytes by one step.
  // text_result then fails it on size.
  while (i < s.size() && out.size() <= max_bytes) {
    // find_first_of jumps to the next special character, so a plain run is appended in one call.
    const std::size_t special = s.find_first_of("&<>\"'", i);
    const std::size_t run_end = special == std::string_view::npos ? s.size() : special;
    out.append(s, i, run_end - i);
    if (run_end == s.size()) break;
    i = run_end + 1;
    // With `once`, a complete entity is copied and the scan resumes after it. "&amp;" stays as it
    // is, while "& b" becomes "&amp; b".
    if (once && s[run_end] == '&') {
      if (const std::size_t n = entity_length(s, run_end)) {
        out.append(s, run_end, n);
        i = run_end + n;
        continue;
      }
    }
    escape_char(out, s[run_end]);
  }
  return out;
}

Value f_escape(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  // escape returns nil for nil, while escape_once has no such check and lets Text print nil.
  if (!arity(c, a, k, 0, 0, st) || in.is_nil()) return {};
  const Text text(in, st);
  if (st.failed()) return {};
  return text_result(escape_html(text.view(), false, st.text_room()), st);
}

Value f_escape_once(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  const Text text(in, st);
  if (st.failed()) return {};
  return text_result(escape_html(text.view(), true, st.text_room()), st);
}

Value f_url_encode(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 0, st) || in.is_nil()) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  const Text text(in, st);
  if (st.failed()) return {};
  const std::size_t room = st.text_room();
  std::string out;
  for (unsigned char ch : text.view()) {
    // Letters, digits and "_.-~" pass unchanged, a space becomes '+', and every other byte is
    // percent-coded in uppercase hex. Example: "a b/" gives "a+b%2F".
    if (std::isalnum(ch) || ch == '_' || ch == '.' || ch == '-' || ch == '~') {
      out += static_cast<char>(ch);
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
    // The loop stops once the output passes the room left; text_result then fails the render on
    // size.
    if (out.size() > room) break;
  }
  return text_result(std::move(out), st);
}

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

Value f_url_decode(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 0, st) || in.is_nil()) return {};
  const Text text(in, st);
  if (st.failed()) return {};
  const std::string_view s = text.view();
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      // Example: "%2F" gives 2*16+15 = 47, the byte '/'.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  // Percent codes can produce any byte, so the decoded text is checked as UTF-8 before it becomes
  // a string.
  if (!util::is_valid_utf8(out)) {
    st.fail("url_decode: the decoded text is not valid UTF-8");
    return {};
  }
  return text_result(std::move(out), st);
}

std::string base64_encode(std::string_view s, bool url_safe) {
  // The two tables differ only in their last two characters.
  const char* table = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three bytes: 5 bytes reserve 8.
  out.reserve((s.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes makes 24 bits, read as four 6-bit indices into the table.
  for (; i + 2 < s.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(s[i]) << 16) |
                       (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One leftover byte gives two characters and "=="; two leftover bytes give three characters and
  // one '='. Example: "ab" encodes as "YWI=".
  if (i < s.size()) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < s.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Strict decoding; the URL-safe form also accepts missing padding.
std::optional<std::string> base64_decode(std::string_view s, bool url_safe) {
  std::string padded(s);
  // URL-safe input may leave out its padding, so "YWI" is padded to "YWI=". The standard form must
  // already be a multiple of four.
  if (url_safe && padded.size() % 4 != 0) padded.append(4 - padded.size() % 4, '=');
  if (padded.size() % 4 != 0) return std::nullopt;
  auto val = [&](char ch) -> int {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == (url_safe ? '-' : '+')) return 62;
    if (ch == (url_safe ? '_' : '/')) return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < padded.size(); i += 4) {
    const bool last = i + 4 == padded.size();
    int v[4];
    int pads = 0;
    for (int j = 0; j < 4; ++j) {
      const char ch = padded[i + static_cast<std::size_t>(j)];
      // '=' is accepted only in the last group, at its third or fourth place. After a pad, any
      // other character rejects the input, so "YW=I" fails.
      if (ch == '=' && last && j >= 2) {
        v[j] = 0;
        ++pads;
        continue;
      }
      if (pads) return std::nullopt;
      v[j] = val(ch);
      if (v[j] < 0) return std::nullopt;
    }
    // The four 6-bit values make 24 bits, from which one to three bytes are taken by the pad
    // count. Example: "YWJ=" is rejected by the check below, because 'J' leaves a set bit that the
    // padding would drop, while "YWI=" decodes to "ab".
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pads < 2) out += static_cast<char>((n >> 8) & 255);
    if (pads < 1) out += static_cast<char>(n & 255);
    // Strict: the bits that padding drops must be zero.
    if ((pads == 2 && (n & 0xFFFF)) || (pads == 1 && (n & 0xFF))) return std::nullopt;
  }
  return out;
}

Value f_base64_encode(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  const Text text(in, st);
  // The encoded size is known in advance, so fits_text fails the render before a too-large text is
  // encoded.
  if (st.failed() || !fits_text((text.view().size() + 2) / 3 * 4, st)) return {};
  return text_result(base64_encode(text.view(), false), st);
}
Value f_base64_url_safe_encode(const Value& in, const FilterCall& c, Args a, Args k,
                               RenderState& st) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  const Text text(in, st);
  if (st.failed() || !fits_text((text.view().size() + 2) / 3 * 4, st)) return {};
  return text_result(base64_encode(text.view(), true), st);
}
Value decode64(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st,
               bool url_safe) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  const Text text(in, st);
  if (st.failed()) return {};
  auto r = base64_decode(text.view(), url_safe);
  // The decoded bytes must be valid UTF-8. Both failures give one message, naming the filter by
  // the name it was called with.
  if (!r || !util::is_valid_utf8(*r)) {
    st.fail("invalid base64 provided to " + std::string(c.name()));
    return {};
  }
  return text_result(std::move(*r), st);
}
Value f_base64_decode(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return decode64(in, c, a, k, st, false);
}
Value f_base64_url_safe_decode(const Value& in, const FilterCall& c, Args a, Args k,
                               RenderState& st) {
  return decode64(in, c, a, k, st, true);
}

// Byte offset of character `n` of `s` (s.size() when past the end).
std::size_t char_offset(std::string_view s, std::size_t n) {
  // Each step passes one lead byte and its continuation bytes. Example: char_offset("héllo", 2) is
  // 3, because é takes two bytes.
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return i;
}

Value f_slice(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 1, 2, st)) return {};
  std::int64_t offset = to_integer(a[0], st);
  // Without a length, or with nil, one item or character is taken.
  const std::int64_t length = a.size() > 1 && !a[1].is_nil() ? to_integer(a[1], st) : 1;
  if (st.failed()) return {};
  const bool is_array = in.type() == Value::Type::Array;
  // An array is read by index and its Text is made from nil. Any other input is read as text, and
  // its size is counted in characters, not bytes.
  const Text text(is_array ? Value() : in, st);
  if (st.failed()) return {};
  const std::string_view s = text.view();
  const auto size = static_cast<std::int64_t>(is_array ? in.size() : char_count(s));
  // A negative offset counts from the end: "hello" | slice: -3, 2 gives offset 2, end 4, and so
  // "ll".
  if (offset < 0) offset += size;
  if (offset < 0 || offset > size || length < 0)
    return is_array ? Value::array({}) : Value::string("");
  // The length is compared with what remains instead of being added, so a very large length cannot
  // overflow offset + length.
  const std::int64_t end = std::min(size, length > size - offset ? size : offset + length);
  if (is_array) {
    Array out;
    for (std::int64_t i = offset; i < end; ++i) out.push_back(in.at(static_cast<std::size_t>(i)));
    return array_result(std::move(out), st);
  }
  const std::size_t b = char_offset(s, static_cast<std::size_t>(offset));
  const std::size_t e = char_offset(s, static_cast<std::size_t>(end));
  return text_result(std::string(s.substr(b, e - b)), st);
}

Value f_truncate(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 2, st) || in.is_nil()) return {};
  const Text text(in, st);
  const std::int64_t length = a.size() > 0 ? to_integer(a[0], st) : 50;
  const Text ellipsis(a.size() > 1 ? a[1] : Value::string("..."), st);
  if (st.failed()) return {};
  const std::string_view s = text.view();
  const auto n = static_cast<std::int64_t>(char_count(s));
  // Text of at most `length` characters is returned unchanged.
  if (n <= length) return unchanged(in, text, st);
  // The ellipsis counts toward the length: "hello world" | truncate: 8 keeps 8 - 3 = 5 characters
  // and gives "hello...". A longer ellipsis leaves no characters and gives only the ellipsis.
  std::int64_t keep = length - static_cast<std::int64_t>(char_count(ellipsis.view()));
  if (keep < 0) keep = 0;
  std::string out(s.substr(0, char_offset(s, static_cast<std::size_t>(keep))));
  out += ellipsis.view();
  return text_result(std::move(out), st);
}

// Words of `s` split on runs of white space, leading white space skipped.
std::vector<std::string_view> words_of(std::string_view s, std::size_t max_words = SIZE_MAX) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size() && out.size() < max_words) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i == s.size()) break;
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

Value f_truncatewords(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 2, st) || in.is_nil()) return {};
  const Text text(in, st);
  std::int64_t words = a.size() > 0 ? to_integer(a[0], st) : 15;
  const Text ellipsis(a.size() > 1 ? a[1] : Value::string("..."), st);
  if (st.failed()) return {};
  // A count of zero or less keeps one word.
  if (words <= 0) words = 1;
  const auto list =
      words_of(text.view(), static_cast<std::size_t>(std::min<std::int64_t>(words, 1 << 30)) + 1);
  if (static_cast<std::int64_t>(list.size()) <= words) return unchanged(in, text, st);
  std::string out;
  // The extra word is dropped, and the words are rejoined with single spaces, so other white space
  // is lost. Example: "a b  c" | truncatewords: 2 gives "a b...".
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    if (i) out += ' ';
    out += list[i];
  }
  out += ellipsis.view();
  return text_result(std::move(out), st);
}

Value f_split(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 1, 1, st)) return {};
  const Text text(in, st);
  const Text separator(a[0], st);
  if (st.failed()) return {};
  const std::string_view s = text.view(), sep = separator.view();
  Array out;
  // Every item costs far more than its text, so items are counted and paid
  // for as they are made.
  auto room = [&] { return st.check_items(out.size() + 1) && st.charge_items(1); };
  // A single-space separator splits on runs of white space and drops empty words. One word past
  // the item limit is read, so room() fails the render when there are too many.
  if (sep == " ") {
    const std::size_t max_items = st.limits.max_array_items;
    for (std::string_view w : words_of(s, max_items < SIZE_MAX ? max_items + 1 : max_items)) {
      if (!room()) return {};
      out.push_back(Value::string(std::string(w)));
    }
  } else if (sep.empty()) {
    for (std::size_t i = 0; i < s.size();) {
      if (!room()) return {};
      const std::size_t n = char_offset(s.substr(i), 1);
      out.push_back(Value::string(std::string(s.substr(i, n))));
      i += n;
    }
  } else {
    std::size_t start = 0;
    for (;;) {
      if (!room()) return {};
      // find_text takes `st`, and a failure it records ends the split.
      const std::size_t at = find_text(s, sep, start, st);
      if (st.failed()) return {};
      out.push_back(Value::string(
          std::string(s.substr(start, at == std::string::npos ? std::string::npos : at - start))));
      if (at == std::string::npos) break;
      start = at + sep.size();
    }
    while (!out.empty() && out.back().str().empty()) out.pop_back();
  }
  // Each item was already checked and charged as it was made, so array_result is not used here.
  return Value::array(std::move(out));
}

Value strip_impl(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st, bool left,
                 bool right) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  const Text text(in, st);
  if (st.failed()) return {};
  std::string_view v = text.view();
  if (left)
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  if (right)
    while (!v.empty() && (is_space(v.back()) || v.back() == '\0')) v.remove_suffix(1);
  // When nothing was stripped, the input is returned as it is; otherwise a view of the input's own
  // text is borrowed when part_of allows.
  if (v.size() == text.view().size()) return unchanged(in, text, st);
  return part_of(in, text, v, st);
}
Value f_strip(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return strip_impl(in, c, a, k, st, true, true);
}
Value f_lstrip(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return strip_impl(in, c, a, k, st, true, false);
}
Value f_rstrip(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return strip_impl(in, c, a, k, st, false, true);
}

Value f_strip_html(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  const Text text(in, st);
  if (st.failed()) return {};
  const std::string_view s = text.view();
  // Blocks first (script, comment, style with their content), then any tag.
  static constexpr std::string_view kOpen[] = {"<script", "<!--", "<style"};
  static constexpr std::string_view kClose[] = {"</script>", "-->", "</style>"};
  // A flag per block kind: once an opener has no closer, later openers of that kind are not
  // searched again, and they remain as text for the tag pass.
  bool closer_missing[3] = {false, false, false};
  std::string blocks_removed;
  blocks_removed.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      blocks_removed.append(s, i);
      break;
    }
    blocks_removed.append(s, i, lt - i);
    i = lt;
    bool removed = false;
    for (int b = 0; b < 3 && !removed; ++b) {
      // compare reads at most to the end of `s`, so an opener cut short at the end simply does not
      // match.
      if (closer_missing[b] || s.compare(i, kOpen[b].size(), kOpen[b]) != 0) continue;
      const std::size_t close = s.find(kClose[b], i + kOpen[b].size());
      if (close == std::string_view::npos) {
        closer_missing[b] = true;
        continue;
      }
      // The whole block is dropped, content and closer included, and the scan resumes after the
      // closer.
      i = close + kClose[b].size();
      removed = true;
    }
    // A '<' that starts no block is copied, and the scan moves on by one byte.
    if (!removed) blocks_removed += s[i++];
  }
  // The first pass is charged by the size of its result before the tag pass reads it.
  if (!st.charge(blocks_removed.size())) return {};
  // Then every tag; after a '<' that nothing closes, the rest is text.
  const std::string_view t = blocks_removed;
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t lt = t.find('<', i);
    // A tag runs from a '<' to the next '>'. Example: "a<b>c<d" gives "ac<d", since the last '<'
    // has no '>' after it.
    const std::size_t gt = lt == std::string_view::npos ? lt : t.find('>', lt + 1);
    if (gt == std::string_view::npos) {
      out.append(t, i);
      break;
    }
    out.append(t, i, lt - i);
    // The tag is dropped with both brackets.
    i = gt + 1;
  }
  return text_result(std::move(out), st);
}

// Replaces every "\r\n" and "\n" with `with`.
Value newline_impl(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st,
                   std::string_view with) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  const Text text(in, st);
  if (st.failed()) return {};
  const std::string_view s = text.view();
  const std::size_t room = st.text_room();
  std::string out;
  // The loop stops once the output passes the room left; text_result then fails the render on
  // size.
  for (std::size_t i = 0; i < s.size() && out.size() <= room;) {
    const std::size_t nl = s.find('\n', i);
    if (nl == std::string_view::npos) {
      out.append(s, i);
      break;
    }
    // A "\r" right before the "\n" goes with it.
    out.append(s, i, nl - i - (nl > i && s[nl - 1] == '\r')).append(with);
    i = nl + 1;
  }
  return text_result(std::move(out), st);
}
Value f_strip_newlines(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return newline_impl(in, c, a, k, st, "");
}
Value f_newline_to_br(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return newline_impl(in, c, a, k, st, "<br />\n");
}

// Replaces occurrences of `from` with `to`: all, the first or the last. An
// empty `from` matches before every character and at the end. Nullopt when
// nothing matches, or after a failure.
std::optional<std::string> replace_text(std::string_view s, std::string_view from,
                                        std::string_view to, int which, RenderState& st) {
  // Where to search after a match at `p`: the last match is the last start
  // of `from`, overlapping or not.
  const auto next = [&](std::size_t p) { return p + (which == 2 ? 1 : from.size()); };
  // The matches are counted first, so that the result is paid for before it
  // is built.
  std::size_t matches = 0, first = std::string_view::npos, last = first;
  if (from.empty()) {
    // An empty `from` matches n + 1 times in a text of n characters for replace, and at the start
    // or end for the others. Example: "ab" | replace: "", "-" gives "-a-b-".
    matches = which == 0 ? char_count(s) + 1 : 1;
    first = 0;
    last = s.size();
  } else {
    for (std::size_t p = find_text(s, from, 0, st); p != std::string_view::npos;
         p = find_text(s, from, next(p), st)) {
      if (matches++ == 0) first = p;
      last = p;
      if (which == 1) break;
    }
    if (st.failed() || matches == 0) return std::nullopt;
    // replace_last makes exactly one replacement, however many starts were found.
    if (which == 2) matches = 1;
  }
  // The size of the result, in integers (SIZE_MAX when it would not fit):
  // the matches never overlap, so they cover at most the whole text.
  std::size_t added = 0, size = 0;
  // Example: "a-b-c" with "-" replaced by "+=" has two matches, so the size is 5 - 2 + 4 = 7.
  if (__builtin_mul_overflow(matches, to.size(), &added) ||
      __builtin_add_overflow(s.size() - matches * from.size(), added, &size))
    size = SIZE_MAX;
  // SIZE_MAX never fits, so a size that overflows fails the render here.
  if (!fits_text(size, st)) return std::nullopt;
  std::string out;
  out.reserve(size);
  if (which != 0 || from.empty()) {
    if (which == 0) {
      // Around every character: one pass, no search.
      for (std::size_t i = 0; i < s.size();) {
        out += to;
        const std::size_t n = char_offset(s.substr(i), 1);
        out.append(s, i, n);
        i += n;
      }
      out += to;
      return out;
    }
    // Only one replacement is made here. With an empty `from`, replace_first puts `to` at the
    // start and replace_last at the end: "ab" | replace_last: "", "-" gives "ab-".
    const std::size_t at = which == 1 ? first : last;
    out.append(s, 0, at).append(to).append(s.substr(at + from.size()));
    return out;
  }
  std::size_t start = 0;
  // Replacing all starts at the first match found while counting and searches the text again from
  // there.
  for (std::size_t p = first; p != std::string_view::npos; p = find_text(s, from, next(p), st)) {
    out.append(s, start, p - start).append(to);
    start = p + from.size();
  }
  if (st.failed()) return std::nullopt;
  out.append(s, start);
  return out;
}

Value replace_impl(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st, int which,
                   bool remove) {
  if (!arity(c, a, k, 1, remove ? 1 : 2, st)) return {};
  const Text text(in, st);
  const Text from(a[0], st);
  // remove passes an empty `to`, and its arity allows only the one argument.
  const Text to(!remove && a.size() > 1 ? a[1] : Value::borrowed_string({}), st);
  if (st.failed()) return {};
  auto r = replace_text(text.view(), from.view(), to.view(), which, st);
  if (st.failed()) return {};
  // When nothing matched, the input comes back as it is.
  if (!r) return unchanged(in, text, st);
  return text_result(std::move(*r), st);
}
Value f_replace(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return replace_impl(in, c, a, k, st, 0, false);
}
Value f_replace_first(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return replace_impl(in, c, a, k, st, 1, false);
}
Value f_replace_last(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return replace_impl(in, c, a, k, st, 2, false);
}
Value f_remove(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return replace_impl(in, c, a, k, st, 0, true);
}
Value f_remove_first(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return replace_impl(in, c, a, k, st, 1, true);
}
Value f_remove_last(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  return replace_impl(in, c, a, k, st, 2, true);
}

Value join_texts(const Value& first, const Value& second, RenderState& st) {
  // Strings are read in place, so that only the result is built.
  std::string first_text, second_text;
  // A non-string is printed into a local buffer that lives until the function returns, so its view
  // stays valid while the result is built.
  const std::string_view a = first.is_string() ? first.str() : (first_text = to_text(first, st));
  const std::string_view b =
      second.is_string() ? second.str() : (second_text = to_text(second, st));
  // The size is checked before the result is built, so an oversized join fails before any
  // allocation.
  if (!fits_text(a.size() + b.size(), st)) return {};
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a).append(b);
  return text_result(std::move(s), st);
}

Value f_append(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 1, 1, st)) return {};
  return join_texts(in, a[0], st);
}
Value f_prepend(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 1, 1, st)) return {};
  return join_texts(a[0], in, st);
}

Value f_size(const Value& in, const FilterCall& c, Args a, Args k, RenderState& st) {
  if (!arity(c, a, k, 0, 0, st)) return {};
  switch (in.type()) {
    case Value::Type::String:
      // The bytes are charged, but the size is counted in characters.
      if (!st.charge(in.str().size())) return {};
      return Value::integer(static_cast<std::int64_t>(char_count(in.str())));
    case Value::Type::Array:
    case Value::Type::Range:
      // A range's size is its item count, read without building the items.
      return Value::integer(static_cast<std::int64_t>(in.size()));
    case Value::Type::Object:
      return Value::integer(static_cast<std::int64_t>(in.object_size()));
    default:
      // Every other type gives 0.
      return Value::integer(0);
  }
}

constexpr FilterEntry kFilters[] = {
    {"append", f_append},
    {"base64_decode", f_base64_decode},
    {"base64_encode", f_base64_encode},
    {"base64_url_safe_decode", f_base64_url_safe_decode},
    {"base64_url_safe_encode", f_base64_url_safe_encode},
    {"capitalize", f_capitalize},
    {"downcase", f_downcase},
    {"escape", f_escape},
    {"escape_once", f_escape_once},
    {"h", f_escape},
    {"lstrip", f_lstrip},
    {"newline_to_br", f_newline_to_br},
    {"prepend", f_prepend},
    {"remove", f_remove},
    {"remove_first", f_remove_first},
    {"remove_last", f_remove_last},
    {"replace", f_replace},
    {"replace_first", f_replace_first},
    {"replace_last", f_replace_last},
    {"rstrip", f_rstrip},
    {"size", f_size},
    {"slice", f_slice},
    {"split", f_split},
    {"strip", f_strip},
    {"strip_html", f_strip_html},
    {"strip_newlines", f_strip_newlines},
    {"truncate", f_truncate},
    {"truncatewords", f_truncatewords},
    {"upcase", f_upcase},
    {"url_decode", f_url_decode},
    {"url_encode", f_url_encode},
};

}  // namespace

std::span<const FilterEntry> text_filters() {
  return kFilters;
}

// The given function is compared with each listed one, so only these nine answer true; every other
// filter answers false.
bool text_only_filter(FilterFn fn) {
  // Not the filters that stop early at text_room (their result depends on
  // the budget left) nor those that may return a part of their input.
  static constexpr FilterFn kTextOnly[] = {
      f_downcase,     f_upcase, f_capitalize,   f_replace,     f_replace_first,
      f_replace_last, f_remove, f_remove_first, f_remove_last,
  };
  for (FilterFn f : kTextOnly)
    if (f == fn) return true;
  return false;
}

}  // namespace quenla::liquid
