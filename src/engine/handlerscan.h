// Reads from the bytecode of the frames on the stack whether an exception will be caught.
#pragma once

#include "platform/opcodes.h"

enum scan_mode : int {
    kBareExceptCounts = 0,
    kBareExceptIgnored = 1,
};

// Whether an active except clause or the end of a loop will take an exception of this type, in the
// frame or, unless this_frame_only, in a caller. When ignored is a dict, the frames and code
// objects among its keys are passed over. A dotted class name is looked up, which can run Python
// code; no error is left set.
int __tracer_exc_handled(PyFrameObject *frame, PyObject *ignored, PyObject *type, scan_mode mode,
                         bool this_frame_only, const python_dialect &dialect = kHostDialect);
