// A fixture for tests that run inside an embedded interpreter.
#pragma once

#include "support/dbgcommon.h"

#include <gtest/gtest.h>
#include <string>

// While this is set, calloc fails in the code under test.
extern bool gCallocFails;

// Each test has Python globals and a working directory of its own.
class Embedded : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void run(const std::string &statements);
    // Borrowed; the value lives as long as the test.
    PyObject *eval(const std::string &expression);
    std::string text(const std::string &expression);

    PyCodeObject *code(const std::string &expression) {
        return reinterpret_cast<PyCodeObject *>(eval(expression));
    }

    Ref globals;
    std::string directory;

private:
    Ref values_;
};
