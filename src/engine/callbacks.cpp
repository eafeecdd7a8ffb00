#include "engine/callbacks.h"

#include "platform/threadstate.h"
#include "support/dbgcommon.h"
#include "support/dprintf.h"

// The debug-server mutex is held by whoever is named in helvoss_mutex_owner, a field that the
// interpreter lock protects. Threads that find it held queue on helvoss_mutex, and the first of
// them sleeps on mutex_wakeup until a release.
//
// A release hands the mutex to nobody, so the running thread may take it again before the sleeper
// has got the interpreter lock. A hand-over would make busy threads switch at every event for ever
// after. Only a sleeper that wakes to find the mutex taken is promised the next turn.

namespace {

// The locks are made when they are first needed. Without them nobody waits.
bool has_mutex_locks() {
    if (!gSelf.helvoss_mutex)
        gSelf.helvoss_mutex = allocate_thread_mutex();
    if (!gSelf.mutex_wakeup) {
        gSelf.mutex_wakeup = allocate_thread_mutex();
        acquire_thread_mutex(gSelf.mutex_wakeup, 0);
    }
    return gSelf.helvoss_mutex && gSelf.mutex_wakeup;
}

void wait_for_mutex() {
    acquire_thread_mutex(gSelf.helvoss_mutex, 1);
    for (bool overtaken = false; gSelf.helvoss_mutex_owner != kNoOwner; overtaken = true) {
        gSelf.mutex_is_promised = overtaken;
        gSelf.mutex_has_sleeper = true;
        acquire_thread_mutex(gSelf.mutex_wakeup, 1);
    }
    gSelf.mutex_is_promised = false;
    release_thread_mutex(gSelf.helvoss_mutex);
}

void call_and_ignore_failure(PyObject *callback) {
    Ref result(do_no_arg_call(callback));
    PyErr_Clear();
}

int ask_debug_thread_policy(long ident) {
    SavedErrno saved;
    Ref argument(int_from_long(ident));
    Ref result(argument ? do_one_arg_call(gSelf.debug_thread_cb, argument.get()) : nullptr);
    auto answer = static_cast<int32_t>(result ? int_as_long(result.get()) : 1);
    PyErr_Clear();
    if (!result)
        do_dprintf(kLogEngine, "ignoring failure to call debug_thread_cb");
    return answer;
}

} // namespace

void abandon_helvoss_mutex() {
    // The locks are not freed: they may be in the hands of the lost threads.
    gSelf.helvoss_mutex = nullptr;
    gSelf.mutex_wakeup = nullptr;
    gSelf.mutex_has_sleeper = false;
    gSelf.mutex_is_promised = false;
    if (!holds_helvoss_mutex()) {
        gSelf.helvoss_mutex_owner = kNoOwner;
        gSelf.in_idle = 0;
    }
}

int acquire_helvoss_mutex() {
    bool is_taken = gSelf.helvoss_mutex_owner != kNoOwner || gSelf.mutex_is_promised;
    if (is_taken && !other_threads_are_gone() && has_mutex_locks())
        wait_for_mutex();
    gSelf.helvoss_mutex_owner = get_thread_ident();
    return 1;
}

void release_helvoss_mutex() {
    if (!holds_helvoss_mutex())
        return;
    gSelf.helvoss_mutex_owner = kNoOwner;
    if (gSelf.mutex_has_sleeper) {
        gSelf.mutex_has_sleeper = false;
        release_thread_mutex(gSelf.mutex_wakeup);
    }
}

void set_debug_thread_policy(PyObject *callback) {
    HT_Clear(&gSelf.debug_thread_map);
    replace(gSelf.debug_thread_cb, hold(callback));
}

int __should_debug_thread(long ident) {
    HT_HashTable *answers = &gSelf.debug_thread_map;
    if (!gSelf.debug_thread_cb)
        return 1;
    if (HT_HashEntry *known = HT_Find(answers, &ident))
        return HT_Number(known) != 0;

    // The provisional 0 keeps the callback's own events from asking again.
    if (!HT_SetNumber(answers, &ident, 0)) {
        do_dprintf(kLogEngine, "failure to cache in debug_thread_map");
        return 1;
    }
    int answer = ask_debug_thread_policy(ident);
    // Without the entry, the answer is that of a policy which has been replaced meanwhile.
    if (HT_Find(answers, &ident))
        HT_SetNumber(answers, &ident, answer != 0);
    return answer;
}

void __clear_should_debug_thread_cache(long ident) {
    HT_Remove(&gSelf.debug_thread_map, &ident);
}

int do_idle() {
    if (!gSelf.tracing_on)
        return -1;
    if (count_idle_event())
        return 0;
    gSelf.idle_counter = 0;
    gSelf.next_idle_time = get_seconds() + 1;
    gSelf.in_idle = 1;
    call_and_ignore_failure(gSelf.idle_cb);
    gSelf.in_idle = 0;
    return 0;
}

int do_callback(PyObject *callback, PyFrameObject *frame, PyObject *arg) {
    Ref held = hold(callback);
    Ref report(__tracer_get_changed_bps_lists(&gSelf.bp_ops));
    Ref result;
    if (report)
        result.reset(arg ? do_three_arg_call(callback, as_object(frame), arg, report.get())
                         : do_two_arg_call(callback, as_object(frame), report.get()));
    PyErr_Clear();
    return result ? 0 : -1;
}

bool leave_bottom_frame(PyFrameObject *frame) {
    thread_data *td = current_thread();
    if (!td || td->bot_frame != as_object(frame))
        return false;
    replace(td->bot_frame, hold(Py_None));
    if (gSelf.autoquit)
        call_and_ignore_failure(gSelf.quit_cb);
    __clear_should_debug_thread_cache(get_thread_ident());
    return true;
}
