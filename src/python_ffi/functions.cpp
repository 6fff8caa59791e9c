// The module functions: render_vlr3, render_vlr4 and render_vlr5, which
// render a prompt from a configuration dict, and parse_vision_generation,
// which returns a parsed vision output as plain dicts, lists, strs and ints.
// Tests: tests/python/test_functions.py.
#include <string>
#include <variant>

#include "parsing/vision.h"
#include "python_ffi/classes.h"
#include "python_ffi/to_json.h"
#include "templating/options.h"
#include "templating/render.h"

namespace quenla::python_ffi {

namespace {

namespace vision = parsing::vision;

// Builds the result dicts of a parsed vision output, counting the objects
// it makes (report_made_objects).
class VisionDicts {
 public:
  // Counts every object the builder tried to make, including those inside dicts that later failed.
  // parse_vision_generation reports this count whether or not the build succeeded.
  std::size_t made() const { return made_; }

  // Makes the segments list at its final length and fills it slot by slot. If a segment fails,
  // null is returned at once and the Ref frees the list, along with the items already set. The
  // outer {"segments": [...]} dict is built only after every segment succeeds.
  PyObject* generation(const vision::VisionGeneration& generation) {
    Ref segments(PyList_New(static_cast<Py_ssize_t>(generation.segments.size())));
    if (!segments) return nullptr;
    ++made_;
    for (std::size_t i = 0; i < generation.segments.size(); ++i) {
      PyObject* item = segment(generation.segments[i]);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(segments.get(), static_cast<Py_ssize_t>(i), item);
    }
    Ref dict(new_dict());
    // segments.release() passes the list to set_item, which owns it from then on, so the list is
    // freed there if the dict step fails.
    if (!dict || !set_item(dict.get(), "segments", segments.release())) return nullptr;
    return dict.release();
  }

 private:
  // The dict is counted before PyDict_New runs, so a failed allocation is still counted.
  PyObject* new_dict() {
    ++made_;
    return PyDict_New();
  }

  // Sets `key` of `dict` to `value` (a new reference, null after a failure).
  bool set_item(PyObject* dict, const char* key, PyObject* value) {
    // Ref takes the value so it is released on every path. PyDict_SetItemString adds its own
    // reference rather than taking this one, so the dict keeps the value after held drops. A null
    // value returns false without touching the dict, which lets callers pass a maker call directly
    // as the argument.
    Ref held(value);
    made_ += 2;  // the value and the key's str
    return held && PyDict_SetItemString(dict, key, held.get()) == 0;
  }

  // Maps the four corners to ints: a box with top left (1, 2) and bottom right (30, 40) gives
  // {"top_left_x": 1, "top_left_y": 2, "bottom_right_x": 30, "bottom_right_y": 40}. The || chain
  // stops at the first failure, so the later PyLong_FromLong calls are not made.
  PyObject* bbox(const vision::VisionBBox& box) {
    Ref dict(new_dict());
    if (!dict || !set_item(dict.get(), "top_left_x", PyLong_FromLong(box.top_left_x)) ||
        !set_item(dict.get(), "top_left_y", PyLong_FromLong(box.top_left_y)) ||
        !set_item(dict.get(), "bottom_right_x", PyLong_FromLong(box.bottom_right_x)) ||
        !set_item(dict.get(), "bottom_right_y", PyLong_FromLong(box.bottom_right_y))) {
      return nullptr;
    }
    return dict.release();
  }

  // "type", then each present field in the order bbox, description, title,
  // html; an absent field has no key.
  PyObject* element(const vision::VisionElement& element) {
    Ref dict(new_dict());
    if (!dict || !set_item(dict.get(), "type", new_str(element.type))) return nullptr;
    // bbox(*element.bbox) runs only when the optional holds a value. If it fails, its null result
    // reaches set_item, which returns false.
    if (element.bbox && !set_item(dict.get(), "bbox", bbox(*element.bbox))) return nullptr;
    if (element.description &&
        !set_item(dict.get(), "description", new_str(*element.description))) {
      return nullptr;
    }
    if (element.title && !set_item(dict.get(), "title", new_str(*element.title))) return nullptr;
    if (element.html && !set_item(dict.get(), "html", new_str(*element.html))) return nullptr;
    return dict.release();
  }

  // A segment counts as text when text() gives a non-null pointer; otherwise element() is
  // dereferenced. Text "Hi" gives {"type": "text", "text": "Hi"}, and a table element gives
  // {"type": "element", "element": {"type": "table", ...}}.
  PyObject* segment(const vision::VisionSegment& segment) {
    Ref dict(new_dict());
    if (!dict) return nullptr;
    if (const std::string* text = segment.text()) {
      if (!set_item(dict.get(), "type", new_str("text")) ||
          !set_item(dict.get(), "text", new_str(*text))) {
        return nullptr;
      }
    } else if (!set_item(dict.get(), "type", new_str("element")) ||
               !set_item(dict.get(), "element", element(*segment.element()))) {
      return nullptr;
    }
    return dict.release();
  }

  // Running total for report_made_objects. It starts at zero in each VisionDicts, which lives for
  // one call.
  std::size_t made_ = 0;
};

// A failure to build the result becomes ValueError with its text.
PyObject* as_value_error() {
  // Takes the pending error off the interpreter. When that error carries a value and its str()
  // succeeds, ValueError is raised with the same text, so a build failure reaches Python as the
  // same exception type as a parse error.
  PendingError error = fetch_error();
  Ref text(error.value ? PyObject_Str(error.value.get()) : nullptr);
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

PyObject* parse_vision_generation(PyObject*, Arg* args) {
  // Parsing finishes before any Python object is made. A parse error raises ValueError with the
  // parser's message and builds nothing.
  vision::VisionResult parsed = vision::parse_vision_generation(args[0].text);
  if (const auto* error = std::get_if<vision::VisionParseError>(&parsed)) {
    raise_error(PyExc_ValueError, error->message());
    return nullptr;
  }
  VisionDicts dicts;
  PyObject* result = dicts.generation(std::get<vision::VisionGeneration>(parsed));
  // The count is reported before the result is checked, so objects made by a failed build are
  // reported too.
  report_made_objects(dicts.made());
  return result != nullptr ? result : as_value_error();
}

// config -> JSON -> options record -> prompt. The prompt is returned whole,
// a NUL byte included.
template <auto Read, auto Render>
PyObject* render(PyObject*, Arg* args) {
  // Read and Render are function values fixed per row. Each returns a result that tests false on
  // failure and carries error(). The prefix "Invalid config: " also goes to to_json_argument, so a
  // dict that cannot become JSON and a config the reader rejects raise messages that start alike.
  json::JsonValue config;
  if (!to_json_argument(args[0].object, config, "Invalid config: ")) return nullptr;
  auto options = Read(config);
  if (!options) {
    raise_error(PyExc_ValueError, "Invalid config: " + options.error().text());
    return nullptr;
  }
  auto prompt = Render(*options);
  if (!prompt) {
    // Reader failures use error().text() under "Invalid config: ", while rendering failures use
    // error().display() under "Render error: ", so the prefix tells which stage failed.
    raise_error(PyExc_ValueError, "Render error: " + prompt.error().display());
    return nullptr;
  }
  return new_str(*prompt);
}

// Each function takes one required argument: a dict for the three renderers and a str for
// parse_vision_generation.
constexpr Param kConfig[] = {{"config", Conv::Dict}};
constexpr Param kText[] = {{"text", Conv::Text}};

// Doc pieces that the three render functions share.
#define QUENLA_LATER_KEYS                                                                  \
  "    * `response_prefix` (optional): Prefix for the response.\n"                         \
  "    * `json_schema` (optional): JSON schema for structured output.\n"                   \
  "    * `json_mode` (optional): Whether to enable JSON mode (default: false).\n"          \
  "    * `additional_template_fields` (optional): Additional fields to substitute in the " \
  "template.\n"                                                                            \
  "    * `escaped_special_tokens` (optional): Special tokens to escape in the output.\n"
// Takes the function name so the shared example calls render_vlr3, render_vlr4 or render_vlr5 by
// name. String-literal concatenation joins it into the surrounding docstring at compile time.
#define QUENLA_RETURNS_AND_EXAMPLE(function)                                              \
  "\n# Returns\n\nThe rendered prompt string.\n\n# Example\n\n```python\n"                \
  "prompt = " function                                                                    \
  "({\n"                                                                                  \
  "    \"messages\": [{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": " \
  "\"Hi\"}]}],\n"                                                                         \
  "})\n```"
#define QUENLA_COMMON_KEYS                                              \
  "    * `documents` (optional): Documents to include for grounding.\n" \
  "    * `available_tools` (optional): Tools available to the model.\n"

// Places the keys only render_vlr3 lists (safety_mode, citation_quality, reasoning_type,
// skip_preamble) between the shared key blocks, and pairs the VLR3 reader with the VLR3 renderer.
constexpr Method kRenderVlr3{
    "render_vlr3",
    nullptr,
    "render_vlr3(config)\n--\n\n"
    "Render a Velor 3 format prompt.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `config` - Dict with rendering options:\n"
    "    * `messages` (required): List of message dicts to include in the prompt.\n"
    "    * `dev_instruction` (optional): Developer instruction to include.\n" QUENLA_COMMON_KEYS
    "    * `safety_mode` (optional): Safety mode configuration.\n"
    "    * `citation_quality` (optional): Citation quality setting (default: \"on\").\n"
    "    * `reasoning_type` (optional): Reasoning/thinking mode configuration.\n"
    "    * `skip_preamble` (optional): Whether to skip the preamble section (default: "
    "false).\n" QUENLA_LATER_KEYS QUENLA_RETURNS_AND_EXAMPLE("render_vlr3"),
    kConfig,
    Borrow::None,
    Kind::Function,
    render<templating::read_render_vlr3_options, templating::render_vlr3>};

// Same pattern as render_vlr3, pairing the VLR4 options reader with render_vlr4.
constexpr Method kRenderVlr4{
    "render_vlr4",
    nullptr,
    "render_vlr4(config)\n--\n\n"
    "Render a Velor 4 format prompt.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `config` - Dict with rendering options:\n"
    "    * `messages` (required): List of message dicts to include in the prompt.\n"
    "    * `dev_instruction` (optional): Developer instruction to include.\n"
    "    * `platform_instruction` (optional): Platform instruction override.\n" QUENLA_COMMON_KEYS
    "    * `grounding` (optional): Grounding configuration (default: "
    "\"enabled\").\n" QUENLA_LATER_KEYS QUENLA_RETURNS_AND_EXAMPLE("render_vlr4"),
    kConfig,
    Borrow::None,
    Kind::Function,
    render<templating::read_render_vlr4_options, templating::render_vlr4>};

#undef QUENLA_COMMON_KEYS
#undef QUENLA_LATER_KEYS

// Reads its config with the VLR4 reader and renders with render_vlr5, which is why its docstring
// points to render_vlr4 for the config shape. The key-list macros are already undefined by this
// point, so this docstring cannot use them.
constexpr Method kRenderVlr5{
    "render_vlr5",
    nullptr,
    "render_vlr5(config)\n--\n\n"
    "Render a Velor 5 format prompt.\n"
    "\n"
    "VLR5 accepts the same configuration as VLR4 (see `render_vlr4`); the\n"
    "difference is the underlying Jinja template that is used.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `config` - Dict with rendering options (same shape as "
    "`render_vlr4`).\n" QUENLA_RETURNS_AND_EXAMPLE("render_vlr5"),
    kConfig,
    Borrow::None,
    Kind::Function,
    render<templating::read_render_vlr4_options, templating::render_vlr5>};

#undef QUENLA_RETURNS_AND_EXAMPLE

// Borrow::None, because a module function has no instance to borrow.
constexpr Method kParseVisionGeneration{
    "parse_vision_generation",
    nullptr,
    "parse_vision_generation(text)\n--\n\n"
    "Parse a complete parse-model generation with interleaved `[visual_element]` blocks.\n"
    "\n"
    "Unary only \u2014 pass the full generation text. Returns a dict with ordered\n"
    "`segments`, each of type \"text\" or \"element\".\n"
    "\n"
    "# Errors\n"
    "\n"
    "Raises `ValueError` on unclosed tags or invalid `bbox` fields.\n"
    "\n"
    "# Example\n"
    "\n"
    "```python\n"
    "out = parse_vision_generation(\n"
    "    \"[visual_element]\\ntype: table\\nbbox: 0,0,10,10\\n[/visual_element]\\nHi\"\n"
    ")\n"
    "assert out[\"segments\"][0][\"element\"][\"type\"] == \"table\"\n"
    "```",
    kText,
    Borrow::None,
    Kind::Function,
    parse_vision_generation};

}  // namespace

PyMethodDef* module_functions() {
  // Static so the returned pointer stays valid. module.cpp walks the table until it reaches the
  // row whose ml_name is null, so that sentinel must stay last.
  static PyMethodDef functions[] = {
      method_def<kRenderVlr3>(),      method_def<kRenderVlr4>(),
      method_def<kRenderVlr5>(),      method_def<kParseVisionGeneration>(),
      {nullptr, nullptr, 0, nullptr},
  };
  return functions;
}

}  // namespace quenla::python_ffi
