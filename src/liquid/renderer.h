// The tree-walking renderer: variable scopes, expression evaluation and the
// loop, counter and cycle state of one render.
// Tests: tests/liquid/liquid_test.cpp, tests/differential/liquid/ (against liquidjs).
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "liquid/ast.h"
#include "liquid/state.h"

namespace quenla::liquid {

// String-keyed maps that can be searched with a string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

class Renderer {
 public:
  Renderer(const json& context, RenderState& st, std::string& out)
      : st(st), out_(&out), context_(context) {}

  enum class Interrupt : std::uint8_t { None, Break, Continue };

  RenderState& st;
  Interrupt interrupt = Interrupt::None;

  void render_block(const Block& b);
  // Renders `b` into a text of its own, as capture and ifchanged need.
  std::string render_to_string(const Block& b);

  void write(std::string_view s);
  void write_value(const Value& v);

  Value eval(const Expr& e);
  Value eval_pipeline(const Pipeline& p);
  bool eval_condition(const Condition& c);

  Value lookup(std::string_view name) const;
  void assign(const std::string& name, Value v) { globals_[name] = std::move(v); }
  void push_local(std::string name, Value v) {
    locals_.emplace_back(std::move(name), std::move(v));
  }
  void set_local(Value v) { locals_.back().second = std::move(v); }
  void pop_local() { locals_.pop_back(); }

  // Counters of increment/decrement, which live beside the context.
  std::int64_t& counter(const std::string& name);
  std::unordered_map<std::string, std::int64_t> cycles;
  std::unordered_map<std::string, std::int64_t> loop_offsets;
  std::string last_ifchanged;

 private:
  Value step(const Value& cur, const PathStep& s);
  bool compare(const Comparison& c);

  std::string* out_;
  const json& context_;
  std::vector<std::pair<std::string, Value>> locals_;
  TextMap<Value> globals_;
  TextMap<std::int64_t> counters_;
};

// Integer value of a loop attribute or range bound, as the language reads
// it: integers as they are, strings holding an integer, floats truncated.
// Fails the render otherwise.
std::int64_t to_integer(const Value& v, RenderState& st);

}  // namespace quenla::liquid
