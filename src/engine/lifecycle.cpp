/*
 * Sets the order in which the tracer's state in gSelf is made, filled, emptied and switched.
 * init_tracercore comes first, as it makes the tables that __tracer_init and __tracer_reset empty.
 * __tracer_init leaves tracing off; __tracer_start_trace then scans the loaded modules and puts
 * the tracer into the threads. Init and reset share clear_session, but reset detaches first, while
 * init merely drops the flag and notes that in was_stopped_by_init.
 */
#include "engine/lifecycle.h"

#include "engine/callbacks.h"
#include "engine/excfilters.h"
#include "engine/imports.h"
#include "engine/install.h"
#include "engine/sublanguage.h"

#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int32_t kIdleCheckInterval = 10;

// Runs in the child of every fork, since asking for the process id at every event would cost a
// system call each time. What the parent's other threads were in the middle of never ends here.
void note_fork() {
    // traced_pid is left alone, so in a child the two ids differ until __tracer_fork_ok sets both.
    gSelf.running_pid = getpid();
    gSelf.in_import_cb = 0;
    abandon_helvoss_mutex();
}

void store_settings(const tracer_settings &settings) {
    // Read before the flag is cleared. The |= keeps the note through a second init; starting to
    // trace clears it.
    gSelf.was_stopped_by_init |= gSelf.tracing_on != 0;
    gSelf.tracing_on = 0;
    gSelf.idle_period = settings.idle_period;
    gSelf.in_idle = 0;
    gSelf.exception_mode = settings.exception_mode;
    // The old objects live until the end of the function, so code run by their release finds all
    // the new settings in place.
    Ref replaced[] = {
        replace(gSelf.install_thread_hooks_cb, hold(settings.install_thread_hooks_cb)),
        replace(gSelf.idle_cb, hold(settings.idle_cb)),
        replace(gSelf.line_cb, hold(settings.line_cb)),
        replace(gSelf.return_cb, hold(settings.return_cb)),
        replace(gSelf.exception_cb, hold(settings.exception_cb)),
        replace(gSelf.quit_cb, hold(settings.quit_cb)),
        replace(gSelf.import_cb, hold(settings.import_cb)),
        replace(gSelf.internal_modules_map, hold(settings.internal_modules_map))};
}

// Takes over the reference. A null leaves the field as it was, and the caller passes on the error
// that is set.
bool store_new(PyObject *&field, PyObject *new_reference) {
    if (new_reference)
        replace(field, Ref(new_reference));
    return new_reference != nullptr;
}

// What both init and reset bring back to its first state.
void clear_session() {
    forget_all_threads();
    __tracer_clear_exception_filters(&gSelf.exception_filters);
    __tracer_clear_bp_ops_data(&gSelf.bp_ops, &gSelf.co_pathnames);
    Ref new_imports(new_list());
    // If no list could be made, new_imports becomes null and module bodies go unreported.
    PyErr_Clear();
    replace(gSelf.new_imports, std::move(new_imports));
    gSelf.autoquit = 1;
    gSelf.debug_all_threads = 1;
    set_debug_thread_policy(nullptr);
    replace(gSelf.always_stop_excepts, nullptr);
    replace(gSelf.never_stop_excepts, nullptr);
    replace(gSelf.ignored_exception_handlers, nullptr);
}

} // namespace

// The tables are made here and from then on only emptied, so none is ever seen half built.
int init_tracercore() {
    if (gSelf.file_ops)
        return 0;
    file_ops_data *file_ops = create_file_ops_data();
    if (!file_ops)
        return -1;
    // The fork handler is registered after the table is ready, because pthread_atfork has no way
    // to take a handler back.
    if (!InitCOPathnameTable(&gSelf.co_pathnames, file_ops) ||
        pthread_atfork(nullptr, nullptr, note_fork) != 0) {
        destroy_file_ops_data(file_ops);
        return -1;
    }
    // This field marks the work as done, so it is set only after the steps that can fail; a failed
    // call can be repeated.
    gSelf.file_ops = file_ops;
    gSelf.co_pathnames.on_collect = forget_implementation_value;
    gSelf.helvoss_mutex_owner = kNoOwner;

    init_thread_table(&gSelf.thread_table);
    HT_InitHashTable(&gSelf.debug_thread_map, kPointerKeys);
    HT_InitHashTable(&gSelf.sub_language_impl_cache, kPointerKeys);
    __tracer_init_bp_ops_data(&gSelf.bp_ops, &gSelf.co_pathnames);
    __tracer_init_exception_filters(&gSelf.exception_filters);
    return 0;
}

int __tracer_init(PyObject *module, const tracer_settings &settings) {
    set_dprintf_file(settings.dprintf_file);
    do_dprintf(kLogEngine, "INIT CORE\n");
    store_settings(settings);
    replace(gSelf.module_self, hold(module));
    // A failure here returns with tracing already off and the new callbacks already stored.
    if (!store_new(gSelf.trace_dispatch, PyObject_GetAttrString(module, "trace_dispatch")) ||
        !store_new(gSelf.sys_module, PyImport_ImportModule("sys")))
        return 0;

    clear_session();
    forget_sub_language_hooks();
    init_exc_data(&gSelf.exc_ops);
    gSelf.idle_counter = 0;
    gSelf.idle_check_interval = kIdleCheckInterval;
    gSelf.next_idle_time = 0;
    gSelf.in_import_cb = 0;
    gSelf.event_count = 0;
    gSelf.import_hook_calls = 0;
    __tracer_fork_ok();
    gSelf.is_initialized = true;

    // Last, because its failure fails init with everything else in place.
    replace(gSelf.import_hook, nullptr);
    __tracer_install_import_hook(settings.default_import);
    // The installation returns nothing, so the error indicator is its result.
    return !PyErr_Occurred();
}

void __tracer_reset() {
    // Stopping comes first because set_global_trace_function goes by the thread's record, which
    // clear_session forgets.
    __tracer_stop_trace();
    do_dprintf(kLogEngine, "RESET THREAD TABLE\n");
    clear_session();
    reset_exc_data(&gSelf.exc_ops);
}

void __tracer_destroy() {
    do_dprintf(kLogEngine, "DESTROY REACHED\n");
    __tracer_reset();
}

void __tracer_fork_ok() {
    gSelf.traced_pid = gSelf.running_pid = getpid();
}

int __tracer_start_trace() {
    do_dprintf(kLogEngine, "START TRACING\n");
    if (gSelf.tracing_on)
        return 1;
    forget_inherited_record();
    gSelf.event_count = 0;
    // Set before the tracer goes in, since a thread that finds the flag off at an event detaches
    // itself.
    gSelf.tracing_on = 1;
    gSelf.was_stopped_by_init = false;
    // Done before the tracer is installed, so that paths and breakpoints of loaded modules are
    // registered when line events begin.
    initial_module_scan();
    install_tracer(PyThreadState_GET()->interp);
    set_global_trace_function(true);
    install_start_thread_hooks(1);
    return 1;
}

void __tracer_stop_trace() {
    do_dprintf(kLogEngine, "in __tracer_stop_trace()\n");
    // Cleared first, so that a thread with an event in the meantime detaches instead of completing
    // its installation. There is no test for tracing being on, so the thread hooks callback gets
    // its 0 on every call.
    gSelf.tracing_on = 0;
    remove_tracer(PyThreadState_GET()->interp);
    set_global_trace_function(false);
    install_start_thread_hooks(0);
}
