// Frames, and the C frames that Stackless Python links in between them.
#pragma once

#include "platform/host.h"

// Tests define NOLVEX_CFRAME_HEADER to walk C frames on a host that has none.
#ifdef STACKLESS
#define NOLVEX_CFRAME_HEADER <core/stackless_structs.h>
#endif
#ifdef NOLVEX_CFRAME_HEADER
#include NOLVEX_CFRAME_HEADER
#endif

// Whether the fields of a frame may be read. A PyFrameObject pointer taken from a thread state or
// a back link may point to a C frame.
template <typename Object>
bool is_python_frame(Object *object) {
    return Py_TYPE(object) == &PyFrame_Type;
}

template <typename Object>
bool is_c_frame([[maybe_unused]] Object *object) {
#ifdef NOLVEX_CFRAME_HEADER
    return Py_TYPE(object) == &PyCFrame_Type;
#else
    return false;
#endif
}

inline PyFrameObject *as_frame(PyObject *object) {
    return reinterpret_cast<PyFrameObject *>(object);
}

// The caller of a frame or C frame, borrowed; null at the outermost one and for any other object.
inline PyFrameObject *frame_back(PyFrameObject *frame) {
    if (is_python_frame(frame))
        return frame->f_back;
#ifdef NOLVEX_CFRAME_HEADER
    if (is_c_frame(frame))
        return reinterpret_cast<PyCFrameObject *>(frame)->f_back;
#endif
    return nullptr;
}

// The first and the last Python frame on the way out from a frame, which counts too; or null.
inline PyFrameObject *nearest_python_frame(PyFrameObject *frame) {
    while (frame && !is_python_frame(frame))
        frame = frame_back(frame);
    return frame;
}

inline PyFrameObject *outermost_python_frame(PyFrameObject *frame) {
    PyFrameObject *outermost = nullptr;
    for (; frame; frame = frame_back(frame)) {
        if (is_python_frame(frame))
            outermost = frame;
    }
    return outermost;
}

// Stackless gives each tasklet a stack and a trace function of its own. Elsewhere a thread is its
// own main tasklet, and this is null. A tasklet holds its frames only while it is suspended;
// st.current is a switch ahead of them in a schedule callback.
inline PyFrameObject *suspended_main_frame([[maybe_unused]] PyThreadState *tstate) {
#ifdef STACKLESS
    return tstate->st.main ? tstate->st.main->f.frame : nullptr;
#else
    return nullptr;
#endif
}

inline bool runs_main_tasklet(PyThreadState *tstate) {
    return !suspended_main_frame(tstate);
}

inline PyFrameObject *main_tasklet_frame(PyThreadState *tstate) {
    return runs_main_tasklet(tstate) ? tstate->frame : suspended_main_frame(tstate);
}

// The interpreter keeps f_lineno current only at line events, yet trusts it in every frame that
// has a local trace function.
inline void refresh_line_number(PyFrameObject *frame) {
    if (frame->f_lasti >= 0)
        frame->f_lineno = PyCode_Addr2Line(frame->f_code, frame->f_lasti);
}

// Brings the locals dict up to date. A Python 3 class body keeps its variables there anyway, and
// the interpreter's own function would add hidden ones to the class or take its __class__ away.
inline void frame_fast_to_locals(PyFrameObject *frame) {
    if (PY_MAJOR_VERSION < 3 || !frame->f_locals || frame->f_code->co_flags & CO_OPTIMIZED)
        PyFrame_FastToLocals(frame);
}

// Writes the locals dict back to the fast locals. From 3.4 on, frame.clear() takes the frame's
// cells away, and the interpreter's own function would crash on that.
inline void frame_locals_to_fast(PyFrameObject *frame, int clear) {
    PyCodeObject *code = frame->f_code;
    bool has_cells = PyTuple_GET_SIZE(code->co_cellvars) + PyTuple_GET_SIZE(code->co_freevars) > 0;
    if (!has_cells || frame->f_localsplus[code->co_nlocals])
        PyFrame_LocalsToFast(frame, clear);
}
