// Test fixture of the table-mapped handler: a small schema map (a class whose
// one naming attribute keys a main table, a side table of values with a
// paired pair and a fixed kind column, and the holidays class on a cached
// table) and a database with the five cached tables and a client cache. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/protocol/backends/bei_filter.h"
#include "platform/sql/qxsql.h"
#include "tests/support/temp_root.h"

namespace qx::test {

// Filter nodes kept alive for one test; texts point into "texts_".
class Nodes {
  public:
    SdFilter* Ava(ber_tag_t choice, const char* type, const char* value) {
        SdFilter* f = New(choice);
        f->ava.type = Text(type);
        f->ava.value.bv_val = Text(value);
        f->ava.value.bv_len = std::strlen(value);
        return f;
    }
    SdFilter* Present(const char* type) {
        SdFilter* f = New(kFilterPresent);
        f->present_type = Text(type);
        return f;
    }
    SdFilter* Sub(const char* type, const char* initial, std::vector<const char*> any, const char* final) {
        SdFilter* f = New(kFilterSubstrings);
        f->sub.type = Text(type);
        f->sub.initial = initial ? Text(initial) : nullptr;
        if (!any.empty()) {
            arrays_.emplace_back();
            for (const char* a : any) arrays_.back().push_back(Text(a));
            arrays_.back().push_back(nullptr);
            f->sub.any = arrays_.back().data();
        }
        f->sub.final = final ? Text(final) : nullptr;
        return f;
    }
    SdFilter* Set(ber_tag_t choice, std::vector<SdFilter*> children) {
        SdFilter* f = New(choice);
        for (std::size_t i = 0; i + 1 < children.size(); ++i) children[i]->next = children[i + 1];
        f->first_child = children.empty() ? nullptr : children[0];
        return f;
    }

  private:
    SdFilter* New(ber_tag_t choice) {
        nodes_.emplace_back();
        SdFilter* f = &nodes_.back();
        *f = SdFilter{};
        f->choice = choice;
        return f;
    }
    char* Text(const char* s) {
        texts_.emplace_back(s);
        return texts_.back().data();
    }
    std::deque<SdFilter> nodes_;
    std::deque<std::string> texts_;
    std::deque<std::vector<char*>> arrays_;
};

inline constexpr int kFixBase = 9;
inline constexpr int kFix = 10;
inline constexpr int kHoliday = 47;

inline std::string GenericSchemaSource() {
    std::string s =
        "table 1 QXFix\n"
        "table 2 QXFixVal\n"
        "table 3 QXHolidays\n"
        "table 4 API\n"
        "table 5 QXCustProf\n";
    // The catalogue's rows are table-mapped classes (55 a registry one), the rest reserved.
    auto catalogued = [](int i) {
        static const int kRows[] = {2,   25,  26,  30,  31,  66,  67,  68,  69,  73,  74,
                                    76,  77,  78,  83,  85,  94,  98,  104, 105, 108, 110,
                                    111, 114, 115, 116, 117, 124, 125, 126, 128};
        for (int r : kRows)
            if (r == i) return true;
        return false;
    };
    for (int i = 0; i <= 130; ++i) {
        if (i == kFixBase) {
            s += "class 9 FIXBASE kind=2 rights=FFFF\n"
                 "attr fixname table=1 column=Name\n"
                 "attr fixsyntax table=1 column=CustProf constraint=\"I:4:\"\n"
                 "attr fixval table=2 column=Val constraint=\"C:fixid:::Kind='V'\"\n"
                 "attr fixtag table=2 column=Val constraint=\"C:fixid:::Kind='T'\"\n"
                 "attr fixa table=2 column=A constraint=\"C:fixid:\"\n"
                 "attr fixb table=2 column=B constraint=\"C:fixid:\"\n"
                 "attr fixnokey table=2 column=Val constraint=\"C:fixmissing:\"\n"
                 "attr fixapi table=4 column=Computed\n"
                 "attr fixpwd table=1 column=Pwd\n"
                 "attr fixpwdkey table=1 column=PwdKey\n"
                 "attr fixpwdver table=1 column=PwdVer\n"
                 "attr lang1grt table=1 column=Lang1Grt\n"
                 "attr custprofid table=1 column=CustProf\n"
                 "attr existingentry\n";
        } else if (i == kFix) {
            s += "class 10 FIX kind=2 deletable rights=FFFF super=FIXBASE\n"
                 "attr fixid table=1 column=FixID\n";
        } else if (i == kHoliday) {
            s += "class 47 HOLIDAY kind=2 deletable rights=FFFF super=FIXBASE\n"
                 "attr holidayid table=3 column=HolidayID\n"
                 "attr holidayname table=3 column=Name rights=FFFF\n"
                 "attr holidaycust table=3 column=CustID rights=FFFF\n"
                 "attr holidayprof table=5 column=CustID constraint=\"I:holidaycust:\" rights=FFFF\n"
                 "naming HOLIDAY holidayid\n";
        } else if (catalogued(i)) {
            s += "class " + std::to_string(i) + " CAT" + std::to_string(i) + " kind=2 rights=FFFF\n";
        } else if (i == 55) {
            s += "class 55 REG55 kind=4 rights=FFFF\n";
        } else {
            s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
        }
    }
    return s;
}

inline CQXldapSchemaMap* GenericMap() {
    static MapFile* file = [] {
        auto* f = new MapFile();
        f->Write(Compile(GenericSchemaSource()));
        return f;
    }();
    static CQXldapSchemaMap* map = new CQXldapSchemaMap();
    (void)file;
    EXPECT_TRUE(CQXldapSchemaMap::IsLoaded()) << CQXldapSchemaMap::LoadStatus().message();
    return map;
}

inline const tSchemaMapClass* GenericClass(int index) {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(GenericMap()->GetClassByIndex(index, &cls), 0) << index;
    return cls;
}

inline const char* kGenericDdl =
    "CREATE TABLE QXFix (FixID INTEGER PRIMARY KEY, Name TEXT COLLATE NOCASE UNIQUE, Pwd BLOB,"
    " PwdKey INTEGER, PwdVer INTEGER, Lang1Grt BLOB, CustProf INTEGER);"
    "CREATE TABLE QXFixVal (FixID INTEGER NOT NULL REFERENCES QXFix(FixID), Val TEXT COLLATE NOCASE,"
    " A TEXT COLLATE NOCASE, B TEXT COLLATE NOCASE, Kind TEXT COLLATE NOCASE);"
    "CREATE UNIQUE INDEX ux_fixval ON QXFixVal(FixID, Val, Kind);"
    "CREATE TABLE QXMboxUser (UserID BLOB, IsAdministrator INTEGER, MailboxID INTEGER, CustID INTEGER,"
    " UserType INTEGER, szFolderName BLOB, SpokenNamePath BLOB);"
    "CREATE TABLE KWASDN (ASDN TEXT PRIMARY KEY);"
    "CREATE TABLE QXCustProf (CustID INTEGER PRIMARY KEY);"
    "CREATE TABLE QXMonitor (MonitorID INTEGER PRIMARY KEY);"
    "CREATE TABLE KWFeature (FeatureID INTEGER PRIMARY KEY);"
    "CREATE TABLE QXHolidays (HolidayID INTEGER PRIMARY KEY, CustID INTEGER,"
    " HolidayDate VARCHAR(16) COLLATE NOCASE, Name VARCHAR(64) COLLATE NOCASE UNIQUE);"
    "INSERT INTO QXFix (FixID, Name) VALUES (1, 'one'), (2, 'two');"
    "INSERT INTO QXHolidays VALUES (1, 1, '20260101', 'New Year');"
    "INSERT INTO QXCustProf VALUES (1);";

// A database in a fresh root, the map loaded and a loaded client cache.
class GenericTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GenericMap();
        path_ = (root_.path() / "generic.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        int rc = sqlite3_exec(db, kGenericDdl, nullptr, nullptr, &msg);
        std::string why = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << why;
        ASSERT_EQ(sql_.InitPath(path_), 0);
        CQXBeCache::Destroy();
        CQXBeCacheStart start;
        start.use_client_cache = true;
        CQXBeCache::Init(&sql_, &start);  // the local server is absent here: only the client cache counts
        ASSERT_NE(GetBeCache(), nullptr);
        ASSERT_TRUE(GetBeCache()->ClientCacheLoaded());
    }
    void TearDown() override { CQXBeCache::Destroy(); }

    // Rows of "sql" counted on the database itself.
    int Count(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* s = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    }

    qx::testing::TempRoot root_;
    std::string path_;
    CQXSQL sql_;
};

}  // namespace qx::test
