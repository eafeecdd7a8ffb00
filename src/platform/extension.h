// How an extension module is entered and made.
#pragma once

#include "platform/host.h"

#define NOLVEX_PASTE_NOW(a, b) a##b
#define NOLVEX_PASTE(a, b) NOLVEX_PASTE_NOW(a, b)
#define NOLVEX_QUOTE_NOW(a) #a
#define NOLVEX_QUOTE(a) NOLVEX_QUOTE_NOW(a)

// Stackless 3.3 cannot set up its own module while frames have a local trace function, so a program
// that imports it under the tracer would fail.
inline void prepare_host_for_tracing() {
#if defined(STACKLESS) && NOLVEX_PYTHON >= 33
    Py_DecRef(PyImport_ImportModule("_stackless"));
    PyErr_Clear();
#endif
}

// create_module returns a new reference, or null with an error set. NOLVEX_ENTRY defines the entry
// symbol of the module `name` as a call of `load`, which returns the same.
#if PY_MAJOR_VERSION >= 3

inline PyObject *create_module(const char *name, PyMethodDef *methods) {
    // Field by field, because 3.1 and some Stackless versions have other fields than the rest.
    static PyModuleDef TracerModule;
    if (!TracerModule.m_name) {
        TracerModule.m_base.ob_base.ob_refcnt = 1;
        TracerModule.m_name = name;
        TracerModule.m_size = -1;
        TracerModule.m_methods = methods;
    }
    return PyModule_Create2(&TracerModule, PYTHON_API_VERSION);
}

#define NOLVEX_ENTRY(name, load)                                                                   \
    extern "C" [[gnu::visibility("default")]] PyObject *NOLVEX_PASTE(PyInit_, name)() {            \
        return load();                                                                             \
    }

#else

inline PyObject *create_module(const char *name, PyMethodDef *methods) {
    PyObject *module = Py_InitModule4(name, methods, nullptr, nullptr, PYTHON_API_VERSION);
    Py_XINCREF(module);
    return module;
}

// Python 2 takes the module from its own table.
#define NOLVEX_ENTRY(name, load)                                                                   \
    extern "C" [[gnu::visibility("default")]] void NOLVEX_PASTE(init, name)() {                    \
        Py_DecRef(load());                                                                         \
    }

#endif
