// The methods around the debug server's input and output.

#include "module/methods.h"

#include "module/ioops.h"
#include "support/dprintf.h"

#include <algorithm>
#include <cstring>

namespace {

struct ReleaseBuffer {
    void operator()(Py_buffer *view) const {
        PyBuffer_Release(view);
    }
};
using HeldBuffer = std::unique_ptr<Py_buffer, ReleaseBuffer>;

} // namespace

PyObject *WrapWaitForInput(PyObject *, PyObject *args) {
    PyObject *file;
    PyObject *sockets;
    if (!PyArg_ParseTuple(args, "OO!", &file, &PyList_Type, &sockets))
        return nullptr;
    do_dprintf(kLogEngine, "Entering WrapWaitForInput\n");

    input_source source;
    if (!get_input_source(file, &source))
        return int_from_long(-1);
    int buffered = GetFileBufferCount(source.stream);
    do_dprintf(kLogEngine, "Current file buffer count = %d\n", buffered);
    if (buffered != 0)
        return int_from_long(buffered);

    do_dprintf(kLogEngine, "Calling WaitOnStdin(fp = %p, socket_list length = %d\n",
               source.stream ? static_cast<void *>(source.stream) : file,
               static_cast<int>(PyList_GET_SIZE(sockets)));
    size_t count;
    Block<int32_t> descriptors(CreateFDArray(sockets, &count));
    if (!descriptors)
        return nullptr;

    PyThreadState *tstate = PyEval_SaveThread();
    wait_result result = WaitOnStdin(source.descriptor, descriptors.get(), count);
    PyEval_RestoreThread(tstate);
    return int_from_long(result == kWaitFileReadable         ? 1
                         : result == kWaitConnectionReadable ? 0
                                                             : -1);
}

PyObject *CopyIntoBuffer(PyObject *, PyObject *args) {
    PyObject *target;
    int offset;
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "Ois*", &target, &offset, &data))
        return nullptr;
    HeldBuffer held_data(&data);
    // Taken last: converting the offset can run Python code, and nothing pins an old-style buffer.
    Py_buffer buffer;
    if (!get_writable_buffer(target, &buffer))
        return nullptr;
    HeldBuffer held_buffer(&buffer);

    if (offset < 0 || offset > buffer.len) {
        PyErr_SetString(PyExc_ValueError, "offset is outside the buffer");
        return nullptr;
    }
    Py_ssize_t count = std::min(data.len, buffer.len - offset);
    if (count > 0)
        memmove(static_cast<char *>(buffer.buf) + offset, data.buf, count);
    return int_from_long(count);
}

#if PY_MAJOR_VERSION < 3

PyObject *wrap_PyFile_SetEncoding(PyObject *, PyObject *args) {
    PyObject *file;
    const char *encoding;
    if (!PyArg_ParseTuple(args, "Os", &file, &encoding))
        return nullptr;
    if (!PyFile_Check(file)) {
        PyErr_SetString(PyExc_TypeError, "a built-in file object is required");
        return nullptr;
    }
    if (!PyFile_SetEncoding(file, encoding))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *wrap_PyFile_WriteObject(PyObject *, PyObject *args) {
    PyObject *object;
    PyObject *file;
    int flags;
    if (!PyArg_ParseTuple(args, "OOi", &object, &file, &flags) ||
        PyFile_WriteObject(object, file, flags) != 0)
        return nullptr;
    Py_RETURN_NONE;
}

#endif
