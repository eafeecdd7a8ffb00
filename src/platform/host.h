// The host interpreter's headers, and the integer and object calls that differ between hosts.
#pragma once

#include <Python.h>
#include <frameobject.h>
#include <pythread.h>

// The version as two digits, as in the module's name.
#define NOLVEX_PYTHON (PY_MAJOR_VERSION * 10 + PY_MINOR_VERSION)

// A module built against another interpreter's headers loads and then corrupts memory.
#if NOLVEX_PYTHON != NOLVEX_HOST_VERSION || SIZEOF_VOID_P != NOLVEX_HOST_POINTER_SIZE ||           \
    defined(Py_REF_DEBUG) != NOLVEX_HOST_DEBUG || defined(STACKLESS) != NOLVEX_HOST_STACKLESS
#error "These Python headers do not belong to the interpreter that this module is built for"
#endif

// The host's choice of file sizes holds only where it is read before any system header, so the
// build puts this header in front of every source file.
static_assert(sizeof(off_t) == SIZEOF_OFF_T, "this file and the interpreter differ on large files");

template <typename Object>
PyObject *as_object(Object *object) {
    return reinterpret_cast<PyObject *>(object);
}

// Python 2 has a small int type beside long, classic classes, and its own name for the builtins.
#if PY_MAJOR_VERSION >= 3

constexpr const char *kBuiltinsName = "builtins";

inline PyObject *int_from_long(long value) {
    return PyLong_FromLong(value);
}

inline long int_as_long(PyObject *object) {
    return PyLong_AsLong(object);
}

inline unsigned long int_low_bits(PyObject *object) {
    return PyLong_AsUnsignedLongMask(object);
}

inline bool is_int(PyObject *object) {
    return PyLong_Check(object);
}

inline PyObject *classic_class_dict(PyObject *) {
    return nullptr;
}

inline const char *classic_class_name(PyObject *) {
    return nullptr;
}

#else

constexpr const char *kBuiltinsName = "__builtin__";

inline PyObject *int_from_long(long value) {
    return PyInt_FromLong(value);
}

inline long int_as_long(PyObject *object) {
    return PyInt_AsLong(object);
}

inline unsigned long int_low_bits(PyObject *object) {
    return PyInt_AsUnsignedLongMask(object);
}

inline bool is_int(PyObject *object) {
    return PyInt_Check(object) || PyLong_Check(object);
}

inline PyObject *classic_class_dict(PyObject *object) {
    return PyClass_Check(object) ? reinterpret_cast<PyClassObject *>(object)->cl_dict : nullptr;
}

inline const char *classic_class_name(PyObject *object) {
    if (!PyClass_Check(object))
        return nullptr;
    PyObject *name = reinterpret_cast<PyClassObject *>(object)->cl_name;
    return name && PyString_Check(name) ? PyString_AS_STRING(name) : nullptr;
}

#endif

// A borrowed dict value. Only Python 3 has a look-up that reports its errors.
inline PyObject *dict_get_with_error(PyObject *dict, PyObject *key) {
#if PY_MAJOR_VERSION >= 3
    return PyDict_GetItemWithError(dict, key);
#else
    return PyDict_GetItem(dict, key);
#endif
}

// A new list of a mapping's values. Python 2's macro for this does not compile as C++.
inline PyObject *mapping_values(PyObject *mapping) {
#if PY_MAJOR_VERSION >= 3
    return PyMapping_Values(mapping);
#else
    return PyObject_CallMethod(mapping, const_cast<char *>("values"), nullptr);
#endif
}

// Whether two objects may be equal. A failed comparison is a yes in Python 3, a no in Python 2.
inline bool may_be_equal(PyObject *a, PyObject *b) {
#if PY_MAJOR_VERSION >= 3
    bool equal = PyObject_RichCompareBool(a, b, Py_EQ) != 0;
#else
    bool equal = PyObject_Compare(a, b) == 0;
#endif
    PyErr_Clear();
    return equal;
}

// The older hosts declare the text parameters of these calls without const.
template <typename... Args>
PyObject *call_method(PyObject *object, const char *name, const char *format = nullptr,
                      Args... args) {
    return PyObject_CallMethod(object, const_cast<char *>(name), const_cast<char *>(format),
                               args...);
}

inline PyObject *sys_get(const char *name) {
    return PySys_GetObject(const_cast<char *>(name));
}

inline void bad_internal_call(const char *unit, int line) {
    _PyErr_BadInternalCall(const_cast<char *>(unit), line);
}
