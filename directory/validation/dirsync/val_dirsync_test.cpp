// The synchronisation validator on a small database: the limits and the SQL translations.
#include "directory/validation/dirsync/val_dirsync.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "directory/validation/val_factory.h"
#include "directory/validation/val_test_util.h"
#include "tests/support/temp_root.h"

namespace {

using qx::test::Entries;
using qx::test::ErrEntry;
using qx::test::OcTestClass;

class ValDirSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (root_.path() / "sync.db").string();
        Exec(
            "CREATE TABLE QXDirSyncServer (ServerID INTEGER PRIMARY KEY, Name TEXT COLLATE NOCASE);"
            "CREATE UNIQUE INDEX XAK1QXDirSyncServer ON QXDirSyncServer(Name);"
            "CREATE TABLE QXDirSyncSchemaProf (SchemaProfID INTEGER PRIMARY KEY,"
            " SrcServerID INTEGER CONSTRAINT QXDirSyncServer REFERENCES QXDirSyncServer(ServerID),"
            " DestServerID INTEGER CONSTRAINT QXDirSyncServer001 REFERENCES QXDirSyncServer(ServerID));"
            "CREATE TABLE QXDirSyncJob (JobID INTEGER PRIMARY KEY, Name TEXT COLLATE NOCASE);"
            "CREATE UNIQUE INDEX XAK1QXDirSyncJob ON QXDirSyncJob(Name);");
        ASSERT_EQ(sql_.InitPath(path_), 0);
    }
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
        sqlite3_free(msg);
        sqlite3_close(db);
    }
    void Rows(const char* table, int from, int to) {
        std::string sql;
        for (int i = from; i < to; ++i)
            sql += std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) + ", 'n" +
                   std::to_string(i) + "'" + (std::string(table) == "QXDirSyncSchemaProf" ? ", NULL" : "") +
                   ");";
        Exec(sql);
    }
    long Add(int index) {
        rec_ = CQXldpErrorStr();
        CQXSQLStmt stmt(&sql_, true, 1);
        CQXBeOcValDirSync v(OcTestClass(index), nullptr, &sql_, &rec_, &stmt, &entry_, &request_, &cached_,
                            false);
        return v.OnBeforeAdd();
    }
    qx::testing::TempRoot root_;
    std::string path_;
    CQXSQL sql_;
    CQXldpErrorStr rec_;
    CQXBeAttributeMap entry_, request_, cached_;
};

TEST_F(ValDirSyncTest, EachTableIsRefusedAtItsLimit) {
    struct Case {
        int index;
        const char* table;
        int limit;
        ErrEntry entry;
    } const kCases[] = {
        {111,
         "QXDirSyncServer",
         6,
         {60648, 0, "dirsyncserverid", "Max Number of External AD connections =5", ""}},
        {113, "QXDirSyncSchemaProf", 50, {60648, 0, "dirsyncschemaprofid", "Max Number of Profiles =50", ""}},
        {114, "QXDirSyncJob", 50, {60648, 0, "dirsyncjobid", "Max Number of Tasks =50", ""}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(Add(c.index), 0) << "an empty table counts 0";
        Rows(c.table, 0, c.limit - 1);
        EXPECT_EQ(Add(c.index), 0) << "one below the limit";
        EXPECT_TRUE(Entries(rec_).empty());
        Rows(c.table, c.limit - 1, c.limit);
        EXPECT_EQ(Add(c.index), 60648);
        EXPECT_EQ(Entries(rec_), std::vector<ErrEntry>{c.entry});
    }
    EXPECT_EQ(Add(112), 0) << "other classes have no limit";
}

TEST_F(ValDirSyncTest, ATableThatCannotBeCountedRefusesTheAdd) {
    Exec("DROP TABLE QXDirSyncJob;");
    EXPECT_NE(Add(114), 0);
    EXPECT_NE(Add(114), 60648);
}

TEST_F(ValDirSyncTest, IntegrityErrorsNameTheirAttribute) {
    struct Case {
        int index;
        long code;
        const char* text1;
        long want;
        const char* attr;
        const char* out1;
    } const kCases[] = {
        {111, 54770, "Name", 60605, "Name", "QXDirSyncServer"},
        {110, 54771, "x", 60600, "dirsyncjobid", "DIRSYNCJOB"},
        {112, 54771, "x", 60600, "dirsyncschemaprofid", "DIRSYNCSCHEMAPROF"},
        {114, 54771, "x", 60600, "dirsyncschemaprofid", "DIRSYNCSCHEMAPROF"},
        {115, 54771, "x", 60600, "dirsyncschemaprofid", "DIRSYNCSCHEMAPROF"},
        {113, 54771, "QXDirSyncServer", 60600, "dirsyncsrcsrvid", "DIRSYNCSERVER"},
        {113, 54771, "QXDirSyncServer001", 60600, "dirsyncdestsrvid", "DIRSYNCSERVER"},
        {113, 54771, "other", 60600, "", "DIRSYNCSERVER"},
        {111, 54771, "x", 60600, "", ""},
        {111, 54772, "XAK1QXDirSyncServer", 60601, "dirsyncservername", ""},
        {113, 54772, "XAK1QXDirSyncSchemaProf", 60601, "dirsyncschemaname", ""},
        {114, 54772, "XAK1QXDirSyncJob", 60601, "dirsyncjobname", ""},
        {112, 54772, "XAK2QXDirSyncEntryMap", 60601, "dirsyncsrcvalues", ""},
        {112, 54772, "XAK1QXDirSyncEntryMap", 60601, "dirsyncdestvalues", ""},
        {112, 54772, "other", 60601, "", ""},
        {111, 54773, "Col", 60606, "Col", "QXDirSyncServer"},
        {111, 54774, "Col", 60601, "Col", "QXDirSyncServer"},
        {111, 54775, "QXDirSyncServer", 60603, "dirsyncsrcsrvid", "DIRSYNCSCHEMAPROF"},
        {111, 54775, "QXDirSyncServer001", 60603, "dirsyncdestsrvid", "DIRSYNCSCHEMAPROF"},
        {111, 54775, "other", 60603, "", "DIRSYNCSCHEMAPROF"},
        {113, 54775, "x", 60603, "dirsyncjobid", "DIRSYNCJOB"},
        {114, 54775, "x", 60603, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.code) + " " + c.text1);
        CQXBeOcValDirSync v(OcTestClass(c.index), nullptr, &sql_, &rec_, nullptr, &entry_, &request_,
                            &cached_, false);
        long code = c.code;
        std::string attr, out1, out2;
        EXPECT_TRUE(v.TranslateSQLError(code, c.text1, "QXDirSyncServer", "", attr, out1, out2));
        EXPECT_EQ(code, c.want);
        EXPECT_EQ(attr, c.attr);
        EXPECT_EQ(out1, c.out1);
    }
    CQXBeOcValDirSync v(OcTestClass(111), nullptr, &sql_, &rec_, nullptr, &entry_, &request_, &cached_,
                        false);
    long code = 54754;
    std::string attr, out1, out2;
    EXPECT_FALSE(v.TranslateSQLError(code, "", "", "", attr, out1, out2)) << "other codes: the generic table";
}

TEST_F(ValDirSyncTest, ARealDuplicateNameNamesTheJobName) {
    Rows("QXDirSyncJob", 1, 2);
    CQXSQLStmt stmt(&sql_, true, 1);
    CQXSQLStmt::CAttrValueList values;
    values.Pushback(u"JobID", std::int32_t{2});
    values.Pushback(u"Name", u"n1");
    CQXSQLErr err;
    ASSERT_NE(stmt.Insert(u"QXDirSyncJob", values, &err), 0);
    CQXBeOcValDirSync v(OcTestClass(114), nullptr, &sql_, &rec_, &stmt, &entry_, &request_, &cached_, false);
    EXPECT_EQ(v.HandleSQLError(err), 60601);
    bool named = false;
    for (const ErrEntry& e : Entries(rec_))
        named = named || (e.code == 60601 && e.attribute == "dirsyncjobname");
    EXPECT_TRUE(named) << rec_.Text();
}

TEST_F(ValDirSyncTest, TheFactoryMakesItForTheSixClasses) {
    ASSERT_EQ(RegisterValDirSync(), 1);
    for (int index = 110; index <= 115; ++index) {
        SCOPED_TRACE(index);
        std::unique_ptr<CQXBeOcValBaseClass> v(CQXBeOcValFactory(
            OcTestClass(index), nullptr, &sql_, &rec_, nullptr, &entry_, &request_, &cached_, true));
        auto* d = dynamic_cast<CQXBeOcValDirSync*>(v.get());
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(d->IsInternal()) << "the factory gives this validator no internal flag";
    }
    RegisterValCreator("CQXBeOcValDirSync", nullptr);
}

}  // namespace
