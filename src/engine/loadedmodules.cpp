#include "engine/loadedmodules.h"

#include "support/dbgcommon.h"
#include "support/dprintf.h"

#include <cstring>

namespace {

// Whether test holds for the identity of the file or of its compiled file: all that samefile
// goes by.
template <typename Test>
bool any_identity(module_table *table, const char *name, Test test) {
    for (auto *status :
         {__tracer_stat(table->file_ops, name), stat_compiled_file(table->file_ops, name)}) {
        if (status && test(inode_key(*status).data()))
            return true;
    }
    return false;
}

void index_module_file(module_table *table, const char *modfile) {
    auto cannot_add = [=](const char *identity) {
        return !HT_FindOrCreate(&table->files, identity);
    };
    if (any_identity(table, modfile, cannot_add))
        table->files_time = 0;
}

// Saves comparing each new module with every other. A file that was missing may have appeared
// since it was indexed, but the status cache changes its mind only when the second does.
bool may_have_synonym(module_table *table, const char *name) {
    if (time_t now = get_seconds(); now != table->files_time) {
        table->files_time = now;
        HT_ForEach<char>(&table->names,
                         [=](const char *modfile) { index_module_file(table, modfile); });
    }
    return table->files_time == 0 || any_identity(table, name, [=](const char *identity) {
               return HT_Find(&table->files, identity) != nullptr;
           });
}

// Returns the table's copy of modfile, or null.
const char *add_name(module_table *table, const char *name, const char *modfile) {
    Block<char> copy(strdup(modfile));
    HT_HashEntry *entry = copy ? HT_FindOrCreate(&table->names, name) : nullptr;
    if (!entry)
        return nullptr;
    free(entry->value);
    entry->value = copy.get();
    return copy.release();
}

} // namespace

void init_loaded_modules(module_table *table, file_ops_data *file_ops) {
    table->file_ops = file_ops;
    HT_InitHashTable(&table->names, kStringKeys);
    HT_InitHashTable(&table->files, kStringKeys);
}

void __tracer_clear_loaded_modules(module_table *table) {
    HT_DeallocHashTable(&table->names);
    HT_DeleteHashTable(&table->files);
    init_loaded_modules(table, table->file_ops);
}

const char *add_to_loaded_modules_if_samefile(module_table *table, const char *name,
                                              const char *modfile) {
    if (!samefile(table->file_ops, name, modfile))
        return nullptr;
    const char *added = add_name(table, name, modfile);
    if (added)
        do_dprintf(kLogBreakpoints, "Found synonym %s\n", dprint_check_str(added));
    return added;
}

const char *__tracer_find_module(module_table *table, const char *name) {
    do_dprintf(kLogBreakpoints, "Finding module for %s\n", dprint_check_str(name));
    if (const char *modfile = HT_Value<char>(&table->names, name))
        return modfile;

    do_dprintf(kLogBreakpoints, "Nothing found... searching for synonyms\n");
    if (may_have_synonym(table, name)) {
        HT_HashSearch search;
        for (auto *entry = HT_FirstHashEntry(&table->names, &search); entry;
             entry = HT_NextHashEntry(&search)) {
            auto *modfile = static_cast<const char *>(entry->value);
            if (const char *added = add_to_loaded_modules_if_samefile(table, name, modfile))
                return added;
        }
    }
    do_dprintf(kLogBreakpoints, "No synonyms found\n");
    return nullptr;
}

bool add_loaded_module(module_table *table, const char *modfile) {
    if (__tracer_find_module(table, modfile) || !add_name(table, modfile, modfile))
        return false;
    index_module_file(table, modfile);
    return true;
}
