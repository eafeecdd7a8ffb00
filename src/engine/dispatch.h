// The trace function: guards, the debug-server mutex, and the call, line and return events.
#pragma once

// c_dispatch is declared there, for the unit that hands it to the interpreter.
#include "engine/install.h"

// The trace function for a thread that reaches the tracer through sys.settrace. The event is told
// by the first letter of its name. Returns a new reference to trace_dispatch, or to None when the
// event has detached the thread; or null with an error set.
PyObject *dispatch_named_event(PyObject *frame, PyObject *event_name, PyObject *arg);
