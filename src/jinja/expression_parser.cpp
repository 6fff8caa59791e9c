// The parser's expressions, with jinja2's precedence: see parser.h.
#include <algorithm>
#include <vector>

#include "jinja/parser.h"

namespace quenla::jinja {

// Every node starts with the span of one token and a depth of 1; adopt() later widens the span and
// raises the depth as children are added.
ExprPtr Parser::node(Expr::Kind kind, const Token& at) {
  ExprPtr e = t_.make<Expr>();
  e->kind = kind;
  e->offset = at.offset;
  e->length = at.length;
  e->depth = 1;
  return e;
}

// A literal node holding `v` (a scalar or a string the template keeps).
ExprPtr Parser::literal(const Token& at, Value v) {
  ExprPtr e = node(Expr::Kind::Literal, at);
  // The Value is built in place in the template's arena, so the node holds a pointer into memory
  // owned by the template rather than by the node.
  e->literal = new (t_.arena.allocate(sizeof(Value), alignof(Value))) Value(std::move(v));
  return e;
}

// Adds a child, extends the node's span over it and checks the tree height.
void Parser::adopt(Expr& parent, ExprPtr child) {
  // A null child (a missing else branch or slice part) is still pushed below, so that positions in
  // `children` stay fixed, but it changes neither span nor depth.
  if (child) {
    // Parent at offset 10 with length 3 and a child at offset 4 with length 2: end = max(13, 6) =
    // 13, the offset becomes 4 and the length 9.
    uint32_t end = std::max(parent.offset + parent.length, child->offset + child->length);
    parent.offset = std::min(parent.offset, child->offset);
    parent.length = end - parent.offset;
    parent.depth = std::max(parent.depth, child->depth + 1);
    // Depth is checked as the tree is built, so an over-deep expression fails at the node that
    // crosses the limit, with that node's span.
    if (parent.depth > env_.limits.max_expression_depth)
      fail("expression nested too deeply", parent.offset, parent.length);
  }
  parent.children.push(t_.arena, child);
}

// Stretches the span to the end of the last consumed token, such as a closing bracket that no
// child covers; the start is left unchanged.
void Parser::extend_to_previous(Expr& e) {
  const Token& prev = previous();
  uint32_t end = std::max(e.offset + e.length, prev.offset + prev.length);
  e.length = end - e.offset;
}

// An expression, or a tuple of them separated by commas.
ExprPtr Parser::parse_tuple(bool with_condexpr) {
  // A copy, because cur() moves on as the first element is parsed, and the tuple's span must start
  // at the first element's token.
  const Token start = cur();
  ExprPtr first = with_condexpr ? parse_expression() : parse_or();
  if (!is_op(",")) return first;
  auto tuple = node(Expr::Kind::Tuple, start);
  adopt(*tuple, first);
  while (skip_op(",")) {
    // A trailing comma is allowed: in `a, b,` the loop stops when the token after the last comma
    // cannot begin an expression.
    if (!starts_expression()) break;
    adopt(*tuple, with_condexpr ? parse_expression() : parse_or());
  }
  return tuple;
}

// Any name counts, keywords such as `not` included; this test only decides whether a comma inside
// a tuple is followed by another element.
bool Parser::starts_expression() const {
  const Token& t = cur();
  if (t.type == Tok::Name || t.type == Tok::String || t.type == Tok::Integer ||
      t.type == Tok::Float)
    return true;
  return t.type == Tok::Op &&
         (t.text == "(" || t.text == "[" || t.text == "{" || t.text == "-" || t.text == "+");
}

// Parses `a if b else c` as Cond children [value, test, otherwise]. The else branch recurses, so
// further conditionals nest on the right; without an else the loop wraps the result again, as `a
// if b if c` becomes Cond(Cond(a, b), c).
ExprPtr Parser::parse_expression() {
  DepthGuard guard(*this, nesting_, env_.limits.max_expression_depth,
                   "expression nested too deeply");
  ExprPtr e = parse_or();
  while (is_name("if")) {
    const Token at = cur();
    advance();
    auto cond = node(Expr::Kind::Cond, at);
    ExprPtr test = parse_or();
    ExprPtr otherwise = nullptr;
    if (skip_name("else")) otherwise = parse_expression();
    adopt(*cond, e);
    adopt(*cond, test);
    adopt(*cond, otherwise);
    e = cond;
  }
  return e;
}

// The node is placed at the operator token, then both operands widen its span, so `a + b` covers
// all three tokens.
ExprPtr Parser::binary(Expr::Kind kind, ExprPtr left, ExprPtr right, const Token& at, uint8_t op) {
  auto e = node(kind, at);
  e->op = op;
  adopt(*e, left);
  adopt(*e, right);
  return e;
}

// The loop makes `or` left-associative: `a or b or c` is Or(Or(a, b), c).
ExprPtr Parser::parse_or() {
  ExprPtr e = parse_and();
  while (is_name("or")) {
    const Token at = cur();
    advance();
    e = binary(Expr::Kind::Or, e, parse_and(), at);
  }
  return e;
}

ExprPtr Parser::parse_and() {
  ExprPtr e = parse_not();
  while (is_name("and")) {
    const Token at = cur();
    advance();
    e = binary(Expr::Kind::And, e, parse_not(), at);
  }
  return e;
}

// `not` recurses on itself, so `not not x` nests, with the guard bounding the recursion; its
// operand is a whole comparison, so `not a == b` is Not(Compare).
ExprPtr Parser::parse_not() {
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

// Chained comparisons form one Compare node: `a < b <= c` gets children [a, b, c] and ops [Lt,
// Le], one op per operand after the first.
ExprPtr Parser::parse_compare() {
  const Token start = cur();
  ExprPtr first = parse_math1();
  ExprPtr cmp = nullptr;
  std::vector<CmpOp> ops;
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
      // For `not in` this skips `not`; the shared advance below then skips `in`.
      op = CmpOp::NotIn;
      advance();
    } else {
      break;
    }
    advance();
    if (!cmp) {
      // The node is made only at the first operator, so a plain operand is returned as is, with no
      // Compare around it.
      cmp = node(Expr::Kind::Compare, start);
      adopt(*cmp, first);
    }
    ops.push_back(op);
    adopt(*cmp, parse_math1());
  }
  if (!cmp) return first;
  // The operators are copied into the arena, because `ops` is a local vector that ends with this
  // call.
  cmp->ops = arena_list(ops.data(), ops.size()).items;
  // children[1] is the first right-hand operand; the rewrite below looks at it only when there is
  // a single operator.
  const Expr& right = *cmp->children[1];
  // Becomes CaseCompare only for one == or != whose left side is a filter with just its input, no
  // arguments, a resolved entry that compares_in_place accepts, and whose right side is a string
  // literal, e.g. `x|lower == "abc"`.
  if (ops.size() == 1 && (ops[0] == CmpOp::Eq || ops[0] == CmpOp::Ne) &&
      first->kind == Expr::Kind::Filter && first->children.size() == 1 &&
      first->kwargs == nullptr && first->filter != nullptr && compares_in_place(*first->filter) &&
      right.kind == Expr::Kind::Literal && right.literal->is_string())
    cmp->kind = Expr::Kind::CaseCompare;
  return cmp;
}

ExprPtr Parser::parse_math1() {
  // Concatenation binds tighter than + and - here, so `a + b ~ c` is a + (b ~ c).
  ExprPtr e = parse_concat();
  while (is_op("+") || is_op("-")) {
    const Token at = cur();
    advance();
    e = binary(Expr::Kind::Binary, e, parse_concat(), at,
               static_cast<uint8_t>(at.text == "+" ? BinOp::Add : BinOp::Sub));
  }
  return e;
}

ExprPtr Parser::parse_concat() {
  const Token start = cur();
  ExprPtr first = parse_math2();
  if (!is_op("~")) return first;
  // One flat node for the whole run: `a ~ b ~ c` is a single Concat with three children.
  auto e = node(Expr::Kind::Concat, start);
  adopt(*e, first);
  while (skip_op("~")) adopt(*e, parse_math2());
  return e;
}

ExprPtr Parser::parse_math2() {
  ExprPtr e = parse_pow();
  while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
    const Token at = cur();
    advance();
    // Only these four operators can reach this point, so any other text falls to Mod.
    BinOp op = at.text == "*"    ? BinOp::Mul
               : at.text == "/"  ? BinOp::Div
               : at.text == "//" ? BinOp::FloorDiv
                                 : BinOp::Mod;
    e = binary(Expr::Kind::Binary, e, parse_pow(), at, static_cast<uint8_t>(op));
  }
  return e;
}

// The loop makes `**` left-associative: `2 ** 3 ** 2` is (2 ** 3) ** 2. The operands take their
// filters first, so `a|f ** 2` applies f before the power.
ExprPtr Parser::parse_pow() {
  ExprPtr e = parse_unary(true);
  while (is_op("**")) {
    const Token at = cur();
    advance();
    e = binary(Expr::Kind::Binary, e, parse_unary(true), at, static_cast<uint8_t>(BinOp::Pow));
  }
  return e;
}

ExprPtr Parser::parse_unary(bool with_filter) {
  DepthGuard guard(*this, nesting_, env_.limits.max_expression_depth,
                   "expression nested too deeply");
  ExprPtr e = nullptr;
  if (is_op("-") || is_op("+")) {
    const Token at = cur();
    advance();
    e = node(at.text == "-" ? Expr::Kind::Neg : Expr::Kind::Pos, at);
    // The operand is parsed without filters, which are then applied to the sign node itself:
    // `-x|abs` is abs(-x).
    adopt(*e, parse_unary(false));
  } else {
    e = parse_primary();
  }
  e = parse_postfix(e);
  if (with_filter) e = parse_filter_expr(e);
  return e;
}

ExprPtr Parser::parse_primary() {
  // A copy, because advance() replaces the current token before `t` is used to build the node.
  const Token t = cur();
  switch (t.type) {
    case Tok::Name: {
      advance();
      // Both spellings of the constants become literals; any other name is a variable looked up at
      // render time.
      if (t.text == "true" || t.text == "True") return literal(t, Value::boolean(true));
      if (t.text == "false" || t.text == "False") return literal(t, Value::boolean(false));
      if (t.text == "none" || t.text == "None") return literal(t, Value::none());
      auto e = node(Expr::Kind::Name, t);
      e->name = t.text;
      e->symbol = intern(t.text);
      note_name(t.text);
      return e;
    }
    case Tok::String: {
      advance();
      // A single string borrows the token's text. Adjacent strings are joined, so `"a" "b"` is
      // "ab", and the joined text is kept by the template because `joined` is local.
      if (cur().type != Tok::String) return literal(t, Value::borrowed_string(t.text));
      std::string joined(t.text);
      while (cur().type == Tok::String) {
        joined += cur().text;
        advance();
      }
      auto e = literal(t, Value::borrowed_string(t_.keep(joined)));
      extend_to_previous(*e);
      return e;
    }
    case Tok::Integer:
      advance();
      return literal(t, Value::integer(integer_value(t)));
    case Tok::Float:
      advance();
      return literal(t, Value::number(float_value(t)));
    case Tok::Op:
      if (t.text == "(") {
        advance();
        // `()` is the empty tuple, whose span is widened to the closing parenthesis.
        if (skip_op(")")) {
          auto e = node(Expr::Kind::Tuple, t);
          extend_to_previous(*e);
          return e;
        }
        ExprPtr inner = parse_tuple();
        expect_op(")");
        // A parenthesised expression is returned unwrapped, so its span does not include the
        // parentheses.
        return inner;
      }
      if (t.text == "[") {
        advance();
        auto e = node(Expr::Kind::List, t);
        while (!is_op("]")) {
          // A comma is required between items but may also end the list: `[1, 2,]` holds two
          // items. The advance after the loop consumes the `]`.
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
          // Keys and values alternate in `children`: `{"a": 1, "b": 2}` has children [key, value,
          // key, value].
          adopt(*e, parse_expression());
          expect_op(":");
          adopt(*e, parse_expression());
        }
        advance();
        extend_to_previous(*e);
        return e;
      }
      // Any other operator reaches the error below.
      break;
    default:
      break;
  }
  fail_here("unexpected " + describe(t));
}

void Parser::note_name(std::string_view name) {
  // Counts each use of `loop`. The macro flags are set only while a macro body is being parsed,
  // when `macro_` is non-null.
  if (name == "loop") ++loop_names_;
  if (macro_ == nullptr) return;
  if (name == "caller") macro_->uses_caller = true;
  if (name == "varargs") macro_->uses_varargs = true;
  if (name == "kwargs") macro_->uses_kwargs = true;
}

ExprPtr Parser::parse_postfix(ExprPtr e) {
  while (true) {
    // Attribute access, subscripts and calls repeat in any order: `a.b[0](x)` nests as
    // Call(Item(Attr(a))).
    if (is_op(".") || is_op("[")) {
      e = parse_subscript(e);
    } else if (is_op("(")) {
      e = parse_call(e);
    } else {
      return e;
    }
  }
}

// After a filter or test, `(` calls its result; a filter's own arguments are read inside
// parse_filter_chain.
ExprPtr Parser::parse_filter_expr(ExprPtr e) {
  while (true) {
    if (is_op("|")) {
      e = parse_filter_chain(e);
    } else if (is_name("is")) {
      e = parse_test(e);
    } else if (is_op("(")) {
      e = parse_call(e);
    } else {
      return e;
    }
  }
}

ExprPtr Parser::parse_subscript(ExprPtr e) {
  const Token at = cur();
  advance();
  if (at.text == ".") {
    const Token attr = cur();
    if (attr.type == Tok::Name) {
      advance();
      // `op` holds what loop_attr gives for the attribute name, and `methods` the method kinds of
      // that name for strings, lists and mappings.
      auto n = node(Expr::Kind::Attr, at);
      n->name = attr.text;
      n->methods = method_kinds(attr.text);
      n->op = static_cast<uint8_t>(loop_attr(attr.text));
      adopt(*n, e);
      extend_to_previous(*n);
      return n;
    }
    if (attr.type == Tok::Integer) {
      advance();
      // `a.0` becomes the same Item node as `a[0]`, with an integer literal as its key.
      auto n = node(Expr::Kind::Item, at);
      auto key = literal(attr, Value::integer(integer_value(attr)));
      adopt(*n, e);
      adopt(*n, key);
      return n;
    }
    fail_here("expected name or number");
  }
  // [ ... ]: an index, or a slice with up to three parts
  ExprPtr parts[3] = {};
  // `colons` is also the index of the part being filled: `a[1:]` fills parts[0] and leaves
  // parts[1] null, and `a[::2]` fills only parts[2].
  int colons = 0;
  while (true) {
    if (is_op(":")) {
      if (++colons > 2) fail_here("unexpected ':'");
      advance();
      continue;
    }
    if (is_op("]")) break;
    // Two expressions with no colon between them fail, as in `a[1 2]`.
    if (parts[colons]) fail_here("expected ']'");
    // The index itself may be a tuple, so `a[1, 2]` indexes with (1, 2); slice bounds are single
    // expressions.
    parts[colons] = colons == 0 ? parse_tuple() : parse_expression();
  }
  advance();
  if (colons == 0) {
    if (!parts[0]) fail_here("expected subscript expression");
    auto n = node(Expr::Kind::Item, at);
    adopt(*n, e);
    adopt(*n, parts[0]);
    extend_to_previous(*n);
    return n;
  }
  auto n = node(Expr::Kind::Slice, at);
  adopt(*n, e);
  // A Slice always gets all three parts, nulls included, so each bound has a fixed position among
  // the children.
  for (auto& p : parts) adopt(*n, p);
  extend_to_previous(*n);
  return n;
}

void Parser::parse_args(Expr& call) {
  expect_op("(");
  bool first = true;
  while (!is_op(")")) {
    if (!first) expect_op(",");
    first = false;
    if (is_op(")")) break;
    if (is_op("*") || is_op("**")) fail_here("argument unpacking is not supported");
    // A keyword argument is a name followed by `=`; the two advances skip both tokens.
    if (cur().type == Tok::Name && peek().type == Tok::Op && peek().text == "=") {
      std::string_view key = cur().text;
      advance();
      advance();
      ExprPtr value = parse_expression();
      Expr& v = *value;
      // Keyword values are not added through adopt(), so their depth is folded in here and the
      // span is widened by extend_to_previous below.
      call.depth = std::max(call.depth, v.depth + 1);
      if (call.kwargs == nullptr) call.kwargs = t_.make<NodeList<Keyword>>();
      call.kwargs->push(t_.arena, Keyword{key, value});
    } else {
      // Once a keyword is seen, only keywords may follow.
      if (call.kwargs != nullptr) fail_here("positional argument follows keyword argument");
      adopt(call, parse_expression());
    }
  }
  advance();
  extend_to_previous(call);
  if (call.depth > env_.limits.max_expression_depth)
    fail("expression nested too deeply", call.offset, call.length);
}

ExprPtr Parser::parse_call(ExprPtr callee) {
  // The node starts at the `(` token; adopting the callee widens its span back over the callee.
  auto n = node(Expr::Kind::Call, cur());
  adopt(*n, callee);
  parse_args(*n);
  return n;
}

// A name, or names joined by dots (`a.b`), of a filter or a test.
std::string_view Parser::dotted_name() {
  std::string_view first = expect_name();
  // A single name is returned as a view of the token's text. A joined name such as `a.b.c` is
  // built locally and then kept in the template so the view stays valid.
  if (!(is_op(".") && peek().type == Tok::Name)) return first;
  std::string name(first);
  while (is_op(".") && peek().type == Tok::Name) {
    advance();
    name += ".";
    name += cur().text;
    advance();
  }
  return t_.keep(name);
}

const FilterEntry* Parser::resolve_filter(std::string_view name) {
  // A custom filter is checked first, so it is chosen over a built-in filter of the same name.
  if (const FilterFunction* custom = env_.custom_filter(name)) {
    // One copy of the caller's filter for every use of its name.
    auto it = t_.custom_filters.find(name);
    if (it == t_.custom_filters.end())
      it = t_.custom_filters.emplace(name, FilterEntry{name, nullptr, *custom}).first;
    return &it->second;
  }
  return find_builtin_filter(name);
}

// One or more `| name(args)` applied to `input` (null for filter blocks).
ExprPtr Parser::parse_filter_chain(ExprPtr input) {
  bool first = true;
  do {
    // In a filter block the input is null, so the first name is read with no `|` before it.
    if (!first || input) expect_op("|");
    first = false;
    const Token at = cur();
    std::string_view name = dotted_name();
    // An unknown filter fails when it is applied, so that a template can
    // hold one in a branch that is never taken (as jinja2 allows).
    const FilterEntry* entry = resolve_filter(name);
    auto n = node(Expr::Kind::Filter, at);
    n->name = name;
    n->filter = entry;
    if (input) {
      adopt(*n, input);
    } else {
      // A null input is still pushed so that children[0] is always the input position and
      // arguments follow it.
      n->children.push(t_.arena, nullptr);
    }
    if (is_op("(")) parse_args(*n);
    input = n;
  } while (is_op("|"));
  return input;
}

ExprPtr Parser::parse_test(ExprPtr input) {
  const Token at = cur();
  advance();  // is
  // `is not name` sets negate, which the node records for render time.
  bool negate = skip_name("not");
  std::string_view name = dotted_name();
  const TestEntry* entry = find_test(name);
  auto n = node(Expr::Kind::Test, at);
  n->name = name;
  n->test = entry;
  n->negate = negate;
  adopt(*n, input);
  if (is_op("(")) {
    parse_args(*n);
  } else {
    const Token& t = cur();
    // A test may take one argument without parentheses, as in `x is divisibleby 3`. Only a primary
    // with its postfixes is read, and the names else, or and and are left to the enclosing
    // expression.
    bool arg_start = t.type == Tok::String || t.type == Tok::Integer || t.type == Tok::Float ||
                     (t.type == Tok::Op && (t.text == "(" || t.text == "[" || t.text == "{")) ||
                     (t.type == Tok::Name && t.text != "else" && t.text != "or" && t.text != "and");
    if (arg_start) {
      // `x is a is b` arrives here with `is` as the argument name and fails.
      if (is_name("is")) fail_here("You cannot chain multiple tests with is");
      ExprPtr arg = parse_postfix(parse_primary());
      adopt(*n, arg);
    }
  }
  extend_to_previous(*n);
  return n;
}

}  // namespace quenla::jinja
