// The host's native text type, str: unicode in Python 3, a byte string in Python 2.
#pragma once

#include "platform/host.h"

#include <cstdarg>

// Finds the host's text constructors; false with an error set when it has none.
bool init_text_constructors();

// A new str from a format in the interpreter's string-from-format language.
PyObject *text_from_format(const char *format, va_list args);

#if PY_MAJOR_VERSION >= 3

// Found by name, because before 3.3 their symbols carry the interpreter's character width.
extern PyObject *(*gPtrTo_PyUnicode_FromString)(const char *);
extern PyObject *(*gPtrTo_PyUnicode_FormatV)(const char *, va_list);

constexpr bool kTextIsUnicode = true;

inline PyObject *text_from_string(const char *text) {
    return gPtrTo_PyUnicode_FromString(text);
}

inline bool is_text(PyObject *object) {
    return PyUnicode_Check(object);
}

inline bool is_exact_text(PyObject *object) {
    return PyUnicode_CheckExact(object);
}

// The object's own UTF-8 text, or null with an error set.
inline const char *text_as_string(PyObject *object) {
#if NOLVEX_PYTHON >= 33
    return PyUnicode_AsUTF8(object);
#else
    return _PyUnicode_AsString(object);
#endif
}

#else

constexpr bool kTextIsUnicode = false;

inline PyObject *text_from_string(const char *text) {
    return PyString_FromString(text);
}

inline bool is_text(PyObject *object) {
    return PyString_Check(object);
}

inline bool is_exact_text(PyObject *object) {
    return PyString_CheckExact(object);
}

// The object's own bytes, or null with an error set. A unicode object is encoded, which may run
// a codec.
inline const char *text_as_string(PyObject *object) {
    return PyString_AsString(object);
}

#endif
