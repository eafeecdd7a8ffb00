// The frame walks with a C frame on the stack, on a host that has none of its own.

#include "embedded.h"

#include "engine/handlerscan.h"
#include "engine/lifecycle.h"
#include "engine/install.h"
#include "locations/framenames.h"

PyTypeObject PyCFrame_Type;

namespace {

// The stack is inner, a C frame, outer; outer is suspended inside a try block.
class CFrames : public Embedded {
protected:
    void SetUp() override {
        Embedded::SetUp();
        run("def generate():\n"
            "    try: yield sys._getframe()\n"
            "    except KeyError: pass\n"
            "generator = generate()\n");
        outer = as_frame(eval("next(generator)"));
        inner = as_frame(eval("sys._getframe()"));
        link.header.ob_refcnt = 2;
        link.header.ob_type = &PyCFrame_Type;
        link.f_back = outer;
        inner->f_back = reinterpret_cast<PyFrameObject *>(&link);
        thread.frame = inner;
    }
    void TearDown() override {
        inner->f_back = nullptr;
        Embedded::TearDown();
    }

    PyFrameObject *inner;
    PyCFrameObject link = {};
    PyFrameObject *outer;
    PyThreadState thread = {};
};

TEST_F(CFrames, WalksGoThrough) {
    EXPECT_EQ(frame_back(frame_back(inner)), outer);
    EXPECT_EQ(frame_back(as_frame(eval("generator"))), nullptr);
    EXPECT_EQ(get_stack_depth(&thread), 3U);
    EXPECT_STREQ(__tracer_get_full_path(nullptr, inner->f_back), "<cframe>");
    EXPECT_TRUE(__tracer_exc_handled(inner, {PyExc_KeyError, kBareExceptCounts}));
    EXPECT_FALSE(__tracer_exc_handled(inner, {PyExc_OSError, kBareExceptCounts}));
}

TEST_F(CFrames, InstallationPassesOver) {
    ASSERT_EQ(init_tracercore(), 0);
    gSelf.trace_dispatch = hold(eval("len")).release();
    install_tracer_into_frames(&thread);
    thread_data *td = find_thread_data(&gSelf.thread_table, &thread);
    EXPECT_EQ(td->bot_frame, as_object(outer));
    EXPECT_EQ(td->thread_name, Py_None);
    EXPECT_EQ(outer->f_trace, gSelf.trace_dispatch);

    remove_tracer_from_frames(&thread);
    EXPECT_EQ(outer->f_trace, nullptr);
    forget_all_threads();
}

} // namespace
