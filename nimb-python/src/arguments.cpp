// Argument matching and conversions.
#include "arguments.hpp"

#include <climits>

#include "py_ref.hpp"

namespace nimb::python {

// Slots follow the order of `names`, and keyword values follow the positional ones in `args`.
// Example: names (a, b, c), nargs 1 and kwnames ("c",) put args[0] in out[0] and args[1] in
// out[2], leaving out[1] null. `out` must have at least names.size() slots.
bool match_arguments(const char* function, std::span<const char* const> names,
                     std::size_t positional, std::size_t required, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> out) {
  // Cleared first so that null means absent for the duplicate and required checks below.
  for (PyObject*& slot : out) slot = nullptr;
  if (static_cast<std::size_t>(nargs) > positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd were given",
                 function, positional, positional == 1 ? "" : "s", nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    std::size_t index = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
        index = i;
        break;
      }
    }
    if (index == names.size()) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
      return false;
    }
    // A keyword that repeats a positional argument or an earlier keyword is refused here.
    if (out[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                   names[index]);
      return false;
    }
    out[index] = args[nargs + k];
  }
  // Required parameters are the first `required` names, so they must lead the list.
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, names[i]);
      return false;
    }
  }
  return true;
}

void wrap_argument_error(const char* name) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Takes ownership of the pending error, which is put back untouched unless it is a TypeError.
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr || PyErr_GivenExceptionMatches(type, PyExc_TypeError) == 0) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  // Normalising turns a raw value into an exception instance, so it can hold a traceback and serve
  // as a cause.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type = PyRef::steal(type);
  PyRef cause = PyRef::steal(value);
  PyRef owned_traceback = PyRef::steal(traceback);
  if (owned_traceback) PyException_SetTraceback(cause.get(), owned_traceback.get());
  PyRef text = PyRef::steal(PyObject_Str(cause.get()));
  // If any step from here fails, the original is dropped and the newer error from that step stays
  // pending.
  if (!text) return;
  PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!message) return;
  PyRef wrapped =
      PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
  if (!wrapped) return;
  // PyException_SetCause steals its argument, so the reference is released from the PyRef rather
  // than shared.
  PyException_SetCause(wrapped.get(), cause.release());
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

void set_type_mismatch(PyObject* value, const char* expected) {
  // PyType_GetName returns a new reference; if it fails, its own error stays pending instead of
  // the mismatch.
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(value)));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
}

std::optional<std::int64_t> to_i64(PyObject* value) {
  // PyNumber_Index accepts int and any object with __index__, and refuses float with a TypeError.
  const PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) return std::nullopt;
  const long long result = PyLong_AsLongLong(index.get());
  // -1 is also a valid result, so only a pending error marks failure; an out-of-range value gives
  // OverflowError.
  if (result == -1 && PyErr_Occurred() != nullptr) return std::nullopt;
  return static_cast<std::int64_t>(result);
}

std::optional<std::uint64_t> to_u64(PyObject* value) {
  const PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) return std::nullopt;
  const unsigned long long result = PyLong_AsUnsignedLongLong(index.get());
  // ULLONG_MAX doubles as the error sentinel; a negative int fails here with OverflowError.
  if (result == ULLONG_MAX && PyErr_Occurred() != nullptr) return std::nullopt;
  return static_cast<std::uint64_t>(result);
}

std::optional<std::string> to_utf8(PyObject* value) {
  if (PyUnicode_Check(value) == 0) {
    set_type_mismatch(value, "str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  // The explicit size keeps embedded NUL characters; a string that cannot be encoded leaves an
  // error pending.
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(size));
}

namespace {

// Recognises NumPy's boolean scalar by its type's module and name, so NumPy is never imported. A
// failed lookup is cleared and counts as no match.
bool is_numpy_bool(PyObject* value) {
  PyTypeObject* type = Py_TYPE(value);
  PyRef module =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  PyRef name = PyRef::steal(PyType_GetName(type));
  if (!module || !name) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(module.get()) != 0 &&
         PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

}  // namespace

std::optional<bool> to_bool(PyObject* value) {
  // Compares by identity with the two singletons; an int such as 1 falls through to the mismatch
  // error.
  if (value == Py_True) return true;
  if (value == Py_False) return false;
  if (is_numpy_bool(value)) {
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return std::nullopt;
    return truth != 0;
  }
  set_type_mismatch(value, "bool");
  return std::nullopt;
}

}  // namespace nimb::python
