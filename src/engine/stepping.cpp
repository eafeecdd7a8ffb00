#include "engine/stepping.h"

#include "engine/breakhere.h"

namespace {

// The calling thread's record; or null, with the reason logged, when no step can end now.
thread_data *stepping_thread() {
    if (gSelf.in_import_cb)
        do_dprintf(kLogEngine, "Not stopping here because import callback is active\n");
    else if (!gSelf.tracing_on)
        do_dprintf(kLogEngine, "Not stopping here because no longer tracing\n");
    else if (thread_data *td = current_thread())
        return td;
    else
        do_dprintf(kLogEngine, "ERROR: UNEXPECTED thread_data == NULL (while still tracing)!\n");
    return nullptr;
}

const char *stop_message(step_reason reason) {
    switch (reason) {
    case step_reason::kAnyEvent:
        return "Stopping here because stop_frame == None\n";
    case step_reason::kInStopFrame:
        return "Stopping here because stop_frame == current frame\n";
    default:
        return "Stopping because bot_frame is found before the stop frame\n";
    }
}

} // namespace

bool break_here_once(stop_event *event) {
    if (event->breakpoints_tested)
        return false;
    event->breakpoints_tested = true;
    return __tracer_break_here(&gSelf.bp_ops, event->code, current_thread(), event->frame, true);
}

bool __tracer_sub_language_stop_here(stop_event *event) {
    if (!gSelf.tracing_on || !active_hook(current_thread()))
        return false;
    Ref hook = key_frame_hook(event->frame);
    if (!hook)
        return false;
    step_action action = __tracer_sub_language_get_action(current_thread());
    hook_answer answer = ask_stop_here(hook.get(), event->frame, event->code, action);
    return answer == hook_answer::kYes || (answer == hook_answer::kNo && break_here_once(event));
}

bool __tracer_stop_here(stop_event *event) {
    thread_data *td = stepping_thread();
    if (td && td->sub_language_hook) {
        if (__tracer_sub_language_stop_here(event))
            return true;
        bool is_hidden = __tracer_sub_language_in_impl(current_thread(), event->frame) != 0;
        PyErr_Clear();
        td = is_hidden ? nullptr : current_thread();
    }
    if (!td)
        return false;

    if (!td->stop_frame) {
        do_dprintf(kLogEngine, "Not stopping here because stop_frame == NULL\n");
        return false;
    }
    step_reason reason = stepping_reason(td, event->frame);
    if (reason == step_reason::kNone)
        return false;
    break_here_once(event);
    do_dprintf(kLogEngine, "%s", stop_message(reason));
    return true;
}
