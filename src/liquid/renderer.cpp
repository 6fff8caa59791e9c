// Rendering of the syntax tree: evaluation and every tag's behaviour.
#include "liquid/renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "liquid/nodes.h"
#include "liquid/ops.h"

namespace quenla::liquid {

// ---- conversions -------------------------------------------------------------

namespace {

// Leading integer of a text as the lenient reading takes it ("12ab" is 12,
// "ab" is 0); nullopt when it overflows.
std::optional<std::int64_t> leading_integer(std::string_view s, bool strict) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  const bool neg = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::int64_t v = 0;
  std::size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
    const int d = s[i] - '0';
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (strict) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (digits == 0 || i != s.size()) return std::nullopt;
  }
  return neg ? -v : v;
}

}  // namespace

std::int64_t to_integer(const Value& v, RenderState& st) {
  if (v.type() == Value::Type::Int) return v.as_int();
  if (v.is_string()) {
    if (auto i = leading_integer(v.str(), true)) return *i;
  }
  st.fail("invalid integer: '" + to_text(v, st) + "'");
  return 0;
}

namespace {

std::int64_t range_bound(const Value& v, RenderState& st) {
  if (v.is_nil()) return 0;
  if (v.is_string()) {
    if (auto i = leading_integer(v.str(), false)) return *i;
    st.fail("integer out of range in range bound");
    return 0;
  }
  if (v.type() == Value::Type::Float) {
    const double d = v.as_float();
    if (std::isfinite(d) && std::abs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    st.fail("invalid range bound");
    return 0;
  }
  return to_integer(v, st);
}

// The items a for or tablerow loop walks: arrays and ranges item by item,
// objects as [key, value] pairs, a non-empty string as itself.
class Items {
 public:
  Items(const Value& v, RenderState& st) : v_(v) {
    switch (v.type()) {
      case Value::Type::Array:
        n_ = v.size();
        break;
      case Value::Type::Range:
        n_ = v.size();
        st.check_range(n_);
        break;
      case Value::Type::Object:
        if (!st.charge_items(v.object().size())) return;
        for (auto it = v.object().begin(); it != v.object().end(); ++it)
          pairs_.push_back(Value::array({Value::string(it.key()), Value::from_json(it.value())}));
        n_ = pairs_.size();
        break;
      case Value::Type::String:
        n_ = v.str().empty() ? 0 : 1;
        break;
      default:
        n_ = 0;
    }
  }
  std::size_t size() const { return n_; }
  Value at(std::size_t i) const {
    if (v_.type() == Value::Type::Object) return pairs_[i];
    if (v_.is_string()) return v_;
    return v_.at(i);
  }

 private:
  Value v_;
  std::size_t n_ = 0;
  std::vector<Value> pairs_;
};

// [from, to) of `n` items, as offset and limit select them.
std::pair<std::size_t, std::size_t> slice_bounds(std::int64_t from,
                                                 std::optional<std::int64_t> limit, std::size_t n) {
  const auto size = static_cast<std::int64_t>(n);
  std::int64_t begin = std::clamp<std::int64_t>(from, 0, size);
  std::int64_t end = size;
  if (limit) {
    const std::int64_t to = *limit > 0 && from > std::numeric_limits<std::int64_t>::max() - *limit
                                ? std::numeric_limits<std::int64_t>::max()
                                : from + *limit;
    end = std::clamp<std::int64_t>(to, 0, size);
  }
  if (end < begin) end = begin;
  return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

}  // namespace

// ---- renderer ----------------------------------------------------------------

void Renderer::render_block(const Block& b) {
  for (const auto& n : b) {
    st.at = n->source;
    if (!st.step()) return;
    n->render(*this);
    if (st.failed() || interrupt != Interrupt::None) return;
  }
}

std::string Renderer::render_to_string(const Block& b) {
  std::string buf;
  std::string* saved = out_;
  out_ = &buf;
  render_block(b);
  out_ = saved;
  return buf;
}

// Both charge the text written and, when the output outgrows its buffer,
// the copy of what it held into a new one.
void Renderer::write(std::string_view s) {
  if (!st.check_size(out_->size() + s.size())) return;
  const bool grows = out_->size() + s.size() > out_->capacity();
  if (!st.charge(s.size() + (grows ? out_->size() : 0))) return;
  out_->append(s);
}

void Renderer::write_value(const Value& v) {
  if (v.is_string()) return write(v.str());
  // Printed in place, then checked and charged.
  const std::size_t before = out_->size(), capacity = out_->capacity();
  append_text(*out_, v, st);
  if (st.failed() || !st.check_size(out_->size())) return;
  st.charge(out_->size() - before + (out_->capacity() != capacity ? before : 0));
}

Value Renderer::lookup(std::string_view name) const {
  for (auto it = locals_.rbegin(); it != locals_.rend(); ++it)
    if (it->first == name) return it->second;
  if (!globals_.empty()) {
    auto g = globals_.find(name);
    if (g != globals_.end()) return g->second;
  }
  if (!counters_.empty()) {
    auto c = counters_.find(name);
    if (c != counters_.end()) return Value::integer(c->second);
  }
  if (context_.is_object())
    if (const json* j = member(context_, name, st)) return Value::from_json(*j);
  return {};
}

std::int64_t& Renderer::counter(const std::string& name) {
  auto it = counters_.find(name);
  if (it != counters_.end()) return it->second;
  std::int64_t start = 0;
  if (context_.is_object()) {
    const json* c = member(context_, name, st);
    if (c && c->is_number_integer()) start = Value::from_json(*c).as_int();
  }
  return counters_.emplace(name, start).first->second;
}

Value Renderer::step(const Value& cur, const PathStep& s) {
  const Value key = s.index ? eval(*s.index) : s.key;
  switch (cur.type()) {
    case Value::Type::Object: {
      if (key.is_string())
        if (const json* j = member(cur.object(), key.str(), st)) return Value::from_json(*j);
      if (s.is_command_name && s.name == "size")
        return Value::integer(static_cast<std::int64_t>(cur.object().size()));
      if (s.is_command_name && s.name == "first" && !cur.object().empty()) {
        auto it = cur.object().begin();
        return Value::array({Value::string(it.key()), Value::from_json(it.value())});
      }
      return {};
    }
    case Value::Type::Array:
    case Value::Type::Range:
      if (s.is_command_name) {
        if (s.name == "size") return Value::integer(static_cast<std::int64_t>(cur.size()));
        if (cur.size() == 0) return {};
        if (cur.type() == Value::Type::Range)
          return Value::integer(s.name == "first" ? cur.range_first() : cur.range_last());
        return cur.at(s.name == "first" ? 0 : cur.size() - 1);
      }
      return cur.get(key);
    case Value::Type::String:
      if (s.is_command_name && s.name == "size" && st.charge(cur.str().size()))
        return Value::integer(static_cast<std::int64_t>(char_count(cur.str())));
      return {};
    case Value::Type::Loop:
      return cur.get(key);
    default:
      return {};
  }
}

Value Renderer::eval(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::Literal:
      return e.literal;
    case Expr::Kind::Range: {
      const Value a = eval(*e.first);
      const Value b = eval(*e.last);
      const std::int64_t lo = range_bound(a, st);
      const std::int64_t hi = range_bound(b, st);
      return Value::range(lo, hi);
    }
    case Expr::Kind::Variable: {
      Value cur;
      if (e.root_expr) {
        const Value k = eval(*e.root_expr);
        // A computed name may be any text: the two hashed lookups read it.
        if (k.is_string() && st.charge(2 * k.str().size())) cur = lookup(k.str());
      } else {
        cur = lookup(e.root);
      }
      for (const PathStep& s : e.path) {
        if (cur.is_nil() || st.failed()) return {};
        cur = step(cur, s);
      }
      return cur;
    }
  }
  return {};
}

Value Renderer::eval_pipeline(const Pipeline& p) {
  Value v = eval(p.expr);
  std::vector<Value> args, kwargs;
  const std::string_view node = st.at;
  for (const FilterCall& f : p.filters) {
    if (st.failed()) return {};
    st.at = f.source;
    if (!st.step()) return {};
    args.clear();
    kwargs.clear();
    for (const Expr& a : f.args) args.push_back(eval(a));
    for (const auto& kw : f.kwargs) kwargs.push_back(eval(kw.second));
    if (st.failed()) return {};
    v = f.fn(v, f, args, kwargs, st);
  }
  st.at = node;
  return v;
}

bool Renderer::compare(const Comparison& c) {
  st.at = c.source;  // until the next node
  const Value a = eval(c.left);
  if (c.op == CompareOp::None) return a.truthy();
  const Value b = eval(c.right);
  switch (c.op) {
    case CompareOp::Eq:
      return values_equal(a, b, st);
    case CompareOp::Ne:
      return !values_equal(a, b, st);
    case CompareOp::Contains:
      return value_contains(a, b, st);
    default: {
      const std::optional<int> r = compare_values(a, b, st);
      if (!r) return false;
      switch (c.op) {
        case CompareOp::Lt:
          return *r < 0;
        case CompareOp::Gt:
          return *r > 0;
        case CompareOp::Le:
          return *r <= 0;
        default:
          return *r >= 0;
      }
    }
  }
}

bool Renderer::eval_condition(const Condition& c) {
  // Left to right with short circuits, which gives `a op (b op (c ...))`.
  for (std::size_t i = 0;; ++i) {
    const bool r = compare(c.terms[i]);
    if (st.failed()) return false;
    if (i + 1 == c.terms.size()) return r;
    if (c.joined_by_and[i] ? !r : r) return r;
  }
}

// ---- nodes -------------------------------------------------------------------

void TextNode::render(Renderer& r) const {
  r.write(text);
}

void OutputNode::render(Renderer& r) const {
  if (value.expr.kind == Expr::Kind::Literal && value.expr.literal.is_nil() &&
      value.filters.empty())
    return;
  const Value v = r.eval_pipeline(value);
  if (!r.st.failed()) r.write_value(v);
}

void AssignNode::render(Renderer& r) const {
  Value v = r.eval_pipeline(value);
  if (!r.st.failed()) r.assign(name, std::move(v));
}

void CaptureNode::render(Renderer& r) const {
  std::string text = r.render_to_string(body);
  if (!r.st.failed()) r.assign(name, Value::string(std::move(text)));
}

void IfNode::render(Renderer& r) const {
  for (std::size_t i = 0; i < branches.size(); ++i) {
    bool taken = r.eval_condition(branches[i].condition);
    if (r.st.failed()) return;
    if (i == 0 && negate_first) taken = !taken;
    if (taken) return r.render_block(branches[i].body);
  }
  if (else_body) r.render_block(*else_body);
}

void CaseNode::render(Renderer& r) const {
  const Value v = r.eval(subject);
  bool matched = false;
  for (const Clause& c : clauses) {
    if (c.is_else) {
      if (!matched) r.render_block(c.body);
    } else {
      for (const Expr& e : c.values) {
        r.st.at = c.source;
        const Value w = r.eval(e);
        if (values_equal(w, v, r.st)) {
          matched = true;
          r.render_block(c.body);
          break;
        }
      }
    }
    if (r.st.failed() || r.interrupt != Renderer::Interrupt::None) return;
  }
}

void ForNode::render(Renderer& r) const {
  RenderState& st = r.st;
  const Value coll = r.eval(collection);
  std::int64_t from = 0;
  if (offset) {
    if (offset->kind == Expr::Kind::Variable && offset->root == "continue" &&
        offset->path.empty() && !offset->root_expr) {
      auto it = r.loop_offsets.find(loop_name);
      from = it == r.loop_offsets.end() ? 0 : it->second;
    } else {
      const Value o = r.eval(*offset);
      if (!o.is_nil()) from = to_integer(o, st);
    }
  }
  std::optional<std::int64_t> lim;
  if (limit) {
    const Value l = r.eval(*limit);
    if (!l.is_nil()) lim = to_integer(l, st);
  }
  if (st.failed()) return;
  const Items items(coll, st);
  if (st.failed()) return;
  const auto [begin, end] = slice_bounds(from, lim, items.size());
  r.loop_offsets[loop_name] = from + static_cast<std::int64_t>(end - begin);
  if (begin == end) {
    if (else_body) r.render_block(*else_body);
    return;
  }
  auto state = std::make_shared<LoopState>();
  state->length = static_cast<std::int64_t>(end - begin);
  state->name = loop_name;
  {
    const Value parent = r.lookup("forloop");
    if (parent.type() == Value::Type::Loop && !parent.loop_state().is_table)
      state->parent = parent.loop_ptr();
  }
  r.push_local("forloop", Value::loop(state));
  r.push_local(variable, Value{});
  for (std::size_t k = 0; k < end - begin; ++k) {
    st.at = source;
    if (!st.count_iteration()) break;
    const std::size_t idx = reversed ? end - 1 - k : begin + k;
    state->index0 = static_cast<std::int64_t>(k);
    r.set_local(items.at(idx));
    r.render_block(body);
    if (st.failed()) break;
    if (r.interrupt == Renderer::Interrupt::Break) {
      r.interrupt = Renderer::Interrupt::None;
      break;
    }
    r.interrupt = Renderer::Interrupt::None;
  }
  r.pop_local();
  r.pop_local();
}

void TablerowNode::render(Renderer& r) const {
  RenderState& st = r.st;
  const Value coll = r.eval(collection);
  if (coll.is_nil()) return;
  std::int64_t from = 0;
  if (offset) from = to_integer(r.eval(*offset), st);
  std::optional<std::int64_t> lim;
  if (limit) lim = to_integer(r.eval(*limit), st);
  if (st.failed()) return;
  const Items items(coll, st);
  if (st.failed()) return;
  const auto [begin, end] = slice_bounds(from, lim, items.size());
  auto state = std::make_shared<LoopState>();
  state->is_table = true;
  state->length = static_cast<std::int64_t>(end - begin);
  state->cols = state->length;
  if (cols) {
    const Value c = r.eval(*cols);
    if (!c.is_nil()) state->cols = to_integer(c, st);
  }
  if (st.failed()) return;
  if (state->cols <= 0 && end > begin) return st.fail("tablerow cols must be a positive integer");
  r.write("<tr class=\"row1\">\n");
  r.push_local("tablerowloop", Value::loop(state));
  r.push_local(variable, Value{});
  for (std::size_t k = 0; k < end - begin && !st.failed(); ++k) {
    st.at = source;
    if (!st.count_iteration()) break;
    state->index0 = static_cast<std::int64_t>(k);
    r.set_local(items.at(begin + k));
    const std::int64_t col0 = state->index0 % state->cols;
    r.write("<td class=\"col" + std::to_string(col0 + 1) + "\">");
    r.render_block(body);
    r.write("</td>");
    if (r.interrupt == Renderer::Interrupt::Break) {
      r.interrupt = Renderer::Interrupt::None;
      break;
    }
    r.interrupt = Renderer::Interrupt::None;
    if (col0 == state->cols - 1 && state->index0 != state->length - 1)
      r.write("</tr>\n<tr class=\"row" + std::to_string(state->index0 / state->cols + 2) + "\">");
  }
  r.pop_local();
  r.pop_local();
  if (!st.failed()) r.write("</tr>\n");
}

void InterruptNode::render(Renderer& r) const {
  r.interrupt = is_break ? Renderer::Interrupt::Break : Renderer::Interrupt::Continue;
}

void CycleNode::render(Renderer& r) const {
  std::string k = group ? "g:" + to_text(r.eval(*group), r.st) : "k:" + key;
  // Built, hashed and compared: read three times.
  if (!r.st.charge(3 * k.size())) return;
  std::int64_t& i = r.cycles[k];
  if (i < 0 || i >= static_cast<std::int64_t>(values.size())) i = 0;
  const Value v = r.eval(values[static_cast<std::size_t>(i)]);
  i = (i + 1) % static_cast<std::int64_t>(values.size());
  r.write_value(v);
}

void CounterNode::render(Renderer& r) const {
  std::int64_t& c = r.counter(name);
  const std::int64_t step = increment ? 1 : -1;
  if ((step > 0 && c == std::numeric_limits<std::int64_t>::max()) ||
      (step < 0 && c == std::numeric_limits<std::int64_t>::min()))
    return r.st.fail("integer overflow in " + std::string(increment ? "increment" : "decrement"));
  if (increment) {
    r.write_value(Value::integer(c));
    c += step;
  } else {
    c += step;
    r.write_value(Value::integer(c));
  }
}

void IfChangedNode::render(Renderer& r) const {
  std::string text = r.render_to_string(body);
  if (r.st.failed() || !r.st.charge(text.size()) || text == r.last_ifchanged) return;
  r.write(text);
  r.last_ifchanged = std::move(text);
}

void PartialNode::render(Renderer& r) const {
  r.st.fail("'" + tag + "' is not available: templates cannot load other templates");
}

}  // namespace quenla::liquid
