// `scan_literal_fd`, `GrepCancellation` and `GrepScanResult` over the literal scanner.
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "arguments.hpp"
#include "native_types.hpp"
#include "nimb/search/literal_scanner.hpp"
#include "py_ref.hpp"

namespace nimb::python {
namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// The flag sits behind a heap pointer because tp_alloc runs no C++ constructor; cancellation_new
// sets the pointer right after allocating.
struct CancellationObject {
  PyObject_HEAD Flag* flag;  // this object's share; every scan started with it takes another
};

// Owns the heap ScanResult that new_result moves in; result_dealloc deletes it.
struct ScanResultObject {
  PyObject_HEAD search::ScanResult* result;
};

// Borrowed types, created once per process by make_type and returned by every later call.
PyObject* g_cancellation_type = nullptr;
PyObject* g_result_type = nullptr;

CancellationObject* as_cancellation(PyObject* self) {
  return reinterpret_cast<CancellationObject*>(self);
}
ScanResultObject* as_result(PyObject* self) { return reinterpret_cast<ScanResultObject*>(self); }

// Shared tail of both deallocators. The type is read before the memory is freed and released
// after, because an instance of a heap type holds a reference to it.
void free_object(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  release(self);
  Py_DECREF(type);
}

// Allocates through the type's own tp_alloc slot, pairing with the tp_free slot used in
// free_object.
PyObject* allocate(PyObject* type) {
  auto alloc = reinterpret_cast<allocfunc>(
      PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  return alloc(reinterpret_cast<PyTypeObject*>(type), 0);
}

// --- GrepCancellation ---

PyObject* cancellation_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // An empty keyword list and a format with no units make any argument an error; the text after
  // ':' names the function in that error.
  static const char* const kNoKeywords[] = {nullptr};
  if (PyArg_ParseTupleAndKeywords(args, kwargs, ":GrepCancellation",
                                  const_cast<char**>(kNoKeywords)) == 0) {
    return nullptr;
  }
  // From here on, an early return leaves self with the PyRef, which drops it.
  PyRef self = PyRef::steal(allocate(reinterpret_cast<PyObject*>(type)));
  if (!self) return nullptr;
  try {
    as_cancellation(self.get())->flag = new Flag(std::make_shared<std::atomic<bool>>(false));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  return self.release();
}

void cancellation_dealloc(PyObject* self) {
  // Deleting the Flag drops only this object's share; a running scan holds its own copy from
  // scan_literal_fd, so the atomic itself stays alive.
  delete as_cancellation(self)->flag;
  free_object(self);
}

PyObject* cancellation_cancel(PyObject* self, PyObject*) {
  (*as_cancellation(self)->flag)->store(true);
  Py_RETURN_NONE;
}

PyObject* cancellation_cancelled(PyObject* self, void*) {
  return PyBool_FromLong((*as_cancellation(self)->flag)->load() ? 1 : 0);
}

PyMethodDef kCancellationMethods[] = {
    {"cancel", cancellation_cancel, METH_NOARGS,
     "cancel($self)\n--\n\nRequests cancellation of an in-flight scan."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kCancellationGetSet[] = {
    {"cancelled", cancellation_cancelled, nullptr,
     "Returns whether cancellation has been requested.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kCancellationSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(cancellation_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(cancellation_dealloc)},
    {Py_tp_methods, kCancellationMethods},
    {Py_tp_getset, kCancellationGetSet},
    {Py_tp_doc,
     const_cast<char*>(
         "GrepCancellation()\n--\n\nThread-safe cancellation token for a native grep scan.")},
    {0, nullptr},
};

// The basic size covers PyObject_HEAD plus the flag pointer, with no per-item size.
PyType_Spec kCancellationSpec = {"nimb._native.GrepCancellation", sizeof(CancellationObject), 0,
                                 Py_TPFLAGS_DEFAULT, kCancellationSlots};

// --- GrepScanResult ---

void result_dealloc(PyObject* self) {
  delete as_result(self)->result;
  free_object(self);
}

// Builds a fresh list on every access. Lines decode strictly, so invalid UTF-8 raises
// UnicodeDecodeError and the partly filled list is dropped by its PyRef.
PyObject* result_lines(PyObject* self, void*) {
  const search::OutputLines& lines = as_result(self)->result->lines;
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(lines.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    PyObject* text =
        PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "strict");
    if (text == nullptr) return nullptr;
    // PyList_SetItem steals `text`, so the loop keeps no reference of its own.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), text);
  }
  return list.release();
}

PyObject* result_byte_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(as_result(self)->result->byte_count);
}
PyObject* result_match_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(as_result(self)->result->match_count);
}
PyObject* result_had_extra_match(PyObject* self, void*) {
  return PyBool_FromLong(as_result(self)->result->had_extra_match ? 1 : 0);
}
PyObject* result_exhausted(PyObject* self, void*) {
  return PyBool_FromLong(as_result(self)->result->exhausted ? 1 : 0);
}
PyObject* result_status(PyObject* self, void*) {
  // status_text gives a view, which is copied into a new str here.
  const std::string_view text = search::status_text(as_result(self)->result->status);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyGetSetDef kResultGetSet[] = {
    {"lines", result_lines, nullptr, nullptr, nullptr},
    {"byte_count", result_byte_count, nullptr, nullptr, nullptr},
    {"match_count", result_match_count, nullptr, nullptr, nullptr},
    {"had_extra_match", result_had_extra_match, nullptr, nullptr, nullptr},
    {"exhausted", result_exhausted, nullptr, nullptr, nullptr},
    {"status", result_status, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kResultSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(result_dealloc)},
    {Py_tp_getset, kResultGetSet},
    {Py_tp_doc, const_cast<char*>("One bounded native grep result.")},
    {0, nullptr},
};

// DISALLOW_INSTANTIATION gives Python code no constructor, so instances come from new_result,
// which always sets `result`.
PyType_Spec kResultSpec = {"nimb._native.GrepScanResult", sizeof(ScanResultObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, kResultSlots};

// Moves the scan result to the heap so the object owns it; on bad_alloc the freshly allocated
// object is dropped by its PyRef.
PyObject* new_result(search::ScanResult&& result) {
  PyRef self = PyRef::steal(allocate(g_result_type));
  if (!self) return nullptr;
  try {
    as_result(self.get())->result = new search::ScanResult(std::move(result));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  return self.release();
}

// --- scan_literal_fd ---

PyObject* raise_search_error(const search::SearchError& error) {
  // There is one overload per alternative of SearchError::detail, and std::visit fails to compile
  // if any is missing. LineTooLong and UnsupportedPlatform raise the shared display string.
  struct Raise {
    PyObject* operator()(const search::SearchError::InvalidArgument& e) const {
      PyErr_SetString(PyExc_ValueError, e.message.c_str());
      return nullptr;
    }
    PyObject* operator()(const search::SearchError::LineTooLong&) const {
      PyErr_SetString(PyExc_ValueError, display.c_str());
      return nullptr;
    }
    PyObject* operator()(const search::SearchError::Io& e) const {
      // OSError(errno, text) picks the matching subclass, such as FileNotFoundError.
      PyRef exception =
          e.os_error ? PyRef::steal(
                           PyObject_CallFunction(PyExc_OSError, "is", *e.os_error, e.text.c_str()))
                     : PyRef::steal(PyObject_CallFunction(PyExc_OSError, "s", e.text.c_str()));
      // Raised with the instance's own type, so the subclass chosen from errno is kept. If
      // construction failed, its error is already pending.
      if (exception)
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
      return nullptr;
    }
    PyObject* operator()(const search::SearchError::UnsupportedPlatform&) const {
      PyErr_SetString(PyExc_RuntimeError, display.c_str());
      return nullptr;
    }
    const std::string& display;
  };
  // Kept in a local that outlives the visit, because Raise holds it by reference.
  const std::string display = error.display();
  return std::visit(Raise{display}, error.detail);
}

// The index order matches `values` in scan_literal_fd; only the first three may come by position.
constexpr const char* kScanParameters[] = {"fd",
                                           "pattern",
                                           "display_path",
                                           "context_lines",
                                           "remaining_matches",
                                           "prior_lines",
                                           "prior_bytes",
                                           "prefix_separator",
                                           "max_output_lines",
                                           "max_output_bytes",
                                           "max_line_chars",
                                           "cancellation"};

// On failure, attaches the parameter name to the converter's pending error; on success, moves the
// value into `out`.
template <class T>
bool convert(std::optional<T> converted, const char* name, T& out) {
  if (!converted) {
    wrap_argument_error(name);
    return false;
  }
  out = std::move(*converted);
  return true;
}

PyObject* scan_literal_fd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* values[12];
  // A `required` of 12 makes every parameter mandatory, the keyword-only ones included.
  if (!match_arguments("scan_literal_fd", kScanParameters, 3, 12, args, nargs, kwnames, values))
    return nullptr;
  search::ScanOptions options;
  std::int64_t fd = 0;
  // Converted in parameter order; the first failure ends the call.
  if (!convert(to_i64(values[0]), "fd", fd) ||
      !convert(to_utf8(values[1]), "pattern", options.pattern) ||
      !convert(to_utf8(values[2]), "display_path", options.display_path) ||
      !convert(to_u64(values[3]), "context_lines", options.context_lines) ||
      !convert(to_u64(values[4]), "remaining_matches", options.remaining_matches) ||
      !convert(to_u64(values[5]), "prior_lines", options.prior_lines) ||
      !convert(to_u64(values[6]), "prior_bytes", options.prior_bytes) ||
      !convert(to_bool(values[7]), "prefix_separator", options.prefix_separator) ||
      !convert(to_u64(values[8]), "max_output_lines", options.max_output_lines) ||
      !convert(to_u64(values[9]), "max_output_bytes", options.max_output_bytes) ||
      !convert(to_u64(values[10]), "max_line_chars", options.max_line_chars)) {
    return nullptr;
  }
  // PyObject_TypeCheck also accepts subclasses. A wrong type gets the same "argument
  // 'cancellation'" wrapping as a failed conversion.
  if (PyObject_TypeCheck(values[11], reinterpret_cast<PyTypeObject*>(g_cancellation_type)) == 0) {
    set_type_mismatch(values[11], "GrepCancellation");
    wrap_argument_error("cancellation");
    return nullptr;
  }
  // The token object is held for the whole call; the scan reads its own share of the flag, so it
  // never depends on the object.
  const PyRef token = PyRef::borrow(values[11]);
  // Copying the shared_ptr gives this call its own share, and the scan reads through that share.
  Flag flag = *as_cancellation(token.get())->flag;

  std::expected<search::ScanResult, search::SearchError> result;
  bool out_of_memory = false;
  // The scan runs without the interpreter lock, so it touches no Python object. bad_alloc is
  // caught inside the block because an exception leaving it would skip retaking the lock.
  Py_BEGIN_ALLOW_THREADS try {
    result = search::scan_descriptor(fd, options, *flag);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  // The share is dropped only after the lock is held again; errors become Python exceptions after
  // that, since raising them needs the lock.
  Py_END_ALLOW_THREADS flag.reset();
  if (out_of_memory) return PyErr_NoMemory();
  if (!result) return raise_search_error(result.error());
  return new_result(std::move(*result));
}

PyMethodDef kScanDef = {
    "scan_literal_fd", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(scan_literal_fd)),
    METH_FASTCALL | METH_KEYWORDS,
    "scan_literal_fd(fd, pattern, display_path, *, context_lines, remaining_matches, prior_lines, "
    "prior_bytes, "
    "prefix_separator, max_output_lines, max_output_bytes, max_line_chars, cancellation)\n--\n\n"
    "Scans one already-opened file descriptor for a case-sensitive literal."};

PyObject* make_type(PyObject*& slot, PyObject* module, PyType_Spec& spec) {
  // Creates the type on the first call only; later calls return the cached type, whatever module
  // they pass.
  if (slot == nullptr) slot = PyType_FromModuleAndSpec(module, &spec, nullptr);
  return slot;
}

}  // namespace

PyObject* grep_cancellation_type(PyObject* module) {
  return make_type(g_cancellation_type, module, kCancellationSpec);
}
PyObject* grep_scan_result_type(PyObject* module) {
  return make_type(g_result_type, module, kResultSpec);
}

PyObject* new_scan_literal_fd(PyObject* module) {
  // The module's name becomes the function's __module__.
  const PyRef name = PyRef::steal(PyModule_GetNameObject(module));
  if (!name) return nullptr;
  return PyCFunction_NewEx(&kScanDef, module, name.get());
}

}  // namespace nimb::python
