// The files of the loaded modules, and the binding of breakpoints to them.
//
// The store's loaded_modules table maps each module's source name, and every other name found to
// denote the same file, to an owned copy of that source name. Only __tracer_xfer_module_bps can run
// Python code.
#pragma once

#include "engine/bpops.h"

void init_loaded_modules(bp_ops_data *store);
void __tracer_clear_loaded_modules(bp_ops_data *store);

// The module file that a name denotes, borrowed from the table; or null.
const char *__tracer_find_module(bp_ops_data *store, const char *name);

// Binds a new breakpoint if its file is loaded. Returns 1, or 0 when memory runs out.
int __tracer_find_bp_filename_synonyms(bp_ops_data *store, tracer_bp *bp);

// Registers a module file, which may be null, and binds the breakpoints that wait for it.
void __tracer_resolve_bp_filenames(bp_ops_data *store, const char *module_filename);

// The same for the __file__ of a module. Any other object is passed over.
void __tracer_xfer_module_bps(bp_ops_data *store, PyObject *module);
