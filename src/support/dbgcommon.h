// Small operations on the interpreter that every layer shares.
#pragma once

#include "platform/frames.h"
#include "platform/text.h"
#include "support/guards.h"

#include <cstdint>
#include <string_view>

// Sets MemoryError. Returns null, for the caller to pass on.
std::nullptr_t out_of_memory();

// A new reference to a callable of a module, or null. One that is not callable sets no error.
PyObject *get_module_fct(const char *module_name, const char *function_name);

// Each returns a new reference, or null with an error set. The callable is held during the call,
// so it may replace itself in the field that it was read from.
PyObject *do_no_arg_call(PyObject *callable);
PyObject *do_one_arg_call(PyObject *callable, PyObject *arg);
PyObject *do_two_arg_call(PyObject *callable, PyObject *arg1, PyObject *arg2);
PyObject *do_three_arg_call(PyObject *callable, PyObject *arg1, PyObject *arg2, PyObject *arg3);

// The value under a key, or null; the dict may be null too. Raises nothing. Hashing and comparing
// the key can run Python code, so the dict is held meanwhile.
Ref dict_lookup(PyObject *dict, PyObject *key);

// Whether the object is a frame or a C frame; sets TypeError when it is not.
bool check_frame(PyObject *object);

// Calls visit for a frame and then for its callers, C frames included, for as long as it returns
// true. Each is held meanwhile, so visit may run Python code.
template <typename Visit>
void for_each_frame(PyFrameObject *innermost, Visit visit) {
    Ref frame = hold(innermost);
    while (frame && visit(as_frame(frame.get())))
        frame = hold(frame_back(as_frame(frame.get())));
}

// The number of frames and C frames on a thread's stack; null stands for the calling thread.
uint32_t get_stack_depth(PyThreadState *tstate);

// The text of a str, borrowed from it, or null. Only Python 2 leaves the conversion's error set.
const char *_pystring_to_c_string(PyObject *object);
// The same as a copy, which the caller frees.
char *_pystring_to_c_string_copy(PyObject *object);
// The same for callers to whom an object without text is no error.
const char *text_or_null(PyObject *object);

inline bool starts_with(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && std::string_view(text.data(), start.size()) == start;
}

inline bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() &&
           std::string_view(text.data() + text.size() - end.size(), end.size()) == end;
}
