// Builds and empties the tracer's record, and switches tracing on and off.
#pragma once

#include "platform/host.h"

// What the debug server passes to init. The objects are borrowed.
struct tracer_settings {
    float idle_period;
    int exception_mode;
    PyObject *install_thread_hooks_cb;
    PyObject *idle_cb;
    PyObject *line_cb;
    PyObject *return_cb;
    PyObject *exception_cb;
    PyObject *quit_cb;
    PyObject *import_cb;
    PyObject *default_import;
    PyObject *dprintf_file;
    PyObject *internal_modules_map;
};

// At module load. Returns 0, or -1 when memory runs out.
int init_tracercore();

// Returns 1, or 0 with an error set. A further call starts afresh, but leaves the mutex to the
// threads that hold it or wait for it.
int __tracer_init(PyObject *module, const tracer_settings &settings);

// Stops tracing and forgets threads, breakpoints and exception settings. The callbacks, the modes,
// the sub-language hooks, the catch information and the import hook stay.
void __tracer_reset();
void __tracer_destroy();

// Makes the calling process the traced one.
void __tracer_fork_ok();

int __tracer_start_trace();
// Other threads detach at their next event.
void __tracer_stop_trace();
