// Add, modify and delete on the fixture's cached holidays table: one
// transaction each, the database and the client cache equal afterwards, and
// post-commit work only after a commit.
#include <gtest/gtest.h>

#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/validation/val_test_util.h"
#include "platform/cltcache/cltcache.h"

namespace {

using qx::test::Entries;
using qx::test::GenericClass;
using qx::test::GenericMap;

// A holidays handler whose hook registers post-commit work.
class Recording : public CQXBeOcDB {
  public:
    int* ran = nullptr;
    long ExtraOpsBeforeSQLadd_v() override {
        AddPostCommitAction("count", [this] {
            ++*ran;
            return 0L;
        });
        return 0;
    }
};

class WriteTest : public qx::test::GenericTest {
  protected:
    void SetUp() override {
        GenericTest::SetUp();
        request_.SetBackendBase("o=tarn");
    }
    int Add(std::vector<std::pair<const char*, const char*>> attrs, std::string* dn = nullptr,
            int internal = 0) {
        Recording h;
        h.ran = &ran_;
        EXPECT_EQ(h.Init(GenericClass(qx::test::kHoliday), GenericMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpAdd), 0);
        clBeiEntry entry;
        entry.Create();
        for (auto& [type, value] : attrs) entry.ptAddStr(type, value, 1);
        request_.Set(kSlotEntry, &entry);
        std::string out;
        int rc = h.Add(&request_, nullptr, dn ? dn : &out, &rec_, internal);
        entry.Release();
        return rc;
    }
    int Modify(const char* id, const char* name) {
        CQXBeOcDB h;
        EXPECT_EQ(h.Init(GenericClass(qx::test::kHoliday), GenericMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpModify), 0);
        RdnPairList rdn{{"holidayid", id}};
        clBeiEntry replace;
        replace.Create();
        replace.ptAddStr("holidayname", name, 1);
        int rc = h.Modify(&request_, nullptr, &rdn, nullptr, nullptr, &replace, &rec_, 0);
        replace.Release();
        return rc;
    }
    int Delete(const char* id) {
        CQXBeOcDB h;
        EXPECT_EQ(h.Init(GenericClass(qx::test::kHoliday), GenericMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpDelete), 0);
        RdnPairList rdn{{"holidayid", id}};
        return h.Delete(&request_, nullptr, &rdn, &rec_, 0);
    }
    // The cache's rows equal the database's (names in id order).
    std::string Rows(bool cache) {
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(u"HolidayID");
        cols.Pushback(u"Name");
        std::string out;
        CQXSQLResultStr r;
        long rc;
        CQXLdapCacheResult c;
        CQXSQLStmt st(&sql_, true, 0);
        if (cache) {
            rc = GetBeCache()->GetClientCache()->Search(QXLDAPCLTCACHE_QXHolidays, "1=1", cols, c);
            r.BecomeProxyOf(c);
        } else {
            rc = st.Search(u"QXHolidays", cols, nullptr, r, nullptr);
        }
        std::map<std::string, std::string> rows;
        for (; rc == 0; rc = r.NextRow()) {
            std::string id, name;
            r.GetDataStrA(0, id);
            r.GetDataStrA(1, name);
            rows[id] = name;
        }
        for (auto& [id, name] : rows) out += id + ":" + name + ";";
        return out;
    }
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    int ran_ = 0;
};

TEST_F(WriteTest, AddModifyDeleteKeepDatabaseAndCacheEqual) {
    std::string dn;
    ASSERT_EQ(Add({{"holidayid", "9"}, {"holidayname", "Nine"}}, &dn), 0);
    EXPECT_EQ(dn, "holidayid=9,o=tarn");
    EXPECT_EQ(Rows(false), "1:New Year;9:Nine;");
    EXPECT_EQ(Rows(true), Rows(false));
    EXPECT_EQ(ran_, 1) << "post-commit work ran after the commit";

    ASSERT_EQ(Modify("9", "Ninth"), 0);
    EXPECT_EQ(Rows(false), "1:New Year;9:Ninth;");
    EXPECT_EQ(Rows(true), Rows(false));

    ASSERT_EQ(Delete("9"), 0);
    EXPECT_EQ(Rows(false), "1:New Year;");
    EXPECT_EQ(Rows(true), Rows(false));
}

TEST_F(WriteTest, RefusedWritesChangeNothing) {
    const std::string before = Rows(false);
    EXPECT_EQ(Add({{"holidayid", "10"}, {"nosuch", "x"}}), 17);
    EXPECT_EQ(Add({{"holidayid", "11"}, {"holidayname", "New Year"}}), 68) << "the unique name";
    EXPECT_EQ(ran_, 0) << "no post-commit work after a roll-back";
    EXPECT_EQ(Modify("99", "Nobody"), 32) << "a key that matches no row";
    EXPECT_EQ(Delete("99"), 32);
    EXPECT_EQ(Rows(false), before);
    EXPECT_EQ(Rows(true), before);
}

TEST_F(WriteTest, MigrationMarkerIsOnlyForTheServersOwnRequests) {
    EXPECT_EQ(Add({{"holidayid", "12"}, {"holidayname", "Moved"}, {"existingentry", "1"}}), 50);
    EXPECT_EQ(Entries(rec_).back().code, 60651);
    EXPECT_EQ(Rows(false), "1:New Year;");
}

}  // namespace
