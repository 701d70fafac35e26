// The module `_native`, imported by the backend as `nimb._native`.
#include <atomic>

#include "native_types.hpp"
#include "py_ref.hpp"

namespace nimb::python {
namespace {

// A size of 0 rather than -1 makes the host call the init function again in every interpreter that
// imports the module (instead of copying the first one's dictionary), which is where a second
// interpreter is refused.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* g_breach_type = nullptr;

// Appends the name to `__all__` (made on the first add) and then sets the attribute.
bool add_member(PyObject* module, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError) == 0) return false;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return false;
  }
  const PyRef text = PyRef::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) != 0) return false;
  return PyModule_AddObjectRef(module, name, value) == 0;
}

PyObject* create_module() {
  PyRef module = PyRef::steal(PyModule_Create(&kModule));
  if (!module) return nullptr;
  PyRef function = PyRef::steal(new_scan_literal_fd(module.get()));
  if (!add_member(module.get(), "PendingText", pending_text_type(module.get())) ||
      !add_member(module.get(), "GrepCancellation", grep_cancellation_type(module.get())) ||
      !add_member(module.get(), "GrepScanResult", grep_scan_result_type(module.get())) ||
      !add_member(module.get(), "scan_literal_fd", function.get())) {
    return nullptr;
  }
  return module.release();
}

}  // namespace

PyObject* invariant_breach_type() {
  if (g_breach_type == nullptr) {
    g_breach_type =
        PyErr_NewException("nimb._native.InvariantBreach", PyExc_BaseException, nullptr);
  }
  return g_breach_type;
}

}  // namespace nimb::python

// The entry point the interpreter looks up by name when it imports the module.
// NOLINTNEXTLINE(bugprone-reserved-identifier): CPython looks the entry point up by this name
PyMODINIT_FUNC PyInit__native();

// The module state (types, flags, the module itself) is process-wide, so the module belongs to the
// first interpreter that imports it; others are refused rather than handed objects they do not own.
// NOLINTNEXTLINE(bugprone-reserved-identifier): CPython looks the entry point up by this name
PyMODINIT_FUNC PyInit__native() {
  static std::atomic<std::int64_t> owner{-1};
  static PyObject* module = nullptr;
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  std::int64_t expected = -1;
  if (!owner.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "nimb._native can be imported by only one interpreter per process");
    return nullptr;
  }
  if (module == nullptr) module = nimb::python::create_module();
  return module == nullptr ? nullptr : Py_NewRef(module);
}
