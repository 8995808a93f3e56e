/*
 * Provokes real SQLite failures and builds error objects by hand, then passes both through the
 * translation functions and the validators' HandleSQLError. The fixture writes its tables over a
 * raw sqlite3 handle, closes it and reopens the file through CQXSQL, so the violations arrive the
 * way the statement layer reports them. A translated error is expected to leave two entries in the
 * record: the raw SQL code at level 1, then the translated code at level 0 with the attribute it
 * concerns. The table test at the end needs no database and pins the mapping code by code.
 */
#include "directory/validation/sql_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "directory/objectclass/attributes/be_sql_err.h"
#include "directory/validation/val_base.h"
#include "directory/validation/val_test_util.h"
#include "tests/support/temp_root.h"

namespace {

using qx::test::Entries;
using qx::test::ErrEntry;
using qx::test::OcTestClass;

// A small database whose constraints each fail one way.
class SqlErrorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (root_.path() / "fixture.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        // The single seeded mailbox serves several tests: its CN makes a second 'root' collide in
        // the unique index, its CosID keeps class of service 1 in use, and its number '0' fires
        // the delete trigger. SQLite enforces foreign keys per connection, so the cases that
        // expect 54771 or 54775 need enforcement on in the connection sql_ opens.
        const char* ddl =
            "CREATE TABLE QXCOS (CosID INTEGER PRIMARY KEY, CN TEXT COLLATE NOCASE);"
            "INSERT INTO QXCOS VALUES (1, 'basic');"
            "CREATE TABLE QXMBoxUser (MailboxNum TEXT COLLATE NOCASE NOT NULL, CN TEXT COLLATE NOCASE,"
            " CosID INTEGER, CONSTRAINT QXCOS001 FOREIGN KEY (CosID) REFERENCES QXCOS(CosID));"
            "CREATE UNIQUE INDEX ux_mbox_cn ON QXMBoxUser(CN);"
            "CREATE TRIGGER tr_mbox_root BEFORE DELETE ON QXMBoxUser WHEN old.MailboxNum = '0'"
            " BEGIN SELECT RAISE(ABORT, '99001'); END;"
            "INSERT INTO QXMBoxUser VALUES ('0', 'root', 1);";
        ASSERT_EQ(sqlite3_exec(db, ddl, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path_), 0);
        map_.SetObjectClass(OcTestClass(23));
        // Only the names matter to the expected entries. The values need not match the inserted
        // rows: the foreign key case inserts mailbox 8 while the map still holds 5.
        map_.AddAttribute("usermailboxnum", u"5");
        map_.AddAttribute("cosid", u"9");
        map_.AddAttribute("cn", u"x");
    }

    // Returns the statement's SQL code and leaves the details in err. A null mailbox is how the
    // cases below provoke the NOT NULL failure.
    long Insert(const char16_t* mailbox, const char16_t* cn, int cos, CQXSQLErr& err) {
        CQXSQLStmt st(&sql_, true, 1);
        CQXSQLStmt::CAttrValueList v;
        v.Pushback(u"MailboxNum", mailbox);
        v.Pushback(u"CN", cn);
        v.Pushback(u"CosID", std::int32_t{cos});
        return st.Insert(u"QXMBoxUser", v, &err);
    }

    // Members are destroyed in reverse order, so sql_ goes before the directory that holds its
    // database file.
    qx::testing::TempRoot root_;
    std::string path_;
    CQXSQL sql_;
    CQXBeAttributeMap map_;
};

TEST_F(SqlErrorTest, RealViolationsTranslateWithTheirAttribute) {
    // Mailbox 7 with CN 'root' collides with the seeded row: 54772 becomes 60601, and the
    // attribute stays empty although the map holds cn. A missing class of service 9 becomes 60602
    // and does name cosid.
    struct Case {
        const char* name;
        const char16_t* mailbox;
        const char16_t* cn;
        int cos;
        bool with_map;
        long sql;
        long want;
        const char* attribute;
    } cases[] = {
        {"unique index", u"7", u"root", 1, true, 54772, 60601, ""},
        {"foreign key on a mapped column", u"8", u"eight", 9, true, 54771, 60602, "cosid"},
        {"not null without a map", nullptr, u"nine", 1, false, 54770, 60605, ""},
        {"not null, column the request lacks", nullptr, u"ten", 1, true, 54770, 60605, "usermailboxnum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQXBeSQLErr err;
        // A failed insert adds no row, so the cases do not depend on one another's data.
        ASSERT_EQ(Insert(c.mailbox, c.cn, c.cos, err), c.sql);
        CQXldpErrorStr rec;
        EXPECT_EQ(MapSQLErrorToLdap(err, &rec, c.with_map ? &map_ : nullptr), c.want);
        auto got = Entries(rec);
        ASSERT_EQ(got.size(), 2u);
        // The raw error stays beside the translated entry.
        EXPECT_EQ(got[0].code, c.sql);
        EXPECT_EQ(got[0].level, 1);
        // In the raw entry the attribute field carries text slot 0 of the SQL error, which can be
        // a constraint name and not a directory attribute.
        EXPECT_EQ(got[0].attribute, err.GetText(0));
        EXPECT_EQ(got[1], (ErrEntry{c.want, 0, c.attribute, "", ""}));
    }
}

// The SQL layer reports a foreign key by its name first; the translation still
// finds the attribute of the key's column, and the name stays for the validators.
TEST_F(SqlErrorTest, AForeignKeyIsNamedAndItsColumnFindsTheAttribute) {
    CQXBeSQLErr err;
    ASSERT_EQ(Insert(u"12", u"twelve", 9, err), 54771);
    EXPECT_EQ(err.GetText(0), "QXCOS001");
    EXPECT_EQ(err.GetText(1), "QXMBoxUser");
    EXPECT_EQ(err.GetText(2), "CosID");
    CQXldpErrorStr rec;
    EXPECT_EQ(MapSQLErrorToLdap(err, &rec, &map_), 60602);
    auto got = Entries(rec);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (ErrEntry{54771, 1, "QXCOS001", "QXMBoxUser", "CosID"}));
    EXPECT_EQ(got[1], (ErrEntry{60602, 0, "cosid", "", ""}));

    // A class of service still named by a mailbox: in use, the key and its table named.
    CQXSQLStmt st(&sql_, true, 1);
    CQXSQLStmt::CAttrValueList keys;
    keys.Pushback(u"CosID", std::int32_t{1});
    long rows = 0;
    CQXBeSQLErr used;
    // The seeded mailbox refers to class of service 1, so the same key is now violated from the
    // parent's side: 54775 becomes 60603, where the insert's 54771 gave 60602.
    ASSERT_EQ(st.Delete(u"QXCOS", keys, rows, &used), 54775);
    EXPECT_EQ(used.GetText(0), "QXCOS001");
    EXPECT_EQ(used.GetText(1), "QXMBoxUser");
    CQXldpErrorStr rec2;
    EXPECT_EQ(MapSQLErrorToLdap(used, &rec2, &map_), 60603);
}

TEST_F(SqlErrorTest, AnAttributeErrorOnAnUnmappedColumnBecomes60608) {
    CQXSQLErr err;
    // Slot 0 names a column that no attribute in map_ stands for. With a map given but nothing
    // found, the answer is the general 60608 without a name.
    err.Set(QXldap_SQL_DBInt_eColumnCannotBeNull, {"Nowhere", "QXMBoxUser"});
    CQXldpErrorStr rec;
    EXPECT_EQ(MapSQLErrorToLdap(err, &rec, &map_), 60608);
    EXPECT_EQ(Entries(rec).back(), (ErrEntry{60608, 0, "", "", ""}));
}

TEST_F(SqlErrorTest, ATriggersNumberReachesSlot11) {
    CQXSQLStmt st(&sql_, true, 1);
    CQXSQLStmt::CAttrValueList keys;
    keys.Pushback(u"MailboxNum", u"0");
    long rows = 0;
    CQXBeSQLErr err;
    // The row numbered '0' meets the trigger's WHEN clause. The text given to RAISE arrives as
    // slot 0 under the general code 54776, and the abort leaves the row in place.
    ASSERT_EQ(st.Delete(u"QXMBoxUser", keys, rows, &err), 54776);
    EXPECT_EQ(err.GetText(0), "99001");

    CQXldpErrorStr rec;
    // No class hook is overridden here, so the trigger's number changes nothing and 54776 gets its
    // table translation, 60609.
    CQXBeOcValDb plain(OcTestClass(23), nullptr, &sql_, &rec, nullptr, &map_, &map_, nullptr, false);
    EXPECT_EQ(plain.HandleSQLError(err), 60609);
    EXPECT_EQ(Entries(rec).back(), (ErrEntry{60609, 0, "", "", ""}));

    // Stands in for a class validator: it remembers the number it was handed and answers with a
    // configurable code. The second output text is left alone, which is why the expected entry
    // ends in an empty string.
    struct Own : CQXBeOcValDb {
        using CQXBeOcValDb::CQXBeOcValDb;
        long seen = 0;
        long answer = 60751;
        bool TranslateDBError(long& code, long db_error, std::string& attr, std::string& t1,
                              std::string&) override {
            seen = db_error;
            code = answer;
            attr = "cn";
            t1 = "why";
            return true;
        }
    };
    CQXldpErrorStr rec2;
    Own own(OcTestClass(23), nullptr, &sql_, &rec2, nullptr, &map_, &map_, nullptr, false);
    EXPECT_EQ(own.HandleSQLError(err), 60751);
    EXPECT_EQ(own.seen, 99001);
    auto got = Entries(rec2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, 54776);
    EXPECT_EQ(got[1], (ErrEntry{60751, 0, "cn", "why", ""}));

    // A hook that sets the code to 0 cancels the error at the user level.
    CQXldpErrorStr rec3;
    Own cancel(OcTestClass(23), nullptr, &sql_, &rec3, nullptr, &map_, &map_, nullptr, false);
    cancel.answer = 0;
    EXPECT_EQ(cancel.HandleSQLError(err), 0);
    // One entry remains although the answer is 0, so an empty record cannot be used as the sign of
    // a cancelled error.
    EXPECT_EQ(Entries(rec3).size(), 1u);

    // A number outside 99000..99999 runs no hook.
    CQXSQLErr other;
    other.Set(54776, {"12345"});
    CQXldpErrorStr rec4;
    Own none(OcTestClass(23), nullptr, &sql_, &rec4, nullptr, &map_, &map_, nullptr, false);
    EXPECT_EQ(none.HandleSQLError(other), 60609);
    // The initial 0 in seen survives only if the hook was not called.
    EXPECT_EQ(none.seen, 0);
}

TEST_F(SqlErrorTest, AnOverrideRecordsItsAttributeAndPosition) {
    CQXBeSQLErr err;
    ASSERT_EQ(Insert(u"11", u"eleven", 9, err), 54771);
    // The map alone would already lead to cosid; the override's visible effect is the position,
    // recorded as the text "3".
    err.SetOverride("cosid", 3);
    CQXldpErrorStr rec;
    EXPECT_EQ(MapSQLErrorToLdap(err, &rec, &map_), 60602);
    EXPECT_EQ(Entries(rec).back(), (ErrEntry{60602, 0, "cosid", "3", ""}));
}

TEST(SqlErrorTable, CodesAndTheirTranslations) {
    struct Case {
        long sql;
        long want;
    } cases[] = {{54751, 60608}, {54756, 60608}, {54757, 60608}, {54758, 60608}, {54759, 60606},
                 {54763, 60600}, {54764, 60604}, {54766, 60608}, {54770, 60605}, {54771, 60602},
                 {54772, 60601}, {54773, 60606}, {54774, 60601}, {54775, 60603}, {54776, 60609},
                 {60736, 60736}, {54768, 60610}, {-5, 60610},    {54760, 60610}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // 60736 passes through unchanged, while codes without a translation of their own, such as
        // -5 and 54760, end as 60610.
        EXPECT_EQ(TranslateSQLCode(c.sql, nullptr), c.want);
        CQXSQLErr err;
        err.Set(c.sql, {});
        EXPECT_EQ(MapSQLErrorToLdap(err, nullptr, nullptr), c.want);  // no record: translate only
    }
    // A fresh error has code 0, which translates to 0 and leaves the record untouched.
    CQXSQLErr ok;
    CQXldpErrorStr rec;
    EXPECT_EQ(MapSQLErrorToLdap(ok, &rec, nullptr), 0);
    EXPECT_EQ(rec.Text(), "");
    CQXBeOcValBaseClass base(nullptr, nullptr, nullptr, &rec, nullptr, nullptr, nullptr, false);
    CQXSQLErr e;
    e.Set(54772, {"a", "b"});
    EXPECT_EQ(base.HandleSQLError(e), 54772);  // the base answers the code unchanged
    EXPECT_EQ(rec.Text(), "");
}

}  // namespace
