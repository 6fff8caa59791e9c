// The built-in filters, tests, global functions and methods of strings,
// lists and dicts.
// Tests: tests/differential/jinja/core.txt, tests/jinja/engine_test.cpp.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "jinja/environment.h"
#include "jinja/object.h"
#include "jinja/value.h"

namespace quenla::jinja {

class Renderer;

using BuiltinFilter = Value (*)(Renderer& r, const Value& input, CallArgs& args);
using BuiltinTest = bool (*)(Renderer& r, const Value& input, CallArgs& args);

struct FilterEntry {
  std::string_view name;
  BuiltinFilter fn = nullptr;
  FilterFunction custom;  // set for filters registered by the caller
  // Parameters after the filtered value, for checking the call as Python
  // would; arity -1 takes any arguments (the filter checks them itself).
  int arity = -1;
  std::array<std::string_view, 4> params{};
};

// Fails the render unless `args` fit the filter's parameters.
void check_filter_args(Renderer& r, const FilterEntry& f, const CallArgs& args);

struct TestEntry {
  std::string_view name;
  BuiltinTest fn;
};

// The argument at `index`, or else the keyword argument `name`, or null.
inline const Value* arg(const CallArgs& args, size_t index, std::string_view name) {
  if (index < args.positional.size()) return &args.positional[index];
  return args.kw(name);
}

const FilterEntry* find_builtin_filter(std::string_view name);
// `{{ x|upper }}` and `{{ x|lower }}` of ASCII text: writes what the filter
// `f` makes of `input` straight to the output, with the work and checks of
// making the string and then writing it, and returns true. False, having
// done nothing, for any other filter or input.
bool write_filtered(Renderer& r, const FilterEntry& f, const Value& input);
// `x|lower == 'text'` and `x|upper == 'text'` of ASCII text: whether what
// the filter `f` makes of `input` equals `text`, with the work and checks of
// making that string, but without it. None, having done nothing, for any
// other filter or input.
std::optional<bool> equals_filtered(Renderer& r, const FilterEntry& f, const Value& input,
                                    std::string_view text);
// Whether equals_filtered may compare in place for the filter `f`.
bool compares_in_place(const FilterEntry& f);
const TestEntry* find_test(std::string_view name);

// The global functions (range, namespace, dict, cycler, joiner).
bool lookup_global(std::string_view name, Value& out);

// Which kinds of value have a method `name`: a mask of these bits.
inline constexpr uint8_t kStringMethod = 1;
inline constexpr uint8_t kListMethod = 2;
inline constexpr uint8_t kMappingMethod = 4;
inline constexpr uint8_t kAnyMethod = 7;
uint8_t method_kinds(std::string_view name);

// Whether `self` (a string, list or mapping) has the method `name`.
bool has_method(const Value& self, std::string_view name);
// Calls the method `name` of `self`; requires has_method.
Value call_method(Renderer& r, const Value& self, std::string_view name, CallArgs& args);
// The method as a callable value (for `x.strip` without a call).
Value bound_method(const Value& self, std::string_view name);

}  // namespace quenla::jinja
