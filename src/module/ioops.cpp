#include "module/ioops.h"

#include "support/dbgcommon.h"
#include "support/dprintf.h"

#include <algorithm>
#include <sys/select.h>

static_assert(!(gDPrintfMask & kLogInputWait), "writing the log needs the interpreter lock");

namespace {

// Returns the highest descriptor, or -1 when one does not fit into the set.
int fill_read_set(fd_set *set, int file, const int32_t *descriptors, size_t count) {
    int highest = std::max(file, count ? *std::max_element(descriptors, descriptors + count) : 0);
    if (highest >= FD_SETSIZE)
        return -1;
    FD_ZERO(set);
    do_dprintf(kLogInputWait, "Adding fd %d (fp_fileno) to read_set\n", file);
    FD_SET(file, set);
    for (size_t i = 0; i < count; ++i) {
        if (descriptors[i] < 0)
            continue;
        do_dprintf(kLogInputWait, "Adding fd %d to read_set\n", descriptors[i]);
        FD_SET(descriptors[i], set);
    }
    return highest;
}

} // namespace

int32_t *CreateFDArray(PyObject *list, size_t *count) {
    if (!PyList_CheckExact(list)) {
        bad_internal_call("ioops", __LINE__);
        return nullptr;
    }
    // A fileno method may change the list.
    Ref items(PyList_AsTuple(list));
    if (!items)
        return out_of_memory();
    *count = PyTuple_GET_SIZE(items.get());
    Block<int32_t> array(
        static_cast<int32_t *>(calloc(std::max<size_t>(*count, 1), sizeof(int32_t))));
    if (!array)
        return out_of_memory();

    array.get()[0] = -1;
    for (size_t i = 0; i < *count; ++i) {
        Ref number(call_method(PyTuple_GET_ITEM(items.get(), i), "fileno"));
        array.get()[i] = static_cast<int32_t>(number ? int_as_long(number.get()) : -1);
        if (PyErr_Occurred())
            return nullptr;
    }
    return array.release();
}

int GetFileBufferCount(FILE *stream) {
    return stream ? stdio_read_count(stream) : 0;
}

wait_result WaitOnStdin(int file, const int32_t *descriptors, size_t count) {
    do_dprintf(kLogInputWait, "Starting WaitOnStdin (posix version)\n");
    if (file < 0) {
        do_dprintf(kLogInputWait, "Invalid fp_fileno in WaitOnStdin: %d\n", file);
        return kWaitFailed;
    }
    fd_set readable;
    for (;;) {
        int highest = fill_read_set(&readable, file, descriptors, count);
        if (highest < 0)
            return kWaitFailed;
        do_dprintf(kLogInputWait, "Starting select\n");
        if (select(highest + 1, &readable, nullptr, nullptr, nullptr) >= 0)
            break;
        if (errno != EINTR) {
            do_dprintf(kLogInputWait, "Failure occurred in WaitOnStdin\n");
            return kWaitFailed;
        }
        do_dprintf(kLogInputWait, "Select was interrupted; reseting errno to 0");
        errno = 0;
    }
    if (FD_ISSET(file, &readable)) {
        do_dprintf(kLogInputWait, "File pointer (stdin) is readable\n");
        return kWaitFileReadable;
    }
    do_dprintf(kLogInputWait, "Debug connection is readable\n");
    return kWaitConnectionReadable;
}
