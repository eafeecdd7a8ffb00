#include "locations/framenames.h"

#include "support/dbgcommon.h"
#include "support/dprintf.h"

#include <cstring>
#include <unistd.h>

namespace {

constexpr std::string_view kCellPrefix = "<ipython-input-";

bool is_dir_sep(char c) {
    return c == '/' || c == '\\';
}

const char *exact_text(PyObject *object) {
    return object && is_exact_text(object) ? text_or_null(object) : nullptr;
}

// Read afresh, since the status cache would not see an edit.
bool source_looks_like(const char *compiled_name, const char *other_name) {
    Block<char> source_name(pruned_copy(compiled_name));
    struct stat source;
    struct stat other;
    return source_name && stat(source_name.get(), &source) == 0 && stat(other_name, &other) == 0 &&
           source.st_mtime == other.st_mtime && source.st_size == other.st_size;
}

const char *find_codefile(COPathnameTable *table, PyObject *globals, PyObject *co_filename) {
    const char *code_name = exact_text(co_filename);
    if (code_name && strcmp(code_name, "<string>") == 0)
        return code_name;
    const char *globals_name = globals && PyDict_Check(globals)
                                   ? exact_text(PyDict_GetItem(globals, table->file_key))
                                   : nullptr;
    if (use_globals_name(globals_name, code_name))
        return globals_name;
    return code_name ? code_name : "<string>";
}

} // namespace

bool is_pseudo_name(const char *name) {
    return name[0] == '<' && ends_with(name, ">");
}

int is_ipy_shell_name(const char *name) {
    return is_pseudo_name(name) && starts_with(name, kCellPrefix);
}

const char *find_basename(const char *path) {
    const char *basename = path;
    for (const char *c = path; *c; ++c) {
        if (is_dir_sep(*c) && c[1])
            basename = c + 1;
    }
    return basename;
}

int py_names_equiv(const char *name1, const char *name2) {
    if (!name1 || !name2)
        return 0;
    std::string_view shorter = name1;
    std::string_view longer = name2;
    if (shorter.size() > longer.size())
        shorter.swap(longer);
    if (shorter.size() < 3 || !starts_with(longer, shorter))
        return 0;
    return longer.size() == shorter.size() ||
           (longer.size() == shorter.size() + 1 && is_compiled_suffix(longer.back()));
}

int use_globals_name(const char *globals_name, const char *code_name) {
    if (!globals_name)
        return 0;
    if (!code_name)
        return 1;
    if (py_names_equiv(globals_name, code_name))
        return 0;
    if (access(code_name, R_OK) != 0)
        return 1;
    // A compiled file keeps the name of the place where it was compiled, and may have been copied
    // from there together with its source.
    size_t length = strlen(globals_name);
    return length > 0 && length < kMaxFileName && is_compiled_suffix(globals_name[length - 1]) &&
           py_names_equiv(find_basename(globals_name), find_basename(code_name)) &&
           source_looks_like(globals_name, code_name);
}

const char *__tracer_get_relative_path(COPathnameTable *table, PyObject *globals,
                                       PyObject *co_filename) {
    do_dprintf(kLogLocations, "get_relative_path(globals = %p, co_filename = %s)\n", globals,
               dprint_check_pystr(co_filename));
    const char *name = find_codefile(table, globals, co_filename);
    if (strlen(name) > kMaxFileName) {
        do_dprintf(kLogLocations, "FAILURE: File name too long: %s\n", dprint_check_str(name));
        name = "<filename too long>";
    }
    memcpy(table->path_buf, name, strlen(name) + 1);
    prune_py_c_or_o(table->path_buf);
    return table->path_buf;
}

const char *__tracer_get_full_path(COPathnameTable *table, PyFrameObject *frame) {
    if (!is_python_frame(frame))
        return "<cframe>";
    PyCodeObject *code = frame->f_code;
    const char *registered = LookupCOPathname(table, code);
    do_dprintf(kLogLocations, "LookupCOPathname(%s) => %s\n", dprint_check_pystr(code->co_name),
               dprint_check_str(registered));
    if (registered)
        return registered;
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return nullptr;
    }

    const char *relative = __tracer_get_relative_path(table, frame->f_globals, code->co_filename);
    if (const char *absolute = get_absname(table->file_ops, relative))
        return absolute;
    do_dprintf(kLogLocations, "No full name found for relative name %s\n",
               dprint_check_pystr(code->co_filename));
    return relative;
}

const char *resolve_ipy_shell_name(COPathnameTable *table, const char *name) {
    if (const char *cached = HT_Value<char>(&table->file_ops->name_cache, name))
        return cached;
    char *resolved = strdup(name);
    if (!resolved)
        return nullptr;
    char *number = resolved + kCellPrefix.size();
    char *rest = number + strspn(number, "0123456789");
    if (*rest) {
        rest[0] = '>';
        rest[1] = '\0';
    }
    return cache_name(table->file_ops, name, resolved);
}

const char *__resolve_module_full_path(COPathnameTable *table, PyObject *globals,
                                       PyObject *co_filename, PyCodeObject *code) {
    const char *relative = __tracer_get_relative_path(table, globals, co_filename);
    do_dprintf(kLogLocations, "resolving %s\n", dprint_check_str(relative));

    const char *full = nullptr;
    if (is_ipy_shell_name(relative)) {
        full = resolve_ipy_shell_name(table, relative);
    } else if (!is_pseudo_name(relative)) {
        full = get_absname(table->file_ops, relative);
        do_dprintf(kLogLocations, "fullname = %s\n", dprint_check_str(full));
    }
    if (!full)
        return nullptr;

    if (code)
        RegisterCOPathname(table, code, full, 1);
    else
        RegisterMatchingCodeValues(table, full, globals, 0);
    return full;
}
