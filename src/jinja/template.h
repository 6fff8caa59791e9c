// A parsed template: its (normalised) source, the syntax tree that views it,
// and the filters it resolved. Made by parse_template (parser.cpp).
#pragma once

#include <deque>
#include <memory>
#include <memory_resource>
#include <string>
#include <variant>

#include "jinja/ast.h"
#include "jinja/builtins.h"
#include "jinja/environment.h"

namespace quenla::jinja {

class Template {
 public:
  std::string source;
  std::deque<std::string> strings;         // decoded string literals
  std::deque<FilterEntry> custom_filters;  // copies of the caller's filters
  std::pmr::monotonic_buffer_resource arena;
  Body body{&arena};

  // A new node of the tree, in the arena (see ast.h).
  template <class T>
  T* make() {
    return new (arena.allocate(sizeof(T), alignof(T))) T(&arena);
  }
};

// Parses `source` with the environment's options and filters.
std::variant<std::shared_ptr<const Template>, Error> parse_template(std::string_view source,
                                                                    const Environment& env);

}  // namespace quenla::jinja
