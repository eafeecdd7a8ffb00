/*
 * Keeps breakpoint records in chains keyed by line number, ties them to loaded module files, and
 * turns them into Python listings. A new record is bound at once if its file is loaded; otherwise
 * it waits on its chain until that module is resolved. Hits put records on a second list, the
 * changed list, which a successful report empties. A record can be on both lists, so it must leave
 * both before it is freed. A temporary one that has fired is on the changed list only.
 */
#include "engine/bpops.h"

#include "support/dbgcommon.h"
#include "support/dprintf.h"

#include <cstring>

namespace {

// Unlinks nothing: the record must be off its line chain and the changed list by now.
void __tracer_free_bp(tracer_bp *bp) {
    free(bp->user_filename);
    free(bp->module_filename);
    free(bp->cond);
    free(bp);
}

tracer_bp *__tracer_create_bp(bp_ops_data *store, const char *file, int32_t line, uint16_t enabled,
                              uint16_t temporary, PyObject *cond, int ignore_count) {
    // The conversion comes first, as it may run a codec.
    Block<char> cond_text(cond == Py_None ? nullptr : _pystring_to_c_string_copy(cond));
    // Used up even if an allocation below fails, so ids can have gaps.
    auto id = static_cast<int32_t>(store->next_bp_id++);
    Block<char> user_filename(strdup(file));
    // A null cond_text is a failure only if cond was not None, which stands for no condition.
    if (!user_filename || (!cond_text && cond != Py_None))
        return nullptr;
    auto *bp = allocate<tracer_bp>();
    if (!bp)
        return nullptr;
    // module_filename, hit_count and the list fields are not assigned here, although binding reads
    // module_filename next: the code counts on allocate for zeroed memory.
    bp->id = id;
    bp->user_filename = user_filename.release();
    bp->lineno = line;
    bp->enabled = enabled;
    bp->temporary = temporary;
    bp->cond = cond_text.release();
    bp->ignore_count = ignore_count;
    bp->serial = ++store->last_serial;
    return bp;
}

int __tracer_add_userbp(bp_ops_data *store, tracer_bp *bp) {
    // line_chain looks nowhere while the hint is false, so a record without it would never be
    // found. Lines share hints by remainder: 5000 and 904 both use slot 904. A hint left true by a
    // failed push costs only a lookup.
    line_hint(store, bp->lineno) = true;
    return HT_Push(&store->user_bps, &bp->lineno, bp);
}

void __tracer_remove_bp_from_changed(bp_ops_data *store, tracer_bp *bp) {
    // Walking the links rather than the records lets the head be removed like any other. A record
    // that is not listed ends the loop at once.
    for (tracer_bp **link = &store->changed_bps; bp->in_changed_list && *link;
         link = &(*link)->next_changed) {
        if (*link == bp) {
            *link = bp->next_changed;
            bp->in_changed_list = 0;
            return;
        }
    }
}

void __tracer_clear_changed_bps(bp_ops_data *store) {
    while (tracer_bp *bp = store->changed_bps) {
        // The head moves on before the record is touched, since the record may be freed below.
        store->changed_bps = bp->next_changed;
        bp->next_changed = nullptr;
        bp->in_changed_list = 0;
        // A deleted record is off its chain, so this list was the last to hold it. The others live
        // on in their chains.
        if (bp->deleted)
            __tracer_free_bp(bp);
    }
}

// For a record already off its line chain. Without the first step the changed list would keep a
// pointer to freed memory.
void discard(bp_ops_data *store, tracer_bp *bp) {
    __tracer_remove_bp_from_changed(store, bp);
    __tracer_free_bp(bp);
}

// Calls edit for each breakpoint at a file and line; edit may free the one that it is given.
template <typename Edit>
void for_each_at(bp_ops_data *store, const char *file, int32_t line, Edit edit) {
    for (tracer_bp *bp = line_chain(store, line), *next; bp; bp = next) {
        // Read before edit runs, because bp may be gone afterwards.
        next = bp->next;
        if (strcmp(bp->user_filename, file) == 0)
            edit(bp);
    }
}

// Binds a new breakpoint if its file is loaded. Returns 1, or 0 when memory runs out.
int __tracer_find_bp_filename_synonyms(bp_ops_data *store, tracer_bp *bp) {
    do_dprintf(kLogBreakpoints, "FINDING BP FILENAME SYNONYMS\n");
    if (bp->module_filename) {
        do_dprintf(kLogBreakpoints, "Not adding:  Already added before\n");
        return 1;
    }
    const char *modfile = __tracer_find_module(&store->loaded_modules, bp->user_filename);
    do_dprintf(kLogBreakpoints, "  modfile = %s\n", dprint_check_str(modfile));
    // Not a failure: the breakpoint stays unbound until its module is loaded.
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

void bind_waiting_chain(bp_ops_data *store, tracer_bp *bp, const char *modfile) {
    for (; bp; bp = bp->next) {
        do_dprintf(kLogBreakpoints, "lineno = %d, user_filename = %s, module_filename = %s\n",
                   bp->lineno, dprint_check_str(bp->user_filename),
                   dprint_check_str(bp->module_filename));
        // Bound records are passed over, so a binding is not replaced and its string not leaked.
        if (!bp->module_filename &&
            add_to_loaded_modules_if_samefile(&store->loaded_modules, bp->user_filename, modfile))
            bp->module_filename = strdup(modfile);
    }
}

// The three listings are tails of one row: (file, line, id, enabled, temporary, cond, ignore
// count, hit count).
enum row_start { kFromFile, kFromLine, kFromId };
// A row has kRowEnd - start fields: 8 from the file, 7 from the line, 6 from the id.
constexpr int kRowEnd = 8;

bool append_blank_row(PyObject *list, row_start start) {
    Ref row(PyTuple_New(kRowEnd - start));
    for (int i = start; row && i < kRowEnd; ++i)
        PyTuple_SET_ITEM(row.get(), i - start, hold(Py_None).release());
    return row && PyList_Append(list, row.get()) == 0;
}

// Fills a blank row. It makes no container, and so runs no Python code.
bool __tracer_python_bp_data(const tracer_bp *bp, row_start start, PyObject *row) {
    // All eight values are made whatever the start; those before it are dropped unused and
    // unchecked.
    Ref fields[kRowEnd] = {Ref(text_from_string(bp->user_filename)),
                           Ref(int_from_long(bp->lineno)),
                           Ref(int_from_long(bp->id)),
                           Ref(int_from_long(bp->enabled != 0)),
                           Ref(int_from_long(bp->temporary != 0)),
                           bp->cond ? Ref(text_from_string(bp->cond)) : hold(Py_None),
                           Ref(int_from_long(bp->ignore_count)),
                           Ref(int_from_long(static_cast<int32_t>(bp->hit_count)))};
    for (int i = start; i < kRowEnd; ++i) {
        if (!fields[i])
            return false;
        replace(PyTuple_GET_ITEM(row, i - start), std::move(fields[i]));
    }
    return true;
}

// Fills an empty list with a row for each record that walk visits. Making a tuple can start the
// garbage collector, whose finalizers may hit or edit breakpoints, so all are made beforehand.
template <typename Walk>
bool list_rows(PyObject *list, row_start start, Walk walk) {
    for (;;) {
        // Rows already made count against the records. With 3 records and an empty list, 3 rows
        // are added; if a finalizer then sets a fourth breakpoint, the next round finds -3 + 4 = 1
        // missing. The loop ends only after a count with no shortage.
        Py_ssize_t missing = -PyList_GET_SIZE(list);
        walk([&](const tracer_bp *) { ++missing; });
        if (missing <= 0)
            break;
        while (missing-- > 0) {
            if (!append_blank_row(list, start))
                return false;
        }
    }
    Py_ssize_t filled = 0;
    bool is_complete = true;
    walk([&](const tracer_bp *bp) {
        // No Python code has run since the last count, so there is a row for each record. After a
        // failure the short circuit stops the filling, though the walk goes on.
        is_complete =
            is_complete && __tracer_python_bp_data(bp, start, PyList_GET_ITEM(list, filled++));
    });
    // Cuts off rows whose records vanished while rows were being made: with 3 rows and 2 filled,
    // the third goes.
    return is_complete && PyList_SetSlice(list, filled, PyList_GET_SIZE(list), nullptr) == 0;
}

template <typename Walk>
PyObject *new_listing(row_start start, Walk walk) {
    Ref list(new_list());
    return list && list_rows(list.get(), start, walk) ? list.release() : out_of_memory();
}

} // namespace

// Frees nothing, so a used store must be emptied first. last_serial is left as it is: serials go
// on rising after a clear, and one remembered from before cannot match a newer record.
void __tracer_init_bp_ops_data(bp_ops_data *store, COPathnameTable *co_pathnames) {
    HT_InitHashTable(&store->user_bps, kIntKeys);
    store->changed_bps = nullptr;
    store->next_bp_id = 1;
    store->co_pathnames = co_pathnames;
    store->file_key = co_pathnames->file_key;
    init_loaded_modules(&store->loaded_modules, co_pathnames->file_ops);
}

void __tracer_clear_bp_ops_data(bp_ops_data *store, COPathnameTable *co_pathnames) {
    // Fired temporary breakpoints are on no chain, so the next call would not reach them.
    __tracer_clear_changed_bps(store);
    __tracer_clear_all_breaks(store);
    __tracer_clear_loaded_modules(&store->loaded_modules);
    __tracer_init_bp_ops_data(store, co_pathnames);
}

int __tracer_set_break(bp_ops_data *store, const char *file, int32_t line, int enabled,
                       int temporary, PyObject *cond, int ignore_count) {
    tracer_bp *bp = __tracer_create_bp(store, file, line, static_cast<uint16_t>(enabled),
                                       static_cast<uint16_t>(temporary), cond, ignore_count);
    if (!bp)
        return -1;
    // Binding comes before the push, so a record that fails either step is on no list and can be
    // freed directly.
    if (__tracer_find_bp_filename_synonyms(store, bp) && __tracer_add_userbp(store, bp))
        return bp->id;
    __tracer_free_bp(bp);
    return -1;
}

void __tracer_resolve_bp_filenames(bp_ops_data *store, const char *module_filename) {
    do_dprintf(kLogBreakpoints, "__tracer_resolve_bp_filenames(module_filename = %s)\n",
               dprint_check_str(module_filename));
    // The buffer has kMaxFileName + 1 bytes, so a name of exactly that length still fits with its
    // terminator.
    if (!module_filename || strlen(module_filename) > kMaxFileName)
        return;
    char *source = store->module_filename_buf;
    memcpy(source, module_filename, strlen(module_filename) + 1);
    prune_py_c_or_o(source);
    if (!add_loaded_module(&store->loaded_modules, source))
        return;

    ++store->unique_imports;
    // Chains are keyed by line and not by file, so each one has to be searched.
    HT_ForEach<tracer_bp>(&store->user_bps,
                          [=](tracer_bp *chain) { bind_waiting_chain(store, chain, source); });
    do_dprintf(kLogBreakpoints, "Done resolving\n");
}

void __tracer_xfer_module_bps(bp_ops_data *store, PyObject *module) {
    if (!PyModule_Check(module))
        return;
    PyObject *globals = PyModule_GetDict(module);
    if (dprintf_enabled(kLogBreakpoints)) {
        // PyModule_GetName sets an error for a module without a name; logging must not leave that
        // behind.
        SavedError saved;
        const char *name = dprint_check_str(PyModule_GetName(module));
        do_dprintf(kLogBreakpoints, "MODNAME %s\n", name);
        if (!globals)
            do_dprintf(kLogBreakpoints, "MDICT IS NULL for %s\n", name);
    }
    if (!globals)
        return;

    // The reference keeps the file name alive while its text is in use.
    Ref file = dict_lookup(globals, store->file_key);
    do_dprintf(kLogBreakpoints, "XFER %s\n", dprint_check_pystr(file.get()));
    if (file && is_text(file.get()))
        __tracer_resolve_bp_filenames(store, text_or_null(file.get()));
    else
        do_dprintf(kLogBreakpoints, "********** NO FILE NAME ****************\n");
}

void __tracer_clear_breaks(bp_ops_data *store, const char *file, int32_t line) {
    for_each_at(store, file, line, [=](tracer_bp *bp) {
        // Unlinking needs the record and its line number, so it precedes the freeing. The line
        // hint stays true, as other lines may share it.
        __tracer_del_userbp(store, bp);
        discard(store, bp);
    });
}

void __tracer_clear_all_breaks(bp_ops_data *store) {
    HT_Drain<tracer_bp>(&store->user_bps, [=](tracer_bp *bp) { discard(store, bp); });
    // Hints go back to false only here, where no chain is left that could need one.
    memset(store->line_hints, 0, sizeof store->line_hints);
}

void __tracer_enable_breaks(bp_ops_data *store, const char *file, int32_t line, int flag) {
    for_each_at(store, file, line, [=](tracer_bp *bp) { bp->enabled = flag != 0; });
}

void __tracer_ignore_breaks(bp_ops_data *store, const char *file, int32_t line, int count) {
    // Replaces what is left of the old count. With 2, the next two counted hits whose condition
    // holds pass, and the third stops.
    for_each_at(store, file, line, [=](tracer_bp *bp) { bp->ignore_count = count; });
}

int __tracer_set_breaks_cond(bp_ops_data *store, const char *file, int32_t line, PyObject *cond) {
    const char *text = cond == Py_None ? nullptr : text_as_string(cond);
    if (!text && cond != Py_None)
        return -1;
    int result = 0;
    for_each_at(store, file, line, [&](tracer_bp *bp) {
        // Each record frees its own condition, so each needs its own copy. If copying fails, that
        // record keeps its old condition while others may already have the new one.
        char *copy = text ? strdup(text) : nullptr;
        if (text && !copy) {
            result = -1;
            return;
        }
        free(bp->cond);
        bp->cond = copy;
    });
    if (result != 0)
        out_of_memory();
    return result;
}

void __tracer_del_userbp(bp_ops_data *store, tracer_bp *bp) {
    // The record stays allocated, so that a fired temporary breakpoint can still be reported.
    HT_Unlink(&store->user_bps, &bp->lineno, bp);
}

void __tracer_add_changed_bp(bp_ops_data *store, tracer_bp *bp) {
    // Linking a record twice would overwrite its next_changed and break the list. One that is hit
    // again keeps its place.
    if (bp->in_changed_list)
        return;
    bp->in_changed_list = 1;
    bp->next_changed = store->changed_bps;
    store->changed_bps = bp;
}

PyObject *__tracer_get_breaks(bp_ops_data *store, const char *file, int32_t line) {
    return new_listing(kFromId, [=](auto visit) { for_each_at(store, file, line, visit); });
}

PyObject *__tracer_get_file_breaks(bp_ops_data *store, const char *file) {
    return new_listing(kFromLine, [=](auto visit) {
        // All records of a chain share a line, so the head's line number serves to visit the
        // chain, filtered by file.
        HT_ForEach<tracer_bp>(&store->user_bps, [=](const tracer_bp *chain) {
            for_each_at(store, file, chain->lineno, visit);
        });
    });
}

PyObject *__tracer_get_changed_bps_lists(bp_ops_data *store) {
    auto for_each_kept = [=](auto visit) {
        for (const tracer_bp *bp = store->changed_bps; bp; bp = bp->next_changed) {
            if (!bp->deleted)
                visit(bp);
        }
    };
    // Two empty lists: ids of deleted breakpoints at index 0, rows of the others at index 1.
    Ref report(Py_BuildValue("([][])"));
    // The rows come first because making them can run Python code. The steps after that make no
    // containers, so no hit can slip in between the filling and the clearing and be lost
    // unreported.
    if (!report || !list_rows(PyTuple_GET_ITEM(report.get(), 1), kFromFile, for_each_kept))
        return out_of_memory();
    for (const tracer_bp *bp = store->changed_bps; bp; bp = bp->next_changed) {
        if (!bp->deleted)
            continue;
        Ref id(int_from_long(bp->id));
        if (!id || PyList_Append(PyTuple_GET_ITEM(report.get(), 0), id.get()) != 0)
            return out_of_memory();
    }
    // Done only once the report is complete. After a failure above, the changes stay listed for
    // the next report.
    __tracer_clear_changed_bps(store);
    return report.release();
}
