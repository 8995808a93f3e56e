// The bind's logon notification to the GR partner, through the transfer-agent notifier.
#include "directory/backend/notify/gr_partner_notify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "directory/backend/notify/test_support.h"
#include "platform/mta/qxmta.h"
#include "platform/trace/qxldptrace.h"
#include "tests/support/temp_root.h"

namespace qx::notify {
namespace {

// Each test gets a fresh log root, sink and fake directory. The default row describes a user who
// is found, so a test changes only the one condition it is about.
class GrPartnerNotify : public ::testing::Test {
  protected:
    void SetUp() override {
        QXldpTrace_SetConsole(0);
        // The sink is global and points at a member, so TearDown has to clear it before the
        // fixture is destroyed.
        QXmta_SetSink(&mta_);
        dir_.user_row = {
            {"UserType", u"8"},       {"TimeLastModified", u"T"}, {"UserTimestamp", u"0400000000000000"},
            {"BadLogonCounts", u"2"}, {"LogonStatus", u"1"},      {"MboxPsswdVersion", u"1"}};
    }
    void TearDown() override { QXmta_SetSink(nullptr); }
    // Reads the file anew at each call. A log that does not exist gives an empty string, so a
    // search for an event that must be absent also holds when nothing was logged.
    std::string EventLog() {
        std::ifstream in(root_.path() / "log" / "events.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    qx::testing::TempRoot root_;
    spool::RecordingSink mta_;
    testing::FakeDirectory dir_;
};

TEST_F(GrPartnerNotify, ALogonUpdatesTheReplicasLogonState) {
    NotifyGrPartner(&dir_, u"4711", u"3");
    auto calls = mta_.calls();
    // ASSERT rather than EXPECT, because the lines below index calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "QXmta_ulUpdateGrUser");
    EXPECT_EQ(calls[0].Get("mailbox"), "4711");
    EXPECT_EQ(calls[0].Get("location"), "3");
    std::string msg = calls[0].Get("message");
    // One unbroken string, so the order of the lines is checked as well as their values. The
    // caller passes only type, location, mailbox and logon status; the timestamps and the bad
    // logon count of 2 come from the fake's row. The row's UserType 8 goes out as entrytype=40.
    EXPECT_NE(msg.find("usertimestamp=0400000000000000\nusertimelastmodified=T\nentrytype=40\ncustomerid=1\n"
                       "usermailboxnum=4711\nexistingentry=1\nuserbadlogoncounts=2\nuserlogonstatus=1\n"),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find("keyversion=1\n"), std::string::npos) << msg;
}

TEST_F(GrPartnerNotify, NothingGoesOutForBadKeysNoPartnerOrNoUser) {
    struct Case {
        const char* name;
        const char16_t* mailbox;
        const char16_t* location;
    };
    // Each row spoils one key and leaves the other valid, so neither check can hide behind the
    // other. "3 OR 1=1" begins with a digit and fails at the space.
    const Case kCases[] = {
        {"empty mailbox", u"", u"3"}, {"single space", u" ", u"3"}, {"empty location", u"4711", u""},
        {"letters", u"47a1", u"3"},   {"sign", u"-4711", u"3"},     {"location text", u"4711", u"3 OR 1=1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        NotifyGrPartner(&dir_, c.mailbox, c.location);
        EXPECT_TRUE(mta_.calls().empty());
    }
    // From here the keys are good and the other conditions fail in turn: no directory, no partner,
    // no user.
    NotifyGrPartner(nullptr, u"4711", u"3");
    dir_.gr_configured = 0;
    NotifyGrPartner(&dir_, u"4711", u"3");
    EXPECT_TRUE(mta_.calls().empty());
    // The partner is put back so that the missing row is the only reason left for sending nothing.
    dir_.gr_configured = 1;
    dir_.user_row_exists = false;
    NotifyGrPartner(&dir_, u"4711", u"3");
    EXPECT_TRUE(mta_.calls().empty());
    // These are ordinary outcomes and must not raise the event that a failed check does.
    EXPECT_EQ(EventLog().find("event=36209"), std::string::npos);
}

TEST_F(GrPartnerNotify, AFailedGRCheckIsAnEventAndNothingElse) {
    // Any non-zero result counts as a failed check; the same number must show up in the event
    // text.
    dir_.gr_check_status = 55301;
    NotifyGrPartner(&dir_, u"4711", u"3");
    EXPECT_TRUE(mta_.calls().empty());
    std::string events = EventLog();
    EXPECT_NE(events.find("event=36209"), std::string::npos) << events;
    EXPECT_NE(events.find("NotifyGrPartner, cannot check GR configuration, err = 55301"), std::string::npos)
        << events;
}

}  // namespace
}  // namespace qx::notify
