#include "embedded.h"

#include <filesystem>

bool gCallocFails;

extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void *__wrap_calloc(size_t count, size_t size) {
    return gCallocFails ? nullptr : __real_calloc(count, size);
}

void Embedded::SetUp() {
    std::string pattern = std::filesystem::canonical(testing::TempDir()) / "nolvex-XXXXXX";
    directory = mkdtemp(pattern.data());
    std::filesystem::current_path(directory);
    values_.reset(new_list());
    globals.reset(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    run("__name__ = 'test'\n"
        "import os, sys\n"
        "def write(name, text=''):\n"
        "    with open(name, 'w') as file: file.write(text)\n");
}

void Embedded::TearDown() {
    EXPECT_FALSE(PyErr_Occurred());
    PyErr_Clear();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(directory);
}

void Embedded::run(const std::string &statements) {
    if (!Ref(PyRun_String(statements.c_str(), Py_file_input, globals.get(), globals.get()))) {
        PyErr_Print();
        ADD_FAILURE() << statements;
    }
}

PyObject *Embedded::eval(const std::string &expression) {
    Ref value(PyRun_String(expression.c_str(), Py_eval_input, globals.get(), globals.get()));
    if (!value) {
        PyErr_Print();
        ADD_FAILURE() << expression;
        return Py_None;
    }
    PyList_Append(values_.get(), value.get());
    return value.get();
}

std::string Embedded::text(const std::string &expression) {
    return text_as_string(eval("str(" + expression + ")"));
}

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    Py_NoSiteFlag = 1;
    Py_DontWriteBytecodeFlag = 1;
    Py_Initialize();
    return init_text_constructors() ? RUN_ALL_TESTS() : 1;
}
