#include "locations/conames.h"

#include "support/dbgcommon.h"
#include "support/dprintf.h"

namespace {

constexpr int32_t kCallsPerSweep = 5000;
constexpr int kSweepBatch = 100;
constexpr int kMaxWalkDepth = 9;

PyCodeObject *as_code(PyObject *object) {
    return reinterpret_cast<PyCodeObject *>(object);
}

PyObject *CreateEntry(const char *path, PyObject *extra) {
    Ref bytes(PyBytes_FromString(path));
    return bytes ? PyTuple_Pack(2, bytes.get(), extra) : nullptr;
}

const char *read_path_dict(COPathnameTable *table, PyCodeObject *code) {
    Ref key(table->path_dict ? PyLong_FromVoidPtr(code) : nullptr);
    PyObject *entry = key ? dict_get_with_error(table->path_dict, key.get()) : nullptr;
    if (!entry)
        return nullptr;
    const char *path = PyBytes_AS_STRING(PyTuple_GET_ITEM(entry, 0));
    recent_slot(table, code) = {code, path, false};
    return path;
}

// Drops one batch of unused code objects; true when it was a full one.
bool sweep_batch(COPathnameTable *table) {
    PyObject *keys[kSweepBatch];
    int count = 0;
    Py_ssize_t position = 0;
    while (count < kSweepBatch && PyDict_Next(table->path_dict, &position, &keys[count], nullptr)) {
        if (Py_REFCNT(PyLong_AsVoidPtr(keys[count])) == 1)
            ++count;
    }

    // Freeing a code object can call a weak reference's callback, so all are unlinked first.
    Ref unused[kSweepBatch];
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        Ref key = hold(keys[i]);
        auto *code = static_cast<PyCodeObject *>(PyLong_AsVoidPtr(key.get()));
        if (PyDict_DelItem(table->path_dict, key.get()) != 0) {
            do_dprintf(kLogLocations, "FATAL ERROR: UNEXPECTED EXCEPTION in conames, "
                                      "CollectGarbage (PyDict_DelItem)\n");
            PyErr_Clear();
            failed = true;
            continue;
        }
        recent_slot(table, code) = {};
        if (table->on_collect)
            table->on_collect(code);
        unused[i].reset(as_object(code));
    }
    return count == kSweepBatch && !failed;
}

enum class stored { kFailed, kKept, kReplaced };

stored store_path(COPathnameTable *table, PyCodeObject *code, const char *path, int force) {
    Ref dict = get_or_make(table->path_dict, PyDict_New);
    Ref key(dict ? PyLong_FromVoidPtr(code) : nullptr);
    if (!key)
        return stored::kFailed;
    if (!force && PyDict_GetItem(dict.get(), key.get()))
        return stored::kKept;

    Ref entry(CreateEntry(path, Py_None));
    // Asked only now: making the entry can start the garbage collector.
    bool is_new = !PyDict_GetItem(dict.get(), key.get());
    if (!entry || PyDict_SetItem(dict.get(), key.get(), entry.get()) != 0)
        return stored::kFailed;
    recent_slot(table, code) = {};
    if (is_new)
        Py_INCREF(code);
    return stored::kReplaced;
}

// The class's own dict, or null for an object that is no class.
PyObject *class_dict(PyObject *object) {
    if (PyType_Check(object))
        return reinterpret_cast<PyTypeObject *>(object)->tp_dict;
    return classic_class_dict(object);
}

struct walk_context {
    COPathnameTable *table;
    const char *path;
    PyObject *globals;
    int force;
    HT_HashTable walked; // a class's dict -> the least depth at which it was walked
};

// A second walk can register something new only if it starts further from the depth limit.
bool needs_walk(walk_context *walk, PyObject *dict, int depth) {
    HT_HashEntry *earlier = HT_Find(&walk->walked, &dict);
    return (!earlier || depth < HT_Number(earlier)) && HT_SetNumber(&walk->walked, &dict, depth);
}

int RegisterMatchingFunction(walk_context *walk, PyObject *object, int depth) {
    if (!PyFunction_Check(object)) {
        do_dprintf(kLogLocations, "Non-function object passed to RegisterMatchingFunction\n");
        return -1;
    }
    auto *function = reinterpret_cast<PyFunctionObject *>(object);
    do_dprintf(kLogLocations, "RegisterMatchingFunction called on %s; depth = %i\n",
               dprint_check_pystr(function->func_name), depth);
    Ref code = hold(function->func_code);
    if (depth > kMaxWalkDepth || !code || !PyCode_Check(code.get()) ||
        function->func_globals != walk->globals)
        return 0;
    return RegisterCOPathname(walk->table, as_code(code.get()), walk->path, walk->force);
}

int RegisterMatchingDictValues(walk_context *walk, PyObject *dict, int depth) {
    do_dprintf(kLogLocations,
               "RegisterMatchingDictValues: obj = %p; pathname = %s; globals = %p; depth = %d\n",
               dict, dprint_check_str(walk->path), walk->globals, depth);
    if (depth > kMaxWalkDepth)
        return 0;
    do_dprintf(kLogLocations, "Starting iteration; dict len = %d",
               static_cast<int>(PyDict_Size(dict)));

    Ref held = hold(dict);
    int result = 0;
    PyObject *key;
    PyObject *value;
    for (Py_ssize_t position = 0; PyDict_Next(dict, &position, &key, &value);) {
        if (dprintf_enabled(kLogLocations))
            do_dprintf(kLogLocations, "Examining %s: type is %s\n", dprint_check_pystr(key),
                       dprint_check_str(Py_TYPE(value)->tp_name));
        int step = 0;
        if (PyFunction_Check(value))
            step = RegisterMatchingFunction(walk, value, depth + 1);
        else if (PyMethod_Check(value))
            step = RegisterMatchingFunction(walk, PyMethod_GET_FUNCTION(value), depth + 1);
        else if (PyObject *members = class_dict(value); members && needs_walk(walk, members, depth))
            step = RegisterMatchingDictValues(walk, members, depth + 1);
        if (step != 0) {
            do_dprintf(kLogLocations, "Returning %i from RegisterMatchingDictValues()\n", step);
            result = step;
        }
    }
    return result;
}

bool FindInSingleClass(PyObject *members, PyCodeObject *code) {
    PyObject *value;
    for (Py_ssize_t position = 0; PyDict_Next(members, &position, nullptr, &value);) {
        if (PyFunction_Check(value) && PyFunction_GET_CODE(value) == as_object(code))
            return true;
    }
    return false;
}

PyObject *ScanForContainingClass(PyObject *globals, PyCodeObject *code) {
    PyObject *value;
    for (Py_ssize_t position = 0; PyDict_Next(globals, &position, nullptr, &value);) {
        PyObject *members = class_dict(value);
        if (members && FindInSingleClass(members, code))
            return hold(value).release();
    }
    Py_RETURN_NONE;
}

} // namespace

bool InitCOPathnameTable(COPathnameTable *table, file_ops_data *file_ops) {
    memset(table, 0, sizeof *table);
    table->file_ops = file_ops;
    table->file_key = text_from_string("__file__");
    return table->file_key != nullptr;
}

void CollectGarbage(COPathnameTable *table) {
    if (++table->calls_since_gc < kCallsPerSweep)
        return;
    table->calls_since_gc = 0;
    SavedError saved;
    while (table->path_dict && sweep_batch(table)) {
    }
}

const char *LookupCOPathname(COPathnameTable *table, PyCodeObject *code) {
    CollectGarbage(table);
    return code ? read_path_dict(table, code) : nullptr;
}

const char *peek_path_dict(COPathnameTable *table, PyCodeObject *code) {
    SavedError saved;
    return read_path_dict(table, code);
}

int RegisterCOPathname(COPathnameTable *table, PyCodeObject *code, const char *path, int force) {
    if (!code)
        return -1;
    do_dprintf(kLogLocations, "Registering %s as pathname for code object %p (%s)\n",
               dprint_check_str(path), code, dprint_check_pystr(code->co_name));
    CollectGarbage(table);

    stored outcome = store_path(table, code, path, force);
    if (outcome == stored::kFailed) {
        PyErr_Clear();
        return -1;
    }
    if (outcome == stored::kKept || !PyTuple_Check(code->co_consts))
        return 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(code->co_consts); ++i) {
        PyObject *item = PyTuple_GET_ITEM(code->co_consts, i);
        if (PyCode_Check(item) && RegisterCOPathname(table, as_code(item), path, force) != 0)
            return -1;
    }
    return 0;
}

int RegisterMatchingCodeValues(COPathnameTable *table, const char *path, PyObject *globals,
                               int force) {
    do_dprintf(kLogLocations, "RegisterMatchingCodeValues: globals = %p\n", globals);
    if (!globals || !PyDict_Check(globals))
        return 0;
    walk_context walk = {table, path, globals, force, {}};
    HT_InitHashTable(&walk.walked, kPointerKeys);
    int result = RegisterMatchingDictValues(&walk, globals, 0);
    HT_DeleteHashTable(&walk.walked);
    return result;
}

PyObject *GetContainingClass(PyCodeObject *code, PyObject *globals) {
    return ScanForContainingClass(globals, code);
}

const char *GetPyClassName(PyObject *object) {
    if (PyType_Check(object))
        return reinterpret_cast<PyTypeObject *>(object)->tp_name;
    return classic_class_name(object);
}
