// A parsed template: its (normalised) source, the syntax tree that views it,
// its symbols and the filters it resolved. Made by parse_template
// (parser.cpp).
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <variant>
#include <vector>

#include "jinja/ast.h"
#include "jinja/builtins.h"
#include "jinja/environment.h"

namespace quenla::jinja {

class Template {
 public:
  // The text the tree views: `owned`, or the caller's text when it needs no
  // normalising and outlives the template (Environment::render).
  std::string owned;
  std::string_view source;
  // The name of every symbol (ast.h), by number.
  std::vector<std::string_view> symbols;
  // By symbol, whether the template binds it anywhere (a set, loop, with or
  // macro parameter target, a macro's name, or one the renderer binds): a
  // name it never binds is only ever the context's or a global, and no
  // scope needs searching for it.
  std::vector<uint8_t> bound;
  // Copies of the caller's filters that the template uses, by name.
  std::map<std::string_view, FilterEntry, std::less<>> custom_filters;
  std::pmr::monotonic_buffer_resource arena;
  Body body{};

  // A new node of the tree, zero-initialised, in the arena (see ast.h).
  template <class T>
  T* make() {
    return new (arena.allocate(sizeof(T), alignof(T))) T();
  }
  // A copy of `text` in the arena.
  std::string_view keep(std::string_view text) {
    char* kept = static_cast<char*>(arena.allocate(text.size() + 1, 1));
    std::memcpy(kept, text.data(), text.size());
    return {kept, text.size()};
  }
};

// Parses `source` with the environment's options and filters; the template
// keeps the text (normalised in place).
std::variant<std::shared_ptr<const Template>, Error> parse_template(std::string source,
                                                                    const Environment& env);
// The same for a text that the caller keeps alive as long as the template:
// the template views it, unless it needs normalising.
std::variant<std::shared_ptr<const Template>, Error> parse_borrowed_template(
    std::string_view source, const Environment& env);

}  // namespace quenla::jinja
