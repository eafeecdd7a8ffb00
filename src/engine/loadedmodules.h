// The files of the loaded modules, under every name that was found to denote them.
//
// Results are borrowed from the table. Nothing here runs Python code.
#pragma once

#include "locations/fileops.h"

struct module_table {
    HT_HashTable names; // a module's source name, or a synonym -> that source name, owned
    // The identities of the modules' files, and the second at which they were read.
    HT_HashTable files;
    time_t files_time;
    file_ops_data *file_ops;
};

void init_loaded_modules(module_table *table, file_ops_data *file_ops);
void __tracer_clear_loaded_modules(module_table *table);

// The module file that a name denotes, or null.
const char *__tracer_find_module(module_table *table, const char *name);

// Makes the name a synonym of the module file and returns that; null when it denotes another.
const char *add_to_loaded_modules_if_samefile(module_table *table, const char *name,
                                              const char *modfile);

// False when the file is known already, or memory runs out.
bool add_loaded_module(module_table *table, const char *modfile);
