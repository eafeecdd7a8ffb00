// One record for each interpreter thread state, the table that holds them, and the thread
// primitives of the interpreter.
#pragma once

#include "support/guards.h"
#include "support/hashtables.h"

constexpr int32_t kNoLine = -1;

// Every object is owned. Any Python code may free a record, so look it up again afterwards.
struct thread_data {
    int32_t frames_instrumented;
    int32_t trace_func_set;
    bool has_joined;       // its thread has had the trace function, and bears a mark of that
    PyThreadState *tstate; // the key; the thread may have ended
    long thread_ident;
    PyObject *thread_name;    // or None
    PyObject *bot_frame;      // or None
    PyObject *stop_frame;     // null: run freely; None: stop at the next event; else step in it
    PyObject *step_out_frame; // stops at its return; or None
    PyObject *step_bot_frame; // the outermost frame of stop_frame's tasklet, or null
    PyObject *curr_frame;     // None between events
    int32_t open_events;      // more than 1 while a callback lets its thread have events
    int32_t stop_line_first;  // the lines at which stop_frame does not stop, or kNoLine
    int32_t stop_line_last;
    PyObject *sub_language_marker_frame; // both null, or both set while a hook is active
    PyObject *sub_language_hook;
    int32_t exiting_on_exception;
    PyObject *pending_exception; // or null
    thread_data *next;           // used only while the table is being cleared
};

void init_threadops();

extern long (*gGetThreadIdentFunc)();

inline long get_thread_ident() {
    return gGetThreadIdentFunc ? gGetThreadIdentFunc() : 1;
}

// A null lock counts as taken. The interpreter lock is released only while blocking; errno stays.
PyThread_type_lock allocate_thread_mutex();
int acquire_thread_mutex(PyThread_type_lock lock, int wait);
void release_thread_mutex(PyThread_type_lock lock);

void init_thread_table(HT_HashTable *table);
void clear_thread_table(HT_HashTable *table);

// The record of a thread state, made when missing; null with MemoryError set.
thread_data *insert_thread_data(HT_HashTable *table, PyThreadState *tstate);
thread_data *find_thread_data(HT_HashTable *table, PyThreadState *tstate);
void remove_thread_data(HT_HashTable *table, PyThreadState *tstate);

// The calling thread's record, or null. It may be inherited from an earlier thread, so its
// thread_ident is brought up to date.
thread_data *get_current_thread_data(HT_HashTable *table);

// Python knows a thread by the address of its thread state. That address serves only as a key.
PyObject *id_for_tstate_ptr(PyThreadState *tstate);
PyThreadState *tstate_ptr_for_id(PyObject *id);

// Replaces the stepping state; the objects are borrowed.
void set_stepping(thread_data *td, PyObject *stop_frame, PyObject *step_out_frame,
                  int32_t first_line = kNoLine, int32_t last_line = kNoLine);
