// The syntax tree that the parser builds and the renderer walks. Nodes view
// the template source, which outlives them.
//
// Every node and every list in the tree lives in its template's arena
// (Template::make) and is freed with it in one go: a template is parsed for
// each render, so a node costs a pointer bump instead of a heap allocation.
// The arena runs no destructors, so nothing in a node may own memory outside
// it (literals hold only scalars and borrowed strings). Nodes are kept small,
// lists are a pointer and a count, and names are also numbered (symbols), so
// that a large template's tree stays a few times the size of its text.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory_resource>
#include <string_view>

#include "jinja/value.h"

namespace quenla::jinja {

struct FilterEntry;
struct TestEntry;

enum class BinOp : uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };
enum class CmpOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

using Arena = std::pmr::memory_resource;

// A list inside the tree, in the template's arena: a pointer and a count.
// Lists are zero-initialised with their node and grown by push(), which
// leaves the old array in the arena.
template <class T>
struct NodeList {
  T* items;
  uint32_t count;
  uint32_t capacity;

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T* begin() const { return items; }
  T* end() const { return items + count; }
  T& operator[](size_t i) const { return items[i]; }
  T& back() const { return items[count - 1]; }

  void push(Arena& arena, T item) {
    if (count == capacity) {
      uint32_t grown = capacity == 0 ? 1 : capacity * 2;
      T* more = static_cast<T*>(arena.allocate(sizeof(T) * grown, alignof(T)));
      for (uint32_t i = 0; i < count; ++i) new (more + i) T(items[i]);
      items = more;
      capacity = grown;
    }
    new (items + count++) T(item);
  }
};

// A name made a number: the parser numbers every distinct name of a
// template (Template::symbols holds them), so that the renderer finds a
// variable by comparing numbers. The first numbers are the names the
// renderer itself sets.
using Symbol = uint32_t;
inline constexpr Symbol kLoopSymbol = 0;
inline constexpr Symbol kCallerSymbol = 1;
inline constexpr Symbol kVarargsSymbol = 2;
inline constexpr Symbol kKwargsSymbol = 3;
inline constexpr std::string_view kFixedSymbols[] = {"loop", "caller", "varargs", "kwargs"};

struct Expr;
using ExprPtr = Expr*;

// The attributes of a loop object, numbered so that `loop.name` is read
// without comparing names at render time (0: not one of them).
enum class LoopAttr : uint8_t {
  None,
  Index,
  Index0,
  Revindex,
  Revindex0,
  First,
  Last,
  Length,
  Depth,
  Depth0,
  Previtem,
  Nextitem,
  Cycle,
  Changed,
};
inline LoopAttr loop_attr(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "",       "index", "index0", "revindex", "revindex0", "first", "last",
      "length", "depth", "depth0", "previtem", "nextitem",  "cycle", "changed"};
  for (uint8_t i = 1; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<LoopAttr>(i);
  return LoopAttr::None;
}

// A keyword argument of a call, filter or test: `name=value`.
struct Keyword {
  std::string_view name;
  ExprPtr value;
};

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
    // A Compare of the shape `x|lower == 'text'` (one `==` or `!=`, a
    // filter that may compare in place on the left, a string literal on the
    // right): the renderer may compare without the filter's string.
    CaseCompare,
  };
  Kind kind;
  uint8_t op;       // BinOp; Attr: the LoopAttr of its name
  bool negate;      // `is not`
  uint8_t methods;  // Attr: which kinds of value have a method of that name (method_kinds)
  uint32_t offset;
  uint32_t length;
  uint32_t depth;  // height of the subtree
  NodeList<ExprPtr> children;
  std::string_view name;  // Name, Attr, Filter, Test
  union {
    Symbol symbol;              // Name
    const Value* literal;       // Literal
    const FilterEntry* filter;  // Filter (null when unknown)
    const TestEntry* test;      // Test (null when unknown)
    const CmpOp* ops;           // Compare: one per pair
    // Attr, Item: where the member was last found in a JSON object, a hint that
    // renders on any thread read and write (see member_hint).
    mutable uint32_t member_hint;
  };
  NodeList<Keyword>* kwargs;  // Call, Filter, Test: null when there are none
};

// The hint of an Attr node, shared by every render of its template: a
// relaxed atomic, since any value is only a guess that the reader checks.
inline std::atomic_ref<uint32_t> member_hint(const Expr& e) {
  return std::atomic_ref<uint32_t>(e.member_hint);
}

// An assignment target: a name, or (name empty) a tuple of targets, as in
// `for key, (a, b) in ...`.
struct Target {
  std::string_view name;
  Symbol symbol;
  NodeList<Target*> items;
};

struct Stmt;
using StmtPtr = Stmt*;
using Body = NodeList<StmtPtr>;

struct Branch {
  ExprPtr cond;
  Body body;
};

struct MacroDef {
  std::string_view name;
  Symbol symbol;
  NodeList<Target*> params;
  NodeList<ExprPtr> defaults;  // one per parameter, null when it has none
  Body body;
  bool uses_caller;
  bool uses_varargs;
  bool uses_kwargs;
  bool repeats_param;  // two parameters share a name (the last one wins)
};

// A statement: a node of one of the kinds below (Break and Continue are a
// plain Stmt), told apart by `kind`.
struct Stmt {
  enum class Kind : uint8_t {
    Text,
    Output,
    If,
    For,
    Break,
    Continue,
    Set,
    SetBlock,
    Macro,
    CallBlock,
    FilterBlock,
    With,
  };
  Kind kind;
  uint32_t offset;
  uint32_t length;
};

struct TextStmt : Stmt {
  std::string_view text;
};

struct OutputStmt : Stmt {
  ExprPtr expr;
};

struct IfStmt : Stmt {
  NodeList<Branch> branches;
  Body else_body;
};

struct ForStmt : Stmt {
  bool recursive;
  // Whether the body reads the name `loop` anywhere, nested blocks and
  // macros included: when it does not, no loop object is made.
  bool uses_loop;
  Target* target;
  ExprPtr iterable;
  ExprPtr cond;  // `if` filter, or null
  Body body;
  Body else_body;
};

// `set target = expr`, or, when `attr` is not empty, `set target.attr =
// expr` on a namespace.
struct SetStmt : Stmt {
  Target* target;
  std::string_view attr;
  ExprPtr expr;
};

// `set target | filter %}body{% endset`; filter (a chain) may be null.
struct SetBlockStmt : Stmt {
  Target* target;
  ExprPtr filter;
  Body body;
};

struct MacroStmt : Stmt {
  MacroDef macro;
};

struct CallBlockStmt : Stmt {
  ExprPtr call;
  MacroDef caller;
};

struct FilterBlockStmt : Stmt {
  ExprPtr filter;  // a chain whose first input is null
  Body body;
};

// `with a = x, b = y`.
struct WithStmt : Stmt {
  NodeList<Target*> targets;
  NodeList<ExprPtr> values;
  Body body;
};

}  // namespace quenla::jinja
