#include "support/dbgcommon.h"

#include "support/dprintf.h"

#include <cstring>

namespace {

template <typename... Args>
PyObject *call_with(PyObject *callable, Args... args) {
    // Taken before the tuple is made, which can start the garbage collector.
    Ref held[] = {hold(callable), hold(args)...};
    Ref tuple(PyTuple_Pack(sizeof...(args), args...));
    return tuple ? PyObject_CallObject(callable, tuple.get()) : nullptr;
}

} // namespace

std::nullptr_t out_of_memory() {
    PyErr_SetString(PyExc_MemoryError, "Out of memory");
    return nullptr;
}

PyObject *get_module_fct(const char *module_name, const char *function_name) {
    Ref module(PyImport_ImportModule(module_name));
    if (!module) {
        do_dprintf(kLogLookup, "module %s not found\n", dprint_check_str(module_name));
        return nullptr;
    }
    Ref function(PyObject_GetAttrString(module.get(), function_name));
    if (function && PyCallable_Check(function.get()))
        return function.release();
    do_dprintf(kLogLookup, function ? "%s.%s is not callable\n" : "%s.%s function not found\n",
               dprint_check_str(module_name), dprint_check_str(function_name));
    return nullptr;
}

PyObject *do_no_arg_call(PyObject *callable) {
    return call_with(callable);
}

PyObject *do_one_arg_call(PyObject *callable, PyObject *arg) {
    return call_with(callable, arg);
}

PyObject *do_two_arg_call(PyObject *callable, PyObject *arg1, PyObject *arg2) {
    return call_with(callable, arg1, arg2);
}

PyObject *do_three_arg_call(PyObject *callable, PyObject *arg1, PyObject *arg2, PyObject *arg3) {
    return call_with(callable, arg1, arg2, arg3);
}

Ref dict_lookup(PyObject *dict, PyObject *key) {
    if (!dict || !key)
        return nullptr;
    Ref held[] = {hold(dict), hold(key)};
    return hold(PyDict_GetItem(dict, key));
}

bool check_frame(PyObject *object) {
    if (is_python_frame(object) || is_c_frame(object))
        return true;
    PyErr_Format(PyExc_TypeError, "a frame is required, not %.100s", Py_TYPE(object)->tp_name);
    return false;
}

uint32_t get_stack_depth(PyThreadState *tstate) {
    uint32_t depth = 0;
    for (auto *frame = (tstate ? tstate : PyThreadState_GET())->frame; frame;
         frame = frame_back(frame))
        ++depth;
    return depth;
}

const char *_pystring_to_c_string(PyObject *object) {
    const char *text = text_as_string(object);
    if (!text && kTextIsUnicode) {
        do_dprintf(kLogLocations, "FAILURE: Could not convert unicode to UTF-8: %s",
                   dprint_check_pystr(object));
        PyErr_Clear();
    }
    return text;
}

char *_pystring_to_c_string_copy(PyObject *object) {
    const char *text = _pystring_to_c_string(object);
    if (!text)
        return nullptr;
    char *copy = strdup(text);
    if (!copy) {
        do_dprintf(kLogLocations, "FAILURE: Out of memory copying string: %s",
                   dprint_check_pystr(object));
        PyErr_Clear();
    }
    return copy;
}

const char *text_or_null(PyObject *object) {
    const char *text = _pystring_to_c_string(object);
    if (!text)
        PyErr_Clear();
    return text;
}
