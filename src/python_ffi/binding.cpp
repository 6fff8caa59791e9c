// The binding layer: argument matching and conversion with their error
// texts, borrow guards, internal faults and class objects.
// Tests: tests/python/test_binding.py, tests/python/binding_test.cpp.
#include "python_ffi/binding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>

#include "python_ffi/classes.h"

namespace quenla::python_ffi {

namespace {

// Used when the fault message is null or empty.
constexpr const char* kFaultWithoutMessage = "internal fault in the zanthe_quenla library";

// The last resort when a fault cannot even be raised as a Python exception: a line on stderr, then
// the process ends.
[[noreturn]] void uncaught_fault() noexcept {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

// "PyFilterOptions.with_chunk_size()" or "render_vlr3()".
std::string callable_name(const Method& method) {
  // A method without an owner prints as a bare function name.
  std::string name;
  if (method.owner != nullptr) {
    name += method.owner;
    name += '.';
  }
  name += method.name;
  name += "()";
  return name;
}

void raise_type_error(const std::string& text) {
  raise_error(PyExc_TypeError, text);
}

std::string was_or_were(Py_ssize_t n) {
  return n == 1 ? "was" : "were";
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_names(const std::vector<const char*>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Exactly two names take " and "; with three or more, each name after the first takes ", "
    // except the last, which takes ", and ".
    if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    text += '\'';
    text += names[i];
    text += '\'';
  }
  return text;
}

// Matches the arguments to the parameters: out[i] is the (borrowed) value of
// parameter i, or null when it was not given.
bool match_arguments(const Method& method, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** out) {
  const std::size_t count = method.params.size();
  // `required` counts only the leading run of non-optional parameters; only these are checked as
  // missing.
  std::size_t required = 0;
  while (required < count && !method.params[required].optional) ++required;

  // Example: with 1 of 3 parameters required, 4 positional arguments give "takes from 1 to 3
  // positional arguments but 4 were given".
  if (static_cast<std::size_t>(nargs) > count) {
    std::string text = callable_name(method) + " takes ";
    if (required == count) {
      text += std::to_string(count);
    } else {
      text += "from " + std::to_string(required) + " to " + std::to_string(count);
    }
    text +=
        " positional arguments but " + std::to_string(nargs) + " " + was_or_were(nargs) + " given";
    raise_type_error(text);
    return false;
  }
  // Positional values are placed first, so a keyword that names an already filled parameter is
  // reported as a second value for it.
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

  // In the vectorcall layout the keyword values follow the positional ones in `args`, in the order
  // of `kwnames`.
  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &length);
    if (utf8 == nullptr) {
      // A name no parameter can have (a lone surrogate, say).
      PyErr_Clear();
      // %U formats the key object itself, since it has no UTF-8 form to copy.
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'",
                   callable_name(method).c_str(), key);
      return false;
    }
    const std::string_view name(utf8, static_cast<std::size_t>(length));
    std::size_t p = 0;
    while (p < count && name != method.params[p].name) ++p;
    if (p == count) {
      raise_type_error(callable_name(method) + " got an unexpected keyword argument '" +
                       std::string(name) + "'");
      return false;
    }
    // This check relies on `out` starting all null, which the caller's zero-filled array provides.
    if (out[p] != nullptr) {
      raise_type_error(callable_name(method) + " got multiple values for argument '" +
                       std::string(name) + "'");
      return false;
    }
    out[p] = args[nargs + k];
  }

  // Every missing required name is listed in one message, not just the first one.
  std::vector<const char*> missing;
  for (std::size_t p = 0; p < required; ++p) {
    if (out[p] == nullptr) missing.push_back(method.params[p].name);
  }
  if (!missing.empty()) {
    raise_type_error(callable_name(method) + " missing " + std::to_string(missing.size()) +
                     " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                     ": " + quoted_names(missing));
    return false;
  }
  return true;
}

bool is_numpy_bool(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  const std::string name = type_name(object);
  // The cheap name test runs first, so most types never reach the attribute lookup; any failed
  // lookup clears its error and counts as "not a numpy bool".
  if (name != "bool_" && name != "bool") return false;
  Ref module(PyObject_GetAttrString(type, "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  std::string_view module_name;
  if (!PyUnicode_Check(module.get()) || !text_of(module.get(), module_name)) {
    PyErr_Clear();
    return false;
  }
  return module_name == "numpy";
}

bool convert_text_list(PyObject* object, std::vector<std::string>& out) {
  // A str is itself a sequence of str, so it is refused explicitly instead of being split into
  // characters.
  if (PyUnicode_Check(object)) {
    raise_type_error("'str' object cannot be read as a list of str");
    return false;
  }
  const int sequence = is_sequence(object);
  // A negative result means the abc check raised, and that error stays set.
  if (sequence < 0) return false;
  if (sequence == 0) {
    raise_mismatch(object, "Sequence");
    return false;
  }
  // A list or tuple as it is; another sequence read through its own
  // __iter__ (or __len__ and __getitem__), completely, before anything else.
  // Whatever that code raises passes on unchanged, its text kept.
  Ref items = PyList_Check(object) || PyTuple_Check(object) ? Ref::borrow(object)
                                                            : Ref(PySequence_List(object));
  if (!items) return false;
  // The fast accessors are valid here because `items` is always a list or a tuple.
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::string_view text;
    if (!text_of(PySequence_Fast_GET_ITEM(items.get(), i), text)) return false;
    texts.emplace_back(text);
  }
  // `out` changes only when every item converted, so a failure halfway leaves it untouched.
  out = std::move(texts);
  return true;
}

// Converts one matched argument; false with the conversion's exception set.
bool convert(const Param& param, PyObject* object, Arg& out) {
  // An absent argument, or None for an optional one, leaves `present` false, and the body then
  // sees the Arg's defaults.
  if (object == nullptr || (param.optional && object == Py_None)) return true;
  switch (param.conv) {
    case Conv::Text:
      if (!text_of(object, out.text)) return false;
      break;
    case Conv::TextList:
      if (!convert_text_list(object, out.texts)) return false;
      break;
    case Conv::Bool:
      // Only True and False pass this test; an int such as 1 is refused with a mismatch unless it
      // is a numpy bool.
      if (PyBool_Check(object)) {
        out.flag = object == Py_True;
      } else if (is_numpy_bool(object)) {
        const int truth = PyObject_IsTrue(object);
        if (truth < 0) return false;
        out.flag = truth == 1;
      } else {
        raise_mismatch(object, "bool");
        return false;
      }
      break;
    case Conv::Size: {
      // Objects with `__index__` are accepted and a float raises TypeError; a negative value makes
      // the unsigned read raise OverflowError.
      Ref index(PyNumber_Index(object));
      if (!index) return false;
      const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
      if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
      out.size = value;
      break;
    }
    case Conv::Options:
      // The exact type is compared, so any other type fails; an error already pending is left in
      // place instead of being replaced by the mismatch.
      if (Py_TYPE(object) != class_object<parsing::FilterOptions>()) {
        if (!PyErr_Occurred()) raise_mismatch(object, "PyFilterOptions");
        return false;
      }
      if (!made_here(object)) return false;
      out.object = object;
      break;
    case Conv::Dict:
      if (!PyDict_Check(object)) {
        raise_mismatch(object, "dict");
        return false;
      }
      out.object = object;
      break;
    case Conv::Any:
      out.object = object;
      break;
  }
  // `present` is set only after a successful conversion.
  out.present = true;
  return true;
}

// A TypeError raised by the conversion of `name` becomes "argument '{name}':
// {its text}", keeping its cause; other exceptions pass unchanged.
void prefix_argument_error(const char* name) {
  PendingError error = fetch_error();
  // Only a TypeError carrying a value is rewritten; anything else is restored exactly as it was
  // fetched.
  if (error.type.get() != PyExc_TypeError || !error.value) {
    error.restore();
    return;
  }
  Ref text(PyObject_Str(error.value.get()));
  // If str() itself fails, its exception is the one left set.
  if (!text) return;
  Ref cause(PyException_GetCause(error.value.get()));
  // Example: "'int' object cannot be cast as 'str'" becomes "argument 'text': 'int' object cannot
  // be cast as 'str'". The new error is fetched again so that the old cause can be attached to it.
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
  if (!cause) return;
  PendingError prefixed = fetch_error();
  // SetCause steals the reference, hence `release()`.
  if (prefixed.value) PyException_SetCause(prefixed.value.get(), cause.release());
  prefixed.restore();
}

// The copy and pickle protocols (`__reduce_ex__`, `__reduce__`) of every
// class: an instance's value cannot be rebuilt from outside.
PyObject* refuse_pickling(PyObject* self, PyObject*) {
  // Both pickle and copy reach this function, so each raises TypeError.
  PyErr_Format(PyExc_TypeError, "cannot pickle '%s' object", Py_TYPE(self)->tp_name);
  return nullptr;
}

#ifdef PYPY_VERSION
// PyPy's emulation ignores the missing flags, so its classes would accept
// subclasses and instances; these stand in for the flags.
PyObject* refuse_instantiation(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
  return nullptr;
}

// Called as the new subclass's __init_subclass__: `cls` is the subclass, and
// the final class it derives from is its base.
PyObject* refuse_subclass(PyObject* cls, PyObject*, PyObject*) {
  const PyTypeObject* subclass = reinterpret_cast<PyTypeObject*>(cls);
  // A class without a base names itself in the message.
  const PyTypeObject* base = subclass->tp_base != nullptr ? subclass->tp_base : subclass;
  PyErr_Format(PyExc_TypeError, "type '%s' is not an acceptable base type", base->tp_name);
  return nullptr;
}

// An instance method or attribute getter as PyPy's class dict holds it: a
// function whose receiver comes as its first argument, calling the row it
// stands for. The function's own row carries the name and the doc.
struct PyPyRow {
  // Its `ml_meth` is the trampoline, and the capsule holding this row arrives as its self
  // argument.
  PyMethodDef function;
  PyMethodDef method{};                 // an instance method's row, or
  const PyGetSetDef* getset = nullptr;  // an attribute's getter
  PyTypeObject* type = nullptr;
};
constexpr const char* kPyPyRowName = "zanthe_quenla row";

// The row of a function's capsule, once the receiver is known to be an
// instance of the row's class; null with TypeError set otherwise.
const PyPyRow* row_for(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) {
  // The name check makes a capsule of another kind return null with an error set.
  const auto* row = static_cast<const PyPyRow*>(PyCapsule_GetPointer(capsule, kPyPyRowName));
  if (row == nullptr) return nullptr;
  // Without any argument there is no receiver to check.
  if (nargs < 1) {
    PyErr_Format(PyExc_TypeError, "descriptor '%s' of '%s' object needs an argument",
                 row->function.ml_name, row->type->tp_name);
    return nullptr;
  }
  if (!PyObject_TypeCheck(args[0], row->type)) {
    PyErr_Format(PyExc_TypeError, "descriptor '%s' for '%s' objects doesn't apply to a '%s' object",
                 row->function.ml_name, row->type->tp_name, Py_TYPE(args[0])->tp_name);
    return nullptr;
  }
  return row;
}

using FastWithKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

PyObject* call_pypy_method(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  const PyPyRow* row = row_for(capsule, args, nargs);
  if (row == nullptr) return nullptr;
  const PyMethodDef& method = row->method;
  // `given` counts the arguments after the receiver, keywords included.
  const Py_ssize_t given = nargs - 1 + (kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames));
  // Fastcall rows do their own matching, so the keywords pass through to them unchanged.
  if (method.ml_flags & METH_FASTCALL) {
    return reinterpret_cast<FastWithKeywords>(reinterpret_cast<void (*)()>(method.ml_meth))(
        args[0], args + 1, nargs - 1, kwnames);
  }
  if (method.ml_flags & METH_NOARGS) {
    if (given != 0) {
      PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", method.ml_name, given);
      return nullptr;
    }
    return method.ml_meth(args[0], nullptr);
  }
  // METH_O
  if (given != 1 || nargs != 2) {
    PyErr_Format(PyExc_TypeError, "%s() takes exactly one argument (%zd given)", method.ml_name,
                 given);
    return nullptr;
  }
  return method.ml_meth(args[0], args[1]);
}

PyObject* call_pypy_getter(PyObject* capsule, PyObject* self) {
  // The instance is checked against the row's class in the same way as a method receiver.
  const PyPyRow* row = row_for(capsule, &self, 1);
  if (row == nullptr) return nullptr;
  return row->getset->get(self, row->getset->closure);
}

// Rows and functions live as long as their classes, for the whole process.
std::deque<PyPyRow>& pypy_rows() {
  // A deque keeps the address of each row while more are appended, which matters because capsules
  // and function rows point into it.
  static std::deque<PyPyRow> rows;
  return rows;
}

// A function of the class dict that calls `row`.
Ref pypy_function(PyPyRow& row) {
  // The capsule has no destructor, since the row outlives every function.
  Ref capsule(PyCapsule_New(&row, kPyPyRowName, nullptr));
  if (!capsule) return Ref();
  return Ref(PyCFunction_NewEx(&row.function, capsule.get(), nullptr));
}

bool add_pypy_method(PyObject* dict, PyTypeObject* type, const PyMethodDef& method) {
  PyPyRow& row = pypy_rows().emplace_back();
  row.function = {method.ml_name,
                  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_pypy_method)),
                  METH_FASTCALL | METH_KEYWORDS, method.ml_doc};
  row.method = method;
  row.type = type;
  Ref function = pypy_function(row);
  if (!function) return false;
  // Wrapping the function as an instance method makes lookup on an instance bind it, so the
  // receiver arrives as `args[0]`.
  Ref bound(PyInstanceMethod_New(function.get()));
  return bound && PyDict_SetItemString(dict, method.ml_name, bound.get()) == 0;
}

bool add_pypy_property(PyObject* dict, PyTypeObject* type, const PyGetSetDef& getset) {
  PyPyRow& row = pypy_rows().emplace_back();
  row.function = {getset.name, call_pypy_getter, METH_O, nullptr};
  row.getset = &getset;
  row.type = type;
  Ref getter = pypy_function(row);
  if (!getter) return false;
  // property(getter, None, None, doc) is read-only; the "z" format passes a null doc as None.
  Ref property(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyProperty_Type), "OOOz",
                                     getter.get(), Py_None, Py_None, getset.doc));
  return property && PyDict_SetItemString(dict, getset.name, property.get()) == 0;
}

// The class dict before readying: `__slots__ = ()`, the instance methods
// and the properties. `static_rows` receives the rows that stay in the
// method table (static and class methods).
Ref pypy_class_dict(PyTypeObject* type, const std::vector<PyMethodDef>& rows,
                    const PyGetSetDef* getset, std::vector<PyMethodDef>& static_rows) {
  Ref dict(PyDict_New());
  Ref no_slots(PyTuple_New(0));
  // An empty `__slots__` leaves instances without a `__dict__`.
  if (!dict || !no_slots || PyDict_SetItemString(dict.get(), "__slots__", no_slots.get()) < 0) {
    return Ref();
  }
  for (const PyMethodDef& method : rows) {
    // Static and class methods stay in the method table instead of going into the dict.
    if (method.ml_flags & (METH_STATIC | METH_CLASS)) {
      static_rows.push_back(method);
    } else if (!add_pypy_method(dict.get(), type, method)) {
      return Ref();
    }
  }
  // The getset table ends at the entry whose name is null.
  for (const PyGetSetDef* g = getset; g != nullptr && g->name != nullptr; ++g) {
    if (!add_pypy_property(dict.get(), type, *g)) return Ref();
  }
  return dict;
}
#endif

}  // namespace

// ---- Internal faults ----

PyObject* internal_fault_class() noexcept {
  // The class is created once and cached; if creation fails, the pointer stays null and the next
  // call tries again.
  static PyObject* fault_class = nullptr;
  if (fault_class == nullptr) {
    fault_class = PyErr_NewExceptionWithDoc(
        "zanthe_quenla.InternalFault",
        "A broken invariant inside the zanthe_quenla library. Derives from BaseException,\n"
        "so that handlers of Exception do not swallow it.",
        PyExc_BaseException, nullptr);
  }
  return fault_class;
}

void raise_internal_fault(const char* message) noexcept {
  try {
    PyObject* fault_class = internal_fault_class();
    if (fault_class == nullptr) uncaught_fault();
    const char* text = message != nullptr && message[0] != '\0' ? message : kFaultWithoutMessage;
    // "replace" keeps invalid UTF-8 in the message from failing the decode.
    Ref value(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace"));
    if (!value) uncaught_fault();
    PyErr_SetObject(fault_class, value.get());
  } catch (...) {
    uncaught_fault();
  }
}

PendingError fetch_error() noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing makes `value` an exception instance, which callers such as prefix_argument_error
  // need for its cause.
  PyErr_NormalizeException(&type, &value, &traceback);
  return {Ref(type), Ref(value), Ref(traceback)};
}

// ---- Instances ----

bool made_here(PyObject* self) noexcept {
  // The instance's marker must equal kMadeHere; any other value raises TypeError.
  if (reinterpret_cast<Instance*>(self)->made == kMadeHere) return true;
  PyErr_Format(PyExc_TypeError, "'%s' object was not made by zanthe_quenla and cannot be used",
               Py_TYPE(self)->tp_name);
  return false;
}

void report_made_objects(std::size_t count) noexcept {
#ifdef PYPY_VERSION
  // PyPy takes this as memory pressure on its collector (pymem.h).
  constexpr std::size_t kBytesPerObject = 64;
  // Each made object is reported as 64 bytes; e.g. 10 objects report 640.
  PyTraceMalloc_Track(0, 0, count * kBytesPerObject);
#else
  (void)count;
#endif
}

// ---- Borrow flags ----

BorrowGuard::BorrowGuard(PyObject* self, Borrow kind) noexcept {
  // With no kind or no object, no flag is taken, and the destructor releases nothing.
  if (kind == Borrow::None || self == nullptr) return;
  if (!made_here(self)) {
    ok_ = false;
    return;
  }
  BorrowFlag& flag = reinterpret_cast<Instance*>(self)->borrow;
  // `flag_` is set only when the borrow succeeds, so the destructor releases exactly what was
  // taken.
  if (kind == Borrow::Shared ? flag.try_shared() : flag.try_exclusive()) {
    flag_ = &flag;
    kind_ = kind;
    return;
  }
  ok_ = false;
  PyErr_SetString(PyExc_RuntimeError,
                  kind == Borrow::Shared ? "Already mutably borrowed" : "Already borrowed");
}

BorrowGuard::~BorrowGuard() {
  if (flag_ == nullptr) return;
  if (kind_ == Borrow::Shared) {
    flag_->release_shared();
  } else {
    flag_->release_exclusive();
  }
}

// ---- Calls ----

PyObject* invoke(const Method& method, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    // The array starts zero-filled, which the duplicate and missing checks in match_arguments rely
    // on.
    PyObject* matched[kMaxParams] = {};
    if (!match_arguments(method, args, nargs, kwnames, matched)) return nullptr;
    // The order is: match arguments, then borrow, then convert, then run the body. The guard lives
    // until the lambda returns, so the flag is held through conversion and the body.
    BorrowGuard borrow(self, method.borrow);
    if (!borrow.ok()) return nullptr;
    Arg converted[kMaxParams];
    for (std::size_t i = 0; i < method.params.size(); ++i) {
      if (!convert(method.params[i], matched[i], converted[i])) {
        prefix_argument_error(method.params[i].name);
        return nullptr;
      }
    }
    // `converted[i]` belongs to parameter i, the same index as in `method.params`.
    return method.body(self, converted);
  });
}

PyObject* invoke_new(const Method& method, PyTypeObject* type, PyObject* args,
                     PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    std::vector<PyObject*> values;
    // The tp_new tuple and dict are rebuilt into the vectorcall layout: positional values, then
    // keyword values, with a tuple of their names.
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < nargs; ++i) values.push_back(PyTuple_GET_ITEM(args, i));
    Ref names;
    if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
      names = Ref(PyTuple_New(PyDict_Size(kwargs)));
      if (!names) return nullptr;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      Py_ssize_t pos = 0;
      Py_ssize_t k = 0;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        // SET_ITEM steals a reference, so the borrowed key gets its own. The values stay borrowed
        // from the dict for the duration of the call.
        Py_INCREF(key);
        PyTuple_SET_ITEM(names.get(), k++, key);
        values.push_back(value);
      }
    }
    // The type itself is passed where `invoke` expects the receiver.
    return invoke(method, reinterpret_cast<PyObject*>(type), values.data(), nargs, names.get());
  });
}

// ---- Conversions ----

namespace {

// A text attribute of the object's type, or `fallback` when it has none.
std::string type_attribute(PyObject* object, const char* attribute, const char* fallback) {
  // The attribute is read from the type; if it is missing or is not a str, the error is cleared
  // and `fallback` is returned.
  Ref value(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), attribute));
  std::string_view text;
  if (!value || !PyUnicode_Check(value.get()) || !text_of(value.get(), text)) {
    PyErr_Clear();
    return fallback;
  }
  return std::string(text);
}

}  // namespace

std::string type_name(PyObject* object) {
  return type_attribute(object, "__name__", Py_TYPE(object)->tp_name);
}

std::string type_qualname(PyObject* object) {
  return type_attribute(object, "__qualname__", Py_TYPE(object)->tp_name);
}

std::string mismatch_text(PyObject* object, const char* expected) {
  return "'" + type_name(object) + "' object cannot be cast as '" + expected + "'";
}

void raise_mismatch(PyObject* object, const char* expected) noexcept {
  try {
    raise_type_error(mismatch_text(object, expected));
  } catch (...) {
    // Any C++ exception while the message is built is reported as a MemoryError.
    PyErr_NoMemory();
  }
}

bool text_of(PyObject* object, std::string_view& out) noexcept {
  if (!PyUnicode_Check(object)) {
    raise_mismatch(object, "str");
    return false;
  }
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &length);
  // This fails on a str with lone surrogates. Otherwise the view points into the object's own
  // UTF-8 buffer and is valid only while the object lives.
  if (utf8 == nullptr) return false;
  out = std::string_view(utf8, static_cast<std::size_t>(length));
  return true;
}

namespace {

int is_instance_of_abc(PyObject* object, const char* abc_name) noexcept {
  // Returns -1 with an error set when the import or the lookup fails; otherwise it returns
  // IsInstance's 1, 0 or -1.
  Ref abc(PyImport_ImportModule("collections.abc"));
  if (!abc) return -1;
  Ref abc_class(PyObject_GetAttrString(abc.get(), abc_name));
  if (!abc_class) return -1;
  return PyObject_IsInstance(object, abc_class.get());
}

}  // namespace

int is_sequence(PyObject* object) noexcept {
  // Lists and tuples skip the abc check.
  if (PyList_Check(object) || PyTuple_Check(object)) return 1;
  return is_instance_of_abc(object, "Sequence");
}

int is_mapping(PyObject* object) noexcept {
  if (PyDict_Check(object)) return 1;
  return is_instance_of_abc(object, "Mapping");
}

PyObject* new_str(std::string_view text) noexcept {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

void raise_error(PyObject* type, std::string_view text) noexcept {
  // "replace" substitutes invalid bytes; if decoding still fails, its own error stays set in place
  // of the intended one.
  Ref value(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (value) PyErr_SetObject(type, value.get());
}

PyObject* new_int(std::uint64_t value) noexcept {
  return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
}

// ---- Class objects ----

namespace {

// A new method table; tables live as long as their classes, for the whole
// process.
std::vector<PyMethodDef>& new_table() {
  // A deque keeps each table at a fixed address while more tables are added, since `tp_methods`
  // points into it.
  static std::deque<std::vector<PyMethodDef>> tables;
  return tables.emplace_back();
}

// The methods of a class: its own rows, then the rows every class shares.
std::vector<PyMethodDef> method_rows(const PyMethodDef* own) {
  std::vector<PyMethodDef> rows;
  // The class's own table ends at its first row with a null name.
  for (const PyMethodDef* m = own; m != nullptr && m->ml_name != nullptr; ++m) rows.push_back(*m);
  rows.push_back({"__reduce_ex__", refuse_pickling, METH_O, nullptr});
  rows.push_back({"__reduce__", refuse_pickling, METH_NOARGS, nullptr});
#ifdef PYPY_VERSION
  // Called as the new subclass's __init_subclass__.
  rows.push_back({"__init_subclass__",
                  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(refuse_subclass)),
                  METH_VARARGS | METH_KEYWORDS | METH_CLASS, nullptr});
#endif
  return rows;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject* make_class(PyTypeObject& storage, const ClassSpec& spec) noexcept {
  try {
    // Every field except the header starts zeroed, so each slot left unset stays empty.
    storage = PyTypeObject{PyVarObject_HEAD_INIT(nullptr, 0)};
    storage.tp_name = spec.name;
    storage.tp_doc = spec.doc;
    storage.tp_basicsize = spec.basicsize;
    storage.tp_itemsize = 0;
    // No Py_TPFLAGS_BASETYPE (final), no Py_TPFLAGS_HAVE_GC; no dict or weak
    // reference offsets.
    storage.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE |
                       (spec.construct == nullptr ? Py_TPFLAGS_DISALLOW_INSTANTIATION : 0);
    storage.tp_dealloc = spec.dealloc;
    storage.tp_new = spec.construct;
    storage.tp_repr = spec.repr;
    const std::vector<PyMethodDef> rows = method_rows(spec.methods);
    std::vector<PyMethodDef>& table = new_table();
#ifdef PYPY_VERSION
    if (storage.tp_new == nullptr) storage.tp_new = refuse_instantiation;
    Ref dict = pypy_class_dict(&storage, rows, spec.getset, table);
    if (!dict) return nullptr;
    // The class takes the dict's reference.
    storage.tp_dict = dict.release();  // the class keeps it
#else
    // Here the method rows and the getset table are used directly.
    table = rows;
    storage.tp_getset = spec.getset;
#endif
    // The null row ends the table. The table is not resized after this point, so `data()` stays
    // valid.
    table.push_back({nullptr, nullptr, 0, nullptr});
    storage.tp_methods = table.data();
    // If readying fails, null is returned with Python's error set.
    if (PyType_Ready(&storage) < 0) return nullptr;
    return &storage;
  } catch (const std::bad_alloc&) {
    // A failed allocation while the rows are built becomes a MemoryError.
    PyErr_NoMemory();
    return nullptr;
  }
}
#pragma GCC diagnostic pop

}  // namespace quenla::python_ffi
