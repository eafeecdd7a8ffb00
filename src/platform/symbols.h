// Finds functions of the host process by name.
#pragma once

// The address of an interpreter function, or null when the process has none. Sets no Python error.
void *lookup_python_function(const char *name);
