// The tree-walking evaluator. One Renderer renders one template once; it
// counts work (see charge), depth and sizes against the
// environment's Limits. Template errors are raised as TemplateError and
// turned into an Error by Environment (they never leave the engine).
// Tests: tests/jinja/engine_test.cpp, tests/jinja/limits_test.cpp,
// tests/differential/jinja/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/ast.h"
#include "jinja/frame.h"
#include "jinja/object.h"
#include "jinja/stack.h"
#include "jinja/template.h"

namespace quenla::jinja {

struct TemplateError {
  std::string message;
  uint32_t offset;
  uint32_t length;
};

enum class Flow : uint8_t { Normal, Break, Continue };

// The items of an iterable as Renderer::iterate gives them: a list value,
// read as a List.
struct Items {
  Value list;
  const List& operator*() const { return list.as_list(); }
  const List* operator->() const { return &list.as_list(); }
};

class Renderer {
 public:
  // `context` is a JSON object or a dict value (see Environment::render).
  Renderer(const Template& t, const Environment& env, const Value& context, std::string& out);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void render();

  // ---- services for filters, tests, methods and objects ----
  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_at(const Expr& e, std::string message) const;
  const Limits& limits() const { return limits_; }
  // Keeps a namespace made by this render (see ~Renderer).
  void track(Ref<Namespace> ns);
  static constexpr size_t kMaxNamespaces = 100'000;

  // The work budget (Limits::max_work): what a render costs the machine, in
  // units of about one evaluation step. Statements, expressions and loop
  // iterations cost one unit each, a macro call kMacroCallUnits, every item
  // of a list that the render makes kItemUnits, and every kBytesPerUnit
  // bytes that it produces, copies or scans one more, so that neither deep
  // recursion nor byte-heavy work in a loop can run away. (Fresh memory
  // costs about as much per byte as a character-by-character loop: both
  // take a few nanoseconds a byte.)
  static constexpr uint64_t kMacroCallUnits = 8;
  static constexpr uint64_t kItemUnits = 4;
  static constexpr uint64_t kBytesPerUnit = 4;
  // The budget counts down, so that a charge is one subtraction and the
  // test of its borrow.
  [[gnu::always_inline]] void charge(uint64_t units) {
    if (units > work_left_) [[unlikely]]
      fail_work();
    work_left_ -= units;
  }
  void charge_bytes(size_t n) { charge(n / kBytesPerUnit); }
  void charge_items(size_t n) { charge(n * kItemUnits); }
  // How many bytes the render may still produce: the budget left, and at
  // most the size of one string.
  size_t byte_allowance() const {
    uint64_t left = work_left_ * kBytesPerUnit;
    return static_cast<size_t>(std::min<uint64_t>(left, limits_.max_string_bytes));
  }
  // text::code_point_offsets(s), charged for the string it reads and the
  // offsets it makes.
  std::vector<size_t> code_point_offsets(std::string_view s);
  void check_string_size(size_t n) const;
  void check_list_size(size_t n) const;
  // A new string or list value, checked against the size limits and charged.
  Value make_string(std::string s);
  // make_string(std::string(s)) in one allocation.
  Value make_copied_string(std::string_view s);
  // A new string of `size` bytes, checked and charged as make_string does,
  // whose text the caller writes through `data` (see Value::string_of_size).
  Value make_string_of_size(size_t size, char*& data);
  Value make_list(List items, bool is_tuple = false);
  // Room for `size` bytes at the end of the output, which the caller fills:
  // the work and checks of making a string of that size (make_string_of_size)
  // and then writing it, without the string.
  char* write_made(size_t size);
  // to_str(v), charged for the bytes it reads.
  std::string text_of(const Value& v);
  // The same as a view: of the string itself when `v` is one, else of
  // `scratch`, which holds its text.
  std::string_view text_view(const Value& v, std::string& scratch);
  // equals(a, b), charged for the comparison.
  bool equal(const Value& a, const Value& b) {
    if (a.is_string() && b.is_string()) {
      // What equals() charges for two strings, without the call.
      std::string_view x = a.as_string(), y = b.as_string();
      charge(1 + std::min(x.size(), y.size()) / 4);
      return same_text(x, y);
    }
    uint64_t cost = 0;
    bool same = equals(a, b, &cost);
    charge(cost);
    return same;
  }

  // The items of an iterable (strings give characters, mappings their
  // keys): the value itself when it is a list.
  Items iterate(const Value& v);
  // obj.name; `methods` (method_kinds) says which kinds of value have a
  // method of that name, when the caller knows it. A name that does not
  // outlive the render must not be given: a missing attribute's undefined
  // value views it.
  Value get_attr(const Value& obj, std::string_view name, uint8_t methods = kAnyMethod);
  Value get_item(const Value& obj, const Value& key);
  Value call(const Value& callee, CallArgs& args);
  Value apply_filter(std::string_view name, const Value& input, CallArgs& args);
  bool has_filter(std::string_view name) const {
    return env_.custom_filter(name) != nullptr || find_builtin_filter(name) != nullptr;
  }
  Value call_custom_filter(const FilterEntry& f, const Value& input, const CallArgs& args);
  // The value of a host's filter or function, or its error raised.
  Value checked_result(const CallResult& result);
  bool apply_test(std::string_view name, const Value& input, CallArgs& args);

  // Runs a macro (or a call block's caller) with its arguments.
  Value call_macro(const MacroDef& m, const FrameRef& closure, CallArgs& args);
  // The same, writing the macro's text to the output.
  void write_macro(const MacroDef& m, const FrameRef& closure, CallArgs& args);
  // Renders a recursive loop's body again over `items`.
  Value loop_again(const ForStmt& loop, const FrameRef& frame, const Value& items, int depth);
  // A new scope inside `parent`.
  FrameRef child_of(const FrameRef& parent) { return frames_.make(parent); }

 private:
  [[noreturn, gnu::cold]] void fail_work() const;

  struct DepthGuard {
    Renderer& r;
    [[gnu::always_inline]] explicit DepthGuard(Renderer& renderer) : r(renderer) {
      if (r.depth_left_-- == 0 || r.stack_.exceeded()) r.fail_depth();
    }
    [[gnu::always_inline]] ~DepthGuard() { ++r.depth_left_; }
  };
  [[noreturn, gnu::cold]] void fail_depth() const;

  // The arguments of a call in progress, from a pool whose entries keep
  // their storage for the next call; emptied when the call is done, so
  // that they hold their values no longer than a local would.
  class ArgsLease {
   public:
    explicit ArgsLease(Renderer& r) : r_(r) {
      if (r.args_used_ == r.args_pool_.size()) r.args_pool_.push_back(std::make_unique<CallArgs>());
      args_ = r.args_pool_[r.args_used_++].get();
    }
    ~ArgsLease() {
      args_->positional.clear();
      args_->keyword.clear();
      --r_.args_used_;
    }
    ArgsLease(const ArgsLease&) = delete;
    ArgsLease& operator=(const ArgsLease&) = delete;
    CallArgs& operator*() const { return *args_; }

   private:
    Renderer& r_;
    CallArgs* args_;
  };

  // Every piece of output goes through here: the check and the charge
  // inline, the failure out of the way.
  [[gnu::always_inline]] void write(std::string_view s) {
    if (out_->size() - base_ + s.size() > limits_.max_string_bytes) [[unlikely]]
      fail_output();
    charge_bytes(s.size());
    out_->append(s);
  }
  [[noreturn, gnu::cold]] void fail_output() const;
  // Strings, most of what is written, without a call.
  [[gnu::always_inline]] void write_value(const Value& v) {
    if (v.is_string())
      write(v.as_string());
    else
      write_text_of(v);
  }
  void write_text_of(const Value& v);
  // write_value(call(callee, args)), with a macro writing straight to the output.
  void write_call(const Value& callee, CallArgs& args);
  void write_call_expr(const Expr& call);
  void write_filter_expr(const Expr& filter);
  FrameRef macro_frame(const MacroDef& m, const FrameRef& closure, CallArgs& args);
  Flow exec_body(const Body& body);
  Flow exec(const Stmt& s);
  [[gnu::noinline]] Flow exec_block(const Stmt& s);
  void exec_for(const ForStmt& s, const Value& iterable, int depth);
  void exec_set(const SetStmt& s);
  // The variable that `x = x + ...` assigns: the attribute `attr` of the
  // namespace `ns`, else the variable `symbol` of `frame` (when the frame
  // holds it). It is looked for only once the operands are read: they may
  // call a macro that gives the namespace new attributes, which moves them.
  struct GrowthTarget {
    Namespace* ns;
    std::string_view attr;
    Frame* frame;
    Symbol symbol;
    // The variable lets go of x when it holds x's string or list.
    void let_go_of(const Value& x) const {
      if (!x.identity()) return;
      Value* slot = ns != nullptr ? ns->slot(attr) : frame->slot(symbol);
      if (slot != nullptr && slot->identity() == x.identity()) *slot = Value();
    }
  };
  Value eval_growth(const Expr& e, const GrowthTarget& target);
  static constexpr size_t kLooseItems = 4;
  Value grow_by_items(const Expr& e, Value x, const GrowthTarget& target);
  // The text that `body` writes in scope `frame`, as a string value: made
  // as make_string makes it when `checked`, else as it is (a macro's value).
  Value capture(const Body& body, FrameRef frame, bool checked);
  Value apply_filter_chain(const Expr& chain, Value input);

  // Names and literals, most of what a template evaluates, are read here;
  // every other node in eval_node.
  [[gnu::always_inline]] Value eval(const Expr& e) {
    charge(1);
    if (e.kind == Expr::Kind::Literal) return *e.literal;
    if (e.kind == Expr::Kind::Name) return lookup(e.symbol);
    if (e.kind == Expr::Kind::Attr) return eval_attr(e);
    return eval_node(e);
  }
  Value eval_node(const Expr& e);
  // eval(e).truthy(), with the same work and checks, but without making
  // the value where the node is a condition (a comparison, a test, `not`,
  // `and`, `or`): what `if` and the other conditions evaluate.
  [[gnu::always_inline]] bool truth(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Compare:
      case Expr::Kind::CaseCompare:
      case Expr::Kind::Test:
      case Expr::Kind::Not:
      case Expr::Kind::And:
      case Expr::Kind::Or:
        return truth_node(e);
      default:
        return eval(e).truthy();
    }
  }
  bool truth_node(const Expr& e);
  // `x.name`, the most frequent node after names and literals, in a
  // function of its own: small enough to cost little more than its work.
  Value eval_attr(const Expr& e);
  Value attr_of(const Value& obj, const Expr& e);
  Value eval_item(const Expr& e);
  // `loop.name` for a loop object and a name that e.op numbers (LoopAttr).
  Value loop_attr_of(Object& loop, const Expr& e);
  // eval(x) for a node that reads its operand and lets go of it before
  // anything can change the scopes: a variable in place, without the copy;
  // any other node's value in `held`.
  [[gnu::always_inline]] const Value& operand(const Expr& x, Value& held) {
    if (x.kind == Expr::Kind::Name) {
      charge(1);
      return peek(x.symbol);
    }
    held = eval(x);
    return held;
  }
  Value missing_item(const Value& obj, const Value& key);
  // The variable `name`: of the scopes, else of the context, else a global.
  [[gnu::always_inline]] Value lookup(Symbol name) { return peek(name); }
  // The context's or a global's value of `name`, found once per render.
  const Value& free_name(Symbol name);
  Value eval_call(const Expr& e);
  bool compare_chain(const Expr& e);
  bool compare_from(const Expr& e, Value left);
  bool compare_case(const Expr& e);
  Value eval_concat(const Expr& e);
  bool test_result(const Expr& e);
  // The variable `name` in place, for a node that reads it and lets go
  // before anything can change the scopes (eval(name) without the copy).
  [[gnu::always_inline]] const Value& peek(Symbol name) {
    if (t_.bound[name])
      if (const Value* v = frame_->find(name)) return *v;
    return free_name(name);
  }
  Value eval_list(const Expr& e);
  Value eval_dict(const Expr& e);
  Value eval_filter(const Expr& e, Value input);
  Value eval_slice(const Expr& e);
  void eval_args(const Expr& e, size_t first, CallArgs& args);
  void assign(std::string_view target, Value v);
  void unpack(const Target& target, const Value& v, Frame& frame);
  void bind(const Target& target, Value v, Frame& frame);

  FramePool frames_;  // first in, last out: every frame is gone before it
  const Template& t_;
  const Environment& env_;
  const Value& context_;
  const Limits& limits_;
  std::string* out_;
  // Where the text being made in *out_ starts: 0, or, while a macro writes
  // straight to the output, where its text starts (its size limit is that
  // of a value of its own).
  size_t base_ = 0;
  FrameRef frame_;
  // free_name's findings, by symbol.
  std::vector<Value> free_names_;
  std::vector<bool> free_found_;
  // How many more levels of nesting (Limits::max_render_depth) and units of
  // work (Limits::max_work) the render may use.
  uint32_t depth_left_;
  uint64_t work_left_;
  uint32_t err_offset_ = 0;
  uint32_t err_length_ = 0;
  std::vector<Ref<Namespace>> namespaces_;
  std::vector<std::unique_ptr<CallArgs>> args_pool_;
  size_t args_used_ = 0;
  // The arguments of a call that has none; built-in filters only read them.
  CallArgs no_args_;
  // capture's buffers, one a level of nesting, kept with their storage for
  // the next capture at that level.
  std::vector<std::unique_ptr<std::string>> buffers_;
  size_t buffers_used_ = 0;
  StackBudget stack_;
};

// Arithmetic and comparison with Python's rules (operators.cpp).
Value binary_op(Renderer& r, BinOp op, const Value& a, const Value& b);
Value negate(Renderer& r, const Value& v);
bool compare(Renderer& r, CmpOp op, const Value& a, const Value& b);
// Python's < for sorting and min/max; fails for unorderable pairs.
bool less_than(Renderer& r, const Value& a, const Value& b);
bool contains(Renderer& r, const Value& container, const Value& item);
const char* type_name(const Value& v);
// Python's `fmt % args` (format.cpp); when the format is safe text (`escape`), the arguments are
// escaped as they are written and the result is safe, as jinja2's Markup does.
Value percent_format(Renderer& r, std::string_view fmt, bool escape, const Value& args);
// Checks an integer result against the 64-bit range.
Value checked_int(Renderer& r, Int v);

}  // namespace quenla::jinja
