// The syntax tree that the parser builds and the renderer walks. Nodes view
// the template source, which outlives them.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/value.h"

namespace quenla::jinja {

struct FilterEntry;
struct TestEntry;

enum class BinOp : uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };
enum class CmpOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind : uint8_t {
    Literal,
    Name,
    Attr,   // children[0].name
    Item,   // children[0][children[1]]
    Slice,  // children[0][children[1]:children[2]:children[3]], null parts absent
    Neg,
    Pos,
    Not,
    Binary,
    And,
    Or,
    Compare,  // children[0] ops[0] children[1] ops[1] children[2] ...
    Concat,
    Cond,    // children: value, condition, else (may be null)
    Filter,  // children[0] input (null in filter blocks), the rest arguments
    Test,    // children[0] input, the rest arguments
    Call,    // children[0] callee, the rest arguments
    List,
    Tuple,
    Dict,  // children: key, value, key, value, ...
  };
  Kind kind;
  uint8_t op = 0;       // BinOp
  bool negate = false;  // `is not`
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t depth = 1;  // height of the subtree
  std::string_view name;
  Value literal;
  std::vector<ExprPtr> children;
  std::vector<std::pair<std::string_view, ExprPtr>> kwargs;
  std::vector<CmpOp> ops;
  const FilterEntry* filter = nullptr;
  const TestEntry* test = nullptr;
};

// An assignment target: a name, or (name empty) a tuple of targets, as in
// `for key, (a, b) in ...`.
struct Target {
  std::string_view name;
  std::vector<Target> items;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

struct MacroDef {
  std::string_view name;
  std::vector<std::string_view> params;
  std::vector<ExprPtr> defaults;  // one per parameter, null when it has none
  Body body;
  bool uses_caller = false;
  bool uses_varargs = false;
  bool uses_kwargs = false;
};

struct Stmt {
  enum class Kind : uint8_t {
    Text,
    Output,
    If,
    For,
    Break,
    Continue,
    Set,       // targets = expr, or ns.attr = expr
    SetBlock,  // targets[0] = rendered body, through filter
    Macro,
    CallBlock,
    FilterBlock,
    With,
  };
  Kind kind;
  uint32_t offset = 0;
  uint32_t length = 0;
  std::string_view text;  // Text
  ExprPtr expr;           // Output, For (iterable), Set, CallBlock (call), FilterBlock
  ExprPtr cond;           // For (filter condition)
  Target target;          // For, Set
  std::vector<std::string_view> targets;           // Set on an attribute, SetBlock, With
  std::string_view attr;                           // Set on a namespace attribute
  bool recursive = false;                          // For
  std::vector<std::pair<ExprPtr, Body>> branches;  // If
  Body body;                                       // For, SetBlock, CallBlock, FilterBlock, With
  Body else_body;                                  // If, For
  std::vector<ExprPtr> values;                     // With
  std::shared_ptr<MacroDef> macro;                 // Macro, CallBlock (the caller)
};

}  // namespace quenla::jinja
