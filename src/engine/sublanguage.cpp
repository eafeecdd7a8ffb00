#include "engine/sublanguage.h"

#include "support/dbgcommon.h"

#include <cstring>

namespace {

bool is_code(PyObject *item) {
    return PyCode_Check(item);
}

bool is_pair(PyObject *item) {
    return PyTuple_Check(item) && PyTuple_GET_SIZE(item) >= 2;
}

bool is_module_path(PyObject *item) {
    return is_pair(item) && text_or_null(PyTuple_GET_ITEM(item, 0));
}

// Whether test holds for every item. The list is the hook's, and may change on the way.
template <typename Test>
bool all_items(PyObject *list, Test test) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        if (!test(hold(PyList_GET_ITEM(list, i)).get()))
            return false;
    }
    return true;
}

// The hook's answer if it is a list of the right items and not empty; else null.
Ref ask_for_list(PyObject *hook, const char *method, bool (*is_item)(PyObject *)) {
    Ref list = call_hook(hook, method);
    bool is_usable = list && PyList_Check(list.get()) && PyList_GET_SIZE(list.get()) > 0 &&
                     all_items(list.get(), is_item);
    return is_usable ? std::move(list) : nullptr;
}

// The table is gone when a hook has called init.
bool store(PyObject *table, PyObject *key, PyObject *value) {
    Ref held = hold(table);
    if (table && PyDict_SetItem(table, key, value) == 0)
        return true;
    log_and_clear_error();
    return false;
}

bool load_code_objects(PyObject *hook, const char *method, PyObject *const &table) {
    Ref codes = ask_for_list(hook, method, is_code);
    return codes &&
           all_items(codes.get(), [&](PyObject *code) { return store(table, code, hook); });
}

// Stores what the hook has to say so far, and returns whether that is everything.
bool load_hook(PyObject *hook) {
    if (!load_code_objects(hook, "_GetMarkerFrames", gSelf.sub_language_marker_frames))
        return false;
    Ref paths = ask_for_list(hook, "_GetModulePaths", is_module_path);
    return paths && store(gSelf.sub_language_module_paths, hook, paths.get()) &&
           __tracer_load_sub_language_frames(hook);
}

// A hook may register further hooks while it is asked; those wait for the next call event.
void __tracer_load_pending_sub_language_hooks() {
    Ref pending = hold(gSelf.pending_sub_language_hooks);
    if (!pending)
        return;
    auto is_current = [&] { return pending.get() == gSelf.pending_sub_language_hooks; };
    Py_ssize_t index = 0;
    for (Py_ssize_t left = PyList_GET_SIZE(pending.get());
         left > 0 && is_current() && index < PyList_GET_SIZE(pending.get()); --left) {
        Ref hook = hold(PyList_GET_ITEM(pending.get(), index));
        bool is_done = load_hook(hook.get()) && index < PyList_GET_SIZE(pending.get()) &&
                       PyList_GET_ITEM(pending.get(), index) == hook.get();
        if (!is_done || PyList_SetSlice(pending.get(), index, index + 1, nullptr) != 0)
            ++index;
        PyErr_Clear();
    }
    if (is_current() && PyList_GET_SIZE(pending.get()) == 0)
        replace(gSelf.pending_sub_language_hooks, nullptr);
}

void drop_hook_tables() {
    gSelf.sub_language_registered = 0;
    Ref dropped[] = {replace(gSelf.pending_sub_language_hooks, nullptr),
                     replace(gSelf.sub_language_marker_frames, nullptr),
                     replace(gSelf.sub_language_module_paths, nullptr),
                     replace(gSelf.sub_language_frames, nullptr)};
}

// The first prefix that matches decides, also when its value is 0.
long implementation_value(PyObject *paths, const char *file) {
    long value = 0;
    all_items(paths, [&](PyObject *item) {
        const char *prefix = is_pair(item) ? text_or_null(PyTuple_GET_ITEM(item, 0)) : nullptr;
        if (!prefix || !starts_with(file, prefix))
            return true;
        value = int_as_long(PyTuple_GET_ITEM(item, 1));
        log_and_clear_error();
        return false;
    });
    return value;
}

long hook_in_impl(PyObject *hook, PyCodeObject *code) {
    if (HT_HashEntry *known = HT_Find(&gSelf.sub_language_impl_cache, &code))
        return gSelf.sub_language_frames ? HT_Number(known) : 0;
    Ref paths = dict_lookup(gSelf.sub_language_module_paths, hook);
    if (!paths)
        return 0;
    const char *path = LookupCOPathname(&gSelf.co_pathnames, code);
    if (!path)
        return PyErr_Occurred() ? -1 : 0;
    Block<char> file(strdup(path));
    if (!file)
        return 0;

    // The path table keeps the code alive, and has this entry dropped when it lets go.
    long value = implementation_value(paths.get(), file.get());
    HT_SetNumber(&gSelf.sub_language_impl_cache, &code, value);
    return value;
}

} // namespace

bool add_sub_language_hook(PyObject *hook) {
    // The list comes last: an empty one is dropped by whichever thread next loads the hooks.
    bool has_tables = get_or_make(gSelf.sub_language_marker_frames, PyDict_New) &&
                      get_or_make(gSelf.sub_language_module_paths, PyDict_New) &&
                      get_or_make(gSelf.sub_language_frames, PyDict_New) &&
                      get_or_make(gSelf.pending_sub_language_hooks, new_list);
    if (has_tables) {
        gSelf.sub_language_registered = 1;
        for (auto &slot : gSelf.co_pathnames.recent)
            slot.is_no_marker = false;
        if (PyList_Append(gSelf.pending_sub_language_hooks, hook) == 0)
            return true;
    } else {
        drop_hook_tables();
    }
    out_of_memory();
    return false;
}

void forget_sub_language_hooks() {
    HT_Clear(&gSelf.sub_language_impl_cache);
    drop_hook_tables();
}

void forget_implementation_value(PyCodeObject *code) {
    HT_Remove(&gSelf.sub_language_impl_cache, &code);
}

Ref key_frame_hook(PyFrameObject *frame) {
    if (!is_python_frame(frame))
        return nullptr;
    return dict_lookup(gSelf.sub_language_frames, as_object(frame->f_code));
}

int __tracer_load_sub_language_frames(PyObject *hook) {
    return gSelf.sub_language_frames &&
           load_code_objects(hook, "_GetSubLanguageFrames", gSelf.sub_language_frames);
}

void __tracer_sub_language_dispatch_call(PyFrameObject *frame) {
    __tracer_load_pending_sub_language_hooks();
    Ref hook = dict_lookup(gSelf.sub_language_marker_frames, as_object(frame->f_code));
    // Hashing a code object is slow, and only a pending hook can add markers.
    if (auto &slot = recent_slot(&gSelf.co_pathnames, frame->f_code); slot.code == frame->f_code)
        slot.is_no_marker = !hook && !gSelf.pending_sub_language_hooks;
    thread_data *td = current_thread();
    if (hook && td && !td->sub_language_marker_frame) {
        td->sub_language_marker_frame = hold(frame).release();
        td->sub_language_hook = hook.release();
    }
}

void __tracer_sub_language_dispatch_return(PyFrameObject *frame) {
    thread_data *td = current_thread();
    if (td && td->sub_language_marker_frame == as_object(frame)) {
        Ref ended[] = {replace(td->sub_language_marker_frame, nullptr),
                       replace(td->sub_language_hook, nullptr)};
    }
}

step_action __tracer_sub_language_get_action(thread_data *td) {
    if (!td || !td->stop_frame)
        return kStepActionRun;
    if (td->step_out_frame != Py_None)
        return kStepActionOut;
    if (td->stop_frame == Py_None)
        return kStepActionInto;
    return key_frame_hook(as_frame(td->stop_frame)) ? kStepActionOver : kStepActionRun;
}

long __tracer_sub_language_in_impl(thread_data *td, PyFrameObject *frame) {
    Ref hook = active_hook(td);
    return hook && is_python_frame(frame) ? hook_in_impl(hook.get(), frame->f_code) : 0;
}

frame_category __tracer_sub_language_get_frame_category(thread_data *td, PyFrameObject *frame) {
    Ref hook = active_hook(td);
    if (!hook || !is_python_frame(frame))
        return kFrameCategoryUnknown;
    if (key_frame_hook(frame))
        return kFrameCategoryKey;
    bool is_hidden = hook_in_impl(hook.get(), frame->f_code) != 0 && !PyErr_Occurred();
    PyErr_Clear();
    return is_hidden ? kFrameCategoryHidden : kFrameCategoryUnknown;
}

hook_answer ask_stop_here(PyObject *hook, PyFrameObject *frame, stop_event_code event,
                          step_action action) {
    Ref result = call_hook(hook, "_StopHere", "Oii", frame, int{event}, int{action});
    if (!result)
        return hook_answer::kFailed;
    bool is_true = PyObject_IsTrue(result.get()) != 0;
    log_and_clear_error();
    return is_true ? hook_answer::kYes : hook_answer::kNo;
}

Ref translate_frame(PyObject *hook, PyFrameObject *frame, int for_exception) {
    Ref location = call_hook(hook, "_TranslateFrame", "Oi", frame, for_exception);
    return location && is_pair(location.get()) ? std::move(location) : nullptr;
}
