// The breakpoint store, the binding of breakpoints to loaded modules, and the report of what hits
// have changed.
//
// Breakpoints are addressed by the exact file name that the debug server gave and by line.
#pragma once

#include "engine/loadedmodules.h"
#include "locations/conames.h"

struct tracer_bp {
    int32_t id;
    char *user_filename;
    char *module_filename; // the loaded module file that it is bound to; null until then
    int32_t lineno;
    uint16_t enabled;
    uint16_t temporary;
    char *cond; // or null
    int32_t ignore_count;
    uint32_t hit_count;
    int32_t deleted; // a temporary one that has fired: off its chain, and waiting to be reported
    int32_t in_changed_list;
    tracer_bp *next;
    tracer_bp *next_changed;
    // Unlike the id it is never used twice, so it finds the record again after Python code has run.
    // Serials fall along a chain.
    uint64_t serial;
};

struct bp_ops_data {
    HT_HashTable user_bps;  // a line number -> the chain of its breakpoints in all files
    tracer_bp *changed_bps; // changed by hits since the last report, latest first
    uint32_t next_bp_id;
    module_table loaded_modules;
    COPathnameTable *co_pathnames;
    uint32_t unique_imports;
    char module_filename_buf[kMaxFileName + 1];
    PyObject *file_key; // "__file__", borrowed from co_pathnames

    uint64_t last_serial;
    // False where no line number with this remainder has a breakpoint.
    bool line_hints[4096];
};

void __tracer_init_bp_ops_data(bp_ops_data *store, COPathnameTable *co_pathnames);
// Frees every breakpoint and loaded module, and starts the ids at 1 again.
void __tracer_clear_bp_ops_data(bp_ops_data *store, COPathnameTable *co_pathnames);

inline bool &line_hint(bp_ops_data *store, int32_t line) {
    return store->line_hints[static_cast<uint32_t>(line) % std::size(store->line_hints)];
}

// The newest breakpoint with this line number, or null.
inline tracer_bp *line_chain(bp_ops_data *store, int32_t line) {
    return line_hint(store, line) ? HT_Value<tracer_bp>(&store->user_bps, &line) : nullptr;
}

// Always adds a breakpoint. Returns its id, or -1.
int __tracer_set_break(bp_ops_data *store, const char *file, int32_t line, int enabled,
                       int temporary, PyObject *cond, int ignore_count);

// Registers a module file, which may be null, and binds the breakpoints that wait for it.
void __tracer_resolve_bp_filenames(bp_ops_data *store, const char *module_filename);
// The same for the __file__ of a module; this can run Python code. Any other object is passed over.
void __tracer_xfer_module_bps(bp_ops_data *store, PyObject *module);

void __tracer_clear_breaks(bp_ops_data *store, const char *file, int32_t line);
void __tracer_clear_all_breaks(bp_ops_data *store);
void __tracer_enable_breaks(bp_ops_data *store, const char *file, int32_t line, int flag);
void __tracer_ignore_breaks(bp_ops_data *store, const char *file, int32_t line, int count);
// Returns 0, or -1 with an error set when cond is neither None nor a text that can be copied.
int __tracer_set_breaks_cond(bp_ops_data *store, const char *file, int32_t line, PyObject *cond);

// Takes a record off its chain without freeing it.
void __tracer_del_userbp(bp_ops_data *store, tracer_bp *bp);
void __tracer_add_changed_bp(bp_ops_data *store, tracer_bp *bp);

// Each returns a new reference, or null with MemoryError set.
PyObject *__tracer_get_breaks(bp_ops_data *store, const char *file, int32_t line);
PyObject *__tracer_get_file_breaks(bp_ops_data *store, const char *file);
// (ids of deleted breakpoints, data of changed ones). Success empties the changed list.
PyObject *__tracer_get_changed_bps_lists(bp_ops_data *store);
