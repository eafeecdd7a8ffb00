#include "engine/tracercore.h"

#include <algorithm>

tracer_core gSelf;

namespace {

constexpr const char *kThreadMark = "nolvex";

} // namespace

thread_data *ensure_thread(PyThreadState *tstate) {
    if (gSelf.recent_thread && gSelf.recent_thread->tstate == tstate)
        return gSelf.recent_thread;
    thread_data *td = insert_thread_data(&gSelf.thread_table, tstate);
    if (!td)
        PyErr_Clear();
    return td;
}

void forget_current_thread() {
    gSelf.recent_thread = nullptr;
    remove_thread_data(&gSelf.thread_table, PyThreadState_GET());
}

void forget_all_threads() {
    gSelf.recent_thread = nullptr;
    clear_thread_table(&gSelf.thread_table);
}

void mark_current_thread() {
    PyObject *marks = PyThreadState_GetDict();
    if (!marks || PyDict_SetItemString(marks, kThreadMark, Py_None) != 0)
        PyErr_Clear();
    else if (thread_data *td = current_thread())
        td->has_joined = true;
}

void forget_inherited_record() {
    thread_data *td = current_thread();
    PyObject *marks = PyThreadState_GET()->dict;
    if (td && td->has_joined && !(marks && PyDict_GetItemString(marks, kThreadMark)))
        forget_current_thread();
}

Ref __tracer_set_curr_frame(PyFrameObject *frame) {
    thread_data *td = ensure_thread(PyThreadState_GET());
    if (!td)
        return hold(Py_None);
    ++td->open_events;
    return replace(td->curr_frame, hold(frame));
}

void __tracer_clear_curr_frame(Ref outer) {
    thread_data *td = ensure_thread(PyThreadState_GET());
    if (!td)
        return;
    // The outer event may be over by now, if it was another tasklet's. The record may be new.
    td->open_events = std::max(td->open_events - 1, 0);
    replace(td->curr_frame, td->open_events ? std::move(outer) : hold(Py_None));
}

Ref set_pending_exception(thread_data *td, PyObject *exception) {
    if (td->pending_exception)
        --gSelf.pending_exceptions;
    if (exception)
        ++gSelf.pending_exceptions;
    return replace(td->pending_exception, hold(exception));
}
