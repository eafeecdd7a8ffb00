// Scope guards for owned references, malloc blocks, the Python error and errno.
//
// Releasing a reference can run any Python code, and that code can call back into this module.
// The helpers here therefore store first and release last.
#pragma once

#include "platform/host.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

struct ReleaseReference {
    void operator()(PyObject *object) const {
        Py_DECREF(object);
    }
};

// An owned reference, or null.
using Ref = std::unique_ptr<PyObject, ReleaseReference>;

// Takes a reference to a borrowed object, which may be null.
template <typename Object>
Ref hold(Object *borrowed) {
    PyObject *object = as_object(borrowed);
    Py_XINCREF(object);
    return Ref(object);
}

inline Ref hold_or_none(PyObject *borrowed) {
    return hold(borrowed ? borrowed : Py_None);
}

// Stores into a field that owns its object, and hands back what the field held. Unless the caller
// keeps that, it is released at the end of the statement.
inline Ref replace(PyObject *&field, Ref value) {
    Ref old(field);
    field = value.release();
    return old;
}

// Fills a field on first use and returns its object, or null with an error set. Making a container
// can start the garbage collector, so the field is looked at again afterwards.
template <typename Make>
Ref get_or_make(PyObject *&field, Make make) {
    if (!field) {
        Ref made(make());
        if (made && !field)
            field = made.release();
    }
    return hold(field);
}

inline PyObject *new_list() {
    return PyList_New(0);
}

struct FreeBlock {
    void operator()(void *block) const {
        free(block);
    }
};

template <typename Type>
using Block = std::unique_ptr<Type, FreeBlock>;

// A zeroed record from malloc, or null.
template <typename Record>
Record *allocate() {
    return static_cast<Record *>(calloc(1, sizeof(Record)));
}

// Takes the pending Python error away, and puts it back in place of any later one.
class SavedError {
public:
    SavedError() {
        PyErr_Fetch(&type, &value, &traceback);
    }
    ~SavedError() {
        // Dropped first, since PyErr_Restore would run finalizers with the saved error set.
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    SavedError(const SavedError &) = delete;
    SavedError &operator=(const SavedError &) = delete;

    // Makes the error that is pending now the one to put back.
    void keep_current() {
        Ref dropped[] = {Ref(type), Ref(value), Ref(traceback)};
        PyErr_Fetch(&type, &value, &traceback);
    }

    PyObject *type;
    PyObject *value;
    PyObject *traceback;
};

class SavedErrno {
public:
    SavedErrno() = default;
    ~SavedErrno() {
        errno = value_;
    }
    SavedErrno(const SavedErrno &) = delete;
    SavedErrno &operator=(const SavedErrno &) = delete;

private:
    int value_ = errno;
};
