// Argument matching for fast-call functions and the conversions of Python values into native ones,
// with the error wrapping every entry point shares.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nimb::python {

// Matches fast-call arguments to `names`: the first `positional` may come by position, the first
// `required` must be given. Fills `out` with borrowed values (null where an optional one is
// absent), or sets TypeError and returns false. Nothing is converted here.
bool match_arguments(const char* function, std::span<const char* const> names,
                     std::size_t positional, std::size_t required, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> out);

// Re-raises a pending TypeError as "argument '<name>': <text>" with the original as its cause.
// Any other pending error stays as it is.
void wrap_argument_error(const char* name);

// Each converter sets a Python error and returns nullopt on failure, without naming the argument.
std::optional<std::int64_t> to_i64(PyObject* value);
std::optional<std::uint64_t> to_u64(PyObject* value);
std::optional<std::string> to_utf8(PyObject* value);
// True and False, or a NumPy boolean scalar; an int is refused.
std::optional<bool> to_bool(PyObject* value);

// Sets "'<type>' object is not an instance of '<expected>'" as a TypeError.
void set_type_mismatch(PyObject* value, const char* expected);

}  // namespace nimb::python
