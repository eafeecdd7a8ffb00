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

// The module of the built-in exceptions, which the interpreter does not name when it prints one.
constexpr const char *kExceptionsModuleName = PY_MAJOR_VERSION >= 3 ? "builtins" : "exceptions";
