// Puts the tracer into threads and frames, and takes it out again.
//
// The interpreter lets a thread set only its own trace function, while any thread's frames can be
// given their local one. So every thread but the one that starts tracing joins on its own, later.
#pragma once

#include "engine/tracercore.h"
#include "platform/frames.h"

// The trace function. It is defined in dispatch.cpp, which in turn calls this unit.
int c_dispatch(PyObject *trace_object, PyFrameObject *frame, int what, PyObject *arg);

// For the calling thread. It goes by what was last done here, not by what the thread has now.
int set_global_trace_function(bool on);

// For the running tasklet. Installing also decides the thread's bottom frame and name.
void install_tracer_into_frames(PyThreadState *tstate);
void remove_tracer_from_frames(PyThreadState *tstate);

// The same for every thread state of an interpreter.
void install_tracer(PyInterpreterState *interpreter);
void remove_tracer(PyInterpreterState *interpreter);

// Both steps, for the calling thread.
void attach_current_thread();
void detach_current_thread();

// Attaches the calling thread if it has no trace function, unless somebody else switched ours off
// or it runs a tasklet other than the main one.
void attach_untraced_thread();

// Gives a frame that is being entered the local trace function, unless it has one.
inline void instrument_new_frame(PyFrameObject *frame) {
    if (frame->f_trace || PyThreadState_GET()->c_traceobj != gSelf.trace_dispatch)
        return;
    refresh_line_number(frame);
    frame->f_trace = hold(gSelf.trace_dispatch).release();
}

// Tells the debug server to put its thread hooks in (1) or take them out (0).
void install_start_thread_hooks(int flag);

// Completes the calling thread's installation, or detaches it when tracing is off. Returns whether
// it is ready for dispatch.
int __ensure_tracer_status();

// Whether a frame runs one of the debugger's own files.
int is_internal_frame(PyFrameObject *frame);
