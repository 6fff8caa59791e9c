// The renderer: walks the nodes of a parsed template, with the variables of
// one render in slots, and the loop, counter and cycle state beside them.
// Tests: tests/liquid/liquid_test.cpp, tests/differential/liquid/ (against liquidjs).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "liquid/parser.h"
#include "liquid/state.h"

namespace quenla::liquid {

class Renderer {
 public:
  // `context` is an object (anything else reads as an empty one); it is only
  // read, through borrowed views, and must outlive the render.
  Renderer(const ParsedTemplate& tpl, const Value& context, RenderState& st, std::string& out);

  RenderState& st;

  void render_block(Block b);

 private:
  // What one name holds in this render. A name is looked up in this order:
  // the innermost loop variable of that name, the variable assigned or
  // captured, the counter, and the context.
  struct Variable {
    Value local;  // the innermost loop binding, when `locals` > 0
    Value global;
    Value context;  // once `context_known`
    std::int64_t counter = 0;
    std::uint32_t locals = 0;
    bool has_global = false;
    bool has_counter = false;
    bool context_known = false;
  };

  void render_node(const Node& n);
  void render_output(const OutputNode& n, const FilterCall* filters);
  void render_if(const IfNode& n);
  void render_case(const CaseNode& n);
  void render_for(const ForNode& n);
  void render_tablerow(const TablerowNode& n);
  void render_cycle(const CycleNode& n);
  void render_counter(const CounterNode& n);
  void render_ifchanged(const IfChangedNode& n);
  // After a loop's body that halted: whether the loop ends (a failure, or
  // `break`). A `break` or `continue` is taken.
  bool take_interrupt() {
    if (st.failed()) return true;
    const bool stop = (st.halt & RenderState::kBreak) != 0;
    st.halt = 0;
    return stop;
  }
  // Renders `b` into a text of its own, as capture and ifchanged need.
  std::string render_to_string(Block b);

  void write(std::string_view s);
  void write_value(const Value& v);
  void write_printed(const Value& v);

  // Literals and named variables, which are most of what a template
  // reads, inline; the rest out of line.
  Value eval(const Expr& e) {
    if (e.kind == Expr::Kind::Literal) return e.as_literal().value();
    if (e.kind != Expr::Kind::Variable || e.root != nullptr) return eval_rare(e);
    if (e.path == nullptr) return lookup(e.slot);
    return walk(lookup(e.slot), e.path);
  }
  Value eval_rare(const Expr& e);
  // The value at the end of `path` from `cur`.
  Value walk(Value cur, const PathStep* path);
  Value eval_pipeline(const Expr& expr, const FilterCall* filters);
  Value apply_filters(Value v, const FilterCall* filters);
  Value apply_kept(Value v, const FilterCall* filters);
  bool eval_condition(const Condition& c);
  bool compare(const Comparison& c);
  bool same_text(std::string_view a, std::string_view b);
  Value step(const Value& cur, const PathStep& s);
  Value step_by_key(const Value& cur, const PathStep& s);
  std::size_t find_member(const Value& object, std::string_view key, const PathStep& s);

  // Inline for the loop variables and assigned names that most reads find.
  Value lookup(Slot slot) {
    const Variable& var = vars_[slot];
    if (var.locals > 0) return var.local;
    if (var.has_global) return var.global;
    return lookup_beyond_locals(slot);
  }
  Value lookup_beyond_locals(Slot slot);
  Value lookup_name(std::string_view name);
  Value context_member(std::string_view name);
  void assign(Slot slot, Value v) {
    Variable& var = vars_[slot];
    var.global = std::move(v);
    var.has_global = true;
  }
  void push_local(Slot slot, Value v);
  void pop_local(Slot slot);
  std::int64_t& counter(Slot slot);
  Value new_loop_state(LoopState*& state);

  const ParsedTemplate& tpl_;
  Value context_;  // borrowed
  std::string* out_;
  std::vector<Variable> vars_;
  std::vector<Value> shadowed_;  // the loop bindings that inner loops hide
  // The for loops running that make no `forloop` value (ForNode::reads_forloop):
  // a loop inside one never reads `forloop` either.
  std::uint32_t loops_without_value_ = 0;
  // Where each member name was found last, by PathStep::id.
  struct Found {
    const void* object = nullptr;
    std::size_t at = 0;
  };
  std::vector<Found> found_;
  // The results of a pipeline of text-only filters (FilterCall::memo) for
  // the last short texts passed through it, and the work they charged: a
  // template sends the same few texts through one again and again (each
  // message's role through its chain of replaces).
  struct Kept {
    Value in, out;
    std::uint64_t work = 0;
  };
  struct KeptResults {
    static constexpr std::size_t kTexts = 4;
    static constexpr std::size_t kLongestText = 64;
    Kept texts[kTexts];
    std::size_t next = 0;  // the one to replace
  };
  std::vector<KeptResults> kept_;
  std::unordered_map<std::string, std::int64_t> cycles_;
  std::vector<std::int64_t> loop_offsets_;  // by ForNode::name_id
  // The state of the last for loop that made one, which this holds.
  Value spare_loop_value_;
  LoopState* spare_loop_ = nullptr;
  std::string last_ifchanged_;
};

// Integer value of a loop attribute or range bound, as the language reads
// it: integers as they are, strings holding an integer, floats truncated.
// Fails the render otherwise.
std::int64_t to_integer(const Value& v, RenderState& st);

// A member of a loop value (`forloop.index`), or nil.
Value loop_member(const Value& loop, Attr attr);

}  // namespace quenla::liquid
