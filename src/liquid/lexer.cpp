// Template tokenizer: text, `{{ }}` and `{% %}`, with trimming, comments and
// raw blocks resolved here so that the parser sees only meaningful tokens.
#include "liquid/lexer.h"

#include <algorithm>
#include <string>

#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A tag split into its name and arguments; name "#" for an inline comment.
struct TagParts {
  std::string_view name, markup;
};

TagParts split_tag(std::string_view inner) {
  TagParts t;
  std::size_t i = 0;
  while (i < inner.size() && is_space(inner[i])) ++i;
  if (i < inner.size() && inner[i] == '#') {
    t.name = inner.substr(i, 1);
    return t;
  }
  const std::size_t start = i;
  while (i < inner.size() && is_name_char(inner[i])) ++i;
  t.name = inner.substr(start, i - start);
  while (i < inner.size() && is_space(inner[i])) ++i;
  t.markup = trim(inner.substr(i));
  return t;
}

// One delimited construct found in the source.
struct Delimited {
  bool is_tag = false;
  std::size_t start = 0, end = 0;  // of the whole construct
  std::string_view inner;          // between the delimiters and trim markers
  bool trim_before = false, trim_after = false;
};

class Lexer {
 public:
  Lexer(std::string_view src, std::vector<Token>& out) : src_(src), out_(out) {}

  std::optional<Error> run() {
    while (pos_ < src_.size()) {
      Delimited d;
      const bool found = next_delimited(pos_, d);
      if (err_) return err_;
      const std::size_t text_end = found ? d.start : src_.size();
      emit_text(src_.substr(pos_, text_end - pos_), found && d.trim_before);
      if (!found) break;
      pos_ = d.end;
      trim_next_ = d.trim_after;
      const std::string_view whole = src_.substr(d.start, d.end - d.start);
      if (!d.is_tag) {
        out_.push_back({Token::Kind::Output, {}, trim(d.inner), whole});
        continue;
      }
      const TagParts t = split_tag(d.inner);
      if (t.name == "#") continue;
      if (t.name.empty()) return fail("tag name expected in '{% %}'", whole);
      if (t.name == "raw") {
        if (!raw_body(whole)) return err_;
      } else if (t.name == "comment") {
        if (!skip_comment(whole)) return err_;
      } else {
        out_.push_back({Token::Kind::Tag, t.name, t.markup, whole});
      }
    }
    return std::nullopt;
  }

 private:
  Error fail(std::string message, std::string_view where) {
    if (!err_) err_ = make_error(src_, std::move(message), where);
    return *err_;
  }

  void emit_text(std::string_view text, bool trim_end) {
    if (trim_next_)
      while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    if (trim_end)
      while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    trim_next_ = false;
    if (!text.empty()) out_.push_back({Token::Kind::Text, {}, text, text});
  }

  // Finds the next `{{ }}` or `{% %}` at or after `from`.
  bool next_delimited(std::size_t from, Delimited& d) {
    for (std::size_t i = src_.find('{', from); i != std::string_view::npos;
         i = src_.find('{', i + 1)) {
      if (i + 1 >= src_.size() || (src_[i + 1] != '{' && src_[i + 1] != '%')) continue;
      d.is_tag = src_[i + 1] == '%';
      const std::string_view close = d.is_tag ? "%}" : "}}";
      const std::size_t close_at = src_.find(close, i + 2);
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

  // Finds the next tag from `from`.
  bool find_tag(std::size_t from, Delimited& d, TagParts& t) {
    for (;;) {
      if (!next_delimited(from, d)) return false;
      from = d.end;
      if (!d.is_tag) continue;
      t = split_tag(d.inner);
      return true;
    }
  }

  // The text up to `endraw`, as it stands; `opener` is the raw tag.
  bool raw_body(std::string_view opener) {
    Delimited d;
    TagParts t;
    for (std::size_t from = pos_;; from = d.end) {
      if (!find_tag(from, d, t)) {
        if (!err_) fail("'raw' tag was never closed", opener);
        return false;
      }
      if (t.name == "endraw") break;
    }
    if (d.start > pos_) {
      const std::string_view text = src_.substr(pos_, d.start - pos_);
      out_.push_back({Token::Kind::Text, {}, text, text});
    }
    pos_ = d.end;
    trim_next_ = d.trim_after;
    return true;
  }

  // Skips to the matching `endcomment`; `opener` is the comment tag.
  bool skip_comment(std::string_view opener) {
    int depth = 1;
    Delimited d;
    TagParts t;
    while (depth > 0) {
      if (!find_tag(pos_, d, t)) {
        if (!err_) fail("'comment' tag was never closed", opener);
        return false;
      }
      pos_ = d.end;
      if (t.name == "comment") {
        ++depth;
      } else if (t.name == "endcomment") {
        --depth;
      } else if (t.name == "raw") {
        const std::size_t kept = out_.size();
        if (!raw_body(src_.substr(d.start, d.end - d.start))) return false;
        out_.resize(kept);  // the raw text of a comment is dropped
      }
    }
    trim_next_ = d.trim_after;
    return true;
  }

  std::string_view src_;
  std::vector<Token>& out_;
  std::size_t pos_ = 0;
  bool trim_next_ = false;
  std::optional<Error> err_;
};

}  // namespace

std::optional<Error> tokenize(std::string_view source, std::vector<Token>& out) {
  return Lexer(source, out).run();
}

std::optional<Error> tokenize_liquid_tag(std::string_view source, std::string_view body,
                                         std::vector<Token>& out) {
  int comment_depth = 0;
  std::string_view comment_opener;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = trim(body.substr(start, end - start));
    const TagParts t = split_tag(line);
    if (!t.name.empty() && t.name != "#") {
      if (t.name == "comment") {
        if (comment_depth++ == 0) comment_opener = line;
      } else if (t.name == "endcomment" && comment_depth > 0) {
        --comment_depth;
      } else if (comment_depth == 0) {
        out.push_back({Token::Kind::Tag, t.name, t.markup, line});
      }
    } else if (t.name.empty() && !line.empty()) {
      return make_error(source, "tag name expected in 'liquid' tag", line);
    }
    start = end + 1;
  }
  if (comment_depth > 0)
    return make_error(source, "'comment' tag was never closed", comment_opener);
  return std::nullopt;
}

}  // namespace quenla::liquid
