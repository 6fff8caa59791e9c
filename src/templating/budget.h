// What one render may spend: the engines' limits, in proportion to the size
// of the context it renders.
//
// The engines' default limits stop runaway templates (loops in loops, macro
// recursion, strings doubled in a loop) after about a second of work, which
// a large but valid request would also meet: a conversation of 100,000
// messages or 32 MiB of text needs several times the default work budget.
// So each render gets the engine's defaults as a base, plus an allowance per
// byte and per item of its context; a template over a small context fails
// exactly where it would with the defaults, and one over a large context
// may spend work in proportion to it.
//
// Tests: tests/templating/budget_test.cpp.
#pragma once

#include <cstdint>

#include "jinja/environment.h"
#include "jinja/value.h"
#include "json/json.h"
#include "liquid/liquid.h"

namespace quenla::templating {

// The size of a context as a template sees it: the bytes of every string and
// object key, and the count of every array element and object member, each
// counted wherever it stands.
struct ContextSize {
  std::uint64_t bytes = 0;
  std::uint64_t items = 0;
};

// The size of `context`, walked to any depth without recursion.
ContextSize measure_context(const json::JsonValue& context);
// The same for a context of the Liquid engine's values.
ContextSize measure_context(const liquid::Value& context);
// The same for a context of the Jinja engine's values (JSON views counted
// as the JSON they show).
ContextSize measure_context(const jinja::Value& context);

// The limits of a render whose context has `size`: the engine's defaults,
// with the work budget and the loop count raised by the allowance.
liquid::Limits liquid_limits(ContextSize size);
jinja::Limits jinja_limits(ContextSize size);

}  // namespace quenla::templating
