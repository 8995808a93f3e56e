/*
 * Checks the client cache against a real SQLite database file that holds the same five tables. The
 * fixture creates the file, opens it through CQXSQL and keeps a cache next to it; each test first
 * loads the cache where it needs rows. The same search is then run on both sides, and both answers
 * are turned into sorted rows of three texts, so that they can be compared directly. Further tests
 * cover the answer codes, results that stay open over later changes, and searches running beside a
 * writer.
 */
#include "platform/cltcache/cltcache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

using Rows = std::vector<std::vector<std::u16string>>;

// The five tables, each with an integer or text key and two more columns.
struct TableDef {
    const char16_t* name;
    const char16_t* key;
    bool text_key;
    const char16_t* c1;
    const char16_t* c2;
};
// Rows stand in the order of the cache's table numbers, because one index "t" picks both the
// definition here and the table in the cache calls. Only KWASDN has a text key.
const TableDef kDefs[kCltCacheTableCount] = {
    {u"KWASDN", u"ASDN", true, u"CustID", u"Description"},
    {u"QXCustProf", u"CustID", false, u"Name", u"ntwrkbdcstnum"},
    {u"QXMonitor", u"MonitorID", false, u"Name", u"Value"},
    {u"QXHolidays", u"HolidayID", false, u"CustID", u"Name"},
    {u"KWFeature", u"FeatureID", false, u"Name", u"Enabled"},
};

class CltCacheTest : public ::testing::Test {
  protected:
    // The file is written through plain sqlite3 and closed before CQXSQL opens it. Three tables
    // stay empty, so Load also meets tables without rows, and the NULL description of 5550101
    // tests that nulls are carried over.
    void SetUp() override {
        std::string path = (root_.path() / "db.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const char* ddl =
            "CREATE TABLE KWASDN (ASDN VARCHAR(32) COLLATE NOCASE PRIMARY KEY, CustID INTEGER,"
            " Description VARCHAR(64) COLLATE NOCASE);"
            "CREATE TABLE QXCustProf (CustID INTEGER PRIMARY KEY, Name VARCHAR(64) COLLATE NOCASE,"
            " ntwrkbdcstnum VARCHAR(16) COLLATE NOCASE);"
            "CREATE TABLE QXMonitor (MonitorID INTEGER PRIMARY KEY, Name VARCHAR(64) COLLATE NOCASE,"
            " Value VARCHAR(64) COLLATE NOCASE);"
            "CREATE TABLE QXHolidays (HolidayID INTEGER PRIMARY KEY, CustID INTEGER,"
            " Name VARCHAR(64) COLLATE NOCASE);"
            "CREATE TABLE KWFeature (FeatureID INTEGER PRIMARY KEY, Name VARCHAR(64) COLLATE NOCASE,"
            " Enabled INTEGER);"
            "INSERT INTO KWASDN VALUES ('5550100', 1, 'first'), ('5550101', 1, NULL);"
            "INSERT INTO QXCustProf VALUES (1, 'Acme', '9');";
        ASSERT_EQ(sqlite3_exec(db, ddl, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path), 0);
    }

    static CQXSQLStmt::CAttrList Columns(int t) {
        CQXSQLStmt::CAttrList c;
        c.Pushback(kDefs[t].key);
        c.Pushback(kDefs[t].c1);
        c.Pushback(kDefs[t].c2);
        return c;
    }

    // "rc" is the answer of the search that opened "from": 0 means the cursor already stands on
    // the first row, and anything else gives no rows. The proxy takes over the cursor, so "from"
    // can be read this way once. The guard ends the loop should NextRow keep returning 0.
    static Rows Read(CQXSQLResult& from, long rc) {
        CQXSQLResultStr r;
        r.BecomeProxyOf(from);
        Rows rows;
        for (int guard = 0; rc == 0 && guard < 10000; ++guard, rc = r.NextRow()) {
            std::vector<std::u16string> row(3);
            for (int i = 0; i < 3; ++i)
                if (r.GetDataStr(i, row[i]) == QXldap_SQL_eNullData) row[i] = u"<null>";
            rows.push_back(row);
        }
        // The searches ask for no order, so rows are sorted before two lists are compared.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    Rows FromDb(int t, const char* where) {
        CQXSQLStmt st(&sql_, true, 0);
        CQXSQLResult res;
        std::u16string w = where ? qx::text::FromUtf8(where) : u"";
        long rc = st.Search(kDefs[t].name, Columns(t), where ? w.c_str() : nullptr, res, nullptr);
        return Read(res, rc);
    }

    // A failed search and one without a match both give an empty list here. A test that must tell
    // them apart passes "answer".
    Rows FromCache(int t, const char* where, unsigned* answer = nullptr) {
        CQXLdapCacheResult res;
        unsigned rc = cache_.Search(t, where, Columns(t), res);
        if (answer) *answer = rc;
        return Read(res, rc == 0 ? 0 : QXldap_SQL_eNoData);
    }

    qx::testing::TempRoot root_;
    CQXSQL sql_;
    Cldapcltcache cache_;
};

TEST_F(CltCacheTest, LoadCopiesEveryTableAndSearchesAnswer0Or7) {
    CQXSQLStmt st(&sql_, true, 0);
    ASSERT_EQ(cache_.Load(&st, true), 0u);
    for (int t = 0; t < kCltCacheTableCount; ++t) EXPECT_EQ(FromCache(t, nullptr), FromDb(t, nullptr)) << t;
    unsigned answer = 99;
    Rows hit = FromCache(0, "(KWASDN.ASDN = '5550100')", &answer);
    EXPECT_EQ(answer, 0u);
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0][2], u"first");
    FromCache(0, "(KWASDN.ASDN = '0000')", &answer);
    EXPECT_EQ(answer, 7u);
    // Text compares without regard to case, as in the database.
    EXPECT_EQ(FromCache(1, "(QXCustProf.Name = 'ACME')").size(), 1u);
    // A value that would end its literal stays a value.
    FromCache(0, "(KWASDN.ASDN = '1'' OR ''1''=''1')", &answer);
    EXPECT_EQ(answer, 7u);
    // An unknown column has to be a failure and not 7: on a failure the caller reads the database,
    // while 7 would be taken as "no such row".
    FromCache(0, "(NoSuchColumn = 1)", &answer);
    EXPECT_NE(answer, 0u);
    EXPECT_NE(answer, 7u);
}

TEST_F(CltCacheTest, WritesBeforeLoadAnswer3AndMissingRowsAnswer4) {
    CQXSQLStmt::CAttrValueList v;
    v.Pushback(u"ASDN", u"1");
    // Starts at 5 so that the later check for 0 proves that Delete sets it.
    long rows = 5;
    EXPECT_EQ(cache_.Add(0, v), kCltCacheNotLoaded);
    EXPECT_EQ(cache_.Delete(0, v, rows), kCltCacheNotLoaded);
    EXPECT_EQ(cache_.Add(9, v), kCltCacheBadTable);
    CQXSQLStmt st(&sql_, true, 0);
    ASSERT_EQ(cache_.Load(&st, true), 0u);
    EXPECT_EQ(cache_.Delete(0, v, rows), kCltCacheNoRow);
    EXPECT_EQ(rows, 0);
    CQXSQLStmt::CAttrValueList nv;
    nv.Pushback(u"Description", u"x");
    EXPECT_EQ(cache_.Update(0, nv, v), kCltCacheNoRow);
}

// Random adds, updates, deletes and searches on all five tables: the cache
// agrees with the database after every step and after every refresh.
TEST_F(CltCacheTest, AgreesWithTheDatabaseUnderRandomChanges) {
    CQXSQLStmt db(&sql_, true, 0);
    ASSERT_EQ(cache_.Load(&db, true), 0u);
    // The fixed seed gives the same steps on each run, so a failing step number can be reproduced.
    std::mt19937 rng(1234);
    // Key 7 is the text 5557 in KWASDN and the number 7 in the other tables.
    auto key = [&](int t, int k) {
        return kDefs[t].text_key ? qx::text::FromUtf8("555" + std::to_string(k)) : qx::text::FormatInt(k);
    };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const int t = static_cast<int>(rng() % kCltCacheTableCount);
        // With just 12 keys per table, inserts often meet an existing key, and updates and deletes
        // both hit and miss.
        const int k = static_cast<int>(rng() % 12);
        CQXSQLStmt::CAttrValueList keys;
        keys.Pushback(kDefs[t].key, key(t, k).c_str());
        CQXSQLStmt::CAttrValueList values;
        values.Pushback(kDefs[t].c1, qx::text::FormatInt(rng() % 3).c_str());
        // In about one step of four the third column is left out: an insert then stores NULL there
        // and an update leaves the old value.
        if (rng() % 4)
            values.Pushback(kDefs[t].c2, qx::text::FromUtf8("v" + std::to_string(rng() % 5)).c_str());
        switch (rng() % 5) {
            case 0:
            case 1: {
                CQXSQLStmt::CAttrValueList row = keys;
                for (int i = 0; i < values.Count(); ++i)
                    row.Pushback(values.At(i).name.c_str(), values.At(i).text.c_str());
                // The database refuses a duplicate key, but the copy has no primary key and would
                // accept it. The cache therefore gets the row only after the database took it.
                if (db.Insert(kDefs[t].name, row, nullptr) == 0) {
                    EXPECT_EQ(cache_.Add(t, row), 0u);
                }
                break;
            }
            case 2: {
                long rows = 0;
                // Modify takes keys, then values; the cache's Update takes values, then keys.
                if (db.Modify(kDefs[t].name, keys, values, rows, nullptr) == 0) {
                    EXPECT_EQ(cache_.Update(t, values, keys), 0u);
                }
                break;
            }
            case 3: {
                long rows = 0, cached = 0;
                long rc = db.Delete(kDefs[t].name, keys, rows, nullptr);
                // Unlike the other writes, the delete goes to the cache whatever the database
                // said, so a delete that matches nothing is compared too.
                unsigned crc = cache_.Delete(t, keys, cached);
                EXPECT_EQ(rc == 0 ? 0u : kCltCacheNoRow, crc);
                EXPECT_EQ(rows, cached);
                break;
            }
            default: {
                std::u16string cond;
                CQXSQLStmt::FormatValue(kDefs[t].text_key ? kSqlTypeVarChar : kSqlTypeInteger, key(t, k),
                                        false, true, cond);
                std::string where = "(" + qx::text::ToUtf8(kDefs[t].name) + "." +
                                    qx::text::ToUtf8(kDefs[t].key) + " = " + qx::text::ToUtf8(cond) + ")";
                EXPECT_EQ(FromCache(t, where.c_str()), FromDb(t, where.c_str()));
                break;
            }
        }
        EXPECT_EQ(FromCache(t, nullptr), FromDb(t, nullptr));
        // True at steps 49, 99 and on to 399, eight times in all.
        if (step % 50 == 49) {
            // A change the cache never saw, then a refresh.
            CQXSQLStmt::CAttrValueList row;
            // Keys from 149 upwards lie outside the random range of 0 to 11 and differ at each
            // refresh, so this insert cannot collide.
            row.Pushback(kDefs[t].key, key(t, 100 + step).c_str());
            ASSERT_EQ(db.Insert(kDefs[t].name, row, nullptr), 0);
            // The difference must show before the refresh, or the equality after it would prove
            // nothing.
            EXPECT_NE(FromCache(t, nullptr), FromDb(t, nullptr));
            EXPECT_EQ(cache_.Refresh(t, &db), 0u);
            EXPECT_EQ(FromCache(t, nullptr), FromDb(t, nullptr));
        }
    }
}

// A result reads the copy it was opened on, whatever changes and searches come
// after it, also once its rows went to a proxy and the result itself is gone.
TEST_F(CltCacheTest, AnOpenResultOutlivesLaterChanges) {
    CQXSQLStmt db(&sql_, true, 0);
    ASSERT_EQ(cache_.Load(&db, true), 0u);
    // Two results are opened on the same contents: "kept" stays as it is, while "res" hands its
    // rows to the proxy and is destroyed before the delete.
    CQXLdapCacheResult kept;
    ASSERT_EQ(cache_.Search(0, nullptr, Columns(0), kept), 0u);
    CQXSQLResultStr proxy;
    {
        CQXLdapCacheResult res;
        ASSERT_EQ(cache_.Search(0, nullptr, Columns(0), res), 0u);
        proxy.BecomeProxyOf(res);
    }
    long rows = 0;
    CQXSQLStmt::CAttrValueList keys;
    keys.Pushback(u"ASDN", u"5550100");
    ASSERT_EQ(cache_.Delete(0, keys, rows), 0u);
    // The next search renews this thread's reader copy under both.
    for (int i = 0; i < 2 * kCltCacheReaders; ++i)
        EXPECT_EQ(FromCache(0, nullptr), (Rows{{u"5550101", u"1", u"<null>"}}));
    EXPECT_EQ(Read(kept, 0), (Rows{{u"5550100", u"1", u"first"}, {u"5550101", u"1", u"<null>"}}));
    Rows seen;
    // The proxy already stands on the first row, so the loop reads before it calls NextRow. The
    // limit of 10 stops a cursor that would not end.
    for (long rc = 0; rc == 0 && seen.size() < 10; rc = proxy.NextRow()) {
        std::u16string v;
        ASSERT_EQ(proxy.GetDataStr(0, v), 0);
        seen.push_back({v});
    }
    EXPECT_EQ(seen, (Rows{{u"5550100"}, {u"5550101"}}));
}

// Four threads search for a loaded row that the writer never touches, so any answer but 0 is an
// error. The writer adds the keys 90 to 9199 to the cache alone, and each addition outdates the
// reader copies while searches run.
TEST_F(CltCacheTest, ConcurrentSearchersAndAWriterStayConsistent) {
    CQXSQLStmt db(&sql_, true, 0);
    ASSERT_EQ(cache_.Load(&db, true), 0u);
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CQXLdapCacheResult res;
                unsigned rc = cache_.Search(0, "(KWASDN.ASDN = '5550100')", Columns(0), res);
                if (rc != 0) ++bad;
            }
        });
    for (int i = 0; i < 200; ++i) {
        CQXSQLStmt::CAttrValueList row;
        row.Pushback(u"ASDN", qx::text::FromUtf8("9" + std::to_string(i)).c_str());
        EXPECT_EQ(cache_.Add(0, row), 0u);
    }
    // The threads use "bad" and the fixture by reference, so they must end before the count is
    // read and the test returns.
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
