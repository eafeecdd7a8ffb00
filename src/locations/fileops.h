// Questions to the file system, with their answers cached for the life of the process.
//
// Texts and status records are borrowed from the caches and never freed. Nothing here calls the
// interpreter.
#pragma once

#include "support/hashtables.h"

#include <array>
#include <cstddef>
#include <ctime>
#include <sys/stat.h>

constexpr size_t kMaxFileName = 32000;

struct file_ops_data {
    HT_HashTable name_cache; // a name as given -> its absolute name or cell name, owned
    HT_HashTable not_found;  // a path -> the second at which its status could not be read
    HT_HashTable stat_cache; // a path -> what was read of it, owned
    HT_HashTable inodes;     // a device and inode -> the chain of those readings that had them
};

file_ops_data *create_file_ops_data();
void destroy_file_ops_data(file_ops_data *file_ops);

inline time_t get_seconds() {
    return time(nullptr);
}

// The device and inode as a text, because texts hash far better here than fixed-width keys.
std::array<char, 40> inode_key(const struct stat &status);

// A failure to read a status is remembered for two further seconds.
void mark_not_found(file_ops_data *file_ops, const char *path);
int is_not_found(file_ops_data *file_ops, const char *path);

// The status that the path's file had when it was first read, or null. All names that were found to
// be one file share one record, and no others do.
const struct stat *__tracer_stat(file_ops_data *file_ops, const char *path);
// The same for the compiled file beside a source.
const struct stat *stat_compiled_file(file_ops_data *file_ops, const char *source);

// Whether two names denote one file, or name2 is the compiled file of the source name1.
int samefile(file_ops_data *file_ops, const char *name1, const char *name2);

// A relative name is resolved against the working directory of the first request. Null when that
// cannot be read or memory runs out.
const char *get_absname(file_ops_data *file_ops, const char *name);

// Hands a malloc'd answer to the name cache and returns it. Null, with the answer freed, on
// failure.
const char *cache_name(file_ops_data *file_ops, const char *name, char *resolved);

// Whether the character is the one that a compiled file's name adds to its source's.
inline bool is_compiled_suffix(char c) {
    return c == 'c' || c == 'C' || c == 'o' || c == 'O';
}

// Cuts a ".pyc" or ".pyo" name to the name of its source, in place.
void prune_py_c_or_o(char *name);
// The same as a copy, which the caller frees; or null.
char *pruned_copy(const char *name);

// Null-terminated arrays of malloc'd texts. Splitting keeps empty parts. Null means no memory.
char **__split_string(const char *text, char separator);
char *__join_string(char *const *parts, char separator);
void __remove_from_string_array(char **parts, int index);
void free_string_array(char **parts);
