// Raising exceptions.
#pragma once

#include "platform/host.h"

// Raises an object as the raise statement does. Python 2 would take anything as the type of an
// error and crash on it later, and there a classic instance's class is not its C type.
inline void raise_object(PyObject *exception) {
    if (PyExceptionInstance_Check(exception))
        PyErr_SetObject(PyExceptionInstance_Class(exception), exception);
    else if (PyExceptionClass_Check(exception))
        PyErr_SetNone(exception);
    else
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
}

// Whether the exception of an exception event is on its way through the frame. From 3.4 on the
// StopIteration that ends a loop or a yield from is reported too. That one gets no traceback entry,
// and a loop drops whatever error the event leaves.
inline bool is_unwinding(PyFrameObject *frame, PyObject *exc_info) {
    bool is_triple = exc_info && PyTuple_Check(exc_info) && PyTuple_GET_SIZE(exc_info) == 3;
    PyObject *traceback = is_triple ? PyTuple_GET_ITEM(exc_info, 2) : nullptr;
    return traceback && PyTraceBack_Check(traceback) &&
           reinterpret_cast<PyTracebackObject *>(traceback)->tb_frame == frame;
}

// The module of the built-in exceptions, which the interpreter does not name when it prints one.
constexpr const char *kExceptionsModuleName = PY_MAJOR_VERSION >= 3 ? "builtins" : "exceptions";
