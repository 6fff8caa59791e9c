// The front door: parses, checks the context and renders. Template errors
// are values; internal faults and running out of memory pass to the caller.
#include "liquid/liquid.h"

#include "liquid/parser.h"
#include "liquid/renderer.h"
#include "liquid/template.h"

namespace quenla::liquid {

// Parsed keeps the parse error beside the parsed template, so constructing a Template never fails:
// callers check error() before rendering.
struct Template::Parsed : ParsedTemplate {
  std::optional<Error> error;
};

Template::Template(std::string_view source, const Limits& limits)
    : parsed_(std::make_unique<Parsed>()) {
  // parse_template fills *parsed_ in place and returns its syntax error, if there is one.
  parsed_->error = parse_template(source, limits, *parsed_);
}

Template::~Template() = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;

const std::optional<Error>& Template::error() const {
  return parsed_->error;
}

Error context_integer_error() {
  return make_error({}, "context integer out of range: integers must fit a signed 64-bit integer",
                    {});
}

// The integer check runs before from_json, so a context number above the signed 64-bit range ends
// the render with this error before any conversion.
RenderResult Template::render(const json& context) const {
  if (has_oversized_integer(context)) return Err(context_integer_error());
  return render(Value::from_json(context));
}

RenderResult Template::render(const Value& context) const {
  std::string output;
  // Each render builds its own RenderState and output string, so renders of one Template do not
  // share counters or errors.
  RenderState st(parsed_->limits, parsed_->source);
  Renderer r(*parsed_, context, st, output);
  r.render_block(parsed_->root);
  // On failure, whatever output was written is dropped and only the error is returned.
  if (st.failed()) return Err(std::move(*st.error));
  return output;
}

// The template is parsed before the context is looked at, so a syntax error is reported ahead of
// an oversized context integer.
RenderResult render(std::string_view template_text, const json& context, const Limits& limits) {
  const Template t(template_text, limits);
  if (t.error()) return Err(*t.error());
  return t.render(context);
}

RenderResult render(std::string_view template_text, const Value& context, const Limits& limits) {
  const Template t(template_text, limits);
  if (t.error()) return Err(*t.error());
  return t.render(context);
}

}  // namespace quenla::liquid
