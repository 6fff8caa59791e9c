// The module initialiser: builds the module once per process and registers
// its five classes and its functions, in that order, each first appended to
// __all__ and then set as an attribute. A later call (a second import after
// the module was removed from sys.modules) returns the same module object.
// Tests: tests/python/test_module.py.
#include "python_ffi/classes.h"

namespace quenla::python_ffi {

namespace {

PyObject* class_reference(PyTypeObject* type) {
  Py_XINCREF(type);
  return reinterpret_cast<PyObject*>(type);
}

// Appends `name` to the module's __all__ (made when missing), then sets the
// attribute. Takes over `value`.
bool add(PyObject* module, const char* name, PyObject* value) {
  Ref held(value);
  if (!held) return false;
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Ref(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  Ref text(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
  return PyObject_SetAttrString(module, name, held.get()) == 0;
}

PyObject* create_module() {
  static PyModuleDef definition = {
      PyModuleDef_HEAD_INIT, "zanthe_quenla", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  Ref module(PyModule_Create(&definition));
  if (!module) return nullptr;
  // PyPy leaves an empty doc unset; the module's doc is the empty string.
  Ref doc(PyUnicode_FromString(""));
  if (!doc || PyObject_SetAttrString(module.get(), "__doc__", doc.get()) < 0) return nullptr;

  if (!add(module.get(), "PyFilterOptions",
           class_reference(class_object<parsing::FilterOptions>())) ||
      !add(module.get(), "PyFilter", class_reference(class_object<FilterState>())) ||
      !add(module.get(), "AccumulatedToolCall",
           class_reference(class_object<parsing::AccumulatedToolCall>())) ||
      !add(module.get(), "FilterAggregatedResult",
           class_reference(class_object<parsing::FilterAggregatedResult>())) ||
      !add(module.get(), "SearchQueryDelta",
           class_reference(class_object<parsing::SearchQueryDelta>()))) {
    return nullptr;
  }
  Ref module_name(PyUnicode_FromString("zanthe_quenla"));
  if (!module_name) return nullptr;
  for (PyMethodDef* def = module_functions(); def->ml_name != nullptr; ++def) {
    if (!add(module.get(), def->ml_name, PyCFunction_NewEx(def, module.get(), module_name.get()))) {
      return nullptr;
    }
  }
  return module.release();
}

}  // namespace

}  // namespace quenla::python_ffi

// The caller (the interpreter's import) holds the interpreter lock.
PyMODINIT_FUNC PyInit_zanthe_quenla() {
  using namespace quenla::python_ffi;
  static PyObject* cached = nullptr;
  return guarded([]() -> PyObject* {
    if (cached == nullptr) {
      cached = create_module();
      if (cached == nullptr) return nullptr;
    }
    Py_INCREF(cached);
    return cached;
  });
}
