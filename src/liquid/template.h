// A parsed template that can be rendered more than once. The engine's entry
// point (liquid.h) parses and renders in one call; this splits the two
// stages for the benchmarks, which time them apart.
// Tests: tests/liquid/liquid_test.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "liquid/liquid.h"

namespace quenla::liquid {

class Template {
 public:
  // Parses `source`, which must outlive the Template; error() tells whether
  // it parsed.
  explicit Template(std::string_view source, const Limits& limits = {});
  ~Template();
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;

  const std::optional<Error>& error() const;

  // Renders the parsed template, as liquid::render does after its parse.
  // Requires that it parsed. A template may be rendered by several threads
  // at once: a render only reads it.
  RenderResult render(const nlohmann::ordered_json& context) const;
  RenderResult render(const Value& context) const;

  struct Parsed;

 private:
  std::unique_ptr<Parsed> parsed_;
};

}  // namespace quenla::liquid
