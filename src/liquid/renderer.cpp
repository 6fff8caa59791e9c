// Rendering of the nodes: evaluation and every tag's behaviour, one case of
// a switch per node kind.
#include "liquid/renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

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
        if (!st.charge_items(v.object_size())) return;
        pairs_.reserve(v.object_size());
        for (std::size_t i = 0; i < v.object_size(); ++i)
          pairs_.push_back(Value::array({Value::string(std::string(v.key_at(i))), v.value_at(i)}));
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
  // Fetches items ahead of their use (Value::prefetch_block).
  void prefetch(std::size_t block, std::size_t items) const {
    v_.prefetch_block(block);
    v_.prefetch_items(items);
  }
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

// ---- variables ---------------------------------------------------------------

Renderer::Renderer(const ParsedTemplate& tpl, const Value& context, RenderState& st,
                   std::string& out)
    : st(st),
      tpl_(tpl),
      context_(context.type() == Value::Type::Object ? context.borrowed() : Value()),
      out_(&out),
      vars_(tpl.names.size()),
      found_(tpl.member_keys),
      kept_(tpl.memo_sites),
      loop_offsets_(tpl.loop_names, 0) {}

// The member `name` of the context. Like every member, it is charged for the
// keys its search passes, whether or not the result is known already.
Value Renderer::context_member(std::string_view name) {
  const std::size_t at = member(context_, name, st);
  return at == std::string_view::npos ? Value() : context_.value_at(at);
}

Value Renderer::lookup_beyond_locals(Slot slot) {
  Variable& var = vars_[slot];
  if (var.has_counter) return Value::integer(var.counter);
  // The context does not change during a render: its member is looked up
  // once, and charged as a search every time.
  if (!st.charge(context_.object_size())) return {};
  if (!var.context_known) {
    const std::size_t at = context_.find(tpl_.names[slot]);
    if (at != std::string_view::npos) var.context = context_.value_at(at);
    var.context_known = true;
  }
  return var.context;
}

Value Renderer::lookup_name(std::string_view name) {
  // A name the template never spells is no variable of it: only the context
  // can hold it.
  const Slot slot = tpl_.slots.find(name);
  if (slot != NameTable::kAbsent) return lookup(slot);
  return context_member(name);
}

void Renderer::push_local(Slot slot, Value v) {
  Variable& var = vars_[slot];
  if (var.locals++ > 0) shadowed_.push_back(std::move(var.local));
  var.local = std::move(v);
}

void Renderer::pop_local(Slot slot) {
  Variable& var = vars_[slot];
  if (--var.locals > 0) {
    var.local = std::move(shadowed_.back());
    shadowed_.pop_back();
  } else {
    var.local = Value();
  }
}

std::int64_t& Renderer::counter(Slot slot) {
  Variable& var = vars_[slot];
  if (!var.has_counter) {
    const Value start = context_member(tpl_.names[slot]);
    var.counter = start.type() == Value::Type::Int ? start.as_int() : 0;
    var.has_counter = true;
  }
  return var.counter;
}

// ---- evaluation --------------------------------------------------------------

Value loop_member(const Value& loop, Attr attr) {
  const LoopState& s = loop.loop_state();
  const std::int64_t index0 = s.index0, length = s.length;
  switch (attr) {
    case Attr::Index:
      return Value::integer(index0 + 1);
    case Attr::Index0:
      return Value::integer(index0);
    case Attr::Rindex:
      return Value::integer(length - index0);
    case Attr::Rindex0:
      return Value::integer(length - index0 - 1);
    case Attr::First:
      return Value::boolean(index0 == 0);
    case Attr::Last:
      return Value::boolean(index0 == length - 1);
    case Attr::Length:
      return Value::integer(length);
    default:
      break;
  }
  if (s.is_table) {
    const std::int64_t col0 = s.cols > 0 ? index0 % s.cols : index0;
    switch (attr) {
      case Attr::Col:
        return Value::integer(col0 + 1);
      case Attr::Col0:
        return Value::integer(col0);
      case Attr::ColFirst:
        return Value::boolean(col0 == 0);
      case Attr::ColLast:
        return Value::boolean(s.cols > 0 ? col0 == s.cols - 1 : index0 == length - 1);
      case Attr::Row:
        return Value::integer(s.cols > 0 ? index0 / s.cols + 1 : 1);
      default:
        return {};
    }
  }
  if (attr == Attr::Name) return Value::borrowed_string(s.name);
  if (attr == Attr::Parentloop) return s.parent;
  return {};
}

// The member `key` of `object` for the step `s`, charged as `member`
// charges. A render reads the same member of the same object again and
// again (each condition on `message.role`), and objects of one shape keep a
// key at one position: where each key was found last is kept.
inline std::size_t Renderer::find_member(const Value& object, std::string_view key,
                                         const PathStep& s) {
  if (!st.charge(object.object_size())) return std::string_view::npos;
  Found& f = found_[s.id];
  // Objects are the context's, borrowed, and so stay where they are.
  const void* id = object.is_counted() ? nullptr : object.identity();
  if (f.object == id && id != nullptr) return f.at;
  std::size_t at = f.at;
  if (at >= object.object_size() || !same_chars(object.key_at(at), key)) at = object.find(key);
  f = {id, at};
  return at;
}

namespace {

// The item of an array or range at `i`, counted from the end when negative;
// nil beyond either end.
inline Value item_at(const Value& list, std::int64_t i) {
  const auto n = static_cast<std::int64_t>(list.size());
  if (i < 0) i += n;
  if (i < 0 || i >= n) return {};
  return list.at(static_cast<std::size_t>(i));
}

}  // namespace

// A step of a path, for every member a template reads: inline in eval, with
// the member search, and the rarer steps out of line.
inline Value Renderer::step(const Value& cur, const PathStep& s) {
  if (s.key_type == Value::Type::String) {
    // A name: the most common step, read without a key value.
    if (cur.type() == Value::Type::Object) {
      const std::size_t at = find_member(cur, s.name(), s);
      if (at != std::string_view::npos) return cur.value_at(at);
    } else if (cur.type() == Value::Type::Loop) {
      return loop_member(cur, s.attr);
    } else if (!s.is_command) {
      return {};
    } else if (cur.type() == Value::Type::Array && s.attr == Attr::Size) {
      return Value::integer(static_cast<std::int64_t>(cur.size()));
    }
  } else if (s.key_type == Value::Type::Int && cur.type() == Value::Type::Array) {
    return item_at(cur, s.i);  // `content[0]`
  }
  return step_by_key(cur, s);
}

// The rest of `step`: a key that is no name, a name that an object lacks,
// and the commands.
Value Renderer::step_by_key(const Value& cur, const PathStep& s) {
  const bool computed = s.has_index();
  Value key;
  if (computed) {
    key = eval(*s.index);
  } else {
    Literal l;
    l.type = s.key_type;
    l.i = s.i;
    l.n = s.n;
    key = l.value();
  }
  switch (cur.type()) {
    case Value::Type::Object: {
      if (key.is_string() && computed) {
        const std::size_t at = member(cur, key.str(), st);
        if (at != std::string_view::npos) return cur.value_at(at);
      }
      if (s.is_command && s.attr == Attr::Size)
        return Value::integer(static_cast<std::int64_t>(cur.object_size()));
      if (s.is_command && s.attr == Attr::First && cur.object_size() > 0)
        return Value::array({Value::string(std::string(cur.key_at(0))), cur.value_at(0)});
      return {};
    }
    case Value::Type::Array:
    case Value::Type::Range:
      if (s.is_command) {
        if (s.attr == Attr::Size) return Value::integer(static_cast<std::int64_t>(cur.size()));
        if (cur.size() == 0) return {};
        if (cur.type() == Value::Type::Range)
          return Value::integer(s.attr == Attr::First ? cur.range_first() : cur.range_last());
        return cur.at(s.attr == Attr::First ? 0 : cur.size() - 1);
      }
      if (key.type() == Value::Type::Int) return item_at(cur, key.as_int());
      return {};
    case Value::Type::String:
      if (s.is_command && s.attr == Attr::Size && st.charge(cur.str().size()))
        return Value::integer(static_cast<std::int64_t>(char_count(cur.str())));
      return {};
    case Value::Type::Loop:
      if (!key.is_string()) return {};
      return loop_member(cur, computed ? attr_of(key.str()) : s.attr);
    default:
      return {};
  }
}

// Ranges and computed names.
Value Renderer::eval_rare(const Expr& e) {
  if (e.kind == Expr::Kind::Range) {
    const Value a = eval(*e.first);
    const Value b = eval(*e.last);
    const std::int64_t lo = range_bound(a, st);
    const std::int64_t hi = range_bound(b, st);
    return Value::range(lo, hi);
  }
  Value cur;
  const Value k = eval(*e.root);
  // A computed name may be any text: the two hashed lookups read it.
  if (k.is_string() && st.charge(2 * k.str().size())) cur = lookup_name(k.str());
  return e.path == nullptr ? cur : walk(std::move(cur), e.path);
}

Value Renderer::walk(Value cur, const PathStep* path) {
  // The last step's value is returned as it is made, not moved into `cur`.
  for (const PathStep* s = path;; ++s) {
    if (cur.is_nil() || st.failed()) return {};
    if (s->last) return step(cur, *s);
    cur = step(cur, *s);
  }
}

namespace {

// The values of a filter's arguments, on the stack when they are few.
class ArgValues {
 public:
  explicit ArgValues(std::size_t n) : n_(n) {
    if (n > kInline) heap_ = std::make_unique<Value[]>(n);
    for (std::size_t i = 0; i < (heap_ ? 0 : n); ++i) new (&inline_[i]) Value();
  }
  ~ArgValues() {
    if (!heap_)
      for (std::size_t i = 0; i < n_; ++i) inline_[i].~Value();
  }
  ArgValues(const ArgValues&) = delete;
  ArgValues& operator=(const ArgValues&) = delete;

  Value* data() { return heap_ ? heap_.get() : inline_; }
  Args span(std::size_t from, std::size_t count) { return {data() + from, count}; }

 private:
  static constexpr std::size_t kInline = 4;
  // Only the values in use are made.
  union {
    Value inline_[kInline];
  };
  std::unique_ptr<Value[]> heap_;
  std::size_t n_;
};

}  // namespace

Value Renderer::eval_pipeline(const Expr& expr, const FilterCall* filters) {
  if (filters == nullptr) return eval(expr);
  Value v = eval(expr);
  if (filters->memo != 0 && v.is_string() && v.str().size() <= KeptResults::kLongestText &&
      !st.failed())
    return apply_kept(std::move(v), filters);
  return apply_filters(std::move(v), filters);
}

// A text the pipeline has passed before gives the same result and charges
// the same work (text_only_filter), which it is charged at once when it
// fits the budget left; else the filters run, and fail where they would.
Value Renderer::apply_kept(Value v, const FilterCall* filters) {
  KeptResults& kept = kept_[filters->memo - 1];
  for (const Kept& k : kept.texts) {
    if (k.in.is_string() && same_chars(k.in.str(), v.str())) {
      if (k.work > st.limits.max_work - st.work) break;
      st.charge(k.work);
      return k.out;
    }
  }
  const std::uint64_t before = st.work;
  Value in = v;
  Value out = apply_filters(std::move(v), filters);
  if (st.failed()) return out;
  kept.texts[kept.next] = {std::move(in), out, st.work - before};
  kept.next = (kept.next + 1) % KeptResults::kTexts;
  return out;
}

Value Renderer::apply_filters(Value v, const FilterCall* filters) {
  const std::string_view node = st.at;
  for (const FilterCall* call = filters; call != nullptr; call = next_filter(call)) {
    const FilterCall& f = *call;
    if (st.failed()) return {};
    st.at = f.where();
    if (!st.step()) return {};
    if (f.arg_count + f.kwarg_count == 0) {
      v = f.fn(v, f, {}, {}, st);
      continue;
    }
    if (f.literal_args != nullptr) {
      v = f.fn(v, f, {f.literal_args, f.arg_count}, {f.literal_args + f.arg_count, f.kwarg_count},
               st);
      continue;
    }
    ArgValues values(f.arg_count + f.kwarg_count);
    Value* slot = values.data();
    for (const Expr& a : f.positional()) *slot++ = eval(a);
    for (const KeywordArg& kw : f.keywords()) *slot++ = eval(kw.value);
    if (st.failed()) return {};
    v = f.fn(v, f, values.span(0, f.arg_count), values.span(f.arg_count, f.kwarg_count), st);
  }
  st.at = node;
  return v;
}

// Whether the string `a` equals `b`, as values_equal compares two strings
// (with its check of the depth of values, which a limit below zero fails).
inline bool Renderer::same_text(std::string_view a, std::string_view b) {
  return st.check_depth(0) && a.size() == b.size() && st.charge(a.size()) && same_chars(a, b);
}

inline bool Renderer::compare(const Comparison& c) {
  st.at = c.source();  // until the next node
  const Value a = eval(c.left);
  if (c.op == CompareOp::None) return a.truthy();
  // A string against a string literal (`role == "user"`), without making a
  // value of the literal.
  if ((c.op == CompareOp::Eq || c.op == CompareOp::Ne) && a.is_string() &&
      c.right->kind == Expr::Kind::Literal && c.right->literal_type == Value::Type::String)
    return same_text(a.str(), {c.right->chars, c.right->n}) == (c.op == CompareOp::Eq);
  const Value b = eval(*c.right);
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

inline bool Renderer::eval_condition(const Condition& c) {
  // Left to right with short circuits, which gives `a op (b op (c ...))`.
  for (std::uint32_t i = 0;; ++i) {
    const bool r = compare(c.terms[i]);
    if (st.failed()) return false;
    if (i + 1 == c.term_count) return r;
    if (c.terms[i].and_next ? !r : r) return r;
  }
}

// ---- output ------------------------------------------------------------------

// Both charge the text written and, when the output outgrows its buffer,
// the copy of what it held into a new one.
inline void Renderer::write(std::string_view s) {
  if (!st.check_size(out_->size() + s.size())) return;
  const bool grows = out_->size() + s.size() > out_->capacity();
  if (!st.charge(s.size() + (grows ? out_->size() : 0))) return;
  out_->append(s);
}

// Texts, most of what a template prints, inline; the rest printed out of
// line.
inline void Renderer::write_value(const Value& v) {
  if (v.is_string()) return write(v.str());
  write_printed(v);
}

// Printed in place, then checked and charged.
void Renderer::write_printed(const Value& v) {
  const std::size_t before = out_->size(), capacity = out_->capacity();
  append_text(*out_, v, st);
  if (st.failed() || !st.check_size(out_->size())) return;
  st.charge(out_->size() - before + (out_->capacity() != capacity ? before : 0));
}

std::string Renderer::render_to_string(Block b) {
  std::string buf;
  std::string* saved = out_;
  out_ = &buf;
  render_block(b);
  out_ = saved;
  return buf;
}

// ---- nodes -------------------------------------------------------------------

void Renderer::render_block(Block b) {
  for (const Node* n = b.first; n != nullptr; n = n->next) {
    st.at = n->source();
    if (!st.step()) return;
    render_node(*n);
    if (st.halt != 0) return;
  }
}

inline void Renderer::render_node(const Node& n) {
  switch (n.kind) {
    case NodeKind::Text:
      return write(n.source());
    case NodeKind::LongText:
      return write(static_cast<const LongTextNode&>(n).text());
    case NodeKind::Output:
      return render_output(static_cast<const OutputNode&>(n), nullptr);
    case NodeKind::FilteredOutput:
      return render_output(static_cast<const OutputNode&>(n),
                           static_cast<const FilteredOutputNode&>(n).filters);
    case NodeKind::Assign: {
      const auto& a = static_cast<const AssignNode&>(n);
      Value v = eval_pipeline(a.value.expr, a.value.filters);
      if (!st.failed()) assign(a.slot, std::move(v));
      return;
    }
    case NodeKind::Capture: {
      const auto& c = static_cast<const CaptureNode&>(n);
      std::string text = render_to_string(c.body);
      if (!st.failed()) assign(c.slot, Value::string(std::move(text)));
      return;
    }
    case NodeKind::If:
      return render_if(static_cast<const IfNode&>(n));
    case NodeKind::Case:
      return render_case(static_cast<const CaseNode&>(n));
    case NodeKind::For:
      return render_for(static_cast<const ForNode&>(n));
    case NodeKind::Tablerow:
      return render_tablerow(static_cast<const TablerowNode&>(n));
    case NodeKind::Interrupt:
      st.halt |= static_cast<const InterruptNode&>(n).is_break ? RenderState::kBreak
                                                               : RenderState::kContinue;
      return;
    case NodeKind::Cycle:
      return render_cycle(static_cast<const CycleNode&>(n));
    case NodeKind::Counter:
      return render_counter(static_cast<const CounterNode&>(n));
    case NodeKind::IfChanged:
      return render_ifchanged(static_cast<const IfChangedNode&>(n));
    case NodeKind::Partial:
      return st.fail("'" + std::string(static_cast<const PartialNode&>(n).tag) +
                     "' is not available: templates cannot load other templates");
  }
}

inline void Renderer::render_output(const OutputNode& n, const FilterCall* filters) {
  if (filters == nullptr) {
    if (n.expr.is_nil_literal()) return;
    const Value v = eval(n.expr);
    if (!st.failed()) write_value(v);
    return;
  }
  const Value v = eval_pipeline(n.expr, filters);
  if (!st.failed()) write_value(v);
}

void Renderer::render_if(const IfNode& n) {
  for (std::uint32_t i = 0; i < n.branch_count; ++i) {
    bool taken = eval_condition(n.branches[i].condition);
    if (st.failed()) return;
    if (i == 0 && n.negate_first) taken = !taken;
    if (taken) return render_block(n.branches[i].body);
  }
  if (n.has_else) render_block(n.else_body);
}

void Renderer::render_case(const CaseNode& n) {
  const Value v = eval(n.subject);
  bool matched = false;
  for (std::uint32_t k = 0; k < n.clause_count; ++k) {
    const CaseNode::Clause& c = n.clauses[k];
    if (c.is_else) {
      if (!matched) render_block(c.body);
    } else {
      for (std::uint32_t j = 0; j < c.value_count; ++j) {
        st.at = c.source.view();
        const Value w = eval(c.values[j]);
        if (values_equal(w, v, st)) {
          matched = true;
          render_block(c.body);
          break;
        }
      }
    }
    if (st.halt != 0) return;
  }
}

void Renderer::render_for(const ForNode& n) {
  const Value coll = eval(n.collection);
  std::int64_t from = 0;
  if (n.offset) {
    if (n.offset_continue) {
      from = loop_offsets_[n.name_id];
    } else {
      const Value o = eval(*n.offset);
      if (!o.is_nil()) from = to_integer(o, st);
    }
  }
  std::optional<std::int64_t> lim;
  if (n.limit) {
    const Value l = eval(*n.limit);
    if (!l.is_nil()) lim = to_integer(l, st);
  }
  if (st.failed()) return;
  const Items items(coll, st);
  if (st.failed()) return;
  const auto [begin, end] = slice_bounds(from, lim, items.size());
  loop_offsets_[n.name_id] = from + static_cast<std::int64_t>(end - begin);
  if (begin == end) {
    if (n.has_else) render_block(n.else_body);
    return;
  }
  // A body that never reads `forloop` (nor a loop inside it, through
  // `parentloop`) needs no loop value.
  LoopState* state = nullptr;
  if (n.reads_forloop) {
    Value loop = new_loop_state(state);
    state->length = static_cast<std::int64_t>(end - begin);
    state->name = n.loop_name;
    Value parent = lookup(kForloopSlot);
    if (parent.type() == Value::Type::Loop && !parent.loop_state().is_table)
      state->parent = std::move(parent);
    push_local(kForloopSlot, std::move(loop));
  } else {
    // The parent is looked up all the same, outside any other loop (inside
    // one, it is that loop's value), since the work budget counts it.
    if (loops_without_value_ == 0) (void)lookup(kForloopSlot);
    ++loops_without_value_;
  }
  push_local(n.variable, Value{});
  // A long list outgrows the caches, and its items, built one by one, lie
  // apart: while one item renders, the next ones are fetched (a short list
  // stays in the caches, and the hint would only cost).
  const bool fetch_ahead = !n.reversed && end - begin >= 32;
  for (std::size_t k = 0; k < end - begin; ++k) {
    st.at = n.source();
    if (!st.count_iteration()) break;
    const std::size_t idx = n.reversed ? end - 1 - k : begin + k;
    // The block two items ahead and the members of the next (beyond the
    // end: nothing).
    if (fetch_ahead) items.prefetch(idx + 2, idx + 1);
    if (state != nullptr) state->index0 = static_cast<std::int64_t>(k);
    vars_[n.variable].local = items.at(idx);
    render_block(n.body);
    if (st.halt != 0 && take_interrupt()) break;
  }
  pop_local(n.variable);
  if (state != nullptr)
    pop_local(kForloopSlot);
  else
    --loops_without_value_;
}

// A loop state of a for loop. The state of the last loop is used again
// when nothing holds it any more (its loop has ended, and no variable or
// inner loop kept its value): most loops are the inner loops of a long
// list, and would each make and free one.
Value Renderer::new_loop_state(LoopState*& state) {
  if (spare_loop_ != nullptr && spare_loop_->refs == 1) {
    *spare_loop_ = {};
    state = spare_loop_;
    return spare_loop_value_;
  }
  state = new LoopState;
  spare_loop_value_ = Value::loop(state);
  spare_loop_ = state;
  return spare_loop_value_;
}

void Renderer::render_tablerow(const TablerowNode& n) {
  const Value coll = eval(n.collection);
  if (coll.is_nil()) return;
  std::int64_t from = 0;
  if (n.offset) from = to_integer(eval(*n.offset), st);
  std::optional<std::int64_t> lim;
  if (n.limit) lim = to_integer(eval(*n.limit), st);
  if (st.failed()) return;
  const Items items(coll, st);
  if (st.failed()) return;
  const auto [begin, end] = slice_bounds(from, lim, items.size());
  auto* state = new LoopState;
  Value loop = Value::loop(state);
  state->is_table = true;
  state->length = static_cast<std::int64_t>(end - begin);
  state->cols = state->length;
  if (n.cols) {
    const Value c = eval(*n.cols);
    if (!c.is_nil()) state->cols = to_integer(c, st);
  }
  if (st.failed()) return;
  if (state->cols <= 0 && end > begin) return st.fail("tablerow cols must be a positive integer");
  write("<tr class=\"row1\">\n");
  push_local(kTablerowloopSlot, std::move(loop));
  push_local(n.variable, Value{});
  for (std::size_t k = 0; k < end - begin && !st.failed(); ++k) {
    st.at = n.source();
    if (!st.count_iteration()) break;
    state->index0 = static_cast<std::int64_t>(k);
    vars_[n.variable].local = items.at(begin + k);
    const std::int64_t col0 = state->index0 % state->cols;
    write("<td class=\"col" + std::to_string(col0 + 1) + "\">");
    render_block(n.body);
    write("</td>");
    if (st.halt != 0 && take_interrupt()) break;
    if (col0 == state->cols - 1 && state->index0 != state->length - 1)
      write("</tr>\n<tr class=\"row" + std::to_string(state->index0 / state->cols + 2) + "\">");
  }
  pop_local(n.variable);
  pop_local(kTablerowloopSlot);
  if (!st.failed()) write("</tr>\n");
}

void Renderer::render_cycle(const CycleNode& n) {
  std::string k = n.group ? "g:" + to_text(eval(*n.group), st) : "k:" + std::string(n.key);
  // Built, hashed and compared: read three times.
  if (!st.charge(3 * k.size())) return;
  std::int64_t& i = cycles_[k];
  if (i < 0 || i >= static_cast<std::int64_t>(n.value_count)) i = 0;
  const Value v = eval(n.values[static_cast<std::size_t>(i)]);
  i = (i + 1) % static_cast<std::int64_t>(n.value_count);
  write_value(v);
}

void Renderer::render_counter(const CounterNode& n) {
  std::int64_t& c = counter(n.slot);
  const std::int64_t step = n.increment ? 1 : -1;
  if ((step > 0 && c == std::numeric_limits<std::int64_t>::max()) ||
      (step < 0 && c == std::numeric_limits<std::int64_t>::min()))
    return st.fail("integer overflow in " + std::string(n.increment ? "increment" : "decrement"));
  if (n.increment) {
    write_value(Value::integer(c));
    c += step;
  } else {
    c += step;
    write_value(Value::integer(c));
  }
}

void Renderer::render_ifchanged(const IfChangedNode& n) {
  std::string text = render_to_string(n.body);
  if (st.failed() || !st.charge(text.size()) || text == last_ifchanged_) return;
  write(text);
  last_ifchanged_ = std::move(text);
}

}  // namespace quenla::liquid
