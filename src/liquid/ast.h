// The expressions of a parsed template. They live in the template's arena
// (arena.h): small trivially copyable records linked by pointers, with every
// text a view into the template source, which outlives them (both live for
// one render call). Names are resolved to slots when they are parsed, so
// that a render reads a variable without looking its name up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "liquid/value.h"

namespace quenla::liquid {

struct RenderState;

// A view into the template in 12 bytes, for the texts that records keep to
// say where an error lies. A view longer than 4 GiB keeps its first 4 GiB,
// which is more than an error ever shows of it: errors show the place and
// the first 200 bytes.
struct SourceSpan {
  const char* data = nullptr;
  std::uint32_t size = 0;

  SourceSpan() = default;
  SourceSpan(std::string_view s)  // NOLINT: a view converts as it is
      : data(s.data()),
        size(s.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(s.size())) {}
  std::string_view view() const { return {data, size}; }
};

// A slot: one distinct variable name of a template.
using Slot = std::uint32_t;
inline constexpr Slot kNoSlot = UINT32_MAX;
// Slots every template has, for the loop values.
inline constexpr Slot kForloopSlot = 0;
inline constexpr Slot kTablerowloopSlot = 1;

// A constant of the template: nil, a boolean, a number, a string (a view
// into the source), `empty` or `blank`. Records keep its parts in their own
// fields; this is the literal as one value.
struct Literal {
  Value::Type type = Value::Type::Nil;
  union {
    bool b;
    std::int64_t i = 0;
    double f;
    const char* chars;
  };
  std::size_t n = 0;  // string length

  static Literal string(std::string_view s) {
    Literal l;
    l.type = Value::Type::String;
    l.chars = s.data();
    l.n = s.size();
    return l;
  }
  Value value() const {
    switch (type) {
      case Value::Type::Bool:
        return Value::boolean(b);
      case Value::Type::Int:
        return Value::integer(i);
      case Value::Type::Float:
        return Value::floating(f);
      case Value::Type::String:
        return Value::borrowed_string({chars, n});
      case Value::Type::Empty:
        return Value::empty_literal();
      case Value::Type::Blank:
        return Value::blank_literal();
      default:
        return {};
    }
  }
};

// What a member name means besides a key: the commands `size`, `first` and
// `last`, and the members of loop values.
enum class Attr : std::uint8_t {
  None,
  Size,
  First,
  Last,
  Index,
  Index0,
  Rindex,
  Rindex0,
  Length,
  Name,
  Parentloop,
  Col,
  Col0,
  ColFirst,
  ColLast,
  Row,
};
Attr attr_of(std::string_view name);

struct Expr;

// One step of a path: `.name`, `["k"]`, `[0]` or `[expr]`. A path is an
// array of steps whose last one says so.
struct PathStep {
  union {
    const char* chars;  // a string key
    std::int64_t i;     // an integer key
  };
  union {
    std::size_t n;      // the length of a string key
    const Expr* index;  // `[expr]` with a key that is not a literal
  };
  Value::Type key_type;  // String, Int, another literal type, or Nil with `index`
  Attr attr;             // of a string key
  bool is_command;       // `.size`, `.first` or `.last`
  bool last;             // the last step of the path
  // With a string key: the number of the key among the keys the template
  // reads, under which a render keeps where it last found it.
  std::uint32_t id;

  bool has_index() const { return key_type == Value::Type::Nil && index != nullptr; }
  std::string_view name() const { return {chars, n}; }
};

// A literal, a variable with its path, or a range.
struct Expr {
  enum class Kind : std::uint8_t { Literal, Variable, Range };
  Kind kind = Kind::Literal;
  Value::Type literal_type = Value::Type::Nil;
  Slot slot = kNoSlot;  // Variable: the root name, or kNoSlot for `[expr]`
  union {
    bool b;
    std::int64_t i = 0;
    double f;
    const char* chars;
    const PathStep* path;  // Variable: null without steps
    const Expr* first;     // Range
  };
  union {
    std::size_t n = 0;  // the length of a string literal
    const Expr* root;   // Variable: the root expression of `[expr]...`
    const Expr* last;   // Range
  };

  static Expr literal(const Literal& l) {
    Expr e;
    e.literal_type = l.type;
    e.i = l.i;  // the whole payload, whichever member it holds
    e.n = l.n;
    return e;
  }
  Literal as_literal() const {
    Literal l;
    l.type = literal_type;
    l.i = i;
    l.n = n;
    return l;
  }
  bool is_nil_literal() const { return kind == Kind::Literal && literal_type == Value::Type::Nil; }
};

struct FilterCall;
using Args = std::span<const Value>;
using FilterFn = Value (*)(const Value& input, const FilterCall& call, Args args, Args kwargs,
                           RenderState& st);

struct KeywordArg {
  std::string_view name;
  Expr value;
};

// One filter of a pipeline, whose filters lie in an array that the last one
// ends.
struct FilterCall {
  const char* source;  // the name and arguments in the template (see SourceSpan)
  std::uint32_t source_size;
  std::uint16_t name_size;  // the name starts the source
  bool last;
  // On the first filter of a pipeline whose filters read nothing but their
  // input's text and literal arguments (text_only_filter): its number among
  // such pipelines, counted from 1, under which a render keeps the results
  // of the short texts it has passed through them. 0 on any other. One byte,
  // in what would be padding: a template of filters holds millions of these.
  std::uint8_t memo;
  FilterFn fn;
  const Expr* args;
  const KeywordArg* kwargs;
  std::uint32_t arg_count, kwarg_count;
  // When every argument is a literal: their values, made once by the parser
  // (positional, then keyword), which a render passes as they are.
  const Value* literal_args;

  std::string_view where() const { return {source, source_size}; }
  std::string_view name() const { return {source, name_size}; }
  std::span<const Expr> positional() const { return {args, arg_count}; }
  std::span<const KeywordArg> keywords() const { return {kwargs, kwarg_count}; }
};
// A template made of filters is mostly these: keep them to seven words.
static_assert(sizeof(void*) != 8 || sizeof(FilterCall) == 56);

// An expression with its filters, as in `{{ x | upcase }}` and assign.
struct Pipeline {
  Expr expr;
  const FilterCall* filters = nullptr;  // null without filters
};

// The next filter of a pipeline after `f`, or null.
inline const FilterCall* next_filter(const FilterCall* f) {
  return f->last ? nullptr : f + 1;
}

// The next step of a path after `s`, or null.
inline const PathStep* next_step(const PathStep* s) {
  return s->last ? nullptr : s + 1;
}

enum class CompareOp : std::uint8_t { None, Eq, Ne, Lt, Gt, Le, Ge, Contains };

struct Comparison {
  const char* source_data = nullptr;  // in the template (see SourceSpan)
  std::uint32_t source_size = 0;
  CompareOp op = CompareOp::None;
  bool and_next = false;  // joined to the next term by `and`, else `or`
  Expr left;
  const Expr* right = nullptr;  // set with an operator

  std::string_view source() const { return {source_data, source_size}; }
};

// Terms joined by `and`/`or`, grouped from the right: `a or b and c` reads as
// `a or (b and c)`.
struct Condition {
  const Comparison* terms = nullptr;
  std::uint32_t term_count = 0;
};

}  // namespace quenla::liquid
