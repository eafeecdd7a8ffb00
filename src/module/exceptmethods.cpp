// The methods that set and read the exception policy.

#include "module/methods.h"

#include "engine/excfilters.h"
#include "engine/tracercore.h"
#include "support/dbgcommon.h"

namespace {

bool check_line(PyObject *line) {
    if (is_exc_filter_line(line))
        return true;
    PyErr_SetString(PyExc_TypeError, "line must be an int or a tuple that begins with two ints");
    return false;
}

PyObject *set_types(PyObject *args, const char *format, PyObject *&field) {
    PyObject *types;
    if (!PyArg_ParseTuple(args, format, &PyTuple_Type, &types))
        return nullptr;
    replace(field, hold(PyTuple_GET_SIZE(types) > 0 ? types : nullptr));
    Py_RETURN_NONE;
}

PyObject *get_types(PyObject *args, const char *format, PyObject *types) {
    if (!PyArg_ParseTuple(args, format))
        return nullptr;
    return types ? hold(types).release() : PyTuple_New(0);
}

} // namespace

PyObject *_tracer_set_exception_mode(PyObject *, PyObject *args) {
    return parse_into(args, "i:tracer_set_exception_mode", &gSelf.exception_mode);
}

PyObject *_tracer_get_exception_mode(PyObject *, PyObject *) {
    return int_from_long(gSelf.exception_mode);
}

PyObject *_tracer_ignore_exception_loc(PyObject *, PyObject *args) {
    const char *file;
    PyObject *line;
    int ignore;
    if (!PyArg_ParseTuple(args, "sOi:tracer_ignore_exception_loc", &file, &line, &ignore) ||
        !check_line(line))
        return nullptr;
    if (!ignore)
        __tracer_del_exc_filter(&gSelf.exception_filters, file, line);
    else if (!__tracer_add_exc_filter(&gSelf.exception_filters, gSelf.file_ops, file, line))
        return out_of_memory();
    Py_RETURN_NONE;
}

PyObject *_tracer_exception_loc_ignored(PyObject *, PyObject *args) {
    const char *file;
    PyObject *line;
    if (!PyArg_ParseTuple(args, "sO:tracer_exception_loc_ignored", &file, &line) ||
        !check_line(line))
        return nullptr;
    return int_from_long(
        __tracer_exc_filtered(&gSelf.exception_filters, gSelf.file_ops, file, line) != nullptr);
}

PyObject *_tracer_clear_exception_ignores(PyObject *, PyObject *) {
    __tracer_clear_exception_filters(&gSelf.exception_filters);
    Py_RETURN_NONE;
}

PyObject *set_always_stop_excepts(PyObject *, PyObject *args) {
    return set_types(args, "O!:set_always_stop_excepts", gSelf.always_stop_excepts);
}

PyObject *get_always_stop_excepts(PyObject *, PyObject *args) {
    return get_types(args, ":get_always_stop_excepts", gSelf.always_stop_excepts);
}

PyObject *set_never_stop_excepts(PyObject *, PyObject *args) {
    return set_types(args, "O!:set_never_stop_excepts", gSelf.never_stop_excepts);
}

PyObject *get_never_stop_excepts(PyObject *, PyObject *args) {
    return get_types(args, ":get_never_stop_excepts", gSelf.never_stop_excepts);
}

PyObject *set_ignored_exception_handlers(PyObject *, PyObject *args) {
    PyObject *ignored;
    if (!PyArg_ParseTuple(args, "O:set_ignored_exception_handlers", &ignored))
        return nullptr;
    replace(gSelf.ignored_exception_handlers, hold(ignored));
    Py_RETURN_NONE;
}

PyObject *set_exc_catch_info_list(PyObject *, PyObject *args) {
    PyObject *list;
    if (!PyArg_ParseTuple(args, "O!:set_exc_catch_info_list", &PyList_Type, &list) ||
        set_catch_info_list(&gSelf.exc_ops, list) != 0)
        return nullptr;
    Py_RETURN_NONE;
}
