// The Python C API as this module uses it: the one include of Python.h, an
// owning reference, and the few flags that one of the two interpreters we
// build for (CPython 3.11 and PyPy 3.9) lacks.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

// PyPy's C-API emulation has neither flag; the binding layer gives their
// effect another way there (binding.cpp, make_class).
#ifndef Py_TPFLAGS_DISALLOW_INSTANTIATION
#define Py_TPFLAGS_DISALLOW_INSTANTIATION 0
#endif
#ifndef Py_TPFLAGS_IMMUTABLETYPE
#define Py_TPFLAGS_IMMUTABLETYPE 0
#endif

namespace quenla::python_ffi {

// Owns one reference (or none). Every function of this module holds the
// interpreter lock, so releasing in a destructor is always allowed.
class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (null allowed).
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  // A new reference to a borrowed object.
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const noexcept { return object_; }
  // Hands the reference to the caller.
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace quenla::python_ffi
