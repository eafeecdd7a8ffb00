// The way into the debug server: its mutex, its thread policy, idle pacing and the stop callbacks.
// A callback's error ends here; none is left set.
#pragma once

#include "engine/tracercore.h"

// For the child of a fork: forgets the threads that waited for the mutex, and frees it unless the
// calling thread holds it. Allocates nothing and needs no interpreter lock.
void abandon_helvoss_mutex();

// Waits with the interpreter lock released. The caller must not hold the mutex already.
int acquire_helvoss_mutex();
// Does nothing on a thread that does not hold it.
void release_helvoss_mutex();

inline bool holds_helvoss_mutex() {
    return gSelf.helvoss_mutex_owner != kNoOwner && gSelf.helvoss_mutex_owner == get_thread_ident();
}

// Whether the calling thread is to run on untraced, because another one holds the mutex.
inline bool is_shut_out() {
    return !gSelf.debug_all_threads && gSelf.helvoss_mutex_owner != kNoOwner &&
           !holds_helvoss_mutex();
}

// Null takes the policy away. Every thread is asked again.
void set_debug_thread_policy(PyObject *callback);
int __should_debug_thread(long ident);
void __clear_should_debug_thread_cache(long ident);

// Whether the calling thread is known to be debugged without asking the policy.
inline bool is_known_as_debugged() {
    if (!gSelf.debug_thread_cb)
        return true;
    long ident = get_thread_ident();
    return HT_Value<void>(&gSelf.debug_thread_map, &ident) != nullptr;
}

// Counts an event towards the idle callback, which is due at most once a second. When it is due
// now, counts nothing and returns false.
inline bool count_idle_event() {
    if (gSelf.in_idle || !(gSelf.idle_period > 0.0F))
        return true;
    if (gSelf.idle_counter < gSelf.idle_check_interval) {
        ++gSelf.idle_counter;
        return true;
    }
    if (gSelf.next_idle_time <= get_seconds())
        return false;
    gSelf.idle_counter = 0;
    return true;
}

// Calls the idle callback when it is due. Returns -1 when tracing is off, else 0.
int do_idle();

// Calls a stop callback with the frame, arg unless that is null, and the changed-breakpoints
// report. Returns 0, or -1 when it failed.
int do_callback(PyObject *callback, PyFrameObject *frame, PyObject *arg);

// If this is the calling thread's bottom frame: forgets it, tells the debug server, and returns
// true.
bool leave_bottom_frame(PyFrameObject *frame);
