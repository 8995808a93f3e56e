// The user validator through a cached map filled as the user class fills it:
// the entry's values as they will be after the operation.
#include <gtest/gtest.h>

#include "directory/validation/dialplan/dialplan_fixture.h"

namespace {

using qx::test::ErrEntry;

class UserValTest : public qx::test::DialPlanTest {
  protected:
    // The base set-up runs first, as the statements below need its database. They give the cases
    // their counterparts: mailbox 40 holds 4100 at "Home", location 5 "Remote" owns code 77, class
    // of service 1 uses restriction list 3, class 2 has the wireless capability, and services 1
    // and 2 are of types 0 and 1.
    void SetUp() override {
        DialPlanTest::SetUp();
        Exec(
            "UPDATE QXMsgLocation SET LocationName = 'Home' WHERE Location = 1;"
            "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, MailboxID) VALUES "
            "(randomblob(16), 1, 1, '4100', 8, 40);"
            "INSERT INTO QXRPList (RPLId) VALUES (3);"
            "INSERT INTO QXRPCodes VALUES (3, '9', 1), (3, '91', 0);"
            "UPDATE QXCOS SET CustRevertRPL = 3, FaxPrintingRPL = 3, RNRPL = 3 WHERE CosID = 1;"
            "INSERT OR REPLACE INTO QXCOS (CosID, CustID, CosName, WirelessEMailMWICap) VALUES (2, 1, 'mwi', "
            "1);"
            "INSERT INTO QXNotifService (NotifServiceId, NotifServiceType, NotifServiceName) VALUES (1, 0, "
            "'sms'), (2, 1, 'mail');"
            "INSERT INTO QXCodes (Location, Type, Code) VALUES (5, 4, '77');"
            "INSERT INTO QXMsgLocation (Location, ServerId, LocationName) VALUES (5, 3, 'Remote')");
    }
};

// Mailbox 20 differs from the seeded mailbox 40, so 4100 belongs to somebody else unless a case
// says otherwise. The closing semicolon is needed because each case's text is appended directly. A
// case may repeat a key, such as entrytype=64, and expects the later value to count.
constexpr const char* kBase = "entrytype=8;customerid=1;locationid=1;mailboxid=20;usercosid=1;";

// The request holds what the client sends and the cached text what the entry will hold afterwards;
// rules that depend on a change look at the first, the others at the second. The wanted result and
// the code inside the entry often differ, as with 60690 returned and 60732 reported.
struct Case {
    const char* name;
    bool add;
    const char* request;
    const char* cached;  // after kBase
    long want;
    std::vector<ErrEntry> entries;  // the user-level ones
};

// Several cases come in pairs around a limit. Numbers of 3 and 18 digits pass while 2 and 19 fail;
// 7712 collides with code 77 for type 8 but not for type 1024. With codes 9 and 91 in the list,
// 923 is refused on 9 while 9123 is permitted. The cases with an empty request show that the fax
// and notification rules work from cached values alone.
const Case kCases[] = {
    {"directory entry user without callback",
     true,
     "",
     "entrytype=64",
     60690,
     {{60732, 0, "usercallbackdn", "UserCallbackDN is mandatory for Directory Entry Users.", ""}}},
    {"directory entry user modified without callback", false, "", "entrytype=64", 0, {}},
    {"directory entry user modified with an empty callback",
     false,
     "usercallbackdn=",
     "entrytype=64",
     60690,
     {{60732, 0, "usercallbackdn", "UserCallbackDN is mandatory for Directory Entry Users.", ""}}},
    {"other types pass", true, "usermailboxnum=4100", "entrytype=16", 0, {}},
    {"mailbox conflict",
     true,
     "usermailboxnum=4100",
     "",
     60622,
     {{60622, 0, "usermailboxnum", "4100", "Home"}}},
    {"own number does not conflict", false, "usermailboxnum=4100", "mailboxid=40", 0, {}},
    {"two digits",
     true,
     "usermailboxnum=41",
     "",
     60690,
     {{60690, 0, "usermailboxnum", "The length of user mailbox should be in range from 3 to 18 digits.",
       ""}}},
    {"nineteen digits",
     true,
     "usermailboxnum=1234567890123456789",
     "",
     60690,
     {{60690, 0, "usermailboxnum", "The length of user mailbox should be in range from 3 to 18 digits.",
       ""}}},
    {"three digits", true, "usermailboxnum=123", "", 0, {}},
    {"eighteen digits", true, "usermailboxnum=123456789012345678", "", 0, {}},
    {"mailbox prefix of the plan",
     true,
     "usermailboxnum=7712",
     "",
     60690,
     {{60631, 0, "usermailboxnum", "77", "Remote"}}},
    {"type 1024 skips the prefix check", true, "usermailboxnum=7712", "entrytype=1024", 0, {}},
    {"revert number restricted", false, "userrvdn=923", "", 60690, {{60646, 0, "userrvdn", "9", ""}}},
    {"revert number permitted", false, "userrvdn=9123", "", 0, {}},
    {"rn enabled alone re-checks the stored target",
     false,
     "userrnenabled=1",
     "userrnenabled=1;usertargetdn=923;userdevicetype=3",
     60690,
     {{60646, 0, "usertargetdn", "9", ""}}},
    {"missing class of service", false, "userrvdn=923", "usercosid=99", 60691, {{60730, 0, "", "", ""}}},
    {"mwi without capability",
     false,
     "userwirelessemailmwienable=1",
     "",
     60690,
     {{60606, 0, "userwirelessemailmwienable", "", ""}}},
    {"mwi without service",
     false,
     "userwirelessemailmwienable=1",
     "usercosid=2",
     60690,
     {{60606, 0, "notifserviceid", "", ""}}},
    {"mwi by mail without address",
     false,
     "userwirelessemailmwienable=1",
     "usercosid=2;notifserviceid=2",
     60697,
     {{60605, 0, "useremailadr", "", ""}}},
    {"mwi by sms without number",
     false,
     "userwirelessemailmwienable=1",
     "usercosid=2;notifserviceid=1",
     60697,
     {{60605, 0, "usersmsphonenum", "", ""}}},
    {"mwi complete",
     false,
     "userwirelessemailmwienable=1",
     "usercosid=2;notifserviceid=2;useremailadr=a@b",
     0,
     {}},
    {"fax auto print without number",
     false,
     "",
     "userfaxautoprintenabled=1",
     60690,
     {{60733, 0, "userfaxprintingdn", "Fax Printing DN is mandatory if Fax Auto Printing is ON.", ""}}},
    {"rn without target",
     false,
     "",
     "userrnenabled=1",
     60690,
     {{60734, 0, "usertargetdn", "RN Target DN is mandatory if RN is ON.", ""}}},
    {"rn paging without pin",
     false,
     "",
     "userrnenabled=1;usertargetdn=5;userdevicetype=4",
     60690,
     {{60735, 0, "userpinnumber", "PIN number for RN is mandatory if Device is Paging Service.", ""}}},
    {"rn other device without pin", false, "", "userrnenabled=1;usertargetdn=5;userdevicetype=3", 0, {}},
};

TEST_F(UserValTest, RulesInTheirOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new validator for each case keeps existing_entry_ and the loaded RPLs of one case from
        // reaching the next.
        auto v = Make<CQXBeOcValUser>(23, c.request, "", std::string(kBase) + c.cached);
        EXPECT_EQ(c.add ? v->OnBeforeAdd() : v->OnBeforeModify(), c.want);
        std::vector<ErrEntry> user;
        // Only level 0 entries are compared, but as a complete ordered list, so an unexpected
        // extra entry fails the case just as a missing one does.
        for (const auto& e : Errors())
            if (e.level == 0) user.push_back(e);
        EXPECT_EQ(user, c.entries);
    }
}

TEST_F(UserValTest, MigrationConflictWritesEvent36214) {
    // The event text may already hold earlier output, so only what follows this point is searched.
    std::string before = Events();
    auto plain = Make<CQXBeOcValUser>(23, "usermailboxnum=4100", "", kBase);
    EXPECT_EQ(plain->OnBeforeAdd(), 60622);
    // Has to be checked before the second validator runs, because that one writes the very event
    // whose absence is tested here.
    EXPECT_EQ(Events().substr(before.size()).find("36214"), std::string::npos);
    // The same conflict with the marker gives the same result code; the event is the only
    // difference.
    auto migrated = Make<CQXBeOcValUser>(23, "usermailboxnum=4100;existingentry=1", "", kBase);
    EXPECT_EQ(migrated->OnBeforeAdd(), 60622);
    EXPECT_NE(Events().substr(before.size()).find("Mailbox 4100 at location Home already exists."),
              std::string::npos);
}

TEST_F(UserValTest, IntegrityErrorsNameTheUserAttribute) {
    // The number is in the cached text only. The request does not carry it, so the number rules
    // are skipped, and the migration event below has to take 4242 from the cache.
    auto v = Make<CQXBeOcValUser>(23, "existingentry=1", "", std::string(kBase) + "usermailboxnum=4242");
    ASSERT_EQ(v->OnBeforeModify(), 0);  // the migration marker is read by the rules
    // Where want equals code, no row may match: "PhoneNumber" is translated for KWStation but not
    // for QXMBoxUser, and 54773 has no row at all. The 54775 row accepts any text, which
    // "anything" shows.
    struct T {
        long code;
        const char* t1;
        const char* t2;
        long want;
        const char* attr;
    } cases[] = {
        {54770, "MailBoxNum", "QXMBoxUser", 60605, "usermailboxnum"},
        {54770, "PhoneNumber", "KWStation", 60605, "userextensiondn"},
        {54770, "PhoneNumber", "QXMBoxUser", 54770, ""},
        {54771, "QXCOS", "QXMBoxUser", 60602, "usercosid"},
        {54771, "QXMsgLocation", "QXMBoxUser", 60602, "locationid"},
        {54772, "uuid", "QXMBoxUser", 60695, "userid"},
        {54772, "XAK1KWStation", "KWStation", 60695, "userextensiondn"},
        {54774, "QXMBoxUser", "", 60695, "mailboxid"},
        {54774, "QXMWI", "", 60662, "usermwidn"},
        {54775, "anything", "", 60603, "mailboxid"},
        {54773, "MailBoxNum", "", 54773, ""},
    };
    std::string before = Events();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t1);
        // A fresh copy is needed each time, as the call overwrites its argument.
        long code = c.code;
        std::string attr, o1, o2;
        // The result is not tested; an unchanged code with an empty attribute shows that nothing
        // matched.
        v->TranslateSQLError(code, c.t1, c.t2, "", attr, o1, o2);
        EXPECT_EQ(code, c.want);
        EXPECT_EQ(attr, c.attr);
    }
    // Of the cases above only the QXMsgLocation foreign key can write this event, and only because
    // the marker was read beforehand.
    EXPECT_NE(Events().substr(before.size()).find("Mailbox 4242 migration failed. User location missing."),
              std::string::npos);

    // The flag is the return value and does not tell whether the code changed: 99009 returns false
    // yet yields 60736, while 99001 returns false and keeps the starting 54776.
    struct D {
        long number;
        long want;
        const char* attr;
        const char* text1;
        bool named;
    } db[] = {
        {99000, 60661, "userextensiondn", "serviceacdn", true},
        {99009, 60736, "", "", false},
        {99010, 60648, "userextensiondn", "", true},
        {99999, 60731, "userkeypadname", "Translation of KeyPadName failed in insert or update.", true},
        {99001, 54776, "", "", false},
    };
    for (const auto& d : db) {
        SCOPED_TRACE(d.number);
        long code = 54776;
        std::string attr, o1, o2;
        EXPECT_EQ(v->TranslateDBError(code, d.number, attr, o1, o2), d.named);
        EXPECT_EQ(code, d.want);
        EXPECT_EQ(attr, d.attr);
        EXPECT_EQ(o1, d.text1);
    }
}

// Follows 99009 all the way from a database trigger through the statement's error to the entry,
// where the test above calls the translation directly.
TEST_F(UserValTest, Trigger99009EndsWith60736WithoutAttribute) {
    Exec(
        "CREATE TRIGGER tr_rn_overlap BEFORE UPDATE ON QXMBoxUser WHEN new.LastName = 'overlap' "
        "BEGIN SELECT RAISE(ABORT, '99009'); END;");
    auto v = Make<CQXBeOcValUser>(23, "", "", kBase);
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrValueList keys, values;
    // The key has to name the seeded mailbox 40: the trigger fires for a row being updated, so a
    // key that matches no row would raise nothing.
    keys.Pushback(u"MailboxID", std::int32_t{40});
    values.Pushback(u"LastName", u"overlap");
    long rows = 0;
    CQXBeSQLErr err;
    // An assertion that stops the test, because without the trigger's error err would have nothing
    // to translate.
    ASSERT_EQ(st.Modify(u"QXMBoxUser", keys, values, rows, &err), QXldap_SQL_DBInt_eUserDefinedException);
    EXPECT_EQ(v->HandleSQLError(err), 60736);
    // The last entry carries the new code with no attribute and no texts, which is what the false
    // result for 99009 is meant to lead to.
    EXPECT_EQ(Errors().back(), (ErrEntry{60736, 0, "", "", ""}));
}

}  // namespace
