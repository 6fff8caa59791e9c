// Python values to JSON values: one recursive walk with a depth limit, so a
// deep or self-containing container is refused, never a stack overflow.
// Tests: tests/python/test_to_json.py.
#include "python_ffi/to_json.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "json/object_builder.h"
#include "python_ffi/binding.h"

namespace quenla::python_ffi {

namespace {

using json::JsonValue;

constexpr std::size_t kMaxPythonDepth = 128;

class Walk {
 public:
  explicit Walk(std::string& message) : message_(message) {}

  ToJson value(PyObject* object, JsonValue& out) {
    if (object == Py_None) {
      out = nullptr;
      return ToJson::Ok;
    }
    if (PyBool_Check(object)) {
      out = object == Py_True;
      return ToJson::Ok;
    }
    if (PyLong_Check(object)) return integer(object, out);
    if (PyList_Check(object) || PyTuple_Check(object)) return list_or_tuple(object, out);
    if (PyDict_Check(object)) return dict(object, out);
    if (PyUnicode_Check(object)) {
      std::string_view text;
      if (!text_of(object, text)) return ToJson::PythonError;
      out = std::string(text);
      return ToJson::Ok;
    }
    if (PyBytes_Check(object) || PyByteArray_Check(object)) return unsupported(object);
    if (PyFloat_Check(object)) {
      const double d = PyFloat_AS_DOUBLE(object);
      if (std::isfinite(d)) {
        out = d;
      } else {
        out = nullptr;
      }
      return ToJson::Ok;
    }
    if (PyAnySet_Check(object)) return iterable(object, out);
    const int sequence = is_sequence(object);
    if (sequence < 0) return ToJson::PythonError;
    if (sequence == 1) return iterable(object, out);
    const int mapping = is_mapping(object);
    if (mapping < 0) return ToJson::PythonError;
    if (mapping == 1) return other_mapping(object, out);
    return unsupported(object);
  }

 private:
  ToJson refuse(std::string message) {
    message_ = std::move(message);
    return ToJson::Refused;
  }

  ToJson unsupported(PyObject* object) {
    return refuse("unsupported type " + type_qualname(object));
  }

  // Every container goes one level deeper. Each level costs several C
  // frames of the interpreter besides ours (PyPy's emulation calls are
  // deep), so the limit is lower than the JSON parser's; configurations are
  // a few levels deep.
  bool enter() { return ++depth_ <= kMaxPythonDepth; }

  ToJson integer(PyObject* object, JsonValue& out) {
    const unsigned long long u = PyLong_AsUnsignedLongLong(object);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      out = static_cast<std::uint64_t>(u);
      return ToJson::Ok;
    }
    PyErr_Clear();
    const long long i = PyLong_AsLongLong(object);
    if (!(i == -1 && PyErr_Occurred())) {
      out = static_cast<std::int64_t>(i);
      return ToJson::Ok;
    }
    PyErr_Clear();
    return refuse("JSON number out of range");
  }

  ToJson list_or_tuple(PyObject* object, JsonValue& out) {
    if (!enter()) return refuse("recursion limit exceeded");
    out = JsonValue::array();
    auto& array = out.get_ref<JsonValue::array_t&>();
    // The size is read again on every step, and a list item through the
    // checked call: converting an item may run Python code that changes a
    // list (and PyPy's view of a list may lag behind such a change).
    const bool is_list = PyList_Check(object);
    for (Py_ssize_t i = 0; i < (is_list ? PyList_Size(object) : PyTuple_GET_SIZE(object)); ++i) {
      Ref item = Ref::borrow(is_list ? PyList_GetItem(object, i) : PyTuple_GET_ITEM(object, i));
      if (!item) return ToJson::PythonError;
      array.emplace_back();
      const ToJson status = value(item.get(), array.back());
      if (status != ToJson::Ok) return status;
    }
    --depth_;
    return ToJson::Ok;
  }

  ToJson iterable(PyObject* object, JsonValue& out) {
    if (!enter()) return refuse("recursion limit exceeded");
    Ref iterator(PyObject_GetIter(object));
    if (!iterator) return ToJson::PythonError;
    out = JsonValue::array();
    auto& array = out.get_ref<JsonValue::array_t&>();
    while (Ref item{PyIter_Next(iterator.get())}) {
      array.emplace_back();
      const ToJson status = value(item.get(), array.back());
      if (status != ToJson::Ok) return status;
    }
    if (PyErr_Occurred()) return ToJson::PythonError;
    --depth_;
    return ToJson::Ok;
  }

  // One member; the key must be a str.
  ToJson member(json::ObjectBuilder& builder, PyObject* key, PyObject* item) {
    if (!PyUnicode_Check(key)) return refuse("unexpected type: " + mismatch_text(key, "str"));
    std::string_view name;
    if (!text_of(key, name)) return ToJson::PythonError;
    JsonValue& slot = builder.slot(std::string(name));
    return value(item, slot);
  }

  // Members in the order that iteration gives. An exact dict, or a subclass
  // that keeps dict's `items` and `__iter__`, is read from a snapshot of its
  // items: converting a value may run Python code that changes the dict, and
  // walking a dict that changes is an error (PyPy's emulation ends the
  // process on it). A subclass with its own `items` (OrderedDict under
  // CPython) is read through it; one with only its own `__iter__`, by its
  // keys, each value through `__getitem__`.
  ToJson dict(PyObject* object, JsonValue& out) {
    if (!PyDict_CheckExact(object)) {
      const int own_items = overrides_dict(object, "items");
      if (own_items < 0) return ToJson::PythonError;
      if (own_items == 1) return other_mapping(object, out);
      const int own_iter = overrides_dict(object, "__iter__");
      if (own_iter < 0) return ToJson::PythonError;
      if (own_iter == 1) return keyed_mapping(object, out);
    }
    if (!enter()) return refuse("recursion limit exceeded");
    Ref items(PyDict_Items(object));
    if (!items) return ToJson::PythonError;
    out = JsonValue::object();
    json::ObjectBuilder builder(out);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      const ToJson status = member(builder, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
      if (status != ToJson::Ok) return status;
    }
    --depth_;
    return ToJson::Ok;
  }

  // 1 when the dict subclass of `object` defines `name` itself (or inherits
  // it from a class other than dict), 0 when it has dict's; -1 with an
  // exception set.
  static int overrides_dict(PyObject* object, const char* name) {
    Ref key(PyUnicode_InternFromString(name));
    if (!key) return -1;
    return _PyType_Lookup(Py_TYPE(object), key.get()) != _PyType_Lookup(&PyDict_Type, key.get());
  }

  // The keys that iteration gives, read completely first; each value through
  // `__getitem__`.
  ToJson keyed_mapping(PyObject* object, JsonValue& out) {
    if (!enter()) return refuse("recursion limit exceeded");
    Ref keys(PySequence_List(object));
    if (!keys) return ToJson::PythonError;
    out = JsonValue::object();
    json::ObjectBuilder builder(out);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
      PyObject* key = PyList_GET_ITEM(keys.get(), i);
      Ref item(PyObject_GetItem(object, key));
      if (!item) return ToJson::PythonError;
      const ToJson status = member(builder, key, item.get());
      if (status != ToJson::Ok) return status;
    }
    --depth_;
    return ToJson::Ok;
  }

  ToJson other_mapping(PyObject* object, JsonValue& out) {
    if (!enter()) return refuse("recursion limit exceeded");
    Ref listed(PyMapping_Items(object));
    if (!listed) return ToJson::PythonError;
    Ref items(PySequence_Fast(listed.get(), "items() did not return a sequence"));
    if (!items) return ToJson::PythonError;
    out = JsonValue::object();
    json::ObjectBuilder builder(out);
    // items() may hand out a list that converting a value changes: the size
    // is read again on every step, and the pair held while it is converted.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
      Ref pair = Ref::borrow(PySequence_Fast_GET_ITEM(items.get(), i));
      if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
        return refuse("unsupported type " + type_qualname(object));
      }
      const ToJson status =
          member(builder, PyTuple_GET_ITEM(pair.get(), 0), PyTuple_GET_ITEM(pair.get(), 1));
      if (status != ToJson::Ok) return status;
    }
    --depth_;
    return ToJson::Ok;
  }

  std::string& message_;
  std::size_t depth_ = 0;
};

}  // namespace

ToJson to_json(PyObject* object, json::JsonValue& out, std::string& message) {
  return Walk(message).value(object, out);
}

bool to_json_argument(PyObject* object, json::JsonValue& out, const std::string& prefix) {
  std::string message;
  const ToJson status = to_json(object, out, message);
  if (status == ToJson::Ok) return true;
  if (status == ToJson::Refused) {
    raise_error(PyExc_ValueError, prefix + message);
    return false;
  }
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  PendingError error = fetch_error();
  Ref text(PyObject_Str(error.value.get()));
  std::string_view reason;
  if (!text || !text_of(text.get(), reason)) return false;
  raise_error(PyExc_ValueError, prefix + std::string(reason));
  PendingError wrapped = fetch_error();
  PyException_SetCause(wrapped.value.get(), error.value.release());
  wrapped.restore();
  return false;
}

}  // namespace quenla::python_ffi
