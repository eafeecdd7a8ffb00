// The methods of the module, by the file that defines them. Each parses and checks its arguments,
// calls the engine and converts the result; sorvelmodule.cpp has their Python names and docstrings.
#pragma once

#include "support/guards.h"

using Method = PyObject *(PyObject *self, PyObject *args);

// Owned.
extern PyObject *gModuleSelf;

// Sets RuntimeError. Returns null, for the caller to pass on.
std::nullptr_t init_required();

// A new reference to a borrowed object, or to None in place of null.
inline PyObject *object_or_none(PyObject *object) {
    return hold_or_none(object).release();
}

// For a method that takes one plain value and stores it as it is.
template <typename Value>
PyObject *parse_into(PyObject *args, const char *format, Value *field) {
    if (!PyArg_ParseTuple(args, format, field))
        return nullptr;
    Py_RETURN_NONE;
}

// controlmethods.cpp
Method _tracer_init, _tracer_reset, _tracer_destroy, fork_ok;
Method _tracer_set_autoquit, _tracer_set_idle_period;
Method _tracer_set_debug_all_threads, _tracer_set_debug_thread_cb;
Method _tracer_start_trace, _tracer_stop_trace, get_tracing;
Method acquire_helvoss_mutex_wrap, release_helvoss_mutex_wrap;
Method _tracer_trace_dispatch, _tracer_bootstrap_new_thread, _tracer_thread_exiting;

// threadmethods.cpp
Method _tracer_step_into, _tracer_step_over, _tracer_step_over_line, _tracer_step_over_line_range;
Method _tracer_step_out, _tracer_continue_run, _tracer_stop;
Method _tracer_get_threads, _tracer_get_curr_frame, _tracer_get_thread_name, _tracer_is_botframe;
Method _tracer_sub_language_get_active_hook, _tracer_sub_language_get_frame_category;
Method _tracer_exiting_on_exception, raise_exception, is_internal_frame_wrap;
Method get_current_tstate_id, get_thread_ident_for_tstate_id;
Method add_to_tstate_tracing, get_tstate_tracing, set_tstate_use_tracing, get_tstate_use_tracing;

// breakmethods.cpp
Method _tracer_set_break, _tracer_clear_breaks, _tracer_clear_all_breaks;
Method _tracer_enable_breaks, _tracer_ignore_breaks, _tracer_set_breaks_cond;
Method _tracer_get_breaks, _tracer_get_file_breaks, get_changed_bps_lists;

// exceptmethods.cpp
Method _tracer_set_exception_mode, _tracer_get_exception_mode;
Method _tracer_ignore_exception_loc, _tracer_exception_loc_ignored, _tracer_clear_exception_ignores;
Method set_always_stop_excepts, get_always_stop_excepts;
Method set_never_stop_excepts, get_never_stop_excepts;
Method set_ignored_exception_handlers, set_exc_catch_info_list;

// importmethods.cpp
PyObject *_tracer_import_hook(PyObject *self, PyObject *args, PyObject *kwargs);
Method _tracer_get_new_imports, _tracer_set_import_cb, register_module, register_sub_language_hook;
Method get_frame_file, _tracer_locals_to_fast, PyFrame_LocalsToFastWrap;

// inputmethods.cpp
Method WrapWaitForInput, CopyIntoBuffer;
Method wrap_PyFile_SetEncoding, wrap_PyFile_WriteObject; // Python 2 only
