// Recursive-descent parser over the template tokens and, inside each tag or
// output, over the tokens of its expression language. Nodes and expressions
// go into the template's arena; lists of them are gathered on scratch stacks
// that every level of nesting shares, and copied into the arena once whole.
#include "liquid/parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string>

#include "liquid/expression_lexer.h"
#include "liquid/filters.h"
#include "liquid/lexer.h"
#include "liquid/ops.h"

namespace quenla::liquid {
namespace {

// ---- the parser ------------------------------------------------------------

// The tags the parser knows.
enum class Tag : std::uint8_t {
  Unknown,
  Assign,
  Echo,
  Capture,
  If,
  Unless,
  Case,
  For,
  Tablerow,
  Break,
  Continue,
  Cycle,
  Increment,
  Decrement,
  IfChanged,
  Liquid,
  Include,
  Render,
};

// The tags' names, shortest first.
struct TagName {
  std::string_view name;
  Tag tag;
};
// Must stay ordered by name length: kTagNamesFrom is built by walking this array and assumes all
// names of one length sit together, with shorter names before longer ones.
constexpr TagName kTagNames[] = {
    {"if", Tag::If},
    {"for", Tag::For},
    {"echo", Tag::Echo},
    {"case", Tag::Case},
    {"break", Tag::Break},
    {"cycle", Tag::Cycle},
    {"assign", Tag::Assign},
    {"unless", Tag::Unless},
    {"liquid", Tag::Liquid},
    {"render", Tag::Render},
    {"capture", Tag::Capture},
    {"include", Tag::Include},
    {"tablerow", Tag::Tablerow},
    {"continue", Tag::Continue},
    {"increment", Tag::Increment},
    {"decrement", Tag::Decrement},
    {"ifchanged", Tag::IfChanged},
};
// Must equal the longest name above; "increment", "decrement" and "ifchanged" are 9 bytes long.
constexpr std::size_t kLongestTagName = 9;
// For each length, the first of kTagNames at least that long.
constexpr auto kTagNamesFrom = [] {
  // One entry per length from 0 through kLongestTagName + 1, so tag_of can read the bound for
  // name.size() + 1. For example, from[5] is 4 (at "break"), from[6] is 6 (at "assign"), and
  // from[10] is 17, the end of the array.
  std::array<std::uint8_t, kLongestTagName + 2> from{};
  for (std::size_t n = 0; n < from.size(); ++n)
    while (from[n] < std::size(kTagNames) && kTagNames[from[n]].name.size() < n) ++from[n];
  return from;
}();

// The tag named `name`: only the names of its length are read.
Tag tag_of(std::string_view name) {
  // Longer names match nothing. Returning here also keeps name.size() + 1 inside kTagNamesFrom.
  if (name.size() > kLongestTagName) return Tag::Unknown;
  // For a name of length 5 this scans only indices 4 and 5 ("break" and "cycle"). For a length
  // with no names, such as 1 or 10, the bounds are equal and the loop does not run.
  for (std::size_t i = kTagNamesFrom[name.size()]; i < kTagNamesFrom[name.size() + 1]; ++i)
    if (same_chars(name, kTagNames[i].name)) return kTagNames[i].tag;
  return Tag::Unknown;
}

// The nodes of one block, in order.
struct BlockBuilder {
  // A singly linked list threaded through Node::next. first stays null for an empty block, and
  // block() then yields a block with no nodes.
  Node* first = nullptr;
  Node* last = nullptr;

  void add(Node* n) {
    if (last)
      last->next = n;
    else
      first = n;
    last = n;
  }
  Block block() const { return {first}; }
};

// Items gathered on a scratch stack from `base` on, then copied into the
// arena: nested lists of the same kind lie above them and are gone again
// by the time the outer list takes its next item.
template <class T>
struct Scratch {
  // One vector shared by every nesting level. A caller's mark() is valid only while every item
  // above it belongs to that caller's list.
  std::vector<T> items;

  std::size_t mark() const { return items.size(); }
  // Copies the items from `base` into the arena and drops them.
  const T* take(std::size_t base, Arena& arena, std::uint32_t& count) {
    // The count is narrowed to 32 bits. After the copy, resize(base) returns the stack to the
    // height the caller marked, so the enclosing list can keep pushing.
    count = static_cast<std::uint32_t>(items.size() - base);
    const T* out = arena.copy(std::span<const T>(items.data() + base, count));
    items.resize(base);
    return out;
  }
};

class Parser {
 public:
  // The parser reads tokens through stream_ and writes nodes, names, keys and error state into
  // `out`. Arena allocations last as long as `out`.
  Parser(ParsedTemplate& out, TokenStream& stream)
      : out_(out),
        arena_(out.arena),
        source_(out.source),
        stream_(&stream),
        max_nesting_(out.limits.max_nesting) {}

  // Holds only the first failure. Every parse step checks or sets it, and later failures are
  // dropped by fail().
  std::optional<Error> err;

  // The slot of a variable name, given to it when first seen.
  Slot slot_of(std::string_view name) {
    // slots.add returns the existing slot for a known name. A slot equal to the number of names so
    // far is a new one, so its name is recorded at that index and names stays indexed by slot.
    const Slot slot = out_.slots.add(name);
    if (slot == out_.names.size()) out_.names.push_back(name);
    // Counted so that parse_for can tell whether a loop body reads `forloop`.
    if (slot == kForloopSlot) ++forloop_reads_;
    return slot;
  }

  // Parses nodes into `out` until one of `ends` (returned, its token in
  // `stop_`) or the end of the tokens (returns an empty view; an error when
  // `ends` is not empty). `opener` is the tag that opened the body, null for
  // the template's own.
  std::string_view parse_body(BlockBuilder& out, std::initializer_list<std::string_view> ends,
                              const Token* opener) {
    // depth_ starts at -1, so the template's own body is level 0 and each tag body adds one. The
    // depth is decremented on every path out of the loop.
    const std::string_view opener_src = opener ? opener->source : std::string_view();
    if (++depth_ > max_nesting_) {
      fail("blocks nested too deeply: blocks may nest " + std::to_string(max_nesting_) +
               " levels deep",
           opener_src);
      return {};
    }
    Token t;
    // The loop stops on the first error, whether it came from this level or from a nested body.
    while (!err) {
      if (!stream_->next(t)) {
        if (stream_->error) err = stream_->error;
        break;
      }
      if (t.kind == Token::Kind::Text) {
        // A text longer than UINT32_MAX bytes gets a LongTextNode, whose size field holds the full
        // length. Every other text is a TextNode.
        if (t.source.size() > UINT32_MAX) {
          auto* n = make<LongTextNode>(t);
          n->size = t.source.size();
          out.add(n);
        } else {
          out.add(make<TextNode>(t));
        }
      } else if (t.kind == Token::Kind::Output) {
        // parse_output has already set err, so breaking skips the "never closed" check and falls
        // through to the depth decrement.
        if (!parse_output(t, out)) break;
      } else {
        // Closing and branch tags are matched here, before parse_tag. A tag such as `endif`
        // reaches parse_tag's "unexpected tag" error only when no open body is waiting for it.
        for (std::string_view e : ends) {
          if (same_chars(t.name, e)) {
            // The caller reads the markup of this token afterwards, for example an `elsif`
            // condition or a `when` list.
            stop_ = t;
            --depth_;
            return e;
          }
        }
        parse_tag(t, out);
      }
    }
    // Running out of tokens is fine only for a body that expects no closing tag, that is the
    // template's own body or a `liquid` tag's lines.
    if (!err && ends.size() != 0)
      fail("'" + std::string(opener ? opener->name : "") + "' tag was never closed", opener_src);
    --depth_;
    return {};
  }

 private:
  // Reads the expression tokens of one tag or output. toks[last] is the End token, and peek clamps
  // to it, so looking past the end keeps returning End.
  struct Cursor {
    const ETok* toks = nullptr;
    std::size_t last = 0;  // the End token
    std::size_t i = 0;
    std::string_view markup;
    std::string_view token_source;  // of the tag or output being read
    int nesting = 0;
    const ETok& peek(std::size_t ahead = 0) const { return toks[std::min(i + ahead, last)]; }
    bool is(ETok::K k) const { return peek().k == k; }
    bool is_ident(std::string_view word) const {
      return peek().k == ETok::K::Ident && peek().text() == word;
    }
    const ETok& next() {
      const ETok& t = peek();
      // Reading at End leaves i where it is, so repeated reads after the end are harmless.
      if (i < last) ++i;
      return t;
    }
    // The text from `begin` to the end of the last token read.
    std::string_view since(const char* begin) const {
      // No token has been read yet, so the span is empty.
      if (i == 0) return {begin, 0};
      const ETok& read = toks[i - 1];
      return {begin, static_cast<std::size_t>(read.src().data() + read.src().size() - begin)};
    }
    // Where an error at the current token lies: that token, or the whole tag
    // when the markup ended early.
    std::string_view here() const { return is(ETok::K::End) ? token_source : peek().src(); }
  };

  void fail(std::string message, std::string_view where) {
    // Only the first error is kept; a later fail() during the unwinding cannot replace the cause.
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
    const std::string got =
        c.is(ETok::K::End) ? "the end" : "'" + std::string(c.peek().text()) + "'";
    return fail_at(c, std::string("expected ") + what + " but found " + got + " in '" +
                          std::string(c.markup) + "'");
  }
  bool expect_end(Cursor& c) { return expect(c, ETok::K::End, "nothing more"); }

  template <typename F>
  bool parse_markup(const Token& t, F&& body) {
    Cursor c;
    c.markup = t.markup;
    c.token_source = t.source;
    // The token buffer is kept longer than the markup before lexing. It grows to the largest of
    // markup size + 1, twice its old size and 64, is never shrunk, and is reused by every tag.
    if (etoks_.size() <= t.markup.size())
      etoks_.resize(std::max({t.markup.size() + 1, 2 * etoks_.size(), std::size_t{64}}));
    std::size_t count = 0;
    if (auto e = lex_expression(t.markup, etoks_.data(), count)) {
      fail(std::move(e->message), e->where);
      return false;
    }
    c.toks = etoks_.data();
    // The index of the End token the lexer wrote last.
    c.last = count - 1;
    // The markup must be used up entirely. For example, `{% break x %}` fails in expect_end
    // because break's reader consumes nothing.
    return body(c) && expect_end(c);
  }

  const Expr* in_arena(const Expr& e) { return arena_.make<Expr>(e); }

  // The step that reads the member `name`.
  PathStep name_step(std::string_view name) {
    PathStep s{};
    s.key_type = Value::Type::String;
    s.chars = name.data();
    s.n = name.size();
    s.attr = attr_of(name);
    s.id = keys_.add(name);
    out_.member_keys = keys_.size();
    return s;
  }

  // An expression inside brackets or parentheses: one level deeper. Only
  // these recurse, so the limit also bounds the parser's stack.
  bool nested_expr(Cursor& c, Expr& e) {
    // Only ranges and brackets call this. An expression such as `a[b[c[d]]]` uses three levels, so
    // the limit also bounds how deep expr can recurse.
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
        e = Expr::literal(Literal::string(t.text()));
        return true;
      case ETok::K::Int: {
        c.next();
        std::int64_t v = 0;
        auto r = std::from_chars(t.text().data(), t.text().data() + t.text().size(), v);
        // from_chars reports result_out_of_range for digits beyond int64, for example
        // "9223372036854775808", and that becomes a parse error.
        if (r.ec != std::errc())
          return fail_at(c, "integer out of range: " + std::string(t.text()));
        e.literal_type = Value::Type::Int;
        e.i = v;
        return true;
      }
      case ETok::K::Float: {
        c.next();
        double d = 0;
        // The result of the float conversion is not checked, unlike the integer case.
        std::from_chars(t.text().data(), t.text().data() + t.text().size(), d);
        e.literal_type = Value::Type::Float;
        e.f = d;
        return true;
      }
      case ETok::K::LParen: {
        c.next();
        // Only `(first..last)` is accepted inside parentheses; parentheses cannot group any other
        // expression.
        Expr first, last;
        if (!nested_expr(c, first) || !expect(c, ETok::K::DotDot, "'..'") ||
            !nested_expr(c, last) || !expect(c, ETok::K::RParen, "')'"))
          return false;
        e.kind = Expr::Kind::Range;
        e.first = in_arena(first);
        e.last = in_arena(last);
        return true;
      }
      case ETok::K::Ident: {
        // A literal's word is never followed by a step, and starts with one of
        // these letters.
        const bool plain = c.peek(1).k != ETok::K::Dot && c.peek(1).k != ETok::K::LBracket;
        // The first letter screens out most identifiers before any full word is compared.
        const char first = *t.at;
        if (plain &&
            (first == 't' || first == 'f' || first == 'n' || first == 'e' || first == 'b')) {
          if (t.text() == "true" || t.text() == "false") {
            c.next();
            e.literal_type = Value::Type::Bool;
            e.b = t.text() == "true";
            return true;
          }
          if (t.text() == "nil" || t.text() == "null") {
            c.next();
            // Nothing is stored, so `e` stays as the caller created it.
            return true;
          }
          if (t.text() == "empty" || t.text() == "blank") {
            c.next();
            e.literal_type = t.text() == "empty" ? Value::Type::Empty : Value::Type::Blank;
            return true;
          }
        }
        c.next();
        e.kind = Expr::Kind::Variable;
        e.slot = slot_of(t.text());
        e.path = nullptr;
        e.root = nullptr;
        return path(c, e);
      }
      case ETok::K::LBracket: {
        c.next();
        // A name computed as the template renders may be `forloop`.
        ++forloop_reads_;
        Expr root;
        if (!nested_expr(c, root) || !expect(c, ETok::K::RBracket, "']'")) return false;
        e.kind = Expr::Kind::Variable;
        e.path = nullptr;
        e.root = in_arena(root);
        return path(c, e);
      }
      default:
        return fail_at(c, c.is(ETok::K::End) ? "expected a value in '" + std::string(c.markup) + "'"
                                             : "unexpected '" + std::string(t.text()) + "' in '" +
                                                   std::string(c.markup) + "'");
    }
  }

  bool path(Cursor& c, Expr& e) {
    // The steps of this path are pushed above base. Index expressions nested inside brackets take
    // their own steps before this loop pushes the next one.
    const std::size_t base = steps_.mark();
    for (;;) {
      if (c.is(ETok::K::Dot)) {
        c.next();
        if (!c.is(ETok::K::Ident)) return expect(c, ETok::K::Ident, "a name after '.'");
        const std::string_view name = c.next().text();
        PathStep s = name_step(name);
        // Only the dot form marks size, first and last as commands. `a["size"]` goes through
        // name_step without setting is_command.
        s.is_command = s.attr == Attr::Size || s.attr == Attr::First || s.attr == Attr::Last;
        steps_.items.push_back(s);
      } else if (c.is(ETok::K::LBracket)) {
        c.next();
        Expr idx;
        if (!nested_expr(c, idx) || !expect(c, ETok::K::RBracket, "']'")) return false;
        PathStep s{};
        // A computed index keeps its expression, and the Nil key type marks the step as computed.
        if (idx.kind != Expr::Kind::Literal) {
          s.key_type = Value::Type::Nil;
          s.index = in_arena(idx);
        } else if (idx.literal_type == Value::Type::String) {
          s = name_step({idx.chars, idx.n});
        } else {
          // Another literal key: the step keeps its value.
          s.key_type = idx.literal_type;
          s.i = idx.i;
          s.n = idx.n;
        }
        steps_.items.push_back(s);
      } else {
        // Flags the final step. A path with no steps is taken as an empty list with count 0.
        if (steps_.mark() > base) steps_.items.back().last = true;
        std::uint32_t count = 0;
        e.path = steps_.take(base, arena_, count);
        return true;
      }
    }
  }

  // An expression and its filters. `allow_empty` admits `{{ }}`.
  bool pipeline(Cursor& c, Pipeline& p, bool allow_empty) {
    // For `{{ }}` the pipeline keeps its default expression and null filters, and parse_output
    // then builds a plain OutputNode.
    if (allow_empty && c.is(ETok::K::End)) return true;
    if (!expr(c, p.expr)) return false;
    const std::size_t filters = filters_.mark();
    std::uint32_t count = 0;
    while (c.is(ETok::K::Pipe)) {
      c.next();
      if (!c.is(ETok::K::Ident)) return expect(c, ETok::K::Ident, "a filter name");
      FilterCall f{};
      const ETok& name = c.next();
      // Filter names are resolved at parse time, so an unknown filter fails the whole template
      // rather than a single render.
      f.fn = find_filter(name.text());
      if (!f.fn) {
        fail("unknown filter '" + std::string(name.text()) + "'", name.src());
        return false;
      }
      // A known filter's name is short.
      f.name_size = static_cast<std::uint16_t>(name.text().size());
      const std::size_t args = exprs_.mark(), kwargs = kwargs_.mark();
      if (c.is(ETok::K::Colon)) {
        c.next();
        // A comma is skipped at the top of each round, and the loop continues while one follows an
        // argument. So `f: a, b` reads two arguments, and an identifier directly followed by ':'
        // is read as a keyword.
        do {
          if (c.is(ETok::K::Comma)) c.next();
          if (c.is(ETok::K::Ident) && c.peek(1).k == ETok::K::Colon) {
            KeywordArg kw;
            kw.name = c.next().text();
            c.next();
            if (!expr(c, kw.value)) return false;
            kwargs_.items.push_back(kw);
          } else {
            Expr v;
            if (!expr(c, v)) return false;
            exprs_.items.push_back(v);
          }
        } while (c.is(ETok::K::Comma));
      }
      // Positional and keyword arguments live on separate stacks. Each is taken as its own arena
      // list, and an empty list gives count 0.
      f.args = exprs_.take(args, arena_, f.arg_count);
      f.kwargs = kwargs_.take(kwargs, arena_, f.kwarg_count);
      f.literal_args = literal_values(f);
      // The span runs from the filter's name to the end of its last argument, for example
      // `truncate: 5, "..."`.
      const SourceSpan where(c.since(name.src().data()));
      f.source = where.data;
      f.source_size = where.size;
      filters_.items.push_back(f);
    }
    if (filters_.mark() > filters) {
      filters_.items.back().last = true;
      // The first filter of a pipeline gets a memo number, 1 for the first eligible pipeline and
      // so on. This happens only while numbers remain below kMostKeptPipelines and only when every
      // filter qualifies under text_only.
      if (out_.memo_sites < ParsedTemplate::kMostKeptPipelines && text_only(filters))
        filters_.items[filters].memo = static_cast<std::uint8_t>(++out_.memo_sites);
    }
    p.filters = filters_.take(filters, arena_, count);
    return true;
  }

  // Whether every filter from `base` on reads nothing but its input's text
  // and literal arguments.
  bool text_only(std::size_t base) const {
    for (std::size_t i = base; i < filters_.items.size(); ++i) {
      const FilterCall& f = filters_.items[i];
      if (!text_only_filter(f.fn) || (f.arg_count + f.kwarg_count != 0 && !f.literal_args))
        return false;
    }
    return true;
  }

  // The values of the arguments of `f` when all are literals (views of the
  // source or scalars, which need no destructor), else null.
  const Value* literal_values(const FilterCall& f) {
    const std::size_t n = f.arg_count + f.kwarg_count;
    // A filter without arguments has no values; text_only accepts it through its zero count.
    if (n == 0) return nullptr;
    for (const Expr& a : f.positional())
      if (a.kind != Expr::Kind::Literal) return nullptr;
    for (const KeywordArg& kw : f.keywords())
      if (kw.value.kind != Expr::Kind::Literal) return nullptr;
    // Space for all values is allocated in the arena, positional values first and then keyword
    // values. The values are built in place and never destroyed.
    auto* values = static_cast<Value*>(arena_.allocate(n * sizeof(Value), alignof(Value)));
    Value* slot = values;
    for (const Expr& a : f.positional()) new (slot++) Value(a.as_literal().value());
    for (const KeywordArg& kw : f.keywords()) new (slot++) Value(kw.value.as_literal().value());
    return values;
  }

  bool comparison(Cursor& c, Comparison& cmp) {
    // Remembers where the comparison starts, so its source span covers the left side, the operator
    // and the right side.
    const char* begin = c.peek().src().data();
    if (!expr(c, cmp.left)) return false;
    if (c.is(ETok::K::Op) || c.is_ident("contains")) {
      const std::string_view op = c.next().text();
      // `<>` means the same as `!=`. The word `contains` falls to the last arm.
      cmp.op = op == "=="                 ? CompareOp::Eq
               : op == "!=" || op == "<>" ? CompareOp::Ne
               : op == "<"                ? CompareOp::Lt
               : op == ">"                ? CompareOp::Gt
               : op == "<="               ? CompareOp::Le
               : op == ">="               ? CompareOp::Ge
                                          : CompareOp::Contains;
      Expr right;
      // Without an operator, `right` stays unset and the comparison tests the left value alone.
      if (!expr(c, right)) return false;
      cmp.right = in_arena(right);
    }
    cmp.source_data = begin;
    cmp.source_size = SourceSpan(c.since(begin)).size;
    return true;
  }

  bool condition(Cursor& c, Condition& cond) {
    // A condition is stored as a flat list in which each term records whether `and` or `or` joins
    // it to the next. No grouping is done while parsing.
    const std::size_t base = terms_.mark();
    for (;;) {
      Comparison term;
      if (!comparison(c, term)) return false;
      const bool joined = c.is_ident("and") || c.is_ident("or");
      if (joined) term.and_next = c.next().text() == "and";
      terms_.items.push_back(term);
      if (!joined) {
        cond.terms = terms_.take(base, arena_, cond.term_count);
        return true;
      }
    }
  }

  bool variable_name(Cursor& c, Slot& slot, std::string_view* text = nullptr) {
    if (!c.is(ETok::K::Ident)) return expect(c, ETok::K::Ident, "a variable name");
    const std::string_view name = c.next().text();
    slot = slot_of(name);
    if (text) *text = name;
    return true;
  }

  template <typename N>
  N* make(const Token& t) {
    N* n = arena_.make<N>();
    n->set_source(t.source);
    return n;
  }

  // `{{ }}` and echo; without filters, the node has no room for them.
  bool parse_output(const Token& t, BlockBuilder& out) {
    Pipeline p;
    // Echo's markup goes through here too, so `{% echo %}` is accepted empty just like `{{ }}`.
    if (!parse_markup(t, [&](Cursor& c) { return pipeline(c, p, true); })) return false;
    if (p.filters == nullptr) {
      make<OutputNode>(t, out)->expr = p.expr;
    } else {
      auto* n = make<FilteredOutputNode>(t, out);
      n->expr = p.expr;
      n->filters = p.filters;
    }
    return true;
  }

  // A node that `out` ends with.
  template <typename N>
  N* make(const Token& t, BlockBuilder& out) {
    N* n = make<N>(t);
    out.add(n);
    return n;
  }

  // Adds `n`, the node of the tag `t`, to `out` when `read` parses its markup.
  template <typename F>
  void add_if_parsed(const Token& t, Node* n, BlockBuilder& out, F&& read) {
    // The node is already in the arena. On a parse failure it is simply never linked into the
    // block.
    if (parse_markup(t, read)) out.add(n);
  }

  void parse_tag(const Token& t, BlockBuilder& out) {
    const std::string_view name = t.name;
    const Tag tag = tag_of(name);
    switch (tag) {
      case Tag::Assign: {
        auto* n = make<AssignNode>(t);
        return add_if_parsed(t, n, out, [&](Cursor& c) {
          return variable_name(c, n->slot) && expect(c, ETok::K::Assign, "'='") &&
                 pipeline(c, n->value, false);
        });
      }
      case Tag::Echo:
        parse_output(t, out);
        return;
      case Tag::Capture: {
        auto* n = make<CaptureNode>(t);
        if (!parse_markup(t, [&](Cursor& c) {
              if (c.is(ETok::K::String)) {
                // The quoted form `{% capture "x" %}` names the variable by the string token's
                // text.
                n->slot = slot_of(c.next().text());
                return true;
              }
              return variable_name(c, n->slot);
            }))
          return;
        BlockBuilder body;
        parse_body(body, {"endcapture"}, &t);
        n->body = body.block();
        out.add(n);
        return;
      }
      case Tag::If:
      case Tag::Unless:
        return parse_if(t, out);
      case Tag::Case:
        return parse_case(t, out);
      case Tag::For:
        return parse_for(t, out);
      case Tag::Tablerow:
        return parse_tablerow(t, out);
      case Tag::Break:
      case Tag::Continue: {
        auto* n = make<InterruptNode>(t);
        n->is_break = tag == Tag::Break;
        // Break and continue accept no markup; the reader consumes nothing, so any token left
        // fails expect_end.
        return add_if_parsed(t, n, out, [](Cursor&) { return true; });
      }
      case Tag::Cycle:
        return parse_cycle(t, out);
      case Tag::Increment:
      case Tag::Decrement: {
        auto* n = make<CounterNode>(t);
        n->increment = tag == Tag::Increment;
        return add_if_parsed(t, n, out, [&](Cursor& c) { return variable_name(c, n->slot); });
      }
      case Tag::IfChanged: {
        auto* n = make<IfChangedNode>(t);
        BlockBuilder body;
        parse_body(body, {"endifchanged"}, &t);
        n->body = body.block();
        out.add(n);
        return;
      }
      case Tag::Liquid: {
        // Its lines are tags of the enclosing block; a syntax error of the
        // lines counts before an error in what they say.
        LiquidTagLexer lines(source_, t.markup);
        TokenStream* outer = stream_;
        stream_ = &lines;
        parse_body(out, {}, &t);
        stream_ = outer;
        // When draining the remaining lines reports a lexing error, that error replaces whatever
        // the parser found inside them.
        if (err && lines.drain()) err = lines.error;
        return;
      }
      case Tag::Include:
      case Tag::Render: {
        auto* n = make<PartialNode>(t);
        // Include and render record only the tag name here; their markup is not read by this
        // parser.
        n->tag = name;
        out.add(n);
        return;
      }
      case Tag::Unknown:
        break;
    }
    // Closing and branch tags that reach this point belong to no open block, so they are reported
    // as unexpected rather than unknown.
    if (name.starts_with("end") || name == "else" || name == "elsif" || name == "when") {
      fail("unexpected tag '" + std::string(name) + "'", t.source);
    } else {
      fail("unknown tag '" + std::string(name) + "'", t.source);
    }
  }

  void parse_if(const Token& t, BlockBuilder& out) {
    auto* n = make<IfNode>(t);
    // Only the first condition is negated, so `unless a` / `elsif b` renders its first body when a
    // is falsy.
    n->negate_first = t.name == "unless";
    const std::string_view end = n->negate_first ? "endunless" : "endif";
    const std::size_t base = branches_.mark();
    Token head = t;
    for (;;) {
      IfNode::Branch b;
      if (!parse_markup(head, [&](Cursor& c) { return condition(c, b.condition); })) return;
      BlockBuilder body;
      // Every branch body, including those after `elsif`, is charged to the opening tag, so an
      // unclosed error names `if` or `unless`.
      const std::string_view stop = parse_body(body, {"elsif", "else", end}, &t);
      b.body = body.block();
      branches_.items.push_back(b);
      if (err) return;
      if (stop == "elsif") {
        // The `elsif` token becomes the head whose markup gives the next branch's condition.
        head = stop_;
        continue;
      }
      if (stop == "else") {
        BlockBuilder else_body;
        // An empty stop means the tokens ran out before the end tag, and parse_body has already
        // reported that.
        if (parse_body(else_body, {end}, &t).empty()) return;
        n->has_else = true;
        n->else_body = else_body.block();
      }
      break;
    }
    n->branches = branches_.take(base, arena_, n->branch_count);
    out.add(n);
  }

  void parse_case(const Token& t, BlockBuilder& out) {
    auto* n = make<CaseNode>(t);
    if (!parse_markup(t, [&](Cursor& c) { return expr(c, n->subject); })) return;
    // Whatever stands before the first `when` is never rendered.
    BlockBuilder ignored;
    // Tokens between `case` and the first `when` are parsed, so they are checked for errors, but
    // they are then dropped.
    std::string_view stop = parse_body(ignored, {"when", "else", "endcase"}, &t);
    const std::size_t base = clauses_.mark();
    while (!err && stop != "endcase") {
      const Token head = stop_;
      CaseNode::Clause clause;
      // Each clause keeps its head's source. `else` clauses have no values and may appear more
      // than once, in any order among the `when` clauses.
      clause.is_else = stop == "else";
      clause.source = head.source;
      if (!clause.is_else && !parse_markup(head, [&](Cursor& c) {
            const std::size_t values = exprs_.mark();
            for (;;) {
              Expr v;
              if (!expr(c, v)) return false;
              exprs_.items.push_back(v);
              // The values may be joined by commas or by `or`. For example, `when 1, 2 or 3` gives
              // three values.
              if (c.is(ETok::K::Comma) || c.is_ident("or")) {
                c.next();
              } else {
                clause.values = exprs_.take(values, arena_, clause.value_count);
                return true;
              }
            }
          }))
        return;
      BlockBuilder body;
      stop = parse_body(body, {"when", "else", "endcase"}, &t);
      clause.body = body.block();
      clauses_.items.push_back(clause);
    }
    n->clauses = clauses_.take(base, arena_, n->clause_count);
    if (!err) out.add(n);
  }

  // The attributes of for and tablerow: `name: expr` and, for for, `reversed`
  // and `offset: continue`.
  struct LoopAttr {
    std::string_view key;
    const Expr** slot;
  };
  // The attributes may come in any order and are separated by spaces or commas; a repeated
  // attribute overwrites the earlier one. A null `reversed` or `offset_continue` turns that form
  // off, as tablerow does.
  bool loop_head(Cursor& c, Slot& var, std::string_view& var_name, Expr& coll, bool* reversed,
                 bool* offset_continue, std::initializer_list<LoopAttr> attrs) {
    if (!variable_name(c, var, &var_name)) return false;
    if (!c.is_ident("in")) return expect(c, ETok::K::Ident, "'in'");
    c.next();
    if (!expr(c, coll)) return false;
    while (!c.is(ETok::K::End)) {
      if (c.is(ETok::K::Comma)) {
        c.next();
        continue;
      }
      if (reversed && c.is_ident("reversed")) {
        c.next();
        *reversed = true;
        continue;
      }
      bool matched = false;
      for (const LoopAttr& a : attrs) {
        if (c.is_ident(a.key) && c.peek(1).k == ETok::K::Colon) {
          c.next();
          c.next();
          Expr value;
          if (offset_continue && a.key == "offset" && c.is_ident("continue")) {
            c.next();
            *offset_continue = true;
          } else {
            if (!expr(c, value)) return false;
            if (offset_continue && a.key == "offset") *offset_continue = false;
          }
          *a.slot = in_arena(value);
          matched = true;
          break;
        }
      }
      if (!matched)
        return fail_at(c, "unexpected '" + std::string(c.peek().text()) + "' in '" +
                              std::string(c.markup) + "'");
    }
    return true;
  }

  void parse_for(const Token& t, BlockBuilder& out) {
    auto* n = make<ForNode>(t);
    std::string_view var_name;
    if (!parse_markup(t, [&](Cursor& c) {
          return loop_head(c, n->variable, var_name, n->collection, &n->reversed,
                           &n->offset_continue, {{"limit", &n->limit}, {"offset", &n->offset}});
        }))
      return;
    // The name under which `offset: continue` finds where the loop stopped.
    const std::string_view m = t.markup;
    // The collection is taken as the raw text after " in " up to the first white space. For
    // example, "item in products limit: 2" gives the loop name "item-products".
    const std::size_t in_at = m.find(" in ");
    std::string_view coll = in_at == std::string_view::npos ? m : m.substr(in_at + 4);
    coll = coll.substr(0, coll.find_first_of(" \t\n\r"));
    const std::size_t size = var_name.size() + 1 + coll.size();
    char* name = static_cast<char*>(arena_.allocate(size, 1));
    std::memcpy(name, var_name.data(), var_name.size());
    name[var_name.size()] = '-';
    std::memcpy(name + var_name.size() + 1, coll.data(), coll.size());
    n->loop_name = {name, size};
    n->name_id = loop_names_.add(n->loop_name);
    out_.loop_names = loop_names_.size();
    BlockBuilder body;
    // Any read of `forloop` in the body, including one inside nested loops or a computed name,
    // raises the counter, and that marks the loop as one that reads it.
    const std::uint64_t reads_before = forloop_reads_;
    const std::string_view stop = parse_body(body, {"else", "endfor"}, &t);
    n->body = body.block();
    n->reads_forloop = forloop_reads_ != reads_before;
    if (stop == "else") {
      BlockBuilder else_body;
      if (parse_body(else_body, {"endfor"}, &t).empty()) return;
      n->has_else = true;
      n->else_body = else_body.block();
    }
    if (!err) out.add(n);
  }

  void parse_tablerow(const Token& t, BlockBuilder& out) {
    auto* n = make<TablerowNode>(t);
    std::string_view var_name;
    if (!parse_markup(t, [&](Cursor& c) {
          return loop_head(c, n->variable, var_name, n->collection, nullptr, nullptr,
                           {{"limit", &n->limit}, {"offset", &n->offset}, {"cols", &n->cols}});
        }))
      return;
    BlockBuilder body;
    parse_body(body, {"endtablerow"}, &t);
    n->body = body.block();
    if (!err) out.add(n);
  }

  void parse_cycle(const Token& t, BlockBuilder& out) {
    auto* n = make<CycleNode>(t);
    if (!parse_markup(t, [&](Cursor& c) {
          const std::size_t base = exprs_.mark();
          Expr first;
          if (!expr(c, first)) return false;
          // The form `group: a, b` keeps the first expression as the group, and its values start
          // after the colon.
          if (c.is(ETok::K::Colon)) {
            c.next();
            n->group = in_arena(first);
            Expr v;
            if (!expr(c, v)) return false;
            exprs_.items.push_back(v);
          } else {
            exprs_.items.push_back(first);
          }
          while (c.is(ETok::K::Comma)) {
            c.next();
            Expr v;
            if (!expr(c, v)) return false;
            exprs_.items.push_back(v);
          }
          n->values = exprs_.take(base, arena_, n->value_count);
          return true;
        }))
      return;
    // The cycle's key is its whole markup text, so two tags written the same way share one key.
    n->key = t.markup;
    out.add(n);
  }

  ParsedTemplate& out_;
  Arena& arena_;
  std::string_view source_;
  TokenStream* stream_;
  int max_nesting_;
  // Starts at -1 because parse_body increments the depth before it checks the limit.
  int depth_ = -1;  // the template's own body is no level of nesting
  // The names read that are, or may be, `forloop` so far.
  std::uint64_t forloop_reads_ = 0;
  // Only valid right after parse_body returns a non-empty view.
  Token stop_;  // the tag that ended the last body
  // Shared by every parse_markup call and overwritten on each one. Cursors read it only while
  // their own tag is being parsed.
  std::vector<ETok> etoks_;
  Scratch<PathStep> steps_;
  Scratch<Expr> exprs_;
  Scratch<KeywordArg> kwargs_;
  Scratch<FilterCall> filters_;
  Scratch<Comparison> terms_;
  Scratch<IfNode::Branch> branches_;
  Scratch<CaseNode::Clause> clauses_;
  NameTable loop_names_;
  NameTable keys_;
};

}  // namespace

Attr attr_of(std::string_view name) {
  // Searched linearly by exact, case-sensitive text. Any other name gives Attr::None.
  static constexpr std::pair<std::string_view, Attr> kAttrs[] = {
      {"size", Attr::Size},
      {"first", Attr::First},
      {"last", Attr::Last},
      {"index", Attr::Index},
      {"index0", Attr::Index0},
      {"rindex", Attr::Rindex},
      {"rindex0", Attr::Rindex0},
      {"length", Attr::Length},
      {"name", Attr::Name},
      {"parentloop", Attr::Parentloop},
      {"col", Attr::Col},
      {"col0", Attr::Col0},
      {"col_first", Attr::ColFirst},
      {"col_last", Attr::ColLast},
      {"row", Attr::Row},
  };
  for (const auto& [text, attr] : kAttrs)
    if (text == name) return attr;
  return Attr::None;
}

std::optional<Error> parse_template(std::string_view source, const Limits& limits,
                                    ParsedTemplate& out) {
  out.source = source;
  out.limits = limits;
  Lexer lexer(source);
  Parser p(out, lexer);
  // These run first on a new template, so the two names take the first slots, the fixed
  // kForloopSlot and kTablerowloopSlot.
  p.slot_of("forloop");       // kForloopSlot
  p.slot_of("tablerowloop");  // kTablerowloopSlot
  BlockBuilder root;
  // The root body has no opener and no ends; it runs until the lexer gives out or an error stops
  // it.
  p.parse_body(root, {}, nullptr);
  out.root = root.block();
  if (!p.err) return std::nullopt;
  // A syntax error of the tokens counts before any the parser found.
  if (lexer.drain()) return lexer.error;
  return p.err;
}

}  // namespace quenla::liquid
