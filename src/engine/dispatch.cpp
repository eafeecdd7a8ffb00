#include "engine/dispatch.h"

#include "engine/breakhere.h"
#include "engine/callbacks.h"
#include "engine/exceptops.h"
#include "engine/imports.h"
#include "engine/stepping.h"
#include "locations/framenames.h"
#include "platform/errors.h"
#include "platform/threadstate.h"
#include "support/dbgcommon.h"

namespace {

// What a dispatch step answers, besides 0.
constexpr int kDetach = -1;
constexpr int kPropagate = -2; // the error that is set is raised in the traced code

// Whether the frame that is being entered becomes the thread's bottom frame.
bool takes_bottom_frame(const thread_data *td) {
    return td->bot_frame == Py_None && runs_main_tasklet(td->tstate);
}

int dispatch_call(PyFrameObject *frame) {
    if (!gSelf.tracing_on)
        return kDetach;
    if (!is_python_frame(frame))
        return 0;
    do_dprintf(kLogEngine, "in call: locals = %p, globals = %p, thread = %ld\n", frame->f_locals,
               frame->f_globals, get_thread_ident());
    if (register_called_code(frame) != 0)
        return kPropagate;

    thread_data *td = current_thread();
    if (td && takes_bottom_frame(td))
        replace(td->bot_frame, hold(frame));
    __tracer_sub_language_dispatch_call(frame);
    stop_event event = {frame, kStopEventCall};
    if (__tracer_sub_language_stop_here(&event) && do_callback(gSelf.line_cb, frame, nullptr) != 0)
        return kDetach;
    instrument_new_frame(frame);
    return 0;
}

int dispatch_line(PyFrameObject *frame) {
    if (!gSelf.tracing_on)
        return kDetach;
    if (!is_python_frame(frame))
        return 0;
    if (dprintf_enabled(kLogEngine))
        do_dprintf(kLogEngine, "in dispatch_line: file=%s, lineno=%d\n",
                   dprint_check_str(__tracer_get_full_path(&gSelf.co_pathnames, frame)),
                   frame->f_lineno);
    stop_event event = {frame, kStopEventLine};
    if (__tracer_stop_here(&event) || break_here_once(&event))
        return do_callback(gSelf.line_cb, frame, nullptr);
    return 0;
}

bool stops_at_return(PyFrameObject *frame) {
    // Where a sub-language is concerned, only its hook knows when a step out ends.
    if (__tracer_sub_language_get_frame_category(current_thread(), frame) ==
        kFrameCategoryUnknown) {
        thread_data *td = current_thread();
        if (td && td->step_out_frame == as_object(frame))
            return true;
    }
    stop_event event = {frame, kStopEventReturn};
    return __tracer_stop_here(&event);
}

bool callback_stopped_tracer(PyFrameObject *frame) {
    return !gSelf.tracing_on && is_python_frame(frame) && !frame->f_trace;
}

int finish_return(PyFrameObject *frame, int result) {
    forget_frame_exc_info(&gSelf.exc_ops, frame);
    __tracer_sub_language_dispatch_return(frame);
    return result;
}

// The value is null when an exception is leaving the frame.
int dispatch_return(PyFrameObject *frame, PyObject *value) {
    if (!gSelf.tracing_on)
        return kDetach;
    if (!value) {
        if (dispatch_exception_return(frame, find_frame_exc_info(&gSelf.exc_ops, frame)) != 0)
            return finish_return(frame, kDetach);
        if (callback_stopped_tracer(frame))
            return 0;
    }
    if (stops_at_return(frame))
        return finish_return(frame, do_callback(gSelf.return_cb, frame, value ? value : Py_None));
    if (leave_bottom_frame(frame) && callback_stopped_tracer(frame))
        return 0;
    return finish_return(frame, 0);
}

int logged(int result, const char *step) {
    if (result == kPropagate)
        do_dprintf(kLogEngine, "PROPAGATING EXCEPTION INTO USER CODE\n");
    else if (result != 0)
        do_dprintf(kLogEngine, "%s STOPPED TRACER\n", step);
    return result;
}

// Runs with the debug-server mutex held.
int dispatch_event(PyFrameObject *frame, int what, PyObject *arg) {
    if (!__ensure_tracer_status()) {
        do_dprintf(kLogEngine, "TRACER STOPPED WHILE WAITING FOR MUTEX\n");
        return 0;
    }
    ++gSelf.event_count;
    if (do_idle() != 0)
        return logged(kDetach, "IDLE");
    switch (what) {
    case PyTrace_CALL:
        return logged(dispatch_call(frame), "TRACER CALL");
    case PyTrace_EXCEPTION:
        return logged(dispatch_exception(frame, arg), "TRACER EXC");
    case PyTrace_LINE:
        return logged(dispatch_line(frame), "TRACER LINE");
    case PyTrace_RETURN:
        return logged(dispatch_return(frame, arg), "TRACER RETURN");
    default:
        return 0;
    }
}

bool raise_pending_exception(PyFrameObject *frame, int what, PyObject *arg) {
    thread_data *td = gSelf.pending_exceptions ? current_thread() : nullptr;
    if (!td || !td->pending_exception || (what == PyTrace_EXCEPTION && !is_unwinding(frame, arg)))
        return false;
    raise_object(set_pending_exception(td, nullptr).get());
    // It replaces one that the interpreter has given its traceback entry already.
    if (what == PyTrace_EXCEPTION)
        PyTraceBack_Here(frame);
    return true;
}

bool drops_event() {
    if (holds_helvoss_mutex())
        do_dprintf(kLogEngine, "recursive c_dispatch\n");
    else if (is_shut_out())
        do_dprintf(kLogEngine, "ignoring thread in c_dispatch\n");
    else if (!__should_debug_thread(get_thread_ident()))
        do_dprintf(kLogEngine, "ignore thread by policy\n");
    else
        return holds_helvoss_mutex(); // the policy callback may have taken it
    return true;
}

[[gnu::noinline]] int full_dispatch(PyFrameObject *frame, int what, PyObject *arg) {
    SavedErrno saved_errno;
    if (gSelf.running_pid != gSelf.traced_pid)
        return 0;
    if (raise_pending_exception(frame, what, arg))
        return -1;
    RecursionShield shield;
    SavedError saved_error;
    if (drops_event())
        return 0;

    // Set before the wait, so that the debug server can see where the thread is waiting.
    Ref outer_frame = __tracer_set_curr_frame(frame);
    acquire_helvoss_mutex();
    int result = dispatch_event(frame, what, arg);
    if (result == kPropagate)
        saved_error.keep_current();
    if (result == kDetach || !gSelf.tracing_on)
        detach_current_thread();
    __tracer_clear_curr_frame(std::move(outer_frame));
    release_helvoss_mutex();
    return result == kPropagate ? -1 : 0;
}

// Whether the dispatch step of this event would neither stop nor have anything to record.
bool is_uneventful(const thread_data *td, PyFrameObject *frame, int what, PyObject *arg) {
    switch (what) {
    case PyTrace_LINE:
        return stepping_reason(td, frame) == step_reason::kNone &&
               is_clear_of_breakpoints(&gSelf.bp_ops, frame);
    case PyTrace_CALL:
        return !takes_bottom_frame(td) && is_clear_of_hooks(frame->f_code) &&
               !is_top_level(frame) && PeekCOPathname(&gSelf.co_pathnames, frame->f_code);
    case PyTrace_RETURN:
        return arg && td->bot_frame != as_object(frame) && td->step_out_frame != as_object(frame) &&
               stepping_reason(td, frame) == step_reason::kNone &&
               has_nothing_to_forget(&gSelf.exc_ops, frame);
    default:
        return false;
    }
}

// Stands in for full_dispatch where all that it would do is count the event, and returns false,
// with nothing changed, anywhere else. No Python code runs here and the interpreter lock is kept,
// so no other thread could see the mutex taken or the current frame set.
bool quick_dispatch(PyFrameObject *frame, int what, PyObject *arg) {
    if (gSelf.running_pid != gSelf.traced_pid || gSelf.helvoss_mutex_owner != kNoOwner ||
        gDPrintfFile)
        return false;
    const thread_data *td = current_thread();
    if (!td || td->pending_exception || !is_python_frame(frame) || !is_known_as_debugged())
        return false;
    // After a reset, the other threads keep the trace function until tracing starts again.
    if (!gSelf.tracing_on)
        return !td->trace_func_set && !td->frames_instrumented && !frame->f_trace &&
               !gSelf.was_stopped_by_init;
    if (!td->frames_instrumented || !td->trace_func_set || td->sub_language_hook ||
        !is_uneventful(td, frame, what, arg) || !count_idle_event())
        return false;

    ++gSelf.event_count;
    if (what == PyTrace_CALL)
        instrument_new_frame(frame);
    return true;
}

int event_kind(PyObject *event_name) {
    const char *name = text_or_null(event_name);
    switch (name ? *name : '\0') {
    case 'c':
        return PyTrace_CALL;
    case 'e':
        return PyTrace_EXCEPTION;
    case 'l':
        return PyTrace_LINE;
    case 'r':
        return PyTrace_RETURN;
    default:
        return -1;
    }
}

} // namespace

int c_dispatch(PyObject *, PyFrameObject *frame, int what, PyObject *arg) {
    return quick_dispatch(frame, what, arg) ? 0 : full_dispatch(frame, what, arg);
}

PyObject *dispatch_named_event(PyObject *frame, PyObject *event_name, PyObject *arg) {
    if (int what = event_kind(event_name); what >= 0) {
        forget_inherited_record();
        bool was_traced = PyThreadState_GET()->c_tracefunc != nullptr;
        if (!check_frame(frame) || c_dispatch(nullptr, as_frame(frame), what, arg) != 0)
            return nullptr;
        // The interpreter would make any other answer the frame's local trace function.
        if (was_traced && !PyThreadState_GET()->c_tracefunc)
            return hold(Py_None).release();
    }
    // From now on the thread's events come to c_dispatch directly.
    if (PyThreadState_GET()->c_traceobj == gSelf.trace_dispatch)
        PyEval_SetTrace(c_dispatch, gSelf.trace_dispatch);
    return hold(gSelf.trace_dispatch).release();
}
