// The parser: tokens to the syntax tree of ast.h, by recursive descent with
// jinja2's precedence. Nesting of expressions and blocks is bounded
// (Limits), so no input can exhaust the stack. Filters and tests are
// resolved here, so an unknown one is a syntax error, as in jinja2.
// Covered by tests/jinja/engine_test.cpp and the differential corpus.
#include <algorithm>
#include <initializer_list>

#include "jinja/lexer.h"
#include "jinja/stack.h"
#include "jinja/template.h"
#include "jinja/text.h"

namespace quenla::jinja {

namespace {

struct ParseError {
  std::string message;
  uint32_t offset;
  uint32_t length;
};

constexpr std::string_view kLoaderError =
    "templates cannot be loaded: include, import and extends are not available";

class Parser {
 public:
  Parser(Template& t, const Environment& env, std::vector<Token>& tokens)
      : t_(t), env_(env), toks_(tokens), stack_(env.limits.max_stack_bytes) {}

  void parse() {
    parse_body({}, t_.body);
    if (cur().type != Tok::Eof) fail_here("unexpected tag");
  }

 private:
  // ---- token helpers ----
  const Token& cur() const { return toks_[pos_]; }
  const Token& peek(size_t n = 1) const { return toks_[std::min(pos_ + n, toks_.size() - 1)]; }
  void advance() {
    if (pos_ + 1 < toks_.size()) ++pos_;
  }
  bool is_op(std::string_view op) const { return cur().type == Tok::Op && cur().text == op; }
  bool is_name(std::string_view name) const {
    return cur().type == Tok::Name && cur().text == name;
  }
  bool skip_op(std::string_view op) {
    if (!is_op(op)) return false;
    advance();
    return true;
  }
  bool skip_name(std::string_view name) {
    if (!is_name(name)) return false;
    advance();
    return true;
  }

  [[noreturn]] void fail(std::string message, uint32_t offset, uint32_t length) {
    throw ParseError{std::move(message), offset, length};
  }
  [[noreturn]] void fail_here(std::string message) {
    fail(std::move(message), cur().offset, cur().length);
  }

  std::string describe(const Token& t) const {
    switch (t.type) {
      case Tok::Eof:
        return "end of template";
      case Tok::VarEnd:
        return "end of print statement";
      case Tok::BlockEnd:
        return "end of statement block";
      case Tok::Data:
        return "template data";
      default:
        return "'" + std::string(t.text) + "'";
    }
  }

  void expect_op(std::string_view op) {
    if (!skip_op(op)) fail_here("expected '" + std::string(op) + "', got " + describe(cur()));
  }
  std::string_view expect_name() {
    if (cur().type != Tok::Name) fail_here("expected a name, got " + describe(cur()));
    std::string_view n = cur().text;
    advance();
    return n;
  }
  void expect_block_end() {
    if (cur().type != Tok::BlockEnd)
      fail_here("expected end of statement block, got " + describe(cur()));
    advance();
  }

  // ---- node helpers ----
  ExprPtr node(Expr::Kind kind, const Token& at) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->offset = at.offset;
    e->length = at.length;
    return e;
  }
  // Adds a child, extends the node's span over it and checks the tree height.
  void adopt(Expr& parent, ExprPtr child) {
    if (child) {
      uint32_t end = std::max(parent.offset + parent.length, child->offset + child->length);
      parent.offset = std::min(parent.offset, child->offset);
      parent.length = end - parent.offset;
      parent.depth = std::max(parent.depth, child->depth + 1);
      if (parent.depth > env_.limits.max_expression_depth)
        fail("expression nested too deeply", parent.offset, parent.length);
    }
    parent.children.push_back(std::move(child));
  }
  void extend_to_previous(Expr& e) {
    const Token& prev = toks_[pos_ - 1];
    uint32_t end = std::max(e.offset + e.length, prev.offset + prev.length);
    e.length = end - e.offset;
  }

  struct DepthGuard {
    uint32_t& depth;
    DepthGuard(Parser& p, uint32_t& counter, uint32_t limit, const char* what) : depth(counter) {
      if (++depth > limit || p.stack_.exceeded()) p.fail_here(what);
    }
    ~DepthGuard() { --depth; }
  };

  // ---- template structure ----

  // Parses statements until one of `end_tags` opens a block tag (the tag's
  // name is then current) or the template ends. Returns the end tag name.
  std::string_view parse_body(std::initializer_list<std::string_view> end_tags, Body& out) {
    while (true) {
      const Token& t = cur();
      switch (t.type) {
        case Tok::Eof:
          if (end_tags.size() > 0) {
            std::string msg =
                "Unexpected end of template. Jinja was looking for the following tags: ";
            bool first = true;
            for (auto tag : end_tags) {
              if (!first) msg += " or ";
              first = false;
              msg += "'" + std::string(tag) + "'";
            }
            fail(msg + ".", block_start_offset_, 2);
          }
          return {};
        case Tok::Data: {
          auto s = std::make_unique<Stmt>();
          s->kind = Stmt::Kind::Text;
          s->text = t.text;
          s->offset = t.offset;
          s->length = t.length;
          out.push_back(std::move(s));
          advance();
          break;
        }
        case Tok::VarBegin: {
          advance();
          auto s = std::make_unique<Stmt>();
          s->kind = Stmt::Kind::Output;
          s->expr = parse_tuple();
          s->offset = s->expr->offset;
          s->length = s->expr->length;
          if (cur().type != Tok::VarEnd)
            fail_here("expected end of print statement, got " + describe(cur()));
          advance();
          out.push_back(std::move(s));
          break;
        }
        case Tok::BlockBegin: {
          const Token& name = peek();
          if (name.type == Tok::Name &&
              std::find(end_tags.begin(), end_tags.end(), name.text) != end_tags.end()) {
            advance();
            return name.text;
          }
          block_start_offset_ = t.offset;
          advance();
          parse_statement(out);
          break;
        }
        default:
          fail_here("unexpected " + describe(t));
      }
    }
  }

  void parse_statement(Body& out) {
    if (cur().type != Tok::Name) fail_here("tag name expected");
    const Token tag = cur();
    std::string_view name = tag.text;
    DepthGuard guard(*this, block_nesting_, env_.limits.max_block_depth,
                     "blocks nested too deeply");
    advance();
    auto s = std::make_unique<Stmt>();
    s->offset = tag.offset;
    s->length = tag.length;
    if (name == "if") {
      parse_if(*s);
    } else if (name == "for") {
      parse_for(*s);
    } else if (name == "set") {
      parse_set(*s);
    } else if (name == "macro") {
      parse_macro(*s);
    } else if (name == "call") {
      parse_call_block(*s);
    } else if (name == "filter") {
      s->kind = Stmt::Kind::FilterBlock;
      s->expr = parse_filter_chain(nullptr);
      expect_block_end();
      parse_body({"endfilter"}, s->body);
      advance();
      expect_block_end();
    } else if (name == "with") {
      parse_with(*s);
    } else if (name == "break" || name == "continue") {
      if (loop_depth_ == 0)
        fail("'" + std::string(name) + "' outside of a loop", tag.offset, tag.length);
      s->kind = name == "break" ? Stmt::Kind::Break : Stmt::Kind::Continue;
      expect_block_end();
    } else if (name == "include" || name == "import" || name == "from" || name == "extends") {
      fail(std::string(kLoaderError), tag.offset, tag.length);
    } else {
      fail("Encountered unknown tag '" + std::string(name) + "'.", tag.offset, tag.length);
    }
    out.push_back(std::move(s));
  }

  void parse_if(Stmt& s) {
    s.kind = Stmt::Kind::If;
    while (true) {
      ExprPtr cond = parse_tuple();
      expect_block_end();
      Body body;
      std::string_view end = parse_body({"elif", "else", "endif"}, body);
      s.branches.emplace_back(std::move(cond), std::move(body));
      advance();
      if (end == "elif") continue;
      if (end == "else") {
        expect_block_end();
        parse_body({"endif"}, s.else_body);
        advance();
      }
      expect_block_end();
      return;
    }
  }

  // `a`, `a, b`, `(a, (b, c))`: names, optionally grouped into tuples.
  Target parse_target_tuple() {
    Target first = parse_target_atom();
    if (!is_op(",")) return first;
    Target tuple;
    tuple.items.push_back(std::move(first));
    while (skip_op(",")) {
      if (cur().type != Tok::Name && !is_op("(")) break;
      tuple.items.push_back(parse_target_atom());
    }
    return tuple;
  }

  Target parse_target_atom() {
    if (skip_op("(")) {
      DepthGuard guard(*this, nesting_, env_.limits.max_expression_depth,
                       "expression nested too deeply");
      Target t = parse_target_tuple();
      expect_op(")");
      return t;
    }
    Target t;
    t.name = expect_name();
    return t;
  }

  void parse_for(Stmt& s) {
    s.kind = Stmt::Kind::For;
    s.target = parse_target_tuple();
    if (!skip_name("in")) fail_here("expected 'in', got " + describe(cur()));
    s.expr = parse_tuple(false);
    if (skip_name("if")) s.cond = parse_expression();
    if (skip_name("recursive")) s.recursive = true;
    expect_block_end();
    ++loop_depth_;
    std::string_view end = parse_body({"endfor", "else"}, s.body);
    --loop_depth_;
    advance();
    if (end == "else") {
      expect_block_end();
      parse_body({"endfor"}, s.else_body);
      advance();
    }
    expect_block_end();
  }

  void parse_set(Stmt& s) {
    if (cur().type == Tok::Name && peek().type == Tok::Op && peek().text == ".") {
      s.kind = Stmt::Kind::Set;
      s.targets.push_back(expect_name());
      advance();
      s.attr = expect_name();
      expect_op("=");
      s.expr = parse_tuple();
      expect_block_end();
      return;
    }
    s.target = parse_target_tuple();
    if (skip_op("=")) {
      s.kind = Stmt::Kind::Set;
      s.expr = parse_tuple();
      expect_block_end();
      return;
    }
    if (s.target.name.empty()) fail_here("expected '='");
    s.kind = Stmt::Kind::SetBlock;
    s.targets.push_back(s.target.name);
    if (skip_op("|")) s.expr = parse_filter_chain(nullptr);
    expect_block_end();
    parse_body({"endset"}, s.body);
    advance();
    expect_block_end();
  }

  void parse_signature(MacroDef& m) {
    expect_op("(");
    while (!is_op(")")) {
      if (!m.params.empty()) expect_op(",");
      if (is_op(")")) break;
      m.params.push_back(expect_name());
      if (skip_op("="))
        m.defaults.push_back(parse_expression());
      else
        m.defaults.push_back(nullptr);
    }
    advance();
  }

  // Parses a macro or caller body, noting which of caller, varargs and kwargs it reads.
  void parse_macro_body(MacroDef& m, std::string_view end_tag) {
    MacroDef* saved = macro_;
    int saved_loops = loop_depth_;
    macro_ = &m;
    loop_depth_ = 0;
    parse_body({end_tag}, m.body);
    macro_ = saved;
    loop_depth_ = saved_loops;
    advance();
    if (cur().type == Tok::Name && cur().text == m.name) advance();  // {% endmacro name %}
    expect_block_end();
  }

  void parse_macro(Stmt& s) {
    s.kind = Stmt::Kind::Macro;
    s.macro = std::make_shared<MacroDef>();
    s.macro->name = expect_name();
    parse_signature(*s.macro);
    expect_block_end();
    parse_macro_body(*s.macro, "endmacro");
  }

  void parse_call_block(Stmt& s) {
    s.kind = Stmt::Kind::CallBlock;
    s.macro = std::make_shared<MacroDef>();
    s.macro->name = "caller";
    if (is_op("(")) parse_signature(*s.macro);
    s.expr = parse_expression();
    if (s.expr->kind != Expr::Kind::Call) fail("expected call", s.expr->offset, s.expr->length);
    expect_block_end();
    parse_macro_body(*s.macro, "endcall");
  }

  void parse_with(Stmt& s) {
    s.kind = Stmt::Kind::With;
    while (cur().type != Tok::BlockEnd) {
      if (!s.targets.empty()) expect_op(",");
      s.targets.push_back(expect_name());
      expect_op("=");
      s.values.push_back(parse_expression());
    }
    expect_block_end();
    parse_body({"endwith"}, s.body);
    advance();
    expect_block_end();
  }

  // ---- expressions ----

  // An expression, or a tuple of them separated by commas.
  ExprPtr parse_tuple(bool with_condexpr = true) {
    const Token start = cur();
    ExprPtr first = with_condexpr ? parse_expression() : parse_or();
    if (!is_op(",")) return first;
    auto tuple = node(Expr::Kind::Tuple, start);
    adopt(*tuple, std::move(first));
    while (skip_op(",")) {
      if (!starts_expression()) break;
      adopt(*tuple, with_condexpr ? parse_expression() : parse_or());
    }
    return tuple;
  }

  bool starts_expression() const {
    const Token& t = cur();
    if (t.type == Tok::Name || t.type == Tok::String || t.type == Tok::Integer ||
        t.type == Tok::Float)
      return true;
    return t.type == Tok::Op &&
           (t.text == "(" || t.text == "[" || t.text == "{" || t.text == "-" || t.text == "+");
  }

  ExprPtr parse_expression() {
    DepthGuard guard(*this, nesting_, env_.limits.max_expression_depth,
                     "expression nested too deeply");
    ExprPtr e = parse_or();
    while (is_name("if")) {
      const Token at = cur();
      advance();
      auto cond = node(Expr::Kind::Cond, at);
      ExprPtr test = parse_or();
      ExprPtr otherwise;
      if (skip_name("else")) otherwise = parse_expression();
      adopt(*cond, std::move(e));
      adopt(*cond, std::move(test));
      adopt(*cond, std::move(otherwise));
      e = std::move(cond);
    }
    return e;
  }

  ExprPtr binary(Expr::Kind kind, ExprPtr left, ExprPtr right, const Token& at, uint8_t op = 0) {
    auto e = node(kind, at);
    e->op = op;
    adopt(*e, std::move(left));
    adopt(*e, std::move(right));
    return e;
  }

  ExprPtr parse_or() {
    ExprPtr e = parse_and();
    while (is_name("or")) {
      const Token at = cur();
      advance();
      e = binary(Expr::Kind::Or, std::move(e), parse_and(), at);
    }
    return e;
  }

  ExprPtr parse_and() {
    ExprPtr e = parse_not();
    while (is_name("and")) {
      const Token at = cur();
      advance();
      e = binary(Expr::Kind::And, std::move(e), parse_not(), at);
    }
    return e;
  }

  ExprPtr parse_not() {
    if (is_name("not")) {
      DepthGuard guard(*this, nesting_, env_.limits.max_expression_depth,
                       "expression nested too deeply");
      const Token at = cur();
      advance();
      auto e = node(Expr::Kind::Not, at);
      adopt(*e, parse_not());
      return e;
    }
    return parse_compare();
  }

  ExprPtr parse_compare() {
    const Token start = cur();
    ExprPtr first = parse_math1();
    ExprPtr cmp;
    while (true) {
      CmpOp op;
      const Token& t = cur();
      if (t.type == Tok::Op && t.text == "==")
        op = CmpOp::Eq;
      else if (t.type == Tok::Op && t.text == "!=")
        op = CmpOp::Ne;
      else if (t.type == Tok::Op && t.text == "<")
        op = CmpOp::Lt;
      else if (t.type == Tok::Op && t.text == "<=")
        op = CmpOp::Le;
      else if (t.type == Tok::Op && t.text == ">")
        op = CmpOp::Gt;
      else if (t.type == Tok::Op && t.text == ">=")
        op = CmpOp::Ge;
      else if (is_name("in"))
        op = CmpOp::In;
      else if (is_name("not") && peek().type == Tok::Name && peek().text == "in") {
        op = CmpOp::NotIn;
        advance();
      } else {
        break;
      }
      advance();
      if (!cmp) {
        cmp = node(Expr::Kind::Compare, start);
        adopt(*cmp, std::move(first));
      }
      cmp->ops.push_back(op);
      adopt(*cmp, parse_math1());
    }
    return cmp ? std::move(cmp) : std::move(first);
  }

  ExprPtr parse_math1() {
    ExprPtr e = parse_concat();
    while (is_op("+") || is_op("-")) {
      const Token at = cur();
      advance();
      e = binary(Expr::Kind::Binary, std::move(e), parse_concat(), at,
                 static_cast<uint8_t>(at.text == "+" ? BinOp::Add : BinOp::Sub));
    }
    return e;
  }

  ExprPtr parse_concat() {
    const Token start = cur();
    ExprPtr first = parse_math2();
    if (!is_op("~")) return first;
    auto e = node(Expr::Kind::Concat, start);
    adopt(*e, std::move(first));
    while (skip_op("~")) adopt(*e, parse_math2());
    return e;
  }

  ExprPtr parse_math2() {
    ExprPtr e = parse_pow();
    while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
      const Token at = cur();
      advance();
      BinOp op = at.text == "*"    ? BinOp::Mul
                 : at.text == "/"  ? BinOp::Div
                 : at.text == "//" ? BinOp::FloorDiv
                                   : BinOp::Mod;
      e = binary(Expr::Kind::Binary, std::move(e), parse_pow(), at, static_cast<uint8_t>(op));
    }
    return e;
  }

  ExprPtr parse_pow() {
    ExprPtr e = parse_unary(true);
    while (is_op("**")) {
      const Token at = cur();
      advance();
      e = binary(Expr::Kind::Binary, std::move(e), parse_unary(true), at,
                 static_cast<uint8_t>(BinOp::Pow));
    }
    return e;
  }

  ExprPtr parse_unary(bool with_filter) {
    DepthGuard guard(*this, nesting_, env_.limits.max_expression_depth,
                     "expression nested too deeply");
    ExprPtr e;
    if (is_op("-") || is_op("+")) {
      const Token at = cur();
      advance();
      e = node(at.text == "-" ? Expr::Kind::Neg : Expr::Kind::Pos, at);
      adopt(*e, parse_unary(false));
    } else {
      e = parse_primary();
    }
    e = parse_postfix(std::move(e));
    if (with_filter) e = parse_filter_expr(std::move(e));
    return e;
  }

  ExprPtr parse_primary() {
    const Token t = cur();
    switch (t.type) {
      case Tok::Name: {
        advance();
        auto e = node(Expr::Kind::Literal, t);
        if (t.text == "true" || t.text == "True")
          e->literal = Value::boolean(true);
        else if (t.text == "false" || t.text == "False")
          e->literal = Value::boolean(false);
        else if (t.text == "none" || t.text == "None")
          e->literal = Value::none();
        else {
          e->kind = Expr::Kind::Name;
          e->name = t.text;
          note_name(t.text);
        }
        return e;
      }
      case Tok::String: {
        advance();
        auto e = node(Expr::Kind::Literal, t);
        if (cur().type != Tok::String) {
          e->literal = Value::borrowed_string(t.text);
          return e;
        }
        std::string joined(t.text);
        while (cur().type == Tok::String) {
          joined += cur().text;
          advance();
        }
        extend_to_previous(*e);
        t_.strings.push_back(std::move(joined));
        e->literal = Value::borrowed_string(t_.strings.back());
        return e;
      }
      case Tok::Integer: {
        advance();
        auto e = node(Expr::Kind::Literal, t);
        e->literal = Value::integer(t.int_value);
        return e;
      }
      case Tok::Float: {
        advance();
        auto e = node(Expr::Kind::Literal, t);
        e->literal = Value::number(t.float_value);
        return e;
      }
      case Tok::Op:
        if (t.text == "(") {
          advance();
          if (skip_op(")")) {
            auto e = node(Expr::Kind::Tuple, t);
            extend_to_previous(*e);
            return e;
          }
          ExprPtr inner = parse_tuple();
          expect_op(")");
          return inner;
        }
        if (t.text == "[") {
          advance();
          auto e = node(Expr::Kind::List, t);
          while (!is_op("]")) {
            if (!e->children.empty()) expect_op(",");
            if (is_op("]")) break;
            adopt(*e, parse_expression());
          }
          advance();
          extend_to_previous(*e);
          return e;
        }
        if (t.text == "{") {
          advance();
          auto e = node(Expr::Kind::Dict, t);
          while (!is_op("}")) {
            if (!e->children.empty()) expect_op(",");
            if (is_op("}")) break;
            adopt(*e, parse_expression());
            expect_op(":");
            adopt(*e, parse_expression());
          }
          advance();
          extend_to_previous(*e);
          return e;
        }
        break;
      default:
        break;
    }
    fail_here("unexpected " + describe(t));
  }

  void note_name(std::string_view name) {
    if (macro_ == nullptr) return;
    if (name == "caller") macro_->uses_caller = true;
    if (name == "varargs") macro_->uses_varargs = true;
    if (name == "kwargs") macro_->uses_kwargs = true;
  }

  ExprPtr parse_postfix(ExprPtr e) {
    while (true) {
      if (is_op(".") || is_op("[")) {
        e = parse_subscript(std::move(e));
      } else if (is_op("(")) {
        e = parse_call(std::move(e));
      } else {
        return e;
      }
    }
  }

  ExprPtr parse_filter_expr(ExprPtr e) {
    while (true) {
      if (is_op("|")) {
        e = parse_filter_chain(std::move(e));
      } else if (is_name("is")) {
        e = parse_test(std::move(e));
      } else if (is_op("(")) {
        e = parse_call(std::move(e));
      } else {
        return e;
      }
    }
  }

  ExprPtr parse_subscript(ExprPtr e) {
    const Token at = cur();
    advance();
    if (at.text == ".") {
      const Token attr = cur();
      if (attr.type == Tok::Name) {
        advance();
        auto n = node(Expr::Kind::Attr, at);
        n->name = attr.text;
        adopt(*n, std::move(e));
        extend_to_previous(*n);
        return n;
      }
      if (attr.type == Tok::Integer) {
        advance();
        auto n = node(Expr::Kind::Item, at);
        auto key = node(Expr::Kind::Literal, attr);
        key->literal = Value::integer(attr.int_value);
        adopt(*n, std::move(e));
        adopt(*n, std::move(key));
        return n;
      }
      fail_here("expected name or number");
    }
    // [ ... ]: an index, or a slice with up to three parts
    ExprPtr parts[3];
    int colons = 0;
    while (true) {
      if (is_op(":")) {
        if (++colons > 2) fail_here("unexpected ':'");
        advance();
        continue;
      }
      if (is_op("]")) break;
      if (parts[colons]) fail_here("expected ']'");
      parts[colons] = colons == 0 ? parse_tuple() : parse_expression();
    }
    advance();
    if (colons == 0) {
      if (!parts[0]) fail_here("expected subscript expression");
      auto n = node(Expr::Kind::Item, at);
      adopt(*n, std::move(e));
      adopt(*n, std::move(parts[0]));
      extend_to_previous(*n);
      return n;
    }
    auto n = node(Expr::Kind::Slice, at);
    adopt(*n, std::move(e));
    for (auto& p : parts) adopt(*n, std::move(p));
    extend_to_previous(*n);
    return n;
  }

  void parse_args(Expr& call) {
    expect_op("(");
    bool first = true;
    while (!is_op(")")) {
      if (!first) expect_op(",");
      first = false;
      if (is_op(")")) break;
      if (is_op("*") || is_op("**")) fail_here("argument unpacking is not supported");
      if (cur().type == Tok::Name && peek().type == Tok::Op && peek().text == "=") {
        std::string_view key = cur().text;
        advance();
        advance();
        ExprPtr value = parse_expression();
        Expr& v = *value;
        call.depth = std::max(call.depth, v.depth + 1);
        call.kwargs.emplace_back(key, std::move(value));
      } else {
        if (!call.kwargs.empty()) fail_here("positional argument follows keyword argument");
        adopt(call, parse_expression());
      }
    }
    advance();
    extend_to_previous(call);
    if (call.depth > env_.limits.max_expression_depth)
      fail("expression nested too deeply", call.offset, call.length);
  }

  ExprPtr parse_call(ExprPtr callee) {
    auto n = node(Expr::Kind::Call, cur());
    adopt(*n, std::move(callee));
    parse_args(*n);
    return n;
  }

  const FilterEntry* resolve_filter(std::string_view name) {
    if (const FilterFunction* custom = env_.custom_filter(name)) {
      t_.strings.emplace_back(name);
      t_.custom_filters.push_back(FilterEntry{t_.strings.back(), nullptr, *custom});
      return &t_.custom_filters.back();
    }
    return find_builtin_filter(name);
  }

  // One or more `| name(args)` applied to `input` (null for filter blocks).
  ExprPtr parse_filter_chain(ExprPtr input) {
    bool first = true;
    do {
      if (!first || input) expect_op("|");
      first = false;
      const Token at = cur();
      std::string name(expect_name());
      while (is_op(".") && peek().type == Tok::Name) {
        advance();
        name += ".";
        name += cur().text;
        advance();
      }
      // An unknown filter fails when it is applied, so that a template can
      // hold one in a branch that is never taken (as jinja2 allows).
      const FilterEntry* entry = resolve_filter(name);
      auto n = node(Expr::Kind::Filter, at);
      t_.strings.push_back(std::move(name));
      n->name = t_.strings.back();
      n->filter = entry;
      if (input) {
        adopt(*n, std::move(input));
      } else {
        n->children.push_back(nullptr);
      }
      if (is_op("(")) parse_args(*n);
      input = std::move(n);
    } while (is_op("|"));
    return input;
  }

  ExprPtr parse_test(ExprPtr input) {
    const Token at = cur();
    advance();  // is
    bool negate = skip_name("not");
    std::string name(expect_name());
    while (is_op(".") && peek().type == Tok::Name) {
      advance();
      name += ".";
      name += cur().text;
      advance();
    }
    const TestEntry* entry = find_test(name);
    auto n = node(Expr::Kind::Test, at);
    t_.strings.push_back(std::move(name));
    n->name = t_.strings.back();
    n->test = entry;
    n->negate = negate;
    adopt(*n, std::move(input));
    if (is_op("(")) {
      parse_args(*n);
    } else {
      const Token& t = cur();
      bool arg_start =
          t.type == Tok::String || t.type == Tok::Integer || t.type == Tok::Float ||
          (t.type == Tok::Op && (t.text == "(" || t.text == "[" || t.text == "{")) ||
          (t.type == Tok::Name && t.text != "else" && t.text != "or" && t.text != "and");
      if (arg_start) {
        if (is_name("is")) fail_here("You cannot chain multiple tests with is");
        ExprPtr arg = parse_postfix(parse_primary());
        adopt(*n, std::move(arg));
      }
    }
    extend_to_previous(*n);
    return n;
  }

  Template& t_;
  const Environment& env_;
  std::vector<Token>& toks_;
  size_t pos_ = 0;
  uint32_t nesting_ = 0;
  uint32_t block_nesting_ = 0;
  uint32_t block_start_offset_ = 0;
  int loop_depth_ = 0;
  MacroDef* macro_ = nullptr;
  StackBudget stack_;
};

}  // namespace

Error make_error(std::string_view source, std::string message, uint32_t offset, uint32_t length) {
  Error e;
  e.message = std::move(message);
  if (offset > source.size()) offset = static_cast<uint32_t>(source.size());
  size_t line_start = 0;
  int line = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.line = line;
  e.column =
      static_cast<int>(text::count_code_points(source.substr(line_start, offset - line_start))) + 1;
  std::string_view snippet = source.substr(offset, std::min<size_t>(length, 200));
  e.snippet = std::string(snippet);
  return e;
}

std::variant<std::shared_ptr<const Template>, Error> parse_template(std::string_view source,
                                                                    const Environment& env) {
  auto t = std::make_shared<Template>();
  // Newlines are normalised to \n, and one final newline is dropped unless kept.
  t->source.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\r') {
      t->source += '\n';
      if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
    } else {
      t->source += source[i];
    }
  }
  if (!env.keep_trailing_newline && !t->source.empty() && t->source.back() == '\n')
    t->source.pop_back();
  if (t->source.size() > env.limits.max_string_bytes || t->source.size() > UINT32_MAX / 2)
    return Error{"template too large", 0, 0, {}};

  std::vector<Token> tokens;
  LexError lex_error;
  LexOptions options{env.trim_blocks, env.lstrip_blocks};
  if (!tokenize(t->source, options, tokens, t->strings, lex_error))
    return make_error(t->source, lex_error.message, lex_error.offset, lex_error.length);
  try {
    Parser(*t, env, tokens).parse();
  } catch (const ParseError& e) {
    return make_error(t->source, e.message, e.offset, e.length);
  }
  return std::shared_ptr<const Template>(std::move(t));
}

}  // namespace quenla::jinja
