#include "engine/excfilters.h"

#include "support/dbgcommon.h"

#include <cstring>

namespace {

int32_t _get_exc_ignore_hash_number(PyObject *line) {
    if (!PyTuple_Check(line))
        return static_cast<int32_t>(int_low_bits(line));
    return static_cast<int32_t>(int_low_bits(PyTuple_GET_ITEM(line, 0)) +
                                int_low_bits(PyTuple_GET_ITEM(line, 1)));
}

// The record must be unlinked by now: the line object may have a finalizer.
void __tracer_free_exc_filter(exc_filter *filter) {
    Py_DECREF(filter->lineno);
    free(filter->filename);
    free(filter);
}

} // namespace

void __tracer_init_exception_filters(HT_HashTable *filters) {
    HT_InitHashTable(filters, kIntKeys);
}

void __tracer_clear_exception_filters(HT_HashTable *filters) {
    HT_Drain<exc_filter>(filters, __tracer_free_exc_filter);
}

bool is_exc_filter_line(PyObject *line) {
    if (!PyTuple_Check(line))
        return is_int(line);
    return PyTuple_GET_SIZE(line) >= 2 && is_int(PyTuple_GET_ITEM(line, 0)) &&
           is_int(PyTuple_GET_ITEM(line, 1));
}

exc_filter *__tracer_add_exc_filter(HT_HashTable *filters, file_ops_data *file_ops,
                                    const char *file, PyObject *line) {
    if (exc_filter *known = __tracer_exc_filtered(filters, file_ops, file, line))
        return known;
    int32_t number = _get_exc_ignore_hash_number(line);
    auto *filter = allocate<exc_filter>();
    if (!filter)
        return nullptr;
    filter->lineno = hold(line).release();
    filter->filename = strdup(file);
    if (filter->filename && HT_Push(filters, &number, filter))
        return filter;
    __tracer_free_exc_filter(filter);
    return nullptr;
}

void __tracer_del_exc_filter(HT_HashTable *filters, const char *file, PyObject *line) {
    int32_t number = _get_exc_ignore_hash_number(line);
    auto *filter = HT_Value<exc_filter>(filters, &number);
    while (filter && strcmp(filter->filename, file) != 0)
        filter = filter->next;
    if (filter) {
        HT_Unlink(filters, &number, filter);
        __tracer_free_exc_filter(filter);
    }
}

exc_filter *__tracer_exc_filtered(HT_HashTable *filters, file_ops_data *file_ops, const char *file,
                                  PyObject *line) {
    if (!file || !line || !is_exc_filter_line(line))
        return nullptr;
    int32_t number = _get_exc_ignore_hash_number(line);
    auto *filter = HT_Value<exc_filter>(filters, &number);
    while (filter && !samefile(file_ops, file, filter->filename))
        filter = filter->next;
    return filter;
}

int __tracer_exc_filtered_hack(const char *file, int32_t lineno, const python_dialect &dialect) {
    return file && dialect.sre_parse_line != 0 && lineno == dialect.sre_parse_line &&
           ends_with(file, "sre_parse.py");
}
