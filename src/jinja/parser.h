// The parser: tokens to the syntax tree of ast.h, by recursive descent with
// jinja2's precedence. Statements and the template's structure are parsed in
// parser.cpp, expressions in expression_parser.cpp. Nesting of expressions
// and blocks is bounded (Limits), so no input can exhaust the stack.
// Filters and tests are resolved here; an unknown one fails when it is
// applied, as in jinja2.
// Tests: tests/jinja/engine_test.cpp, tests/jinja/limits_test.cpp,
// tests/differential/jinja/core.txt.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/lexer.h"
#include "jinja/stack.h"
#include "jinja/template.h"

namespace quenla::jinja {

struct ParseError {
  std::string message;
  uint32_t offset;
  uint32_t length;
};

class Parser {
 public:
  Parser(Template& t, const Environment& env, Lexer& lexer)
      : t_(t), env_(env), lexer_(lexer), stack_(env.limits.max_stack_bytes) {}

  // Parses the whole template into t.body; throws ParseError, or LexFailure
  // when the lexer finds an error.
  void parse();
  struct LexFailure {};

 private:
  // ---- token helpers ----
  // The parser looks one token ahead and one back, through a window of
  // tokens that the lexer refills a batch at a time (refill()): the window
  // is all it holds of the template's tokens.
  const Token& cur() const { return window_[pos_]; }
  const Token& peek() const { return window_[pos_ + 1]; }
  const Token& previous() const { return window_[pos_ - 1]; }
  void advance() {
    if (window_[pos_].type == Tok::Eof) return;
    if (++pos_ + 1 >= window_.size()) refill();
  }
  void refill();
  // `op` is a literal, so op_code folds to a constant.
  bool is_op(std::string_view op) const { return cur().op == op_code(op); }
  bool is_name(std::string_view name) const {
    return cur().type == Tok::Name && same_text(cur().text, name);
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
  std::string describe(const Token& t) const;
  void expect_op(std::string_view op);
  std::string_view expect_name();
  void expect_block_end();

  struct DepthGuard {
    uint32_t& depth;
    DepthGuard(Parser& p, uint32_t& counter, uint32_t limit, const char* what) : depth(counter) {
      if (++depth > limit || p.stack_.exceeded()) p.fail_here(what);
    }
    ~DepthGuard() { --depth; }
  };

  // ---- template structure and statements (parser.cpp) ----
  std::string_view parse_body(std::initializer_list<std::string_view> end_tags, Body& out);
  StmtPtr parse_statement();
  // A statement node of type T, placed at `at`.
  template <class T>
  T* statement(Stmt::Kind kind, const Token& at) {
    T* s = t_.make<T>();
    s->kind = kind;
    s->offset = at.offset;
    s->length = at.length;
    return s;
  }
  StmtPtr parse_if(const Token& tag);
  // The number of `name` in the template's symbols, added when new.
  Symbol intern(std::string_view name);
  // Notes that the template binds `s` (Template::bound) and returns it.
  Symbol bind(Symbol s);
  Target* name_target(std::string_view name);
  // A list of exactly `items`, in the arena.
  template <class T>
  NodeList<T> arena_list(const T* items, size_t n) {
    NodeList<T> list{};
    if (n == 0) return list;
    list.items = static_cast<T*>(t_.arena.allocate(sizeof(T) * n, alignof(T)));
    for (size_t i = 0; i < n; ++i) new (list.items + i) T(items[i]);
    list.count = list.capacity = static_cast<uint32_t>(n);
    return list;
  }
  Target* parse_target_tuple();
  Target* parse_target_atom();
  StmtPtr parse_for(const Token& tag);
  StmtPtr parse_set(const Token& tag);
  void parse_signature(MacroDef& m);
  void parse_macro_body(MacroDef& m, std::string_view end_tag);
  StmtPtr parse_macro(const Token& tag);
  StmtPtr parse_call_block(const Token& tag);
  StmtPtr parse_with(const Token& tag);

  // ---- expressions (expression_parser.cpp) ----
  ExprPtr node(Expr::Kind kind, const Token& at);
  ExprPtr literal(const Token& at, Value v);
  std::string_view dotted_name();
  void adopt(Expr& parent, ExprPtr child);
  void extend_to_previous(Expr& e);
  ExprPtr parse_tuple(bool with_condexpr = true);
  bool starts_expression() const;
  ExprPtr parse_expression();
  ExprPtr binary(Expr::Kind kind, ExprPtr left, ExprPtr right, const Token& at, uint8_t op = 0);
  ExprPtr parse_or();
  ExprPtr parse_and();
  ExprPtr parse_not();
  ExprPtr parse_compare();
  ExprPtr parse_math1();
  ExprPtr parse_concat();
  ExprPtr parse_math2();
  ExprPtr parse_pow();
  ExprPtr parse_unary(bool with_filter);
  ExprPtr parse_primary();
  void note_name(std::string_view name);
  ExprPtr parse_postfix(ExprPtr e);
  ExprPtr parse_filter_expr(ExprPtr e);
  ExprPtr parse_subscript(ExprPtr e);
  void parse_args(Expr& call);
  ExprPtr parse_call(ExprPtr callee);
  const FilterEntry* resolve_filter(std::string_view name);
  // One or more `| name(args)` applied to `input` (null for filter blocks).
  ExprPtr parse_filter_chain(ExprPtr input);
  ExprPtr parse_test(ExprPtr input);

  Template& t_;
  const Environment& env_;
  Lexer& lexer_;
  std::vector<Token> window_;
  size_t pos_ = 0;
  // The statements of the bodies being parsed, innermost last: a body is
  // copied into the arena at its exact size when it ends.
  std::vector<StmtPtr> statements_;
  // intern's table: open addressing, a power of two in size, each slot a
  // symbol number plus one (zero when empty).
  std::vector<uint32_t> symbol_slots_;
  uint32_t nesting_ = 0;
  uint32_t block_nesting_ = 0;
  uint32_t block_start_offset_ = 0;
  int loop_depth_ = 0;
  // How many times the name `loop` has been read so far (ForStmt::uses_loop).
  uint64_t loop_names_ = 0;
  MacroDef* macro_ = nullptr;
  StackBudget stack_;
};

}  // namespace quenla::jinja
