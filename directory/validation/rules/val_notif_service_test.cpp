// The message-centre rule of the notification services: a service of type 0
// needs its centre's address and port, from the request, the entry or, for a
// modify, the stored row.
#include "directory/validation/rules/val_notif_service.h"

#include <gtest/gtest.h>

#include "directory/validation/rules/rules_fixture.h"

namespace {

using qx::test::ErrEntry;

// Tries the message-centre rule with values placed in the request, the entry or the stored row,
// and checks both the returned code and the error list. SetUp stores service 5 with a full centre
// and service 6 with an empty port, so the same modify can pass or fail by its notifserviceid
// alone. The other tests cover a malformed key, an unknown attribute and a dropped table.
class NotifServiceRules : public qx::test::RulesDb {
  protected:
    void SetUp() override {
        RulesDb::SetUp();
        // Both rows are stored as type 1, so the type 0 in the cases comes from the request and
        // only the centre's columns are taken from here.
        Exec(
            "INSERT INTO QXNotifService (NotifServiceId, NotifServiceType, SMSCenterAdr, SMSCenterPort)"
            " VALUES (5, 1, '10.0.0.5', '2775'), (6, 1, '10.0.0.6', '')");
    }
};

TEST_F(NotifServiceRules, CentreRuleOnAddAndModify) {
    struct Case {
        const char* name;
        bool modify;
        const char* request;
        const char* entry;
        // The code returned to the caller, 60691 for a missing value; the error entry carries
        // 60600 instead.
        long want;
        const char* missing;  // the one attribute reported, or none
    } const kCases[] = {
        {"add type 0 without port", false, "notifservicetype=0;smscenteradr=sms.example", "", 60691,
         "smscenterport"},
        {"add type 0 without both reports the address only", false, "notifservicetype=0", "", 60691,
         "smscenteradr"},
        {"add type 0 complete", false, "notifservicetype=0;smscenteradr=a;smscenterport=1", "", 0, nullptr},
        {"add type 1 without centre", false, "notifservicetype=1", "", 0, nullptr},
        {"add with an empty type counts as 0", false, "notifservicetype=", "", 60691, "smscenteradr"},
        {"add takes no stored fallback", false, "notifservicetype=0", "notifserviceid=5", 60691,
         "smscenteradr"},
        {"add takes the entry's values", false, "notifservicetype=0", "smscenteradr=a;smscenterport=7", 0,
         nullptr},
        {"first non-empty type value", false, "notifservicetype=|1", "", 0, nullptr},
        {"modify to 0 with stored centre", true, "notifservicetype=0", "notifserviceid=5", 0, nullptr},
        {"modify to 0 with stored empty port", true, "notifservicetype=0", "notifserviceid=6", 60691,
         "smscenterport"},
        {"modify to 0 of a missing row", true, "notifservicetype=0", "notifserviceid=99", 60691,
         "smscenteradr"},
        {"modify clearing the address keeps type 0", true,
         "notifservicetype=0;smscenteradr=", "notifserviceid=5", 0, nullptr},
        {"modify given port overrides empty stored one", true, "notifservicetype=0;smscenterport=2775",
         "notifserviceid=6", 0, nullptr},
        {"modify without type passes", true, "smscenteradr=", "notifserviceid=6", 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto v = Make<CQXBeOcValNotifService>(iOCID_NotifService, c.request, c.entry);
        EXPECT_EQ(c.modify ? v->OnBeforeModify() : v->OnBeforeAdd(), c.want);
        // Starts empty, so a case that passes must also leave no error entry, and a failing one
        // must report exactly one attribute even when both are missing.
        std::vector<ErrEntry> want;
        if (c.missing) want.push_back({60600, 0, c.missing, "", ""});
        EXPECT_EQ(Errors(), want);
    }
}

TEST_F(NotifServiceRules, StoredReadKeepsTheKeyOutOfTheSqlText) {
    // A key that is no number never reaches the statement as text.
    auto v =
        Make<CQXBeOcValNotifService>(iOCID_NotifService, "notifservicetype=0", "notifserviceid=99 OR 1=1");
    std::u16string out;
    // Only a failure is asked for, not a certain code. If the text after 99 ran as SQL, the
    // condition would hold for every row and a stored address would come back.
    EXPECT_NE(v->ReadStoredValue("smscenteradr", out), 0);
    EXPECT_TRUE(out.empty());
}

TEST_F(NotifServiceRules, StoredReadOfAnUnknownAttributeOrABrokenTable) {
    auto v = Make<CQXBeOcValNotifService>(iOCID_NotifService, "", "notifserviceid=5");
    std::u16string out;
    EXPECT_EQ(v->ReadStoredValue("nosuchattr", out), 60691);
    EXPECT_EQ(Errors(), (std::vector<ErrEntry>{{60600, 0, "nosuchattr", "", ""}}));
    EXPECT_EQ(v->ReadStoredValue("smscenterport", out), 0);
    EXPECT_EQ(out, u"2775");
    // Dropped only after the good read above, so the same key 5 now fails because of the table
    // alone.
    Exec("DROP TABLE QXNotifService");
    auto broken = Make<CQXBeOcValNotifService>(iOCID_NotifService, "notifservicetype=0", "notifserviceid=5");
    const long rc = broken->OnBeforeModify();
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, 60691) << "a database failure is no missing value";
}

}  // namespace
