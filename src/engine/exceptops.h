// Does this exception stop?
#pragma once

#include "platform/host.h"

// Both return 0, or -1 when the thread must be detached. Neither leaves an error set.

// An exception event; arg is the interpreter's (type, value, traceback).
int dispatch_exception(PyFrameObject *frame, PyObject *arg);

// A frame that an exception is leaving; recorded is the frame's exception record, or null.
int dispatch_exception_return(PyFrameObject *frame, PyObject *recorded);
