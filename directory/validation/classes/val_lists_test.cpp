// The shared and personal distribution-list validators on the directory's own database.
#include <gtest/gtest.h>

#include <string>

#include "directory/validation/classes/classes_fixture.h"

namespace {

using qx::test::ErrEntry;

// Supplies two shared lists and one ordinary mailbox to every test, so that a list can collide
// with itself, with another list or with a mailbox.
class ListValidators : public qx::test::ClassesTest {
  protected:
    void SetUp() override {
        ClassesTest::SetUp();
        // The arguments are mailbox id, number and user type. 256 makes a row a shared list; 400
        // with type 8 is the mailbox that the tests pass off as a list or whose number they try to
        // take.
        Mailbox(301, "5001", 256);
        Mailbox(302, "5002", 256);
        Mailbox(400, "6000", 8);
        // The two names differ, so renaming 301 to Support has a real rival while Sales is its
        // own.
        Exec(
            "UPDATE QXMBoxUser SET EntryName = 'Sales' WHERE MailboxID = 301;"
            "UPDATE QXMBoxUser SET EntryName = 'Support' WHERE MailboxID = 302;");
    }
};

// Fixes the order of the entries as well as their content, because the whole list is compared. The
// first row also shows the return code changing: a missing name alone gives 60697, but further
// missing attributes turn it into 60690.
TEST_F(ListValidators, SdlAddReportsEveryMissingOrMisplacedAttribute) {
    struct Case {
        const char* what;
        const char* request;
        long want;
        std::vector<ErrEntry> entries;
    } const kCases[] = {
        {"nothing",
         "customerid=1",
         60690,
         {{60605, 0, "entryname", "", ""},
          {60605, 0, "sdladdress", "", ""},
          {60605, 0, "sdlid", "", ""},
          {60605, 0, "sdltype", "", ""},
          {60605, 0, "sdlmemberid", "", ""}}},
        {"only the name missing",
         "sdladdress=5100;sdlid=310;sdltype=2;sdlmemberid=400",
         60697,
         {{60605, 0, "entryname", "", ""}}},
        {"filter list with members",
         "entryname=F;sdladdress=5100;sdlid=310;sdltype=1;sdlmemberid=400",
         60690,
         {{60606, 0, "sdlmemberid", "", ""}, {60605, 0, "usersearchfilter", "", ""}}},
        {"member list without members",
         "entryname=F;sdladdress=5100;sdlid=310;sdltype=2",
         60690,
         {{60605, 0, "sdlmemberid", "", ""}}},
        {"member list with a filter",
         "entryname=F;sdladdress=5100;sdlid=310;sdltype=2;sdlmemberid=400;usersearchfilter=x",
         60690,
         {{60606, 0, "usersearchfilter", "", ""}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Make<CQXBeOcValSDL>(78, c.request)->OnBeforeAdd(), c.want);
        // Compared as a whole, so an extra entry fails the row just as a lost one does.
        EXPECT_EQ(Errors(), c.entries);
    }
}

// The rows run through OnBeforeModify, with the list's id in the entry and the change in the
// request. Members 401 and 402 have no mailbox in the fixture, which doesn't matter as the member
// check only compares ids.
TEST_F(ListValidators, SdlMembersNamesAndIds) {
    // Two rows rely on the database comparing names without case: "support" finds the Support of
    // list 302 and is refused, while "SALES" finds the list's own row and passes. In the last row,
    // a quote that ended the literal would make the condition true for the other rows and give
    // 60601, so 0 proves the name stayed a value.
    struct Case {
        const char* what;
        bool add;
        const char* request;
        const char* entry;
        long want;
        std::vector<ErrEntry> entries;
    } const kCases[] = {
        {"own id at position 3",
         false,
         "sdlmemberid=400|401|301|402",
         "sdlid=301",
         60717,
         {{60717, 0, "sdlid", "sdlmemberid", "3"}}},
        {"rename to another list's name",
         false,
         "entryname=support",
         "sdlid=301",
         60690,
         {{60601, 0, "entryname", "", ""}}},
        {"rename to its own name", false, "entryname=SALES", "sdlid=301", 0, {}},
        {"migration skips the name", false, "entryname=Support;existingentry=1", "sdlid=301", 0, {}},
        {"id of an ordinary mailbox",
         false,
         "entryname=New",
         "sdlid=400",
         60690,
         {{60600, 0, "sdlid", "", ""}}},
        {"modify without id", false, "entryname=New", "", 60690, {{60605, 0, "sdlid", "", ""}}},
        {"a quote in the name stays a value", false, "entryname=x' OR '1'='1", "sdlid=301", 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The third argument fills the entry; an empty one leaves "sdlid" out and leads to 60605.
        auto v = Make<CQXBeOcValSDL>(78, c.request, c.entry);
        EXPECT_EQ(c.add ? v->OnBeforeAdd() : v->OnBeforeModify(), c.want);
        EXPECT_EQ(Errors(), c.entries);
    }
}

TEST_F(ListValidators, SdlNumberIsItsOwnOrConflicts) {
    // Its own stored number is no conflict.
    EXPECT_EQ(Make<CQXBeOcValSDL>(78, "sdladdress=5001", "sdlid=301")->OnBeforeModify(), 0);
    // An exempted conflict must leave no entry behind, not just return 0.
    EXPECT_TRUE(Errors().empty());
    // Another list's number, and a mailbox's.
    EXPECT_EQ(Make<CQXBeOcValSDL>(78, "sdladdress=5002", "sdlid=301")->OnBeforeModify(), 60690);
    // Calling back() on an empty list is undefined, so the test stops here if nothing was
    // recorded.
    ASSERT_FALSE(Errors().empty());
    // Both conflicts return 60690; the recorded code is what separates a list's number, 60619,
    // from a mailbox's, 60622.
    EXPECT_EQ(Errors().back().code, 60619);
    EXPECT_EQ(Errors().back().attribute, "sdladdress");
    EXPECT_EQ(Make<CQXBeOcValSDL>(78, "sdladdress=6000", "sdlid=301")->OnBeforeModify(), 60690);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back().code, 60622);
    EXPECT_EQ(Errors().back().attribute, "sdladdress");
    // The conflicting number must reach the entry, so that the message can name it.
    EXPECT_EQ(Errors().back().text1, "6000");
}

TEST_F(ListValidators, SdlErrorNames) {
    // The request is empty because the two translation methods work on their arguments alone.
    auto v = Make<CQXBeOcValSDL>(78, "");
    // The last two rows share the input code 54774 and the result 60601; the table name in the
    // second text alone decides between "sdlid" and "sdlmemberid".
    struct Case {
        long code;
        const char *t1, *t2, *t3;
        long want;
        const char* attr;
    } const kCases[] = {
        {54771, "QXMBoxUser", "QXSDL", "MemberID", 60602, "sdlmemberid"},
        {54772, "uuid", "QXMBoxUser", "", 60601, "userid"},
        {54774, "MailboxID", "QXMBoxUser", "", 60601, "sdlid"},
        {54774, "SDLId", "QXSDL", "", 60601, "sdlmemberid"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.want);
        // The method overwrites the code it is given, so it works on a copy of the constant row.
        long code = c.code;
        std::string attr, o1, o2;
        ASSERT_TRUE(v->TranslateSQLError(code, c.t1, c.t2, c.t3, attr, o1, o2));
        EXPECT_EQ(code, c.want);
        EXPECT_EQ(attr, c.attr);
    }
    // 54776 only stands for some incoming code. The database's own number 99001 decides the
    // result, and 99002 is declined.
    long code = 54776;
    std::string attr, o1, o2;
    EXPECT_TRUE(v->TranslateDBError(code, 99001, attr, o1, o2));
    EXPECT_EQ(code, 60716);
    EXPECT_FALSE(v->TranslateDBError(code, 99002, attr, o1, o2));
}

// Covers both forms and, through the add flag, the difference between a required and an optional
// attribute: "intmembertype=m" alone passes as a change, while an add also needs the mailbox id
// and the data.
TEST_F(ListValidators, PersonalListMemberAndListForms) {
    // Limits are tested from both sides: mailbox id -1 passes and -2 fails, 200 members pass and
    // 201 fail. Empty data is refused for e but accepted for m. The count "abc" passes too: text
    // that is no number is not refused by the range check.
    struct Case {
        const char* what;
        bool add;
        const char* request;
        long want;
        std::vector<ErrEntry> entries;
    } const kCases[] = {
        {"type q",
         true,
         "intmembertype=q;membermboxid=1;myqvpdlmemberdata=x",
         60690,
         {{60606, 0, "intmembertype", "IntMemberType has an invalid value.", ""}}},
        {"e with empty data",
         true,
         "intmembertype=e;membermboxid=-1;myqvpdlmemberdata=",
         60690,
         {{60647, 0, "myqvpdlmemberdata", "MyQVPDLMemberData cannot be empty for AMIS, SMTP, PHONE type.",
           ""}}},
        {"m with empty data", true, "intmembertype=m;membermboxid=7;myqvpdlmemberdata=", 0, {}},
        {"mailbox id -1", true, "intmembertype=x;membermboxid=-1;myqvpdlmemberdata=5551234", 0, {}},
        {"mailbox id -2",
         true,
         "intmembertype=x;membermboxid=-2;myqvpdlmemberdata=5551234",
         60690,
         {{60606, 0, "membermboxid", "MemberMboxId has an invalid value.", ""}}},
        {"add without mailbox id",
         true,
         "intmembertype=m;myqvpdlmemberdata=",
         60690,
         {{60605, 0, "membermboxid", "MemberMboxId cannot be NULL if ZedUDE or Desktop are adding PDLs.",
           ""}}},
        {"add without member data",
         true,
         "intmembertype=m;membermboxid=7",
         60690,
         {{60605, 0, "myqvpdlmemberdata", "", ""}}},
        {"modify without mailbox id or data", false, "intmembertype=m", 0, {}},
        {"telset 201 members",
         true,
         "numberofmembers=201;memberslist=x",
         60690,
         {{60638, 0, "numberofmembers", "NumberOfMembers should be between 0 and 200.", ""}}},
        {"telset 200 members", true, "numberofmembers=200;memberslist=x", 0, {}},
        {"telset -1 members",
         false,
         "numberofmembers=-1",
         60690,
         {{60639, 0, "numberofmembers", "NumberOfMembers should be between 0 and 200.", ""}}},
        {"telset count that is no number", true, "numberofmembers=abc;memberslist=x", 0, {}},
        {"telset empty count",
         false,
         "numberofmembers=",
         60690,
         {{60647, 0, "numberofmembers", "If specified, NumberOfMembers cannot be empty", ""}}},
        {"telset without count",
         true,
         "memberslist=x",
         60690,
         {{60605, 0, "numberofmembers", "NumberOfMembers cannot be NULL if telset is adding PDLs.", ""}}},
        {"telset without members list",
         true,
         "numberofmembers=2",
         60690,
         {{60605, 0, "memberslist", "MemersList cannot be empty if telset is adding PDLs.", ""}}},
        {"empty spoken-name flag",
         false,
         "pdlname=x;spokennamerecorded=",
         60690,
         {{60647, 0, "spokennamerecorded", "If specified, SpokenNameRecorded cannot be empty.", ""}}},
        {"modify naming nothing", false, "pdlname=x", 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // No entry is given, as these rules read nothing but the request.
        auto v = Make<CQXBeOcValPersonalDL>(74, c.request);
        EXPECT_EQ(c.add ? v->OnBeforeAdd() : v->OnBeforeModify(), c.want);
        EXPECT_EQ(Errors(), c.entries);
    }
}

// Provokes a genuine duplicate key instead of passing made-up texts, so it also checks that the
// table name reported by the database is one the translation recognises.
TEST_F(ListValidators, PersonalListTakenNumberNamesThePdlId) {
    // The mailbox row comes first because the personal list is stored under the same UserID.
    Exec(
        "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID) VALUES "
        "(X'0102030405060708090A0B0C0D0E0F10', 1, 1, '7000', 8, 1, 700);"
        "INSERT INTO QXPdl (UserID, PDLNumber, PDLTextName) VALUES (X'0102030405060708090A0B0C0D0E0F10', 3, "
        "'x')");
    auto v = Make<CQXBeOcValPersonalDL>(74, "pdlid=3");
    // The same 16 bytes as the hexadecimal literal above. With PDLNumber 3 they repeat the stored
    // key; a change to one of the two places would remove the collision.
    const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CQXSQLStmt::CAttrValueList insert;
    insert.Pushback(u"UserID", id, sizeof id);
    insert.Pushback(u"PDLNumber", std::int32_t{3});
    CQXSQLErr err;
    // Fatal on purpose: without this exact failure, err would not hold the error that the next
    // step translates.
    ASSERT_EQ(stmt_->Insert(u"QXPdl", insert, &err), QXldap_SQL_DBInt_ePrimaryKeyNotUnique);
    EXPECT_EQ(v->HandleSQLError(err), 60601);
    EXPECT_EQ(Errors().back(), (ErrEntry{60601, 0, "pdlid", "", ""}));
    // A missing spoken-name flag names its attribute.
    long code = 54770;
    std::string attr, o1, o2;
    // The table name QXPdl is present here as well, yet the column name in the first text leads to
    // 60605 on the flag rather than to the list number.
    EXPECT_TRUE(v->TranslateSQLError(code, "SpokenNameRecorded", "QXPdl", "", attr, o1, o2));
    EXPECT_EQ(code, 60605);
    EXPECT_EQ(attr, "spokennamerecorded");
}

}  // namespace
