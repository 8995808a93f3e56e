// The synchronisation library on a small database: profiles and their keys,
// links replacing former ones, unlinks, and injected failures.
#include "platform/dirsync/qxdirsync.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/sql/qxsql.h"
#include "tests/support/temp_root.h"

namespace {

// Runs the library against a temporary SQLite file that is created anew for each test. SetUp
// builds the two tables through plain sqlite3, then opens the same file as a CQXSQL and registers
// it with the library. Link goes through the whole public path from create_sync to destroy_sync,
// while Links reads the table directly, so results are checked without the calls under test. The
// database and the fault hook are process-wide, which is why TearDown resets both.
class SyncLib : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (root_.path() / "sync.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        // Profile 7 has both keys, profile 8 has an empty source key, and there is no profile 9;
        // the tests rely on all three.
        ASSERT_EQ(sqlite3_exec(
                      db,
                      "CREATE TABLE QXDirSyncSchemaProf (SchemaProfID INTEGER PRIMARY KEY,"
                      " SourceKey TEXT, TargetKey TEXT);"
                      "INSERT INTO QXDirSyncSchemaProf VALUES (7, 'objectGUID', 'userid'), (8, '', 'userid');"
                      "CREATE TABLE QXDirSyncEntryMap (EntryMapID INTEGER PRIMARY KEY, SchemaProfID INTEGER,"
                      " SourceValues TEXT, DestValues TEXT);",
                      nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path_), 0);
        qxsync_set_database(&sql_);
    }
    void TearDown() override {
        // The library only borrows sql_, which dies with the fixture, so the pointer must be
        // withdrawn first.
        qxsync_set_database(nullptr);
        qxsync_set_fault_hook(nullptr);
    }
    // Gives the links as "source=target;" pairs sorted by source, so the expected text does not
    // depend on insertion order. An empty table gives "".
    std::string Links() {
        CQXSQLStmt st(&sql_, true, 0);
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(u"SourceValues");
        cols.Pushback(u"DestValues");
        CQXSQLResultStr r;
        std::string out;
        for (long rc = st.Search(u"QXDirSyncEntryMap", cols, nullptr, false, u"SourceValues", r, nullptr);
             rc == 0; rc = r.NextRow()) {
            std::string a, b;
            r.GetDataStrA(0, a);
            r.GetDataStrA(1, b);
            out += a + "=" + b + ";";
        }
        return out;
    }
    // The caller owns the returned array and frees it with clear_raw_vals; the local attrs can go
    // because the array is a deep copy.
    static QXsyncAttrib* One(const char* name, const char* value) {
        QXsyncAttrs attrs;
        QXsyncAttr a;
        a.set_name(name);
        a.add_val(value);
        attrs.push_back(a);
        return attrs.get_raw_vals();
    }
    long Link(const char* src, const char* dst) {
        QXsyncHandle* h = nullptr;
        long rc = create_sync(&h, "database::profile=7;entry_map=NULL");
        if (rc != 0) return rc;
        QXsyncAttrib* s = One("objectGUID", src);
        // Spelt differently from the profile's "userid" so that every link also exercises the
        // caseless match of key names.
        QXsyncAttrib* t = One("UserID", dst);
        rc = qxsync_link(h, s, t, 1);
        QXsyncAttrs::clear_raw_vals(s);
        QXsyncAttrs::clear_raw_vals(t);
        destroy_sync(h);
        return rc;
    }

    // Members are destroyed in reverse order, so sql_ goes before the temporary root that holds
    // its file.
    qx::testing::TempRoot root_;
    std::string path_;
    CQXSQL sql_;
};

TEST_F(SyncLib, AProfileGivesItsKeysAndAnUnknownOneIsRefused) {
    QXsyncHandle* h = nullptr;
    ASSERT_EQ(create_sync(&h, "database::profile=7;entry_map=NULL"), 0);
    std::vector<std::string> names;
    ASSERT_EQ(get_source_key(h, &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"objectGUID"});
    ASSERT_EQ(get_target_key(h, &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"userid"});
    destroy_sync(h);
    // The first has no row, the second has no number, and the last two lack the prefix. h still
    // holds the old, freed address on entry, so the null check proves that create_sync resets it.
    for (const char* config : {"database::profile=9;entry_map=NULL", "database::profile=x", "other", ""}) {
        EXPECT_NE(create_sync(&h, config), 0) << config;
        EXPECT_EQ(h, nullptr);
    }
    ASSERT_EQ(create_sync(&h, "database::profile=8;entry_map=NULL"), 0);
    EXPECT_EQ(get_source_key(h, &names), kSyncENoKey) << "a profile without a source key";
    destroy_sync(h);
}

TEST_F(SyncLib, ALinkReplacesTheFormerLinksOfBothEntriesAndAnUnlinkRemovesIt) {
    ASSERT_EQ(Link("guid-a", "USER1"), 0);
    ASSERT_EQ(Link("guid-b", "USER2"), 0);
    EXPECT_EQ(Links(), "guid-a=USER1;guid-b=USER2;");
    // Both entries are already linked, each to another partner, so one call has to remove two rows
    // and leave one.
    ASSERT_EQ(Link("guid-a", "USER2"), 0);
    EXPECT_EQ(Links(), "guid-a=USER2;");
    QXsyncHandle* h = nullptr;
    ASSERT_EQ(create_sync(&h, "database::profile=7;entry_map=NULL"), 0);
    QXsyncAttrib* s = One("objectguid", "guid-a");
    EXPECT_EQ(qxsync_unlink(h, s, 1), 0);
    EXPECT_EQ(qxsync_unlink(h, s, 1), 0) << "nothing left to unlink";
    QXsyncAttrs::clear_raw_vals(s);
    // The value is linkable but the attribute is not the source key, so the refusal depends on the
    // name alone.
    QXsyncAttrib* wrong = One("cn", "guid-a");
    EXPECT_EQ(qxsync_unlink(h, wrong, 1), kSyncEBadArgument) << "not the profile's key";
    QXsyncAttrs::clear_raw_vals(wrong);
    destroy_sync(h);
    EXPECT_EQ(Links(), "");
    // A hostile value is only a value.
    ASSERT_EQ(Link("x'); DROP TABLE QXDirSyncEntryMap; --", "USER3"), 0);
    EXPECT_EQ(Links(), "x'); DROP TABLE QXDirSyncEntryMap; --=USER3;");
}

TEST_F(SyncLib, InjectedFailuresAndNoDatabase) {
    for (const char* call : {"create_sync", "qxsync_link"}) {
        // Static, so the lambda can use it without a capture; a capturing lambda would not convert
        // to the plain function pointer the hook requires.
        static std::string failing;
        failing = call;
        qxsync_set_fault_hook([](const char* c) -> long { return failing == c ? 99 : 0; });
        // In the second round create_sync gets 0 from the hook and 99 comes from qxsync_link,
        // before it touches the table; hence the empty Links() below.
        EXPECT_EQ(Link("guid-f", "USERF"), 99) << call;
    }
    qxsync_set_fault_hook(nullptr);
    EXPECT_EQ(Links(), "");
    qxsync_set_database(nullptr);
    QXsyncHandle* h = nullptr;
    EXPECT_EQ(create_sync(&h, "database::profile=7;entry_map=NULL"), kSyncENoDatabase);
}

}  // namespace
