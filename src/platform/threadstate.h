// The fields of the interpreter's thread state that the tracer moves.
#pragma once

#include "platform/host.h"

// A function, because from 3.2 on the macro is an expression that only a function body may hold.
inline PyThreadState *calling_tstate() {
    return PyThreadState_GET();
}

// Wraps round, since the debug server may have put any value there.
inline void add_to_tracing(PyThreadState *tstate, int amount) {
    tstate->tracing =
        static_cast<int>(static_cast<unsigned>(tstate->tracing) + static_cast<unsigned>(amount));
}

// Holds off the calling thread's trace events.
class TracingSuspended {
public:
    TracingSuspended() {
        add_to_tracing(tstate_, 1);
    }
    ~TracingSuspended() {
        add_to_tracing(tstate_, -1);
    }
    TracingSuspended(const TracingSuspended &) = delete;
    TracingSuspended &operator=(const TracingSuspended &) = delete;

private:
    PyThreadState *tstate_ = calling_tstate();
};

// Keeps the debugger's calls out of the program's recursion accounting. Once Python 3 has raised a
// recursion error it stops checking the limit and aborts the process 50 calls later. So an overflow
// in the debugger's code must not count as the program's, and while the program's own overflow
// unwinds, the debugger gets those 50 calls and then an ordinary error.
#if PY_MAJOR_VERSION >= 3
class RecursionShield {
public:
    RecursionShield() {
        tstate_->overflowed = 0;
        tstate_->recursion_depth -= overflowed_ ? kHeadroom : 0;
    }
    ~RecursionShield() {
        tstate_->overflowed = overflowed_;
        tstate_->recursion_depth += overflowed_ ? kHeadroom : 0;
    }
    RecursionShield(const RecursionShield &) = delete;
    RecursionShield &operator=(const RecursionShield &) = delete;

private:
    static constexpr int kHeadroom = 50;
    PyThreadState *tstate_ = calling_tstate();
    char overflowed_ = tstate_->overflowed;
};
#else
struct [[maybe_unused]] RecursionShield {};
#endif
