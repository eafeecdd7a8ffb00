#include "engine/threadops.h"

#include "platform/symbols.h"
#include "support/dbgcommon.h"
#include "support/dprintf.h"

long (*gGetThreadIdentFunc)();

namespace {

thread_data *new_thread_data(PyThreadState *tstate) {
    auto *td = allocate<thread_data>();
    if (!td)
        return nullptr;
    td->tstate = tstate;
    td->thread_ident = tstate->thread_id;
    for (PyObject **field :
         {&td->thread_name, &td->bot_frame, &td->step_out_frame, &td->curr_frame})
        *field = hold(Py_None).release();
    td->stop_line_first = kNoLine;
    td->stop_line_last = kNoLine;
    return td;
}

// The record must be out of the table by now: its objects may have finalizers.
void free_thread_data(thread_data *td) {
    for (PyObject *object : {td->bot_frame, td->stop_frame, td->step_out_frame, td->step_bot_frame,
                             td->curr_frame, td->thread_name, td->sub_language_marker_frame,
                             td->sub_language_hook, td->pending_exception})
        Py_XDECREF(object);
    free(td);
}

} // namespace

void init_threadops() {
    void *function = lookup_python_function("PyThread_get_thread_ident");
    gGetThreadIdentFunc = reinterpret_cast<long (*)()>(function);
    do_dprintf(kLogEngine, "Thread ident function is %p\n", function);
}

PyThread_type_lock allocate_thread_mutex() {
    return PyThread_allocate_lock();
}

int acquire_thread_mutex(PyThread_type_lock lock, int wait) {
    if (!lock)
        return 1;
    SavedErrno saved;
    int taken = PyThread_acquire_lock(lock, NOWAIT_LOCK);
    if (!taken && wait) {
        PyThreadState *tstate = PyEval_SaveThread();
        taken = PyThread_acquire_lock(lock, WAIT_LOCK);
        PyEval_RestoreThread(tstate);
    }
    return taken;
}

void release_thread_mutex(PyThread_type_lock lock) {
    if (!lock)
        return;
    SavedErrno saved;
    PyThread_release_lock(lock);
}

void init_thread_table(HT_HashTable *table) {
    HT_InitHashTable(table, kPointerKeys);
}

void clear_thread_table(HT_HashTable *table) {
    HT_Drain<thread_data>(table, free_thread_data);
}

thread_data *insert_thread_data(HT_HashTable *table, PyThreadState *tstate) {
    if (thread_data *known = find_thread_data(table, tstate))
        return known;
    thread_data *td = new_thread_data(tstate);
    if (!td)
        return out_of_memory();
    if (!HT_Push(table, &tstate, td)) {
        free_thread_data(td);
        return out_of_memory();
    }
    return td;
}

thread_data *find_thread_data(HT_HashTable *table, PyThreadState *tstate) {
    return HT_Value<thread_data>(table, &tstate);
}

void remove_thread_data(HT_HashTable *table, PyThreadState *tstate) {
    if (thread_data *td = find_thread_data(table, tstate)) {
        HT_Remove(table, &tstate);
        free_thread_data(td);
    }
}

thread_data *get_current_thread_data(HT_HashTable *table) {
    PyThreadState *tstate = PyThreadState_GET();
    thread_data *td = find_thread_data(table, tstate);
    if (td)
        td->thread_ident = tstate->thread_id;
    return td;
}

PyObject *id_for_tstate_ptr(PyThreadState *tstate) {
    return int_from_long(reinterpret_cast<long>(tstate));
}

PyThreadState *tstate_ptr_for_id(PyObject *id) {
    return reinterpret_cast<PyThreadState *>(int_as_long(id));
}

void set_stepping(thread_data *td, PyObject *stop_frame, PyObject *step_out_frame,
                  int32_t first_line, int32_t last_line) {
    Ref old_stop_frame = replace(td->stop_frame, hold(stop_frame));
    Ref old_step_out_frame = replace(td->step_out_frame, hold(step_out_frame));
    Ref old_step_bot_frame =
        replace(td->step_bot_frame, hold(outermost_python_frame(as_frame(stop_frame))));
    td->stop_line_first = first_line;
    td->stop_line_last = last_line;
}
