// The types and the function of the `_native` module, created once per process by the module's
// initialisation.
#pragma once

#include <Python.h>

namespace nimb::python {

// Each creates its type from its PyType_Spec (the first call only) and returns a borrowed
// reference, or null with an error set.
PyObject* pending_text_type(PyObject* module);
PyObject* grep_cancellation_type(PyObject* module);
PyObject* grep_scan_result_type(PyObject* module);
// A new reference to the module function `scan_literal_fd`.
PyObject* new_scan_literal_fd(PyObject* module);

// The exception a broken native invariant is raised as: outside Exception, so that no ordinary
// handler swallows it. Borrowed; created on first use.
PyObject* invariant_breach_type();

}  // namespace nimb::python
