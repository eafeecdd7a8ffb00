#include "engine/excdata.h"

#include "locations/conames.h"
#include "support/dbgcommon.h"
#include "support/dprintf.h"

#include <algorithm>

namespace {

constexpr int kPruneBatch = 100;
constexpr int kMaxTracebackEntries = 1000;

// The frame on the way out from inner that frame called, or null.
PyFrameObject *callee_towards(PyFrameObject *frame, PyFrameObject *inner) {
    while (inner && frame_back(inner) != frame)
        inner = frame_back(inner);
    return inner;
}

// The references to frame that the traceback accounts for: its own entries and the back links of
// its callees, each once. Counting too few only keeps a record longer.
int ref_count_in_tb(PyTracebackObject *tb, PyFrameObject *frame) {
    PyFrameObject *callees[16];
    PyFrameObject **callees_end = callees;
    int own_entries = 0;
    int entries = 0;
    for (PyFrameObject *previous = frame; tb; previous = tb->tb_frame, tb = tb->tb_next) {
        if (++entries > kMaxTracebackEntries)
            return 0;
        if (tb->tb_frame == frame) {
            ++own_entries;
            continue;
        }
        if (!tb->tb_frame || (previous != frame && frame_back(tb->tb_frame) == previous))
            continue; // leads where the entry before it led
        PyFrameObject *callee = callee_towards(frame, tb->tb_frame);
        if (callee && callees_end != std::end(callees) &&
            std::find(callees, callees_end, callee) == callees_end)
            *callees_end++ = callee;
    }
    return own_entries + static_cast<int>(callees_end - callees);
}

// Whether nothing holds the frame but the map and the recorded traceback. Every return asks, so
// the traceback is walked again only when its last count would say yes.
bool is_dead(PyObject *frame, PyObject *record) {
    PyObject *&counted = PyTuple_GET_ITEM(record, 1);
    if (counted != Py_None && Py_REFCNT(frame) - int_as_long(counted) > 1)
        return false;
    PyObject *tb = PyTuple_GET_ITEM(PyTuple_GET_ITEM(record, 0), 2);
    int count = PyTraceBack_Check(tb)
                    ? ref_count_in_tb(reinterpret_cast<PyTracebackObject *>(tb), as_frame(frame))
                    : 0;
    if (Ref number{int_from_long(count)})
        replace(counted, std::move(number));
    else
        PyErr_Clear();
    return Py_REFCNT(frame) - count <= 1;
}

// Drops the records of frames whose return the tracer never saw.
void gc_exc_info_for_frame(exc_data *exc) {
    Ref map = hold(exc->frame_exc_info_map);
    if (!map)
        return;
    PyObject *dead[kPruneBatch];
    int count = 0;
    PyObject *frame;
    PyObject *record;
    for (Py_ssize_t position = 0;
         count < kPruneBatch && PyDict_Next(map.get(), &position, &frame, &record);) {
        if (is_dead(frame, record))
            dead[count++] = hold(frame).release();
    }
    for (int i = 0; i < count; ++i) {
        Ref key(dead[i]);
        if (PyDict_DelItem(map.get(), key.get()) != 0)
            PyErr_Clear();
    }
}

Ref get_name(PyObject *&field, const char *text) {
    return get_or_make(field, [=] { return text_from_string(text); });
}

Ref get_attrib(PyObject *object, PyObject *&name_field, const char *name_text) {
    Ref name = get_name(name_field, name_text);
    return Ref(name ? PyObject_GetAttr(object, name.get()) : nullptr);
}

// The two tests of a catch_info instance answer 1 or 0, or -1 to end the search.
int mod_name_matches(exc_data *exc, PyObject *mod_name, PyFrameObject *frame) {
    if (!is_text(mod_name))
        return 0;
    const char *wanted = _pystring_to_c_string(mod_name);
    if (!wanted)
        return -1;
    if (strcmp(wanted, "*") == 0)
        return 1;

    Ref key = get_name(exc->name_str, "__name__");
    if (!key)
        return -1;
    Ref name = dict_lookup(frame->f_globals, key.get());
    if (!name || !is_text(name.get()))
        return 0;
    const char *actual = _pystring_to_c_string(name.get());
    return actual ? strcmp(wanted, actual) == 0 : -1;
}

int containing_class_matches(exc_data *exc, PyObject *info, PyFrameObject *frame) {
    Ref name = get_attrib(info, exc->containing_class_str, "containing_class");
    const char *wanted = name && is_text(name.get()) ? _pystring_to_c_string(name.get()) : nullptr;
    if (!wanted)
        return -1;
    if (strcmp(wanted, "*") == 0)
        return 1;
    Ref containing_class(GetContainingClass(frame->f_code, frame->f_globals));
    const char *actual = GetPyClassName(containing_class.get());
    return actual && strcmp(wanted, actual) == 0;
}

int catch_info_matches(exc_data *exc, PyObject *info, PyFrameObject *frame) {
    Ref mod_name = get_attrib(info, exc->mod_name_str, "mod_name");
    int match = mod_name ? mod_name_matches(exc, mod_name.get(), frame) : -1;
    if (match != 1)
        return match;
    do_dprintf(kLogExceptions, "  match1\n");
    match = containing_class_matches(exc, info, frame);
    if (match == 1)
        do_dprintf(kLogExceptions, "  match2\n");
    return match;
}

Ref search_failed() {
    PyErr_Clear();
    do_dprintf(kLogExceptions, "  failure\n");
    return nullptr;
}

Ref find_catch_info(exc_data *exc, PyFrameObject *frame) {
    do_dprintf(kLogExceptions, "find_catch_info\n");
    if (!exc->catch_info_map || !is_python_frame(frame)) {
        do_dprintf(kLogExceptions, "  null dict or not frame\n");
        return nullptr;
    }
    Ref info_list = dict_lookup(exc->catch_info_map, frame->f_code->co_name);
    if (!info_list) {
        do_dprintf(kLogExceptions, "  null info_list; looking for %s\n",
                   dprint_check_pystr(frame->f_code->co_name));
        return nullptr;
    }
    if (!PyList_Check(info_list.get())) {
        do_dprintf(kLogExceptions, "  not list\n");
        return search_failed();
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(info_list.get()); ++i) {
        Ref info = hold(PyList_GET_ITEM(info_list.get(), i));
        int match = catch_info_matches(exc, info.get(), frame);
        if (match != 0)
            return match == 1 ? std::move(info) : search_failed();
    }
    return nullptr;
}

int get_boolean_attrib(PyObject *object, PyObject *&name_field, const char *name_text) {
    Ref value = get_attrib(object, name_field, name_text);
    return value ? PyObject_IsTrue(value.get()) : -1;
}

// False, with the error cleared, when either cannot be read.
bool get_prints_and_parent(exc_data *exc, PyObject *info, int *prints, int *parent) {
    *prints = get_boolean_attrib(info, exc->prints_str, "prints");
    *parent = *prints < 0 ? -1 : get_boolean_attrib(info, exc->parent_str, "parent");
    PyErr_Clear();
    return *parent >= 0;
}

int add_catch_info(exc_data *exc, PyObject *map, PyObject *info) {
    Ref co_name = get_attrib(info, exc->co_name_str, "co_name");
    if (!co_name)
        return -1;
    Ref info_list = dict_lookup(map, co_name.get());
    if (!info_list) {
        info_list.reset(new_list());
        if (!info_list || PyDict_SetItem(map, co_name.get(), info_list.get()) != 0)
            return -1;
    }
    return PyList_Append(info_list.get(), info);
}

} // namespace

void init_exc_data(exc_data *exc) {
    reset_exc_data(exc);
    replace(exc->catch_info_map, nullptr);
}

void reset_exc_data(exc_data *exc) {
    for (PyObject **field : {&exc->frame_exc_info_map, &exc->co_name_str, &exc->mod_name_str,
                             &exc->prints_str, &exc->parent_str})
        replace(*field, nullptr);
}

int set_frame_exc_info(exc_data *exc, PyFrameObject *frame, PyObject *exc_info) {
    do_dprintf(kLogExceptions, "set_frame_exc_info\n");
    gc_exc_info_for_frame(exc);
    Ref record(PyTuple_Pack(2, exc_info, Py_None));
    Ref map = record ? get_or_make(exc->frame_exc_info_map, PyDict_New) : nullptr;
    return map ? PyDict_SetItem(map.get(), as_object(frame), record.get()) : -1;
}

void forget_frame_exc_info(exc_data *exc, PyFrameObject *frame) {
    if (!exc->frame_exc_info_map)
        return;
    SavedError saved;
    if (find_frame_exc_info(exc, frame))
        PyDict_DelItem(hold(exc->frame_exc_info_map).get(), as_object(frame));
    gc_exc_info_for_frame(exc);
    if (exc->frame_exc_info_map && PyDict_Size(exc->frame_exc_info_map) == 0)
        replace(exc->frame_exc_info_map, nullptr);
}

bool has_record_to_drop(PyObject *map, PyFrameObject *frame) {
    PyObject *recorded;
    PyObject *record;
    Py_ssize_t position = 0;
    // Counted, so that the empty slots behind the last record are not read at every return.
    for (Py_ssize_t left = PyDict_Size(map); left > 0; --left) {
        PyDict_Next(map, &position, &recorded, &record);
        if (recorded == as_object(frame) || is_dead(recorded, record))
            return true;
    }
    return false;
}

int set_catch_info_list(exc_data *exc, PyObject *list) {
    replace(exc->catch_info_map, nullptr);
    if (!PyList_Check(list) || PyList_GET_SIZE(list) == 0)
        return 0;
    Ref map = get_or_make(exc->catch_info_map, PyDict_New);
    if (!map)
        return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Ref info = hold(PyList_GET_ITEM(list, i));
        if (add_catch_info(exc, map.get(), info.get()) != 0)
            return -1;
    }
    return 0;
}

int frame_prints_exc(exc_data *exc, PyFrameObject *frame) {
    Ref info = find_catch_info(exc, frame);
    do_dprintf(kLogExceptions, "frame_prints_exc");
    if (!info) {
        do_dprintf(kLogExceptions, "catch_info == NULL\n");
        return 0;
    }
    int prints;
    int parent;
    if (!get_prints_and_parent(exc, info.get(), &prints, &parent)) {
        do_dprintf(kLogExceptions, "get_prints_and_parent failed\n");
        return 0;
    }
    do_dprintf(kLogExceptions, "prints=%i, parent=%i\n", prints, parent);
    return prints && !parent;
}

int parent_frame_prints_exc(exc_data *exc, PyFrameObject *frame) {
    Ref info = find_catch_info(exc, frame);
    int prints;
    int parent;
    return info && get_prints_and_parent(exc, info.get(), &prints, &parent) && prints && parent;
}
