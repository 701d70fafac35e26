// `PendingText` over the process-text accumulator.
#include <limits>
#include <new>

#include "arguments.hpp"
#include "native_types.hpp"
#include "nimb/process_text/process_text_buffer.hpp"
#include "py_ref.hpp"

namespace nimb::python {
namespace {

// Memory comes from tp_alloc, and pending_new sets every field before returning the object.
struct PendingTextObject {
  PyObject_HEAD process_text::ProcessTextBuffer* buffer;
  // The originals are kept so the getters return exactly what was passed, while the buffer gets
  // the clamped numbers from extract_limit.
  PyObject* max_bytes;  // the very objects given to the constructor
  PyObject* max_lines;
  // 0 means free; each shared Access adds one, and an exclusive one sets -1.
  int borrows;  // > 0: shared readers; -1: one exclusive user
};

PyObject* g_pending_text_type = nullptr;

PendingTextObject* as_pending(PyObject* self) { return reinterpret_cast<PendingTextObject*>(self); }

// Access to the buffer, checked on each call. Every operation holds the interpreter lock throughout
// and calls no Python code while it holds the object, so a conflict means a programming fault.
class Access {
 public:
  // Refused while any reader or writer holds the object; otherwise the object is marked -1 until
  // the returned Access is destroyed.
  static std::optional<Access> exclusive(PyObject* self) {
    if (as_pending(self)->borrows != 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      return std::nullopt;
    }
    as_pending(self)->borrows = -1;
    return Access(self);
  }
  // Readers may stack up, but never alongside an exclusive user.
  static std::optional<Access> shared(PyObject* self) {
    if (as_pending(self)->borrows < 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return std::nullopt;
    }
    as_pending(self)->borrows += 1;
    return Access(self);
  }
  // The moved-from Access is left null, so only one destructor gives the borrow back.
  Access(Access&& other) noexcept : self_(std::exchange(other.self_, nullptr)) {}
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;
  Access& operator=(Access&&) = delete;
  ~Access() {
    if (self_ == nullptr) return;
    int& borrows = as_pending(self_)->borrows;
    // An exclusive borrow returns straight to 0, while a shared one gives back its single count,
    // so 2 becomes 1.
    borrows = borrows < 0 ? 0 : borrows - 1;
  }
  process_text::ProcessTextBuffer& buffer() const { return *as_pending(self_)->buffer; }

 private:
  explicit Access(PyObject* self) : self_(self) {}
  PyObject* self_;
};

// Runs a buffer call, turning a broken invariant or exhausted memory into a Python exception.
template <class F>
bool guarded(F&& call) {
  try {
    call();
    return true;
  } catch (const process_text::InvariantBreach& breach) {
    // InvariantBreach is raised as the module's own exception type, which sits outside Exception;
    // if that type cannot be created, the error from creating it stays pending instead.
    PyObject* type = invariant_breach_type();
    if (type != nullptr) PyErr_SetString(type, breach.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  return false;
}

// A negative value (a negative float too) is 0; one of 2^64 or more is 2^64-1; anything that
// neither compares with 0 nor converts through its integer index fails unchanged.
std::optional<std::uint64_t> extract_limit(PyObject* value) {
  // Example: -3 and -0.5 compare below 0 and give 0. 2**70 overflows, the OverflowError is
  // cleared, and the returned sentinel 2^64-1 becomes the limit. 1.5 is not negative but has no
  // integer index, so it fails with a TypeError. None fails at the comparison itself.
  const PyRef zero = PyRef::steal(PyLong_FromLong(0));
  if (!zero) return std::nullopt;
  const PyRef less = PyRef::steal(PyObject_RichCompare(value, zero.get(), Py_LT));
  if (!less) return std::nullopt;
  const int negative = PyObject_IsTrue(less.get());
  if (negative < 0) return std::nullopt;
  if (negative != 0) return 0;
  const PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) return std::nullopt;
  const unsigned long long limit = PyLong_AsUnsignedLongLong(index.get());
  if (limit == std::numeric_limits<unsigned long long>::max() && PyErr_Occurred() != nullptr) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError) == 0) return std::nullopt;
    PyErr_Clear();
  }
  return static_cast<std::uint64_t>(limit);
}

// Both limits are required, by position or by keyword, and both are checked before anything is
// allocated.
PyObject* pending_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"max_bytes", "max_lines", nullptr};
  PyObject* max_bytes = nullptr;
  PyObject* max_lines = nullptr;
  if (PyArg_ParseTupleAndKeywords(args, kwargs, "OO:PendingText", const_cast<char**>(kKeywords),
                                  &max_bytes, &max_lines) == 0) {
    return nullptr;
  }
  const std::optional<std::uint64_t> byte_limit = extract_limit(max_bytes);
  if (!byte_limit) return nullptr;
  const std::optional<std::uint64_t> line_limit = extract_limit(max_lines);
  if (!line_limit) return nullptr;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyRef self = PyRef::steal(alloc(type, 0));
  if (!self) return nullptr;
  PendingTextObject* object = as_pending(self.get());
  // These are new references, released in pending_dealloc.
  object->max_bytes = Py_NewRef(max_bytes);
  object->max_lines = Py_NewRef(max_lines);
  object->borrows = 0;
  try {
    // The buffer receives limits already clamped into 0..2^64-1.
    object->buffer = new process_text::ProcessTextBuffer(*byte_limit, *line_limit);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  return self.release();
}

// Frees the buffer and the two limit objects, then the memory, then the type reference each
// heap-type instance holds, as free_object does for the grep types.
void pending_dealloc(PyObject* self) {
  PendingTextObject* object = as_pending(self);
  delete object->buffer;
  Py_XDECREF(object->max_bytes);
  Py_XDECREF(object->max_lines);
  PyTypeObject* type = Py_TYPE(self);
  auto release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  release(self);
  Py_DECREF(type);
}

constexpr const char* kValueParameter[] = {"value"};
constexpr const char* kAppendBytesParameters[] = {"value", "final"};

PyObject* pending_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  PyObject* value = nullptr;
  // `value` may come by position or by keyword; match_arguments fills the one-slot span.
  if (!match_arguments("append", kValueParameter, 1, 1, args, nargs, kwnames, {&value, 1}))
    return nullptr;
  // The exclusive borrow is taken before the type check, and the Access destructor gives it back
  // on every return path below.
  std::optional<Access> access = Access::exclusive(self);
  if (!access) return nullptr;
  if (PyUnicode_Check(value) == 0) {
    set_type_mismatch(value, "str");
    wrap_argument_error("value");
    return nullptr;
  }
  Py_ssize_t size = 0;
  // The UTF-8 text belongs to the str; a string that cannot be encoded fails here with an error
  // pending.
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) return nullptr;
  if (!guarded([&] { access->buffer().append_str({text, static_cast<std::size_t>(size)}); }))
    return nullptr;
  Py_RETURN_NONE;
}

PyObject* pending_append_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  PyObject* values[2];
  // Setting positional to 1 with two names makes `final` keyword-only and optional; its slot stays
  // null when it is absent.
  if (!match_arguments("append_bytes", kAppendBytesParameters, 1, 1, args, nargs, kwnames, values))
    return nullptr;
  std::optional<Access> access = Access::exclusive(self);
  if (!access) return nullptr;
  if (PyBytes_Check(values[0]) == 0) {
    set_type_mismatch(values[0], "bytes");
    wrap_argument_error("value");
    return nullptr;
  }
  bool final = false;
  // An absent `final` means false; when given, it must be True, False or a NumPy bool.
  if (values[1] != nullptr) {
    const std::optional<bool> converted = to_bool(values[1]);
    if (!converted) {
      wrap_argument_error("final");
      return nullptr;
    }
    final = *converted;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  // `data` belongs to the bytes object, which the caller's argument keeps alive for this call.
  if (PyBytes_AsStringAndSize(values[0], &data, &size) != 0) return nullptr;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data),
                                            static_cast<std::size_t>(size));
  if (!guarded([&] { access->buffer().append_bytes(bytes, final); })) return nullptr;
  Py_RETURN_NONE;
}

// Returns (text, dropped_bytes, retained_source_bytes, source_lengths), where source_lengths is a
// tuple of ints.
PyObject* pending_drain(PyObject* self, PyObject*) {
  std::optional<Access> access = Access::exclusive(self);
  if (!access) return nullptr;
  process_text::DrainedText drained;
  // Only the drain itself runs under `guarded`; everything after it just builds Python objects
  // from `drained`.
  if (!guarded([&] { drained = access->buffer().drain(); })) return nullptr;
  PyRef lengths = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(drained.source_lengths.size())));
  if (!lengths) return nullptr;
  for (std::size_t i = 0; i < drained.source_lengths.size(); ++i) {
    PyObject* length = PyLong_FromUnsignedLongLong(drained.source_lengths[i]);
    if (length == nullptr) return nullptr;
    // PyTuple_SetItem steals `length`; if a conversion fails, the partly filled tuple is dropped
    // by its PyRef.
    PyTuple_SetItem(lengths.get(), static_cast<Py_ssize_t>(i), length);
  }
  PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(
      drained.text.data(), static_cast<Py_ssize_t>(drained.text.size()), "strict"));
  PyRef dropped = PyRef::steal(PyLong_FromUnsignedLongLong(drained.dropped_bytes));
  PyRef retained = PyRef::steal(PyLong_FromUnsignedLongLong(drained.retained_source_bytes));
  if (!text || !dropped || !retained) return nullptr;
  // PyTuple_Pack takes its own references, and the PyRefs drop theirs on return.
  return PyTuple_Pack(4, text.get(), dropped.get(), retained.get(), lengths.get());
}

PyObject* pending_max_bytes(PyObject* self, void*) {
  // Returns the constructor's own objects, not the clamped limits.
  return Py_NewRef(as_pending(self)->max_bytes);
}
PyObject* pending_max_lines(PyObject* self, void*) {
  return Py_NewRef(as_pending(self)->max_lines);
}

template <class F>
PyObject* read_shared(PyObject* self, F&& read) {
  // The shared borrow lasts while `read` builds its result and is given back when the function
  // returns.
  const std::optional<Access> access = Access::shared(self);
  if (!access) return nullptr;
  return read(access->buffer());
}

PyObject* pending_dropped_bytes(PyObject* self, void*) {
  return read_shared(self,
                     [](const auto& b) { return PyLong_FromUnsignedLongLong(b.dropped_bytes()); });
}
PyObject* pending_retained_source_bytes(PyObject* self, void*) {
  return read_shared(
      self, [](const auto& b) { return PyLong_FromUnsignedLongLong(b.retained_source_bytes()); });
}
PyObject* pending_has_text(PyObject* self, void*) {
  return read_shared(self, [](const auto& b) { return PyBool_FromLong(b.has_text() ? 1 : 0); });
}
PyObject* pending_text(PyObject* self, void*) {
  // The text is copied out of the buffer first, so bad_alloc becomes MemoryError; strict decoding
  // then raises on invalid UTF-8.
  return read_shared(self, [](const auto& b) -> PyObject* {
    std::string text;
    try {
      text = b.text();
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();
    }
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  });
}

// append and append_bytes use the fast-call convention and match their arguments through
// match_arguments.
PyMethodDef kPendingMethods[] = {
    {"append", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pending_append)),
     METH_FASTCALL | METH_KEYWORDS, "append($self, value)\n--\n\n"},
    {"append_bytes",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pending_append_bytes)),
     METH_FASTCALL | METH_KEYWORDS, "append_bytes($self, value, *, final=...)\n--\n\n"},
    {"drain", pending_drain, METH_NOARGS, "drain($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kPendingGetSet[] = {
    {"max_bytes", pending_max_bytes, nullptr, nullptr, nullptr},
    {"max_lines", pending_max_lines, nullptr, nullptr, nullptr},
    {"dropped_bytes", pending_dropped_bytes, nullptr, nullptr, nullptr},
    {"retained_source_bytes", pending_retained_source_bytes, nullptr, nullptr, nullptr},
    {"has_text", pending_has_text, nullptr, nullptr, nullptr},
    {"text", pending_text, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kPendingSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(pending_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pending_dealloc)},
    {Py_tp_methods, kPendingMethods},
    {Py_tp_getset, kPendingGetSet},
    {Py_tp_doc,
     const_cast<char*>("PendingText(max_bytes, max_lines)\n--\n\n"
                       "Incrementally decoded process output with bounded tail retention.")},
    {0, nullptr},
};

PyType_Spec kPendingSpec = {"nimb._native.PendingText", sizeof(PendingTextObject), 0,
                            Py_TPFLAGS_DEFAULT, kPendingSlots};

}  // namespace

PyObject* pending_text_type(PyObject* module) {
  // Creates the type from kPendingSpec on the first call only; after that the cached borrowed type
  // is returned.
  if (g_pending_text_type == nullptr)
    g_pending_text_type = PyType_FromModuleAndSpec(module, &kPendingSpec, nullptr);
  return g_pending_text_type;
}

}  // namespace nimb::python
