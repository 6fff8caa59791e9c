// The module functions: parse_vision_generation, which returns a parsed
// vision output as plain dicts, lists, strs and ints.
// Tests: tests/python/test_functions.py.
#include <string>
#include <variant>

#include "parsing/vision.h"
#include "python_ffi/classes.h"

namespace quenla::python_ffi {

namespace {

namespace vision = parsing::vision;

// Sets `key` of `dict` to `value` (a new reference, null after a failure).
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  Ref held(value);
  return held && PyDict_SetItemString(dict, key, held.get()) == 0;
}

PyObject* bbox_dict(const vision::VisionBBox& box) {
  Ref dict(PyDict_New());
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
PyObject* element_dict(const vision::VisionElement& element) {
  Ref dict(PyDict_New());
  if (!dict || !set_item(dict.get(), "type", new_str(element.type))) return nullptr;
  if (element.bbox && !set_item(dict.get(), "bbox", bbox_dict(*element.bbox))) return nullptr;
  if (element.description && !set_item(dict.get(), "description", new_str(*element.description))) {
    return nullptr;
  }
  if (element.title && !set_item(dict.get(), "title", new_str(*element.title))) return nullptr;
  if (element.html && !set_item(dict.get(), "html", new_str(*element.html))) return nullptr;
  return dict.release();
}

PyObject* segment_dict(const vision::VisionSegment& segment) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  if (const std::string* text = segment.text()) {
    if (!set_item(dict.get(), "type", new_str("text")) ||
        !set_item(dict.get(), "text", new_str(*text))) {
      return nullptr;
    }
  } else if (!set_item(dict.get(), "type", new_str("element")) ||
             !set_item(dict.get(), "element", element_dict(*segment.element()))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* generation_dict(const vision::VisionGeneration& generation) {
  Ref segments(PyList_New(static_cast<Py_ssize_t>(generation.segments.size())));
  if (!segments) return nullptr;
  for (std::size_t i = 0; i < generation.segments.size(); ++i) {
    PyObject* item = segment_dict(generation.segments[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(segments.get(), static_cast<Py_ssize_t>(i), item);
  }
  Ref dict(PyDict_New());
  if (!dict || !set_item(dict.get(), "segments", segments.release())) return nullptr;
  return dict.release();
}

// A failure to build the result becomes ValueError with its text.
PyObject* as_value_error() {
  PendingError error = fetch_error();
  Ref text(error.value ? PyObject_Str(error.value.get()) : nullptr);
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

PyObject* parse_vision_generation(PyObject*, Arg* args) {
  vision::VisionResult parsed = vision::parse_vision_generation(args[0].text);
  if (const auto* error = std::get_if<vision::VisionParseError>(&parsed)) {
    PyErr_SetString(PyExc_ValueError, error->message().c_str());
    return nullptr;
  }
  PyObject* result = generation_dict(std::get<vision::VisionGeneration>(parsed));
  return result != nullptr ? result : as_value_error();
}

constexpr Param kText[] = {{"text", Conv::Text}};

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
  static PyMethodDef functions[] = {
      method_def<kParseVisionGeneration>(),
      {nullptr, nullptr, 0, nullptr},
  };
  return functions;
}

}  // namespace quenla::python_ffi
