// The public front door: see environment.h. Turns template errors into Error
// values; internal faults and running out of memory pass to the caller.
#include "jinja/environment.h"

#include <algorithm>
#include <variant>

#include "jinja/builtins.h"
#include "jinja/renderer.h"
#include "jinja/template.h"

namespace quenla::jinja {

// Keeps custom filters, host globals and parsed templates in maps keyed by name, and renders
// either a stored template or one parsed on the spot. Each render runs a Renderer that writes into
// one string. Template errors thrown while rendering become Error values placed in the source, and
// a std::length_error becomes an unplaced limit error; any other exception reaches the caller.
// Global lookup tries the host's entries first and then the built-in ones.
Environment::Environment() = default;
Environment::~Environment() = default;

void Environment::add_filter(std::string name, FilterFunction fn) {
  custom_filters_[std::move(name)] = std::move(fn);
}

const FilterFunction* Environment::custom_filter(std::string_view name) const {
  auto it = custom_filters_.find(name);
  return it == custom_filters_.end() ? nullptr : &it->second;
}

void Environment::add_global_function(std::string name, GlobalFunction fn) {
  // `name` is not moved here because the function's label below still needs it.
  Global& g = globals_[name];
  g.function = std::make_unique<Function>("<function " + name + ">",
                                          [fn = std::move(fn)](Renderer& r, CallArgs& args) {
                                            // The host's error message becomes a render failure,
                                            // so the host's own text ends the render.
                                            CallResult result = fn(args);
                                            if (!result.ok()) r.fail(result.error());
                                            return result.value();
                                          });
  // Drops any value that an earlier add_global_value left under this name.
  g.value = Json();
}

void Environment::add_global_value(std::string name, Json value) {
  Global& g = globals_[std::move(name)];
  // Drops a function registered earlier under this name, since find_global picks the function
  // whenever one is set.
  g.function.reset();
  g.value = std::move(value);
}

bool Environment::find_global(std::string_view name, Value& out) const {
  auto it = globals_.find(name);
  // Host globals shadow the built-in ones; lookup_global only sees names the host never
  // registered.
  if (it == globals_.end()) return lookup_global(name, out);
  out = it->second.function ? Value::borrowed_object(it->second.function.get())
                            : Value::json(it->second.value);
  return true;
}

std::optional<Error> Environment::add_template(std::string name, std::string source) {
  auto parsed = parse_template(std::move(source), *this);
  // On a syntax error templates_ is untouched, so an earlier template of the same name stays.
  if (auto* error = std::get_if<Error>(&parsed)) return *error;
  templates_[std::move(name)] = std::get<0>(std::move(parsed));
  return std::nullopt;
}

bool Environment::has_template(std::string_view name) const {
  return templates_.find(name) != templates_.end();
}

namespace {

RenderResult run(const Template& t, const Environment& env, const Value& context) {
  std::string out;
  try {
    // Room for the template's text and as much again as half of it: chat
    // templates write most of their text, and the messages on top.
    out.reserve(std::min(t.source.size() + t.source.size() / 2, env.limits.max_string_bytes));
    Renderer(t, env, context, out).render();
  } catch (const TemplateError& e) {
    // `out` is dropped with the error, so a failed render returns no partial text.
    return Err(make_error(t.source, e.message, e.offset, e.length));
  } catch (const std::length_error&) {
    // A string or container past its maximum size: a limit, not a fault.
    return Err(Error{
        util::unplaced_template_error("a value grew too large while rendering the template")});
  }
  return out;
}

}  // namespace

RenderResult Environment::render_template(std::string_view name, const Value& context) const {
  auto it = templates_.find(name);
  if (it == templates_.end())
    return Err(Error{util::unplaced_template_error("template not found: " + std::string(name))});
  return run(*it->second, *this, context);
}

RenderResult Environment::render(std::string_view source, const Value& context) const {
  auto parsed = parse_borrowed_template(source, *this);
  if (auto* error = std::get_if<Error>(&parsed)) return Err(std::move(*error));
  return run(*std::get<0>(parsed), *this, context);
}

RenderResult Environment::render_template(std::string_view name, const Json& context) const {
  return render_template(name, Value::json(context));
}

RenderResult Environment::render(std::string_view source, const Json& context) const {
  return render(source, Value::json(context));
}

}  // namespace quenla::jinja
