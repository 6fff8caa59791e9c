// The tree-walking evaluator: see renderer.h.
#include "jinja/renderer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "jinja/text.h"

namespace quenla::jinja {

Value Object::call(Renderer& r, CallArgs& args) {
  (void)args;
  std::string name;
  repr(name, 0);
  r.fail("'" + name + "' is not callable");
}

namespace {

// A macro, or the caller of a call block, with the scope it was defined in.
class MacroObject : public Object {
 public:
  // The scope is held weakly: it holds the macro, and a strong reference
  // would make a cycle that outlives the render.
  MacroObject(const MacroDef& def, const FrameRef& closure)
      : Object(Kind::Callable), def_(def), closure_(closure.get()) {}
  void repr(std::string& out, int) const override {
    out += "<Macro '";
    out += def_.name;
    out += "'>";
  }
  bool get_attr(std::string_view name, Value& out) override {
    if (name == "name") {
      out = Value::borrowed_string(def_.name);
      return true;
    }
    return false;
  }
  bool callable() const override { return true; }
  Value call(Renderer& r, CallArgs& args) override { return r.call_macro(def_, scope(r), args); }
  bool call_into(Renderer& r, CallArgs& args) override {
    r.write_macro(def_, scope(r), args);
    return true;
  }

 private:
  FrameRef scope(Renderer& r) const {
    FrameRef scope = closure_.lock();
    if (!scope) r.fail("macro '" + std::string(def_.name) + "' called after its scope ended");
    return scope;
  }

  const MacroDef& def_;
  WeakFrame closure_;
};

// `loop` inside a for loop.
// The items of a list or of a JSON array, read in place.
class Sequence {
 public:
  explicit Sequence(Value v) : v_(std::move(v)) {}
  size_t size() const { return v_.kind() == Value::Kind::List ? v_.as_list().size() : v_.length(); }
  Value at(size_t i) const {
    return v_.kind() == Value::Kind::List ? v_.as_list()[i] : Value::json(v_.as_json()[i]);
  }
  // The depth of the deepest item (0 when there are none): of a JSON item,
  // 1 for an array or object, as Value::json gives it.
  int deepest() const {
    int deepest = 0;
    if (v_.kind() == Value::Kind::List) {
      for (const auto& item : v_.as_list()) deepest = std::max(deepest, item.depth());
    } else {
      for (const auto& item : v_.as_json())
        if (item.is_structured()) return 1;
    }
    return deepest;
  }

 private:
  Value v_;
};

// `loop` inside a for loop.
class LoopObject : public Object {
 public:
  LoopObject(Sequence items, const ForStmt& stmt, FrameRef outer, int depth)
      : Object(Kind::Loop),
        items_(std::move(items)),
        stmt_(stmt),
        outer_(std::move(outer)),
        depth_(depth) {
    if (items_.size() > 0) value_depth_ = items_.deepest() + 2;
  }
  int value_depth() const { return value_depth_; }
  void repr(std::string& out, int) const override {
    out += "<LoopContext ";
    out += std::to_string(index_ + 1);
    out += "/";
    out += std::to_string(items_.size());
    out += ">";
  }
  bool callable() const override { return stmt_.recursive; }
  Value call(Renderer& r, CallArgs& args) override {
    if (!stmt_.recursive) r.fail("the loop must be marked recursive to be called");
    if (args.positional.size() != 1) r.fail("loop() takes exactly one argument");
    return r.loop_again(stmt_, outer_, args.positional[0], depth_ + 1);
  }
  bool get_attr(std::string_view name, Value& out) override;
  // get_attr for a name already numbered.
  bool attr(LoopAttr which, Value& out);

  size_t index_ = 0;
  Value changed_last_;
  bool changed_called_ = false;

 private:
  Sequence items_;
  const ForStmt& stmt_;
  FrameRef outer_;
  int depth_;
  int value_depth_ = 1;
};

// loop.cycle and loop.changed, bound to their loop.
class LoopMethod : public Object {
 public:
  LoopMethod(Ref<LoopObject> loop, bool cycle)
      : Object(Kind::Callable), loop_(std::move(loop)), cycle_(cycle) {}
  void repr(std::string& out, int) const override {
    out += cycle_ ? "<loop.cycle>" : "<loop.changed>";
  }
  bool callable() const override { return true; }
  Value call(Renderer& r, CallArgs& args) override {
    if (cycle_) {
      if (args.positional.empty()) r.fail("no items for cycling given");
      return args.positional[loop_->index_ % args.positional.size()];
    }
    Value now = Value::list(args.positional);
    if (loop_->changed_called_ && r.equal(now, loop_->changed_last_)) return Value::boolean(false);
    loop_->changed_called_ = true;
    loop_->changed_last_ = now;
    return Value::boolean(true);
  }

 private:
  Ref<LoopObject> loop_;
  bool cycle_;
};

bool LoopObject::get_attr(std::string_view name, Value& out) {
  return attr(loop_attr(name), out);
}

bool LoopObject::attr(LoopAttr which, Value& out) {
  size_t n = items_.size();
  auto i = static_cast<Int>(index_);
  switch (which) {
    case LoopAttr::Index:
      out = Value::integer(i + 1);
      return true;
    case LoopAttr::Index0:
      out = Value::integer(i);
      return true;
    case LoopAttr::Revindex:
      out = Value::integer(static_cast<Int>(n) - i);
      return true;
    case LoopAttr::Revindex0:
      out = Value::integer(static_cast<Int>(n) - i - 1);
      return true;
    case LoopAttr::First:
      out = Value::boolean(index_ == 0);
      return true;
    case LoopAttr::Last:
      out = Value::boolean(index_ + 1 == n);
      return true;
    case LoopAttr::Length:
      out = Value::integer(static_cast<Int>(n));
      return true;
    case LoopAttr::Depth:
      out = Value::integer(depth_);
      return true;
    case LoopAttr::Depth0:
      out = Value::integer(depth_ - 1);
      return true;
    case LoopAttr::Previtem:
      out = index_ > 0 ? items_.at(index_ - 1) : Value::undefined("previtem");
      return true;
    case LoopAttr::Nextitem:
      out = index_ + 1 < n ? items_.at(index_ + 1) : Value::undefined("nextitem");
      return true;
    case LoopAttr::Cycle:
    case LoopAttr::Changed:
      out = Value::object(
          make_ref<LoopMethod>(Ref<LoopObject>::share(this), which == LoopAttr::Cycle),
          value_depth_ + 1);
      return true;
    case LoopAttr::None:
      break;
  }
  return false;
}

// Sets the loop object and restores the previous frame and output on exit.
struct ScopeSwap {
  FrameRef& slot;
  FrameRef saved;
  ScopeSwap(FrameRef& s, FrameRef next) : slot(s), saved(std::move(s)) { slot = std::move(next); }
  ~ScopeSwap() { slot = std::move(saved); }
};

// Sets where output goes, and where the text being made there starts, and
// restores both on exit.
struct OutputSwap {
  std::string*& slot;
  size_t& base_slot;
  std::string* saved;
  size_t saved_base;
  OutputSwap(std::string*& s, size_t& base, std::string* next, size_t next_base)
      : slot(s), base_slot(base), saved(s), saved_base(base) {
    slot = next;
    base_slot = next_base;
  }
  ~OutputSwap() {
    slot = saved;
    base_slot = saved_base;
  }
};

}  // namespace

Renderer::Renderer(const Template& t, const Environment& env, const Value& context,
                   std::string& out)
    : t_(t),
      env_(env),
      context_(context),
      limits_(env.limits),
      out_(&out),
      frame_(frames_.make(FrameRef())),
      free_names_(t.symbols.size()),
      free_found_(t.symbols.size()),
      depth_left_(env.limits.max_render_depth),
      work_left_(env.limits.max_work),
      stack_(env.limits.max_stack_bytes) {}

Renderer::~Renderer() {
  // Namespaces are the one mutable container: they can hold themselves or
  // chains of each other. Emptying them all while every one is still held
  // breaks cycles and frees chains without deep recursion.
  for (auto& ns : namespaces_) {
    Dict attrs = std::move(ns->attrs);
    ns->attrs.items.clear();
  }
  namespaces_.clear();
}

void Renderer::track(Ref<Namespace> ns) {
  if (namespaces_.size() >= kMaxNamespaces) fail("too many namespaces");
  namespaces_.push_back(std::move(ns));
}

void Renderer::render() {
  try {
    exec_body(t_.body);
  } catch (const std::length_error& e) {
    // Too deep a value (ValueTooDeep) or a container past its maximum size.
    fail(e.what());
  }
}

void Renderer::fail(std::string message) const {
  throw TemplateError{std::move(message), err_offset_, err_length_};
}

void Renderer::fail_at(const Expr& e, std::string message) const {
  throw TemplateError{std::move(message), e.offset, e.length};
}

void Renderer::fail_work() const {
  fail("template needs too much work");
}

void Renderer::fail_depth() const {
  fail("maximum recursion depth exceeded");
}

void Renderer::check_string_size(size_t n) const {
  if (n > limits_.max_string_bytes) fail("string too long");
}

void Renderer::check_list_size(size_t n) const {
  if (n > limits_.max_list_items) fail("list too long");
}

Value Renderer::make_string(std::string s) {
  check_string_size(s.size());
  charge_bytes(s.size());
  return Value::string(std::move(s));
}

Value Renderer::make_copied_string(std::string_view s) {
  check_string_size(s.size());
  charge_bytes(s.size());
  return Value::copied_string(s);
}

Value Renderer::make_string_of_size(size_t size, char*& data) {
  check_string_size(size);
  charge_bytes(size);
  return Value::string_of_size(size, data);
}

char* Renderer::write_made(size_t size) {
  check_string_size(size);
  charge_bytes(size);
  if (out_->size() - base_ + size > limits_.max_string_bytes) fail_output();
  charge_bytes(size);
  const size_t at = out_->size();
  out_->resize(at + size);
  return out_->data() + at;
}

Value Renderer::make_list(List items, bool is_tuple) {
  check_list_size(items.size());
  charge_items(items.size());
  return Value::list(std::move(items), is_tuple);
}

std::vector<size_t> Renderer::code_point_offsets(std::string_view s) {
  charge_bytes(s.size() * (1 + sizeof(size_t)));
  return text::code_point_offsets(s);
}

std::string Renderer::text_of(const Value& v) {
  if (v.is_string()) {
    charge_bytes(v.as_string().size());
    return std::string(v.as_string());
  }
  std::string s;
  append_str(v, s);
  charge_bytes(s.size());
  return s;
}

std::string_view Renderer::text_view(const Value& v, std::string& scratch) {
  if (v.is_string()) {
    charge_bytes(v.as_string().size());
    return v.as_string();
  }
  append_str(v, scratch);
  charge_bytes(scratch.size());
  return scratch;
}

void Renderer::fail_output() const {
  fail("output too long");
}

void Renderer::write_call(const Value& callee, CallArgs& args) {
  if (callee.is_object() && callee.as_object().call_into(*this, args)) return;
  write_value(call(callee, args));
}

void Renderer::write_text_of(const Value& v) {
  std::string s;
  append_str(v, s);
  write(s);
}

Flow Renderer::exec_body(const Body& body) {
  for (const auto& s : body) {
    if (s->kind == Stmt::Kind::Text) {
      // What exec() does for text, without the call.
      charge(1);
      write(static_cast<const TextStmt&>(*s).text);
      continue;
    }
    Flow f = exec(*s);
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

Value Renderer::capture(const Body& body, FrameRef frame, bool checked) {
  // The text is written to a buffer that keeps its storage from one
  // capture to the next, then copied once into a string of its size:
  // cheaper than a fresh buffer that grows a few times and then moves into
  // the value.
  if (buffers_used_ == buffers_.size()) buffers_.push_back(std::make_unique<std::string>());
  struct Lease {
    Renderer& r;
    std::string& buffer;
    ~Lease() {
      buffer.clear();
      --r.buffers_used_;
    }
  } lease{*this, *buffers_[buffers_used_++]};
  {
    OutputSwap out(out_, base_, &lease.buffer, 0);
    ScopeSwap scope(frame_, std::move(frame));
    exec_body(body);
  }
  return checked ? make_copied_string(lease.buffer) : Value::copied_string(lease.buffer);
}

Flow Renderer::exec(const Stmt& s) {
  charge(1);
  switch (s.kind) {
    case Stmt::Kind::Text:
      write(static_cast<const TextStmt&>(s).text);
      return Flow::Normal;
    case Stmt::Kind::Output: {
      const Expr& e = *static_cast<const OutputStmt&>(s).expr;
      if (e.kind == Expr::Kind::Name) {
        // A variable is written where it is, without a copy.
        charge(1);
        write_value(peek(e.symbol));
      } else if (e.kind == Expr::Kind::Call) {
        write_call_expr(e);
      } else if (e.kind == Expr::Kind::Filter && e.children.size() == 1 && e.kwargs == nullptr &&
                 e.filter != nullptr && e.filter->fn != nullptr) {
        write_filter_expr(e);
      } else {
        write_value(eval(e));
      }
      return Flow::Normal;
    }
    case Stmt::Kind::Break:
      return Flow::Break;
    case Stmt::Kind::Continue:
      return Flow::Continue;
    default:
      break;
  }
  DepthGuard guard(*this);
  err_offset_ = s.offset;
  err_length_ = s.length;
  switch (s.kind) {
    case Stmt::Kind::If: {
      const auto& i = static_cast<const IfStmt&>(s);
      for (const auto& [cond, body] : i.branches)
        if (truth(*cond)) return exec_body(body);
      return exec_body(i.else_body);
    }
    case Stmt::Kind::For: {
      const auto& f = static_cast<const ForStmt&>(s);
      exec_for(f, eval(*f.iterable), 1);
      return Flow::Normal;
    }
    case Stmt::Kind::Set:
      exec_set(static_cast<const SetStmt&>(s));
      return Flow::Normal;
    default:
      return exec_block(s);
  }
}

// The statements that are neither text, output, if, for nor set: out of
// exec(), so that the frequent ones pay for fewer saved registers.
Flow Renderer::exec_block(const Stmt& s) {
  switch (s.kind) {
    case Stmt::Kind::SetBlock: {
      const auto& b = static_cast<const SetBlockStmt&>(s);
      Value v = capture(b.body, child_of(frame_), true);
      if (b.filter) v = apply_filter_chain(*b.filter, std::move(v));
      frame_->set(b.target->symbol, std::move(v));
      return Flow::Normal;
    }
    case Stmt::Kind::Macro: {
      const MacroDef& m = static_cast<const MacroStmt&>(s).macro;
      frame_->set(m.symbol, Value::object(make_ref<MacroObject>(m, frame_)));
      return Flow::Normal;
    }
    case Stmt::Kind::CallBlock: {
      const auto& c = static_cast<const CallBlockStmt&>(s);
      const Expr& call = *c.call;
      Value callee = eval(*call.children[0]);
      ArgsLease lease(*this);
      CallArgs& args = *lease;
      eval_args(call, 1, args);
      args.keyword.emplace_back("caller", Value::object(make_ref<MacroObject>(c.caller, frame_)));
      err_offset_ = call.offset;
      err_length_ = call.length;
      write_call(callee, args);
      return Flow::Normal;
    }
    case Stmt::Kind::FilterBlock: {
      const auto& f = static_cast<const FilterBlockStmt&>(s);
      Value v = capture(f.body, child_of(frame_), true);
      write_value(apply_filter_chain(*f.filter, std::move(v)));
      return Flow::Normal;
    }
    case Stmt::Kind::With: {
      const auto& w = static_cast<const WithStmt&>(s);
      auto frame = child_of(frame_);
      for (size_t i = 0; i < w.targets.size(); ++i)
        frame->set(w.targets[i]->symbol, eval(*w.values[i]));
      ScopeSwap scope(frame_, std::move(frame));
      return exec_body(w.body);
    }
    default:
      return Flow::Normal;
  }
}

void Renderer::unpack(const Target& target, const Value& v, Frame& frame) {
  if (!target.name.empty()) {
    frame.set(target.symbol, v);
    return;
  }
  Items seq = iterate(v);
  const List& items = *seq;
  size_t n = target.items.size();
  if (items.size() != n)
    fail(items.size() > n ? "too many values to unpack (expected " + std::to_string(n) + ")"
                          : "not enough values to unpack (expected " + std::to_string(n) +
                                ", got " + std::to_string(items.size()) + ")");
  for (size_t i = 0; i < n; ++i) unpack(*target.items[i], items[i], frame);
}

// unpack(target, v, frame) for a frame just cleared, but for the loop
// object: a single name is added without looking for it first.
void Renderer::bind(const Target& target, Value v, Frame& frame) {
  if (!target.name.empty() && target.symbol != kLoopSymbol)
    frame.add(target.symbol, std::move(v));
  else
    unpack(target, v, frame);
}

void Renderer::exec_for(const ForStmt& s, const Value& iterable, int depth) {
  // A JSON array is read in place, charged as iterate() charges for it.
  Value items;
  if (iterable.kind() == Value::Kind::Json && iterable.as_json().is_array()) {
    charge_items(iterable.as_json().size());
    items = iterable;
  } else {
    items = iterate(iterable).list;
  }
  Sequence seq(items);
  auto frame = child_of(frame_);
  FrameRef outer = frame_;
  ScopeSwap scope(frame_, frame);
  if (s.cond) {
    List kept;
    for (size_t i = 0; i < seq.size(); ++i) {
      charge(1);
      Value item = seq.at(i);
      unpack(*s.target, item, *frame);
      if (truth(*s.cond)) kept.push_back(std::move(item));
    }
    seq = Sequence(Value::item_list(std::move(kept)));
  }
  const size_t n = seq.size();
  if (n == 0) {
    ScopeSwap back(frame_, outer);
    exec_body(s.else_body);
    return;
  }
  if (!s.uses_loop) {
    // Nothing can see a loop object: none is made, but what making one
    // checks is still checked (its depth, as Value::object does).
    if (seq.deepest() + 2 > kMaxValueDepth) throw ValueTooDeep();
    for (size_t i = 0; i < n; ++i) {
      charge(1);
      frame->clear();
      bind(*s.target, seq.at(i), *frame);
      if (exec_body(s.body) == Flow::Break) break;
    }
    return;
  }
  auto loop = make_ref<LoopObject>(seq, s, outer, depth);
  LoopObject& state = *loop;
  Value loop_value = Value::object(std::move(loop), state.value_depth());
  for (size_t i = 0; i < n; ++i) {
    charge(1);
    state.index_ = i;
    // Every iteration starts from a fresh scope, as in jinja2: what the
    // body set in the one before is gone.
    frame->clear();
    frame->add(kLoopSymbol, loop_value);
    bind(*s.target, seq.at(i), *frame);
    if (exec_body(s.body) == Flow::Break) break;
  }
  // What loop.changed kept could link loops into long chains; drop it.
  state.changed_last_ = Value();
}

Value Renderer::loop_again(const ForStmt& loop, const FrameRef& frame, const Value& items,
                           int depth) {
  DepthGuard guard(*this);
  std::string buffer;
  {
    OutputSwap out(out_, base_, &buffer, 0);
    ScopeSwap scope(frame_, frame);
    exec_for(loop, items, depth);
  }
  return Value::string(std::move(buffer));
}

namespace {

// Whether `e` is `x + y` or `x ~ y ~ ...` where x is the variable `name`,
// or, when `attr` is given, its attribute `attr`.
bool grows(const Expr& e, Symbol name, std::string_view attr) {
  bool add = e.kind == Expr::Kind::Binary && static_cast<BinOp>(e.op) == BinOp::Add;
  if (!add && e.kind != Expr::Kind::Concat) return false;
  const Expr& x = *e.children[0];
  if (attr.empty()) return x.kind == Expr::Kind::Name && x.symbol == name;
  return x.kind == Expr::Kind::Attr && x.name == attr && x.children[0]->kind == Expr::Kind::Name &&
         x.children[0]->symbol == name;
}

}  // namespace

void Renderer::exec_set(const SetStmt& s) {
  if (!s.attr.empty()) {
    Value target = lookup(s.target->symbol);
    if (!target.is_object() || target.as_object().kind() != Object::Kind::Namespace)
      fail("cannot assign attribute on non-namespace object");
    auto& ns = static_cast<Namespace&>(target.as_object());
    Value v = grows(*s.expr, s.target->symbol, s.attr)
                  ? eval_growth(*s.expr, GrowthTarget{&ns, s.attr, nullptr, 0})
                  : eval(*s.expr);
    ns.set(s.attr, std::move(v));
    return;
  }
  bool growth = !s.target->name.empty() && grows(*s.expr, s.target->symbol, {});
  Value v = growth ? eval_growth(*s.expr, GrowthTarget{nullptr, {}, frame_.get(), s.target->symbol})
                   : eval(*s.expr);
  unpack(*s.target, v, *frame_);
}

// `x = x + y` or `x = x ~ ...`, where `target` is x (see GrowthTarget). Once
// the operands are read the variable lets go of x, and when nothing else
// holds its list or string, it grows in
// place: building a list or a text in a loop then costs what is appended,
// not a copy of all that came before.
Value Renderer::eval_growth(const Expr& e, const GrowthTarget& target) {
  charge(1);
  DepthGuard guard(*this);
  Value x = eval(*e.children[0]);
  if (e.kind == Expr::Kind::Binary) {
    const Expr& rhs = *e.children[1];
    if (rhs.kind == Expr::Kind::List && rhs.children.size() <= kLooseItems)
      return grow_by_items(e, std::move(x), target);
    Value y = eval(rhs);
    err_offset_ = e.offset;
    err_length_ = e.length;
    target.let_go_of(x);
    if (x.sole_owner() && x.is_list() && y.is_list() && x.is_tuple() == y.is_tuple()) {
      check_list_size(x.length() + y.length());
      charge_items(y.length());
      x.append_in_place(y);
      return x;
    }
    if (x.sole_owner() && x.is_string() && y.is_string() && x.is_safe() == y.is_safe()) {
      check_string_size(x.as_string().size() + y.as_string().size());
      charge_bytes(y.as_string().size());
      x.append_in_place(y.as_string());
      return x;
    }
    return binary_op(*this, BinOp::Add, x, y);
  }
  List rest;
  rest.reserve(e.children.size() - 1);
  for (size_t i = 1; i < e.children.size(); ++i) rest.push_back(eval(*e.children[i]));
  err_offset_ = e.offset;
  err_length_ = e.length;
  target.let_go_of(x);
  std::string more;
  for (const auto& v : rest) append_str(v, more);
  if (x.sole_owner() && x.is_string() && !x.is_safe()) {
    check_string_size(x.as_string().size() + more.size());
    charge_bytes(more.size());
    x.append_in_place(more);
    return x;
  }
  std::string s;
  append_str(x, s);
  check_string_size(s.size() + more.size());
  s += more;
  return make_string(std::move(s));
}

// `x = x + [a, ...]`, the usual way to collect items: eval_growth with the
// display's items appended to x as they are, without a list of their own.
// The work, checks and failures are those of evaluating the display
// (eval_node's depth guard, Value::list's depth check) and then appending
// its list.
Value Renderer::grow_by_items(const Expr& e, Value x, const GrowthTarget& target) {
  const Expr& display = *e.children[1];
  const size_t n = display.children.size();
  Value items[kLooseItems];
  charge(1);
  {
    DepthGuard guard(*this);
    for (size_t i = 0; i < n; ++i) items[i] = eval(*display.children[i]);
  }
  int deepest = 0;
  for (size_t i = 0; i < n; ++i) deepest = std::max(deepest, items[i].depth());
  if (deepest + 1 > kMaxValueDepth) throw ValueTooDeep();
  err_offset_ = e.offset;
  err_length_ = e.length;
  target.let_go_of(x);
  if (x.sole_owner() && x.is_list() && !x.is_tuple()) {
    check_list_size(x.length() + n);
    charge_items(n);
    x.append_in_place(items, n);
    return x;
  }
  List y(std::make_move_iterator(items), std::make_move_iterator(items + n));
  return binary_op(*this, BinOp::Add, x, Value::list(std::move(y)));
}

// The scope of a macro call: its parameters bound to `args`. The frame is
// new, so a parameter goes in without a search for one of its name, unless
// the macro repeats a name (then the last one wins).
FrameRef Renderer::macro_frame(const MacroDef& m, const FrameRef& closure, CallArgs& args) {
  auto frame = child_of(closure);
  Frame& f = *frame;
  const size_t n = m.params.size();
  const size_t given = args.positional.size();
  if (given > n && !m.uses_varargs)
    fail("macro '" + std::string(m.name) + "' takes not more than " + std::to_string(n) +
         " argument(s)");
  const bool has_keywords = !args.keyword.empty();
  std::vector<bool> used(args.keyword.size(), false);
  for (size_t i = 0; i < n; ++i) {
    const Target& param = *m.params[i];
    std::string_view p = param.name;
    const Value* kw = nullptr;
    if (has_keywords) {
      for (size_t k = 0; k < args.keyword.size(); ++k) {
        if (args.keyword[k].first == p) {
          kw = &args.keyword[k].second;
          used[k] = true;
        }
      }
    }
    Value made;
    const Value* v = &made;
    if (i < given) {
      if (kw != nullptr)
        fail("macro '" + std::string(m.name) + "' got multiple values for argument '" +
             std::string(p) + "'");
      v = &args.positional[i];
    } else if (kw != nullptr) {
      v = kw;
    } else if (m.defaults[i]) {
      ScopeSwap scope(frame_, frame);
      made = eval(*m.defaults[i]);
    } else {
      made = Value::undefined(p);
    }
    if (m.repeats_param)
      f.set(param.symbol, *v);
    else
      f.add(param.symbol, *v);
  }
  Dict extra;
  for (size_t k = 0; k < args.keyword.size(); ++k) {
    if (used[k]) continue;
    const auto& [key, value] = args.keyword[k];
    if (key == "caller" && m.uses_caller) {
      f.set(kCallerSymbol, value);
      continue;
    }
    if (!m.uses_kwargs)
      fail("macro '" + std::string(m.name) + "' takes no keyword argument '" + std::string(key) +
           "'");
    extra.items.emplace_back(Value::borrowed_string(key), value);
  }
  if (m.uses_varargs) {
    List rest;
    for (size_t i = n; i < given; ++i) rest.push_back(args.positional[i]);
    f.set(kVarargsSymbol, Value::list(std::move(rest), true));
  }
  if (m.uses_kwargs) f.set(kKwargsSymbol, Value::dict(std::move(extra)));
  if (m.uses_caller && f.find(kCallerSymbol) == nullptr)
    f.set(kCallerSymbol, Value::undefined("caller"));
  return frame;
}

Value Renderer::call_macro(const MacroDef& m, const FrameRef& closure, CallArgs& args) {
  charge(kMacroCallUnits);
  DepthGuard guard(*this);
  FrameRef frame = macro_frame(m, closure, args);
  return capture(m.body, std::move(frame), false);
}

// call_macro with its text written where it goes, instead of made into a
// value and then written: the same work, limits and failures, without
// the copy.
void Renderer::write_macro(const MacroDef& m, const FrameRef& closure, CallArgs& args) {
  charge(kMacroCallUnits);
  const size_t start = out_->size();
  {
    DepthGuard guard(*this);
    FrameRef frame = macro_frame(m, closure, args);
    OutputSwap out(out_, base_, out_, start);
    ScopeSwap scope(frame_, std::move(frame));
    exec_body(m.body);
  }
  // What writing the macro's text as a value checks and charges.
  const size_t made = out_->size() - start;
  if (start - base_ + made > limits_.max_string_bytes) fail("output too long");
  charge_bytes(made);
}

Value Renderer::apply_filter_chain(const Expr& chain, Value input) {
  if (chain.children[0]) input = apply_filter_chain(*chain.children[0], std::move(input));
  return eval_filter(chain, std::move(input));
}

// ---- expressions ----

Value Renderer::loop_attr_of(Object& loop, const Expr& e) {
  Value out;
  if (static_cast<LoopObject&>(loop).attr(static_cast<LoopAttr>(e.op), out)) return out;
  return Value::undefined(e.name);
}

const Value& Renderer::free_name(Symbol name) {
  if (!free_found_[name]) {
    std::string_view text = t_.symbols[name];
    Value& v = free_names_[name];
    bool found = false;
    if (context_.kind() == Value::Kind::Json && context_.as_json().is_object()) {
      for (const auto& [k, j] : context_.as_json().get_ref<const Json::object_t&>()) {
        if (same_text(k, text)) {
          v = Value::json(j);
          found = true;
          break;
        }
      }
    } else if (context_.kind() == Value::Kind::Dict) {
      if (const Value* member = context_.as_dict().find(text)) {
        v = *member;
        found = true;
      }
    }
    if (!found && !env_.find_global(text, v)) v = Value::undefined(text);
    free_found_[name] = true;
  }
  return free_names_[name];
}

Value Renderer::eval_node(const Expr& e) {
  DepthGuard guard(*this);
  auto here = [&] {
    err_offset_ = e.offset;
    err_length_ = e.length;
  };
  switch (e.kind) {
    case Expr::Kind::Attr:
      return eval_attr(e);
    case Expr::Kind::Item:
      return eval_item(e);
    case Expr::Kind::Slice:
      return eval_slice(e);
    case Expr::Kind::Neg: {
      Value v = eval(*e.children[0]);
      here();
      return negate(*this, v);
    }
    case Expr::Kind::Pos: {
      Value v = eval(*e.children[0]);
      here();
      if (!v.is_number()) fail(std::string("bad operand type for unary +: '") + type_name(v) + "'");
      return v.is_bool() ? Value::integer(v.as_int()) : v;
    }
    case Expr::Kind::Not:
      return Value::boolean(!truth(*e.children[0]));
    case Expr::Kind::Binary: {
      Value a = eval(*e.children[0]);
      Value b = eval(*e.children[1]);
      here();
      return binary_op(*this, static_cast<BinOp>(e.op), a, b);
    }
    case Expr::Kind::And: {
      Value a = eval(*e.children[0]);
      if (!a.truthy()) return a;
      return eval(*e.children[1]);
    }
    case Expr::Kind::Or: {
      Value a = eval(*e.children[0]);
      if (a.truthy()) return a;
      return eval(*e.children[1]);
    }
    case Expr::Kind::Compare:
      return Value::boolean(compare_chain(e));
    case Expr::Kind::CaseCompare:
      return Value::boolean(compare_case(e));
    case Expr::Kind::Concat:
      return eval_concat(e);
    case Expr::Kind::Cond:
      if (truth(*e.children[1])) return eval(*e.children[0]);
      if (e.children[2]) return eval(*e.children[2]);
      return Value::undefined();
    case Expr::Kind::Filter: {
      Value input = eval(*e.children[0]);
      return eval_filter(e, std::move(input));
    }
    case Expr::Kind::Test:
      return Value::boolean(test_result(e));
    case Expr::Kind::Call:
      return eval_call(e);
    case Expr::Kind::List:
    case Expr::Kind::Tuple:
      return eval_list(e);
    case Expr::Kind::Dict:
      return eval_dict(e);
    default:
      fail_at(e, "unsupported expression");
  }
}

// What eval_node does for the nodes that truth() passes to it, less the
// value.
bool Renderer::truth_node(const Expr& e) {
  charge(1);
  DepthGuard guard(*this);
  switch (e.kind) {
    case Expr::Kind::Compare:
      return compare_chain(e);
    case Expr::Kind::CaseCompare:
      return compare_case(e);
    case Expr::Kind::Test:
      return test_result(e);
    case Expr::Kind::Not:
      return !truth(*e.children[0]);
    case Expr::Kind::And:
      return truth(*e.children[0]) && truth(*e.children[1]);
    case Expr::Kind::Or:
      return truth(*e.children[0]) || truth(*e.children[1]);
    default:
      return false;  // truth() passes no other kind
  }
}

// `a < b <= c ...`: each comparison in turn, false at the first that fails.
// compare_chain(e) once its first operand is `left`.
[[gnu::always_inline]] inline bool Renderer::compare_from(const Expr& e, Value left) {
  for (size_t i = 0; i + 1 < e.children.size(); ++i) {
    const Expr& r = *e.children[i + 1];
    if (r.kind == Expr::Kind::Literal) {
      // A literal, the most frequent right side (`x == 'user'`), compared in
      // place: what eval(r) charges, without the copy.
      // `==` and `!=` are what compare() does for them, without the call.
      charge(1);
      err_offset_ = e.offset;
      err_length_ = e.length;
      const Value& right = *r.literal;
      const CmpOp op = e.ops[i];
      const bool holds = op == CmpOp::Eq   ? equal(left, right)
                         : op == CmpOp::Ne ? !equal(left, right)
                                           : compare(*this, op, left, right);
      if (!holds) return false;
      if (i + 2 < e.children.size()) left = right;
      continue;
    }
    Value right = eval(r);
    err_offset_ = e.offset;
    err_length_ = e.length;
    if (!compare(*this, e.ops[i], left, right)) return false;
    left = std::move(right);
  }
  return true;
}

bool Renderer::compare_chain(const Expr& e) {
  return compare_from(e, eval(*e.children[0]));
}

// `x|lower == 'user'` (a CaseCompare node): when the filter can compare
// its input in place (equals_filtered), what eval() of the left side and
// then compare_from's literal comparison do, in the same order, without
// the filter's string; else compare_from.
bool Renderer::compare_case(const Expr& e) {
  const Expr& l = *e.children[0];
  const std::string_view text = e.children[1]->literal->as_string();
  charge(1);
  Value left;
  std::optional<bool> same;
  size_t size = 0;
  {
    DepthGuard guard(*this);
    Value input = eval(*l.children[0]);
    err_offset_ = l.offset;
    err_length_ = l.length;
    same = equals_filtered(*this, *l.filter, input, text);
    if (same)
      size = input.as_string().size();
    else
      left = l.filter->fn(*this, input, no_args_);
  }
  if (!same) return compare_from(e, std::move(left));
  charge(1);
  err_offset_ = e.offset;
  err_length_ = e.length;
  charge(1 + std::min(size, text.size()) / 4);
  return *same == (e.ops[0] == CmpOp::Eq);
}

// `a ~ b ~ ...`: the text of every operand, joined. The operands are read
// and checked in turn, and their text is then copied once into a string
// made at its final size (a join of a few operands, the usual case) instead
// of into one that grows as it goes.
Value Renderer::eval_concat(const Expr& e) {
  constexpr size_t kInPlace = 4;
  const size_t n = e.children.size();
  if (n <= kInPlace) {
    Value parts[kInPlace];
    std::string texts[kInPlace];  // of operands that are not strings
    size_t size = 0;
    for (size_t i = 0; i < n; ++i) {
      parts[i] = eval(*e.children[i]);
      if (parts[i].is_string()) {
        size += parts[i].as_string().size();
      } else {
        append_str(parts[i], texts[i]);
        size += texts[i].size();
      }
      if (size > limits_.max_string_bytes) {
        err_offset_ = e.offset;
        err_length_ = e.length;
        fail("string too long");
      }
    }
    charge_bytes(size);
    char* at;
    Value joined = Value::string_of_size(size, at);
    for (size_t i = 0; i < n; ++i) {
      std::string_view text = parts[i].is_string() ? parts[i].as_string() : texts[i];
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      at += text.size();
    }
    return joined;
  }
  std::string s;
  for (const auto& c : e.children) {
    Value v = eval(*c);
    if (v.is_string() && s.size() + v.as_string().size() > limits_.max_string_bytes) {
      err_offset_ = e.offset;
      err_length_ = e.length;
      fail("string too long");
    }
    append_str(v, s);
    if (s.size() > limits_.max_string_bytes) {
      err_offset_ = e.offset;
      err_length_ = e.length;
      fail("string too long");
    }
  }
  return make_string(std::move(s));
}

// `x is test(args)` and `x is not test(args)`.
bool Renderer::test_result(const Expr& e) {
  Value input = eval(*e.children[0]);
  ArgsLease lease(*this);
  CallArgs& args = *lease;
  eval_args(e, 1, args);
  err_offset_ = e.offset;
  err_length_ = e.length;
  if (e.test == nullptr) fail("No test named '" + std::string(e.name) + "'.");
  return e.test->fn(*this, input, args) != e.negate;
}

// A list or tuple display.
Value Renderer::eval_list(const Expr& e) {
  List items;
  items.reserve(e.children.size());
  for (const auto& c : e.children) items.push_back(eval(*c));
  return Value::list(std::move(items), e.kind == Expr::Kind::Tuple);
}

// A dict display: keys and values in turn, a later key replacing an earlier one.
Value Renderer::eval_dict(const Expr& e) {
  Dict d;
  for (size_t i = 0; i + 1 < e.children.size(); i += 2) {
    Value k = eval(*e.children[i]);
    Value v = eval(*e.children[i + 1]);
    charge(d.items.size());
    d.set(std::move(k), std::move(v));
  }
  return Value::dict(std::move(d));
}

void Renderer::eval_args(const Expr& e, size_t first, CallArgs& args) {
  // The leased lists keep their room for the render's later calls: room
  // for a few at once spares the growth of each next, longer list.
  constexpr size_t kFewArgs = 4;
  if (e.children.size() > first)
    args.positional.reserve(std::max(e.children.size() - first, kFewArgs));
  for (size_t i = first; i < e.children.size(); ++i)
    args.positional.push_back(eval(*e.children[i]));
  if (e.kwargs != nullptr) {
    args.keyword.reserve(std::max(e.kwargs->size(), kFewArgs));
    for (const auto& [k, v] : *e.kwargs) args.keyword.emplace_back(k, eval(*v));
  }
}

Value Renderer::eval_call(const Expr& e) {
  const Expr& callee = *e.children[0];
  ArgsLease lease(*this);
  CallArgs& args = *lease;
  if (callee.kind == Expr::Kind::Attr) {
    Value self = eval(*callee.children[0]);
    if (has_method(self, callee.name)) {
      eval_args(e, 1, args);
      err_offset_ = e.offset;
      err_length_ = e.length;
      return call_method(*this, self, callee.name, args);
    }
    err_offset_ = callee.offset;
    err_length_ = callee.length;
    Value fn = get_attr(self, callee.name);
    eval_args(e, 1, args);
    err_offset_ = e.offset;
    err_length_ = e.length;
    return call(fn, args);
  }
  Value fn = eval(callee);
  eval_args(e, 1, args);
  err_offset_ = e.offset;
  err_length_ = e.length;
  return call(fn, args);
}

// `{{ f(...) }}`: as write_value(eval(e)), but a macro writes its text
// straight to the output. A call of a name only: other calls are
// evaluated as values.
void Renderer::write_call_expr(const Expr& e) {
  const Expr& callee = *e.children[0];
  if (callee.kind != Expr::Kind::Name) {
    write_value(eval(e));
    return;
  }
  // What eval(e) does: the call in a depth guard; then the macro writes.
  charge(1);
  DepthGuard guard(*this);
  Value fn = eval(callee);
  ArgsLease lease(*this);
  CallArgs& args = *lease;
  eval_args(e, 1, args);
  err_offset_ = e.offset;
  err_length_ = e.length;
  write_call(fn, args);
}

// `{{ x|f }}` for a built-in filter given no arguments: as
// write_value(eval(e)), but a filter that can write its result does so
// straight to the output (see write_filtered).
void Renderer::write_filter_expr(const Expr& e) {
  charge(1);
  DepthGuard guard(*this);
  Value input = eval(*e.children[0]);
  err_offset_ = e.offset;
  err_length_ = e.length;
  if (!write_filtered(*this, *e.filter, input)) write_value(e.filter->fn(*this, input, no_args_));
}

Value Renderer::call(const Value& callee, CallArgs& args) {
  if (callee.is_object() && callee.as_object().callable())
    return callee.as_object().call(*this, args);
  if (callee.is_undefined()) fail("'" + std::string(callee.undefined_name()) + "' is undefined");
  fail(std::string("'") + type_name(callee) + "' object is not callable");
}

Value Renderer::eval_filter(const Expr& e, Value input) {
  if (e.children.size() <= 1 && e.kwargs == nullptr && e.filter != nullptr &&
      e.filter->fn != nullptr) {
    // A built-in filter given no arguments: none to evaluate or to check.
    err_offset_ = e.offset;
    err_length_ = e.length;
    return e.filter->fn(*this, input, no_args_);
  }
  ArgsLease lease(*this);
  CallArgs& args = *lease;
  eval_args(e, 1, args);
  err_offset_ = e.offset;
  err_length_ = e.length;
  if (e.filter == nullptr) fail("No filter named '" + std::string(e.name) + "'.");
  const FilterEntry& f = *e.filter;
  if (f.fn != nullptr) {
    check_filter_args(*this, f, args);
    return f.fn(*this, input, args);
  }
  return call_custom_filter(f, input, args);
}

Value Renderer::call_custom_filter(const FilterEntry& f, const Value& input, const CallArgs& args) {
  return checked_result(f.custom(input, args));
}

Value Renderer::checked_result(const CallResult& result) {
  if (!result.ok()) fail(result.error());
  if (result.value().is_string()) check_string_size(result.value().as_string().size());
  return result.value();
}

Value Renderer::apply_filter(std::string_view name, const Value& input, CallArgs& args) {
  // Looked up by name at render time (`map('name')`), as jinja2 does.
  if (const FilterFunction* custom = env_.custom_filter(name))
    return checked_result((*custom)(input, args));
  const FilterEntry* f = find_builtin_filter(name);
  if (f == nullptr) fail("No filter named '" + std::string(name) + "'.");
  check_filter_args(*this, *f, args);
  return f->fn(*this, input, args);
}

bool Renderer::apply_test(std::string_view name, const Value& input, CallArgs& args) {
  const TestEntry* t = find_test(name);
  if (t == nullptr) fail("No test named '" + std::string(name) + "'.");
  return t->fn(*this, input, args);
}

}  // namespace quenla::jinja
