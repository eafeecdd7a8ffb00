/*
 * Looks up symbols by name through the dynamic linker's default search.
 */
#include "platform/symbols.h"

#include <dlfcn.h>

void *lookup_python_function(const char *name) {
    return dlsym(RTLD_DEFAULT, name);
}
