// The tag and output nodes of a parsed template, in its arena. A block is a
// list of nodes linked through `next`; each node's `kind` tells which record
// it is, and the renderer (renderer.cpp) switches on it.
#pragma once

#include <cstdint>
#include <string_view>

#include "liquid/ast.h"

namespace quenla::liquid {

struct Node;

struct Block {
  const Node* first = nullptr;
};

enum class NodeKind : std::uint8_t {
  Text,
  LongText,
  Output,
  FilteredOutput,
  Assign,
  Capture,
  If,
  Case,
  For,
  Tablerow,
  Interrupt,
  Cycle,
  Counter,
  IfChanged,
  Partial,
};

// 24 bytes with its kind; the records below keep their small fields in the
// space that rounds it up.
struct Node {
  const Node* next = nullptr;
  const char* source_data = nullptr;  // the tag, output or text in the template
  std::uint32_t source_size = 0;      // see SourceSpan
  NodeKind kind;

  explicit Node(NodeKind k) : kind(k) {}
  std::string_view source() const { return {source_data, source_size}; }
  void set_source(std::string_view s) {
    const SourceSpan span(s);
    source_data = span.data;
    source_size = span.size;
  }
};

// Text written as it stands: its source.
struct TextNode final : Node {
  TextNode() : Node(NodeKind::Text) {}
};

// Text of 4 GiB or more, whose size the node keeps apart.
struct LongTextNode final : Node {
  LongTextNode() : Node(NodeKind::LongText) {}
  std::size_t size = 0;
  std::string_view text() const { return {source_data, size}; }
};

// `{{ ... }}` and `echo`.
struct OutputNode : Node {
  OutputNode() : Node(NodeKind::Output) {}
  Expr expr;

 protected:
  explicit OutputNode(NodeKind k) : Node(k) {}
};

// The same with filters.
struct FilteredOutputNode final : OutputNode {
  FilteredOutputNode() : OutputNode(NodeKind::FilteredOutput) {}
  const FilterCall* filters = nullptr;
};

struct AssignNode final : Node {
  AssignNode() : Node(NodeKind::Assign) {}
  Slot slot = kNoSlot;
  Pipeline value;
};

struct CaptureNode final : Node {
  CaptureNode() : Node(NodeKind::Capture) {}
  Slot slot = kNoSlot;
  Block body;
};

// if/elsif/else and unless (whose first condition is negated).
struct IfNode final : Node {
  IfNode() : Node(NodeKind::If) {}
  struct Branch {
    Condition condition;
    Block body;
  };
  bool negate_first = false;
  bool has_else = false;
  std::uint32_t branch_count = 0;
  const Branch* branches = nullptr;
  Block else_body;
};

struct CaseNode final : Node {
  CaseNode() : Node(NodeKind::Case) {}
  struct Clause {
    SourceSpan source;  // the when or else tag
    bool is_else = false;
    std::uint32_t value_count = 0;
    const Expr* values = nullptr;
    Block body;
  };
  Expr subject;
  std::uint32_t clause_count = 0;
  const Clause* clauses = nullptr;
};

struct ForNode final : Node {
  ForNode() : Node(NodeKind::For) {}
  Slot variable = kNoSlot;
  // The loop's name, "variable-collection" (`forloop.name`), and its number
  // among the names of the template, under which `offset: continue` finds
  // where the last loop of that name stopped.
  std::uint32_t name_id = 0;
  std::string_view loop_name;
  bool reversed = false;
  bool offset_continue = false;
  bool has_else = false;
  // Whether the body may read `forloop` (by name, or by a name computed as
  // it renders); without, the loop makes no loop value.
  bool reads_forloop = true;
  Expr collection;
  const Expr* limit = nullptr;
  const Expr* offset = nullptr;
  Block body;
  Block else_body;
};

struct TablerowNode final : Node {
  TablerowNode() : Node(NodeKind::Tablerow) {}
  Slot variable = kNoSlot;
  Expr collection;
  const Expr* limit = nullptr;
  const Expr* offset = nullptr;
  const Expr* cols = nullptr;
  Block body;
};

struct InterruptNode final : Node {
  InterruptNode() : Node(NodeKind::Interrupt) {}
  bool is_break = false;
};

struct CycleNode final : Node {
  CycleNode() : Node(NodeKind::Cycle) {}
  const Expr* group = nullptr;
  std::string_view key;  // the values' text, when no group is named
  std::uint32_t value_count = 0;
  const Expr* values = nullptr;
};

struct CounterNode final : Node {
  CounterNode() : Node(NodeKind::Counter) {}
  Slot slot = kNoSlot;
  bool increment = true;
};

struct IfChangedNode final : Node {
  IfChangedNode() : Node(NodeKind::IfChanged) {}
  Block body;
};

// include and render: there is no source of partials, so they fail.
struct PartialNode final : Node {
  PartialNode() : Node(NodeKind::Partial) {}
  std::string_view tag;
};

}  // namespace quenla::liquid
