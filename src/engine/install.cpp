#include "engine/install.h"

#include "locations/framenames.h"
#include "support/dbgcommon.h"
#include "support/dprintf.h"

namespace {

Block<char> source_path(PyFrameObject *frame) {
    const char *path = __tracer_get_full_path(&gSelf.co_pathnames, frame);
    return Block<char>(path && *path ? pruned_copy(path) : nullptr);
}

int __is_threading_bootstrap(PyFrameObject *frame) {
    const char *name = text_or_null(frame->f_code->co_name);
    if (!name || strcmp(name, "__bootstrap") != 0)
        return 0;
    Block<char> path = source_path(frame);
    return path && ends_with(path.get(), "threading.py");
}

// A thread is named after a function that the thread machinery or the debugger called directly.
PyObject *thread_name_for(PyFrameObject *innermost) {
    Ref held = hold(innermost->f_back);
    PyFrameObject *caller = as_frame(held.get());
    bool is_named = caller && is_python_frame(caller) &&
                    (__is_threading_bootstrap(caller) || is_internal_frame(caller)) &&
                    !is_internal_frame(innermost);
    return is_named ? innermost->f_code->co_name : Py_None;
}

// Only the main tasklet lasts as long as its thread.
Ref bottom_frame_of(PyThreadState *tstate) {
    return hold_or_none(as_object(outermost_python_frame(main_tasklet_frame(tstate))));
}

// Writing the log can let other threads run and end, so a thread state is not read once visit has
// begun, and is looked for again before the next one is taken.
void for_each_thread(PyInterpreterState *interpreter, void (*visit)(PyThreadState *)) {
    for (PyThreadState *tstate = interpreter->tstate_head; tstate;) {
        visit(tstate);
        PyThreadState *alive = interpreter->tstate_head;
        while (alive && alive != tstate)
            alive = alive->next;
        tstate = alive ? alive->next : interpreter->tstate_head;
    }
}

} // namespace

int set_global_trace_function(bool on) {
    thread_data *td = ensure_thread(PyThreadState_GET());
    if (!td || (td->trace_func_set != 0) == on)
        return 1;
    td->trace_func_set = on;
    // The earlier trace object is released only after the interpreter has finished with the change.
    Ref earlier = hold(PyThreadState_GET()->c_traceobj);
    PyEval_SetTrace(on ? c_dispatch : nullptr, on ? gSelf.trace_dispatch : nullptr);
    if (on)
        mark_current_thread();
    return 1;
}

void install_tracer_into_frames(PyThreadState *tstate) {
    if (!ensure_thread(tstate))
        return;
    Ref name;
    Ref bottom = bottom_frame_of(tstate);
    // An untraced tasklet of another thread does not join later, so its lines would stand still.
    bool can_join =
        tstate == PyThreadState_GET() || tstate->c_tracefunc || runs_main_tasklet(tstate);
    for_each_frame(can_join ? tstate->frame : nullptr, [&](PyFrameObject *frame) {
        do_dprintf(kLogEngine, "\tinserting into thread state %p; frame = %p\n", tstate, frame);
        if (!is_python_frame(frame))
            return true;
        refresh_line_number(frame);
        replace(frame->f_trace, hold(gSelf.trace_dispatch));
        if (!name)
            name = hold(thread_name_for(frame));
        return true;
    });

    thread_data *td = find_thread_data(&gSelf.thread_table, tstate);
    if (!td)
        return;
    td->frames_instrumented = 1;
    Ref replaced[] = {replace(td->bot_frame, std::move(bottom)),
                      replace(td->thread_name, name ? std::move(name) : hold(Py_None))};
}

void remove_tracer_from_frames(PyThreadState *tstate) {
    if (thread_data *td = find_thread_data(&gSelf.thread_table, tstate))
        td->frames_instrumented = 0;
    for_each_frame(tstate->frame, [](PyFrameObject *frame) {
        if (is_python_frame(frame) && frame->f_trace == gSelf.trace_dispatch) {
            replace(frame->f_trace, nullptr);
            do_dprintf(kLogEngine, "\tremoving from thread state; frame = %p\n", frame);
        }
        return true;
    });
}

void install_tracer(PyInterpreterState *interpreter) {
    for_each_thread(interpreter, install_tracer_into_frames);
}

void remove_tracer(PyInterpreterState *interpreter) {
    for_each_thread(interpreter, remove_tracer_from_frames);
}

void attach_current_thread() {
    install_tracer_into_frames(PyThreadState_GET());
    set_global_trace_function(true);
}

void detach_current_thread() {
    remove_tracer_from_frames(PyThreadState_GET());
    set_global_trace_function(false);
}

void attach_untraced_thread() {
    PyThreadState *tstate = PyThreadState_GET();
    if (tstate->c_tracefunc || !runs_main_tasklet(tstate))
        return;
    forget_inherited_record();
    if (thread_data *td = current_thread(); !td || !td->trace_func_set)
        attach_current_thread();
}

void install_start_thread_hooks(int flag) {
    Ref callback = hold(gSelf.install_thread_hooks_cb);
    Ref argument(int_from_long(flag));
    Ref result(argument ? do_one_arg_call(callback.get(), argument.get()) : nullptr);
    if (!result)
        PyErr_WriteUnraisable(callback.get());
}

int __ensure_tracer_status() {
    if (!gSelf.tracing_on) {
        do_dprintf(kLogEngine, "trace_dispatch called while not tracing; thread = %ld\n",
                   get_thread_ident());
        if (thread_data *td = current_thread(); td && gSelf.was_stopped_by_init)
            td->trace_func_set = PyThreadState_GET()->c_tracefunc == c_dispatch;
        detach_current_thread();
        return 0;
    }
    thread_data *td = ensure_thread(PyThreadState_GET());
    if (!td)
        return 0;
    // Until a thread has joined, its record may tell of the frames of one that has ended.
    if (!td->frames_instrumented ||
        (!td->has_joined && td->bot_frame != bottom_frame_of(td->tstate).get()))
        install_tracer_into_frames(td->tstate);
    return set_global_trace_function(true);
}

int is_internal_frame(PyFrameObject *frame) {
    Block<char> path = source_path(frame);
    Ref key(path ? text_from_string(path.get()) : nullptr);
    PyErr_Clear();
    return dict_lookup(gSelf.internal_modules_map, key.get()) != nullptr;
}
