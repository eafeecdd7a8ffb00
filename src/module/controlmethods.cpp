// The methods that control the tracer as a whole, and the entry points of a traced thread.

#include "module/methods.h"

#include "engine/callbacks.h"
#include "engine/dispatch.h"
#include "engine/lifecycle.h"
#include "support/dprintf.h"

namespace {

// What is wrong with the first setting that will not do, or null.
const char *find_fault(const tracer_settings &settings) {
    const struct {
        int is_valid;
        const char *message;
    } checks[] = {
        {PyCallable_Check(settings.install_thread_hooks_cb),
         "install_thread_hooks_cb must be callable"},
        {PyCallable_Check(settings.idle_cb), "idle_cb must be callable"},
        {PyCallable_Check(settings.line_cb), "line_cb must be callable"},
        {PyCallable_Check(settings.return_cb), "return_cb must be callable"},
        {PyCallable_Check(settings.exception_cb), "exception_cb must be callable"},
        {PyCallable_Check(settings.quit_cb), "quit_cb must be callable"},
        {settings.import_cb == Py_None || PyCallable_Check(settings.import_cb),
         "import_cb must be None or callable"},
        {PyCallable_Check(settings.default_import), "default_import must be callable"},
        {PyDict_Check(settings.internal_modules_map), "internal_modules_map must be a dict"},
    };
    for (const auto &check : checks) {
        if (!check.is_valid)
            return check.message;
    }
    return nullptr;
}

} // namespace

PyObject *_tracer_init(PyObject *, PyObject *args) {
    do_dprintf(kLogEngine, "STARTING SORVEL INIT\n");
    fflush(stdout);
    fflush(stderr);

    tracer_settings settings;
    if (!PyArg_ParseTuple(
            args, "fiOOOOOOOOOO:tracer_init", &settings.idle_period, &settings.exception_mode,
            &settings.install_thread_hooks_cb, &settings.idle_cb, &settings.line_cb,
            &settings.return_cb, &settings.exception_cb, &settings.quit_cb, &settings.import_cb,
            &settings.default_import, &settings.dprintf_file, &settings.internal_modules_map))
        return nullptr;
    if (const char *fault = find_fault(settings)) {
        PyErr_SetString(PyExc_TypeError, fault);
        return nullptr;
    }
    if (!__tracer_init(hold(gModuleSelf).get(), settings))
        return nullptr;
    do_dprintf(kLogEngine, "DONE WITH INIT SORVEL\n");
    Py_RETURN_NONE;
}

PyObject *_tracer_reset(PyObject *, PyObject *) {
    do_dprintf(kLogEngine, "RESET REACHED\n");
    __tracer_reset();
    Py_RETURN_NONE;
}

PyObject *_tracer_destroy(PyObject *, PyObject *) {
    do_dprintf(kLogEngine, "DESTROY REACHED\n");
    __tracer_destroy();
    Py_RETURN_NONE;
}

PyObject *fork_ok(PyObject *, PyObject *) {
    __tracer_fork_ok();
    Py_RETURN_NONE;
}

PyObject *_tracer_set_autoquit(PyObject *, PyObject *args) {
    return parse_into(args, "i:set_autoquit", &gSelf.autoquit);
}

PyObject *_tracer_set_idle_period(PyObject *, PyObject *args) {
    return parse_into(args, "f:tracer_set_idle_period", &gSelf.idle_period);
}

PyObject *_tracer_set_debug_all_threads(PyObject *, PyObject *args) {
    return parse_into(args, "i:set_debug_all_threads", &gSelf.debug_all_threads);
}

PyObject *_tracer_set_debug_thread_cb(PyObject *, PyObject *args) {
    PyObject *callback;
    if (!PyArg_ParseTuple(args, "O:set_debug_thread_cb", &callback))
        return nullptr;
    set_debug_thread_policy(callback);
    Py_RETURN_NONE;
}

PyObject *_tracer_start_trace(PyObject *, PyObject *) {
    __tracer_start_trace();
    Py_RETURN_NONE;
}

PyObject *_tracer_stop_trace(PyObject *, PyObject *args) {
    do_dprintf(kLogEngine, "STOP TRACE AFTER %i INSTRUCTIONS\n",
               static_cast<int>(gSelf.event_count));
    do_dprintf(kLogEngine, "%i IMPORT HOOK CALLS WERE MADE\n",
               static_cast<int>(gSelf.import_hook_calls));
    do_dprintf(kLogEngine, "%i UNIQUE IMPORTS WERE MADE\n",
               static_cast<int>(gSelf.bp_ops.unique_imports));
    if (!PyArg_ParseTuple(args, ":tracer_stop_trace"))
        return nullptr;
    __tracer_stop_trace();
    Py_RETURN_NONE;
}

PyObject *get_tracing(PyObject *, PyObject *args) {
    if (!PyArg_ParseTuple(args, ":get_tracing"))
        return nullptr;
    return int_from_long(gSelf.thread_table.num_entries > 0);
}

PyObject *acquire_helvoss_mutex_wrap(PyObject *, PyObject *args) {
    if (!PyArg_ParseTuple(args, ":acquire_helvoss_mutex"))
        return nullptr;
    if (holds_helvoss_mutex()) {
        PyErr_SetString(PyExc_RuntimeError, "this thread already holds the debug server mutex");
        return nullptr;
    }
    return int_from_long(acquire_helvoss_mutex());
}

PyObject *release_helvoss_mutex_wrap(PyObject *, PyObject *args) {
    if (!PyArg_ParseTuple(args, ":release_helvoss_mutex"))
        return nullptr;
    release_helvoss_mutex();
    Py_RETURN_NONE;
}

PyObject *_tracer_trace_dispatch(PyObject *, PyObject *args) {
    if (PyTuple_GET_SIZE(args) < 3) {
        PyErr_SetString(PyExc_TypeError,
                        "trace_dispatch() takes a frame, an event and its argument");
        return nullptr;
    }
    return dispatch_named_event(PyTuple_GET_ITEM(args, 0), PyTuple_GET_ITEM(args, 1),
                                PyTuple_GET_ITEM(args, 2));
}

PyObject *_tracer_bootstrap_new_thread(PyObject *self, PyObject *args) {
    // The thread state may have the address, and so the record, of one that has ended.
    forget_current_thread();
    attach_current_thread();
    return _tracer_trace_dispatch(self, args);
}

PyObject *_tracer_thread_exiting(PyObject *, PyObject *) {
    forget_current_thread();
    Py_RETURN_NONE;
}
