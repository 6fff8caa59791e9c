// Text helpers of the Jinja engine: UTF-8 walking, Python's notion of white
// space and line breaks, Unicode case mapping and Python's number formatting.
// Tests: tests/differential/jinja/core.txt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/value.h"

namespace quenla::jinja::text {

// Decodes the code point at `pos` and advances `pos`; an ill-formed byte
// decodes as itself (as U+FFFD would be wrong for byte offsets) and moves one.
char32_t next_code_point(std::string_view s, size_t& pos);
void append_utf8(char32_t cp, std::string& out);
size_t count_code_points(std::string_view s);
// Byte offsets of every code point start, plus s.size() at the end.
std::vector<size_t> code_point_offsets(std::string_view s);
bool is_ascii(std::string_view s);

// Python's str.isspace() for one code point.
bool is_space(char32_t cp);
// Python's str.splitlines() line boundaries.
bool is_line_break(char32_t cp);
// Letters, digits and underscore, as Python's \w.
bool is_word(char32_t cp);
bool is_alpha_numeric(char32_t cp);

std::string_view strip(std::string_view s, bool left, bool right);
std::string_view strip_chars(std::string_view s, std::string_view chars, bool left, bool right);

std::string upper(std::string_view s);
std::string lower(std::string_view s);
// Python's str.capitalize() and str.title().
std::string capitalize(std::string_view s);
std::string title(std::string_view s);
// jinja2's title filter: every word upper-cased at its start and lowered
// after, words beginning after white space, '-' and opening brackets.
std::string title_words(std::string_view s);

// Python's str.split() with no separator (runs of white space), limited to
// `max_split` splits when that is not negative.
std::vector<std::string_view> split_whitespace(std::string_view s, int64_t max_split);
std::vector<std::string_view> split(std::string_view s, std::string_view sep, int64_t max_split);
std::vector<std::string_view> split_lines(std::string_view s);

// Python's repr() of a float and of a string; decimal text of an integer.
void append_float(double f, std::string& out);
void append_string_repr(std::string_view s, std::string& out);
void append_int(Int i, std::string& out);

// `s` with & < > " ' as HTML character references (jinja2's escape).
void append_html_escaped(std::string_view s, std::string& out);
std::string html_escaped(std::string_view s);

}  // namespace quenla::jinja::text
