// The expressions of a parsed template. They live in the template's arena
// (arena.h): trivially copyable records linked by pointers, with every text
// a view into the template source, which outlives them (both live for one
// render call). Names are resolved to slots when they are parsed, so that a
// render reads a variable without looking its name up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "liquid/value.h"

namespace quenla::liquid {

struct RenderState;

// A slot: one distinct variable name of a template.
using Slot = std::uint32_t;
inline constexpr Slot kNoSlot = UINT32_MAX;
// Slots every template has, for the loop values.
inline constexpr Slot kForloopSlot = 0;
inline constexpr Slot kTablerowloopSlot = 1;

// A constant of the template: nil, a boolean, a number, a string (a view
// into the source), `empty` or `blank`.
struct Literal {
  Value::Type type;
  union {
    bool b;
    std::int64_t i;
    double f;
    const char* chars;
  };
  std::size_t n;  // string length

  static Literal nil() {
    Literal l;
    l.type = Value::Type::Nil;
    l.i = 0;
    l.n = 0;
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

struct PathStep {
  Literal key;        // `.name`, `["k"]` or `[0]`; nil with `index`
  const Expr* index;  // `[expr]` with a key that is not a literal
  Attr attr;          // of a string key
  bool is_command;    // `.size`, `.first` or `.last`
  // With a string key: the number of the key among the keys the template
  // reads, under which a render keeps where it last found it.
  std::uint32_t id;
};

struct Expr {
  enum class Kind : std::uint8_t { Literal, Variable, Range };
  Kind kind = Kind::Literal;
  Slot slot = kNoSlot;      // Variable: the root name, or kNoSlot for `[expr]`
  std::uint32_t steps = 0;  // Variable: the length of `path`
  union {
    Literal literal;
    struct {
      const PathStep* path;
      const Expr* root;  // the root expression of `[expr]...`
    } var;
    struct {
      const Expr *first, *last;
    } range;
  };

  Expr() : literal(Literal::nil()) {}
};

struct FilterCall;
using Args = std::span<const Value>;
using FilterFn = Value (*)(const Value& input, const FilterCall& call, Args args, Args kwargs,
                           RenderState& st);

struct KeywordArg {
  std::string_view name;
  Expr value;
};

struct FilterCall {
  std::string_view source;  // the name and arguments in the template
  std::string_view name;
  FilterFn fn;
  const Expr* args;
  const KeywordArg* kwargs;
  std::uint32_t arg_count, kwarg_count;

  std::span<const Expr> positional() const { return {args, arg_count}; }
  std::span<const KeywordArg> keywords() const { return {kwargs, kwarg_count}; }
};

// An expression with its filters, as in `{{ x | upcase }}` and assign.
struct Pipeline {
  Expr expr;
  const FilterCall* filters = nullptr;
  std::uint32_t filter_count = 0;

  std::span<const FilterCall> calls() const { return {filters, filter_count}; }
};

enum class CompareOp : std::uint8_t { None, Eq, Ne, Lt, Gt, Le, Ge, Contains };

struct Comparison {
  std::string_view source;  // in the template
  Expr left;
  const Expr* right = nullptr;  // set with an operator
  CompareOp op = CompareOp::None;
  bool and_next = false;  // joined to the next term by `and`, else `or`
};

// Terms joined by `and`/`or`, grouped from the right: `a or b and c` reads as
// `a or (b and c)`.
struct Condition {
  const Comparison* terms = nullptr;
  std::uint32_t term_count = 0;
};

}  // namespace quenla::liquid
