#include "engine/bpops.h"

#include "engine/loadedmodules.h"
#include "support/dbgcommon.h"

#include <cstring>

namespace {

void __tracer_free_bp(bp_ops_data *store, tracer_bp *bp) {
    ++store->revision;
    free(bp->user_filename);
    free(bp->module_filename);
    free(bp->cond);
    free(bp);
}

tracer_bp *__tracer_create_bp(bp_ops_data *store, const char *file, int32_t line, uint16_t enabled,
                              uint16_t temporary, PyObject *cond, int ignore_count) {
    // The conversion comes first, as it may run a codec.
    Block<char> cond_text(cond == Py_None ? nullptr : _pystring_to_c_string_copy(cond));
    auto id = static_cast<int32_t>(store->next_bp_id++);
    Block<char> user_filename(strdup(file));
    if (!user_filename || (!cond_text && cond != Py_None))
        return nullptr;
    auto *bp = allocate<tracer_bp>();
    if (!bp)
        return nullptr;
    bp->id = id;
    bp->user_filename = user_filename.release();
    bp->lineno = line;
    bp->enabled = enabled;
    bp->temporary = temporary;
    bp->cond = cond_text.release();
    bp->ignore_count = ignore_count;
    bp->serial = ++store->revision;
    return bp;
}

int __tracer_add_userbp(bp_ops_data *store, tracer_bp *bp) {
    line_hint(store, bp->lineno) = true;
    return HT_Push(&store->user_bps, &bp->lineno, bp);
}

void __tracer_remove_bp_from_changed(bp_ops_data *store, tracer_bp *bp) {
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
        ++store->revision;
        store->changed_bps = bp->next_changed;
        bp->next_changed = nullptr;
        bp->in_changed_list = 0;
        if (bp->deleted)
            __tracer_free_bp(store, bp);
    }
}

void discard(bp_ops_data *store, tracer_bp *bp) {
    __tracer_remove_bp_from_changed(store, bp);
    __tracer_free_bp(store, bp);
}

// Calls edit for each breakpoint at a file and line; edit may free the one that it is given.
template <typename Edit>
void for_each_at(bp_ops_data *store, const char *file, int32_t line, Edit edit) {
    for (tracer_bp *bp = line_chain(store, line), *next; bp; bp = next) {
        next = bp->next;
        if (strcmp(bp->user_filename, file) == 0)
            edit(bp);
    }
}

// The three listings are tails of one row: (file, line, id, enabled, temporary, cond, ignore
// count, hit count).
enum row_start { kFromFile, kFromLine, kFromId };

PyObject *__tracer_python_bp_data(const tracer_bp *bp, row_start start) {
    Ref file(text_from_string(bp->user_filename));
    Ref cond = bp->cond ? Ref(text_from_string(bp->cond)) : hold(Py_None);
    if (!file || !cond)
        return nullptr;
    Ref row(Py_BuildValue("(OiiiiOii)", file.get(), bp->lineno, bp->id, bp->enabled != 0,
                          bp->temporary != 0, cond.get(), bp->ignore_count,
                          static_cast<int>(bp->hit_count)));
    return row ? PyTuple_GetSlice(row.get(), start, PyTuple_GET_SIZE(row.get())) : nullptr;
}

// Making a tuple can start the garbage collector, whose finalizers may edit the store. A listing
// therefore ends as soon as the revision has moved, and is made again.
class Listing {
public:
    explicit Listing(bp_ops_data *store) : store_(store), revision_(store->revision) {}

    // Whether to go on; when not, no record may be touched any more.
    bool append(PyObject *list, PyObject *new_item) {
        Ref item(new_item);
        failed_ = !item || PyList_Append(list, item.get()) != 0;
        return !failed_ && is_current();
    }

    bool append_chain(PyObject *list, const tracer_bp *bp, const char *file, row_start start) {
        for (; bp; bp = bp->next) {
            if (strcmp(bp->user_filename, file) == 0 &&
                !append(list, __tracer_python_bp_data(bp, start)))
                return false;
        }
        return true;
    }

    // Calls fill with a fresh result from make until the store has held still meanwhile.
    template <typename Make, typename Fill>
    static PyObject *build(bp_ops_data *store, Make make, Fill fill) {
        for (;;) {
            Ref result(make());
            if (!result)
                return out_of_memory();
            Listing listing(store);
            fill(listing, result.get());
            if (listing.failed_)
                return out_of_memory();
            if (listing.is_current())
                return result.release();
        }
    }

private:
    bool is_current() const {
        return revision_ == store_->revision;
    }

    bp_ops_data *store_;
    uint64_t revision_;
    bool failed_ = false;
};

} // namespace

void __tracer_init_bp_ops_data(bp_ops_data *store, COPathnameTable *co_pathnames) {
    HT_InitHashTable(&store->user_bps, kIntKeys);
    store->changed_bps = nullptr;
    store->next_bp_id = 1;
    store->co_pathnames = co_pathnames;
    store->file_key = co_pathnames->file_key;
    init_loaded_modules(store);
}

void __tracer_clear_bp_ops_data(bp_ops_data *store, COPathnameTable *co_pathnames) {
    __tracer_clear_changed_bps(store);
    __tracer_clear_all_breaks(store);
    __tracer_clear_loaded_modules(store);
    __tracer_init_bp_ops_data(store, co_pathnames);
}

int __tracer_set_break(bp_ops_data *store, const char *file, int32_t line, int enabled,
                       int temporary, PyObject *cond, int ignore_count) {
    tracer_bp *bp = __tracer_create_bp(store, file, line, static_cast<uint16_t>(enabled),
                                       static_cast<uint16_t>(temporary), cond, ignore_count);
    if (!bp)
        return -1;
    if (__tracer_find_bp_filename_synonyms(store, bp) && __tracer_add_userbp(store, bp))
        return bp->id;
    __tracer_free_bp(store, bp);
    return -1;
}

void __tracer_clear_breaks(bp_ops_data *store, const char *file, int32_t line) {
    for_each_at(store, file, line, [=](tracer_bp *bp) {
        __tracer_del_userbp(store, bp);
        discard(store, bp);
    });
}

void __tracer_clear_all_breaks(bp_ops_data *store) {
    HT_Drain<tracer_bp>(&store->user_bps, [=](tracer_bp *bp) { discard(store, bp); });
    memset(store->line_hints, 0, sizeof store->line_hints);
}

void __tracer_enable_breaks(bp_ops_data *store, const char *file, int32_t line, int flag) {
    for_each_at(store, file, line, [=](tracer_bp *bp) { bp->enabled = flag != 0; });
}

void __tracer_ignore_breaks(bp_ops_data *store, const char *file, int32_t line, int count) {
    for_each_at(store, file, line, [=](tracer_bp *bp) { bp->ignore_count = count; });
}

int __tracer_set_breaks_cond(bp_ops_data *store, const char *file, int32_t line, PyObject *cond) {
    const char *text = cond == Py_None ? nullptr : text_as_string(cond);
    if (!text && cond != Py_None)
        return -1;
    int result = 0;
    for_each_at(store, file, line, [&](tracer_bp *bp) {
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
    ++store->revision;
    HT_Unlink(&store->user_bps, &bp->lineno, bp);
}

void __tracer_add_changed_bp(bp_ops_data *store, tracer_bp *bp) {
    ++store->revision;
    if (bp->in_changed_list)
        return;
    bp->in_changed_list = 1;
    bp->next_changed = store->changed_bps;
    store->changed_bps = bp;
}

PyObject *__tracer_get_breaks(bp_ops_data *store, const char *file, int32_t line) {
    return Listing::build(store, new_list, [=](Listing &listing, PyObject *list) {
        listing.append_chain(list, line_chain(store, line), file, kFromId);
    });
}

PyObject *__tracer_get_file_breaks(bp_ops_data *store, const char *file) {
    return Listing::build(store, new_list, [=](Listing &listing, PyObject *list) {
        HT_HashSearch search;
        HT_HashEntry *line = HT_FirstHashEntry(&store->user_bps, &search);
        while (line &&
               listing.append_chain(list, static_cast<tracer_bp *>(line->value), file, kFromLine))
            line = HT_NextHashEntry(&search);
    });
}

PyObject *__tracer_get_changed_bps_lists(bp_ops_data *store) {
    auto make = [] { return Py_BuildValue("([][])"); };
    PyObject *report = Listing::build(store, make, [=](Listing &listing, PyObject *lists) {
        PyObject *deleted = PyTuple_GET_ITEM(lists, 0);
        PyObject *changed = PyTuple_GET_ITEM(lists, 1);
        for (const tracer_bp *bp = store->changed_bps; bp; bp = bp->next_changed) {
            if (!(bp->deleted ? listing.append(deleted, int_from_long(bp->id))
                              : listing.append(changed, __tracer_python_bp_data(bp, kFromFile))))
                return;
        }
    });
    if (report)
        __tracer_clear_changed_bps(store);
    return report;
}
