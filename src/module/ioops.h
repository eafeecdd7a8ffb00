// The wait for input on a file or on the sockets of the debug connection.
#pragma once

#include "platform/streams.h"

#include <cstdint>

enum wait_result : int {
    kWaitFailed = 1,
    kWaitFileReadable = 2,
    kWaitConnectionReadable = 3,
};

// The fileno() of each item of a list, as an array that the caller frees; null with an error set.
int32_t *CreateFDArray(PyObject *list, size_t *count);

// The bytes that can be read from a stream, which may be null, without waiting.
int GetFileBufferCount(FILE *stream);

// Blocks until the file or one of the descriptors is readable; the file wins a tie, and negative
// descriptors are passed over. Call it without the interpreter lock. It takes the file's descriptor
// and not its stream, which another thread may close meanwhile.
wait_result WaitOnStdin(int file, const int32_t *descriptors, size_t count);
