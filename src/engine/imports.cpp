/*
 * Keeps the path table, the breakpoints and the debug server informed as modules load. The
 * installed hook forwards an import to default_import and, if tracing was on both before and after
 * it, passes the result to the breakpoint table and the import callback. The scan does this for
 * modules loaded earlier and registers their paths too. Code being entered goes through
 * register_called_code, which records its path before a module body is added to new_imports.
 */
#include "engine/imports.h"

#include "engine/install.h"
#include "engine/sublanguage.h"
#include "locations/framenames.h"
#include "platform/threadstate.h"
#include "support/dbgcommon.h"

namespace {

// The flag keeps the callback from nesting: an import made by the callback, or while the key
// frames are loaded, comes back here and returns at once. A callback that fails is logged, and the
// import itself is not affected.
void __call_import_cb(PyObject *module) {
    if (gSelf.in_import_cb || gSelf.import_cb == Py_None)
        return;
    RecursionShield shield;
    gSelf.in_import_cb = 1;
    if (!Ref(do_one_arg_call(gSelf.import_cb, module)))
        log_and_clear_error();
    // The import may have loaded code that the hook wants as key frames.
    if (Ref hook = active_hook(current_thread()))
        __tracer_load_sub_language_frames(hook.get());
    gSelf.in_import_cb = 0;
}

void register_loaded_modules() {
    Ref modules(PyObject_GetAttrString(hold(gSelf.sys_module).get(), "modules"));
    Ref values(modules ? mapping_values(modules.get()) : nullptr);
    // Copied to a tuple because registering a module runs the callback, which may import more and
    // so change sys.modules during the loop.
    Ref snapshot(values ? PySequence_Tuple(values.get()) : nullptr);
    if (!snapshot) {
        log_and_clear_error();
        return;
    }
    Py_ssize_t count = PyTuple_GET_SIZE(snapshot.get());
    do_dprintf(kLogEngine, "INITIAL MODULE SCAN: %i PREVIOUSLY LOADED MODULES",
               static_cast<int>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *value = PyTuple_GET_ITEM(snapshot.get(), i);
        if (PyModule_Check(value))
            register_module_direct(value);
    }
}

void register_main_script() {
    Ref argv(PyObject_GetAttrString(hold(gSelf.sys_module).get(), "argv"));
    Ref script(argv ? PySequence_GetItem(argv.get(), 0) : nullptr);
    // A missing or empty argv is no failure; there is just no script to register.
    PyErr_Clear();
    if (!script)
        return;
    __resolve_module_full_path(&gSelf.co_pathnames, nullptr, script.get(), nullptr);
    if (const char *name = text_or_null(script.get()))
        __tracer_resolve_bp_filenames(&gSelf.bp_ops, name);
}

int ensure_code_path(PyCodeObject *code, PyObject *globals) {
    if (LookupCOPathname(&gSelf.co_pathnames, code))
        return 0;
    // A null lookup means either an unknown code object or an error, and only the error indicator
    // tells them apart.
    if (PyErr_Occurred())
        return -1;
    __resolve_module_full_path(&gSelf.co_pathnames, globals, code->co_filename, code);
    return 0;
}

bool is_module_body(PyCodeObject *code) {
    const char *name = text_or_null(code->co_name);
    return name && (strcmp(name, "<module>") == 0 || strcmp(name, "?") == 0);
}

int __tracer_detect_module_reloads(PyCodeObject *code) {
    const char *registered = LookupCOPathname(&gSelf.co_pathnames, code);
    // A private copy, because writing the log can let other threads run while the path is still
    // needed.
    Block<char> path(registered ? strdup(registered) : nullptr);
    do_dprintf(kLogEngine, "MODULE RELOAD DETECTION: %s\n", dprint_check_str(path.get()));
    if (!registered && PyErr_Occurred()) {
        do_dprintf(kLogEngine, "Exception occurred in __tracer_detect_module_reloads\n");
        return -1;
    }

    if (!is_module_body(code)) {
        do_dprintf(kLogEngine, "NON-BLANK/UNKNOWN CODE NAME: %s\n",
                   dprint_check_pystr(code->co_name));
    } else if (!path) {
        do_dprintf(kLogEngine, "NULL FILE NAME\n");
    } else if (is_pseudo_name(path.get()) && !is_ipy_shell_name(path.get())) {
        do_dprintf(kLogEngine, "PSEUDO FILE NAME\n");
    } else {
        Ref text(text_from_string(path.get()));
        // There is no test for duplicates, so a body that runs twice is appended twice. Failing to
        // append is not an error for the caller; only the failed lookup above returns -1.
        if (text && gSelf.new_imports && PyList_Append(gSelf.new_imports, text.get()) == 0)
            do_dprintf(kLogEngine, "ADDED TO MODULE LIST\n");
        PyErr_Clear();
    }
    return 0;
}

int __tracer_top_level_call(PyFrameObject *frame) {
    // The path has to be registered first, since the reload detection looks it up in the same
    // table.
    if (ensure_code_path(frame->f_code, frame->f_globals) != 0)
        return -1;
    return __tracer_detect_module_reloads(frame->f_code);
}

} // namespace

void __tracer_install_import_hook(PyObject *default_import) {
    do_dprintf(kLogEngine, "********************* INSTALLING TRACE HOOK ***********************\n");
    Ref hook(PyObject_GetAttrString(hold(gSelf.module_self).get(), "__import__"));
    Ref builtins_name(hook ? text_from_string(kBuiltinsName) : nullptr);
    if (!builtins_name ||
        PyObject_SetAttrString(hook.get(), "__module__", builtins_name.get()) != 0)
        return;
    // If default_import were this hook, traced_import would forward to itself without end.
    if (may_be_equal(hook.get(), default_import)) {
        PyErr_SetString(PyExc_AssertionError,
                        "The default import hook cannot be equal to our import hook");
        return;
    }
    // Stored before the builtins change, because traced_import needs default_import from the first
    // import that reaches it.
    replace(gSelf.default_import, hold(default_import));
    replace(gSelf.import_hook, hold(hook.get()));

    PyFrameObject *frame = nearest_python_frame(PyThreadState_GET()->frame);
    // Finding no Python frame is not a failure: no error is set, although __import__ stays as it
    // was.
    if (!frame)
        do_dprintf(kLogEngine, "Did not install __import__ hook: no PyFrame found\n");
    else if (PyDict_SetItemString(frame->f_builtins, "__import__", hook.get()) != 0)
        return;
    do_dprintf(kLogEngine,
               "********************* DONE INSTALLING TRACE HOOK ***********************\n");
}

PyObject *traced_import(PyObject *args, PyObject *kwargs) {
    SavedErrno saved;
    ++gSelf.import_hook_calls;
    // The import may itself start or stop tracing, so the flag is read here and again after the
    // call.
    bool was_tracing = gSelf.tracing_on;
    if (was_tracing)
        attach_untraced_thread();

    // Held during the call, as the imported code could replace gSelf.default_import. For a plain
    // import of a.b the result is the package a, not a.b.
    PyObject *result = PyObject_Call(hold(gSelf.default_import).get(), args, kwargs);
    if (!was_tracing || !gSelf.tracing_on)
        return result;

    TracingSuspended untraced;
    // A failed import still returns null with its error set, after logging it.
    if (result) {
        __tracer_xfer_module_bps(&gSelf.bp_ops, result);
        __call_import_cb(result);
    } else {
        do_dprintf(kLogEngine, "IMPORT HOOK returning NULL\n");
        DLOGEXCEPTION();
        do_dprintf(kLogEngine, "\n");
    }
    return result;
}

const char *register_module_direct(PyObject *module) {
    // The callback comes before the type check, so it also hears of objects that are not modules;
    // those get no path or breakpoints.
    __call_import_cb(module);
    if (!PyModule_Check(module))
        return nullptr;
    Ref globals = hold(PyModule_GetDict(module));
    const char *path =
        __resolve_module_full_path(&gSelf.co_pathnames, globals.get(), nullptr, nullptr);
    __tracer_xfer_module_bps(&gSelf.bp_ops, module);
    return path;
}

void initial_module_scan() {
    register_loaded_modules();
    register_main_script();
}

int register_called_code(PyFrameObject *frame) {
    return is_top_level(frame) ? __tracer_top_level_call(frame)
                               : ensure_code_path(frame->f_code, nullptr);
}
