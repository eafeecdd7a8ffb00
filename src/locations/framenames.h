// Turns a code object's file name and a module's __file__ into the full path of a source file.
//
// Every result is borrowed: use or copy it before Python code runs or another path is asked for.
#pragma once

#include "locations/conames.h"

// A name in angle brackets, such as "<string>", which names no file.
bool is_pseudo_name(const char *name);
int is_ipy_shell_name(const char *name);

// The last component of a path, with its trailing separator if it has one.
const char *find_basename(const char *path);

// Whether two names are equal but for the last letter of a compiled file.
int py_names_equiv(const char *name1, const char *name2);

// Whether the module's __file__ is a better name for the source than the code object's own.
int use_globals_name(const char *globals_name, const char *code_name);

// The name of the source, not yet absolute, in the table's path_buf. Both objects may be null.
const char *__tracer_get_relative_path(COPathnameTable *table, PyObject *globals,
                                       PyObject *co_filename);

// Null only when the table could not be read; no error is left set.
const char *__tracer_get_full_path(COPathnameTable *table, PyFrameObject *frame);

// "<ipython-input-12-3c1e9a>" becomes "<ipython-input-12>".
const char *resolve_ipy_shell_name(COPathnameTable *table, const char *name);

// Resolves a module's file and registers it: for the code object when there is one, else for the
// functions in globals. Null for a pseudo-name. This result stays valid for good.
const char *__resolve_module_full_path(COPathnameTable *table, PyObject *globals,
                                       PyObject *co_filename, PyCodeObject *code);
