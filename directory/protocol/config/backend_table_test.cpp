/*
 * Tests the back-end table through its public functions and the slots of the records it returns.
 * The table is shared by the whole process, so the fixture empties it before and after each test
 * and resets the settings from which new records take their limits. The unknown type is tried in a
 * death test, since it ends the process.
 */
#include "directory/protocol/config/backend_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "directory/protocol/base/strlist.h"
#include "directory/protocol/config/config_settings.h"

namespace {

class BackendTable : public ::testing::Test {
  protected:
    void SetUp() override {
        backends_close();
        config_settings_reset();
    }
    void TearDown() override { backends_close(); }
};

TEST_F(BackendTable, TheOneTypeRegistersInAnyCase) {
    SdBackend* be = backend_new("tarnmaple-odbc");
    ASSERT_NE(be, nullptr);
    EXPECT_STREQ(be->be_type, "tarnmaple-odbc");
    EXPECT_EQ(be->be_sizelimit, kDefaultSizeLimit);
    EXPECT_EQ(be->be_timelimit, kDefaultTimeLimit);
    EXPECT_EQ(be->be_root_dn, nullptr);
    EXPECT_EQ(be->be_private, nullptr);
    ASSERT_NE(be->be_config, nullptr);
    ASSERT_NE(be->be_init, nullptr);
    EXPECT_EQ(be->be_init(be), 0);
    EXPECT_EQ(be->be_search, nullptr);  // request slots come with the SQL back end
}

TEST_F(BackendTable, GrowthKeepsEarlierRecords) {
    srv_config()->default_size_limit = 11;
    backend_new("TarnMaple-ODBC")->be_readonly = 1;
    backend_new("TarnMaple-ODBC")->be_lastmod = -1;
    EXPECT_EQ(backend_capacity(), 2);
    // The first two records fill the initial capacity of 2, so this call grows the table to 4 and
    // may move it; the earlier records are therefore looked up again by index.
    SdBackend* third = backend_new("TarnMaple-ODBC");
    EXPECT_EQ(backend_capacity(), 4);
    EXPECT_EQ(backend_count(), 3);
    EXPECT_EQ(third, backend_at(2));
    EXPECT_EQ(backend_at(0)->be_readonly, 1);
    EXPECT_EQ(backend_at(1)->be_lastmod, -1);
    EXPECT_EQ(backend_at(0)->be_sizelimit, 11);
    EXPECT_STREQ(backend_at(1)->be_type, "TarnMaple-ODBC");
    EXPECT_EQ(third->be_suffix, nullptr);  // new records start zeroed
    // Index 3 lies within the capacity but past the count.
    EXPECT_EQ(backend_at(3), nullptr);
}

TEST_F(BackendTable, ConfigLinesAreCopiedAndCloseFreesEverything) {
    SdBackend* be = backend_new("TarnMaple-ODBC");
    char k[] = "DataSource", v[] = "qx";
    char* argv[] = {k, v, nullptr};
    EXPECT_EQ(be->be_config(be, "f.conf", 7, 2, argv), 0);
    std::strcpy(v, "zz");  // the reader reuses its buffer
    ASSERT_EQ(be->be_config_lines->size(), 1u);
    EXPECT_EQ((*be->be_config_lines)[0].tokens[1], "qx");
    EXPECT_EQ((*be->be_config_lines)[0].file, "f.conf");
    EXPECT_EQ((*be->be_config_lines)[0].line_number, 7);
    // The text is a heap copy because closing the record frees the suffix list.
    strlist_add(&be->be_suffix, strdup("o=a"));
    backends_close();  // the sanitizer run checks nothing leaks
    EXPECT_EQ(backend_count(), 0);
    EXPECT_EQ(backend_capacity(), 0);
}

// The call runs in a child process and the pattern is matched against its stderr, so the trace
// line has to be written out before the exit.
TEST(BackendTableDeathTest, AnUnknownTypeEndsTheProcess) {
    EXPECT_EXIT(backend_new("ldbm"), ::testing::ExitedWithCode(1), "Unrecognized database type \\(ldbm\\)");
}

}  // namespace
