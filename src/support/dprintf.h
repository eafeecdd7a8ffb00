// The debug log, written to a Python file object.
//
// Writing a message calls that object, so it can run any Python code. A message of a category that
// gDPrintfMask leaves out runs none, and the code that logs under those categories relies on it.
#pragma once

#include "platform/host.h"

#include <cstdarg>
#include <cstdint>

enum log_category : uint32_t {
    kLogLookup = 0x01,
    kLogLocations = 0x02,
    kLogEngine = 0x04,
    kLogBreakpoints = 0x08,
    kLogExceptions = 0x10,
    kLogInputWait = 0x20,
};

constexpr uint32_t gDPrintfMask = kLogEngine | kLogExceptions;

// Owned; null while the log is off.
extern PyObject *gDPrintfFile;

// Null or None switches the log off.
void set_dprintf_file(PyObject *file);

inline bool dprintf_enabled(uint32_t mask) {
    return (mask & gDPrintfMask) && gDPrintfFile;
}

// The format is in the interpreter's string-from-format language. The pending Python error stays
// as it is, and a failure to write is dropped.
[[gnu::format(printf, 2, 3)]] void do_dprintf(uint32_t mask, const char *format, ...);
void do_dprintfv(uint32_t mask, const char *format, va_list args);

// What to print for a %s argument. Neither changes the error state.
const char *dprint_check_str(const char *text);
const char *dprint_check_pystr(PyObject *object);

// Writes the pending exception and its traceback to the log, and leaves it pending.
void DLOGEXCEPTION();

// For an error that has nobody to go to.
inline void log_and_clear_error() {
    DLOGEXCEPTION();
    PyErr_Clear();
}
