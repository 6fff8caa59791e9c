// Internal faults at the Python boundary, through an embedded CPython: a C++
// exception leaving a method becomes the module's internal-fault exception
// (a BaseException, not an Exception), with the fault's text or a fixed one,
// and the exclusive borrow it held is released.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "python_ffi/binding.h"

PyMODINIT_FUNC PyInit_zanthe_quenla();

namespace quenla::python_ffi {
namespace {

class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    PyImport_AppendInittab("zanthe_quenla", PyInit_zanthe_quenla);
    Py_Initialize();
  }
};

const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// Fetches the pending exception: its class and its text.
std::pair<PyObject*, std::string> take_error() {
  PendingError error = fetch_error();
  Ref text(PyObject_Str(error.value.get()));
  return {error.type.release(), PyUnicode_AsUTF8(text.get())};
}

TEST(InternalFault, ExceptionsBecomeTheFaultClass) {
  struct Case {
    void (*fault)();
    std::string text;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("index out of range"); }, "index out of range"},
      {[] { throw std::runtime_error(""); }, "internal fault in the zanthe_quenla library"},
      {[] { throw 42; }, "internal fault in the zanthe_quenla library"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guarded([&]() -> PyObject* {
                c.fault();
                return nullptr;
              }),
              nullptr);
    auto [type, text] = take_error();
    Ref held_type(type);
    EXPECT_EQ(type, internal_fault_class());
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(PyObject_IsSubclass(type, PyExc_BaseException), 1);
    EXPECT_EQ(PyObject_IsSubclass(type, PyExc_Exception), 0);
  }
}

PyObject* throwing_body(PyObject*, Arg*) { throw std::logic_error("broken invariant"); }

constexpr Param kToken[] = {{"decoded_token", Conv::Text}};
constexpr Method kThrowing{"write_decoded", "PyFilter", "", kToken, Borrow::Exclusive,
                           Kind::Instance, throwing_body};

TEST(InternalFault, ReleasesTheExclusiveBorrow) {
  Ref module(PyImport_ImportModule("zanthe_quenla"));
  ASSERT_TRUE(module);
  Ref filter_class(PyObject_GetAttrString(module.get(), "PyFilter"));
  Ref filter(PyObject_CallMethod(filter_class.get(), "vlr4", nullptr));
  ASSERT_TRUE(filter);

  Ref token(PyUnicode_FromString("<|START_RESPONSE|>"));
  PyObject* args[] = {token.get()};
  EXPECT_EQ(invoke(kThrowing, filter.get(), args, 1, nullptr), nullptr);
  auto [type, text] = take_error();
  Ref held_type(type);
  EXPECT_EQ(type, internal_fault_class());
  EXPECT_EQ(text, "broken invariant");

  // The filter is usable again: the write that faulted took no effect here.
  Ref result(PyObject_CallMethod(filter.get(), "write_decoded", "s", "<|START_RESPONSE|>Hi"));
  ASSERT_TRUE(result) << take_error().second;
  Ref content(PyObject_GetAttrString(result.get(), "content"));
  EXPECT_STREQ(PyUnicode_AsUTF8(content.get()), "Hi");
}

}  // namespace
}  // namespace quenla::python_ffi
