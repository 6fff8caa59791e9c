// The syntax tree of a parsed template. Nodes point into the template source,
// which outlives the tree (both live for one render call); their views of it
// are what errors point at.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "liquid/value.h"

namespace quenla::liquid {

class Renderer;
struct RenderState;

struct Expr;

struct PathStep {
  bool is_command_name = false;  // `.size`, `.first` or `.last`
  std::string name;              // set for `.name` and literal keys
  std::unique_ptr<Expr> index;   // set for `[expr]` with a non-literal key
  Value key;                     // the literal key of `.name` or `["k"]` / `[0]`
};

struct Expr {
  enum class Kind : std::uint8_t { Literal, Variable, Range };
  Kind kind = Kind::Literal;
  Value literal;
  // Variable: a root name, or a root expression for `[expr]...`.
  std::string root;
  std::unique_ptr<Expr> root_expr;
  std::vector<PathStep> path;
  // Range: the bounds.
  std::unique_ptr<Expr> first, last;
};

struct FilterCall;
using FilterFn = Value (*)(const Value& input, const FilterCall& call,
                           const std::vector<Value>& args, const std::vector<Value>& kwargs,
                           RenderState& st);

struct FilterCall {
  std::string_view source;  // the name and arguments in the template
  std::string name;
  FilterFn fn = nullptr;
  std::vector<Expr> args;
  std::vector<std::pair<std::string, Expr>> kwargs;
};

// An expression with its filters, as in `{{ x | upcase }}` and assign.
struct Pipeline {
  Expr expr;
  std::vector<FilterCall> filters;
};

enum class CompareOp : std::uint8_t { None, Eq, Ne, Lt, Gt, Le, Ge, Contains };

struct Comparison {
  std::string_view source;  // in the template
  Expr left;
  CompareOp op = CompareOp::None;
  Expr right;
};

// Terms joined by `and`/`or`, grouped from the right: `a or b and c` reads as
// `a or (b and c)`.
struct Condition {
  std::vector<Comparison> terms;
  std::vector<bool> joined_by_and;  // between term i and i + 1
};

struct Node {
  std::string_view source;  // the tag, output or text in the template
  virtual ~Node() = default;
  virtual void render(Renderer& r) const = 0;
};

using Block = std::vector<std::unique_ptr<Node>>;

}  // namespace quenla::liquid
