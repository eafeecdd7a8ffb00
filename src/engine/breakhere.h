// Does a breakpoint fire here?
#pragma once

#include "engine/sublanguage.h"

// Whether a breakpoint on the frame's current line stops the thread. With count_hits it counts the
// hits, uses up ignore counts and deletes the temporary breakpoints that fire. Conditions and hooks
// run Python code; the error state stays as it was. The thread record may be null.
bool __tracer_break_here(bp_ops_data *store, stop_event_code event, thread_data *td,
                         PyFrameObject *frame, bool count_hits);

// For a frame of a thread without an active hook: true only if __tracer_break_here would change
// nothing and answer no. Runs no Python code.
bool is_clear_of_chain(bp_ops_data *store, PyFrameObject *frame, const tracer_bp *chain);

inline bool is_clear_of_breakpoints(bp_ops_data *store, PyFrameObject *frame) {
    const tracer_bp *chain = line_chain(store, frame->f_lineno);
    return !chain || is_clear_of_chain(store, frame, chain);
}
