// Takes the place of Stackless Python's C frame in tests: an object with a link to its caller.
#pragma once

struct PyCFrameObject {
    PyObject header;
    void *padding[3]; // so that the link is not where a frame has its own
    PyFrameObject *f_back;
};

extern PyTypeObject PyCFrame_Type;
