// The Python module's argument conversion, in an embedded CPython: nested
// Python values built from the fuzzer's bytes (dicts with keys of any type,
// sets, bytes, NaN and infinities, huge ints, subclasses, user-defined
// sequences and mappings, containers that hold themselves or change while
// they are read, deep nesting, and callers' objects whose __iter__,
// __getitem__, __len__ or items() change their container or raise) go to
// render_vlr3/4/5 as the configuration, to
// PyFilterOptions.with_message_history as messages and documents, and to a
// list parameter (with_inclusive_stops, PyFilter.process_full or
// classify_content_chunks). The conversions return their value or raise
// ValueError or TypeError; a list parameter may also pass on what the
// caller's code raised, as long as it is an Exception. Any other exception
// (the internal-fault one among them), a crash, a sanitizer report or a
// leaked object (objects come from malloc here, so LeakSanitizer sees them)
// is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "python_ffi/python.h"

PyMODINIT_FUNC PyInit_zanthe_quenla();

namespace {

using quenla::python_ffi::Ref;

// Python-side helpers: classes that the conversion must treat as sequences,
// mappings or refusals, and ones whose reading runs code that fails or
// changes the container it came from.
constexpr const char* kHelpers = R"(
import collections
import collections.abc

class Seq(collections.abc.Sequence):
    def __init__(self, items): self.items = list(items)
    def __getitem__(self, i): return self.items[i]
    def __len__(self): return len(self.items)

class Map(collections.abc.Mapping):
    def __init__(self, d): self.d = dict(d)
    def __getitem__(self, k): return self.d[k]
    def __iter__(self): return iter(self.d)
    def __len__(self): return len(self.d)

class SharedItems(Map):
    # items() hands out the same list every time; reading a value may clear it.
    def __init__(self, d):
        super().__init__(d)
        self.pairs = list(self.d.items())
    def items(self): return self.pairs

class OddItems(Map):
    def items(self): return [k for k in self.d]

class Sub(dict): pass
class Text(str): pass
class Number(int): pass

class Failing(collections.abc.Sequence):
    def __getitem__(self, i): raise RuntimeError("no items")
    def __len__(self): raise RuntimeError("no length")
    def __iter__(self): raise RuntimeError("no iteration")

class TypeErrorOnIter(collections.abc.Sequence):
    def __getitem__(self, i): return "x"
    def __len__(self): return 1
    def __iter__(self): raise TypeError("boom")

class TypeErrorOnGetitem:
    def __getitem__(self, i): raise TypeError("boom")
    def __len__(self): raise TypeError("no length")
collections.abc.Sequence.register(TypeErrorOnGetitem)

class OwnIter(dict):
    # Read by the keys its iteration gives, in reverse.
    def __iter__(self): return reversed(list(dict.__iter__(self)))

class OwnItems(dict):
    # items() changes the dict, and gives a member that it does not hold.
    def items(self):
        pairs = [("extra", 1)] + list(dict.items(self))
        self["grown"] = len(pairs)
        return pairs

class Meddling(collections.abc.Sequence):
    # Changes its host (a list, a dict or SharedItems) whenever it is read:
    # empties it, adds to it or takes from it.
    def __init__(self, how): self.host = None; self.how = how
    def meddle(self):
        host = self.host
        if isinstance(host, SharedItems): host = host.pairs
        if host is None: return
        if self.how == 0: host.clear()
        elif self.how == 1 and isinstance(host, dict): host.update((f"k{i}", i) for i in range(40))
        elif self.how == 1: host.extend([("k", 1)] * 40)
        elif isinstance(host, dict) and host: host.pop(next(iter(host)))
        elif host: host.pop()
    def __getitem__(self, i):
        self.meddle()
        if i >= 2: raise IndexError(i)
        return i
    def __len__(self): self.meddle(); return 2
    def __iter__(self): self.meddle(); return iter([1, "two"])

class LenMeddling(OwnIter):
    # A dict read by its keys, whose __len__ changes the dict that holds it.
    def __len__(self):
        if getattr(self, "host", None) is not None: self.host.clear()
        return dict.__len__(self)

def moved_to_end(pairs):
    d = collections.OrderedDict(pairs)
    if d: d.move_to_end(next(iter(d)))
    return d

class Clearing(collections.abc.Sequence):
    # Empties its host (a list, dict or SharedItems) when read.
    def __init__(self): self.host = None
    def __getitem__(self, i): raise IndexError(i)
    def __len__(self): return 0
    def __iter__(self):
        host = self.host
        self.host = None
        if isinstance(host, SharedItems): host.pairs.clear()
        elif host is not None: host.clear()
        return iter([1, "two"])
)";

PyObject* g_namespace = nullptr;  // the helpers' globals
PyObject* g_render[3] = {};       // render_vlr3, render_vlr4, render_vlr5
PyObject* g_options = nullptr;    // PyFilterOptions()
PyObject* g_filter = nullptr;     // the class PyFilter
PyObject* g_accepted = nullptr;   // (ValueError, TypeError)

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  if (PyErr_Occurred()) PyErr_Print();
  __builtin_trap();
}

PyObject* helper(const char* name) {
  PyObject* object = PyDict_GetItemString(g_namespace, name);  // borrowed
  if (object == nullptr) fail("missing helper");
  return object;
}

void initialize() {
  PyPreConfig preconfig;
  PyPreConfig_InitIsolatedConfig(&preconfig);
  preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
  if (PyStatus_Exception(Py_PreInitialize(&preconfig))) fail("pre-initialisation failed");
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.use_hash_seed = 1;  // set orders are the same on every run
  config.hash_seed = 0;
  if (PyImport_AppendInittab("zanthe_quenla", PyInit_zanthe_quenla) < 0) fail("inittab");
  const PyStatus status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) fail("initialisation failed");

  Ref module(PyImport_ImportModule("zanthe_quenla"));
  if (!module) fail("import failed");
  g_render[0] = PyObject_GetAttrString(module.get(), "render_vlr3");
  g_render[1] = PyObject_GetAttrString(module.get(), "render_vlr4");
  g_render[2] = PyObject_GetAttrString(module.get(), "render_vlr5");
  g_options = PyObject_CallMethod(module.get(), "PyFilterOptions", nullptr);
  g_filter = PyObject_GetAttrString(module.get(), "PyFilter");
  g_namespace = PyDict_New();
  PyDict_SetItemString(g_namespace, "__builtins__", PyEval_GetBuiltins());
  Ref ran(PyRun_String(kHelpers, Py_file_input, g_namespace, g_namespace));
  g_accepted = PyTuple_Pack(2, PyExc_ValueError, PyExc_TypeError);
  if (!ran || !g_render[0] || !g_render[1] || !g_render[2] || !g_options || !g_filter ||
      !g_accepted) {
    fail("set-up failed");
  }
}

// Keys and texts the readers look for, so that values reach past the top.
constexpr const char* kWords[] = {
    "messages", "role", "content", "type", "text", "thinking", "image", "document",
    "multipart", "tool_calls", "tool_call_id", "citations", "id", "name", "parameters",
    "documents", "available_tools", "template", "template_jinja", "use_jinja", "template_id",
    "additional_template_fields", "escaped_special_tokens", "grounding", "reasoning_type",
    "json_mode", "user", "chatbot", "tool", "system", "USER", "data", "{\"a\": 1}",
    "template_placeholder", "start_index", "end_index", "sources", "is_thinking",
    "tool_call_index", "tool_result_indices", "document_ids", "description", "vlr5-strict",
    "{{ messages }}", "{% for m in messages %}{{ m }}{% endfor %}", "",
};

class Builder {
 public:
  Builder(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  ~Builder() {
    for (PyObject* o : stack_) Py_DECREF(o);
  }

  // Runs the bytes as a program of pushes and wraps.
  void run() {
    while (pos_ < size_) step();
  }

  // The value `back` places below the top (null when the stack is shorter).
  PyObject* at(std::size_t back) const {
    return back < stack_.size() ? stack_[stack_.size() - 1 - back] : nullptr;
  }
  bool made_cycle() const { return cycle_; }

 private:
  std::size_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

  // Takes over `object`; a failed construction clears its exception.
  void push(PyObject* object) {
    if (object == nullptr) {
      PyErr_Clear();
      return;
    }
    if (stack_.size() >= 64) {
      Py_DECREF(object);
      return;
    }
    stack_.push_back(object);
  }

  // The top `n` values as a new list, taken off the stack.
  PyObject* pop_list(std::size_t n) {
    n = std::min(n, stack_.size());
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), stack_[stack_.size() - n + i]);
    }
    stack_.resize(stack_.size() - n);
    return list;
  }

  PyObject* pop() {
    if (stack_.empty()) Py_RETURN_NONE;
    PyObject* top = stack_.back();
    stack_.pop_back();
    return top;
  }

  PyObject* call(const char* name, PyObject* argument) {
    Ref held(argument);
    return PyObject_CallOneArg(helper(name), argument);
  }

  PyObject* word() { return PyUnicode_FromString(kWords[next() % std::size(kWords)]); }

  // Up to 15 raw bytes as text; lone surrogates kept (they cannot become
  // UTF-8 again).
  PyObject* raw_text() {
    const std::size_t n = std::min(next() % 16, size_ - pos_);
    const char* bytes = reinterpret_cast<const char*>(data_ + pos_);
    pos_ += n;
    PyObject* text = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(n), "surrogatepass");
    if (text == nullptr) {
      PyErr_Clear();
      text = PyUnicode_DecodeLatin1(bytes, static_cast<Py_ssize_t>(n), nullptr);
    }
    return text;
  }

  PyObject* number() {
    static const char* const kNumbers[] = {
        "0", "-1", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "9223372036854775807", "1000000000000000000000000000000000000000",
    };
    return PyLong_FromString(kNumbers[next() % std::size(kNumbers)], nullptr, 10);
  }

  PyObject* real() {
    static const double kReals[] = {0.5, -0.0, 1e300, 1.0, __builtin_nan(""), __builtin_inf(),
                                    -__builtin_inf(), 5e-324};
    return PyFloat_FromDouble(kReals[next() % std::size(kReals)]);
  }

  // Pairs from the stack (value on top, key below) into `dict`.
  PyObject* fill_dict(PyObject* dict, std::size_t pairs) {
    for (; pairs > 0 && stack_.size() >= 2; --pairs) {
      Ref value(pop());
      Ref key(pop());
      if (PyObject_SetItem(dict, key.get(), value.get()) < 0) PyErr_Clear();  // unhashable key
    }
    return dict;
  }

  // Nests the top value `levels` deep in one-element lists or in dicts.
  PyObject* nest(std::size_t levels, bool in_dicts) {
    PyObject* value = pop();
    for (std::size_t i = 0; i < levels && value != nullptr; ++i) {
      if (in_dicts) {
        PyObject* dict = PyDict_New();
        PyDict_SetItemString(dict, "content", value);
        Py_DECREF(value);
        value = dict;
      } else {
        PyObject* list = PyList_New(1);
        PyList_SET_ITEM(list, 0, value);
        value = list;
      }
    }
    return value;
  }

  // A container that holds a Clearing reader of itself next to the top value.
  PyObject* clearing(std::size_t kind) {
    Ref reader(PyObject_CallNoArgs(helper("Clearing")));
    Ref value(pop());
    if (!reader) return nullptr;
    PyObject* host = nullptr;
    if (kind == 0) {
      host = PyList_New(0);
      PyList_Append(host, value.get());
      PyList_Append(host, reader.get());
      PyList_Append(host, value.get());
    } else {
      Ref dict(PyDict_New());
      PyDict_SetItemString(dict.get(), "a", value.get());
      PyDict_SetItemString(dict.get(), "b", reader.get());
      PyDict_SetItemString(dict.get(), "c", value.get());
      host = kind == 1 ? dict.release() : PyObject_CallOneArg(helper("SharedItems"), dict.get());
    }
    if (host != nullptr) PyObject_SetAttrString(reader.get(), "host", host);
    cycle_ = true;  // the reader and its host hold each other until read
    return host;
  }

  // A host (a list, a dict, SharedItems or a dict read by its keys) that
  // holds a Meddling reader of itself between copies of the top value.
  PyObject* meddling(std::size_t how, std::size_t kind) {
    Ref reader(PyObject_CallFunction(helper("Meddling"), "n", static_cast<Py_ssize_t>(how)));
    Ref value(pop());
    if (!reader) return nullptr;
    Ref host;
    if (kind == 0) {
      host = Ref(PyList_New(0));
      if (host) {
        PyList_Append(host.get(), value.get());
        PyList_Append(host.get(), reader.get());
        PyList_Append(host.get(), value.get());
      }
    } else {
      Ref dict(kind == 3 ? PyObject_CallNoArgs(helper("OwnIter")) : PyDict_New());
      if (dict) {
        PyDict_SetItemString(dict.get(), "a", value.get());
        PyDict_SetItemString(dict.get(), "b", reader.get());
        PyDict_SetItemString(dict.get(), "c", value.get());
      }
      host =
          kind == 2 ? Ref(PyObject_CallOneArg(helper("SharedItems"), dict.get())) : std::move(dict);
    }
    if (host) PyObject_SetAttrString(reader.get(), "host", host.get());
    cycle_ = true;
    return host.release();
  }

  // A dict read by its keys, under the top value, whose __len__ empties the
  // dict above it.
  PyObject* len_meddling() {
    Ref inner(PyObject_CallNoArgs(helper("LenMeddling")));
    Ref value(pop());
    Ref outer(PyDict_New());
    if (!inner || !outer) return nullptr;
    PyDict_SetItemString(inner.get(), "v", value.get());
    PyDict_SetItemString(outer.get(), "inner", inner.get());
    PyDict_SetItemString(outer.get(), "after", value.get());
    PyObject_SetAttrString(inner.get(), "host", outer.get());
    cycle_ = true;
    return outer.release();
  }

  // Callers' objects whose dunder methods change what holds them or raise.
  PyObject* hostile() {
    switch (next() % 8) {
      case 0: return meddling(next() % 3, next() % 4);
      case 1: return fill_dict(PyObject_CallNoArgs(helper("OwnIter")), next() % 4);
      case 2: return fill_dict(PyObject_CallNoArgs(helper("OwnItems")), next() % 4);
      case 3: {
        Ref dict(fill_dict(PyDict_New(), next() % 4));
        return call("moved_to_end", PyDict_Items(dict.get()));
      }
      case 4: return PyObject_CallNoArgs(helper("TypeErrorOnIter"));
      case 5: return PyObject_CallNoArgs(helper("TypeErrorOnGetitem"));
      case 6: return len_meddling();
      default:  // as before these kinds came
        return PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyRange_Type), "n",
                                     static_cast<Py_ssize_t>(next() % 8));
    }
  }

  void step() {
    switch (next() % 30) {
      case 0: push(Py_NewRef(Py_None)); break;
      case 1: push(PyBool_FromLong(next() & 1)); break;
      case 2: push(PyLong_FromLong(static_cast<long>(next()) - 128)); break;
      case 3: push(number()); break;
      case 4: push(real()); break;
      case 5:
      case 6:
      case 7: push(word()); break;
      case 8: push(raw_text()); break;
      case 9: push(PyBytes_FromString("bytes")); break;
      case 10: push(PyByteArray_FromStringAndSize("ab", 2)); break;
      case 11:
      case 12: push(pop_list(next() % 5)); break;
      case 13: {
        Ref list(pop_list(next() % 5));
        push(PyList_AsTuple(list.get()));
        break;
      }
      case 14:
      case 15: push(fill_dict(PyDict_New(), next() % 4)); break;
      case 16: {  // one member under a key the readers know
        Ref value(pop());
        PyObject* dict = PyDict_New();
        Ref key(word());
        PyDict_SetItem(dict, key.get(), value.get());
        push(dict);
        break;
      }
      case 17: push(fill_dict(PyObject_CallNoArgs(helper("Sub")), next() % 4)); break;
      case 18: {
        Ref list(pop_list(next() % 5));
        push(next() & 1 ? PySet_New(list.get()) : PyFrozenSet_New(list.get()));
        break;
      }
      case 19: push(call("Seq", pop_list(next() % 5))); break;
      case 20: {
        static const char* const kMaps[] = {"Map", "SharedItems", "OddItems"};
        const char* kind = kMaps[next() % 3];
        push(call(kind, fill_dict(PyDict_New(), next() % 4)));
        break;
      }
      case 21: push(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type))); break;
      case 22: push(nest(2 * next(), false)); break;
      case 23: push(nest(2 * next(), true)); break;
      case 24: {  // a list that holds itself
        PyObject* list = pop_list(next() % 3);
        PyList_Append(list, list);
        cycle_ = true;
        push(list);
        break;
      }
      case 25: push(PyObject_CallNoArgs(helper("Failing"))); break;
      case 26: push(clearing(next() % 3)); break;
      case 27: push(call("Text", word())); break;
      case 28: push(call("Number", number())); break;
      default: push(hostile());
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::vector<PyObject*> stack_;
  bool cycle_ = false;
};

// The call's result, or an exception of `accepted`.
void expect_documented(PyObject* result, bool text_result, PyObject* accepted = g_accepted) {
  if (result != nullptr) {
    if (text_result && !PyUnicode_Check(result)) fail("a render returned something else than str");
    Py_DECREF(result);
    return;
  }
  if (!PyErr_Occurred()) fail("failed without an exception");
  if (!PyErr_ExceptionMatches(accepted)) fail("undocumented exception");
  PyErr_Clear();
}

// A list parameter given `value`: the first byte chooses the method.
void call_with_list(std::uint8_t choice, PyObject* value) {
  static const char* const kMethods[] = {"with_inclusive_stops", "process_full",
                                         "classify_content_chunks"};
  const std::size_t which = choice / 3 % 3;
  Ref receiver(which == 0 ? Py_NewRef(g_options) : PyObject_CallMethod(g_filter, "vlr4", nullptr));
  if (!receiver) fail("PyFilter.vlr4() failed");
  // What the caller's own code raised passes unchanged.
  expect_documented(PyObject_CallMethod(receiver.get(), kMethods[which], "O", value), false,
                    PyExc_Exception);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool cycle = false;
  {
    Builder builder(data + 1, size - 1);
    builder.run();
    PyObject* config = builder.at(0);
    Ref empty(PyDict_New());
    expect_documented(PyObject_CallOneArg(g_render[data[0] % 3], config ? config : empty.get()),
                      true);
    PyObject* messages = builder.at(1) ? builder.at(1) : Py_None;
    PyObject* documents = builder.at(2) ? builder.at(2) : Py_None;
    expect_documented(
        PyObject_CallMethod(g_options, "with_message_history", "OO", messages, documents), false);
    call_with_list(data[0], builder.at(0) ? builder.at(0) : Py_None);
    cycle = builder.made_cycle();
  }
  if (cycle) PyGC_Collect();
  return 0;
}
