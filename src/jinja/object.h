// Objects of the Jinja engine that are not plain data: namespaces, loop
// records, cyclers and everything callable (macros, globals, bound methods).
// Tests: tests/jinja/engine_test.cpp, tests/differential/jinja/core.txt.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/value.h"

namespace quenla::jinja {

class Renderer;

// Objects made by a render are counted like other cells (value.h); those of
// an environment and the built-in globals are held borrowed.
class Object : public Cell {
 public:
  enum class Kind : uint8_t { Namespace, Callable, Loop, Cycler };
  explicit Object(Kind kind) : Cell(Cell::Type::Object), kind_(kind) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;
  // What the object is, read without a virtual call: the renderer reads a
  // loop's attributes in place.
  Kind kind() const { return kind_; }
  // Appends Python's repr(); `depth` is the nesting level of the value being
  // printed (see append_repr_at).
  virtual void repr(std::string& out, int depth) const = 0;
  // Sets `out` and returns true when the object has the attribute.
  virtual bool get_attr(std::string_view name, Value& out) {
    (void)name;
    (void)out;
    return false;
  }
  virtual bool callable() const { return false; }
  // Calls the object; errors are raised through the renderer.
  virtual Value call(Renderer& r, CallArgs& args);
  // Calls the object and writes its result to the renderer's output, when
  // it can do so without making the result a value first (a macro); false
  // when it does not, having done nothing.
  virtual bool call_into(Renderer& r, CallArgs& args) {
    (void)r;
    (void)args;
    return false;
  }

 private:
  Kind kind_;
};

// A function called from templates as `name(...)`: the built-in globals and
// the host's. `repr` is what printing it shows.
class Function : public Object {
 public:
  using Fn = std::function<Value(Renderer& r, CallArgs& args)>;
  Function(std::string repr, Fn fn)
      : Object(Kind::Callable), repr_(std::move(repr)), fn_(std::move(fn)) {}
  void repr(std::string& out, int) const override { out += repr_; }
  bool callable() const override { return true; }
  Value call(Renderer& r, CallArgs& args) override { return fn_(r, args); }

 private:
  std::string repr_;
  Fn fn_;
};

// The mutable attribute store made by namespace().
class Namespace : public Object {
 public:
  Namespace() : Object(Kind::Namespace) {}
  void repr(std::string& out, int depth) const override;
  bool get_attr(std::string_view name, Value& out) override;
  void set(std::string_view name, Value v);
  // The attribute `name`, or null.
  Value* slot(std::string_view name);
  Dict attrs;
};

}  // namespace quenla::jinja
