#include "engine/exceptops.h"

#include "engine/callbacks.h"
#include "engine/excfilters.h"
#include "engine/handlerscan.h"
#include "engine/stepping.h"
#include "locations/framenames.h"
#include "platform/errors.h"
#include "support/dbgcommon.h"

#include <climits>

namespace {

constexpr int kRecursionAllowance = 50;

bool is_printing_mode() {
    return gSelf.exception_mode == kExcPrintsStop || gSelf.exception_mode == kExcPrintsStopAlt;
}

bool is_among(PyObject *type, PyObject *types) {
    return types && PyErr_GivenExceptionMatches(type, hold(types).get());
}

bool decided(bool stop, const char *reason) {
    do_dprintf(kLogExceptions, "  %s\n", reason);
    return stop;
}

// The program's code may wait for a lock whose holder is waiting for the mutex.
PyObject *get_attribute_without_mutex(PyObject *base, PyObject *name) {
    release_helvoss_mutex();
    PyObject *attribute = PyObject_GetAttr(base, name);
    if (!holds_helvoss_mutex() && !is_shut_out())
        acquire_helvoss_mutex();
    return attribute;
}

bool escapes(PyFrameObject *frame, PyObject *exc_info, scan_mode mode, bool this_frame_only) {
    handler_search search = {PyTuple_GET_ITEM(exc_info, 0),
                             mode,
                             this_frame_only,
                             is_unwinding(frame, exc_info),
                             gSelf.ignored_exception_handlers,
                             get_attribute_without_mutex};
    return !__tracer_exc_handled(frame, search);
}

bool stop_at_exception_no_filters(PyFrameObject *frame, PyObject *exc_info) {
    do_dprintf(kLogExceptions, "stop_at_exception_no_filters\n");
    PyObject *type = PyTuple_GET_ITEM(exc_info, 0);
    if (gSelf.exception_mode == kExcAlwaysStop)
        return true;
    if (is_among(type, gSelf.never_stop_excepts))
        return decided(false, "never stop");

    thread_data *td = current_thread();
    if (td && td->bot_frame == as_object(frame) && frame->f_iblock == 0) {
        td->exiting_on_exception = 1;
        return decided(true, "leaving bottom frame");
    }
    if (is_among(type, gSelf.always_stop_excepts) &&
        escapes(frame, exc_info, kBareExceptIgnored, true))
        return decided(true, "always stop");
    if (gSelf.exception_mode == kExcUnhandledStop &&
        escapes(frame, exc_info, kBareExceptCounts, false))
        return decided(true, "unhandled");
    if (is_printing_mode() && frame_prints_exc(&gSelf.exc_ops, frame))
        return decided(true, "frame prints");
    return false;
}

// The frame of a traceback's innermost entry, and that entry's line when it has one. Null, with no
// error set, when the object leads to no frame.
Ref __find_inner_frame(PyObject *traceback, int *raise_line) {
    Ref entry = hold(traceback);
    for (;;) {
        Ref next(PyObject_GetAttrString(entry.get(), "tb_next"));
        if (!next || next.get() == Py_None)
            break;
        entry = std::move(next);
    }
    PyErr_Clear();
    if (PyTraceBack_Check(entry.get()))
        *raise_line = reinterpret_cast<PyTracebackObject *>(entry.get())->tb_lineno;
    Ref frame(PyObject_GetAttrString(entry.get(), "tb_frame"));
    PyErr_Clear();
    return frame && is_python_frame(frame.get()) ? std::move(frame) : nullptr;
}

bool is_ignored(const char *file, PyObject *line) {
    return __tracer_exc_filtered(&gSelf.exception_filters, gSelf.file_ops, file, line) != nullptr;
}

bool is_ignored(const char *file, int line) {
    Ref number(int_from_long(line));
    PyErr_Clear();
    return is_ignored(file, number.get());
}

// Whether the user, or the active hook, wants to hear nothing of what the inner frame raises.
bool is_filtered(PyFrameObject *inner, int raise_line) {
    Ref hook = active_hook(current_thread());
    frame_category category = __tracer_sub_language_get_frame_category(current_thread(), inner);
    if (category == kFrameCategoryHidden)
        return true;
    if (category == kFrameCategoryKey) {
        if (ask_stop_here(hook.get(), inner, kStopEventException, kStepActionRun) !=
            hook_answer::kYes)
            return true;
        Ref location = translate_frame(hook.get(), inner, 1);
        if (auto *file = location ? text_or_null(PyTuple_GET_ITEM(location.get(), 0)) : nullptr)
            return is_ignored(file, PyTuple_GET_ITEM(location.get(), 1)) ||
                   __tracer_exc_filtered_hack(file, inner->f_lineno);
    }
    // A finally clause has moved the frame's line on by the time its caller sees the exception.
    const char *file = __tracer_get_full_path(&gSelf.co_pathnames, inner);
    return is_ignored(file, inner->f_lineno) || is_ignored(file, raise_line) ||
           __tracer_exc_filtered_hack(file, inner->f_lineno);
}

bool is_recursion_error(PyObject *type, PyObject *value) {
    if (!is_exact_text(value) || !is_among(type, PyExc_RuntimeError))
        return false;
    const char *message = text_or_null(value);
    return message && starts_with(message, "maximum recursion depth exceeded");
}

// The filters go by where the exception was raised; the callback gets the frame of the event.
int do_exception_callback_if_not_filtered(PyFrameObject *frame, PyObject *exc_info) {
    PyObject *traceback = PyTuple_GET_ITEM(exc_info, 2);
    if (!traceback)
        return 0;
    int raise_line = frame->f_lineno;
    Ref inner = traceback == Py_None ? hold(frame) : __find_inner_frame(traceback, &raise_line);
    if (!inner || is_filtered(as_frame(inner.get()), raise_line))
        return 0;

    if (!is_recursion_error(PyTuple_GET_ITEM(exc_info, 0), PyTuple_GET_ITEM(exc_info, 1)))
        return do_callback(gSelf.exception_cb, frame, exc_info);
    int limit = Py_GetRecursionLimit();
    Py_SetRecursionLimit(limit > INT_MAX - kRecursionAllowance ? INT_MAX
                                                               : limit + kRecursionAllowance);
    int result = do_callback(gSelf.exception_cb, frame, exc_info);
    Py_SetRecursionLimit(limit);
    return result;
}

// The exception that the calling thread is handling, as sys.exc_info() gives it.
Ref handled_exception() {
    PyThreadState *tstate = PyThreadState_GET();
    Ref parts[] = {hold_or_none(tstate->exc_type), hold_or_none(tstate->exc_value),
                   hold_or_none(tstate->exc_traceback)};
    return Ref(PyTuple_Pack(3, parts[0].get(), parts[1].get(), parts[2].get()));
}

} // namespace

int dispatch_exception(PyFrameObject *frame, PyObject *arg) {
    do_dprintf(kLogEngine, "---EXCEPTION---\n");
    if (!gSelf.tracing_on)
        return -1;
    if (!is_python_frame(frame) || !arg || !PyTuple_CheckExact(arg) || PyTuple_GET_SIZE(arg) != 3) {
        do_dprintf(kLogEngine, "  exit 0\n");
        return 0;
    }

    stop_event event = {frame, kStopEventException};
    // Another thread may come in during the handler scan, and end this one's turn.
    if (__tracer_stop_here(&event) ||
        (stop_at_exception_no_filters(frame, arg) && gSelf.tracing_on && holds_helvoss_mutex())) {
        do_dprintf(kLogEngine, "  dispatched=TRUE\n");
        if (do_exception_callback_if_not_filtered(frame, arg) != 0) {
            do_dprintf(kLogEngine, "  failure\n");
            return -1;
        }
    }

    // A record keeps the traceback and its locals alive, so it is made only where it is read.
    if (!is_printing_mode()) {
        forget_frame_exc_info(&gSelf.exc_ops, frame);
    } else if (set_frame_exc_info(&gSelf.exc_ops, frame, arg) != 0) {
        PyErr_Clear();
        do_dprintf(kLogEngine, "  set_frame_exc_info failed\n");
    }
    return 0;
}

int dispatch_exception_return(PyFrameObject *frame, PyObject *recorded) {
    if (!is_python_frame(frame))
        return 0;
    int result = 0;
    Ref exc_info = hold(recorded);
    if (is_printing_mode() && parent_frame_prints_exc(&gSelf.exc_ops, frame)) {
        if (!exc_info)
            exc_info = handled_exception();
        if (!exc_info) {
            PyErr_Clear();
            return -1;
        }
        result = do_exception_callback_if_not_filtered(frame, exc_info.get());
    }
    leave_bottom_frame(frame);
    return result;
}
