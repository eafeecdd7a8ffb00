#include "engine/tracercore.h"

tracer_core gSelf;

namespace {

void store_curr_frame(PyObject *frame) {
    if (thread_data *td = ensure_thread(PyThreadState_GET()))
        replace(td->curr_frame, hold(frame));
}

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

void __tracer_set_curr_frame(PyFrameObject *frame) {
    store_curr_frame(as_object(frame));
}

void __tracer_clear_curr_frame() {
    store_curr_frame(Py_None);
}

Ref set_pending_exception(thread_data *td, PyObject *exception) {
    if (td->pending_exception)
        --gSelf.pending_exceptions;
    if (exception)
        ++gSelf.pending_exceptions;
    return replace(td->pending_exception, hold(exception));
}
