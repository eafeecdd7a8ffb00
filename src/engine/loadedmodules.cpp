#include "engine/loadedmodules.h"

#include "support/dbgcommon.h"
#include "support/dprintf.h"

#include <cstring>

namespace {

// Whether test holds for the identity of the file or of its compiled file: all that samefile
// goes by.
template <typename Test>
bool any_identity(bp_ops_data *store, const char *name, Test test) {
    file_ops_data *file_ops = store->co_pathnames->file_ops;
    for (auto *status : {__tracer_stat(file_ops, name), stat_compiled_file(file_ops, name)}) {
        if (status && test(inode_key(*status).data()))
            return true;
    }
    return false;
}

void index_module_file(bp_ops_data *store, const char *modfile) {
    auto cannot_add = [=](const char *identity) {
        return !HT_FindOrCreate(&store->module_files, identity);
    };
    if (any_identity(store, modfile, cannot_add))
        store->module_files_time = 0;
}

// Saves comparing each new module with every other. A file that was missing may have appeared
// since it was indexed, but the status cache changes its mind only when the second does.
bool may_have_synonym(bp_ops_data *store, const char *name) {
    if (time_t now = get_seconds(); now != store->module_files_time) {
        store->module_files_time = now;
        HT_ForEach<char>(&store->loaded_modules,
                         [=](const char *modfile) { index_module_file(store, modfile); });
    }
    return store->module_files_time == 0 || any_identity(store, name, [=](const char *identity) {
               return HT_Find(&store->module_files, identity) != nullptr;
           });
}

// Returns the table's copy of modfile, or null.
const char *add_name(bp_ops_data *store, const char *name, const char *modfile) {
    Block<char> copy(strdup(modfile));
    HT_HashEntry *entry = copy ? HT_FindOrCreate(&store->loaded_modules, name) : nullptr;
    if (!entry)
        return nullptr;
    free(entry->value);
    entry->value = copy.get();
    return copy.release();
}

const char *add_to_loaded_modules_if_samefile(bp_ops_data *store, const char *name,
                                              const char *modfile) {
    if (!samefile(store->co_pathnames->file_ops, name, modfile))
        return nullptr;
    const char *added = add_name(store, name, modfile);
    if (added)
        do_dprintf(kLogBreakpoints, "Found synonym %s\n", dprint_check_str(added));
    return added;
}

void bind_waiting_chain(bp_ops_data *store, tracer_bp *bp, const char *modfile) {
    for (; bp; bp = bp->next) {
        do_dprintf(kLogBreakpoints, "lineno = %d, user_filename = %s, module_filename = %s\n",
                   bp->lineno, dprint_check_str(bp->user_filename),
                   dprint_check_str(bp->module_filename));
        if (!bp->module_filename &&
            add_to_loaded_modules_if_samefile(store, bp->user_filename, modfile))
            bp->module_filename = strdup(modfile);
    }
}

} // namespace

void init_loaded_modules(bp_ops_data *store) {
    HT_InitHashTable(&store->loaded_modules, kStringKeys);
    HT_InitHashTable(&store->module_files, kStringKeys);
}

void __tracer_clear_loaded_modules(bp_ops_data *store) {
    HT_DeallocHashTable(&store->loaded_modules);
    HT_DeleteHashTable(&store->module_files);
    init_loaded_modules(store);
}

const char *__tracer_find_module(bp_ops_data *store, const char *name) {
    do_dprintf(kLogBreakpoints, "Finding module for %s\n", dprint_check_str(name));
    if (const char *modfile = HT_Value<char>(&store->loaded_modules, name))
        return modfile;

    do_dprintf(kLogBreakpoints, "Nothing found... searching for synonyms\n");
    if (may_have_synonym(store, name)) {
        HT_HashSearch search;
        for (auto *entry = HT_FirstHashEntry(&store->loaded_modules, &search); entry;
             entry = HT_NextHashEntry(&search)) {
            auto *modfile = static_cast<const char *>(entry->value);
            if (const char *added = add_to_loaded_modules_if_samefile(store, name, modfile))
                return added;
        }
    }
    do_dprintf(kLogBreakpoints, "No synonyms found\n");
    return nullptr;
}

int __tracer_find_bp_filename_synonyms(bp_ops_data *store, tracer_bp *bp) {
    do_dprintf(kLogBreakpoints, "FINDING BP FILENAME SYNONYMS\n");
    if (bp->module_filename) {
        do_dprintf(kLogBreakpoints, "Not adding:  Already added before\n");
        return 1;
    }
    const char *modfile = __tracer_find_module(store, bp->user_filename);
    do_dprintf(kLogBreakpoints, "  modfile = %s\n", dprint_check_str(modfile));
    if (!modfile) {
        do_dprintf(kLogBreakpoints,
                   "No loaded module for the bp... exiting find_bp_filename_synonyms\n");
        return 1;
    }
    bp->module_filename = strdup(modfile);
    do_dprintf(kLogBreakpoints, "bp->module_filename = %s\n",
               dprint_check_str(bp->module_filename));
    if (!bp->module_filename)
        return 0;
    do_dprintf(kLogBreakpoints,
               "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n");
    do_dprintf(kLogBreakpoints, "Added bp %s, %i\n", dprint_check_str(modfile), bp->lineno);
    return 1;
}

void __tracer_resolve_bp_filenames(bp_ops_data *store, const char *module_filename) {
    do_dprintf(kLogBreakpoints, "__tracer_resolve_bp_filenames(module_filename = %s)\n",
               dprint_check_str(module_filename));
    if (!module_filename || strlen(module_filename) > kMaxFileName)
        return;
    char *source = store->module_filename_buf;
    memcpy(source, module_filename, strlen(module_filename) + 1);
    prune_py_c_or_o(source);
    if (__tracer_find_module(store, source) || !add_name(store, source, source))
        return;

    ++store->unique_imports;
    index_module_file(store, source);
    HT_ForEach<tracer_bp>(&store->user_bps,
                          [=](tracer_bp *chain) { bind_waiting_chain(store, chain, source); });
    do_dprintf(kLogBreakpoints, "Done resolving\n");
}

void __tracer_xfer_module_bps(bp_ops_data *store, PyObject *module) {
    if (!PyModule_Check(module))
        return;
    PyObject *globals = PyModule_GetDict(module);
    if (dprintf_enabled(kLogBreakpoints)) {
        SavedError saved;
        const char *name = dprint_check_str(PyModule_GetName(module));
        do_dprintf(kLogBreakpoints, "MODNAME %s\n", name);
        if (!globals)
            do_dprintf(kLogBreakpoints, "MDICT IS NULL for %s\n", name);
    }
    if (!globals)
        return;

    Ref file = dict_lookup(globals, store->file_key);
    do_dprintf(kLogBreakpoints, "XFER %s\n", dprint_check_pystr(file.get()));
    if (file && is_text(file.get()))
        __tracer_resolve_bp_filenames(store, text_or_null(file.get()));
    else
        do_dprintf(kLogBreakpoints, "********** NO FILE NAME ****************\n");
}
