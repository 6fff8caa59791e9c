// The tokenizer: see lexer.h.
#include "jinja/lexer.h"

#include <cstring>

#include "jinja/text.h"

namespace quenla::jinja {

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_name_start(char c) {
  return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
bool is_name_char(char c) {
  return is_name_start(c) || is_digit(c);
}

// Skips Python white space (the `\s*` after a `-` end marker).
size_t skip_space(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    size_t p = pos;
    if (!text::is_space(text::next_code_point(s, p))) break;
    pos = p;
  }
  return pos;
}

bool all_space(std::string_view s) {
  return skip_space(s, 0) == s.size();
}

class Lexer {
 public:
  Lexer(std::string_view src, const LexOptions& opt, std::vector<Token>& tokens,
        std::deque<std::string>& strings, LexError& error)
      : src_(src), opt_(opt), tokens_(tokens), strings_(strings), error_(error) {}

  bool run() {
    size_t pos = 0;
    bool line_starting = true;
    while (pos < src_.size()) {
      size_t p = pos;
      char kind = 0;
      while ((p = src_.find('{', p)) != std::string_view::npos) {
        if (p + 1 < src_.size() &&
            (src_[p + 1] == '{' || src_[p + 1] == '%' || src_[p + 1] == '#')) {
          kind = src_[p + 1];
          break;
        }
        ++p;
      }
      if (kind == 0) {
        emit_data(pos, src_.size());
        break;
      }
      char sign =
          (p + 2 < src_.size() && (src_[p + 2] == '-' || src_[p + 2] == '+')) ? src_[p + 2] : 0;
      size_t text_end = left_strip(pos, p, sign, kind != '{', line_starting);
      emit_data(pos, text_end);
      size_t inner = p + 2 + (sign ? 1 : 0);
      size_t after;
      if (kind == '#') {
        if (!comment(p, inner, after)) return false;
      } else if (kind == '%' && raw_begin(inner, after)) {
        if (!raw(p, after, after, line_starting)) return false;
      } else {
        if (!tag(p, inner, kind, after)) return false;
      }
      line_starting = after > 0 && src_[after - 1] == '\n';
      pos = after;
    }
    tokens_.push_back(Token{Tok::Eof, {}, static_cast<uint32_t>(src_.size()), 0});
    return true;
  }

 private:
  bool fail(std::string msg, size_t offset, size_t length) {
    error_ = LexError{std::move(msg), static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
    return false;
  }

  void emit_data(size_t begin, size_t end) {
    if (end > begin)
      tokens_.push_back(Token{Tok::Data, src_.substr(begin, end - begin),
                              static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin)});
  }

  // Where the text before a tag ends once the tag's whitespace control applies.
  size_t left_strip(size_t begin, size_t end, char sign, bool is_block, bool line_starting) const {
    std::string_view t = src_.substr(begin, end - begin);
    if (sign == '-') return begin + text::strip(t, false, true).size();
    if (sign == '+' || !opt_.lstrip_blocks || !is_block) return end;
    size_t nl = t.rfind('\n');
    size_t l_pos = nl == std::string_view::npos ? 0 : nl + 1;
    if ((l_pos > 0 || line_starting) && l_pos < t.size() && all_space(t.substr(l_pos)))
      return begin + l_pos;
    return end;
  }

  // The position after a tag end marker: `-` strips following white space,
  // `+` keeps everything, a plain end drops one newline under trim_blocks.
  size_t after_end(size_t end_pos, char marker, bool block_like) const {
    if (marker == '-') return skip_space(src_, end_pos);
    if (marker == '+' || !block_like || !opt_.trim_blocks) return end_pos;
    if (end_pos < src_.size() && src_[end_pos] == '\n') return end_pos + 1;
    return end_pos;
  }

  bool comment(size_t start, size_t inner, size_t& after) {
    size_t e = src_.find("#}", inner);
    if (e == std::string_view::npos) return fail("Missing end of comment tag", start, 2);
    char marker = (e > inner && (src_[e - 1] == '-' || src_[e - 1] == '+')) ? src_[e - 1] : 0;
    after = after_end(e + 2, marker, true);
    return true;
  }

  // Recognises `raw -%}` / `raw %}` after a block start.
  bool raw_begin(size_t inner, size_t& after) {
    size_t q = inner;
    while (q < src_.size() && is_ascii_space(src_[q])) ++q;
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

  bool raw(size_t start, size_t body, size_t& after, bool& line_starting) {
    size_t p = body;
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
          emit_data(body, left_strip(body, p, sign, true, false));
          after = after_end(q + 2, marker, true);
          line_starting = false;
          return true;
        }
      }
      p += 2;
    }
    return fail("Missing end of raw directive", start, body - start);
  }

  bool tag(size_t start, size_t inner, char kind, size_t& after) {
    bool is_var = kind == '{';
    tokens_.push_back(Token{is_var ? Tok::VarBegin : Tok::BlockBegin, src_.substr(start, 2),
                            static_cast<uint32_t>(start), static_cast<uint32_t>(inner - start)});
    size_t q = inner;
    std::vector<char> balance;
    while (true) {
      while (q < src_.size() && is_ascii_space(src_[q])) ++q;
      if (q >= src_.size())
        return fail(is_var ? "unexpected end of template, expected '}}'"
                           : "unexpected end of template, expected '%}'",
                    start, q - start);
      if (balance.empty()) {
        char close = is_var ? '}' : '%';
        char marker = 0;
        size_t e = q;
        if ((src_[q] == '-' || (src_[q] == '+' && !is_var)) && q + 2 < src_.size() + 0 &&
            src_[q + 1] == close && q + 2 < src_.size() + 1 &&
            src_.compare(q + 1, 2, is_var ? "}}" : "%}") == 0) {
          marker = src_[q];
          e = q + 1;
        }
        if (src_.compare(e, 2, is_var ? "}}" : "%}") == 0) {
          tokens_.push_back(Token{is_var ? Tok::VarEnd : Tok::BlockEnd, src_.substr(q, e + 2 - q),
                                  static_cast<uint32_t>(q), static_cast<uint32_t>(e + 2 - q)});
          after = after_end(e + 2, marker, !is_var);
          return true;
        }
      }
      if (!expression_token(q, balance)) return false;
    }
  }

  bool expression_token(size_t& q, std::vector<char>& balance) {
    char c = src_[q];
    size_t start = q;
    auto push = [&](Tok type, std::string_view text) {
      tokens_.push_back(
          Token{type, text, static_cast<uint32_t>(start), static_cast<uint32_t>(q - start)});
      return &tokens_.back();
    };
    if (is_name_start(c)) {
      while (q < src_.size() && is_name_char(src_[q])) ++q;
      push(Tok::Name, src_.substr(start, q - start));
      return true;
    }
    if (is_digit(c)) return number(q);
    if (c == '\'' || c == '"') return string_literal(q);
    static constexpr std::string_view two[] = {"//", "**", "==", "!=", ">=", "<="};
    for (auto op : two) {
      if (src_.compare(q, 2, op) == 0) {
        q += 2;
        push(Tok::Op, op);
        return true;
      }
    }
    if (std::strchr("+-*/%~()[]{},.:|=<>;", c) == nullptr || c == 0)
      return fail(std::string("unexpected char '") + c + "'", q, 1);
    if (c == '(' || c == '[' || c == '{') {
      balance.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    } else if (c == ')' || c == ']' || c == '}') {
      if (balance.empty() || balance.back() != c)
        return fail(std::string("unexpected '") + c + "'", q, 1);
      balance.pop_back();
    }
    ++q;
    push(Tok::Op, src_.substr(start, 1));
    return true;
  }

  bool digits(size_t& q, int base) {
    auto ok = [base](char ch) {
      if (base == 16) return is_digit(ch) || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f');
      if (base == 8) return ch >= '0' && ch <= '7';
      if (base == 2) return ch == '0' || ch == '1';
      return is_digit(ch);
    };
    size_t begin = q;
    while (q < src_.size() &&
           (ok(src_[q]) || (src_[q] == '_' && q > begin && q + 1 < src_.size() && ok(src_[q + 1]))))
      ++q;
    return q > begin;
  }

  bool number(size_t& q) {
    size_t start = q;
    int base = 10;
    if (src_[q] == '0' && q + 1 < src_.size()) {
      char b = src_[q + 1] | 0x20;
      if (b == 'x') base = 16;
      if (b == 'o') base = 8;
      if (b == 'b') base = 2;
      if (base != 10) {
        size_t d = q + 2;
        if (!digits(d, base))
          base = 10;
        else
          q = d;
      }
    }
    bool is_float = false;
    if (base == 10) {
      digits(q, 10);
      if (q + 1 < src_.size() && src_[q] == '.' && is_digit(src_[q + 1])) {
        ++q;
        digits(q, 10);
        is_float = true;
      }
      if (q < src_.size() && (src_[q] | 0x20) == 'e') {
        size_t e = q + 1;
        if (e < src_.size() && (src_[e] == '+' || src_[e] == '-')) ++e;
        if (digits(e, 10)) {
          q = e;
          is_float = true;
        }
      }
    }
    std::string clean;
    for (size_t i = start; i < q; ++i)
      if (src_[i] != '_') clean += src_[i];
    Token t{is_float ? Tok::Float : Tok::Integer, src_.substr(start, q - start),
            static_cast<uint32_t>(start), static_cast<uint32_t>(q - start)};
    if (is_float) {
      t.float_value = std::strtod(clean.c_str(), nullptr);
    } else {
      Int v = 0;
      for (size_t i = (base == 10 ? 0 : 2); i < clean.size(); ++i) {
        char ch = clean[i] | 0x20;
        int d = is_digit(clean[i]) ? clean[i] - '0' : ch - 'a' + 10;
        v = v * base + d;
        if (v > kIntMax) return fail("integer literal too large", start, q - start);
      }
      t.int_value = v;
    }
    tokens_.push_back(t);
    return true;
  }

  bool string_literal(size_t& q) {
    size_t start = q;
    char quote = src_[q++];
    bool escaped = false;
    size_t body = q;
    while (q < src_.size() && src_[q] != quote) {
      if (src_[q] == '\\') {
        escaped = true;
        ++q;
      }
      ++q;
    }
    if (q >= src_.size()) return fail("unexpected end of string literal", start, 1);
    std::string_view raw = src_.substr(body, q - body);
    ++q;
    Token t{Tok::String, raw, static_cast<uint32_t>(start), static_cast<uint32_t>(q - start)};
    if (escaped) {
      strings_.push_back(unescape(raw));
      t.text = strings_.back();
    }
    tokens_.push_back(t);
    return true;
  }

  static int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c |= 0x20;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // Python's unicode-escape decoding of a literal's body.
  static std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\' || i + 1 >= s.size()) {
        out += s[i];
        continue;
      }
      char c = s[++i];
      switch (c) {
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
          for (; j < n && i + 1 + j < s.size() && hex_value(s[i + 1 + j]) >= 0; ++j)
            cp = cp * 16 + hex_value(s[i + 1 + j]);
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
            for (; j < 3 && i + j < s.size() && s[i + j] >= '0' && s[i + j] <= '7'; ++j)
              cp = cp * 8 + (s[i + j] - '0');
            text::append_utf8(cp, out);
            i += j - 1;
          } else {
            out += '\\';
            out += c;
          }
      }
    }
    return out;
  }

  std::string_view src_;
  const LexOptions& opt_;
  std::vector<Token>& tokens_;
  std::deque<std::string>& strings_;
  LexError& error_;
};

}  // namespace

bool tokenize(std::string_view source, const LexOptions& options, std::vector<Token>& tokens,
              std::deque<std::string>& strings, LexError& error) {
  return Lexer(source, options, tokens, strings, error).run();
}

}  // namespace quenla::jinja
