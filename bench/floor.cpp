// The floor of the benchmark: a native trace function that does nothing.

#include "platform/extension.h"

namespace {

int trace_nothing(PyObject *, PyFrameObject *, int, PyObject *) {
    return 0;
}

PyObject *start(PyObject *, PyObject *) {
    PyEval_SetTrace(trace_nothing, nullptr);
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {{"start", start, METH_NOARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};

PyObject *load_module() {
    return create_module("floor", methods);
}

} // namespace

NOLVEX_ENTRY(floor, load_module)
