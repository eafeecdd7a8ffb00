/*
 * Predicts whether an exception will be caught by decoding bytecode. The search goes from a frame
 * outwards through its callers. In each frame the active try blocks are read from the innermost
 * out, then the instruction the frame stopped at, which may be a loop or a yield from that ends
 * quietly. For a try block, a position walks along the except clauses while the classes they name
 * are loaded from the frame and compared with the type. Bytecode without the expected shape counts
 * as not catching.
 */
#include "engine/handlerscan.h"

#include "support/dbgcommon.h"
#include "support/dprintf.h"

namespace {

// Positions are offsets into the bytecode; at size or beyond there is nothing left to read.
struct frame_code {
    PyFrameObject *frame;
    const python_dialect &dialect;
    // Borrowed from the frame's code object, so a frame_code must not outlive its frame. Null,
    // with size 0, when co_code is not a bytes object.
    const unsigned char *bytes;
    size_t size;
};

struct instruction {
    int op; // kNoOpcode when the bytecode ends first
    uint32_t argument;
    int prefixes;
    size_t end;
};

// The instruction that starts at a position, with its EXTENDED_ARG prefixes folded in.
instruction __peek_pyc_op(const frame_code &code, size_t position) {
    uint32_t argument = 0;
    for (int prefixes = 0; position < code.size; ++prefixes) {
        int op = code.bytes[position++];
        // Wordcode gives every instruction one argument byte; the older form gives two, and only
        // to opcodes from kOpHaveArgument up.
        size_t width = code.dialect.wordcode ? 1 : op >= kOpHaveArgument ? 2 : 0;
        // The position is at most size here, so the subtraction cannot wrap. An instruction cut
        // off by the end becomes kNoOpcode.
        if (width > code.size - position)
            break;
        // A prefix supplies the higher digits: in wordcode, a prefix of 1 before an argument of 4
        // gives 1 << 8 | 4 = 260. The older form stores the low byte first, so its bytes 4, 1 give
        // 260 without a prefix.
        argument <<= 8 * width;
        for (size_t i = 0; i < width; ++i)
            argument |= static_cast<uint32_t>(code.bytes[position++]) << 8 * i;
        if (op != code.dialect.extended_arg)
            return {op, argument, prefixes, position};
    }
    return {kNoOpcode, 0, 0, code.size};
}

instruction __get_next_pyc_op(const frame_code &code, size_t *position) {
    instruction next = __peek_pyc_op(code, *position);
    *position = next.end;
    for (int i = 0; i <= next.prefixes; ++i)
        do_dprintf(kLogExceptions, "Returning opcode of %d\n", next.op);
    return next;
}

// Walks from offset 0, because an argument byte can have the value of an opcode. An offset inside
// an instruction is stepped over: with instructions at 0 and 3, asking for 1 stops at 3 and gives
// false.
bool starts_instruction(const frame_code &code, size_t wanted) {
    size_t position = 0;
    while (position < wanted && position < code.size)
        position = __peek_pyc_op(code, position).end;
    return position == wanted;
}

PyObject *tuple_item(PyObject *tuple, uint32_t index) {
    bool exists = PyTuple_Check(tuple) && index < static_cast<size_t>(PyTuple_GET_SIZE(tuple));
    return exists ? PyTuple_GET_ITEM(tuple, index) : nullptr;
}

Ref load_global(PyFrameObject *frame, PyObject *name) {
    Ref value = dict_lookup(frame->f_globals, name);
    return value ? std::move(value) : dict_lookup(frame->f_builtins, name);
}

bool names_a_class(const frame_code &code, int op) {
    return op == kOpLoadConst || op == kOpLoadName || op == kOpLoadGlobal || op == kOpLoadFast ||
           op == kOpBuildTuple || op == code.dialect.load_attr;
}

// What an instruction of a clause would load, or null. A tuple needs nothing: each of its classes
// has been tested already.
Ref load_candidate(const frame_code &code, const handler_search &search, const instruction &load,
                   PyObject *base) {
    PyFrameObject *frame = code.frame;
    PyCodeObject *co = frame->f_code;
    PyObject *name = tuple_item(co->co_names, load.argument);
    switch (load.op) {
    case kOpLoadConst:
        return hold(tuple_item(co->co_consts, load.argument));
    case kOpLoadName:
        if (Ref local = dict_lookup(frame->f_locals, name))
            return local;
        return load_global(frame, name);
    case kOpLoadGlobal:
        return load_global(frame, name);
    case kOpLoadFast:
        // In f_localsplus the locals are followed by cells and the value stack, so the index must
        // stay below co_nlocals.
        if (!tuple_item(co->co_varnames, load.argument) ||
            load.argument >= static_cast<uint32_t>(co->co_nlocals))
            return nullptr;
        return hold(frame->f_localsplus[load.argument]);
    default:
        if (load.op != code.dialect.load_attr || !base || !name)
            return nullptr;
        // A failed lookup gives a null candidate, which matches nothing, and its error is dropped.
        Ref attribute(PyModule_CheckExact(base) ? PyObject_GetAttr(base, name)
                                                : search.get_attribute(base, name));
        PyErr_Clear();
        return attribute;
    }
}

// Moves from behind a clause's comparison to the start of the next clause.
bool follow_clause_jump(const frame_code &code, size_t *position) {
    instruction jump = __get_next_pyc_op(code, position);
    if (jump.op != code.dialect.clause_jump || jump.argument > code.size)
        return false;
    // Here the jump is relative and leaves the comparison's result on the stack, so a POP_TOP must
    // stand at its target. Reading it also steps past it.
    if (code.dialect.clause_jump_keeps_value) {
        *position += jump.argument;
        return __get_next_pyc_op(code, position).op == kOpPopTop;
    }
    // Otherwise the target is absolute. From position 30 a jump to 40 is followed and one to 20
    // refused, so the scan only moves forward and has to end.
    if (jump.argument < *position)
        return false;
    *position = jump.argument;
    return true;
}

// Leaves the position at the next clause, or at the end when the clause is not understood.
bool __process_single_except_clause(const frame_code &code, const handler_search &search,
                                    size_t *position) {
    // For (A, pkg.B), A is tested, pkg becomes the base, B is loaded from it and tested, and
    // BUILD_TUPLE gives no candidate. One match is enough, but the rest is still read, since the
    // clause counts only if its shape holds up to the jump.
    bool match = false;
    Ref base;
    while (*position < code.size) {
        instruction next = __get_next_pyc_op(code, position);
        if (next.op == code.dialect.compare_op && next.argument == kCompareExceptionMatch &&
            follow_clause_jump(code, position))
            return match;
        if (!names_a_class(code, next.op))
            break;
        if (match)
            continue;

        Ref candidate = load_candidate(code, search, next, base.get());
        // A base serves one attribute load; in a.b.c the loaded b becomes the next base.
        base = nullptr;
        if (__peek_pyc_op(code, *position).op == code.dialect.load_attr)
            base = std::move(candidate);
        else if (candidate)
            match = PyErr_GivenExceptionMatches(search.type, candidate.get()) != 0;
    }
    *position = code.size;
    return false;
}

// A named clause starts with DUP_TOP, a bare one with POP_TOP.
bool __tryblock_handles_exc(const frame_code &code, PyTryBlock block,
                            const handler_search &search) {
    for (auto position = static_cast<size_t>(block.b_handler); position < code.size;) {
        int op = __get_next_pyc_op(code, &position).op;
        if (op != kOpDupTop)
            return op == kOpPopTop && search.mode == kBareExceptCounts;
        if (__process_single_except_clause(code, search, &position))
            return true;
    }
    return false;
}

// A for loop ends on StopIteration and also on IndexError, which is how iteration over an object
// with only __getitem__ stops. A yield from takes StopIteration alone.
bool exc_stop_iter_handled(const frame_code &code, PyObject *type) {
    if (code.frame->f_lasti < 0)
        return false;
    auto last = static_cast<size_t>(code.frame->f_lasti);
    // In the older form, adding 1 is right only after an instruction without an argument, so
    // starts_instruction confirms the offset. It walks the code and therefore comes after the
    // cheaper tests.
    size_t next = last + (code.dialect.wordcode ? 2 : 1);
    int op = __peek_pyc_op(code, last).op;
    bool in_loop = op == kOpForIter ||
                   (code.dialect.lasti_lags_at_loops &&
                    __peek_pyc_op(code, next).op == kOpForIter && starts_instruction(code, next));
    if (in_loop && PyErr_GivenExceptionMatches(type, PyExc_IndexError))
        return true;
    return (in_loop || (op != kNoOpcode && op == code.dialect.yield_from)) &&
           PyErr_GivenExceptionMatches(type, PyExc_StopIteration);
}

bool frame_handlers_ignored(PyFrameObject *frame, PyObject *ignored) {
    return dict_lookup(ignored, as_object(frame->f_code)) || dict_lookup(ignored, as_object(frame));
}

frame_code get_frame_pyc(PyFrameObject *frame, const python_dialect &dialect) {
    PyObject *bytes = frame->f_code->co_code;
    if (!PyBytes_CheckExact(bytes))
        return {frame, dialect, nullptr, 0};
    return {frame, dialect, reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(bytes)),
            static_cast<size_t>(PyBytes_GET_SIZE(bytes))};
}

bool frame_handles_exc(const frame_code &code, const handler_search &search, bool is_caller) {
    for (int i = code.frame->f_iblock - 1; i >= 0; --i) {
        PyTryBlock block = code.frame->f_blockstack[i];
        if (block.b_type == kOpSetupExcept && __tryblock_handles_exc(code, block, search))
            return true;
    }
    // What is unwinding the looping frame itself has not ended the loop, and is an error.
    return (is_caller || !search.is_unwinding) && exc_stop_iter_handled(code, search.type);
}

} // namespace

int __tracer_exc_handled(PyFrameObject *frame, const handler_search &search,
                         const python_dialect &dialect) {
    // Held for the whole walk, since get_attribute may run code that lets go of the dict.
    Ref ignored = hold(search.ignored);
    bool handled = false;
    for_each_frame(frame, [&](PyFrameObject *current) {
        // Set anew for each frame; the walk stops at the first frame that handles the exception,
        // so the last value is the answer.
        handled = is_python_frame(current) && !frame_handlers_ignored(current, ignored.get()) &&
                  frame_handles_exc(get_frame_pyc(current, dialect), search, current != frame);
        return !handled && !search.this_frame_only;
    });
    return handled;
}
