// The dialing-translation defaults and outcalling validators as tables.
#include <gtest/gtest.h>

#include "directory/validation/dialplan/dialplan_fixture.h"
#include "directory/validation/val_factory.h"

namespace {

using qx::test::ErrEntry;

// Tests build a validator with Make from a request text and an entry text, call its hooks
// directly, and compare both the returned code and the entries written. The returned code and the
// code inside an entry are different numbers: a prefix clash returns 60690 while its entry carries
// 60622 or 60624.
class DialTranTest : public qx::test::DialPlanTest {
  protected:
    // The base set-up runs first, since the statements below change tables that must already
    // exist.
    void SetUp() override {
        DialPlanTest::SetUp();
        // Plants the numbers the cases collide with: localpfx=9 begins mailbox 912, dttpfx3=55
        // begins mailbox 5512, and the AMIS prefix 8 begins both longdistancepfx=81 and
        // dttpfx1=83. Location 1 is named Home because an expected mailbox clash carries that
        // name.
        Exec(
            "UPDATE QXMsgLocation SET LocationName = 'Home' WHERE Location = 1;"
            "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, MailboxID) VALUES "
            "(randomblob(16), 1, 1, '912', 8, 40), (randomblob(16), 1, 1, '5512', 8, 41);"
            "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '8')");
    }
    // Keeps the level 0 entries in the order they were written, so comparing the result with a
    // table row also checks the order of the reports.
    std::vector<ErrEntry> UserErrors() {
        std::vector<ErrEntry> out;
        for (const auto& e : Errors())
            if (e.level == 0) out.push_back(e);
        return out;
    }
};

TEST_F(DialTranTest, NumberTypeAndPrefixRules) {
    struct Case {
        const char* name;
        const char* request;
        const char* entry;
        // The codes wanted from OnBeforeAdd and OnAfterAdd. The number type is refused before the
        // add; prefix clashes and a missing dialtranid show up only after it.
        long before, after;
        std::vector<ErrEntry> entries;
    } cases[] = {
        {"type 3", "unknowndntype=3", "dialtranid=1", 60692, 0, {{60606, 0, "unknowndntype", "", ""}}},
        {"type 6", "unknowndntype=6", "dialtranid=1", 0, 0, {}},
        {"no type", "", "dialtranid=1", 0, 0, {}},
        {"local prefix meets a mailbox",
         "localpfx=9",
         "dialtranid=1",
         0,
         60690,
         {{60622, 0, "localpfx", "912", "Home"}}},
        {"long distance meets the amis prefix",
         "longdistancepfx=81",
         "dialtranid=1",
         0,
         60690,
         {{60624, 0, "longdistancepfx", "8", "Prime"}}},
        {"empty long distance is skipped", "longdistancepfx=", "dialtranid=1", 0, 0, {}},
        {"no dialtranid", "intnlpfx=00", "", 0, 60690, {{60605, 0, "dialtranid", "", ""}}},
        {"international apart", "intnlpfx=00", "dialtranid=1", 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new validator for each row: the exact comparison of entries below holds only if
        // nothing is left over from the row before.
        auto v = Make<CQXBeOcValDialTranDefaults>(29, c.request, c.entry);
        EXPECT_EQ(v->OnBeforeAdd(), c.before);
        // Called even when OnBeforeAdd has refused. For type 3 it must return 0 and add no second
        // entry, because the entries of both calls are compared together.
        EXPECT_EQ(v->OnAfterAdd(), c.after);
        EXPECT_EQ(UserErrors(), c.entries);
    }
}

TEST_F(DialTranTest, SecondDefaultsRowIsAnExistingEntry) {
    auto v = Make<CQXBeOcValDialTranDefaults>(29, "", "dialtranid=1");
    // This row takes CustID 1, so the insert below repeats a primary key.
    Exec("INSERT INTO QXDialTranDefaults (CustID) VALUES (1)");
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrValueList row;
    row.Pushback(u"CustID", std::int32_t{1});
    CQXBeSQLErr err;
    // An assertion rather than an expectation, since HandleSQLError has nothing to translate
    // unless the insert failed and filled err.
    ASSERT_EQ(st.Insert(u"QXDialTranDefaults", row, &err), QXldap_SQL_DBInt_ePrimaryKeyNotUnique);
    EXPECT_EQ(v->HandleSQLError(err), 60601);
    EXPECT_EQ(UserErrors().back(), (ErrEntry{60601, 0, "customerid", "", ""}));
}

// The prefix length limit is fixed from both sides, 12345 passing and 123456 failing. A dial code
// without its prefix is reported once per code, and a prefix that is present but empty adds a
// second entry of its own, 60605, after the 60740.
TEST_F(DialTranTest, OutcallingRules) {
    struct Case {
        const char* name;
        const char* request;
        const char* entry;
        long want;
        std::vector<ErrEntry> entries;
    } cases[] = {
        {"no outcallingid", "dttpfx1=7", "", 60697, {{60605, 0, "outcallingid", "", ""}}},
        {"dial code without prefix",
         "dttdialcode2=1",
         "outcallingid=1",
         60690,
         {{60740, 0, "dttdialcode2", "", ""}}},
        {"dial code with an empty prefix",
         "dttdialcode2=1;dttpfx2=",
         "outcallingid=1",
         60690,
         {{60740, 0, "dttdialcode2", "", ""}, {60605, 0, "dttpfx2", "", ""}}},
        {"every missing prefix is reported",
         "dttdialcode1=1;dttdialcode4=2",
         "outcallingid=1",
         60690,
         {{60740, 0, "dttdialcode1", "", ""}, {60740, 0, "dttdialcode4", "", ""}}},
        {"empty dial code needs no prefix", "dttdialcode2=", "outcallingid=1", 0, {}},
        {"letters", "dttpfx1=9a", "outcallingid=1", 60692, {{60606, 0, "dttpfx1", "", ""}}},
        {"six digits", "dttpfx1=123456", "outcallingid=1", 60692, {{60606, 0, "dttpfx1", "", ""}}},
        {"five digits", "dttpfx1=12345", "outcallingid=1", 0, {}},
        {"prefix begins a mailbox",
         "dttpfx3=55",
         "outcallingid=1",
         60692,
         {{60622, 0, "outcallingid", "5512", "Home"}}},
        {"prefix meets the amis prefix",
         "dttpfx1=83",
         "outcallingid=1",
         60690,
         {{60624, 0, "dttpfx1", "8", "Prime"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = Make<CQXBeOcValOutcalling>(73, c.request, c.entry);
        EXPECT_EQ(v->OnBeforeModify(), c.want);
        EXPECT_EQ(UserErrors(), c.entries);
    }
}

// Samples of the trigger numbers and the columns each one names. The order of the names counts:
// 99012 gives prefix 1 before 4, while 99020 gives 2 before 1.
TEST_F(DialTranTest, OutcallingTriggersNameTheirColumns) {
    auto v = Make<CQXBeOcValOutcalling>(73, "", "outcallingid=1");
    struct T {
        long number;
        long want;
        const char* attr;
        const char* t1;
        const char* t2;
    } cases[] = {
        {99000, 60741, "DTTPfx1", "DTTPfx2", ""},
        {99009, 60741, "DTTPfx4", "DTTPfx5", ""},
        {99012, 60742, "DTTPfx1", "DTTPfx4", ""},
        {99020, 60742, "DTTPfx2", "DTTPfx1", ""},
        {99029, 60742, "DTTPfx5", "DTTPfx4", ""},
        {99030, 60746, "DTTEconomyStartTime", "DTTBusDayStartTime", ""},
        {99036, 60745, "FPStaleTime", "DTTBusyRetryLimit", "DTTBusyRetryIntvl"},
        {99041, 60743, "FPStaleTime", "FPTxErrRetryLimit", "FPTxErrRetryIntvl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // Set again for each row, because the translation overwrites the code it is given.
        long code = 54776;
        std::string attr, o1, o2;
        EXPECT_TRUE(v->TranslateDBError(code, c.number, attr, o1, o2));
        EXPECT_EQ(code, c.want);
        EXPECT_EQ(attr, c.attr);
        EXPECT_EQ(o1, c.t1);
        EXPECT_EQ(o2, c.t2);
    }
    // 99042 is one past the highest number in the table; an unknown trigger must return false and
    // leave the code as it was.
    long code = 54776;
    std::string attr, o1, o2;
    EXPECT_FALSE(v->TranslateDBError(code, 99042, attr, o1, o2));
    EXPECT_EQ(code, 54776);
}

// For 60742 the first name is the prefix that begins the other: '12' in Prefix3 and '123' in
// Prefix2 give DTTPfx3, then DTTPfx2.
TEST_F(DialTranTest, TheDatabaseRefusesPrefixPairsAndTimesWithTheNumbersNamed) {
    // The prefixes are QXPrefixes' columns; the validator names them as the profile's.
    struct T {
        const char* table;
        const char* set;
        long want;
        ErrEntry entry;
    } cases[] = {
        {"QXPrefixes", "Prefix1 = '12', Prefix4 = '123'", 60742, {60742, 0, "DTTPfx1", "DTTPfx4", ""}},
        {"QXPrefixes", "Prefix2 = '123', Prefix3 = '12'", 60742, {60742, 0, "DTTPfx3", "DTTPfx2", ""}},
        {"QXPrefixes", "Prefix4 = '7', Prefix5 = '7'", 60741, {60741, 0, "DTTPfx4", "DTTPfx5", ""}},
        {"QXDTTDelivery",
         "FPStaleTime = 10, FPTxErrRetryLimit = 3, FPTxErrRetryIntvl = 5",
         60743,
         {60743, 0, "FPStaleTime", "FPTxErrRetryLimit", "FPTxErrRetryIntvl"}},
        {"QXDTTDelivery",
         "DTTBusDayStartTime = 480, DTTEconomyStartTime = 60",
         60746,
         {60746, 0, "DTTEconomyStartTime", "DTTBusDayStartTime", ""}},
        {"QXFaxDelivery",
         "DTFStaleTime = 10, DTFBusyRetryLimit = 3, DTFBusyRetryIntvl = 5",
         60744,
         {60744, 0, "DTFStaleTime", "DTFBusyRetryLimit", "DTFBusyRetryIntvl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        auto v = Make<CQXBeOcValOutcalling>(73, "", "outcallingid=1");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        // The plain connection shows that the database itself refuses the change. The failed
        // update leaves the row as it was, so the second attempt below meets the same state.
        EXPECT_NE(sqlite3_exec(db, (std::string("UPDATE ") + c.table + " SET " + c.set).c_str(), nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        // The same change through the SQL classes, translated by the validator.
        CQXSQLStmt st(&sql_, true, 0);
        CQXSQLStmt::CAttrValueList keys, values;
        keys.Pushback(u"CustID", std::int32_t{1});
        std::string set = c.set;
        // Splits the SET text into column and value. In "Prefix1 = '12', Prefix4 = '123'" the
        // comma is at 14, so the first item is "Prefix1 = '12'" and the next starts at 16. Without
        // a further comma, start jumps to the end and the loop stops.
        for (std::size_t start = 0; start < set.size();) {
            std::size_t comma = set.find(", ", start);
            std::string item =
                set.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            std::size_t eq = item.find(" = ");
            std::string value = item.substr(eq + 3);
            // The quotes belong to the SQL text, not to the value: '12' becomes 12, while 480
            // passes unchanged. The table holds no empty value, which front() relies on.
            if (value.front() == '\'') value = value.substr(1, value.size() - 2);
            values.Pushback(qx::text::FromUtf8(item.substr(0, eq)).c_str(),
                            qx::text::FromUtf8(value).c_str());
            start = comma == std::string::npos ? set.size() : comma + 2;
        }
        long rows = 0;
        CQXBeSQLErr err;
        ASSERT_EQ(st.Modify(qx::text::FromUtf8(c.table).c_str(), keys, values, rows, &err),
                  QXldap_SQL_DBInt_eUserDefinedException);
        EXPECT_EQ(v->HandleSQLError(err), c.want);
        EXPECT_EQ(UserErrors().back(), c.entry);
    }
}

TEST_F(DialTranTest, TheLocationLimitIsTrigger99007) {
    // Fills the table up to exactly 30000 rows, counting those already there, so the insert below
    // is the first one too many.
    Exec(
        "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 30200) "
        "INSERT INTO QXMsgLocation (Location, ServerId) SELECT i, 3 FROM n LIMIT 30000 - "
        "(SELECT COUNT(*) FROM QXMsgLocation)");
    auto v = Make<CQXBeOcValNetwLocation>(67, "", "");
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrValueList row;
    // Above the highest generated number, 30200, so the insert cannot fail on a duplicate key
    // instead of the limit.
    row.Pushback(u"Location", std::int32_t{99999});
    row.Pushback(u"ServerId", std::int32_t{3});
    CQXBeSQLErr err;
    ASSERT_EQ(st.Insert(u"QXMsgLocation", row, &err), QXldap_SQL_DBInt_eUserDefinedException);
    EXPECT_EQ(v->HandleSQLError(err), 60648);
}

TEST_F(DialTranTest, FactoryMakesTheFourValidators) {
    // Registration comes before the factory calls, which can only make classes they have been told
    // of.
    RegisterDialPlanValidators();
    CQXldpErrorStr err;
    CQXBeAttributeMap e, r, c;
    CQXSQLStmt st(&sql_, true, 0);
    for (int index : {23, 29, 67, 73}) {
        SCOPED_TRACE(index);
        // The pointer owns the validator and ends with each turn, before the statement, maps and
        // error list it was given.
        std::unique_ptr<CQXBeOcValBaseClass> v(CQXBeOcValFactory(
            qx::test::NumberingClass(index), qx::test::NumberingMap(), &sql_, &err, &st, &e, &r, &c, true));
        ASSERT_NE(v, nullptr);
        // A validator of some other family would also be non-null, so the type is checked as well.
        EXPECT_NE(dynamic_cast<CQXBeOcValDialPlanBase*>(v.get()), nullptr);
    }
}

}  // namespace
