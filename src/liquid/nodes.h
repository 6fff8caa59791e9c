// The tag and output nodes of the syntax tree. The parser builds them; their
// render functions live in renderer.cpp.
#pragma once

#include <optional>

#include "liquid/ast.h"

namespace quenla::liquid {

struct TextNode final : Node {
  std::string_view text;
  void render(Renderer& r) const override;
};

// `{{ ... }}` and `echo`.
struct OutputNode final : Node {
  Pipeline value;
  void render(Renderer& r) const override;
};

struct AssignNode final : Node {
  std::string name;
  Pipeline value;
  void render(Renderer& r) const override;
};

struct CaptureNode final : Node {
  std::string name;
  Block body;
  void render(Renderer& r) const override;
};

// if/elsif/else and unless (whose first condition is negated).
struct IfNode final : Node {
  struct Branch {
    Condition condition;
    Block body;
  };
  bool negate_first = false;
  std::vector<Branch> branches;
  std::optional<Block> else_body;
  void render(Renderer& r) const override;
};

struct CaseNode final : Node {
  struct Clause {
    std::string_view source;  // the when or else tag
    bool is_else = false;
    std::vector<Expr> values;
    Block body;
  };
  Expr subject;
  std::vector<Clause> clauses;
  void render(Renderer& r) const override;
};

struct ForNode final : Node {
  std::string variable;
  Expr collection;
  std::optional<Expr> limit, offset;
  bool reversed = false;
  std::string loop_name;  // `forloop.name`: "variable-collection"
  Block body;
  std::optional<Block> else_body;
  void render(Renderer& r) const override;
};

struct TablerowNode final : Node {
  std::string variable;
  Expr collection;
  std::optional<Expr> limit, offset, cols;
  Block body;
  void render(Renderer& r) const override;
};

struct InterruptNode final : Node {
  bool is_break = false;
  void render(Renderer& r) const override;
};

struct CycleNode final : Node {
  std::optional<Expr> group;
  std::string key;  // the values' text, when no group is named
  std::vector<Expr> values;
  void render(Renderer& r) const override;
};

struct CounterNode final : Node {
  std::string name;
  bool increment = true;
  void render(Renderer& r) const override;
};

struct IfChangedNode final : Node {
  Block body;
  void render(Renderer& r) const override;
};

// include and render: there is no source of partials, so they fail.
struct PartialNode final : Node {
  std::string tag;
  void render(Renderer& r) const override;
};

}  // namespace quenla::liquid
