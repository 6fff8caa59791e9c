// The binding layer of the zanthe_quenla module, on the raw C API: class
// objects, per-object borrow flags, argument matching and conversion, and
// the containment of internal faults. Every method, constructor, getter and
// function of the module goes through it, so the texts of its errors are the
// same everywhere.
//
// A method is one row (`Method`): its name, its doc (text signature first),
// its parameters with their conversions, the borrow it takes of its receiver,
// and its body. `method_def<row>()` turns the row into the interpreter's
// method entry; the body receives the converted arguments:
//
//   constexpr Param kSizeParam[] = {{"size", Conv::Size}};
//   constexpr Method kWithChunkSize{"with_chunk_size", "PyFilterOptions", kDoc, kSizeParam,
//                                   Borrow::Shared, Kind::Instance, with_chunk_size_body};
//   static PyMethodDef table[] = {method_def<kWithChunkSize>(), ..., {}};
//
// Everything here runs with the interpreter lock held and never releases it.
// Tests: tests/python/ (the module's behaviour) and tests/python/binding_test.cpp
// (internal faults).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python_ffi/python.h"

namespace quenla::python_ffi {

// ---- Internal faults ----

// The class of the internal-fault exception, made on first use: it derives
// from BaseException directly, so that `except Exception` does not swallow a
// broken invariant of the library. Null with an exception set on failure.
PyObject* internal_fault_class() noexcept;

// Raises the internal-fault exception with `message`, or with a fixed text
// when the fault carries none (null or empty). Should raising fail in turn,
// the process ends with "uncaught panic at ffi boundary".
void raise_internal_fault(const char* message) noexcept;

// Runs `body` (which returns a new reference, or null with an exception set)
// and turns any C++ exception that leaves it into the internal-fault
// exception.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& fault) {
    raise_internal_fault(fault.what());
  } catch (...) {
    raise_internal_fault(nullptr);
  }
  return nullptr;
}

// The pending exception, normalised, taken over from the interpreter (whose
// error indicator is then clear).
struct PendingError {
  Ref type;
  Ref value;
  Ref traceback;
  // Sets it as the pending exception again.
  void restore() noexcept { PyErr_Restore(type.release(), value.release(), traceback.release()); }
};
PendingError fetch_error() noexcept;

// ---- Borrow flags ----

// Any number of shared borrows, or one exclusive borrow. Each borrow lasts
// exactly as long as the call that took it.
class BorrowFlag {
 public:
  bool try_shared() noexcept {
    std::int32_t state = state_.load(std::memory_order_relaxed);
    do {
      if (state < 0) return false;
    } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire));
    return true;
  }
  void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }
  bool try_exclusive() noexcept {
    std::int32_t expected = 0;
    return state_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
  }
  void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::int32_t> state_{0};  // > 0: shared count; -1: exclusive
};

// The start of every instance of the module's classes.
struct Instance {
  PyObject_HEAD BorrowFlag borrow;
  // kMadeHere once the module's own code has built the instance's value.
  // PyPy lets `object.__new__` make an instance without it: such an object
  // holds no value, and every access to it is refused.
  std::uint64_t made;
};

inline constexpr std::uint64_t kMadeHere = 0x5175656e6c614f4bULL;

// True when the module's own code made `self` (an instance of one of its
// classes) and it holds a value. Otherwise false, with TypeError "'{class}'
// object was not made by zanthe_quenla and cannot be used" set.
bool made_here(PyObject* self) noexcept;

// An instance that holds one library value, built in place.
template <class T>
struct Box : Instance {
  T value;
};

template <class T>
T& value_of(PyObject* self) noexcept {
  return static_cast<Box<T>*>(reinterpret_cast<Instance*>(self))->value;
}

enum class Borrow : std::uint8_t { None, Shared, Exclusive };

// Holds a borrow of an instance for the scope. `ok()` is false, with
// RuntimeError "Already mutably borrowed" (shared) or "Already borrowed"
// (exclusive) set, when the flag refused it, and with made_here's TypeError
// when the instance holds no value.
class BorrowGuard {
 public:
  BorrowGuard(PyObject* self, Borrow kind) noexcept;
  ~BorrowGuard();
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  bool ok() const noexcept { return ok_; }

 private:
  BorrowFlag* flag_ = nullptr;
  Borrow kind_ = Borrow::None;
  bool ok_ = true;
};

// ---- Arguments ----

// How an argument becomes a library value.
enum class Conv : std::uint8_t {
  Text,      // str -> its UTF-8 text
  TextList,  // a sequence of str, not a str itself -> list of texts
  Bool,      // True/False (and NumPy's boolean scalars) -> bool
  Size,      // an integer index 0..2^64-1 -> unsigned size
  Options,   // a PyFilterOptions instance (borrowed)
  Dict,      // a dict or an instance of a dict subclass (borrowed)
  Any,       // any object (borrowed); the body converts it
};

struct Param {
  const char* name;
  Conv conv;
  bool optional = false;  // default None; optional parameters come last
};

// One converted argument; the field of the parameter's conversion is set.
struct Arg {
  bool present = false;   // false: an optional parameter absent or None
  std::string_view text;  // Text: views the str's UTF-8, valid during the call
  std::vector<std::string> texts;
  bool flag = false;
  std::uint64_t size = 0;
  PyObject* object = nullptr;  // Options, Dict, Any: borrowed for the call
};

inline constexpr std::size_t kMaxParams = 4;

enum class Kind : std::uint8_t {
  Instance,  // receives the instance
  Static,    // a static method: no receiver
  Function,  // a module function (receives the module)
  New,       // a constructor: receives the class object
};

struct Method {
  const char* name;
  const char* owner;  // the class name for errors; null for module functions
  const char* doc;    // begins with the text signature, "--" and an empty line
  std::span<const Param> params;
  Borrow borrow;
  Kind kind;
  // Returns a new reference, or null with an exception set. May throw:
  // the exception becomes the internal-fault exception.
  PyObject* (*body)(PyObject* self, Arg* args);
};

// Runs a row: matches the arguments to its parameters, takes the borrow,
// converts the arguments in parameter order, runs the body. `args` holds
// `nargs` positional values followed by the values of the keywords named in
// `kwnames` (the vectorcall layout).
PyObject* invoke(const Method& method, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames) noexcept;

// The same for a constructor called with a tuple and a dict.
PyObject* invoke_new(const Method& method, PyTypeObject* type, PyObject* args,
                     PyObject* kwargs) noexcept;

template <const Method& M>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return invoke(M, M.kind == Kind::Static ? nullptr : self, args, nargs, kwnames);
}

template <const Method& M>
PyObject* noargs_entry(PyObject* self, PyObject*) {
  return invoke(M, M.kind == Kind::Static ? nullptr : self, nullptr, 0, nullptr);
}

template <const Method& M>
PyObject* new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return invoke_new(M, type, args, kwargs);
}

// The interpreter's entry for a row: without parameters the no-arguments
// convention, else the fast-call convention with keywords.
template <const Method& M>
PyMethodDef method_def() {
  const int static_flag = M.kind == Kind::Static ? METH_STATIC : 0;
  if (M.params.empty()) {
    return {M.name, noargs_entry<M>, METH_NOARGS | static_flag, M.doc};
  }
  return {M.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fastcall_entry<M>)),
          METH_FASTCALL | METH_KEYWORDS | static_flag, M.doc};
}

// ---- Conversions shared with the bodies ----

// TypeError "'{type name}' object cannot be cast as '{expected}'".
void raise_mismatch(PyObject* object, const char* expected) noexcept;
// The same text, returned.
std::string mismatch_text(PyObject* object, const char* expected);
// The type's __name__ / __qualname__ (empty when unavailable).
std::string type_name(PyObject* object);
std::string type_qualname(PyObject* object);

// str -> UTF-8 view (valid while the str lives). False with TypeError (the
// mismatch text) or the interpreter's encoding error set.
bool text_of(PyObject* object, std::string_view& out) noexcept;

// True for list and tuple, else isinstance(object, collections.abc.Sequence)
// (resp. Mapping). -1 with an exception set when the check itself fails.
int is_sequence(PyObject* object) noexcept;
int is_mapping(PyObject* object) noexcept;

// New Python values; null with an exception set on failure.
PyObject* new_str(std::string_view text) noexcept;
PyObject* new_int(std::uint64_t value) noexcept;

// Raises `type` with `text` as its message: the whole text, NUL bytes
// included, with each ill-formed UTF-8 sequence read as U+FFFD (an error
// text may quote a caller's bytes).
void raise_error(PyObject* type, std::string_view text) noexcept;

// ---- Class objects ----

struct ClassSpec {
  const char* name;  // the bare class name
  const char* doc;   // with a text signature when the class has a constructor
  Py_ssize_t basicsize;
  destructor dealloc;
  newfunc construct;     // null: the class cannot be instantiated from Python
  reprfunc repr;         // null: the interpreter's default
  PyMethodDef* methods;  // null or ending with an empty entry
  PyGetSetDef* getset;   // null or ending with an empty entry
};

// Fills `storage` (a zeroed type object of static storage) from `spec` and
// readies it: base object, final, no __dict__, no weak references, no
// cyclic GC, and copying and pickling refused ("cannot pickle '{class}'
// object") whatever the interpreter. Null with an exception set on failure
// (then `storage` may be readied again later).
//
// Under PyPy, whose C-API emulation ignores the missing flags and drops the
// docs and text signatures of method and getset descriptors, the class dict
// is filled before the class is readied: `__slots__ = ()`, each instance
// method as a function bound like a Python method (its receiver checked),
// each attribute as a `property`; and `__init_subclass__` refuses
// subclasses.
PyTypeObject* make_class(PyTypeObject& storage, const ClassSpec& spec) noexcept;

// The spec of the class that holds a T; classes.h declares one per class.
template <class T>
ClassSpec class_spec();

// The class object of a library type: made on first use, kept for the life
// of the process.
template <class T>
PyTypeObject* class_object() noexcept {
  static PyTypeObject storage{};
  static PyTypeObject* ready = nullptr;
  if (ready == nullptr) ready = make_class(storage, class_spec<T>());
  return ready;
}

// A new instance of T's class holding `value` (moved in), with a fresh
// borrow flag. Null with an exception set on failure.
template <class T>
PyObject* wrap(T&& value) {
  PyTypeObject* type = class_object<std::remove_cvref_t<T>>();
  if (type == nullptr) return nullptr;
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* box = static_cast<Box<std::remove_cvref_t<T>>*>(reinterpret_cast<Instance*>(self));
  box->made = 0;
  new (&box->borrow) BorrowFlag();
  try {
    new (&box->value) std::remove_cvref_t<T>(std::forward<T>(value));
  } catch (...) {
    type->tp_free(self);
    throw;
  }
  box->made = kMadeHere;
  return self;
}

// The deallocator of Box<T>; an instance without a value is only freed.
template <class T>
void dealloc_box(PyObject* self) {
  auto* box = static_cast<Box<T>*>(reinterpret_cast<Instance*>(self));
  if (box->made == kMadeHere) {
    box->made = 0;
    box->value.~T();
    box->borrow.~BorrowFlag();
  }
  Py_TYPE(self)->tp_free(self);
}

// PyPy's collector does not see the memory of the objects that C code makes
// through its C-API emulation, so when one call makes many of them (a parsed
// vision output) they pile up between its collections: gigabytes after
// 150,000 parses of 40-element outputs, all of it freed by gc.collect().
// Reporting them keeps its collections in step. Does nothing under CPython,
// whose reference counts free them at once.
void report_made_objects(std::size_t count) noexcept;

}  // namespace quenla::python_ffi
