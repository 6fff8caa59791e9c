// Template tokenizer: text, `{{ }}` and `{% %}`, with trimming, comments and
// raw blocks resolved here so that the parser sees only meaningful tokens.
#include "liquid/lexer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

// Steps inward from both ends while is_space holds. The result still points into the same storage,
// so token views stay valid; an input made only of spaces gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_name_char(char c) {
  return has_class(c, kLetter | kDigit);
}

// A tag split into its name and arguments; name "#" for an inline comment.
struct TagParts {
  std::string_view name, markup;
};

// For inner " if x  ", leading spaces are skipped, the name stops at the first character outside
// the name classes ("if"), and spaces on both sides of the arguments are cut, giving markup "x".
TagParts split_tag(std::string_view inner) {
  const char* p = inner.data();
  const char* const end = p + inner.size();
  while (p != end && is_space(*p)) ++p;
  // A `#` right after the leading spaces becomes the one-character name "#" with empty markup,
  // whatever follows it.
  if (p != end && *p == '#') return {{p, 1}, {}};
  const char* const name = p;
  while (p != end && is_name_char(*p)) ++p;
  TagParts t;
  t.name = {name, static_cast<std::size_t>(p - name)};
  while (p != end && is_space(*p)) ++p;
  const char* last = end;
  while (last != p && is_space(last[-1])) --last;
  t.markup = {p, static_cast<std::size_t>(last - p)};
  return t;
}

// The position of the two characters `a` `b` in `s` from `from`, or npos.
std::size_t find_pair(std::string_view s, char a, char b, std::size_t from) {
  // The pair must fit before the end, so memchr searches one byte short of the end. For s = "%%}"
  // with pair `%` `}`, the hit at 0 is followed by `%`, so the search resumes at 1 and returns 1.
  while (from + 1 < s.size()) {
    const void* hit = std::memchr(s.data() + from, a, s.size() - 1 - from);
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    if (s[at + 1] == b) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

}  // namespace

// One delimited construct found in the source.
struct Lexer::Delimited {
  bool is_tag = false;
  std::size_t start = 0, end = 0;  // of the whole construct
  std::string_view inner;          // between the delimiters and trim markers
  bool trim_before = false, trim_after = false;
};

bool Lexer::next(Token& out) {
  // A tag found in the same pass as the text before it was held back, and it is returned now
  // without scanning.
  if (pending_) {
    out = *pending_;
    pending_.reset();
    return true;
  }
  while (!done_ && pos_ < src_.size()) {
    Delimited d;
    const bool found = next_delimited(pos_, d);
    // An unterminated delimiter has already recorded its error, so the stream ends here.
    if (error) break;
    const std::size_t text_end = found ? d.start : src_.size();
    // Leading space is cut when the previous construct ended with `-`; trailing space is cut when
    // the coming construct starts with `-`.
    const std::string_view text =
        trimmed_text(src_.substr(pos_, text_end - pos_), found && d.trim_before);
    const bool has_text = !text.empty();
    if (has_text) out = {Token::Kind::Text, {}, text, text};
    if (!found) {
      pos_ = src_.size();
      return has_text;
    }
    pos_ = d.end;
    // This is set after trimmed_text has cleared the previous flag, so it applies to the next
    // stretch of text.
    trim_next_ = d.trim_after;
    const std::string_view whole = src_.substr(d.start, d.end - d.start);
    Token tag;
    bool has_tag = false;
    if (!d.is_tag) {
      tag = {Token::Kind::Output, {}, trim(d.inner), whole};
      has_tag = true;
    } else {
      const TagParts t = split_tag(d.inner);
      // An inline comment makes no token; the text before it, if any, is still returned below.
      if (t.name == "#") {
        // an inline comment
      } else if (t.name.empty()) {
        fail("tag name expected in '{% %}'", whole);
        break;
      } else if (t.name == "raw") {
        // raw_body moves pos_ past `endraw` and puts the body, as a Text token, in `tag`.
        if (!raw_body(whole, tag, has_tag)) break;
      } else if (t.name == "comment") {
        if (!skip_comment(whole)) break;
      } else {
        tag = {Token::Kind::Tag, t.name, t.markup, whole};
        has_tag = true;
      }
    }
    // Text comes before its construct, so the construct waits in pending_ for the next call.
    if (has_text) {
      if (has_tag) pending_ = tag;
      return true;
    }
    if (has_tag) {
      out = tag;
      return true;
    }
  }
  done_ = true;
  return false;
}

void Lexer::fail(std::string message, std::string_view where) {
  // Only the first error is kept; later failures leave it unchanged.
  if (!error) error = make_error(src_, std::move(message), where);
}

std::string_view Lexer::trimmed_text(std::string_view text, bool trim_end) {
  if (trim_next_)
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  if (trim_end)
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  trim_next_ = false;
  return text;
}

// Finds the next `{{ }}` or `{% %}` at or after `from`.
bool Lexer::next_delimited(std::size_t from, Delimited& d) {
  // Every `{` is tried; one not followed by `{` or `%`, such as in "{a", is passed over.
  for (std::size_t i = src_.find('{', from); i != std::string_view::npos;
       i = src_.find('{', i + 1)) {
    if (i + 1 >= src_.size() || (src_[i + 1] != '{' && src_[i + 1] != '%')) continue;
    d.is_tag = src_[i + 1] == '%';
    // The search for the closer starts after the opener, so in "{%}" the `%}` that overlaps the
    // opener does not close it.
    const std::size_t close_at = find_pair(src_, d.is_tag ? '%' : '}', '}', i + 2);
    if (close_at == std::string_view::npos) {
      // The snippet is the rest of the opening line.
      const std::size_t eol = src_.find('\n', i);
      fail(d.is_tag ? "tag '{%' was not properly terminated with '%}'"
                    : "output '{{' was not properly terminated with '}}'",
           src_.substr(i, eol == std::string_view::npos ? eol : eol - i));
      return false;
    }
    d.start = i;
    d.end = close_at + 2;
    std::size_t a = i + 2, b = close_at;
    // A lone `-`, as in `{{-}}`, only sets trim_before, because the `a < b` check stops the same
    // character from also counting as the closing marker.
    if (a < b && src_[a] == '-') {
      d.trim_before = true;
      ++a;
    }
    if (a < b && src_[b - 1] == '-') {
      d.trim_after = true;
      --b;
    }
    d.inner = src_.substr(a, b - a);
    return true;
  }
  return false;
}

// Finds the next tag from `from`; `name` is its name.
bool Lexer::find_tag(std::size_t from, Delimited& d, std::string_view& name) {
  for (;;) {
    // Output constructs are skipped whole, so only `{% %}` names are seen.
    if (!next_delimited(from, d)) return false;
    from = d.end;
    if (!d.is_tag) continue;
    name = split_tag(d.inner).name;
    return true;
  }
}

// The text up to `endraw`, as it stands, in `out` when there is any;
// `opener` is the raw tag.
bool Lexer::raw_body(std::string_view opener, Token& out, bool& has_text) {
  Delimited d;
  std::string_view name;
  // The body ends at the first `endraw`, so any other tags inside it, including another `raw`, are
  // part of the text.
  for (std::size_t from = pos_;; from = d.end) {
    if (!find_tag(from, d, name)) {
      fail("'raw' tag was never closed", opener);
      return false;
    }
    if (name == "endraw") break;
  }
  // The body is kept untrimmed. The opener's trailing `-` is overwritten below, and only the
  // `endraw` tag's trailing `-` carries on to the text that follows.
  has_text = d.start > pos_;
  if (has_text) {
    const std::string_view text = src_.substr(pos_, d.start - pos_);
    out = {Token::Kind::Text, {}, text, text};
  }
  pos_ = d.end;
  trim_next_ = d.trim_after;
  return true;
}

// Skips to the matching `endcomment`; `opener` is the comment tag.
bool Lexer::skip_comment(std::string_view opener) {
  // Depth counts nested `comment` tags. A `raw` block is skipped whole, so comment tags written
  // inside it are not counted.
  int depth = 1;
  Delimited d;
  std::string_view name;
  while (depth > 0) {
    if (!find_tag(pos_, d, name)) {
      fail("'comment' tag was never closed", opener);
      return false;
    }
    pos_ = d.end;
    if (name == "comment") {
      ++depth;
    } else if (name == "endcomment") {
      --depth;
    } else if (name == "raw") {
      Token dropped;  // the raw text of a comment is dropped
      bool has_text = false;
      if (!raw_body(src_.substr(d.start, d.end - d.start), dropped, has_text)) return false;
    }
  }
  trim_next_ = d.trim_after;
  return true;
}

bool LiquidTagLexer::next(Token& out) {
  while (!done_) {
    // Advancing start_ past the end means every line has been read. An empty body still yields one
    // empty line first.
    if (start_ > body_.size()) {
      done_ = true;
      // An unclosed comment is only reported once the body is used up.
      if (comment_depth_ > 0)
        error = make_error(source_, "'comment' tag was never closed", comment_opener_);
      return false;
    }
    std::size_t end = body_.find('\n', start_);
    if (end == std::string_view::npos) end = body_.size();
    const std::string_view line = trim(body_.substr(start_, end - start_));
    start_ = end + 1;
    const TagParts t = split_tag(line);
    if (!t.name.empty() && t.name != "#") {
      if (t.name == "comment") {
        if (comment_depth_++ == 0) comment_opener_ = line;
      } else if (t.name == "endcomment" && comment_depth_ > 0) {
        --comment_depth_;
      } else if (comment_depth_ == 0) {
        out = {Token::Kind::Tag, t.name, t.markup, line};
        return true;
      }
    } else if (t.name.empty() && !line.empty()) {
      error = make_error(source_, "tag name expected in 'liquid' tag", line);
      done_ = true;
    }
  }
  return false;
}

}  // namespace quenla::liquid
