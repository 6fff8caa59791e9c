// Text helpers: see text.h.
#include "jinja/text.h"

#include <utf8proc.h>

#include "util/case_map.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quenla::jinja::text {

// Decodes the code point that starts at `pos` and moves `pos` past it; `pos` must be below
// s.size(). A stray continuation byte, a truncated sequence or a bad continuation byte is returned
// as its own byte value, and `pos` moves by one. So a one-byte step with a result of 0x80 or more
// marks an ill-formed byte. Overlong forms and surrogates are not rejected.
char32_t next_code_point(std::string_view s, size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return b;
  }
  // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For "é" (C3 A9), cp starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = b & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c & 0xC0) != 0x80) {
      ++pos;
      return b;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  pos += len;
  return cp;
}

// Writes one, two, three or four bytes by the code point's range. The lead byte carries the length
// marker, and each following byte carries six bits under 0x80.
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Counts every byte that is not a continuation byte (10xxxxxx).
size_t count_code_points(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The byte offset where each code point starts, then s.size(). So n code points give n + 1
// entries, and code point i spans offsets[i] to offsets[i+1]. An empty string gives {0}. The
// reserve is the most entries that any string can need.
std::vector<size_t> code_point_offsets(std::string_view s) {
  std::vector<size_t> offsets;
  offsets.reserve(s.size() + 1);
  for (size_t pos = 0; pos < s.size();) {
    offsets.push_back(pos);
    next_code_point(s, pos);
  }
  offsets.push_back(s.size());
  return offsets;
}

// The code points that split_lines breaks at: \n, \v, \f and \r, the separators 0x1C to 0x1E, NEL,
// and the line and paragraph separators.
bool is_line_break(char32_t cp) {
  return (cp >= 0x0A && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1E) || cp == 0x85 || cp == 0x2028 ||
         cp == 0x2029;
}

bool is_space(char32_t cp) {
  return is_line_break(cp) || cp == 0x09 || cp == 0x1F || cp == 0x20 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// For ASCII, cp | 0x20 folds 'A'–'Z' onto 'a'–'z', so one range test covers both cases. Other code
// points count when their Unicode category is a letter (Lu through Lo) or a number (Nd through
// No).
bool is_alpha_numeric(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
         (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

bool is_word(char32_t cp) {
  return cp == '_' || is_alpha_numeric(cp);
}

namespace {

// Only upper, lower and title case letters count as cased. Digits and punctuation do not.
bool is_cased(char32_t cp) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT;
}

// `f` sees only well-formed code points. An ill-formed byte is copied unchanged without calling
// `f`, so a state kept by `f` (as in title) is not updated for it.
template <class F>
std::string map_code_points(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t cp = next_code_point(s, pos);
    if (pos - start == 1 && cp >= 0x80)
      out += s[start];  // ill-formed byte: kept as it is
    else
      append_utf8(f(cp), out);
  }
  return out;
}

}  // namespace

// Each stretch between two 'ß' is mapped whole, and each 'ß' becomes "SS". So "straße" gives
// "STRA", then "SS", then "E", which is "STRASSE".
std::string upper(std::string_view s) {
  // Python's full mapping upper-cases 'ß' to "SS"; the simple mapping would
  // give U+1E9E. That is the one special casing common text meets.
  constexpr std::string_view kSharpS = "\xC3\x9F";
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (size_t at = s.find(kSharpS); at != std::string_view::npos; at = s.find(kSharpS, start)) {
    out += util::map_case(s.substr(start, at - start), util::Case::Upper);
    out += "SS";
    start = at + kSharpS.size();
  }
  out += util::map_case(s.substr(start), util::Case::Upper);
  return out;
}
std::string lower(std::string_view s) {
  return util::map_case(s, util::Case::Lower);
}
std::string capitalize(std::string_view s) {
  return util::map_case(s, util::Case::Title, util::Case::Lower);
}
// A code point is title-cased when the one before it was not cased, else lowered. So "hello world"
// gives "Hello World", "they're" gives "They'Re" and "1st" gives "1St", since the apostrophe and
// the digit are not cased.
std::string title(std::string_view s) {
  bool prev_cased = false;
  return map_code_points(s, [&](char32_t c) {
    char32_t r = util::map_case(c, prev_cased ? util::Case::Lower : util::Case::Title);
    prev_cased = is_cased(c);
    return r;
  });
}

// A word starts after white space, '-' or an opening bracket, which are kept as they are. Its
// first code point is upper-cased and the rest lowered, so "foo-bar (baz)" gives "Foo-Bar (Baz)".
std::string title_words(std::string_view s) {
  bool word_start = true;
  return map_code_points(s, [&](char32_t c) {
    if (is_space(c) || c == '-' || c == '(' || c == '{' || c == '[' || c == '<') {
      word_start = true;
      return c;
    }
    char32_t r = util::map_case(c, word_start ? util::Case::Upper : util::Case::Lower);
    word_start = false;
    return r;
  });
}

namespace {

// `s` without the leading and/or trailing code points for which `drop` holds.
template <typename Pred>
std::string_view strip_where(std::string_view s, Pred drop, bool left, bool right) {
  // The result views `s`. From the right, the scan steps back over continuation bytes to where the
  // last code point starts. It stops without dropping when decoding from there does not end
  // exactly at `e`, so an ill-formed tail is kept.
  size_t b = 0, e = s.size();
  if (left) {
    while (b < e) {
      size_t p = b;
      if (!drop(next_code_point(s, p))) break;
      b = p;
    }
  }
  if (right) {
    while (e > b) {
      size_t start = e - 1;
      while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
      size_t p = start;
      if (!drop(next_code_point(s, p)) || p != e) break;
      e = start;
    }
  }
  return s.substr(b, e - b);
}

}  // namespace

std::string_view strip(std::string_view s, bool left, bool right) {
  return strip_where(
      s, [](char32_t c) { return is_space(c); }, left, right);
}

// The characters are decoded into a set that is searched linearly; an empty `chars` drops nothing
// and gives `s` whole.
std::string_view strip_chars(std::string_view s, std::string_view chars, bool left, bool right) {
  std::vector<char32_t> set;
  for (size_t p = 0; p < chars.size();) set.push_back(next_code_point(chars, p));
  auto in_set = [&](char32_t c) {
    for (char32_t x : set)
      if (x == c) return true;
    return false;
  };
  return strip_where(s, in_set, left, right);
}

// Runs of white space separate the parts, and leading or trailing white space makes no empty part,
// so an empty or all-space string gives none. A negative `max_split` means no limit. Once
// `max_split` parts are made, the rest from the next non-space becomes one part, trailing space
// kept: "a  b c " with 1 gives "a" and "b c ".
std::vector<std::string_view> split_whitespace(std::string_view s, int64_t max_split) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (true) {
    // skip white space
    while (pos < s.size()) {
      size_t p = pos;
      if (!is_space(next_code_point(s, p))) break;
      pos = p;
    }
    if (pos >= s.size()) break;
    if (max_split >= 0 && static_cast<int64_t>(parts.size()) >= max_split) {
      parts.push_back(s.substr(pos));
      break;
    }
    size_t start = pos;
    while (pos < s.size()) {
      size_t p = pos;
      if (is_space(next_code_point(s, p))) break;
      pos = p;
    }
    parts.push_back(s.substr(start, pos - start));
  }
  return parts;
}

// Empty parts are kept, and there is always at least one part: "a,,b" split on "," gives "a", ""
// and "b", and with `max_split` 1 gives "a" and ",b".
std::vector<std::string_view> split(std::string_view s, std::string_view sep, int64_t max_split) {
  std::vector<std::string_view> parts;
  // Most splits make a few parts: room for them at once, not by growth.
  parts.reserve(4);
  size_t pos = 0;
  while (max_split < 0 || static_cast<int64_t>(parts.size()) < max_split) {
    size_t found = s.find(sep, pos);
    if (found == std::string_view::npos) break;
    parts.push_back(s.substr(pos, found - pos));
    pos = found + sep.size();
  }
  parts.push_back(s.substr(pos));
  return parts;
}

// The parts hold no line breaks. A final break adds no empty line, so "a\r\nb\n" gives "a" and
// "b".
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0, pos = 0;
  while (pos < s.size()) {
    size_t cp_start = pos;
    char32_t cp = next_code_point(s, pos);
    if (!is_line_break(cp)) continue;
    lines.push_back(s.substr(start, cp_start - start));
    // \r\n is one break, not two.
    if (cp == '\r' && pos < s.size() && s[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

// Writes `f` as Python's repr does. to_chars without a precision gives the shortest digits that
// read back as `f`, and they are then laid out in fixed form for exponents from -4 to 15 and in
// exponent form beyond. For example, 100.0 comes as "1e+02" and is written "100.0"; 12345.678 as
// "1.2345678e+04", giving "12345.678"; 0.001 as "1e-03", giving "0.001".
void append_float(double f, std::string& out) {
  if (std::isnan(f)) {
    out += "nan";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  if (negative) out += '-';
  // 1e16, with exponent 16, is written "1e+16", and 1.5e-05 as "1.5e-05": the exponent always has
  // a sign and at least two digits.
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    } else {
      size_t int_len = static_cast<size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
      }
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
  }
}

// Quotes as Python's repr does: single quotes unless the text holds a single quote and no double
// one. The chosen quote and backslashes are escaped, as are \n, \r and \t. Other control
// characters and DEL are written as \xNN, as are C1 controls (0x80 to 0x9F) decoded from two
// bytes. Ill-formed bytes are copied as they are.
void append_string_repr(std::string_view s, std::string& out) {
  char quote = (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos)
                   ? '"'
                   : '\'';
  out += quote;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t cp = next_code_point(s, pos);
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0 && pos - start > 1)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += quote;
}

// Works byte by byte, which keeps UTF-8 intact: the five escaped characters are ASCII and never
// occur inside a multi-byte sequence. Quotes become numeric references.
void append_html_escaped(std::string_view s, std::string& out) {
  for (char c : s) {
    switch (c) {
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
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

std::string html_escaped(std::string_view s) {
  std::string out;
  append_html_escaped(s, out);
  return out;
}

// Taking the magnitude as -(i + 1) + 1 never negates the most negative Int itself, so it cannot
// overflow: for -5, -(−4) is 4 and 4 + 1 is 5. Digits are written backwards from the end of the
// buffer, which holds any 128-bit magnitude and its sign.
void append_int(Int i, std::string& out) {
  const bool negative = i < 0;
  unsigned __int128 u =
      negative ? static_cast<unsigned __int128>(-(i + 1)) + 1 : static_cast<unsigned __int128>(i);
  char buf[48];
  char* end = buf + sizeof buf;
  char* at = end;
  if (u <= UINT64_MAX) {
    // Every integer a template holds lies within [kIntMin, kIntMax]: its
    // digits come from 64-bit division, not from 128-bit library calls.
    for (uint64_t v = static_cast<uint64_t>(u);; v /= 10) {
      *--at = static_cast<char>('0' + v % 10);
      // The test comes after the digit is written, so zero is written as "0".
      if (v < 10) break;
    }
  } else {
    for (; u > 0; u /= 10) *--at = static_cast<char>('0' + static_cast<int>(u % 10));
  }
  if (negative) *--at = '-';
  out.append(at, static_cast<size_t>(end - at));
}

}  // namespace quenla::jinja::text
