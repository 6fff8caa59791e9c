// Recursive-descent parser over the template tokens and, inside each tag or
// output, over the tokens of its expression language.
#include "liquid/parser.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string>

#include "liquid/filters.h"
#include "liquid/lexer.h"
#include "liquid/nodes.h"
#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

// ---- expression tokens -----------------------------------------------------

struct ETok {
  enum class K : std::uint8_t {
    End,
    Ident,
    Int,
    Float,
    String,
    Dot,
    DotDot,
    LBracket,
    RBracket,
    LParen,
    RParen,
    Pipe,
    Colon,
    Comma,
    Op,
    Assign,
  };
  K k = K::End;
  std::string_view text;  // the value: a string's text without its quotes
  std::string_view src;   // the token as written
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) {
  return is_ident_start(c) || is_digit(c) || c == '-';
}

// A failure to read an expression, and the text where it arose.
struct LexFailure {
  std::string message;
  std::string_view where;
};

std::optional<LexFailure> lex_expression(std::string_view s, std::vector<ETok>& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto push = [&](ETok::K k, std::size_t len) {
      out.push_back({k, s.substr(start, len), s.substr(start, len)});
      i = start + len;
    };
    if (c == '\'' || c == '"') {
      const std::size_t close = s.find(c, i + 1);
      if (close == std::string_view::npos)
        return LexFailure{"unterminated string in '" + std::string(s) + "'", s.substr(i)};
      out.push_back({ETok::K::String, s.substr(i + 1, close - i - 1), s.substr(i, close + 1 - i)});
      i = close + 1;
    } else if (is_digit(c) || (c == '-' && i + 1 < s.size() && is_digit(s[i + 1]))) {
      std::size_t j = i + 1;
      while (j < s.size() && is_digit(s[j])) ++j;
      if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
        ++j;
        while (j < s.size() && is_digit(s[j])) ++j;
        push(ETok::K::Float, j - i);
      } else {
        push(ETok::K::Int, j - i);
      }
    } else if (is_ident_start(c)) {
      std::size_t j = i + 1;
      while (j < s.size() && is_ident_char(s[j])) ++j;
      if (j < s.size() && s[j] == '?') ++j;
      push(ETok::K::Ident, j - i);
    } else if (c == '.') {
      push(i + 1 < s.size() && s[i + 1] == '.' ? ETok::K::DotDot : ETok::K::Dot,
           i + 1 < s.size() && s[i + 1] == '.' ? 2 : 1);
    } else if (c == '=' || c == '!' || c == '<' || c == '>') {
      const char n = i + 1 < s.size() ? s[i + 1] : '\0';
      if (n == '=' || (c == '<' && n == '>')) {
        push(ETok::K::Op, 2);
      } else if (c == '<' || c == '>') {
        push(ETok::K::Op, 1);
      } else if (c == '=') {
        push(ETok::K::Assign, 1);
      } else {
        return LexFailure{"unexpected character '!' in '" + std::string(s) + "'", s.substr(i, 1)};
      }
    } else {
      ETok::K k;
      switch (c) {
        case '[':
          k = ETok::K::LBracket;
          break;
        case ']':
          k = ETok::K::RBracket;
          break;
        case '(':
          k = ETok::K::LParen;
          break;
        case ')':
          k = ETok::K::RParen;
          break;
        case '|':
          k = ETok::K::Pipe;
          break;
        case ':':
          k = ETok::K::Colon;
          break;
        case ',':
          k = ETok::K::Comma;
          break;
        default: {
          // The whole character, when it is more than a byte.
          std::size_t n = 1;
          while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
          const std::string_view ch = s.substr(i, n);
          return LexFailure{
              "unexpected character '" + std::string(ch) + "' in '" + std::string(s) + "'", ch};
        }
      }
      push(k, 1);
    }
  }
  out.push_back({ETok::K::End, {}, s.substr(s.size())});
  return std::nullopt;
}

// ---- the parser ------------------------------------------------------------

class Parser {
 public:
  Parser(std::string_view source, const std::vector<Token>& toks, int max_nesting, int depth)
      : source_(source), toks_(toks), max_nesting_(max_nesting), depth_(depth) {}

  std::optional<Error> err;

  // Parses nodes into `out` until one of `ends` (returned) or the end of the
  // tokens (returns an empty view; an error when `ends` is not empty).
  // `opener` is the tag that opened the body, null for the template's own.
  std::string_view parse_body(Block& out, std::initializer_list<std::string_view> ends,
                              const Token* opener) {
    const std::string_view opener_src = opener ? opener->source : std::string_view();
    if (++depth_ > max_nesting_) {
      fail("blocks nested too deeply: blocks may nest " + std::to_string(max_nesting_) +
               " levels deep",
           opener_src);
      return {};
    }
    while (!err && i_ < toks_.size()) {
      const Token& t = toks_[i_++];
      if (t.kind == Token::Kind::Text) {
        auto n = std::make_unique<TextNode>();
        n->source = t.source;
        n->text = t.markup;
        out.push_back(std::move(n));
      } else if (t.kind == Token::Kind::Output) {
        auto n = std::make_unique<OutputNode>();
        n->source = t.source;
        if (!parse_markup(t, [&](Cursor& c) { return pipeline(c, n->value, true); })) break;
        out.push_back(std::move(n));
      } else {
        for (std::string_view e : ends) {
          if (t.name == e) {
            --depth_;
            return e;
          }
        }
        parse_tag(t, out);
      }
    }
    if (!err && ends.size() != 0)
      fail("'" + std::string(opener ? opener->name : "") + "' tag was never closed", opener_src);
    --depth_;
    return {};
  }

  bool at_end() const { return i_ >= toks_.size(); }

 private:
  struct Cursor {
    std::vector<ETok> toks;
    std::size_t i = 0;
    std::string_view markup;
    std::string_view token_source;  // of the tag or output being read
    int nesting = 0;
    const ETok& peek(std::size_t ahead = 0) const {
      return toks[std::min(i + ahead, toks.size() - 1)];
    }
    bool is(ETok::K k) const { return peek().k == k; }
    bool is_ident(std::string_view word) const {
      return peek().k == ETok::K::Ident && peek().text == word;
    }
    const ETok& next() {
      const ETok& t = peek();
      if (i + 1 < toks.size()) ++i;
      return t;
    }
    // The text from `begin` to the end of the last token read.
    std::string_view since(const char* begin) const {
      if (i == 0) return {begin, 0};
      const ETok& last = toks[i - 1];
      return {begin, static_cast<std::size_t>(last.src.data() + last.src.size() - begin)};
    }
    // Where an error at the current token lies: that token, or the whole tag
    // when the markup ended early.
    std::string_view here() const { return is(ETok::K::End) ? token_source : peek().src; }
  };

  void fail(std::string message, std::string_view where) {
    if (!err) err = make_error(source_, std::move(message), where);
  }
  bool fail_at(const Cursor& c, std::string message) {
    fail(std::move(message), c.here());
    return false;
  }
  bool expect(Cursor& c, ETok::K k, const char* what) {
    if (c.is(k)) {
      c.next();
      return true;
    }
    const std::string got = c.is(ETok::K::End) ? "the end" : "'" + std::string(c.peek().text) + "'";
    return fail_at(c, std::string("expected ") + what + " but found " + got + " in '" +
                          std::string(c.markup) + "'");
  }
  bool expect_end(Cursor& c) { return expect(c, ETok::K::End, "nothing more"); }

  template <typename F>
  bool parse_markup(const Token& t, F&& body) {
    Cursor c;
    c.markup = t.markup;
    c.token_source = t.source;
    if (auto e = lex_expression(t.markup, c.toks)) {
      fail(std::move(e->message), e->where);
      return false;
    }
    return body(c) && expect_end(c);
  }

  // An expression inside brackets or parentheses: one level deeper. Only
  // these recurse, so the limit also bounds the parser's stack.
  bool nested_expr(Cursor& c, Expr& e) {
    if (++c.nesting > max_nesting_)
      return fail_at(c, "expression nested too deeply: expressions may nest " +
                            std::to_string(max_nesting_) + " levels deep");
    const bool ok = expr(c, e);
    --c.nesting;
    return ok;
  }

  bool expr(Cursor& c, Expr& e) {
    const ETok t = c.peek();
    switch (t.k) {
      case ETok::K::String:
        c.next();
        e.literal = Value::string(std::string(t.text));
        return true;
      case ETok::K::Int: {
        c.next();
        std::int64_t v = 0;
        auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
        if (r.ec != std::errc()) return fail_at(c, "integer out of range: " + std::string(t.text));
        e.literal = Value::integer(v);
        return true;
      }
      case ETok::K::Float: {
        c.next();
        e.literal = Value::floating(std::strtod(std::string(t.text).c_str(), nullptr));
        return true;
      }
      case ETok::K::LParen: {
        c.next();
        e.kind = Expr::Kind::Range;
        e.first = std::make_unique<Expr>();
        e.last = std::make_unique<Expr>();
        return nested_expr(c, *e.first) && expect(c, ETok::K::DotDot, "'..'") &&
               nested_expr(c, *e.last) && expect(c, ETok::K::RParen, "')'");
      }
      case ETok::K::Ident: {
        const bool plain = c.peek(1).k != ETok::K::Dot && c.peek(1).k != ETok::K::LBracket;
        if (plain) {
          if (t.text == "true" || t.text == "false") {
            c.next();
            e.literal = Value::boolean(t.text == "true");
            return true;
          }
          if (t.text == "nil" || t.text == "null") {
            c.next();
            return true;
          }
          if (t.text == "empty" || t.text == "blank") {
            c.next();
            e.literal = t.text == "empty" ? Value::empty_literal() : Value::blank_literal();
            return true;
          }
        }
        c.next();
        e.kind = Expr::Kind::Variable;
        e.root = std::string(t.text);
        return path(c, e);
      }
      case ETok::K::LBracket: {
        c.next();
        e.kind = Expr::Kind::Variable;
        e.root_expr = std::make_unique<Expr>();
        if (!nested_expr(c, *e.root_expr) || !expect(c, ETok::K::RBracket, "']'")) return false;
        return path(c, e);
      }
      default:
        return fail_at(c, c.is(ETok::K::End) ? "expected a value in '" + std::string(c.markup) + "'"
                                             : "unexpected '" + std::string(t.text) + "' in '" +
                                                   std::string(c.markup) + "'");
    }
  }

  bool path(Cursor& c, Expr& e) {
    for (;;) {
      if (c.is(ETok::K::Dot)) {
        c.next();
        if (!c.is(ETok::K::Ident)) return expect(c, ETok::K::Ident, "a name after '.'");
        PathStep s;
        s.name = std::string(c.next().text);
        s.key = Value::string(s.name);
        s.is_command_name = s.name == "size" || s.name == "first" || s.name == "last";
        e.path.push_back(std::move(s));
      } else if (c.is(ETok::K::LBracket)) {
        c.next();
        PathStep s;
        auto idx = std::make_unique<Expr>();
        if (!nested_expr(c, *idx) || !expect(c, ETok::K::RBracket, "']'")) return false;
        if (idx->kind == Expr::Kind::Literal)
          s.key = idx->literal;
        else
          s.index = std::move(idx);
        e.path.push_back(std::move(s));
      } else {
        return true;
      }
    }
  }

  // An expression and its filters. `allow_empty` admits `{{ }}`.
  bool pipeline(Cursor& c, Pipeline& p, bool allow_empty) {
    if (allow_empty && c.is(ETok::K::End)) return true;
    if (!expr(c, p.expr)) return false;
    while (c.is(ETok::K::Pipe)) {
      c.next();
      if (!c.is(ETok::K::Ident)) return expect(c, ETok::K::Ident, "a filter name");
      FilterCall f;
      const ETok& name = c.next();
      f.name = std::string(name.text);
      f.fn = find_filter(f.name);
      if (!f.fn) {
        fail("unknown filter '" + f.name + "'", name.src);
        return false;
      }
      if (c.is(ETok::K::Colon)) {
        c.next();
        do {
          if (c.is(ETok::K::Comma)) c.next();
          if (c.is(ETok::K::Ident) && c.peek(1).k == ETok::K::Colon) {
            std::string key(c.next().text);
            c.next();
            Expr v;
            if (!expr(c, v)) return false;
            f.kwargs.emplace_back(std::move(key), std::move(v));
          } else {
            Expr v;
            if (!expr(c, v)) return false;
            f.args.push_back(std::move(v));
          }
        } while (c.is(ETok::K::Comma));
      }
      f.source = c.since(name.src.data());
      p.filters.push_back(std::move(f));
    }
    return true;
  }

  bool comparison(Cursor& c, Comparison& cmp) {
    const char* begin = c.peek().src.data();
    if (!expr(c, cmp.left)) return false;
    if (c.is(ETok::K::Op) || c.is_ident("contains")) {
      const std::string_view op = c.next().text;
      cmp.op = op == "=="                 ? CompareOp::Eq
               : op == "!=" || op == "<>" ? CompareOp::Ne
               : op == "<"                ? CompareOp::Lt
               : op == ">"                ? CompareOp::Gt
               : op == "<="               ? CompareOp::Le
               : op == ">="               ? CompareOp::Ge
                                          : CompareOp::Contains;
      if (!expr(c, cmp.right)) return false;
    }
    cmp.source = c.since(begin);
    return true;
  }

  bool condition(Cursor& c, Condition& cond) {
    for (;;) {
      cond.terms.emplace_back();
      if (!comparison(c, cond.terms.back())) return false;
      if (c.is_ident("and") || c.is_ident("or")) {
        cond.joined_by_and.push_back(c.next().text == "and");
      } else {
        return true;
      }
    }
  }

  bool variable_name(Cursor& c, std::string& name) {
    if (!c.is(ETok::K::Ident)) return expect(c, ETok::K::Ident, "a variable name");
    name = std::string(c.next().text);
    return true;
  }

  template <typename N>
  std::unique_ptr<N> make(const Token& t) {
    auto n = std::make_unique<N>();
    n->source = t.source;
    return n;
  }

  void parse_tag(const Token& t, Block& out) {
    const std::string_view name = t.name;
    if (name == "assign") {
      auto n = make<AssignNode>(t);
      if (!parse_markup(t, [&](Cursor& c) {
            return variable_name(c, n->name) && expect(c, ETok::K::Assign, "'='") &&
                   pipeline(c, n->value, false);
          }))
        return;
      out.push_back(std::move(n));
    } else if (name == "echo") {
      auto n = make<OutputNode>(t);
      if (!parse_markup(t, [&](Cursor& c) { return pipeline(c, n->value, true); })) return;
      out.push_back(std::move(n));
    } else if (name == "capture") {
      auto n = make<CaptureNode>(t);
      if (!parse_markup(t, [&](Cursor& c) {
            if (c.is(ETok::K::String)) {
              n->name = std::string(c.next().text);
              return true;
            }
            return variable_name(c, n->name);
          }))
        return;
      parse_body(n->body, {"endcapture"}, &t);
      out.push_back(std::move(n));
    } else if (name == "if" || name == "unless") {
      parse_if(t, out);
    } else if (name == "case") {
      parse_case(t, out);
    } else if (name == "for") {
      parse_for(t, out);
    } else if (name == "tablerow") {
      parse_tablerow(t, out);
    } else if (name == "break" || name == "continue") {
      auto n = make<InterruptNode>(t);
      n->is_break = name == "break";
      if (!parse_markup(t, [](Cursor&) { return true; })) return;
      out.push_back(std::move(n));
    } else if (name == "cycle") {
      parse_cycle(t, out);
    } else if (name == "increment" || name == "decrement") {
      auto n = make<CounterNode>(t);
      n->increment = name == "increment";
      if (!parse_markup(t, [&](Cursor& c) { return variable_name(c, n->name); })) return;
      out.push_back(std::move(n));
    } else if (name == "ifchanged") {
      auto n = make<IfChangedNode>(t);
      parse_body(n->body, {"endifchanged"}, &t);
      out.push_back(std::move(n));
    } else if (name == "liquid") {
      std::vector<Token> inner;
      if (auto e = tokenize_liquid_tag(source_, t.markup, inner)) {
        if (!err) err = std::move(e);
        return;
      }
      Parser sub(source_, inner, max_nesting_, depth_);
      sub.parse_body(out, {}, &t);
      if (sub.err && !err) err = std::move(sub.err);
    } else if (name == "include" || name == "render") {
      auto n = make<PartialNode>(t);
      n->tag = std::string(name);
      out.push_back(std::move(n));
    } else if (name.starts_with("end") || name == "else" || name == "elsif" || name == "when") {
      fail("unexpected tag '" + std::string(name) + "'", t.source);
    } else {
      fail("unknown tag '" + std::string(name) + "'", t.source);
    }
  }

  void parse_if(const Token& t, Block& out) {
    auto n = make<IfNode>(t);
    n->negate_first = t.name == "unless";
    const std::string_view end = n->negate_first ? "endunless" : "endif";
    const Token* head = &t;
    for (;;) {
      IfNode::Branch b;
      if (!parse_markup(*head, [&](Cursor& c) { return condition(c, b.condition); })) return;
      const std::string_view stop = parse_body(b.body, {"elsif", "else", end}, &t);
      n->branches.push_back(std::move(b));
      if (err) return;
      if (stop == "elsif") {
        head = &toks_[i_ - 1];
        continue;
      }
      if (stop == "else") {
        n->else_body.emplace();
        if (parse_body(*n->else_body, {end}, &t).empty()) return;
      }
      break;
    }
    out.push_back(std::move(n));
  }

  void parse_case(const Token& t, Block& out) {
    auto n = make<CaseNode>(t);
    if (!parse_markup(t, [&](Cursor& c) { return expr(c, n->subject); })) return;
    // Whatever stands before the first `when` is never rendered.
    Block ignored;
    std::string_view stop = parse_body(ignored, {"when", "else", "endcase"}, &t);
    while (!err && stop != "endcase") {
      const Token& head = toks_[i_ - 1];
      CaseNode::Clause clause;
      clause.is_else = stop == "else";
      clause.source = head.source;
      if (!clause.is_else && !parse_markup(head, [&](Cursor& c) {
            for (;;) {
              clause.values.emplace_back();
              if (!expr(c, clause.values.back())) return false;
              if (c.is(ETok::K::Comma) || c.is_ident("or")) {
                c.next();
              } else {
                return true;
              }
            }
          }))
        return;
      stop = parse_body(clause.body, {"when", "else", "endcase"}, &t);
      n->clauses.push_back(std::move(clause));
    }
    if (!err) out.push_back(std::move(n));
  }

  // The attributes of for and tablerow: `name: expr` and, for for, `reversed`.
  bool loop_head(Cursor& c, std::string& var, Expr& coll, bool& reversed,
                 std::initializer_list<std::pair<std::string_view, std::optional<Expr>*>> attrs,
                 bool allow_reversed) {
    if (!variable_name(c, var)) return false;
    if (!c.is_ident("in")) return expect(c, ETok::K::Ident, "'in'");
    c.next();
    if (!expr(c, coll)) return false;
    while (!c.is(ETok::K::End)) {
      if (c.is(ETok::K::Comma)) {
        c.next();
        continue;
      }
      if (allow_reversed && c.is_ident("reversed")) {
        c.next();
        reversed = true;
        continue;
      }
      bool matched = false;
      for (auto& [key, slot] : attrs) {
        if (c.is_ident(key) && c.peek(1).k == ETok::K::Colon) {
          c.next();
          c.next();
          slot->emplace();
          if (key == "offset" && c.is_ident("continue")) {
            c.next();
            (*slot)->kind = Expr::Kind::Variable;  // marks `offset: continue`
            (*slot)->root = "continue";
          } else if (!expr(c, **slot)) {
            return false;
          }
          matched = true;
          break;
        }
      }
      if (!matched)
        return fail_at(c, "unexpected '" + std::string(c.peek().text) + "' in '" +
                              std::string(c.markup) + "'");
    }
    return true;
  }

  void parse_for(const Token& t, Block& out) {
    auto n = make<ForNode>(t);
    if (!parse_markup(t, [&](Cursor& c) {
          return loop_head(c, n->variable, n->collection, n->reversed,
                           {{"limit", &n->limit}, {"offset", &n->offset}}, true);
        }))
      return;
    // The name under which `offset: continue` finds where the loop stopped.
    const std::string_view m = t.markup;
    std::size_t in_at = m.find(" in ");
    std::string coll(in_at == std::string_view::npos ? m : m.substr(in_at + 4));
    coll = coll.substr(0, coll.find_first_of(" \t\n\r"));
    n->loop_name = n->variable + "-" + coll;
    const std::string_view stop = parse_body(n->body, {"else", "endfor"}, &t);
    if (stop == "else") {
      n->else_body.emplace();
      if (parse_body(*n->else_body, {"endfor"}, &t).empty()) return;
    }
    if (!err) out.push_back(std::move(n));
  }

  void parse_tablerow(const Token& t, Block& out) {
    auto n = make<TablerowNode>(t);
    bool reversed = false;
    if (!parse_markup(t, [&](Cursor& c) {
          return loop_head(c, n->variable, n->collection, reversed,
                           {{"limit", &n->limit}, {"offset", &n->offset}, {"cols", &n->cols}},
                           false);
        }))
      return;
    parse_body(n->body, {"endtablerow"}, &t);
    if (!err) out.push_back(std::move(n));
  }

  void parse_cycle(const Token& t, Block& out) {
    auto n = make<CycleNode>(t);
    if (!parse_markup(t, [&](Cursor& c) {
          Expr first;
          if (!expr(c, first)) return false;
          if (c.is(ETok::K::Colon)) {
            c.next();
            n->group = std::move(first);
            n->values.emplace_back();
            if (!expr(c, n->values.back())) return false;
          } else {
            n->values.push_back(std::move(first));
          }
          while (c.is(ETok::K::Comma)) {
            c.next();
            n->values.emplace_back();
            if (!expr(c, n->values.back())) return false;
          }
          return true;
        }))
      return;
    n->key = std::string(t.markup);
    out.push_back(std::move(n));
  }

  std::string_view source_;
  const std::vector<Token>& toks_;
  int max_nesting_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<Error> parse_template(std::string_view source, Block& out, const Limits& limits) {
  std::vector<Token> toks;
  if (auto e = tokenize(source, toks)) return e;
  // The template's own body is no level of nesting.
  Parser p(source, toks, limits.max_nesting, -1);
  p.parse_body(out, {}, nullptr);
  return p.err;
}

}  // namespace quenla::liquid
