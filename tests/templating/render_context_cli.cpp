// Shows what a render call hands to its template engine, for tests that
// render the same template and context with other engines:
//
//   render_context_cli FORMAT OPTIONS_FILE
//
// FORMAT is 3, 4 or 5; OPTIONS_FILE holds the rendering options as JSON, as
// the Python module's render functions take them. Prints one JSON object:
//   {"engine": "liquid" | "jinja",
//    "template_file": the built-in text's name, or null for a caller's text,
//    "template": the template text,
//    "context": the template context,
//    "prompt": what this library renders from them}
// and exits 0; or prints {"error": TEXT} and exits 1, TEXT being
// "Invalid config: ..." or "Render error: ..." as the Python module words it.
// The Jinja context expects a `tojson` filter that writes the canonical JSON
// text: members in their order, ", " and ": " between them, no other white
// space, non-ASCII characters as they are.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "json/json.h"
#include "json/object_builder.h"
#include "templating/render.h"

namespace {

namespace json = quenla::json;
namespace tpl = quenla::templating;

int print(const json::JsonValue& value, int exit_code) {
  std::cout << json::write_json(value).value() << "\n";
  return exit_code;
}

int fail(std::string text) {
  json::JsonValue out = json::JsonValue::object();
  out["error"] = std::move(text);
  return print(out, 1);
}

template <class Read, class Plan>
int show(const json::JsonValue& input, Read read, Plan plan_of) {
  auto options = read(input);
  if (!options) return fail("Invalid config: " + options.error().text());
  auto plan = plan_of(*options);
  if (!plan) return fail("Render error: " + plan.error().display());
  auto prompt = tpl::render_plan(*plan);
  if (!prompt) return fail("Render error: " + prompt.error().display());
  json::JsonValue out = json::JsonValue::object();
  json::ObjectBuilder members(out);
  members.insert("engine", plan->engine == tpl::TemplateEngine::Jinja ? "jinja" : "liquid");
  members.insert("template_file", plan->template_file.empty()
                                      ? json::JsonValue()
                                      : json::JsonValue(std::string(plan->template_file)));
  members.insert("template", std::string(plan->template_text));
  members.insert("context", plan->context);
  members.insert("prompt", std::move(prompt).value());
  return print(out, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: render_context_cli 3|4|5 OPTIONS_FILE\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto input = json::parse_json(text.str());
  if (!input) return fail("the options file is not JSON: " + input.error().message);
  const std::string format = argv[1];
  if (format == "3")
    return show(*input, tpl::read_render_vlr3_options, tpl::build_render_plan_vlr3);
  if (format == "4")
    return show(*input, tpl::read_render_vlr4_options, tpl::build_render_plan_vlr4);
  if (format == "5")
    return show(*input, tpl::read_render_vlr4_options, tpl::build_render_plan_vlr5);
  std::cerr << "the format is 3, 4 or 5\n";
  return 2;
}
