// The stepping commands, which act on the calling thread, and the questions about threads.

#include "module/methods.h"

#include "engine/install.h"
#include "engine/sublanguage.h"
#include "platform/threadstate.h"
#include "support/dbgcommon.h"

namespace {

// Finds the record of the thread that the first argument names; it may have none. False with an
// error set when that argument is missing or no id.
bool find_named_thread(PyObject *args, thread_data **td) {
    // A missing argument makes PyTuple_GetItem set an IndexError and return null, so no id is
    // converted.
    PyObject *id = PyTuple_GetItem(args, 0);
    PyThreadState *tstate = id ? tstate_ptr_for_id(id) : nullptr;
    *td = find_thread_data(&gSelf.thread_table, tstate);
    // A thread without a record counts as success with *td null, so callers must test the result
    // and then td. An error already set on entry would be taken for a bad id.
    return !PyErr_Occurred();
}

PyObject *step_over_lines(int32_t first, int32_t last) {
    if (thread_data *td = current_thread())
        set_stepping(td, td->curr_frame, Py_None, first, last);
    Py_RETURN_NONE;
}

} // namespace

PyObject *_tracer_step_into(PyObject *, PyObject *) {
    // The other stepping commands do nothing for a thread without a record; this one goes through
    // ensure_thread first, whose failure is reported as out of memory.
    forget_inherited_record();
    if (!ensure_thread(PyThreadState_GET()))
        return out_of_memory();
    set_stepping(current_thread(), Py_None, Py_None);
    Py_RETURN_NONE;
}

PyObject *_tracer_step_over(PyObject *, PyObject *) {
    return step_over_lines(kNoLine, kNoLine);
}

PyObject *_tracer_step_over_line(PyObject *, PyObject *) {
    thread_data *td = current_thread();
    int32_t line =
        td && is_python_frame(td->curr_frame) ? as_frame(td->curr_frame)->f_lineno : kNoLine;
    return step_over_lines(line, line);
}

PyObject *_tracer_step_over_line_range(PyObject *, PyObject *args) {
    int first;
    int last;
    if (!PyArg_ParseTuple(args, "ii", &first, &last))
        return nullptr;
    return step_over_lines(first, last);
}

PyObject *_tracer_step_out(PyObject *, PyObject *) {
    thread_data *td = current_thread();
    if (!td)
        Py_RETURN_NONE;
    // The hook can run Python code that moves curr_frame on, and this frame is still needed for
    // set_stepping afterwards.
    Ref frame = hold(td->curr_frame);
    Ref hook = active_hook(td);
    // Skips C frames on the way to the caller. If curr_frame is None, frame_back returns null, and
    // without a hook the target becomes None.
    PyFrameObject *caller = nearest_python_frame(frame_back(as_frame(frame.get())));
    Ref target(hook ? call_method(hook.get(), "_GetStepOutFrame", "(O)", frame.get())
                    : object_or_none(as_object(caller)));
    // A hook that raised leaves the stepping state as it was, and its error goes to the caller.
    if (!target)
        return nullptr;
    // The hook may have called reset.
    if (thread_data *still = current_thread())
        set_stepping(still, target.get(), frame.get());
    Py_RETURN_NONE;
}

PyObject *_tracer_continue_run(PyObject *, PyObject *) {
    // Null is not the same as None here: _tracer_step_into passes None in this place.
    if (thread_data *td = current_thread())
        set_stepping(td, nullptr, Py_None);
    Py_RETURN_NONE;
}

PyObject *_tracer_stop(PyObject *, PyObject *) {
    // Hands the present step_out_frame back in, so that it survives this call, where
    // _tracer_continue_run puts None.
    if (thread_data *td = current_thread())
        set_stepping(td, Py_None, td->step_out_frame);
    Py_RETURN_NONE;
}

PyObject *_tracer_get_threads(PyObject *, PyObject *) {
    Ref ids(new_list());
    bool is_complete = ids != nullptr;
    HT_ForEach<thread_data>(&gSelf.thread_table, [&](thread_data *td) {
        // The walk goes on after a failure, so the flag must stay false: if the second of three
        // ids fails, the third round makes no id and yields false again.
        Ref id(is_complete ? id_for_tstate_ptr(td->tstate) : nullptr);
        is_complete = id && PyList_Append(ids.get(), id.get()) == 0;
    });
    // On failure the Ref drops the partly filled list.
    return is_complete ? ids.release() : out_of_memory();
}

PyObject *_tracer_get_curr_frame(PyObject *, PyObject *args) {
    thread_data *td;
    if (!find_named_thread(args, &td))
        return nullptr;
    if (td)
        return object_or_none(td->curr_frame);
    PyErr_SetString(PyExc_IndexError, "get_curr_frame called for unknown or terminated thread");
    return nullptr;
}

PyObject *_tracer_get_thread_name(PyObject *, PyObject *args) {
    thread_data *td;
    if (!find_named_thread(args, &td))
        return nullptr;
    // An unknown thread gives None here, while _tracer_get_curr_frame raises IndexError for it.
    return object_or_none(td ? td->thread_name : nullptr);
}

PyObject *_tracer_is_botframe(PyObject *, PyObject *args) {
    PyObject *frame = PyTuple_GetItem(args, 0);
    if (!frame)
        return nullptr;
    // Compares identity only and reads no field of the argument, so it need not be a frame. A
    // calling thread without a record gives 0.
    thread_data *td = find_thread_data(&gSelf.thread_table, PyThreadState_GET());
    return int_from_long(td && td->bot_frame == frame);
}

PyObject *_tracer_sub_language_get_active_hook(PyObject *, PyObject *args) {
    thread_data *td;
    if (!find_named_thread(args, &td))
        return nullptr;
    // A hook still stored in the record is reported as None while no sub-language is registered.
    return object_or_none(td && gSelf.sub_language_registered ? td->sub_language_hook : nullptr);
}

PyObject *_tracer_sub_language_get_frame_category(PyObject *, PyObject *args) {
    // The frame comes second, because find_named_thread takes the thread id from the first place.
    PyObject *frame = PyTuple_GetItem(args, 1);
    thread_data *td;
    // The order matters: td has no value until find_named_thread has run. The frame is checked
    // only if the thread has an active hook.
    if (!frame || !find_named_thread(args, &td) || (active_hook(td) && !check_frame(frame)))
        return nullptr;
    return int_from_long(__tracer_sub_language_get_frame_category(td, as_frame(frame)));
}

PyObject *_tracer_exiting_on_exception(PyObject *, PyObject *) {
    thread_data *td = current_thread();
    return int_from_long(gSelf.autoquit && td && td->exiting_on_exception);
}

PyObject *raise_exception(PyObject *, PyObject *args) {
    long id;
    PyObject *exception;
    if (!PyArg_ParseTuple(args, "lO:raise_exception", &id, &exception))
        return nullptr;
    // The number serves only as a key for the lookup here, so an id without a record ends in the
    // IndexError below.
    thread_data *td = find_thread_data(&gSelf.thread_table, reinterpret_cast<PyThreadState *>(id));
    if (!td) {
        PyErr_SetString(PyExc_IndexError,
                        "raise_exception called for unknown or terminated thread");
        return nullptr;
    }
    // None is passed on as null, not as an exception object.
    set_pending_exception(td, exception == Py_None ? nullptr : exception);
    Py_RETURN_NONE;
}

PyObject *is_internal_frame_wrap(PyObject *, PyObject *args) {
    PyFrameObject *frame;
    if (!PyArg_ParseTuple(args, "O!:is_internal_frame", &PyFrame_Type, &frame))
        return nullptr;
    return int_from_long(is_internal_frame(frame));
}

PyObject *get_current_tstate_id(PyObject *, PyObject *args) {
    if (!PyArg_ParseTuple(args, ":get_current_tstate_id"))
        return nullptr;
    return id_for_tstate_ptr(PyThreadState_GET());
}

PyObject *get_thread_ident_for_tstate_id(PyObject *, PyObject *args) {
    PyObject *id;
    thread_data *td;
    // Parsing enforces exactly one argument; find_named_thread then reads the same id from the
    // tuple again.
    if (!PyArg_ParseTuple(args, "O:get_thread_ident_for_tstate_id", &id) ||
        !find_named_thread(args, &td))
        return nullptr;
    if (!td)
        Py_RETURN_NONE;
    return int_from_long(td->thread_ident);
}

PyObject *add_to_tstate_tracing(PyObject *, PyObject *args) {
    int amount;
    if (!PyArg_ParseTuple(args, "i:add_to_tstate_tracing", &amount))
        return nullptr;
    // The amount is signed, so a caller can undo an earlier 1 with -1.
    add_to_tracing(PyThreadState_GET(), amount);
    Py_RETURN_NONE;
}

PyObject *get_tstate_tracing(PyObject *, PyObject *args) {
    if (!PyArg_ParseTuple(args, ":get_tstate_tracing"))
        return nullptr;
    return int_from_long(PyThreadState_GET()->tracing);
}

PyObject *set_tstate_use_tracing(PyObject *, PyObject *args) {
    // The parsed int goes straight into the calling thread's state.
    return parse_into(args, "i:set_tstate_use_tracing", &PyThreadState_GET()->use_tracing);
}

PyObject *get_tstate_use_tracing(PyObject *, PyObject *args) {
    if (!PyArg_ParseTuple(args, ":get_tstate_use_tracing"))
        return nullptr;
    return int_from_long(PyThreadState_GET()->use_tracing);
}
