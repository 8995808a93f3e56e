/*
 * Checks registration, growth, selection, the root checks, closing and the two registration
 * failures that end the process. The table, the settings and the factory are process-wide, so the
 * fixture resets them around its tests and installs recording back ends, whose objects the tests
 * reach through RecordingBackEnd::Of. The death tests do without the fixture and set up the
 * factory themselves where they need to.
 */
#include "directory/protocol/backends/backend_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "directory/protocol/backends/backend_adapters.h"
#include "directory/protocol/backends/backend_object.h"
#include "directory/protocol/backends/recording_backend.h"
#include "directory/protocol/base/strlist.h"
#include "directory/protocol/ber/ber.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "tests/support/temp_root.h"

namespace {

class BackendTable : public ::testing::Test {
  protected:
    qx::testing::TempRoot root_;  // the back ends' shared data lives under a root
    void SetUp() override {
        // The table outlives a single test, so it is emptied before the settings and the factory
        // are set for the next one.
        backends_close();
        config_settings_reset();
        SetBackEndFactory(RecordingBackEndFactory);
    }
    void TearDown() override {
        backends_close();
        SetBackEndFactory(nullptr);
    }
};

TEST_F(BackendTable, TheOneTypeRegistersInAnyCaseWithEverySlotFilled) {
    // The spelling differs from kSdBackendType only in case; be_type must keep the caller's
    // spelling, not the constant's.
    SdBackend* be = backend_new("tarnmaple-odbc");
    ASSERT_NE(be, nullptr);
    EXPECT_STREQ(be->be_type, "tarnmaple-odbc");
    EXPECT_EQ(be->be_sizelimit, kDefaultSizeLimit);
    EXPECT_EQ(be->be_timelimit, kDefaultTimeLimit);
    EXPECT_EQ(be->be_root_dn, nullptr);
    EXPECT_EQ(be->be_root_pw, nullptr);
    ASSERT_NE(RecordingBackEnd::Of(be), nullptr);
    EXPECT_EQ(RecordingBackEnd::Of(be)->GetBackendRecord(), be);
    EXPECT_EQ(be->be_bind, &be_bind);
    EXPECT_EQ(be->be_unbind, &be_unbind);
    EXPECT_EQ(be->be_search, &be_search);
    EXPECT_EQ(be->be_compare, &be_compare);
    EXPECT_EQ(be->be_modify, &be_modify);
    EXPECT_EQ(be->be_modrdn, &be_modrdn);
    EXPECT_EQ(be->be_add, &be_add);
    EXPECT_EQ(be->be_delete, &be_delete);
    EXPECT_EQ(be->be_abandon, &be_abandon);
    EXPECT_EQ(be->be_config, &be_config);
    EXPECT_EQ(be->be_init, &be_init);
    EXPECT_EQ(be->be_close, &be_close);
}

TEST_F(BackendTable, TheStandInIsTheDefaultBackEnd) {
    SetBackEndFactory(nullptr);
    SdBackend* be = backend_new("TarnMaple-ODBC");
    ASSERT_NE(be->be_private, nullptr);
    EXPECT_EQ(RecordingBackEnd::Of(be), nullptr);
    EXPECT_EQ(be->be_init(be), 0);
}

TEST_F(BackendTable, GrowthKeepsEarlierRecords) {
    // Must come before the first backend_new, since each record copies the limit when it is
    // created.
    srv_config()->default_size_limit = 11;
    // The two marks, 1 here and -1 on the next record, show later that the contents survived the
    // move. Each returned pointer is used at once and not kept, because growth can make it stale.
    backend_new("TarnMaple-ODBC")->be_readonly = 1;
    backend_new("TarnMaple-ODBC")->be_lastmod = -1;
    EXPECT_EQ(backend_capacity(), 2);
    // Count 2 equals capacity 2, so this call grows the table by kBackendTableGrowth to 4 before
    // it appends.
    SdBackend* third = backend_new("TarnMaple-ODBC");
    EXPECT_EQ(backend_capacity(), 4);
    EXPECT_EQ(backend_count(), 3);
    EXPECT_EQ(third, backend_at(2));
    EXPECT_EQ(backend_at(0)->be_readonly, 1);
    EXPECT_EQ(backend_at(1)->be_lastmod, -1);
    EXPECT_EQ(backend_at(0)->be_sizelimit, 11);
    EXPECT_STREQ(backend_at(1)->be_type, "TarnMaple-ODBC");
    EXPECT_NE(backend_at(0)->be_private, backend_at(1)->be_private);
    // The records moved; their objects follow them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(backend_at(i)->be_private->GetBackendRecord(), backend_at(i));
    EXPECT_EQ(third->be_suffix, nullptr);  // new records start zeroed
    // Index 3 lies inside the capacity of 4 but past the count of 3, so the count is the bound.
    EXPECT_EQ(backend_at(3), nullptr);
}

TEST_F(BackendTable, SelectionNeedsExactlyOneRecordAndFillsOnlyAnEmptyBase) {
    char* base = nullptr;
    // The table is still empty here, and a count of 0 is refused just like a count of 2 below.
    EXPECT_EQ(backend_select("cn=a", &base), nullptr);
    SdBackend* be = backend_new("TarnMaple-ODBC");
    char* given = strdup("o=given");
    base = given;
    EXPECT_EQ(backend_select("cn=a", &base), be);
    // Compares the pointers, not the texts: the caller's own block must come back, and the test
    // still frees it.
    EXPECT_EQ(base, given);  // a base that is there stays
    std::free(given);
    EXPECT_EQ(backend_select(nullptr, nullptr), be);
    base = strdup("");
    EXPECT_EQ(backend_select("cn=a", &base), be);  // an empty base is replaced (the sanitizer run
    std::free(base);                               // checks the empty text was freed)
    // The second record makes the choice ambiguous, so selection returns null before it touches
    // the base.
    backend_new("TarnMaple-ODBC");
    base = nullptr;
    EXPECT_EQ(backend_select("cn=a", &base), nullptr);
    EXPECT_EQ(base, nullptr);
}

TEST_F(BackendTable, RootTestsAnswerZeroUnlessARootIsSet) {
    SdBackend* be = backend_new("TarnMaple-ODBC");
    // The length of 3 leaves out the terminating zero, as the check compares bv_len with strlen of
    // the stored password.
    berval pw{3, const_cast<char*>("abc")};
    EXPECT_EQ(backend_is_root(be, "cn=root"), 0);
    EXPECT_EQ(backend_is_root_pw(be, "cn=root", &pw), 0);
    be->be_root_dn = strdup("cn=Root");
    EXPECT_EQ(backend_is_root(be, "CN=root"), 1);
    EXPECT_EQ(backend_is_root(be, nullptr), 0);
    // The DN matches by now, so this 0 comes from the null password alone.
    EXPECT_EQ(backend_is_root_pw(be, "cn=root", &pw), 0);  // no password set
    be->be_root_pw = strdup("abc");
    EXPECT_EQ(backend_is_root_pw(be, "cn=root", &pw), 1);
    // The first three octets equal the password, so only the length test, 4 against 3, refuses it.
    berval longer{4, const_cast<char*>("abcd")};
    EXPECT_EQ(backend_is_root_pw(be, "cn=root", &longer), 0);
    berval shorter{2, const_cast<char*>("ab")};
    EXPECT_EQ(backend_is_root_pw(be, "cn=root", &shorter), 0);
    EXPECT_EQ(backend_is_root_pw(be, "cn=other", &pw), 0);
}

TEST_F(BackendTable, CloseClosesEveryObjectAndFreesEveryText) {
    SdBackend* be = backend_new("TarnMaple-ODBC");
    // The texts come from strdup because closing the record frees them; a string literal here
    // would break that.
    strlist_add(&be->be_suffix, strdup("o=a"));
    be->be_root_dn = strdup("cn=root");
    RecordingBackEnd* rec = RecordingBackEnd::Of(be);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(RecordingBackEnd::Last(), rec);
    EXPECT_EQ(be->be_close(be), 0);
    EXPECT_EQ(RecordingBackEnd::Last(), nullptr);  // deleted with the record's close
    EXPECT_EQ(be->be_private, nullptr);
    EXPECT_EQ(be->be_suffix, nullptr);
    EXPECT_EQ(be->be_root_dn, nullptr);
    EXPECT_EQ(be->be_type, nullptr);
    // The slot itself stays filled after a close, so it can be called again; backends_close below
    // does so once more.
    EXPECT_EQ(be->be_close(be), 0);  // once more: nothing left to do
    backends_close();                // the sanitizer run checks nothing leaks
    EXPECT_EQ(backend_count(), 0);
    EXPECT_EQ(backend_capacity(), 0);
}

TEST(BackendTableDeathTest, AnUnknownTypeEndsTheProcess) {
    // The statement runs in a child process, so the exit does not end the test run and the
    // parent's table stays as it was. The pattern is matched against the child's error output, and
    // its parentheses are escaped because it is a regular expression.
    EXPECT_EXIT(backend_new("ldbm"), ::testing::ExitedWithCode(1), "Unrecognized database type \\(ldbm\\)");
}

TEST(BackendTableDeathTest, ABackEndThatCannotBeCreatedEndsTheProcess) {
    // The type is right this time; the null from the factory makes registration return 0, which
    // leads to the same message and exit code.
    SetBackEndFactory([](SdBackend*) -> clBackEnd* { return nullptr; });
    EXPECT_EXIT(backend_new("TarnMaple-ODBC"), ::testing::ExitedWithCode(1),
                "Unrecognized database type \\(TarnMaple-ODBC\\)");
    // The factory was set in the parent process and no TearDown runs here, so it has to be put
    // back by hand.
    SetBackEndFactory(nullptr);
}

}  // namespace
