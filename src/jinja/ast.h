// The syntax tree that the parser builds and the renderer walks. Nodes view
// the template source, which outlives them.
//
// Every node and every list in the tree lives in its template's arena
// (Template::make) and is freed with it in one go: a template is parsed for
// each render, so a node costs a pointer bump instead of a heap allocation.
// The arena runs no destructors, so nothing in a node may own memory outside
// it (literals hold only scalars and borrowed strings).
#pragma once

#include <memory_resource>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/value.h"

namespace quenla::jinja {

struct FilterEntry;
struct TestEntry;

enum class BinOp : uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };
enum class CmpOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

// A list inside the tree, allocated in the template's arena.
template <class T>
using NodeList = std::pmr::vector<T>;
using Arena = std::pmr::memory_resource;

struct Expr;
using ExprPtr = Expr*;

struct Expr {
  explicit Expr(Arena* arena) : children(arena), kwargs(arena), ops(arena) {}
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
  NodeList<ExprPtr> children;
  NodeList<std::pair<std::string_view, ExprPtr>> kwargs;
  NodeList<CmpOp> ops;
  const FilterEntry* filter = nullptr;
  const TestEntry* test = nullptr;
};

// An assignment target: a name, or (name empty) a tuple of targets, as in
// `for key, (a, b) in ...`.
struct Target {
  explicit Target(Arena* arena) : items(arena) {}
  std::string_view name;
  NodeList<Target*> items;
};

struct Stmt;
using StmtPtr = Stmt*;
using Body = NodeList<StmtPtr>;

struct MacroDef {
  explicit MacroDef(Arena* arena) : params(arena), defaults(arena), body(arena) {}
  std::string_view name;
  NodeList<std::string_view> params;
  NodeList<ExprPtr> defaults;  // one per parameter, null when it has none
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
  explicit Stmt(Arena* arena)
      : targets(arena), branches(arena), body(arena), else_body(arena), values(arena) {}
  Kind kind;
  uint32_t offset = 0;
  uint32_t length = 0;
  std::string_view text;               // Text
  ExprPtr expr = nullptr;              // Output, For (iterable), Set, CallBlock (call), FilterBlock
  ExprPtr cond = nullptr;              // For (filter condition)
  Target* target = nullptr;            // For, Set
  NodeList<std::string_view> targets;  // Set on an attribute, SetBlock, With
  std::string_view attr;               // Set on a namespace attribute
  bool recursive = false;              // For
  NodeList<std::pair<ExprPtr, Body>> branches;  // If
  Body body;                                    // For, SetBlock, CallBlock, FilterBlock, With
  Body else_body;                               // If, For
  NodeList<ExprPtr> values;                     // With
  MacroDef* macro = nullptr;                    // Macro, CallBlock (the caller)
};

}  // namespace quenla::jinja
