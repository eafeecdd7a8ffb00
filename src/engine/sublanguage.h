// Sub-language hooks: objects of the debug server that know a language implemented in Python.
//
// A call of one of its marker frames makes a hook active on a thread. Its key frames then stand for
// the steps of the sub-language program, and the rest of its implementation is hidden.
//
// The functions here can run Python code. One that takes a thread record reads it first, and does
// not touch it afterwards.
#pragma once

#include "engine/tracercore.h"
#include "support/dprintf.h"

// Not the interpreter's trace codes.
enum stop_event_code : int {
    kStopEventException = -1,
    kStopEventCall = 0,
    kStopEventLine = 1,
    kStopEventReturn = 2,
};

enum step_action : int {
    kStepActionRun = -1,
    kStepActionInto = 0,
    kStepActionOver = 1,
    kStepActionOut = 2,
};

enum frame_category : int {
    kFrameCategoryUnknown = -1,
    kFrameCategoryHidden = 0,
    kFrameCategoryKey = 1,
};

// False with MemoryError set.
bool add_sub_language_hook(PyObject *hook);
void forget_sub_language_hooks();
void forget_implementation_value(PyCodeObject *code);

// The active hook of a thread, whose record may be null; or null.
inline Ref active_hook(thread_data *td) {
    return hold(td ? td->sub_language_hook : nullptr);
}

// The hook whose key frame this is, or null.
Ref key_frame_hook(PyFrameObject *frame);

// Returns whether the hook named any key frames.
int __tracer_load_sub_language_frames(PyObject *hook);

// Activate and deactivate a hook on the calling thread. A call also loads the pending hooks.
void __tracer_sub_language_dispatch_call(PyFrameObject *frame);
void __tracer_sub_language_dispatch_return(PyFrameObject *frame);

// True only if the call dispatch above would change nothing for this code. Runs no Python code.
inline bool is_clear_of_hooks(PyCodeObject *code) {
    if (!gSelf.sub_language_registered)
        return true;
    const auto &slot = recent_slot(&gSelf.co_pathnames, code);
    return slot.code == code && slot.is_no_marker;
}

step_action __tracer_sub_language_get_action(thread_data *td);

// The value that the active hook gives to the frame's file: 0 outside its implementation; -1 with
// an error set when the path could not be read.
long __tracer_sub_language_in_impl(thread_data *td, PyFrameObject *frame);
frame_category __tracer_sub_language_get_frame_category(thread_data *td, PyFrameObject *frame);

// Calls a method of a hook. Its failure is logged and cleared, and gives null.
template <typename... Args>
Ref call_hook(PyObject *hook, const char *method, Args... format_and_args) {
    Ref result(call_method(hook, method, format_and_args...));
    if (!result)
        log_and_clear_error();
    return result;
}

enum class hook_answer { kFailed, kNo, kYes };

hook_answer ask_stop_here(PyObject *hook, PyFrameObject *frame, stop_event_code event,
                          step_action action);

// The sub-language location of a key frame: a tuple that begins with file and line; or null.
Ref translate_frame(PyObject *hook, PyFrameObject *frame, int for_exception);
