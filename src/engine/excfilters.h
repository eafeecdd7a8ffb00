// The source locations whose exceptions are never reported.
//
// A line is an int, or a tuple that begins with two ints. Lines with equal hash numbers, such as 10
// and (4, 6), are one location.
#pragma once

#include "locations/fileops.h"
#include "platform/opcodes.h"

struct exc_filter {
    char *filename;
    PyObject *lineno; // owned
    exc_filter *next;
};

// The table maps a line's hash number to a chain of exc_filter records.
void __tracer_init_exception_filters(HT_HashTable *filters);
void __tracer_clear_exception_filters(HT_HashTable *filters);

bool is_exc_filter_line(PyObject *line);

// These two need a valid line. Adding goes by samefile and returns the location's record, or null
// when memory runs out; deleting goes by the exact name.
exc_filter *__tracer_add_exc_filter(HT_HashTable *filters, file_ops_data *file_ops,
                                    const char *file, PyObject *line);
void __tracer_del_exc_filter(HT_HashTable *filters, const char *file, PyObject *line);

// The record of an ignored location, or null. A missing file or invalid line is not ignored.
exc_filter *__tracer_exc_filtered(HT_HashTable *filters, file_ops_data *file_ops, const char *file,
                                  PyObject *line);

// Whether this is where the regular-expression parser raises as a matter of course.
int __tracer_exc_filtered_hack(const char *file, int32_t lineno,
                               const python_dialect &dialect = kHostDialect);
