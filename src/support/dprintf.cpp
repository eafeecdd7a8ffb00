#include "support/dprintf.h"

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/threadstate.h"
#include "support/guards.h"

#include <cstring>

PyObject *gDPrintfFile;

namespace {

// The trace function raises the counter to 1. Beyond that the log itself is being written.
bool is_logging_already() {
    return PyThreadState_GET()->tracing >= 2;
}

// Writes the object's str between two texts, unless it is missing, empty or the one to leave out.
void write_part(PyObject *file, const char *before, Ref object, const char *after,
                const char *leave_out = "") {
    PyErr_Clear();
    Ref str(object && object.get() != Py_None ? PyObject_Str(object.get()) : nullptr);
    const char *text = str ? text_as_string(str.get()) : nullptr;
    if (text && *text && strcmp(text, leave_out) != 0 && PyFile_WriteString(before, file) == 0 &&
        PyFile_WriteString(text, file) == 0)
        PyFile_WriteString(after, file);
    PyErr_Clear();
}

// The interpreter's own function prints only to sys.stderr. Pointing that at the log would divert
// what other threads write meanwhile, and could free the log under them.
void print_exception(PyObject *file, const SavedError &error) {
    PyObject *type = hold(error.type).release();
    PyObject *value = hold(error.value).release();
    PyObject *traceback = hold(error.traceback).release();
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref normalized[] = {Ref(type), Ref(value), Ref(traceback)};

    if (traceback && PyTraceBack_Check(traceback))
        PyTraceBack_Print(traceback, file);
    PyErr_Clear();
    write_part(file, "", Ref(PyObject_GetAttrString(type, "__module__")), ".",
               kExceptionsModuleName);
    write_part(file, "", Ref(PyObject_GetAttrString(type, "__name__")), "");
    write_part(file, ": ", hold(value), "");
    PyFile_WriteString("\n", file);
}

} // namespace

void set_dprintf_file(PyObject *file) {
    replace(gDPrintfFile, hold(file == Py_None ? nullptr : file));
}

void do_dprintf(uint32_t mask, const char *format, ...) {
    if (!dprintf_enabled(mask))
        return;
    va_list args;
    va_start(args, format);
    do_dprintfv(mask, format, args);
    va_end(args);
}

void do_dprintfv(uint32_t mask, const char *format, va_list args) {
    if (!dprintf_enabled(mask) || is_logging_already())
        return;
    TracingSuspended untraced;
    RecursionShield shield;
    SavedError saved;
    Ref file = hold(gDPrintfFile);

    Ref text(text_from_format(format, args));
    if (!text) {
        PyErr_Clear();
        text.reset(text_from_string("DPRINTF error: unable to create output string\n"));
    }
    if (text)
        PyFile_WriteObject(text.get(), file.get(), Py_PRINT_RAW);
    PyErr_Clear();
    Ref flushed(call_method(file.get(), "flush"));
    PyErr_Clear();
}

const char *dprint_check_str(const char *text) {
    if (!text)
        return "(NULL)";
    if (kTextIsUnicode && gDPrintfFile) {
        for (const char *c = text; *c; ++c) {
            if (static_cast<unsigned char>(*c) >= 0x80)
                return "(non-ascii string)";
        }
    }
    return text;
}

const char *dprint_check_pystr(PyObject *object) {
    if (!object)
        return "(NULL PyObject*)";
    if (!is_text(object))
        return "(non-PyString PyObject*)";
    SavedError saved;
    return dprint_check_str(text_as_string(object));
}

void DLOGEXCEPTION() {
    if (!gDPrintfFile || !PyErr_Occurred() || is_logging_already())
        return;
    TracingSuspended untraced;
    RecursionShield shield;
    SavedError pending;
    Ref file = hold(gDPrintfFile);
    do_dprintf(kLogEngine, "EXCEPTION IN DEBUG TRACER:\n");

    PyObject *program_stderr = sys_get("stderr");
    if (program_stderr && program_stderr != Py_None)
        print_exception(file.get(), pending);
}
