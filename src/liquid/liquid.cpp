// The front door: checks the context, parses, renders, and turns any
// internal fault into an error value.
#include "liquid/liquid.h"

#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "liquid/nodes.h"
#include "liquid/parser.h"
#include "liquid/renderer.h"
#include "liquid/template.h"

namespace quenla::liquid {
namespace {

// Finds an unsigned integer above the signed 64-bit range anywhere in the
// context, without recursion.
bool has_oversized_integer(const json& root) {
  std::vector<const json*> stack{&root};
  while (!stack.empty()) {
    const json* j = stack.back();
    stack.pop_back();
    if (j->is_number_unsigned() &&
        j->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return true;
    if (j->is_structured())
      for (const json& child : *j) stack.push_back(&child);
  }
  return false;
}

RenderResult failure(Error e) {
  RenderResult r;
  r.error = std::move(e);
  return r;
}

// A failure that lies in no part of the template.
RenderResult failure(std::string message) {
  return failure(make_error({}, std::move(message), {}));
}

}  // namespace

struct Template::Parsed {
  std::string_view source;
  Limits limits;
  Block tree;
  std::optional<Error> error;
};

Template::Template(std::string_view source, const Limits& limits)
    : parsed_(std::make_unique<Parsed>()) {
  parsed_->source = source;
  parsed_->limits = limits;
  try {
    parsed_->error = parse_template(source, parsed_->tree, limits);
  } catch (const std::bad_alloc&) {
    parsed_->error = make_error({}, "out of memory while rendering", {});
  } catch (const std::exception& e) {
    parsed_->error = make_error({}, std::string("internal error: ") + e.what(), {});
  }
}

Template::~Template() = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;

const std::optional<Error>& Template::error() const {
  return parsed_->error;
}

RenderResult Template::render(const json& context) const {
  try {
    static const json kEmpty = json::object();
    const json& ctx = context.is_object() ? context : kEmpty;
    if (has_oversized_integer(ctx))
      return failure("context integer out of range: integers must fit a signed 64-bit integer");
    RenderResult result;
    RenderState st(parsed_->limits, parsed_->source);
    Renderer r(ctx, st, result.output);
    r.render_block(parsed_->tree);
    if (st.failed()) return failure(std::move(*st.error));
    return result;
  } catch (const std::bad_alloc&) {
    return failure("out of memory while rendering");
  } catch (const std::exception& e) {
    return failure(std::string("internal error: ") + e.what());
  }
}

RenderResult render(std::string_view template_text, const json& context, const Limits& limits) {
  Template t(template_text, limits);
  if (t.error()) return failure(*t.error());
  return t.render(context);
}

}  // namespace quenla::liquid
