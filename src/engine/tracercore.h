// The one record that holds the tracer's state, and the way to the calling thread's part of it.
#pragma once

#include "engine/bpops.h"
#include "engine/excdata.h"
#include "engine/threadops.h"

#include <sys/types.h>

// Any other value behaves as kExcNeverStop.
enum exception_mode_value : int32_t {
    kExcNeverStop = 0,
    kExcAlwaysStop = 1,
    kExcUnhandledStop = 2,
    kExcPrintsStop = 4,
    kExcPrintsStopAlt = 5,
};

constexpr long kNoOwner = -1;

// Every object is owned. Any Python code may replace one, so hold it while it is in use.
struct tracer_core {
    int32_t tracing_on;
    float idle_period; // only whether it is positive matters
    int32_t in_idle;
    int32_t exception_mode;
    int32_t autoquit;
    int32_t debug_all_threads;
    PyObject *debug_thread_cb;     // or null
    HT_HashTable debug_thread_map; // a thread ident -> the callback's answer, 0 or 1
    HT_HashTable thread_table;     // a thread state -> its thread_data
    thread_data *recent_thread;    // the record last found for a calling thread, or null

    // The debug-server mutex; callbacks.cpp says how these work together.
    PyThread_type_lock helvoss_mutex;
    long helvoss_mutex_owner;
    PyThread_type_lock mutex_wakeup;
    bool mutex_has_sleeper;
    bool mutex_is_promised;

    PyObject *install_thread_hooks_cb;
    PyObject *idle_cb;
    PyObject *line_cb;
    PyObject *return_cb;
    PyObject *exception_cb;
    PyObject *quit_cb;
    PyObject *internal_modules_map;
    PyObject *module_self;
    PyObject *trace_dispatch;
    PyObject *sys_module;

    int32_t idle_counter;
    int32_t idle_check_interval;
    time_t next_idle_time;

    HT_HashTable exception_filters;
    file_ops_data *file_ops;
    bp_ops_data bp_ops;

    PyObject *new_imports; // or null, when memory ran out
    PyObject *import_hook;
    PyObject *default_import;
    PyObject *import_cb;
    int16_t in_import_cb;
    COPathnameTable co_pathnames;

    // Each is null when not set.
    PyObject *always_stop_excepts;
    PyObject *never_stop_excepts;
    PyObject *ignored_exception_handlers;

    // The objects are null until a hook is registered, the list also while none is pending.
    int32_t sub_language_registered;
    PyObject *pending_sub_language_hooks;
    PyObject *sub_language_marker_frames; // a code object -> the hook that its call activates
    PyObject *sub_language_module_paths;  // a hook -> [(path prefix, implementation value)]
    PyObject *sub_language_frames;        // the code of a key frame -> its hook
    HT_HashTable sub_language_impl_cache; // a code object's address -> its implementation value

    uint32_t event_count;
    uint32_t import_hook_calls;
    pid_t traced_pid;
    pid_t running_pid; // differs in a child that has not called fork_ok
    exc_data exc_ops;
    uint32_t pending_exceptions; // may count records that have been freed since
    bool is_initialized;
    bool was_stopped_by_init; // threads may have the trace function without a record of it
};

extern tracer_core gSelf;

// The calling thread's record, or null. Valid until Python code runs.
inline thread_data *current_thread() {
    PyThreadState *tstate = PyThreadState_GET();
    thread_data *td = gSelf.recent_thread;
    if (td && td->tstate == tstate && td->thread_ident == tstate->thread_id)
        return td;
    return gSelf.recent_thread = get_current_thread_data(&gSelf.thread_table);
}

// A thread state's record, made when missing. Null, with no error set, when memory runs out.
thread_data *ensure_thread(PyThreadState *tstate);

void forget_current_thread();
void forget_all_threads();

// A new thread state may have the address, and so the record, of one that has ended, and even its
// ident. Only a mark that ends with the thread state tells the two apart.
void mark_current_thread();
void forget_inherited_record();

// Setting hands back the frame that was current, or None, for clearing to put back: a callback may
// let its own thread have events.
Ref __tracer_set_curr_frame(PyFrameObject *frame);
void __tracer_clear_curr_frame(Ref outer);

// Replaces the exception to raise at a thread's next event, and hands back the earlier one.
Ref set_pending_exception(thread_data *td, PyObject *exception);
