// The handler scan on the bytecode of every supported version, whatever the host is.

#include "embedded.h"

#include "engine/excfilters.h"
#include "engine/handlerscan.h"

#include <random>

namespace {

using Bytes = std::vector<unsigned char>;

// "except KeyError: pass; except os.error: pass; except: pass" as each version compiles it.
// clang-format off
const Bytes kClauses26 = {4, 116,0,0, 106,10,0, 111,7,0, 1,1,1,1, 110,0,0, 1,
                          4, 116,1,0, 105,2,0, 106,10,0, 111,7,0, 1,1,1,1, 110,0,0, 1,
                          1,1,1};
const Bytes kClauses27 = {4, 116,0,0, 107,10,0, 114,16,0, 1,1,1, 110,0,0,
                          4, 116,1,0, 106,2,0, 107,10,0, 114,35,0, 1,1,1, 110,0,0,
                          1,1,1};
const Bytes kClauses36 = {4,0, 116,0, 107,10, 114,16, 1,0,1,0,1,0, 110,0,
                          4,0, 116,1, 106,2, 107,10, 114,34, 1,0,1,0,1,0, 110,0,
                          1,0,1,0,1,0};
// clang-format on

class Dialects : public Embedded {
protected:
    // A frame with the given bytecode, its last instruction, and a handler at offset 0 if asked.
    PyFrameObject *frame_with(const Bytes &bytes, int lasti, bool has_handler) {
        run("def f(): KeyError, os.error; return sys._getframe()");
        PyFrameObject *frame = as_frame(eval("f()"));
        replace(frame->f_code->co_code,
                Ref(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(bytes.data()),
                                              static_cast<Py_ssize_t>(bytes.size()))));
        Py_CLEAR(frame->f_back);
        frame->f_lasti = lasti;
        frame->f_iblock = has_handler;
        frame->f_blockstack[0] = {kOpSetupExcept, 0, 0};
        return frame;
    }

    static bool handled(PyFrameObject *frame, PyObject *type, int version, bool lags = false,
                        scan_mode mode = kBareExceptIgnored) {
        return __tracer_exc_handled(frame, {type, mode}, dialect_of(version, lags));
    }
};

TEST_F(Dialects, FollowNamedClauses) {
    for (int version : {26, 27, 31, 32, 33, 34, 36}) {
        SCOPED_TRACE(version);
        PyFrameObject *frame = frame_with(version == 26   ? kClauses26
                                          : version == 36 ? kClauses36
                                                          : kClauses27,
                                          -1, true);
        EXPECT_TRUE(handled(frame, PyExc_KeyError, version));
        EXPECT_TRUE(handled(frame, PyExc_OSError, version));
        EXPECT_FALSE(handled(frame, PyExc_ValueError, version));
        EXPECT_TRUE(handled(frame, PyExc_ValueError, version, false, kBareExceptCounts));
    }
}

TEST_F(Dialects, RecogniseLoopEnds) {
    const std::vector<int> bytecode = {26, 27, 31, 32, 33, 34};
    const struct {
        const char *what;
        Bytes bytes;
        int lasti;
        std::vector<int> exact_versions;
        std::vector<int> lagging_versions;
    } cases[] = {
        {"at FOR_ITER",
         {68, 93, 0, 0},
         1,
         {26, 27, 31, 32, 33, 34, 36},
         {26, 27, 31, 32, 33, 34, 36}},
        {"at GET_ITER", {68, 93, 0, 0}, 0, {}, bytecode},
        {"at a wordcode GET_ITER", {68, 0, 93, 0}, 0, {}, {36}},
        {"inside LOAD_FAST", {124, 0, 0, 93, 0, 0}, 2, {}, bytecode},
        {"an argument of 93", {131, 93, 0, 1}, 0, {}, {}},
        {"prefix 143", {143, 1, 0, 93, 0, 0}, 0, {26, 31}, {26, 31}},
        {"prefix 144", {144, 1, 0, 93, 0, 0}, 0, {32, 33, 34}, {32, 33, 34}},
        {"prefix 145", {145, 1, 0, 93, 0, 0}, 0, {27}, {27}},
        {"before a prefix", {68, 145, 1, 0, 93, 0, 0}, 0, {}, {27}},
        {"YIELD_FROM", {72, 1}, 0, {33, 34, 36}, {33, 34, 36}},
    };
    const handler_search reported = {PyExc_StopIteration, kBareExceptIgnored, false, false};
    for (const auto &test : cases) {
        PyFrameObject *frame = frame_with(test.bytes, test.lasti, false);
        for (bool lags : {false, true}) {
            std::vector<int> versions;
            for (const auto &dialect : kDialects) {
                if (__tracer_exc_handled(frame, reported, dialect_of(dialect.version, lags)))
                    versions.push_back(dialect.version);
                for (PyObject *unwinding : {PyExc_StopIteration, PyExc_IndexError})
                    EXPECT_FALSE(handled(frame, unwinding, dialect.version, lags)) << test.what;
            }
            EXPECT_EQ(versions, lags ? test.lagging_versions : test.exact_versions) << test.what;
        }
    }
}

// Under the sanitizers this also shows that nothing is read out of bounds.
TEST_F(Dialects, DamagedBytecodeEndsTheScan) {
    std::minstd_rand random(1);
    for (int round = 0; round < 600; ++round) {
        Bytes bytes = round % 3 == 0 ? kClauses26 : round % 3 == 1 ? kClauses27 : kClauses36;
        const unsigned char damage[] = {0, 4, 100, 101, 114, 124, 143, 144, 145, 255};
        bytes[random() % bytes.size()] = damage[random() % sizeof damage];
        bytes.resize(bytes.size() - random() % bytes.size());
        PyFrameObject *frame = frame_with(bytes, static_cast<int>(random() % 50), true);
        const handler_search search = {PyExc_ValueError, kBareExceptIgnored, false, false};
        for (const auto &dialect : kDialects)
            EXPECT_FALSE(__tracer_exc_handled(frame, search, dialect_of(dialect.version, true)));
    }
}

TEST_F(Dialects, KnowTheParsersLine) {
    for (auto [version, expected] :
         {std::pair{26, 139}, {27, 139}, {31, 134}, {32, -1}, {33, -1}, {34, -1}, {36, -1}}) {
        python_dialect dialect = dialect_of(version, false);
        for (int line : {0, 134, 139, 140}) {
            EXPECT_EQ(__tracer_exc_filtered_hack("/lib/sre_parse.py", line, dialect),
                      line == expected);
            EXPECT_FALSE(__tracer_exc_filtered_hack("parse.py", line, dialect));
        }
    }
}

} // namespace
