#include "platform/text.h"

#include "platform/symbols.h"

#include <initializer_list>

#if PY_MAJOR_VERSION >= 3

PyObject *(*gPtrTo_PyUnicode_FromString)(const char *);
PyObject *(*gPtrTo_PyUnicode_FormatV)(const char *, va_list);

namespace {

template <typename Function>
bool bind_first(Function *&function, std::initializer_list<const char *> names) {
    for (const char *name : names) {
        function = reinterpret_cast<Function *>(lookup_python_function(name));
        if (function)
            return true;
    }
    return false;
}

} // namespace

bool init_text_constructors() {
    if (!bind_first(
            gPtrTo_PyUnicode_FromString,
            {"PyUnicodeUCS2_FromString", "PyUnicodeUCS4_FromString", "PyUnicode_FromString"})) {
        PyErr_SetString(PyExc_RuntimeError, "Could not find PyUnicode*_FromString");
        return false;
    }
    bind_first(gPtrTo_PyUnicode_FormatV,
               {"PyUnicodeUCS2_FromFormatV", "PyUnicodeUCS4_FromFormatV", "PyUnicode_FromFormatV"});
    return true;
}

PyObject *text_from_format(const char *format, va_list args) {
    if (!gPtrTo_PyUnicode_FormatV)
        return text_from_string("DPRINTF error:  gPtrTo_PyUnicode_FormatV is NULL\n");
    return gPtrTo_PyUnicode_FormatV(format, args);
}

#else

bool init_text_constructors() {
    return true;
}

PyObject *text_from_format(const char *format, va_list args) {
    return PyString_FromFormatV(format, args);
}

#endif
