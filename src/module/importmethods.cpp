// The methods for imports, modules, sub-language hooks and frames.

#include "module/methods.h"

#include "engine/imports.h"
#include "engine/sublanguage.h"
#include "locations/framenames.h"
#include "support/dbgcommon.h"

namespace {

// A path that is not UTF-8 has no str, and is as good as none.
PyObject *path_or_none(const char *path) {
    PyObject *text = path ? text_from_string(path) : nullptr;
    if (text || (path && !PyErr_ExceptionMatches(PyExc_UnicodeError)))
        return text;
    PyErr_Clear();
    Py_RETURN_NONE;
}

} // namespace

PyObject *_tracer_import_hook(PyObject *, PyObject *args, PyObject *kwargs) {
    return gSelf.default_import ? traced_import(args, kwargs) : init_required();
}

PyObject *_tracer_get_new_imports(PyObject *, PyObject *) {
    Ref next(new_list());
    if (!next)
        return out_of_memory();
    Ref paths = replace(gSelf.new_imports, std::move(next));
    return paths ? paths.release() : new_list();
}

PyObject *_tracer_set_import_cb(PyObject *, PyObject *args) {
    PyObject *callback = PyTuple_GetItem(args, 0);
    if (!callback)
        return nullptr;
    replace(gSelf.import_cb, hold(callback));
    Py_RETURN_NONE;
}

PyObject *register_module(PyObject *, PyObject *args) {
    PyObject *module;
    if (!PyArg_ParseTuple(args, "O:register_module", &module))
        return nullptr;
    return path_or_none(register_module_direct(module));
}

PyObject *register_sub_language_hook(PyObject *, PyObject *args) {
    PyObject *hook;
    if (!PyArg_ParseTuple(args, "O:register_sub_language_hook", &hook) ||
        !add_sub_language_hook(hook))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *get_frame_file(PyObject *, PyObject *args) {
    PyFrameObject *frame;
    if (!PyArg_ParseTuple(args, "O!:get_frame_file", &PyFrame_Type, &frame))
        return nullptr;
    return path_or_none(__tracer_get_full_path(&gSelf.co_pathnames, frame));
}

PyObject *_tracer_locals_to_fast(PyObject *, PyObject *args) {
    PyFrameObject *frame;
    if (!PyArg_ParseTuple(args, "O!:locals_to_fast", &PyFrame_Type, &frame))
        return nullptr;
    frame_locals_to_fast(frame, 0);
    Py_RETURN_NONE;
}

PyObject *PyFrame_LocalsToFastWrap(PyObject *, PyObject *args) {
    PyFrameObject *frame;
    int clear;
    if (!PyArg_ParseTuple(args, "O!i:PyFrame_LocalsToFast", &PyFrame_Type, &frame, &clear))
        return nullptr;
    frame_locals_to_fast(frame, clear);
    Py_RETURN_NONE;
}
