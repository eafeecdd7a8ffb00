// What differs between the versions in their bytecode and standard library, as data.
#pragma once

#include "platform/host.h"

// The same in every version.
enum opcode : int {
    kOpPopTop = 1,
    kOpDupTop = 4,
    kOpHaveArgument = 90,
    kOpForIter = 93,
    kOpLoadConst = 100,
    kOpLoadName = 101,
    kOpBuildTuple = 102,
    kOpLoadGlobal = 116,
    kOpSetupExcept = 121,
    kOpLoadFast = 124,
};
constexpr int kNoOpcode = -1;
constexpr unsigned kCompareExceptionMatch = 10;

struct python_dialect {
    int version;
    int extended_arg;
    int load_attr;
    int compare_op;
    int clause_jump; // skips an except clause that does not match
    int yield_from;
    // Where sre_parse.py uses an exception to find the end of a sequence; 0 for nowhere.
    int sre_parse_line;
    // The clause jump is relative and lands on a POP_TOP; otherwise its target is absolute.
    bool clause_jump_keeps_value;
    // Every instruction is an opcode and a one-byte argument.
    bool wordcode;
    // f_lasti can be just before a running FOR_ITER. This goes by the build, not by the version.
    bool lasti_lags_at_loops = false;
};

// clang-format off
constexpr python_dialect kDialects[] = {
    {26, 143, 105, 106, 111, kNoOpcode, 139, true,  false},
    {27, 145, 106, 107, 114, kNoOpcode, 139, false, false},
    {31, 143, 106, 107, 114, kNoOpcode, 134, false, false},
    {32, 144, 106, 107, 114, kNoOpcode, 0,   false, false},
    {33, 144, 106, 107, 114, 72,        0,   false, false},
    {34, 144, 106, 107, 114, 72,        0,   false, false},
    {36, 144, 106, 107, 114, 72,        0,   false, true},
};
// clang-format on

constexpr python_dialect dialect_of(int version, bool lasti_lags_at_loops) {
    const python_dialect *row = kDialects;
    while (row->version != version)
        ++row;
    python_dialect dialect = *row;
    dialect.lasti_lags_at_loops = lasti_lags_at_loops;
    return dialect;
}

// A host that can have computed gotos uses them, unless it was configured either way.
#if defined(USE_COMPUTED_GOTOS)
constexpr bool kHostHasComputedGotos = USE_COMPUTED_GOTOS;
#elif defined(HAVE_COMPUTED_GOTOS)
constexpr bool kHostHasComputedGotos = true;
#else
constexpr bool kHostHasComputedGotos = false;
#endif

// Without them the interpreter goes from GET_ITER to FOR_ITER by a short cut. Stackless leaves the
// frame at every step of a loop over a generator, and rewinds to resume.
inline constexpr python_dialect kHostDialect =
    dialect_of(NOLVEX_PYTHON, !kHostHasComputedGotos || NOLVEX_HOST_STACKLESS);
