// The tokenizer: see lexer.h.
#include "jinja/lexer.h"

#include <array>
#include <cstring>

#include "jinja/text.h"
#include "util/utf8.h"

namespace quenla::jinja {

namespace {

// The six ASCII white-space bytes. Inside a tag only these are skipped between tokens, while text
// around tags is stripped of Python white space by skip_space.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_name_start(char c) {
  // `c | 0x20` folds an ASCII capital onto its small letter, so one range check covers both cases.
  // Bytes at or above 0x80 never start a name.
  return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
// By byte: whether it may continue a name. Names are most of what an
// expression holds, so their bytes are told by one lookup each.
constexpr auto kNameChar = [] {
  // Built at compile time: a byte may continue a name only if it is an ASCII letter, a digit or
  // `_`.
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] =
        c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return table;
}();
bool is_name_char(char c) {
  return kNameChar[static_cast<unsigned char>(c)];
}
bool is_base_digit(char c, int base) {
  // Hex letters match in either case through the same `| 0x20` fold, so `0xAf` is read as hex.
  if (base == 16) return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
  if (base == 8) return c >= '0' && c <= '7';
  if (base == 2) return c == '0' || c == '1';
  return is_digit(c);
}
// The base that `0` followed by `c` starts, or 10.
int prefix_base(char c) {
  // The fold makes `0X`, `0O` and `0B` start the same bases as their small forms.
  switch (c | 0x20) {
    case 'x':
      return 16;
    case 'o':
      return 8;
    case 'b':
      return 2;
    default:
      return 10;
  }
}

// The value of an integer literal as lexed (with an optional base prefix and
// underscores); false when it does not fit.
bool decode_integer(std::string_view text, Int& out) {
  int base = 10;
  size_t i = 0;
  // A prefix counts only when at least one character follows it. number() never lexes a bare `0x`
  // as one literal, so this matches how the text was lexed.
  if (text.size() > 2 && text[0] == '0' && prefix_base(text[1]) != 10) {
    base = prefix_base(text[1]);
    i = 2;
  }
  Int v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') continue;
    // Letters can only be hex digits here, because number() admits only digits valid for the base.
    // For example, `F` gives (0x46|0x20) - 'a' + 10 = 15, so `0x1_F` decodes to 1*16 + 15 = 31.
    int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * base + d;
    // The value is checked after every digit, so decoding stops at the first digit that takes it
    // past kIntMax.
    if (v > kIntMax) return false;
  }
  out = v;
  return true;
}

// Skips Python white space (the `\s*` after a `-` end marker).
size_t skip_space(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    size_t p = pos;
    // Reads whole code points, so non-ASCII white space is skipped too. On a non-space character,
    // pos stays at that character's first byte.
    if (!text::is_space(text::next_code_point(s, p))) break;
    pos = p;
  }
  return pos;
}

bool all_space(std::string_view s) {
  return skip_space(s, 0) == s.size();
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Python's unicode-escape decoding of a literal's body.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash that is the literal's last byte is copied as it is.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      // A backslash before a newline joins the lines and writes nothing.
      case '\n':
        break;
      case '\\':
        out += '\\';
        break;
      case '\'':
        out += '\'';
        break;
      case '"':
        out += '"';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        char32_t cp = 0;
        size_t j = 0;
        // Reads up to n hex digits and stops early at a non-hex byte or at the end of the literal.
        for (; j < n && i + 1 + j < s.size() && hex_value(s[i + 1 + j]) >= 0; ++j)
          cp = cp * 16 + hex_value(s[i + 1 + j]);
        // Too few digits, or a code point past U+10FFFF, keeps the backslash and the letter. The
        // digits are then copied as plain text by the next iterations.
        if (j < n || cp > 0x10FFFF) {
          out += '\\';
          out += c;
        } else {
          text::append_utf8(cp, out);
          i += n;
        }
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          char32_t cp = 0;
          size_t j = 0;
          // Starts at s[i], the first octal digit itself, and reads at most three digits: `\101`
          // gives 65, which is `A`.
          for (; j < 3 && i + j < s.size() && s[i + j] >= '0' && s[i + j] <= '7'; ++j)
            cp = cp * 8 + (s[i + j] - '0');
          text::append_utf8(cp, out);
          // j is at least 1 here. Subtracting one leaves i on the last digit, and the loop's ++i
          // moves past it.
          i += j - 1;
        } else {
          out += '\\';
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

bool Lexer::fill(std::vector<Token>& out, size_t want) {
  // A lexical error is sticky: once failed_ is set, every later call returns false without lexing.
  if (failed_) return false;
  out_ = &out;
  while (!done_ && out.size() < want) {
    if (pos_ >= src_.size()) {
      emit(Tok::Eof, src_.size(), src_.size());
      done_ = true;
      break;
    }
    size_t p = pos_;
    char kind = 0;
    // A `{` not followed by `{`, `%` or `#` (for example in JSON text) is not a tag, and the
    // search continues past it.
    while ((p = src_.find('{', p)) != std::string_view::npos) {
      if (p + 1 < src_.size() && (src_[p + 1] == '{' || src_[p + 1] == '%' || src_[p + 1] == '#')) {
        kind = src_[p + 1];
        break;
      }
      ++p;
    }
    // No tag is left, so the rest of the source becomes one Data token. The next iteration then
    // emits Eof.
    if (kind == 0) {
      emit_data(pos_, src_.size());
      pos_ = src_.size();
      continue;
    }
    char sign =
        (p + 2 < src_.size() && (src_[p + 2] == '-' || src_[p + 2] == '+')) ? src_[p + 2] : 0;
    // The text before the tag is cut first so that its Data token precedes the tag's tokens.
    // lstrip_blocks applies to blocks and comments but not to `{{`.
    size_t text_end = left_strip(pos_, p, sign, kind != '{', line_starting_);
    emit_data(pos_, text_end);
    size_t inner = p + 2 + (sign ? 1 : 0);
    size_t after;
    bool ok;
    // Comments produce no tokens. A `{% raw %}` tag is recognised before ordinary block lexing, so
    // its body is never tokenized.
    if (kind == '#')
      ok = comment(p, inner, after);
    else if (kind == '%' && raw_begin(inner, after))
      ok = raw(p, after, after, line_starting_);
    else
      ok = tag(p, inner, kind, after);
    if (!ok) {
      failed_ = true;
      return false;
    }
    // Records whether the next text starts a line. left_strip needs this when that text holds no
    // newline of its own.
    line_starting_ = after > 0 && src_[after - 1] == '\n';
    pos_ = after;
  }
  return true;
}

bool Lexer::tag(size_t start, size_t inner, char kind, size_t& after) {
  bool is_var = kind == '{';
  emit(is_var ? Tok::VarBegin : Tok::BlockBegin, start, inner);
  const char close = is_var ? '}' : '%';
  const size_t n = src_.size();
  size_t q = inner;
  // The end marker is recognised only while no bracket is open. In `{{ {'a': 1}}}`, the first `}`
  // closes the dict and the next two end the tag.
  balance_.clear();
  while (true) {
    while (q < n && is_ascii_space(src_[q])) ++q;
    if (q >= n)
      return fail(is_var ? "unexpected end of template, expected '}}'"
                         : "unexpected end of template, expected '%}'",
                  start, q - start);
    if (balance_.empty()) {
      // `}}` or `%}`, possibly after a `-` (or, for blocks, `+`) marker.
      char c = src_[q];
      char marker = 0;
      size_t e = q;
      // A `+` before `}}` is not a marker, so in a variable tag it is lexed as an operator.
      if ((c == '-' || (c == '+' && !is_var)) && q + 2 < n && src_[q + 1] == close &&
          src_[q + 2] == '}') {
        marker = c;
        e = q + 1;
      }
      if (e + 1 < n && src_[e] == close && src_[e + 1] == '}') {
        emit(is_var ? Tok::VarEnd : Tok::BlockEnd, q, e + 2);
        // trim_blocks drops a newline only after block tags, so block_like is false for `}}`.
        after = after_end(e + 2, marker, !is_var);
        return true;
      }
    }
    // expression_token either consumes at least one byte or fails, so this loop always advances.
    if (!expression_token(q)) return false;
  }
}

bool Lexer::fail(std::string msg, size_t offset, size_t length) {
  error_ = LexError{std::move(msg), static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
  return false;
}

void Lexer::emit_data(size_t begin, size_t end) {
  // Tags that touch, or text stripped to nothing, produce no empty Data token.
  if (end > begin) emit(Tok::Data, begin, end);
}

// Where the text before a tag ends once the tag's whitespace control applies.
size_t Lexer::left_strip(size_t begin, size_t end, char sign, bool is_block,
                         bool line_starting) const {
  std::string_view t = src_.substr(begin, end - begin);
  // A `-` marker keeps only what text::strip leaves of the text before the tag.
  if (sign == '-') return begin + text::strip(t, false, true).size();
  if (sign == '+' || !opt_.lstrip_blocks || !is_block) return end;
  size_t nl = t.rfind('\n');
  size_t l_pos = nl == std::string_view::npos ? 0 : nl + 1;
  // lstrip_blocks removes only the white space between the line's start and the tag. That line
  // must start either after a newline in this text or at a line start (line_starting). For
  // example, "a\n  " before `{%` gives l_pos 2, and "a\n" is kept.
  if ((l_pos > 0 || line_starting) && l_pos < t.size() && all_space(t.substr(l_pos)))
    return begin + l_pos;
  return end;
}

// The position after a tag end marker: `-` strips following white space,
// `+` keeps everything, a plain end drops one newline under trim_blocks.
size_t Lexer::after_end(size_t end_pos, char marker, bool block_like) const {
  if (marker == '-') return skip_space(src_, end_pos);
  if (marker == '+' || !block_like || !opt_.trim_blocks) return end_pos;
  // Exactly one newline, and only when it immediately follows the end marker.
  if (end_pos < src_.size() && src_[end_pos] == '\n') return end_pos + 1;
  return end_pos;
}

bool Lexer::comment(size_t start, size_t inner, size_t& after) {
  // The first `#}` ends the comment, so comments do not nest.
  size_t e = src_.find("#}", inner);
  if (e == std::string_view::npos) return fail("Missing end of comment tag", start, 2);
  // `e > inner` keeps an opening marker from also being read as the closing one. In `{#-#}`, the
  // `-` belongs to `{#-`.
  char marker = (e > inner && (src_[e - 1] == '-' || src_[e - 1] == '+')) ? src_[e - 1] : 0;
  after = after_end(e + 2, marker, true);
  return true;
}

// Recognises `raw -%}` / `raw %}` after a block start.
bool Lexer::raw_begin(size_t inner, size_t& after) {
  size_t q = inner;
  while (q < src_.size() && is_ascii_space(src_[q])) ++q;
  // `raw` must be followed, after any spaces, by `-%}` or `%}`. Otherwise the tag is lexed as an
  // ordinary block.
  if (src_.compare(q, 3, "raw") != 0) return false;
  q += 3;
  while (q < src_.size() && is_ascii_space(src_[q])) ++q;
  if (src_.compare(q, 3, "-%}") == 0) {
    after = skip_space(src_, q + 3);
    return true;
  }
  if (src_.compare(q, 2, "%}") == 0) {
    after = q + 2;
    return true;
  }
  return false;
}

bool Lexer::raw(size_t start, size_t body, size_t& after, bool& line_starting) {
  size_t p = body;
  // Every `{%` is checked for `endraw` with optional markers and spaces. Any other `{%` inside the
  // body stays text.
  while ((p = src_.find("{%", p)) != std::string_view::npos) {
    size_t q = p + 2;
    char sign = (q < src_.size() && (src_[q] == '-' || src_[q] == '+')) ? src_[q] : 0;
    if (sign) ++q;
    while (q < src_.size() && is_ascii_space(src_[q])) ++q;
    if (src_.compare(q, 6, "endraw") == 0) {
      q += 6;
      while (q < src_.size() && is_ascii_space(src_[q])) ++q;
      char marker = 0;
      if (q < src_.size() && (src_[q] == '-' || src_[q] == '+')) marker = src_[q++];
      if (src_.compare(q, 2, "%}") == 0) {
        // The body becomes a single Data token, trimmed by the endraw tag's own sign. No tokens
        // are emitted for the raw and endraw tags themselves.
        emit_data(body, left_strip(body, p, sign, true, false));
        after = after_end(q + 2, marker, true);
        line_starting = false;
        return true;
      }
    }
    p += 2;
  }
  // The error span runs from the raw tag's start to the start of its body.
  return fail("Missing end of raw directive", start, body - start);
}

bool Lexer::expression_token(size_t& q) {
  char c = src_[q];
  size_t start = q;
  if (is_name_start(c)) {
    while (q < src_.size() && is_name_char(src_[q])) ++q;
    emit(Tok::Name, start, q);
    return true;
  }
  if (is_digit(c)) return number(q);
  if (c == '\'' || c == '"') return string_literal(q);
  // Only these bytes start an operator of two.
  const bool may_pair = c == '/' || c == '*' || c == '=' || c == '!' || c == '<' || c == '>';
  // Two-character operators are tried first, so `**` is Pow rather than two Stars and `<=` is Le
  // rather than Lt followed by Assign.
  if (may_pair && q + 1 < src_.size()) {
    Op two = op_code(src_.substr(q, 2));
    if (two != Op::None) {
      q += 2;
      emit(Tok::Op, start, q, two);
      return true;
    }
  }
  Op op = op_code(src_.substr(q, 1));
  if (op == Op::None) {
    // The whole character, when it is more than a byte.
    const std::size_t n = util::decode_at(src_, q).length;
    return fail("unexpected char '" + std::string(src_.substr(q, n)) + "'", q, n);
  }
  if (c == '(' || c == '[' || c == '{') {
    // Each opening bracket pushes the closer it expects, which keeps nesting exact: `{{ (] }}`
    // fails at `]`.
    balance_.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
  } else if (c == ')' || c == ']' || c == '}') {
    if (balance_.empty() || balance_.back() != c)
      return fail(std::string("unexpected '") + c + "'", q, 1);
    balance_.pop_back();
  }
  ++q;
  emit(Tok::Op, start, q, op);
  return true;
}

bool Lexer::digits(size_t& q, int base) {
  size_t begin = q;
  // An underscore counts only between two digits of the base. In `1__0`, the first `_` is followed
  // by `_`, so the digits stop after `1`.
  while (q < src_.size() &&
         (is_base_digit(src_[q], base) ||
          (src_[q] == '_' && q > begin && q + 1 < src_.size() && is_base_digit(src_[q + 1], base))))
    ++q;
  return q > begin;
}

bool Lexer::number(size_t& q) {
  size_t start = q;
  int base = 10;
  if (src_[q] == '0' && q + 1 < src_.size()) {
    base = prefix_base(src_[q + 1]);
    if (base != 10) {
      size_t d = q + 2;
      // A prefix with no digit after it falls back to base 10. `0x` then lexes as the integer `0`
      // followed by the name `x`.
      if (!digits(d, base))
        base = 10;
      else
        q = d;
    }
  }
  bool is_float = false;
  if (base == 10) {
    digits(q, 10);
    // A dot makes a float only when a digit follows it, so in `1.` the dot is left to be lexed as
    // an operator.
    if (q + 1 < src_.size() && src_[q] == '.' && is_digit(src_[q + 1])) {
      ++q;
      digits(q, 10);
      is_float = true;
    }
    // An exponent is taken only when digits follow it. In `1e`, the `e` is left for a name token.
    if (q < src_.size() && (src_[q] | 0x20) == 'e') {
      size_t e = q + 1;
      if (e < src_.size() && (src_[e] == '+' || src_[e] == '-')) ++e;
      if (digits(e, 10)) {
        q = e;
        is_float = true;
      }
    }
  }
  Int v;
  // Only integers are range-checked here. integer_value relies on this check when it decodes the
  // token again.
  if (!is_float && !decode_integer(src_.substr(start, q - start), v))
    return fail("integer literal too large", start, q - start);
  emit(is_float ? Tok::Float : Tok::Integer, start, q);
  return true;
}

bool Lexer::string_literal(size_t& q) {
  size_t start = q;
  char quote = src_[q++];
  bool escaped = false;
  size_t body = q;
  while (q < src_.size() && src_[q] != quote) {
    // A backslash skips the next byte, so an escaped quote does not end the literal.
    if (src_[q] == '\\') {
      escaped = true;
      ++q;
    }
    ++q;
  }
  // An unterminated literal is reported at its opening quote, with length 1.
  if (q >= src_.size()) return fail("unexpected end of string literal", start, 1);
  std::string_view raw = src_.substr(body, q - body);
  ++q;
  Token& t = emit(Tok::String, start, q);
  // The token's text becomes the body without its quotes. Its offset and length still cover the
  // whole literal.
  t.text = raw;
  if (escaped) {
    std::string decoded = unescape(raw);
    // The decoded value is copied into the arena so the token's view outlives `decoded`.
    char* kept = static_cast<char*>(arena_.allocate(decoded.size() + 1, 1));
    std::memcpy(kept, decoded.data(), decoded.size());
    t.text = std::string_view(kept, decoded.size());
  }
  return true;
}

Int integer_value(const Token& t) {
  Int v = 0;
  // The result of decode_integer is ignored, because number() already rejected literals that do
  // not fit.
  decode_integer(t.text, v);
  return v;
}

double float_value(const Token& t) {
  std::string digits;
  // strtod does not accept underscores, so they are removed first: `1_000.5` becomes `1000.5`.
  for (char c : t.text)
    if (c != '_') digits += c;
  return std::strtod(digits.c_str(), nullptr);
}

}  // namespace quenla::jinja
