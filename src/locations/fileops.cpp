#include "locations/fileops.h"

#include "support/dbgcommon.h"
#include "support/dprintf.h"

#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr uintptr_t kNotFoundSeconds = 2;

struct reading {
    struct stat status;
    const struct stat *shared; // the status above, or that of an earlier name of the file
    reading *next;
    char path[]; // absolute, since the working directory may change
};

Block<char> concatenate(const char *first, const char *second, const char *third = "") {
    size_t size = strlen(first) + strlen(second) + strlen(third) + 1;
    Block<char> text(static_cast<char *>(malloc(size)));
    if (text)
        snprintf(text.get(), size, "%s%s%s", first, second, third);
    return text;
}

bool is_compiled_name(const char *name, size_t length) {
    return length > 3 && strncasecmp(name + length - 4, ".py", 3) == 0 &&
           is_compiled_suffix(name[length - 1]);
}

bool is_same_status(const struct stat *a, const struct stat *b) {
    return a && a == b;
}

// The inode of a file that has been replaced goes to another, so it counts only while an earlier
// name still has it.
const struct stat *find_shared_status(const reading *latest) {
    for (const reading *earlier = latest->next; earlier; earlier = earlier->next) {
        struct stat now;
        if (stat(earlier->path, &now) == 0 && now.st_dev == latest->status.st_dev &&
            now.st_ino == latest->status.st_ino)
            return earlier->shared;
    }
    return &latest->status;
}

// For a relative name. Null when the working directory cannot be read or memory runs out.
Block<char> in_working_directory(const char *name) {
    Block<char> directory(static_cast<char *>(calloc(1, kMaxFileName + 1)));
    // Linux names a directory outside the process's root without a leading slash.
    if (!directory || !getcwd(directory.get(), kMaxFileName) || directory.get()[0] != '/')
        return nullptr;
    do_dprintf(kLogLocations, "In __posix_absname: resolving %s in %s\n", dprint_check_str(name),
               dprint_check_str(directory.get()));
    return concatenate(directory.get(), ends_with(directory.get(), "/") ? "" : "/", name);
}

Block<reading> new_reading(const char *path, const struct stat &status) {
    Block<char> joined = path[0] == '/' ? nullptr : in_working_directory(path);
    std::string_view absolute = joined ? joined.get() : path;
    Block<reading> made(static_cast<reading *>(calloc(1, sizeof(reading) + absolute.size() + 1)));
    if (made) {
        made->status = status;
        memcpy(made->path, absolute.data(), absolute.size());
    }
    return made;
}

// Drops ".", ".." and empty parts. The first part is empty and stands for the root.
void normalize_parts(char **parts) {
    for (int i = 0; parts[i];) {
        do_dprintf(kLogLocations, "parts[%i] = %s\n", i, dprint_check_str(parts[i]));
        std::string_view part = parts[i];
        if (part == ".." && i > 1)
            __remove_from_string_array(parts, --i);
        if (part == "." || part == ".." || (part.empty() && i > 0))
            __remove_from_string_array(parts, i);
        else
            ++i;
    }
}

char *__posix_absname(const char *name) {
    if (name[0] == '/')
        return strdup(name);

    Block<char> joined = in_working_directory(name);
    char **parts = joined ? __split_string(joined.get(), '/') : nullptr;
    if (!parts)
        return nullptr;

    normalize_parts(parts);
    char *result = parts[0] && parts[1] ? __join_string(parts, '/') : strdup("/");
    free_string_array(parts);
    return result;
}

} // namespace

file_ops_data *create_file_ops_data() {
    auto *file_ops = allocate<file_ops_data>();
    if (!file_ops)
        return nullptr;
    HT_InitHashTable(&file_ops->name_cache, kStringKeys);
    HT_InitHashTable(&file_ops->not_found, kStringKeys);
    HT_InitHashTable(&file_ops->stat_cache, kStringKeys);
    HT_InitHashTable(&file_ops->inodes, kStringKeys);
    return file_ops;
}

void destroy_file_ops_data(file_ops_data *file_ops) {
    HT_DeallocHashTable(&file_ops->name_cache);
    HT_DeleteHashTable(&file_ops->not_found);
    HT_DeallocHashTable(&file_ops->stat_cache);
    HT_DeleteHashTable(&file_ops->inodes);
    free(file_ops);
}

std::array<char, 40> inode_key(const struct stat &status) {
    std::array<char, 40> key;
    snprintf(key.data(), key.size(), "%jx:%jx", static_cast<uintmax_t>(status.st_dev),
             static_cast<uintmax_t>(status.st_ino));
    return key;
}

void mark_not_found(file_ops_data *file_ops, const char *path) {
    HT_SetNumber(&file_ops->not_found, path, get_seconds());
}

int is_not_found(file_ops_data *file_ops, const char *path) {
    HT_HashEntry *mark = HT_Find(&file_ops->not_found, path);
    if (!mark)
        return 0;
    // The clock may have been set back.
    uintptr_t age = static_cast<uintptr_t>(get_seconds()) - static_cast<uintptr_t>(HT_Number(mark));
    if (age <= kNotFoundSeconds || -age <= kNotFoundSeconds)
        return 1;
    HT_DeleteHashEntry(mark);
    return 0;
}

const struct stat *__tracer_stat(file_ops_data *file_ops, const char *path) {
    if (auto *cached = HT_Value<reading>(&file_ops->stat_cache, path))
        return cached->shared;
    if (is_not_found(file_ops, path))
        return nullptr;

    struct stat status;
    if (stat(path, &status) != 0) {
        mark_not_found(file_ops, path);
        return nullptr;
    }
    Block<reading> latest = new_reading(path, status);
    HT_HashEntry *entry = latest ? HT_FindOrCreate(&file_ops->stat_cache, path) : nullptr;
    if (!entry)
        return nullptr;
    entry->value = latest.get();
    HT_Push(&file_ops->inodes, inode_key(status).data(), latest.get());
    latest->shared = find_shared_status(latest.get());
    return latest.release()->shared;
}

const struct stat *stat_compiled_file(file_ops_data *file_ops, const char *source) {
    Block<char> compiled = concatenate(source, "c");
    return compiled ? __tracer_stat(file_ops, compiled.get()) : nullptr;
}

int samefile(file_ops_data *file_ops, const char *name1, const char *name2) {
    size_t length1 = strlen(name1);
    size_t length2 = strlen(name2);
    if (starts_with(name2, name1) &&
        (length2 == length1 || (length2 == length1 + 1 && is_compiled_name(name2, length2))))
        return 1;
    // The compiled files come first: a module may be there without its source.
    return is_same_status(stat_compiled_file(file_ops, name1),
                          stat_compiled_file(file_ops, name2)) ||
           is_same_status(__tracer_stat(file_ops, name1), __tracer_stat(file_ops, name2));
}

const char *get_absname(file_ops_data *file_ops, const char *name) {
    if (const char *cached = HT_Value<char>(&file_ops->name_cache, name))
        return cached;
    return cache_name(file_ops, name, __posix_absname(name));
}

const char *cache_name(file_ops_data *file_ops, const char *name, char *resolved) {
    HT_HashEntry *entry = resolved ? HT_FindOrCreate(&file_ops->name_cache, name) : nullptr;
    if (!entry) {
        free(resolved);
        return nullptr;
    }
    do_dprintf(kLogLocations, "resolved %s to %s\n", dprint_check_str(name),
               dprint_check_str(resolved));
    entry->value = resolved;
    return resolved;
}

void prune_py_c_or_o(char *name) {
    size_t length = strlen(name);
    if (is_compiled_name(name, length))
        name[length - 1] = '\0';
}

char *pruned_copy(const char *name) {
    char *copy = strdup(name);
    if (copy)
        prune_py_c_or_o(copy);
    return copy;
}

char **__split_string(const char *text, char separator) {
    size_t count = 1;
    for (const char *c = text; *c; ++c)
        count += *c == separator;
    auto **parts = static_cast<char **>(calloc(count + 1, sizeof(char *)));
    if (!parts)
        return nullptr;

    const char separators[] = {separator, '\0'};
    for (size_t i = 0; i < count; ++i) {
        size_t length = strcspn(text, separators);
        parts[i] = strndup(text, length);
        if (!parts[i]) {
            free_string_array(parts);
            return nullptr;
        }
        text += length + 1;
    }
    return parts;
}

char *__join_string(char *const *parts, char separator) {
    size_t size = 1;
    for (char *const *part = parts; *part; ++part)
        size += strlen(*part) + 1;
    auto *text = static_cast<char *>(calloc(1, size));
    if (!text)
        return nullptr;

    char *end = text;
    for (char *const *part = parts; *part; ++part) {
        if (part != parts)
            *end++ = separator;
        end = stpcpy(end, *part);
    }
    return text;
}

void __remove_from_string_array(char **parts, int index) {
    Block<char> removed(parts[index]);
    for (char **part = parts + index; *part; ++part)
        part[0] = part[1];
}

void free_string_array(char **parts) {
    for (char **part = parts; *part; ++part)
        free(*part);
    free(parts);
}
