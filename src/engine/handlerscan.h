// Reads from the bytecode of the frames on the stack whether an exception will be caught.
#pragma once

#include "platform/opcodes.h"

enum scan_mode : int {
    kBareExceptCounts = 0,
    kBareExceptIgnored = 1,
};

struct handler_search {
    PyObject *type;
    scan_mode mode;
    bool this_frame_only = false;
    bool is_unwinding = true;    // false for the mere report that an iterator has ended
    PyObject *ignored = nullptr; // when a dict, the frames and code among its keys are passed over
    // Loads an attribute of a dotted class name where that can run Python code.
    PyObject *(*get_attribute)(PyObject *base, PyObject *name) = PyObject_GetAttr;
};

// Whether an active except clause or the end of a loop will take an exception of this type, in the
// frame or, unless this_frame_only, in a caller. No error is left set.
int __tracer_exc_handled(PyFrameObject *frame, const handler_search &search,
                         const python_dialect &dialect = kHostDialect);
