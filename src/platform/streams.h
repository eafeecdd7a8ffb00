// The descriptor and the stdio stream behind a Python file object, and writable buffers.
#pragma once

#include "platform/host.h"

#include <cstdio>
#include <fcntl.h>

struct input_source {
    FILE *stream; // borrowed from the file object, so gone once that is closed; may be null
    int descriptor;
};

// False, with no error set, when the object is nothing that input can be read from. Only Python 2
// files read through stdio.
inline bool get_input_source(PyObject *file, input_source *source) {
#if PY_MAJOR_VERSION >= 3
    *source = {nullptr, PyObject_AsFileDescriptor(file)};
    PyErr_Clear();
    int flags = fcntl(source->descriptor, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_WRONLY;
#else
    FILE *stream = PyFile_AsFile(file);
    *source = {stream, stream ? fileno(stream) : -1};
    return stream != nullptr;
#endif
}

// The bytes that stdio has read ahead and not yet handed out. No standard call tells.
inline int stdio_read_count(FILE *stream) {
#if defined(__GLIBC__)
    return static_cast<int>(stream->_IO_read_end - stream->_IO_read_ptr);
#elif defined(__APPLE__)
    return stream->_r > 0 ? stream->_r : 0;
#else
#error "The read count of this C library's streams is not known"
#endif
}

// Fills in a view that the caller releases; false with an error set. Python 2 has two buffer
// protocols, and its own "w*" conversion fails on some objects that offer only the older one.
inline bool get_writable_buffer(PyObject *object, Py_buffer *view) {
#if PY_MAJOR_VERSION < 3
    if (!PyObject_CheckBuffer(object)) {
        void *bytes;
        Py_ssize_t size;
        return PyObject_AsWriteBuffer(object, &bytes, &size) == 0 &&
               PyBuffer_FillInfo(view, object, bytes, size, 0, PyBUF_WRITABLE) == 0;
    }
#endif
    return PyArg_Parse(object, "w*", view) != 0;
}
