// Follows the modules that the program loads: the replacement __import__, the scan at the start of
// tracing, and the report of module bodies that run.
#pragma once

#include "platform/host.h"

// Makes the module's __import__ the builtin one, forwarding to default_import. When it fails, with
// an error set, imports go on as before.
void __tracer_install_import_hook(PyObject *default_import);

// The replacement __import__.
PyObject *traced_import(PyObject *args, PyObject *kwargs);

// Tells the debug server of a module and registers its file. Returns the full path, or null.
const char *register_module_direct(PyObject *module);

// Registers every loaded module and the main script.
void initial_module_scan();

// Registers the path of code that is being entered, and reports a module body in new_imports.
// Returns 0, or -1 with an error set.
int register_called_code(PyFrameObject *frame);

// Module bodies, and code that exec runs in a single namespace.
inline bool is_top_level(PyFrameObject *frame) {
    return frame->f_locals == frame->f_globals;
}
