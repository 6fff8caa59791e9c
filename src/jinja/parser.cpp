// The parser's template structure and statements, and the entry point
// parse_template: see parser.h.
#include "jinja/parser.h"

#include <algorithm>
#include <cstring>

namespace quenla::jinja {

namespace {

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
  size_t keep_from = pos_ > 0 ? pos_ - 1 : 0;
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(keep_from));
  pos_ -= keep_from;
  if (!lexer_.fill(window_, pos_ + kTokenBatch)) throw LexFailure{};
  if (window_.back().type == Tok::Eof && pos_ + 1 >= window_.size())
    window_.push_back(window_.back());
}

void Parser::parse() {
  window_.reserve(kTokenBatch + 8);
  refill();
  parse_body({}, t_.body);
  if (cur().type != Tok::Eof) fail_here("unexpected tag");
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
      return "'" + std::string(t.text) + "'";
  }
}

void Parser::expect_op(std::string_view op) {
  if (!skip_op(op)) fail_here("expected '" + std::string(op) + "', got " + describe(cur()));
}

std::string_view Parser::expect_name() {
  if (cur().type != Tok::Name) fail_here("expected a name, got " + describe(cur()));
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
        Stmt* s = t_.make<Stmt>();
        s->kind = Stmt::Kind::Text;
        s->text = t.text;
        s->offset = t.offset;
        s->length = t.length;
        out.push_back(s);
        advance();
        break;
      }
      case Tok::VarBegin: {
        advance();
        Stmt* s = t_.make<Stmt>();
        s->kind = Stmt::Kind::Output;
        s->expr = parse_tuple();
        s->offset = s->expr->offset;
        s->length = s->expr->length;
        if (cur().type != Tok::VarEnd)
          fail_here("expected end of print statement, got " + describe(cur()));
        advance();
        out.push_back(s);
        break;
      }
      case Tok::BlockBegin: {
        const std::string_view name = peek().type == Tok::Name ? peek().text : "";
        if (!name.empty() && std::find(end_tags.begin(), end_tags.end(), name) != end_tags.end()) {
          advance();
          return name;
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

void Parser::parse_statement(Body& out) {
  if (cur().type != Tok::Name) fail_here("tag name expected");
  const Token tag = cur();
  std::string_view name = tag.text;
  DepthGuard guard(*this, block_nesting_, env_.limits.max_block_depth, "blocks nested too deeply");
  advance();
  Stmt* s = t_.make<Stmt>();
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
  out.push_back(s);
}

void Parser::parse_if(Stmt& s) {
  s.kind = Stmt::Kind::If;
  while (true) {
    ExprPtr cond = parse_tuple();
    expect_block_end();
    Body body(&t_.arena);
    std::string_view end = parse_body({"elif", "else", "endif"}, body);
    s.branches.emplace_back(cond, std::move(body));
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
Target* Parser::parse_target_tuple() {
  Target* first = parse_target_atom();
  if (!is_op(",")) return first;
  Target* tuple = t_.make<Target>();
  tuple->items.push_back(first);
  while (skip_op(",")) {
    if (cur().type != Tok::Name && !is_op("(")) break;
    tuple->items.push_back(parse_target_atom());
  }
  return tuple;
}

Target* Parser::parse_target_atom() {
  if (skip_op("(")) {
    DepthGuard guard(*this, nesting_, env_.limits.max_expression_depth,
                     "expression nested too deeply");
    Target* t = parse_target_tuple();
    expect_op(")");
    return t;
  }
  Target* t = t_.make<Target>();
  t->name = expect_name();
  return t;
}

void Parser::parse_for(Stmt& s) {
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

void Parser::parse_set(Stmt& s) {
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
  if (s.target->name.empty()) fail_here("expected '='");
  s.kind = Stmt::Kind::SetBlock;
  s.targets.push_back(s.target->name);
  if (skip_op("|")) s.expr = parse_filter_chain(nullptr);
  expect_block_end();
  parse_body({"endset"}, s.body);
  advance();
  expect_block_end();
}

void Parser::parse_signature(MacroDef& m) {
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
void Parser::parse_macro_body(MacroDef& m, std::string_view end_tag) {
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

void Parser::parse_macro(Stmt& s) {
  s.kind = Stmt::Kind::Macro;
  s.macro = t_.make<MacroDef>();
  s.macro->name = expect_name();
  parse_signature(*s.macro);
  expect_block_end();
  parse_macro_body(*s.macro, "endmacro");
}

void Parser::parse_call_block(Stmt& s) {
  s.kind = Stmt::Kind::CallBlock;
  s.macro = t_.make<MacroDef>();
  s.macro->name = "caller";
  if (is_op("(")) parse_signature(*s.macro);
  s.expr = parse_expression();
  if (s.expr->kind != Expr::Kind::Call) fail("expected call", s.expr->offset, s.expr->length);
  expect_block_end();
  parse_macro_body(*s.macro, "endcall");
}

void Parser::parse_with(Stmt& s) {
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

std::variant<std::shared_ptr<const Template>, Error> parse_template(std::string_view source,
                                                                    const Environment& env) {
  auto t = std::make_shared<Template>();
  // Newlines are normalised to \n, and one final newline is dropped unless kept.
  t->source.reserve(source.size());
  for (size_t pos = 0; pos < source.size();) {
    const void* cr = std::memchr(source.data() + pos, '\r', source.size() - pos);
    size_t at =
        cr ? static_cast<size_t>(static_cast<const char*>(cr) - source.data()) : source.size();
    t->source.append(source, pos, at - pos);
    if (at == source.size()) break;
    t->source += '\n';
    pos = at + 1;
    if (pos < source.size() && source[pos] == '\n') ++pos;
  }
  if (!env.keep_trailing_newline && !t->source.empty() && t->source.back() == '\n')
    t->source.pop_back();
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
    if (!lexer.done()) {
      const LexError& l = lexer.error();
      return make_error(t->source, l.message, l.offset, l.length);
    }
    return make_error(t->source, e.message, e.offset, e.length);
  }
  return std::shared_ptr<const Template>(std::move(t));
}

}  // namespace quenla::jinja
