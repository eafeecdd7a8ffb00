// The table from code objects to the full paths of their source files, and the search for the
// class that contains a code object.
#pragma once

#include "locations/fileops.h"
#include "platform/host.h"

#include <cstdint>
#include <iterator>

struct COPathnameTable {
    // A code object's address -> (path as bytes, None). The table holds one reference to each of
    // these code objects, so no address is reused while it is a key.
    PyObject *path_dict;
    int32_t calls_since_gc;
    file_ops_data *file_ops;
    char path_buf[kMaxFileName + 1]; // the result of __tracer_get_relative_path
    PyObject *file_key;              // "__file__"

    // Told of each code object that the table is about to let go. May be null; runs no Python code.
    void (*on_collect)(PyCodeObject *code);

    // The latest answers read from path_dict, by the code object's address.
    struct recent_path {
        PyCodeObject *code;
        const char *path;
        bool is_no_marker; // a note of the sub-language hooks, which goes with the answer
    } recent[1024];
};

// False when memory runs out.
bool InitCOPathnameTable(COPathnameTable *table, file_ops_data *file_ops);

// Every 5000th look-up or registration drops the code objects that only the table still holds, so
// each of them can run Python code.
void CollectGarbage(COPathnameTable *table);

// The registered path, valid until Python code runs. Null when there is none or an error is set.
const char *LookupCOPathname(COPathnameTable *table, PyCodeObject *code);

inline COPathnameTable::recent_path &recent_slot(COPathnameTable *table, PyCodeObject *code) {
    auto address = reinterpret_cast<uintptr_t>(code);
    return table->recent[(address >> 4 ^ address >> 14) % std::size(table->recent)];
}

const char *peek_path_dict(COPathnameTable *table, PyCodeObject *code);

// A look-up that starts no collection and sets no error, and so runs no Python code.
inline const char *PeekCOPathname(COPathnameTable *table, PyCodeObject *code) {
    const auto &slot = recent_slot(table, code);
    return slot.code == code ? slot.path : peek_path_dict(table, code);
}

// Registers the path for a code object and all code nested in it; without force the first path
// stays. Returns 0, or -1 with no error set.
int RegisterCOPathname(COPathnameTable *table, PyCodeObject *code, const char *path, int force);

// Registers the path for the functions that a module defines, those of its classes included.
// Returns 0 when every registration succeeded.
int RegisterMatchingCodeValues(COPathnameTable *table, const char *path, PyObject *globals,
                               int force);

// A new reference to the first class in globals that has the code as a plain method, or to None.
PyObject *GetContainingClass(PyCodeObject *code, PyObject *globals);

// Borrowed from the class; null for an object that is no class.
const char *GetPyClassName(PyObject *object);
