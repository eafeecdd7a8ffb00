// Does the stepping state stop here?
#pragma once

#include "engine/sublanguage.h"
#include "platform/frames.h"

// One event of the calling thread on its way through the stop decisions.
struct stop_event {
    PyFrameObject *frame;
    stop_event_code code;
    bool breakpoints_tested = false;
};

// The breakpoint test, unless this event has had it: one event counts one hit.
bool break_here_once(stop_event *event);

// What the hook of a key frame says, or else a breakpoint on the line that the frame stands for.
bool __tracer_sub_language_stop_here(stop_event *event);

// The whole stepping decision. A stop counts the hits of the breakpoints on its line.
bool __tracer_stop_here(stop_event *event);

enum class step_reason { kNone, kAnyEvent, kInStopFrame, kPastStopFrame };

// Why the stop frame and its line range alone would stop an event. Runs no Python code.
inline step_reason stepping_reason(const thread_data *td, PyFrameObject *frame) {
    PyObject *stop_frame = td->stop_frame;
    if (!stop_frame)
        return step_reason::kNone;
    if (stop_frame == Py_None)
        return step_reason::kAnyEvent;
    if (stop_frame == as_object(frame)) {
        bool in_range = td->stop_line_first != kNoLine && is_python_frame(frame) &&
                        td->stop_line_first <= frame->f_lineno &&
                        frame->f_lineno <= td->stop_line_last;
        return in_range ? step_reason::kNone : step_reason::kInStopFrame;
    }
    for (; frame && as_object(frame) != stop_frame; frame = frame_back(frame)) {
        if (as_object(frame) == td->bot_frame || as_object(frame) == td->step_bot_frame)
            return step_reason::kPastStopFrame;
    }
    return step_reason::kNone;
}
