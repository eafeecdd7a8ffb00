// What the two printing exception modes need: the exception that last passed through each frame,
// and the debug server's word on which functions print the exceptions that reach them.
#pragma once

#include "platform/host.h"

// Every field is owned, and null until it is needed.
struct exc_data {
    // A frame -> ((type, value, traceback), the traceback's references to the frame as last
    // counted, or None). Never left empty.
    PyObject *frame_exc_info_map;
    PyObject *catch_info_map; // a code name -> the list of its catch_info instances
    PyObject *co_name_str;
    PyObject *mod_name_str;
    PyObject *prints_str;
    PyObject *parent_str;
    PyObject *name_str;
    PyObject *containing_class_str;
};

void init_exc_data(exc_data *exc);
// Keeps the catch information.
void reset_exc_data(exc_data *exc);

// Recording and forgetting also drop the records of dead frames, so they can run finalizers.
// Returns 0, or -1 with an error set.
int set_frame_exc_info(exc_data *exc, PyFrameObject *frame, PyObject *exc_info);
void forget_frame_exc_info(exc_data *exc, PyFrameObject *frame);

// Borrowed, or null. Runs no Python code.
inline PyObject *find_frame_exc_info(exc_data *exc, PyFrameObject *frame) {
    PyObject *map = exc->frame_exc_info_map;
    PyObject *record = map ? PyDict_GetItem(map, as_object(frame)) : nullptr;
    return record ? PyTuple_GET_ITEM(record, 0) : nullptr;
}

bool has_record_to_drop(PyObject *map, PyFrameObject *frame);

// Whether forget_frame_exc_info would change nothing. Runs no Python code.
inline bool has_nothing_to_forget(exc_data *exc, PyFrameObject *frame) {
    return !exc->frame_exc_info_map || !has_record_to_drop(exc->frame_exc_info_map, frame);
}

// Returns 0, or -1 with an error set and the instances before the failing one in place.
int set_catch_info_list(exc_data *exc, PyObject *list);

// Whether the frame, or its caller, prints an exception that reaches the frame. These read
// attributes of the debug server's objects, and leave no error set.
int frame_prints_exc(exc_data *exc, PyFrameObject *frame);
int parent_frame_prints_exc(exc_data *exc, PyFrameObject *frame);
