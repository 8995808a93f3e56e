// The notification target rules over the target as it will be: periods,
// schedules of the user's other targets with the same number, RPL and what
// each device type needs.
#include "directory/validation/rules/val_rules.h"

#include <gtest/gtest.h>

#include "directory/validation/rules/rules_fixture.h"

namespace {

using qx::test::ErrEntry;

// Runs the target rules against a test database with two mailbox users, one of them of the partner
// type. A case stores its rows with Stored or Exec, then Check builds a validator over a cached
// attribute list and calls OnBeforeModify. Most refusals are checked by return code and by the
// exact list of error entries, so a stray second entry fails too. The period arithmetic is tested
// through the static functions alone.
constexpr char kAlice[] = "000000000000000000000000000000A1";
constexpr char kPartner[] = "000000000000000000000000000000B2";

class RNTargetRules : public qx::test::RulesDb {
  protected:
    void SetUp() override {
        RulesDb::SetUp();
        // Both users have CosID 1, so an RPL set on that class binds both; UserType 40 is what
        // IsGRUser looks for.
        Exec(std::string(
                 "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID)"
                 " VALUES (X'") +
             kAlice + "', 1, 1, '5011', 8, 1, 11), (X'" + kPartner + "', 1, 1, '5012', 40, 1, 12)");
    }
    // A stored target of Alice's with number "dn".
    void Stored(int id, const std::string& dn, int schedule, int f1, int t1, int two = 0, int f2 = 0,
                int t2 = 0) {
        Exec(
            "INSERT INTO QXRNTargets (TargetID, UserID, TargetDN, RNEnabled, DeviceType, RNSchedule, "
            "tp1from, tp1to,"
            " tp2enabled, tp2from, tp2to) VALUES (" +
            std::to_string(id) + ", X'" + kAlice + "', '" + dn + "', 1, 1, " + std::to_string(schedule) +
            ", '" + std::to_string(f1) + "', '" + std::to_string(t1) + "', " + std::to_string(two) + ", '" +
            std::to_string(f2) + "', '" + std::to_string(t2) + "')");
    }
    // The target being written: Alice's target 9, device 1, enabled, number 5551000 unless "extra" says
    // otherwise.
    long Check(const std::string& cached, bool internal = false, const char* user = kAlice) {
        // The caller's attributes come after the defaults, since a name given twice must end with
        // the caller's value. Entry id 9 matches none of the stored ids, so no stored row is left
        // out.
        auto v = Make<CQXBeOcValRNTarget>(128, "", "rntargetid=9",
                                          std::string("rntargetuserid=") + user +
                                              ";rntargetenabled=1;rntargetdevicetype=1;rntargetdn=5551000;" +
                                              cached,
                                          internal);
        return v->OnBeforeModify();
    }
};

TEST(RNTargetPeriods, OverlapOfATargetsOwnPeriods) {
    // In the third row the main part, 79200 to 86400, misses period 2, and the tail, 0 to 7200,
    // shares 3600 to 7200 with it. The fourth adds 3600 seconds before midnight and 3600 after.
    struct Case {
        long s1, e1, s2, e2, want;
    } const kCases[] = {
        {28800, 43200, 36000, 50400, 7200},
        {28800, 43200, 43200, 50400, 0},   // the end is not part of a period
        {79200, 7200, 3600, 10800, 3600},  // the tail of period 1 meets period 2
        {79200, 7200, 82800, 3600, 3600 + 3600},
        {0, 0, 3600, 7200, 3600},  // period 1 all day
        {0, 0, 0, 0, 86400},
        {0, 0, 82800, 3600, 7200},
        {3600, 7200, 0, 0, 0},  // period 2 of 0 to 0 is empty after a real period 1
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.s1 << "-" << c.e1 << " / " << c.s2 << "-" << c.e2);
        EXPECT_EQ(CQXBeOcValRNTarget::GetPeriodsOverlap(c.s1, c.e1, c.s2, c.e2), c.want);
    }
    // The first period is cut to 79200 to 86400, while 80000 to 90000 is not reversed and keeps
    // its end, leaving 80000 to 86400.
    EXPECT_EQ(CQXBeOcValRNTarget::GetOverlap(79200, 7200, 80000, 90000), 86400 - 80000) << "cut at midnight";
    EXPECT_EQ(CQXBeOcValRNTarget::GetOverlap(0, 100, 100, 200), 0);
}

TEST_F(RNTargetRules, OverlappingOwnPeriodsAreRefused) {
    // This test stores no target, so the schedule rule has nothing to compare. "Touching ends"
    // passes because 43200 lies outside period 1, and "all day" overlaps by the 100 seconds of
    // period 2.
    struct Case {
        const char* name;
        const char* periods;
        long want;
    } const kCases[] = {
        {"overlap",
         "rntargettp1from=28800;rntargettp1to=43200;rntargettp2enabled=1;rntargettp2from=36000;"
         "rntargettp2to=50400",
         60736},
        {"touching ends",
         "rntargettp1from=28800;rntargettp1to=43200;rntargettp2enabled=1;rntargettp2from=43200;"
         "rntargettp2to=50400",
         0},
        {"past midnight",
         "rntargettp1from=79200;rntargettp1to=7200;rntargettp2enabled=1;rntargettp2from=3600;"
         "rntargettp2to=10800",
         60736},
        {"all day",
         "rntargettp1from=0;rntargettp1to=0;rntargettp2enabled=1;rntargettp2from=3600;rntargettp2to=3700",
         60736},
        {"period 2 off",
         "rntargettp1from=0;rntargettp1to=0;rntargettp2enabled=0;rntargettp2from=3600;"
         "rntargettp2to=3700",
         0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The period rule returns 60736 itself, not kValConstraint as the RPL and device rules do.
        EXPECT_EQ(Check(std::string("rntargetschedule=2;") + c.periods), c.want);
        if (c.want) {
            EXPECT_EQ(Errors(), (std::vector<ErrEntry>{{60736, 0, "", "", ""}}));
        }
    }
}

TEST_F(RNTargetRules, SchedulesOfTargetsWithTheSameNumberMayNotMeet) {
    Stored(1, "5551000", 1 << 1, 28800, 36000);  // day 1, 8:00 to 10:00
    Stored(2, "5551000", 1 << 2, 79200, 7200);   // day 2, 22:00 to 2:00 of day 3
    // An all-day target with a day set would meet every case below, so the cases that expect 0
    // also prove the filter on the number.
    Stored(3, "5552000", 1 << 1, 0, 0);          // another number, all day
    // The first case shares 32400 to 36000 with target 1. The early case on day 3 meets the tail
    // of target 2, 0 to 7200, which ends exactly where the next case starts.
    struct Case {
        const char* name;
        int schedule;
        long from, to;
        long want;
    } const kCases[] = {
        {"day 1, meeting the first", 1 << 1, 32400, 39600, 60873},
        {"day 1, touching its end", 1 << 1, 36000, 39600, 0},
        {"another day", 1 << 4, 32400, 39600, 0},
        {"day 3 early: the tail of day 2's target", 1 << 3, 3600, 5400, 60873},
        {"day 3 after the tail", 1 << 3, 7200, 9000, 0},
        {"day 1 past midnight into day 2's evening", 1 << 1, 86000, 100, 0},
        {"day 2 past midnight meeting its own evening", 1 << 2, 82800, 3600, 60873},
        {"all day on a scheduled day", 1 << 5, 0, 0, 60873},
    };
    // The all-day case is refused although nothing is stored for its day 5: one other target with
    // the same number is enough.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        long rc = Check("rntargetschedule=" + std::to_string(c.schedule) +
                        ";rntargettp1from=" + std::to_string(c.from) +
                        ";rntargettp1to=" + std::to_string(c.to) + ";rntargettp2enabled=0");
        EXPECT_EQ(rc, c.want);
        if (c.want) {
            EXPECT_EQ(Errors(),
                      (std::vector<ErrEntry>{{60873, 0, "rntargetschedule",
                                              "Unable to exist targets with same TargetDN and overlapped "
                                              "schedules.",
                                              ""}}));
        }
    }
    // The target's own row never counts against it, and an e-mail target is not compared.
    auto own = Make<CQXBeOcValRNTarget>(128, "", "rntargetid=1",
                                        std::string("rntargetuserid=") + kAlice +
                                            ";rntargetenabled=0;rntargetdn=5551000;rntargetschedule=2;"
                                            "rntargettp1from=28800;rntargettp1to=36000");
    // Id 1 takes target 1 out of the search, though its day and times are the same; target 2 is
    // still compared but lies on another day.
    EXPECT_EQ(own->OnBeforeModify(), 0);
    // With another device type, 32400 to 39600 on day 1 would meet target 1 for 3600 seconds.
    EXPECT_EQ(Check("rntargetdevicetype=6;rntargetemailadr=a@b;rntargetschedule=2;rntargettp1from=32400;"
                    "rntargettp1to=39600"),
              0);
}

TEST_F(RNTargetRules, ANumberTheRplRestrictsIsRefusedWithItsCode) {
    // CodeType 1 restricts and 0 permits: 9001234 matches only 900, while 9005123 matches both
    // codes and the longer 9005 decides.
    Exec(
        "INSERT INTO QXRPList (RPLId, RPLName) VALUES (7, 'no premium');"
        "INSERT INTO QXRPCodes (RPLId, Code, CodeType) VALUES (7, '900', 1), (7, '9005', 0);"
        "UPDATE QXCOS SET RNRPL = 7 WHERE CosID = 1");
    EXPECT_EQ(Check("rntargetdn=9001234;rntargetschedule=0"), kValConstraint);
    EXPECT_EQ(Errors(), (std::vector<ErrEntry>{{60646, 0, "rntargetdn", "900", ""}}));
    EXPECT_EQ(Check("rntargetdn=9005123;rntargetschedule=0"), 0) << "the longer permission wins";
    // The number is restricted both times: an internal write for a partner skips the rules, but
    // the partner type alone does not.
    EXPECT_EQ(Check("rntargetdn=9001234;rntargetschedule=0", true, kPartner), 0)
        << "the server's own write for a partner user";
    EXPECT_EQ(Check("rntargetdn=9001234;rntargetschedule=0", false, kPartner), kValConstraint);
}

TEST_F(RNTargetRules, AnUnknownOwnerFailsBeforeAnyOtherRule) {
    // This id is well formed but has no user row. "not hex" already fails in FormatValue and gets
    // the same answer, because the result code starts as no data.
    EXPECT_EQ(Check("rntargetschedule=0", false, "000000000000000000000000000000FF"), kValOperation);
    EXPECT_EQ(Errors(), (std::vector<ErrEntry>{{60608, 1, "", "", ""}}));
    EXPECT_EQ(Check("rntargetschedule=0", false, "not hex"), kValOperation);
}

TEST_F(RNTargetRules, EachDeviceNeedsItsNumberPinOrAddress) {
    // "Paging without number" carries a PIN, since the PIN is checked first and would hide the
    // number's error. The switched-off cases lack what their device needs and still pass.
    struct Case {
        const char* name;
        const char* target;
        long want;
        // Left empty for passing cases, whose entries aren't compared.
        ErrEntry entry;
    } const kCases[] = {
        {"paging without PIN",
         "rntargetdevicetype=4;rntargetpinnumber=",
         kValConstraint,
         {60735, 0, "userpinnumber", "PIN number for RN is mandatory if Device is Paging Service.", ""}},
        {"paging without number",
         "rntargetdevicetype=4;rntargetpinnumber=77;rntargetdn=",
         kValConstraint,
         {60734, 0, "usertargetdn", "Target DN is mandatory for base outcalling RN if target is ON.", ""}},
        {"e-mail without address",
         "rntargetdevicetype=6;rntargetemailadr=",
         kValConstraint,
         {60647, 0, "rntargetemailadr", "Target Email Address is mandatory for text RN if target is ON.",
          ""}},
        {"e-mail without number", "rntargetdevicetype=6;rntargetemailadr=a@b.c;rntargetdn=", 0, {}},
        {"phone without number",
         "rntargetdevicetype=1;rntargetdn=",
         kValConstraint,
         {60734, 0, "usertargetdn", "Target DN is mandatory for base outcalling RN if target is ON.", ""}},
        {"paging switched off", "rntargetenabled=0;rntargetdevicetype=4;rntargetdn=", 0, {}},
        {"phone switched off", "rntargetenabled=0;rntargetdevicetype=1;rntargetdn=", 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Schedule 0 selects no day, which keeps the schedule rule out of the result.
        EXPECT_EQ(Check(std::string("rntargetschedule=0;") + c.target), c.want);
        if (c.want) {
            EXPECT_EQ(Errors(), std::vector<ErrEntry>{c.entry});
        }
    }
}

}  // namespace
