#include "embedded.h"

#include "platform/symbols.h"
#include "platform/threadstate.h"
#include "support/dprintf.h"
#include "support/hashtables.h"

#include <set>

namespace {

TEST(HashTable, GrowsFourFoldAndKeepsEveryKey) {
    for (int32_t key_type : {kStringKeys, kIntKeys, kPointerKeys}) {
        HT_HashTable table;
        HT_InitHashTable(&table, key_type);
        auto key = [](int i) { return "\xe9" + std::to_string(i) + std::string(8, '\0'); };
        for (int i = 1; i <= 200; ++i) {
            ASSERT_TRUE(HT_SetNumber(&table, key(i).data(), i));
            EXPECT_EQ(table.num_buckets, i < 12 ? 4U : i < 48 ? 16U : i < 192 ? 64U : 256U);
        }
        for (int i = 1; i <= 200; ++i) {
            int is_new = -1;
            EXPECT_EQ(HT_Number(table.create_proc(&table, key(i).data(), &is_new)), i);
            EXPECT_EQ(is_new, 0);
        }
        EXPECT_EQ(HT_Find(&table, key(201).data()), nullptr);

        std::multiset<intptr_t> seen;
        HT_HashSearch search;
        for (auto *entry = HT_FirstHashEntry(&table, &search); entry;
             entry = HT_NextHashEntry(&search)) {
            seen.insert(HT_Number(entry));
            HT_DeleteHashEntry(entry);
        }
        EXPECT_EQ(seen.size(), 200U);
        EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), 200U);
        EXPECT_EQ(table.num_entries, 0U);
        HT_DeleteHashTable(&table);
    }
}

// The order of get_file_breaks and get_threads follows from the buckets.
TEST(HashTable, PutsKeysIntoTheirBuckets) {
    HT_HashTable table;
    auto bucket = [&](const void *key) {
        return HT_FindOrCreate(&table, key)->bucket - table.buckets;
    };
    HT_InitHashTable(&table, kStringKeys);
    EXPECT_EQ(bucket(""), 0);
    EXPECT_EQ(bucket("ab"), (97 * 9 + 98) & 3);
    HT_DeleteHashTable(&table);

    HT_InitHashTable(&table, kIntKeys);
    for (auto [line, sum] : {std::pair{1, 1}, {7, 7}, {200, -56}, {0x0102, 3}})
        EXPECT_EQ(bucket(&line), (sum * 1103515245LL >> 28) & 3) << line;
    HT_DeleteHashTable(&table);
}

TEST(HashTable, SurvivesAFailedGrowthAndRefusesUseOnceDeleted) {
    HT_HashTable table;
    HT_InitHashTable(&table, kIntKeys);
    gCallocFails = true;
    for (int i = 0; i < 20; ++i)
        HT_FindOrCreate(&table, &i)->value = malloc(1);
    gCallocFails = false;
    EXPECT_EQ(table.num_buckets, 4U);
    int key = 20;
    HT_DeallocHashEntry(HT_FindOrCreate(&table, &key));
    EXPECT_EQ(table.num_buckets, 16U);
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(HT_Find(&table, &i), nullptr);

    HT_DeallocHashTable(&table);
    int is_new = 7;
    EXPECT_EQ(HT_Find(&table, &key), nullptr);
    EXPECT_EQ(table.create_proc(&table, &key, &is_new), nullptr);
    EXPECT_EQ(is_new, 7);
}

TEST(HashTable, DescribesItsChains) {
    HT_HashTable table;
    HT_InitHashTable(&table, kStringKeys);
    EXPECT_TRUE(ends_with(Block<char>(HT_HashStats(&table)).get(), "entry: 0.0"));
    for (const char *key : {"a", "e", "b"})
        HT_FindOrCreate(&table, key);
    Block<char> stats(HT_HashStats(&table));
    EXPECT_TRUE(starts_with(stats.get(), "3 entries in table, 4 buckets\n"
                                         "number of buckets with 0 entries: 2\n"
                                         "number of buckets with 1 entries: 1\n"
                                         "number of buckets with 2 entries: 1\n"));
    EXPECT_TRUE(ends_with(stats.get(), "number of buckets with 10 or more entries: 0\n"
                                       "average search distance for entry: 1.3"));
    HT_DeleteHashTable(&table);
}

class Log : public Embedded {
protected:
    void SetUp() override {
        Embedded::SetUp();
        run("class Log(list):\n"
            "    broken = False\n"
            "    def write(self, text):\n"
            "        if self.broken: raise IOError()\n"
            "        self.append(text)\n"
            "    def flush(self): self.append('|')\n"
            "log = Log()\n");
        set_dprintf_file(eval("log"));
    }
    void TearDown() override {
        set_dprintf_file(Py_None);
        Embedded::TearDown();
    }
    std::string written() {
        return text("''.join(log)");
    }
};

TEST_F(Log, WritesEnabledCategoriesUnlessItIsBeingWritten) {
    for (uint32_t mask = 1; mask <= 0x20; mask *= 2)
        do_dprintf(mask, "%s%d", "mask ", static_cast<int>(mask));
    TracingSuspended once;
    do_dprintf(kLogEngine, "in the trace function");
    TracingSuspended twice;
    do_dprintf(kLogEngine, "in the log");
    EXPECT_EQ(written(), "mask 4|mask 16|in the trace function|");
}

TEST_F(Log, AFailedWriteIsFlushedAndLeavesTheErrorStateAlone) {
    run("log.broken = True");
    do_dprintf(kLogEngine, "lost");
    EXPECT_FALSE(PyErr_Occurred());
    PyErr_SetNone(PyExc_KeyError);
    do_dprintf(kLogEngine, "lost");
    EXPECT_EQ(PyErr_Occurred(), PyExc_KeyError);
    PyErr_Clear();
    EXPECT_EQ(written(), "||");
}

TEST_F(Log, MakesArgumentsPrintable) {
    EXPECT_STREQ(dprint_check_str(nullptr), "(NULL)");
    EXPECT_STREQ(dprint_check_str("\xc3\xa9"), kTextIsUnicode ? "(non-ascii string)" : "\xc3\xa9");
    EXPECT_STREQ(dprint_check_pystr(nullptr), "(NULL PyObject*)");
    EXPECT_STREQ(dprint_check_pystr(eval("'text'")), "text");
    EXPECT_STREQ(dprint_check_pystr(eval(kTextIsUnicode ? "b'x'" : "u'x'")),
                 "(non-PyString PyObject*)");
    if (kTextIsUnicode) {
        PyObject *surrogate = eval("'\\udc80'");
        PyErr_SetNone(PyExc_KeyError);
        EXPECT_STREQ(dprint_check_pystr(surrogate), "(NULL)");
        EXPECT_EQ(PyErr_Occurred(), PyExc_KeyError);
        PyErr_Clear();
    }
}

TEST_F(Log, PrintsThePendingExceptionAndLeavesItPending) {
    run("def fail(): raise SystemExit('bye')\n"
        "try: fail()\n"
        "except SystemExit: info = sys.exc_info()\n");
    auto part = [&](const char *name) { return hold(eval(name)).release(); };
    PyErr_Restore(part("info[0]"), part("info[1]"), part("info[2]"));
    DLOGEXCEPTION();
    EXPECT_EQ(PyErr_Occurred(), PyExc_SystemExit);
    PyErr_Clear();

    EXPECT_TRUE(starts_with(written(), "EXCEPTION IN DEBUG TRACER:\n|Traceback")) << written();
    EXPECT_TRUE(ends_with(written(), "in fail\nSystemExit: bye\n")) << written();

    PyErr_SetNone(eval("type('Own', (Exception,), {'__module__': 'm'})"));
    log_and_clear_error();
    EXPECT_TRUE(ends_with(written(), "|m.Own\n")) << written();
}

using Helpers = Embedded;

TEST_F(Helpers, FindFunctionsByName) {
    EXPECT_EQ(lookup_python_function("PyErr_Clear"), reinterpret_cast<void *>(PyErr_Clear));
    EXPECT_EQ(lookup_python_function("PyNo_SuchFunction"), nullptr);

    EXPECT_EQ(Ref(get_module_fct("os", "getcwd")).get(), eval("os.getcwd"));
    const std::tuple<const char *, const char *, PyObject *> failures[] = {
        {"os", "sep", nullptr},
        {"os", "missing", PyExc_AttributeError},
        {"no_such_module", "f", PyExc_ImportError}};
    for (auto [module, name, error] : failures) {
        EXPECT_EQ(get_module_fct(module, name), nullptr);
        EXPECT_TRUE(error ? PyErr_ExceptionMatches(error) : !PyErr_Occurred()) << name;
        PyErr_Clear();
    }
}

TEST_F(Helpers, ConvertText) {
    PyObject *accented = eval(kTextIsUnicode ? "'\\xe9'" : "'\\xc3\\xa9'");
    EXPECT_STREQ(Block<char>(_pystring_to_c_string_copy(accented)).get(), "\xc3\xa9");
    EXPECT_EQ(_pystring_to_c_string_copy(Py_None), nullptr);
    EXPECT_EQ(!PyErr_Occurred(), kTextIsUnicode);
    PyErr_Clear();
}

} // namespace
