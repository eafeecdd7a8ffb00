#include "engine/breakhere.h"

#include "locations/framenames.h"
#include "support/dbgcommon.h"

#include <cstring>

namespace {

// It owns all that it needs, since a condition may change anything.
struct location {
    PyFrameObject *frame;
    int32_t line;
    Ref hook;         // set in a key frame, where breakpoints match by their user file name
    Block<char> file; // the translated name, or else the loaded module file
};

bool translate(location *at, stop_event_code event) {
    if (ask_stop_here(at->hook.get(), at->frame, event, kStepActionOver) != hook_answer::kYes)
        return false;
    Ref translated = translate_frame(at->hook.get(), at->frame, 0);
    if (!translated)
        return false;
    at->line = static_cast<int32_t>(int_as_long(PyTuple_GET_ITEM(translated.get(), 1)));
    if (PyErr_Occurred()) {
        log_and_clear_error();
        return false;
    }
    at->file.reset(_pystring_to_c_string_copy(PyTuple_GET_ITEM(translated.get(), 0)));
    PyErr_Clear();
    return true;
}

// Also registers the file, which binds its breakpoints if no import has done so.
void take_file_of_frame(bp_ops_data *store, location *at) {
    const char *file = __tracer_get_full_path(store->co_pathnames, at->frame);
    do_dprintf(kLogBreakpoints, "CODE FILE %s\n", dprint_check_str(file));
    __tracer_resolve_bp_filenames(store, file);
    if (file && !at->hook)
        file = __tracer_find_module(&store->loaded_modules, file);
    at->file.reset(file ? strdup(file) : nullptr);
}

bool is_bound_to(const tracer_bp *bp, const char *modfile) {
    return bp->module_filename && strcmp(modfile, bp->module_filename) == 0;
}

bool files_match(const location &at, const tracer_bp *bp) {
    const char *file = at.file.get();
    if (at.hook)
        do_dprintf(kLogBreakpoints, "sub_language bp codefile = %s, bp->user_filename = %s\n",
                   dprint_check_str(file), dprint_check_str(bp->user_filename));
    else if (bp->module_filename)
        do_dprintf(kLogBreakpoints, "modfile = %s, bp->module_filename = %s\n",
                   dprint_check_str(file), dprint_check_str(bp->module_filename));
    bool match = at.hook ? strcmp(file, bp->user_filename) == 0 : is_bound_to(bp, file);
    do_dprintf(kLogBreakpoints, "files_match = %d\n", match);
    return match;
}

// Lets a condition see the frame's variables. A snapshot made only for that is dropped again, or
// it would keep their values alive until the frame ends.
class VisibleLocals {
public:
    explicit VisibleLocals(PyFrameObject *frame) : frame_(frame), is_ours_(!frame->f_locals) {
        frame_fast_to_locals(frame);
    }
    ~VisibleLocals() {
        if (is_ours_)
            replace(frame_->f_locals, nullptr);
    }
    VisibleLocals(const VisibleLocals &) = delete;
    VisibleLocals &operator=(const VisibleLocals &) = delete;

private:
    PyFrameObject *frame_;
    bool is_ours_;
};

enum class verdict { kFalse, kTrue, kFailed };

verdict evaluate(const location &at, const char *condition) {
    Block<char> text(strdup(condition));
    if (!text)
        return verdict::kFailed;
    SavedError saved;
    PyFrameObject *frame = at.frame;
    VisibleLocals locals(frame);

    Ref value;
    if (!at.hook)
        value.reset(PyRun_StringFlags(text.get(), Py_eval_input, frame->f_globals, frame->f_locals,
                                      nullptr));
    else if (Ref expression{text_from_string(text.get())})
        value = call_hook(at.hook.get(), "_Eval", "OO", expression.get(), frame);
    if (!value || PyErr_Occurred())
        return verdict::kFailed;
    return PyObject_IsTrue(value.get()) ? verdict::kTrue : verdict::kFalse;
}

// The first record of the line's chain that is not newer than the given one, which may be gone.
tracer_bp *resume_chain(bp_ops_data *store, int32_t line, uint64_t serial) {
    tracer_bp *bp = line_chain(store, line);
    while (bp && bp->serial > serial)
        bp = bp->next;
    return bp;
}

// Whether this breakpoint stops the thread. The record may be gone afterwards.
bool hit(bp_ops_data *store, const location &at, tracer_bp *bp, bool count_hits) {
    if (count_hits) {
        ++bp->hit_count;
        __tracer_add_changed_bp(store, bp);
    }
    if (bp->cond && *bp->cond) {
        uint64_t serial = bp->serial;
        verdict condition = evaluate(at, bp->cond);
        bp = resume_chain(store, at.line, serial);
        if (!bp || bp->serial != serial)
            return false;
        // A broken condition stops at every hit, so that the user gets to see it.
        if (condition != verdict::kTrue)
            return condition == verdict::kFailed;
    }
    if (!count_hits)
        return true;

    if (bp->ignore_count > 0) {
        --bp->ignore_count;
        __tracer_add_changed_bp(store, bp);
        return false;
    }
    if (bp->temporary) {
        bp->deleted = 1;
        __tracer_del_userbp(store, bp);
        __tracer_add_changed_bp(store, bp);
    }
    return true;
}

} // namespace

bool __tracer_break_here(bp_ops_data *store, stop_event_code event, thread_data *td,
                         PyFrameObject *frame, bool count_hits) {
    if (!is_python_frame(frame))
        return false;
    SavedError saved;
    location at = {frame, frame->f_lineno, active_hook(td), nullptr};
    if (__tracer_sub_language_get_frame_category(td, frame) != kFrameCategoryKey)
        at.hook = nullptr;
    else if (!translate(&at, event))
        return false;

    if (!line_chain(store, at.line))
        return false;
    do_dprintf(kLogBreakpoints, "Found bp table entry for lineno %d\n", at.line);
    if (!at.file)
        take_file_of_frame(store, &at);
    if (!at.file)
        return false;

    bool stop = false;
    for (tracer_bp *bp = line_chain(store, at.line); bp;) {
        if (files_match(at, bp) && bp->enabled) {
            uint64_t serial = bp->serial;
            stop |= hit(store, at, bp, count_hits);
            bp = resume_chain(store, at.line, serial - 1);
        } else {
            bp = bp->next;
        }
    }
    return stop;
}

bool is_clear_of_chain(bp_ops_data *store, PyFrameObject *frame, const tracer_bp *chain) {
    const char *path = PeekCOPathname(store->co_pathnames, frame->f_code);
    const char *modfile = path ? HT_Value<char>(&store->loaded_modules.names, path) : nullptr;
    if (!modfile)
        return false;
    for (const tracer_bp *bp = chain; bp; bp = bp->next) {
        if (bp->enabled && is_bound_to(bp, modfile))
            return false;
    }
    return true;
}
