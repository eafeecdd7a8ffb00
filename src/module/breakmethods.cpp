// The methods that edit and list breakpoints.

#include "module/methods.h"

#include "engine/tracercore.h"
#include "support/dbgcommon.h"
#include "support/dprintf.h"

namespace {

PyObject *edit_with_number(PyObject *args, const char *format,
                           void (*edit)(bp_ops_data *, const char *, int32_t, int)) {
    const char *file;
    int line;
    int number;
    if (!PyArg_ParseTuple(args, format, &file, &line, &number))
        return nullptr;
    edit(&gSelf.bp_ops, file, line, number);
    Py_RETURN_NONE;
}

} // namespace

PyObject *_tracer_set_break(PyObject *, PyObject *args) {
    do_dprintf(kLogEngine, "SETTING BREAK\n");
    const char *file;
    int line;
    int enabled;
    int temporary;
    PyObject *cond;
    int ignore_count;
    if (!PyArg_ParseTuple(args, "siiiOi:tracer_set_break", &file, &line, &enabled, &temporary,
                          &cond, &ignore_count))
        return nullptr;
    do_dprintf(kLogEngine, "  line = %d, filename = %s\n", line, dprint_check_str(file));
    int id = __tracer_set_break(&gSelf.bp_ops, file, line, enabled, temporary, cond, ignore_count);
    return id == -1 ? out_of_memory() : int_from_long(id);
}

PyObject *_tracer_clear_breaks(PyObject *, PyObject *args) {
    const char *file;
    int line;
    if (!PyArg_ParseTuple(args, "si:tracer_clear_breaks", &file, &line))
        return nullptr;
    __tracer_clear_breaks(&gSelf.bp_ops, file, line);
    Py_RETURN_NONE;
}

PyObject *_tracer_clear_all_breaks(PyObject *, PyObject *) {
    __tracer_clear_all_breaks(&gSelf.bp_ops);
    Py_RETURN_NONE;
}

PyObject *_tracer_enable_breaks(PyObject *, PyObject *args) {
    return edit_with_number(args, "sii:tracer_enable_breaks", __tracer_enable_breaks);
}

PyObject *_tracer_ignore_breaks(PyObject *, PyObject *args) {
    return edit_with_number(args, "sii:tracer_ignore_breaks", __tracer_ignore_breaks);
}

PyObject *_tracer_set_breaks_cond(PyObject *, PyObject *args) {
    const char *file;
    int line;
    PyObject *cond;
    if (!PyArg_ParseTuple(args, "siO:tracer_set_breaks_cond", &file, &line, &cond) ||
        __tracer_set_breaks_cond(&gSelf.bp_ops, file, line, cond) != 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *_tracer_get_breaks(PyObject *, PyObject *args) {
    const char *file;
    int line;
    if (!PyArg_ParseTuple(args, "si:tracer_get_breaks", &file, &line))
        return nullptr;
    return __tracer_get_breaks(&gSelf.bp_ops, file, line);
}

PyObject *_tracer_get_file_breaks(PyObject *, PyObject *args) {
    const char *file;
    if (!PyArg_ParseTuple(args, "s:tracer_get_file_breaks", &file))
        return nullptr;
    return __tracer_get_file_breaks(&gSelf.bp_ops, file);
}

PyObject *get_changed_bps_lists(PyObject *, PyObject *args) {
    if (!PyArg_ParseTuple(args, ":get_changed_bps_lists"))
        return nullptr;
    return __tracer_get_changed_bps_lists(&gSelf.bp_ops);
}
