#include "embedded.h"

#include "engine/bpops.h"
#include "locations/framenames.h"

#include <malloc.h>

namespace {

class Locations : public Embedded {
protected:
    void SetUp() override {
        Embedded::SetUp();
        files = create_file_ops_data();
        InitCOPathnameTable(table.get(), files);
    }
    void TearDown() override {
        destroy_file_ops_data(files);
        Embedded::TearDown();
    }
    const char *path_of(const std::string &function) {
        return LookupCOPathname(table.get(), code(function + ".__code__"));
    }

    file_ops_data *files;
    std::unique_ptr<COPathnameTable> table = std::make_unique<COPathnameTable>();
};

TEST_F(Locations, SameFile) {
    run("for name in 'a.py a.pyc soft.pyc other.py run runner.py gone.pyc'.split(): write(name)\n"
        "os.symlink('a.py', 'soft.py')\n"
        "os.link('a.py', 'hard.py')\n"
        "os.link('gone.pyc', 'also_gone.pyc')\n");
    const std::tuple<const char *, const char *, int> cases[] = {
        {"/no/m.py", "/no/m.py", 1},  {"/no/m.py", "/no/m.pyc", 1},
        {"/no/M.PY", "/no/M.PYO", 1}, {"/no/m.pyc", "/no/m.py", 0},
        {"/no/m", "/no/mc", 0},       {"/no/m.py", "/no/m.pyw", 0},
        {"run", "runner.py", 0},      {"", "a.py", 0},
        {"a.py", "./a.py", 1},        {"a.py", "hard.py", 1},
        {"soft.py", "a.py", 1},       {"a.py", "other.py", 0},
        {"a.py", "missing.py", 0},    {"gone.py", "also_gone.py", 1},
    };
    for (auto [name1, name2, same] : cases)
        EXPECT_EQ(samefile(files, name1, name2), same) << name1 << " " << name2;
}

TEST_F(Locations, AnInodeCountsOnlyWhileAnEarlierNameStillHasIt) {
    run("write('a'); os.mkdir('sub'); os.symlink('a', 'link'); os.link('a', 'hard')");
    EXPECT_TRUE(samefile(files, "a", "link"));
    run("os.remove('link'); os.chdir('sub')");
    EXPECT_TRUE(samefile(files, "../hard", "link"));

    run("os.remove('../hard'); os.rename('../a', 'b'); write('../a'); os.symlink('b', 'to_b')");
    EXPECT_FALSE(samefile(files, "a", "b"));
    EXPECT_TRUE(samefile(files, "b", "to_b"));
    EXPECT_TRUE(samefile(files, "a", "link"));
}

TEST_F(Locations, StatusIsKeptForGoodAndFailureForAWhile) {
    EXPECT_EQ(__tracer_stat(files, "late"), nullptr);
    run("write('late')");
    EXPECT_EQ(__tracer_stat(files, "late"), nullptr);
    for (int offset : {-3, 5}) {
        HT_SetNumber(&files->not_found, "late", get_seconds() + offset);
        EXPECT_FALSE(is_not_found(files, "late"));
    }
    const struct stat *status = __tracer_stat(files, "late");
    EXPECT_NE(status, nullptr);
    run("os.remove('late')");
    EXPECT_EQ(__tracer_stat(files, "late"), status);
}

TEST_F(Locations, AbsoluteNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"x.py", directory + "/x.py"}, {"./a/../b.py", directory + "/b.py"},
        {"a//b/", directory + "/a/b"}, {"../../../../../../../../../../x.py", "/x.py"},
        {"/a/../b.py", "/a/../b.py"},
    };
    for (const auto &[name, absolute] : cases)
        EXPECT_EQ(get_absname(files, name.c_str()), absolute);

    run("os.mkdir('gone'); os.chdir('gone'); os.rmdir('../gone')");
    EXPECT_EQ(get_absname(files, "new.py"), nullptr);
    run("os.chdir('/')");
    EXPECT_EQ(get_absname(files, "x.py"), directory + "/x.py");
    EXPECT_STREQ(get_absname(files, "new.py"), "/new.py");
    EXPECT_STREQ(get_absname(files, ".."), "/");
}

TEST_F(Locations, FirstPathWinsUnlessForced) {
    run("def outer():\n"
        "    def inner(): return lambda: 0\n"
        "    return inner\n");
    PyCodeObject *outer = code("outer.__code__");
    Py_ssize_t references = Py_REFCNT(outer);
    EXPECT_EQ(RegisterCOPathname(table.get(), outer, "/first", 0), 0);
    EXPECT_EQ(RegisterCOPathname(table.get(), outer, "/second", 0), 0);
    EXPECT_STREQ(path_of("outer()()"), "/first");
    EXPECT_EQ(RegisterCOPathname(table.get(), outer, "/third", 1), 0);
    EXPECT_STREQ(PeekCOPathname(table.get(), code("outer()().__code__")), "/third");
    EXPECT_EQ(Py_REFCNT(outer), references + 1);
}

TEST_F(Locations, EveryFiveThousandthCallDropsUnusedCode) {
    run("def kept(): pass");
    RegisterCOPathname(table.get(), code("kept.__code__"), "/kept", 0);
    for (int i = 0; i < 250; ++i) {
        Ref unused(Py_CompileString("0", "unused", Py_eval_input));
        RegisterCOPathname(table.get(), reinterpret_cast<PyCodeObject *>(unused.get()), "/u", 0);
    }
    for (int calls = 251; calls < 4999; ++calls)
        LookupCOPathname(table.get(), nullptr);
    EXPECT_EQ(PyDict_Size(table->path_dict), 251);
    EXPECT_STREQ(path_of("kept"), "/kept");
    EXPECT_EQ(PyDict_Size(table->path_dict), 1);
}

TEST_F(Locations, GlobalsWalkFindsTheModulesOwnFunctionsDownToTheEighthClass) {
    run("from os.path import join\n"
        "def method(): return eval('lambda self: 0', globals())\n"
        "class Plain:\n"
        "    def own(self): pass\n"
        "bound = type('Hidden', (object,), {'m': method()})().m\n"
        "class Tangled(object): pass\n"
        "for i in range(30): setattr(Tangled, 'self%d' % i, Tangled)\n"
        "chain = [type('C', (object,), {'m': method()}) for i in range(9)]\n"
        "for i in range(8): chain[i].inner = chain[i + 1]\n"
        "first = chain[0]\n");
    EXPECT_EQ(RegisterMatchingCodeValues(table.get(), "/m", globals.get(), 0), 0);
    for (const char *function : {"method", "Plain.own", "bound", "chain[7].m"})
        EXPECT_STREQ(path_of(function), "/m") << function;
    for (const char *function : {"join", "chain[8].m"})
        EXPECT_EQ(path_of(function), nullptr) << function;

    // A class met first near the depth limit is walked again when a shorter way leads to it.
    for (const char *name : {"a", "b", "c", "d", "e", "f"}) {
        run(std::string("chain[8].m = method(); ") + name + " = chain[7]");
        RegisterMatchingCodeValues(table.get(), "/m", globals.get(), 0);
        EXPECT_STREQ(path_of("chain[8].m"), "/m") << name;
        run(std::string("del ") + name);
    }
}

TEST_F(Locations, ContainingClass) {
    run("class Old:\n"
        "    def m(self): pass\n"
        "class New(object):\n"
        "    def m(self): pass\n"
        "    @staticmethod\n"
        "    def s(): pass\n"
        "    class Nested(object):\n"
        "        def m(self): pass\n");
    const std::pair<std::string, const char *> cases[] = {{"Old.m", "Old"},
                                                          {"New.m", "New"},
                                                          {"New.s", nullptr},
                                                          {"New.Nested.m", nullptr},
                                                          {"write", nullptr}};
    for (const auto &[function, name] : cases) {
        Ref found(GetContainingClass(code(function + ".__code__"), globals.get()));
        EXPECT_STREQ(GetPyClassName(found.get()), name) << function;
    }
}

// No reference count shows these records, so the allocator is asked.
TEST_F(Locations, ClearingTheStoreFreesBreakpointsThatWaitToBeReported) {
    auto store = std::make_unique<bp_ops_data>();
    __tracer_init_bp_ops_data(store.get(), table.get());
    PyObject *condition = eval("'x' * 50000");
    text_as_string(condition); // some hosts allocate this text and keep it
    size_t in_use = mallinfo2().uordblks;
    ASSERT_EQ(__tracer_set_break(store.get(), "a.py", 1, 1, 1, condition, 0), 1);
    tracer_bp *fired = line_chain(store.get(), 1);
    fired->deleted = 1;
    __tracer_del_userbp(store.get(), fired);
    __tracer_add_changed_bp(store.get(), fired);
    __tracer_clear_bp_ops_data(store.get(), table.get());
    EXPECT_LT(mallinfo2().uordblks, in_use + 25000);
}

TEST_F(Locations, ChoosesBetweenModuleFileAndCodeFile) {
    run("for name in 'copy edited'.split(): os.mkdir(name)\n"
        "for name, text in ('m.py', 'a'), ('copy/m.py', 'b'), ('edited/m.py', 'cc'):\n"
        "    write(name, text); os.utime(name, (5, 5))\n");
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"'/p/m.py'", "'<string>'", "<string>"},
        {"None", "None", "<string>"},
        {"None", "'M.PYO'", "M.PY"},
        {"'/p/m.pyc'", "None", "/p/m.py"},
        {"'/p/m.pyc'", "'/p/m.py'", "/p/m.py"},
        {"'/new/m.pyc'", "'old/m.py'", "/new/m.py"},
        {"'copy/m.pyc'", "'m.py'", "copy/m.py"},
        {"'copy/m.py'", "'m.py'", "m.py"},
        {"'edited/m.pyc'", "'m.py'", "m.py"},
        {"''", "'m.py'", "m.py"},
        {"None", "'x' * 32000", std::string(32000, 'x')},
        {"None", "'x' * 32001", "<filename too long>"},
    };
    for (const auto &[file, co_filename, chosen] : cases) {
        PyObject *module_globals = eval("{'__file__': " + file + "}");
        EXPECT_EQ(__tracer_get_relative_path(table.get(), module_globals, eval(co_filename)),
                  chosen)
            << file << " " << co_filename;
    }
    EXPECT_FALSE(py_names_equiv("ab", "ab"));
    EXPECT_FALSE(py_names_equiv("m.py", "m.pycc"));
    EXPECT_STREQ(find_basename("a\\b/"), "b/");
}

TEST_F(Locations, ResolvesFilesAndCellsButNoOtherPseudoName) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"m.pyc", directory + "/m.py", true},
        {"<ipython-input-12-3c1e9a>", "<ipython-input-12>", true},
        {"<ipython-input-7>", "<ipython-input-7>", true},
        {"<stdin>", directory + "/<stdin>", false},
    };
    for (const auto &[name, full, is_registered] : cases) {
        run("frame = eval(compile('sys._getframe()', '" + name + "', 'eval'))");
        PyFrameObject *frame = as_frame(eval("frame"));
        PyCodeObject *co = frame->f_code;
        const char *expected = is_registered ? full.c_str() : nullptr;
        EXPECT_STREQ(__resolve_module_full_path(table.get(), nullptr, co->co_filename, co),
                     expected);
        EXPECT_STREQ(LookupCOPathname(table.get(), co), expected);
        EXPECT_EQ(__tracer_get_full_path(table.get(), frame), full);
    }
}

} // namespace
