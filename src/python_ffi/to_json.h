// Python values to JSON values, for the render configuration and the
// message history: None, bool (before int), int, list and tuple, dict, str,
// float, set and frozenset, then any other Sequence or Mapping. bytes,
// bytearray and every other type are refused.
// Tests: tests/python/test_to_json.py.
#pragma once

#include <string>

#include "json/json.h"
#include "python_ffi/python.h"

namespace quenla::python_ffi {

enum class ToJson {
  Ok,
  Refused,      // `message` holds the converter's text
  PythonError,  // Python code run by the walk raised; the exception is set
};

// Converts `object` into `out`. Refusals: "JSON number out of range" (an int
// outside -2^63..2^64-1), "unexpected type: '{}' object cannot be cast as
// 'str'" (a mapping key that is not a str), "unsupported type {qualified
// name}", and "recursion limit exceeded" past 128 nested containers. An
// exception raised while the walk runs Python code (a
// sequence's __iter__, a str that cannot be encoded as UTF-8) is left set.
ToJson to_json(PyObject* object, json::JsonValue& out, std::string& message);

// to_json for an argument: a failure raises ValueError with `prefix` and the
// converter's message, or with the text of the Exception that Python code
// raised during the walk (kept as the cause). Exceptions that are not
// Exceptions (KeyboardInterrupt, the internal-fault exception) pass
// unchanged. False after a failure.
bool to_json_argument(PyObject* object, json::JsonValue& out, const std::string& prefix);

}  // namespace quenla::python_ffi
