// The address book's shared helpers: the dialing rule, the pattern fix and the
// two lookups on a small SQLite database.
#include "directory/objectclass/generic/oc_ab.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "directory/objectclass/oc_test_util.h"
#include "platform/sql/qxsql.h"
#include "tests/support/temp_root.h"

namespace {

// Checks four static helpers of CQXBeOcAb by tables of cases, each case naming its input, the
// expected return code and the expected output texts. The first two tests need no database: they
// cover the choice of a dialing mode from two dial plans and the in-place rewrite of a LIKE
// pattern. The other tests share a fixture that builds a small SQLite file, closes it and reopens
// it through CQXSQL, so that the lookups run real statements. Outputs start from a marker value,
// which shows whether a helper wrote to them or left them alone.
TEST(AbSelectDialingAddress, TableOfPlans) {
    constexpr int kNo = -1;  // unreachable
    struct Case {
        const char* name;
        unsigned requestor;
        int target;
        // The mode expected when the numbers match. Read as bits, plan 3 holds both 1 and 2, and
        // where both sides share both bits ESN wins: requestor 3 with target 3 gives 1, while
        // requestor 2 with target 3 gives 2.
        int mode;
    } const kCases[] = {
        {"none reaches none", 0, 0, 0},
        {"none cannot reach ESN", 0, 1, kNo},
        {"none cannot reach both", 0, 3, kNo},
        {"ESN reaches none by prefix", 1, 0, 0},
        {"ESN reaches ESN", 1, 1, 1},
        {"ESN cannot reach CDP", 1, 2, kNo},
        {"ESN reaches both by ESN", 1, 3, 1},
        {"CDP reaches none by prefix", 2, 0, 0},
        {"CDP cannot reach ESN", 2, 1, kNo},
        {"CDP reaches CDP", 2, 2, 2},
        {"CDP reaches both by CDP", 2, 3, 2},
        {"both reaches none", 3, 0, 0},
        {"both reaches ESN", 3, 1, 1},
        {"both reaches CDP", 3, 2, 2},
        {"both reaches both by ESN", 3, 3, 1},
        {"an unknown requestor plan reaches nothing", 4, 0, kNo},
        {"a requestor plan read as unsigned", static_cast<unsigned>(-1), 0, kNo},
    };
    for (const Case& c : kCases) {
        // Reachability must not depend on this flag, only the mode may: requestor 1 with target 1
        // gives mode 1 when the numbers match and kModeMailboxPrefix when they don't.
        for (bool match : {true, false}) {
            // 99 is not a mode in the table, so finding it afterwards proves that the helper did
            // not write. It is set again for each run, so no earlier answer can leak in.
            int mode = 99;
            const bool reached = CQXBeOcAb::SelectDialingAddress(c.requestor, c.target, match, &mode);
            EXPECT_EQ(reached, c.mode != kNo) << c.name;
            if (!reached) {
                EXPECT_EQ(mode, 99) << c.name << ": an unreachable target leaves the mode";
                continue;
            }
            // Mailbox numbers that differ from directory numbers: only the prefix form.
            EXPECT_EQ(mode, match ? c.mode : CQXBeOcAb::kModeMailboxPrefix) << c.name << " match=" << match;
        }
    }
}

// The rewrite applies only when the six characters "Like '" stand directly before the first
// percent sign and "%*%'" begins there. In "Like '%*%'" that percent has index 6, just enough room
// for the prefix; in "ike '%*%'" it has index 5 and the text stays as it is. A match later in the
// text is not looked for, which the case with two LIKE conditions pins down.
TEST(AbFixLikeAll, OnlyAnAsteriskPatternAtTheFirstPercent) {
    struct Case {
        const char* name;
        const char16_t* in;
        const char16_t* out;
    } const kCases[] = {
        {"the pattern of only an asterisk", u"(T.cn Like '%*%' ESCAPE '\\')", u"(T.cn Like '%' ESCAPE '\\')"},
        {"inside a longer condition", u"(A = 1) And (T.cn Like '%*%')", u"(A = 1) And (T.cn Like '%')"},
        {"the pattern is the whole text", u"Like '%*%'", u"Like '%'"},
        {"a letter before the asterisk", u"(T.cn Like 'a%*%')", u"(T.cn Like 'a%*%')"},
        {"another pattern", u"(T.cn Like '%b%')", u"(T.cn Like '%b%')"},
        {"fewer than 6 characters before the percent", u"ike '%*%'", u"ike '%*%'"},
        {"only the first percent counts", u"(T.a Like 'x%') Or (T.cn Like '%*%')",
         u"(T.a Like 'x%') Or (T.cn Like '%*%')"},
        {"no percent", u"(T.cn = 'x')", u"(T.cn = 'x')"},
        {"empty", u"", u""},
        {"cut short after the percent", u"Like '%*", u"Like '%*"},
    };
    for (const Case& c : kCases) {
        // The helper edits its argument in place, so each case works on a copy of its own.
        std::u16string where = c.in;
        CQXBeOcAb::FixLikeAll(where);
        EXPECT_EQ(where, c.out) << c.name;
    }
}

class AbLookups : public ::testing::Test {
  protected:
    // The file is made with the plain SQLite calls and closed before CQXSQL opens the same path.
    // Row 2 of the locations and user A2002 hold NULL texts, for the cases that expect an empty
    // answer. A failed ASSERT ends the setup, and the test body is then not run.
    void SetUp() override {
        path_ = (root_.path() / "ab.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db,
                         "CREATE TABLE QXMsgLocation (Location INTEGER PRIMARY KEY, ESN_AccessCode1 TEXT,"
                         " ESN_AccessCode2 TEXT, DialPlan INTEGER);"
                         "INSERT INTO QXMsgLocation VALUES (1, '6', '66', 3), (2, NULL, NULL, 2);"
                         "CREATE TABLE QXMBoxUser (UserID BLOB PRIMARY KEY, SMTPMailAddress TEXT);"
                         "INSERT INTO QXMBoxUser VALUES (X'000000000000000000000000000A2001', 'jsmith'),"
                         " (X'000000000000000000000000000A2002', NULL);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path_), 0);
        stmt_ = std::make_unique<CQXSQLStmt>(&sql_, true, 0);
    }
    // Clears the hook even when a test ends early, so that an injected failure does not reach the
    // next test.
    void TearDown() override { qx::sql::SetFaultHook(nullptr); }

    // Members are destroyed in reverse order: the statement goes before the connection it points
    // to, and the connection before the directory that holds its file. Keep this order of
    // declaration.
    qx::testing::TempRoot root_;
    std::string path_;
    CQXSQL sql_;
    std::unique_ptr<CQXSQLStmt> stmt_;
};

// Fails only the call named "select" and lets the others pass with 0. The string_view makes this a
// comparison of the text; comparing the two char pointers would compare addresses.
long FailSelect(const char* call) {
    return std::string_view(call) == "select" ? QXldap_SQL_eSQLInternal : 0;
}

TEST_F(AbLookups, AccessCodesAndPlanOfALocation) {
    // A location that is not a number gives 1 and leaves all three texts alone. A number without a
    // row gives 0 and empties the two codes, so a caller can't tell a missing location from one
    // with NULL codes by the return code.
    struct Case {
        const char* name;
        const char16_t* location;
        long rc;
        const char16_t* code1;
        const char16_t* code2;
        const char16_t* plan;
    } const kCases[] = {
        {"a location", u"1", 0, u"6", u"66", u"3"},
        {"empty codes", u"2", 0, u"", u"", u"2"},
        // The plan stays as passed: the callers pass an empty text, which reads as plan 0.
        {"a missing location", u"9", 0, u"", u"", u"<as passed>"},
        {"no number", u"1 OR 1=1", 1, u"<as passed>", u"<as passed>", u"<as passed>"},
        {"empty", u"", 1, u"<as passed>", u"<as passed>", u"<as passed>"},
    };
    for (const Case& c : kCases) {
        // Set anew for each case, since the helper may leave any of the three as passed.
        std::u16string code1 = u"<as passed>", code2 = u"<as passed>", plan = u"<as passed>";
        EXPECT_EQ(CQXBeOcAb::GetESNAccessCodes(c.location, stmt_.get(), code1, code2, plan), c.rc) << c.name;
        EXPECT_EQ(code1, c.code1) << c.name;
        EXPECT_EQ(code2, c.code2) << c.name;
        EXPECT_EQ(plan, c.plan) << c.name;
    }
}

TEST_F(AbLookups, SmtpAddressOfAUser) {
    // The id is matched as bytes, not as text, which is why "a2001" finds the row stored as A2001.
    // A row with a NULL address gives 0 and an empty text, whereas a missing row or an empty id
    // gives 53 and leaves the text alone.
    struct Case {
        const char* name;
        const char16_t* user;
        long rc;
        const char16_t* smtp;
    } const kCases[] = {
        {"a user", u"000000000000000000000000000A2001", 0, u"jsmith"},
        {"lower-case digits", u"000000000000000000000000000a2001", 0, u"jsmith"},
        {"no address", u"000000000000000000000000000A2002", 0, u""},
        {"no row", u"000000000000000000000000000A2009", 53, u"<as passed>"},
        {"no user id", u"", 53, u"<as passed>"},
        {"no hexadecimal id", u"'; DROP TABLE QXMBoxUser; --", 1, u"<as passed>"},
    };
    for (const Case& c : kCases) {
        std::u16string smtp = u"<as passed>";
        EXPECT_EQ(CQXBeOcAb::GetSMTPMailAddress(c.user, stmt_.get(), smtp), c.rc) << c.name;
        EXPECT_EQ(smtp, c.smtp) << c.name;
    }
}

TEST_F(AbLookups, ReadFailuresAreTracedAndAnswerOne) {
    // The capture has to exist before the lookups run, as it is what the last two checks read.
    qx::test::TraceCapture trace;
    qx::sql::SetFaultHook(&FailSelect);
    std::u16string a, b, plan, smtp;
    EXPECT_EQ(CQXBeOcAb::GetESNAccessCodes(u"1", stmt_.get(), a, b, plan), 1);
    EXPECT_EQ(CQXBeOcAb::GetSMTPMailAddress(u"000000000000000000000000000A2001", stmt_.get(), smtp), 1);
    qx::sql::SetFaultHook(nullptr);
    // The callers get only the answer 1; the database's own number appears in the trace alone.
    EXPECT_TRUE(trace.Has("CQXBeOcAb: Retrieving ESN Ac failed. Error: 54768")) << trace.Text();
    EXPECT_TRUE(trace.Has("CQXBeOcAb: Retrieving SMTPMailAddress failed. Error: 54768")) << trace.Text();
}

}  // namespace
