// The parser's template structure and statements, and the entry point
// parse_template: see parser.h.
#include "jinja/parser.h"

#include <algorithm>

namespace quenla::jinja {

namespace {

// The message for include, import, from and extends, which parse_statement rejects at the tag
// itself.
constexpr std::string_view kLoaderError =
    "templates cannot be loaded: include, import and extends are not available";

}  // namespace

namespace {

// Tokens lexed at a time.
constexpr size_t kTokenBatch = 256;

}  // namespace

// Keeps the previous and the current token at the front of the window and
// lexes more behind them. At the end the window holds Tok::Eof twice, so
// that peek() past the end finds it as the old whole-template token list did.
void Parser::refill() {
  // The token before pos_ is kept so previous() still works after the shift; with pos_ = 257, the
  // first 256 tokens go and pos_ becomes 1.
  size_t keep_from = pos_ > 0 ? pos_ - 1 : 0;
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(keep_from));
  pos_ -= keep_from;
  // The lexer appends tokens to the window, aiming at a batch past pos_. False means it met a
  // lexical error, which it keeps and parse() reports through LexFailure.
  if (!lexer_.fill(window_, pos_ + kTokenBatch)) throw LexFailure{};
  // A second Eof keeps peek() inside the window when the current token is the last one.
  if (window_.back().type == Tok::Eof && pos_ + 1 >= window_.size())
    window_.push_back(window_.back());
}

namespace {

// Only the low bits of the hash, masked by the table size, choose a slot.
uint32_t name_hash(std::string_view name) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

Symbol Parser::intern(std::string_view name) {
  // Growing when the symbols reach half the slots keeps an empty slot, so every probe loop below
  // ends. The first call, with no slots, makes 64, and at 32 symbols in 64 slots the table grows
  // to 128.
  if (t_.symbols.size() * 2 >= symbol_slots_.size()) {
    // Grow to keep the table at most half full, and place every name again.
    std::vector<uint32_t> slots(std::max<size_t>(64, symbol_slots_.size() * 2), 0);
    // Sizes stay powers of two (64, doubled), so masking with the size minus one wraps a probe
    // around the table.
    const size_t mask = slots.size() - 1;
    for (size_t n = 0; n < t_.symbols.size(); ++n) {
      size_t i = name_hash(t_.symbols[n]) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      // A slot holds the symbol number plus one, leaving zero for empty.
      slots[i] = static_cast<uint32_t>(n + 1);
    }
    symbol_slots_ = std::move(slots);
  }
  const size_t mask = symbol_slots_.size() - 1;
  size_t i = name_hash(name) & mask;
  // Linear probing: a known name is found before the first empty slot on its path; otherwise it is
  // new and takes that slot.
  while (symbol_slots_[i] != 0) {
    const Symbol s = symbol_slots_[i] - 1;
    if (same_text(t_.symbols[s], name)) return s;
    i = (i + 1) & mask;
  }
  // New symbols are numbered in order of first appearance, so a number indexes t_.symbols.
  const auto s = static_cast<Symbol>(t_.symbols.size());
  t_.symbols.push_back(name);
  symbol_slots_[i] = s + 1;
  return s;
}

Target* Parser::name_target(std::string_view name) {
  Target* t = t_.make<Target>();
  t->name = name;
  // Every name target is interned and marked as bound by the template.
  t->symbol = bind(intern(name));
  return t;
}

Symbol Parser::bind(Symbol s) {
  // bound grows only as far as the highest symbol bound so far; parse() extends it to every symbol
  // at the end.
  if (t_.bound.size() <= s) t_.bound.resize(s + 1);
  t_.bound[s] = 1;
  return s;
}

void Parser::parse() {
  window_.reserve(kTokenBatch + 8);
  // The fixed names go first into an empty table, so they take the first symbol numbers in
  // kFixedSymbols order, all marked bound.
  for (std::string_view name : kFixedSymbols) bind(intern(name));
  // The window must hold tokens before cur() is read.
  refill();
  parse_body({}, t_.body);
  if (cur().type != Tok::Eof) fail_here("unexpected tag");
  // One entry per symbol: a name that is only read, never bound, keeps a zero entry.
  t_.bound.resize(t_.symbols.size());
}

std::string Parser::describe(const Token& t) const {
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
      // Any other token is shown by its own text, quoted.
      return "'" + std::string(t.text) + "'";
  }
}

void Parser::expect_op(std::string_view op) {
  if (!skip_op(op)) fail_here("expected '" + std::string(op) + "', got " + describe(cur()));
}

std::string_view Parser::expect_name() {
  if (cur().type != Tok::Name) fail_here("expected a name, got " + describe(cur()));
  // The text is taken before advance(), which may refill the window and drop this token.
  std::string_view n = cur().text;
  advance();
  return n;
}

void Parser::expect_block_end() {
  if (cur().type != Tok::BlockEnd)
    fail_here("expected end of statement block, got " + describe(cur()));
  advance();
}

// Parses statements until one of `end_tags` opens a block tag (the tag's
// name is then current) or the template ends. Returns the end tag name.
std::string_view Parser::parse_body(std::initializer_list<std::string_view> end_tags, Body& out) {
  // statements_ is one stack for every body being parsed: a nested body pushes above this one and
  // cuts back to its own start before returning, so this body's statements are always the slice
  // from first to the end.
  const size_t first = statements_.size();
  auto finish = [&] {
    // The slice is copied into the arena at its exact size, then popped.
    out = arena_list(statements_.data() + first, statements_.size() - first);
    statements_.resize(first);
  };
  while (true) {
    const Token& t = cur();
    switch (t.type) {
      case Tok::Eof:
        // Eof is an error only inside a block still waiting for an end tag; the message lists the
        // tags awaited and points at block_start_offset_.
        if (end_tags.size() > 0) {
          std::string msg =
              "Unexpected end of template. Jinja was looking for the following tags: ";
          bool first_tag = true;
          for (auto tag : end_tags) {
            if (!first_tag) msg += " or ";
            first_tag = false;
            msg += "'" + std::string(tag) + "'";
          }
          fail(msg + ".", block_start_offset_, 2);
        }
        finish();
        return {};
      case Tok::Data: {
        auto* s = statement<TextStmt>(Stmt::Kind::Text, t);
        s->text = t.text;
        statements_.push_back(s);
        advance();
        break;
      }
      case Tok::VarBegin: {
        advance();
        auto* s = statement<OutputStmt>(Stmt::Kind::Output, cur());
        s->expr = parse_tuple();
        // An output statement is placed at its expression, not at the opening delimiter.
        s->offset = s->expr->offset;
        s->length = s->expr->length;
        if (cur().type != Tok::VarEnd)
          fail_here("expected end of print statement, got " + describe(cur()));
        advance();
        statements_.push_back(s);
        break;
      }
      case Tok::BlockBegin: {
        // The token after the block opener names the tag. An end tag that this body waits for ends
        // it, leaving that name current so the caller can check which tag it was and read what
        // follows, such as an elif condition.
        const std::string_view name = peek().type == Tok::Name ? peek().text : "";
        if (!name.empty() &&
            std::any_of(end_tags.begin(), end_tags.end(),
                        [&](std::string_view tag) { return same_text(tag, name); })) {
          advance();
          finish();
          return name;
        }
        // Kept for the unexpected-end message; each statement opened later overwrites it.
        block_start_offset_ = t.offset;
        advance();
        StmtPtr s = parse_statement();
        statements_.push_back(s);
        break;
      }
      default:
        fail_here("unexpected " + describe(t));
    }
  }
}

StmtPtr Parser::parse_statement() {
  if (cur().type != Tok::Name) fail_here("tag name expected");
  // Copied, not referenced: advance() can refill the window and move or drop the token.
  const Token tag = cur();
  std::string_view name = tag.text;
  // Counts block nesting against its limit and checks the stack budget; the guard decrements on
  // every return or throw.
  DepthGuard guard(*this, block_nesting_, env_.limits.max_block_depth, "blocks nested too deeply");
  advance();
  if (name == "if") return parse_if(tag);
  if (name == "for") return parse_for(tag);
  if (name == "set") return parse_set(tag);
  if (name == "macro") return parse_macro(tag);
  if (name == "call") return parse_call_block(tag);
  if (name == "filter") {
    auto* s = statement<FilterBlockStmt>(Stmt::Kind::FilterBlock, tag);
    s->filter = parse_filter_chain(nullptr);
    expect_block_end();
    parse_body({"endfilter"}, s->body);
    // parse_body stops at the endfilter name, or fails at the end of the template; this skips the
    // name before the closing delimiter.
    advance();
    expect_block_end();
    return s;
  }
  if (name == "with") return parse_with(tag);
  if (name == "break" || name == "continue") {
    // loop_depth_ counts enclosing for bodies. Macro and caller bodies reset it, so a break inside
    // a macro defined in a loop is rejected.
    if (loop_depth_ == 0)
      fail("'" + std::string(name) + "' outside of a loop", tag.offset, tag.length);
    auto* s = statement<Stmt>(name == "break" ? Stmt::Kind::Break : Stmt::Kind::Continue, tag);
    expect_block_end();
    return s;
  }
  if (name == "include" || name == "import" || name == "from" || name == "extends")
    fail(std::string(kLoaderError), tag.offset, tag.length);
  fail("Encountered unknown tag '" + std::string(name) + "'.", tag.offset, tag.length);
}

StmtPtr Parser::parse_if(const Token& tag) {
  auto* s = statement<IfStmt>(Stmt::Kind::If, tag);
  while (true) {
    // Each pass reads one condition, of the if or of an elif, and its body up to the next elif,
    // else or endif.
    ExprPtr cond = parse_tuple();
    expect_block_end();
    Body body{};
    std::string_view end = parse_body({"elif", "else", "endif"}, body);
    s->branches.push(t_.arena, Branch{cond, body});
    // Skips the end tag's name; after elif, the next condition follows at once.
    advance();
    if (end == "elif") continue;
    if (end == "else") {
      expect_block_end();
      parse_body({"endif"}, s->else_body);
      advance();
    }
    expect_block_end();
    return s;
  }
}

// `a`, `a, b`, `(a, (b, c))`: names, optionally grouped into tuples.
Target* Parser::parse_target_tuple() {
  Target* first = parse_target_atom();
  // Without a comma the target stays a plain name. A tuple target has an empty name, which
  // parse_set and the renderer's unpacking use to tell the two apart.
  if (!is_op(",")) return first;
  Target* tuple = t_.make<Target>();
  tuple->items.push(t_.arena, first);
  while (skip_op(",")) {
    // A trailing comma is allowed: `a,` followed by `in` or `=` makes a one-item tuple.
    if (cur().type != Tok::Name && !is_op("(")) break;
    tuple->items.push(t_.arena, parse_target_atom());
  }
  return tuple;
}

Target* Parser::parse_target_atom() {
  if (skip_op("(")) {
    // Parentheses count against the expression nesting limit, as nested expressions do.
    DepthGuard guard(*this, nesting_, env_.limits.max_expression_depth,
                     "expression nested too deeply");
    Target* t = parse_target_tuple();
    expect_op(")");
    return t;
  }
  return name_target(expect_name());
}

StmtPtr Parser::parse_for(const Token& tag) {
  auto* s = statement<ForStmt>(Stmt::Kind::For, tag);
  s->target = parse_target_tuple();
  if (!skip_name("in")) fail_here("expected 'in', got " + describe(cur()));
  // Parsed without a conditional expression, so that a following `if` is read as the loop's filter
  // and not as `x if c else y`.
  s->iterable = parse_tuple(false);
  if (skip_name("if")) s->cond = parse_expression();
  if (skip_name("recursive")) s->recursive = true;
  expect_block_end();
  ++loop_depth_;
  // loop_names_ counts reads of `loop`. If anything in the body reads it, nested loops included,
  // the count changes and uses_loop is set.
  const uint64_t loop_names = loop_names_;
  std::string_view end = parse_body({"endfor", "else"}, s->body);
  s->uses_loop = loop_names_ != loop_names;
  // Decremented before the else body, which runs only when there are no items, so break or
  // continue there needs an enclosing loop.
  --loop_depth_;
  advance();
  if (end == "else") {
    expect_block_end();
    parse_body({"endfor"}, s->else_body);
    advance();
  }
  expect_block_end();
  return s;
}

StmtPtr Parser::parse_set(const Token& tag) {
  // `set ns.attr = value` is recognised by a name followed by a dot; the dot is skipped by the
  // advance after the name.
  if (cur().type == Tok::Name && peek().type == Tok::Op && peek().text == ".") {
    auto* s = statement<SetStmt>(Stmt::Kind::Set, tag);
    s->target = name_target(expect_name());
    advance();
    s->attr = expect_name();
    expect_op("=");
    s->expr = parse_tuple();
    expect_block_end();
    return s;
  }
  Target* target = parse_target_tuple();
  if (skip_op("=")) {
    auto* s = statement<SetStmt>(Stmt::Kind::Set, tag);
    s->target = target;
    s->expr = parse_tuple();
    expect_block_end();
    return s;
  }
  // Only a single name can take a block body, so `{% set a, b %}` fails here.
  if (target->name.empty()) fail_here("expected '='");
  auto* s = statement<SetBlockStmt>(Stmt::Kind::SetBlock, tag);
  s->target = target;
  // The block form may filter its captured text, as in `{% set x | upper %}`.
  if (skip_op("|")) s->filter = parse_filter_chain(nullptr);
  expect_block_end();
  parse_body({"endset"}, s->body);
  advance();
  expect_block_end();
  return s;
}

void Parser::parse_signature(MacroDef& m) {
  expect_op("(");
  // Accepts `()`, `(a, b=1)` and a trailing comma as in `(a,)`: a comma is required only between
  // parameters.
  while (!is_op(")")) {
    if (!m.params.empty()) expect_op(",");
    if (is_op(")")) break;
    Target* param = name_target(expect_name());
    // A repeated parameter name is noted so that the renderer binds parameters with set instead of
    // add, and the last one wins.
    for (const Target* before : m.params) m.repeats_param |= before->symbol == param->symbol;
    m.params.push(t_.arena, param);
    // defaults stays aligned with params, holding null where no default is given.
    m.defaults.push(t_.arena, skip_op("=") ? parse_expression() : nullptr);
  }
  // Skips the closing parenthesis.
  advance();
}

// Parses a macro or caller body, noting which of caller, varargs and kwargs it reads.
void Parser::parse_macro_body(MacroDef& m, std::string_view end_tag) {
  // macro_ tells the expression parser which definition should record reads of caller, varargs and
  // kwargs. The saved values restore the enclosing macro and loop count after a nested definition.
  MacroDef* saved = macro_;
  int saved_loops = loop_depth_;
  macro_ = &m;
  loop_depth_ = 0;
  parse_body({end_tag}, m.body);
  macro_ = saved;
  loop_depth_ = saved_loops;
  advance();
  // The end tag may repeat the definition's name.
  if (cur().type == Tok::Name && cur().text == m.name) advance();  // {% endmacro name %}
  expect_block_end();
}

StmtPtr Parser::parse_macro(const Token& tag) {
  auto* s = statement<MacroStmt>(Stmt::Kind::Macro, tag);
  s->macro.name = expect_name();
  // The macro's name is bound in the scope where it is defined.
  s->macro.symbol = bind(intern(s->macro.name));
  parse_signature(s->macro);
  expect_block_end();
  parse_macro_body(s->macro, "endmacro");
  return s;
}

StmtPtr Parser::parse_call_block(const Token& tag) {
  auto* s = statement<CallBlockStmt>(Stmt::Kind::CallBlock, tag);
  s->caller.name = "caller";
  // A caller always uses the fixed caller symbol. Its parameters are optional, as in `{%
  // call(item) list(items) %}`.
  s->caller.symbol = kCallerSymbol;
  if (is_op("(")) parse_signature(s->caller);
  s->call = parse_expression();
  // The tag must hold a call such as `list(items)`; at render time the caller is passed to it as a
  // keyword argument.
  if (s->call->kind != Expr::Kind::Call) fail("expected call", s->call->offset, s->call->length);
  expect_block_end();
  parse_macro_body(s->caller, "endcall");
  return s;
}

StmtPtr Parser::parse_with(const Token& tag) {
  auto* s = statement<WithStmt>(Stmt::Kind::With, tag);
  // Pairs of `name = expression`, separated by commas, until the block closes; an empty `{% with
  // %}` is accepted.
  while (cur().type != Tok::BlockEnd) {
    if (!s->targets.empty()) expect_op(",");
    s->targets.push(t_.arena, name_target(expect_name()));
    expect_op("=");
    s->values.push(t_.arena, parse_expression());
  }
  expect_block_end();
  parse_body({"endwith"}, s->body);
  advance();
  expect_block_end();
  return s;
}

namespace {

// Parses the template's text, t->source.
std::variant<std::shared_ptr<const Template>, Error> parse(std::shared_ptr<Template> t,
                                                           const Environment& env) {
  // The source is bounded by the string limit and by half of the uint32_t range that offsets and
  // lengths use.
  if (t->source.size() > env.limits.max_string_bytes || t->source.size() > UINT32_MAX / 2)
    return Error{util::unplaced_template_error("template too large")};
  LexOptions options{env.trim_blocks, env.lstrip_blocks};
  Lexer lexer(t->source, options, t->arena);
  try {
    Parser(*t, env, lexer).parse();
  } catch (const Parser::LexFailure&) {
    const LexError& e = lexer.error();
    return make_error(t->source, e.message, e.offset, e.length);
  } catch (const ParseError& e) {
    // A lexical error anywhere in the template comes before a syntax error:
    // the rest of the template is lexed to find one.
    std::vector<Token> rest;
    while (!lexer.done() && lexer.fill(rest, 1024)) rest.clear();
    // The rest is lexed in discarded batches of up to 1024 tokens until the template ends or a
    // lexical error stops it; that error is then reported instead of the syntax error.
    if (!lexer.done()) {
      const LexError& l = lexer.error();
      return make_error(t->source, l.message, l.offset, l.length);
    }
    return make_error(t->source, e.message, e.offset, e.length);
  }
  // Reached only when parsing succeeded.
  return std::shared_ptr<const Template>(std::move(t));
}

// Newlines normalised to \n in place (\r\n and a lone \r), and one final
// newline dropped unless the environment keeps it.
void normalise(std::string& text, const Environment& env) {
  // Compacts in place from the first \r, with out never passing in, so `a\r\nb\rc` becomes
  // `a\nb\nc` in one pass.
  size_t out = text.find('\r');
  if (out != std::string::npos) {
    for (size_t in = out; in < text.size(); ++in) {
      if (text[in] == '\r') {
        text[out++] = '\n';
        // A \r\n pair gives one newline; its \n is skipped.
        if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
      } else {
        text[out++] = text[in];
      }
    }
    text.resize(out);
  }
  // Only one newline is dropped: `x\n\n` becomes `x\n`.
  if (!env.keep_trailing_newline && !text.empty() && text.back() == '\n') text.pop_back();
}

}  // namespace

std::variant<std::shared_ptr<const Template>, Error> parse_template(std::string source,
                                                                    const Environment& env) {
  auto t = std::make_shared<Template>();
  normalise(source, env);
  // The template owns the normalised text and its source views it. The Template is allocated by
  // make_shared, so the view stays valid when the pointer is moved.
  t->owned = std::move(source);
  t->source = t->owned;
  return parse(std::move(t), env);
}

std::variant<std::shared_ptr<const Template>, Error> parse_borrowed_template(
    std::string_view source, const Environment& env) {
  // Carriage returns need rewriting, which a borrowed view cannot take, so such text is copied
  // into a template that owns it.
  if (source.find('\r') != std::string_view::npos) return parse_template(std::string(source), env);
  auto t = std::make_shared<Template>();
  if (!env.keep_trailing_newline && !source.empty() && source.back() == '\n')
    source.remove_suffix(1);
  // Without \r, the template only views the caller's text, which must outlive it.
  t->source = source;
  return parse(std::move(t), env);
}

}  // namespace quenla::jinja
