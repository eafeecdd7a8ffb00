// The fields of the interpreter's thread state that the tracer moves.
#pragma once

#include "platform/host.h"

#include <algorithm>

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

// Keeps the debugger's calls out of the program's recursion accounting. Near the limit it lends
// room, so that a condition or a callback does not fail for the depth of the program.
//
// Once Python 3 has raised a recursion error it stops checking the limit, and aborts the process 50
// calls later. So an overflow of the debugger's must not count as the program's, nor the reverse.
class RecursionShield {
public:
    RecursionShield() {
        if (tstate_->recursion_depth > Py_GetRecursionLimit() - kRoom && open_loans_ < kMaxLoans) {
            loan_ = std::min(kRoom, tstate_->recursion_depth / 2);
            tstate_->recursion_depth -= loan_;
            open_loans_ += loan_ != 0;
        }
        swap_overflow_flag();
    }
    ~RecursionShield() {
        swap_overflow_flag();
        if (loan_ != 0) {
            tstate_->recursion_depth += loan_;
            --open_loans_;
        }
    }
    RecursionShield(const RecursionShield &) = delete;
    RecursionShield &operator=(const RecursionShield &) = delete;

private:
    void swap_overflow_flag() {
#if PY_MAJOR_VERSION >= 3
        std::swap(tstate_->overflowed, overflowed_);
#else
        static_cast<void>(overflowed_);
#endif
    }

    static constexpr int kRoom = 50;
    // Without a bound, a callback that re-enters the tracer could recurse for ever.
    static constexpr int kMaxLoans = 8;
    static inline thread_local int open_loans_ = 0;

    PyThreadState *tstate_ = calling_tstate();
    int loan_ = 0;
    char overflowed_ = 0;
};

// From 3.2 on, shutting down ends the daemon threads wherever they are. Before, they run on.
inline bool other_threads_are_gone() {
#if NOLVEX_PYTHON >= 32
    return _Py_Finalizing != nullptr;
#else
    return false;
#endif
}
