// The network location validator's rules as tables over a small network: the
// prime location 2 of the local server 2, a remote location 5 (server 3) and a
// further local location 6.
#include <gtest/gtest.h>

#include "directory/validation/dialplan/dialplan_fixture.h"

namespace {

using qx::test::ErrEntry;

// Tests lay out the network with Network, add rows of their own, then build a validator over a
// request and an entry and call one of its hooks. The request holds what is asked for; the entry
// mostly supplies the locationid of the stored row.
class NetwLocationTest : public qx::test::DialPlanTest {
  protected:
    // The plans are given as SQL numbers for locations 2, 5 and 6. It can be called again within
    // one test, since it first removes what an earlier call or case left behind.
    void Network(const std::string& prime_plan, const std::string& plan5 = "0",
                 const std::string& plan6 = "0") {
        // Location 1 stays because the mailboxes added by the cases belong to it, and its name
        // Home then appears in the mailbox conflicts. Location 2 gets LegacyLocationId 0, the mark
        // OnBeforeDelete looks for, and location 5 the access code 6, which rule 11 puts before a
        // location code.
        Exec(
            "DELETE FROM QXMsgLocation WHERE Location <> 1; DELETE FROM QXCodes; DELETE FROM QXMBoxUser "
            "WHERE MailboxID IS NOT NULL; DELETE FROM QXAMISDelivery;"
            "UPDATE QXMsgLocation SET LocationName = 'Home' WHERE Location = 1;"
            "INSERT INTO QXMsgLocation (Location, ServerId, DialPlan, LocationName, LegacyLocationId, "
            "ESN_AccessCode1) VALUES (2, 2, " +
            prime_plan + ", 'Prime', 0, ''), (5, 3, " + plan5 + ", 'Remote', 105, '6'), (6, 2, " + plan6 +
            ", 'Local', 106, '')");
    }
};

// A row describes one validation from the stored state to the result. The request and entry texts
// hold name=value pairs separated by semicolons, with several values of one attribute separated by
// a bar.
struct Case {
    const char* name;
    const char* prime_plan;
    const char* plan5;
    // Runs after the network is built, so it can change the locations as well as add mailboxes or
    // an AMIS prefix.
    const char* setup;  // more SQL
    int mode;           // 1 add, 2 modify
    const char* request;
    const char* entry;
    // The status returned by the hook. It can be 0 while entries is not empty, which is how a
    // relieved rule shows itself.
    long want;
    // The user-level entries in the order of the rules. A migrated entry may have two for the same
    // attribute, one from rule 6 and one from rule 7.
    std::vector<ErrEntry> entries;
    int events;  // 36216 and 36217 lines written
};

// Texts used by several rows. They are compared in full, so a changed message in the validator
// must be changed here too.
const char* kPrimeNoPlan = "If QXS installed, at least one dial plan should be checked.";
const char* kNoEsnPlan = "Cannot add ESN Code if dial plan is not at least ESN.";
const char* kNoCdpPlan = "Cannot add CDP Code if dial plan is not at least CDP.";

// The migrated rows show where relief ends. From ESN to Hybrid without a CDP code, rules 6 and 7
// both let the entry pass: two entries, two events, result 0. From ESN to CDP only rule 6 does:
// again two entries, but one event and 60690. Rows that expect 60822 supply the codes their plan
// needs, so that the plan itself is the only thing to refuse.
const Case kCases[] = {
    {"prime without plan",
     "1",
     "0",
     "",
     1,
     "locationid=2;netwsrvid=2",
     "",
     60690,
     {{60821, 0, "dialplan", kPrimeNoPlan, ""}},
     0},
    {"prime without plan, migrated",
     "1",
     "0",
     "",
     1,
     "locationid=2;netwsrvid=2;existingentry=1",
     "",
     0,
     {{60821, 0, "dialplan", kPrimeNoPlan, ""}},
     0},
    {"esn code on an add without plan",
     "0",
     "0",
     "",
     1,
     "locationid=7;netwsrvid=3;esncode=33",
     "",
     60690,
     {{60825, 0, "esncode", kNoEsnPlan, ""}},
     0},
    {"esn code held against the stored plan", "3", "1", "", 2, "esncode=33", "locationid=5", 0, {}, 0},
    {"esn code against a stored cdp plan",
     "3",
     "2",
     "",
     2,
     "esncode=33",
     "locationid=5",
     60690,
     {{60825, 0, "esncode", kNoEsnPlan, ""}},
     0},
    {"esn code migrated without plan",
     "0",
     "0",
     "",
     1,
     "locationid=7;netwsrvid=3;esncode=33;existingentry=1",
     "",
     0,
     {{60825, 0, "esncode", kNoEsnPlan, ""}},
     1},
    {"cdp code needs a cdp plan",
     "3",
     "0",
     "",
     1,
     "locationid=7;netwsrvid=3;dialplan=1;esncode=33;esnac=8;cdpcode=42",
     "",
     60690,
     {{60826, 0, "cdpcode", kNoCdpPlan, ""}},
     0},
    {"remote cdp under an esn prime",
     "1",
     "1",
     "",
     2,
     "dialplan=2;cdpcode=42",
     "locationid=5",
     60690,
     {{60822, 0, "dialplan", "The DialPlan should be Hybrid or ESN or None", ""}},
     0},
    {"local cdp under an esn prime",
     "1",
     "1",
     "",
     2,
     "dialplan=2;cdpcode=42",
     "locationid=6",
     60690,
     {{60822, 0, "dialplan", "The DialPlan should be ESN", ""}},
     0},
    {"local esn under a cdp prime",
     "2",
     "0",
     "",
     1,
     "locationid=7;netwsrvid=2;dialplan=1;esncode=3;esnac=8",
     "",
     60690,
     {{60822, 0, "dialplan", "The DialPlan should be CDP", ""}},
     0},
    {"remote hybrid under a cdp prime",
     "2",
     "0",
     "",
     1,
     "locationid=7;netwsrvid=3;dialplan=3;esncode=3;esnac=8;cdpcode=4",
     "",
     60690,
     {{60822, 0, "dialplan", "The DialPlan should be CDP or None", ""}},
     0},
    {"local cdp under a hybrid prime",
     "3",
     "0",
     "",
     1,
     "locationid=7;netwsrvid=2;dialplan=2;cdpcode=4",
     "",
     60690,
     {{60822, 0, "dialplan", "The DialPlan should be ESN or Hybrid", ""}},
     0},
    {"remote plan under a prime without plan",
     "0",
     "0",
     "",
     1,
     "locationid=7;netwsrvid=3;dialplan=2;cdpcode=4",
     "",
     60690,
     {{60822, 0, "dialplan", "The DialPlan can only be NONE", ""}},
     0},
    {"esn plan needs its access code",
     "3",
     "0",
     "",
     1,
     "locationid=7;netwsrvid=3;dialplan=1;esncode=33",
     "",
     60690,
     {{60697, 0, "esnac", "If DialPlan is ESN, then ESNCode and ESNAc have to be specified", ""}},
     0},
    {"no plan needs a mailbox prefix",
     "0",
     "0",
     "",
     1,
     "locationid=7;netwsrvid=3;dialplan=0",
     "",
     60690,
     {{60697, 0, "mbxpfx", "If DialPlan is NONE, then MbxPfx has to be specified", ""}},
     0},
    {"hybrid needs a cdp code, migrated",
     "3",
     "1",
     "",
     2,
     "dialplan=3;esncode=33;esnac=6;existingentry=1",
     "locationid=5",
     0,
     {{60697, 0, "cdpcode", "If DialPlan is Hybrid, then ESNCode, ESNAc and CDPCode have to be specified",
       ""},
      {60697, 0, "cdpcode", "If DialPlan is changed to Hybrid or CDP, then CDPCode has to be specified", ""}},
     2},
    {"esn to cdp without cdp code, migrated",
     "3",
     "1",
     "",
     2,
     "dialplan=2;existingentry=1",
     "locationid=5",
     60690,
     {{60697, 0, "cdpcode", "If DialPlan is CDP, then CDPCode has to be specified", ""},
      {60697, 0, "cdpcode", "If DialPlan is changed to Hybrid or CDP, then CDPCode has to be specified", ""}},
     1},
    {"cdp to esn without access code, migrated",
     "3",
     "2",
     "",
     2,
     "dialplan=1;esncode=33;existingentry=1",
     "locationid=5",
     60690,
     {{60697, 0, "esnac", "If DialPlan is ESN, then ESNCode and ESNAc have to be specified", ""},
      {60697, 0, "esnac",
       "If DialPlan is changed to Hybrid or ESN, then ESNCode and ESNAc have to be specified", ""}},
     1},
    {"to no plan without mailbox prefix, migrated",
     "3",
     "1",
     "",
     2,
     "dialplan=0;existingentry=1",
     "locationid=5",
     60690,
     {{60697, 0, "mbxpfx", "If DialPlan is NONE, then MbxPfx has to be specified", ""},
      {60697, 0, "mbxpfx", "If DialPlan is changed to None then MbxPfx is mandatory", ""}},
     1},
    {"overlap of -1 exceeds every code",
     "3",
     "1",
     "",
     2,
     "esncode=33;esncodeoverlap=-1",
     "locationid=5",
     60690,
     {{60823, 0, "esncodeoverlap", "The ESN Code Overlap is bigger than the length of the Code", ""}},
     0},
    {"overlap equal to the code passes",
     "3",
     "1",
     "",
     2,
     "esncode=33;esncodeoverlap=2",
     "locationid=5",
     0,
     {},
     0},
    {"overlap too big, second pair",
     "3",
     "3",
     "",
     2,
     "cdpcode=4|55;cdpcodeoverlap=1|3",
     "locationid=5",
     60690,
     {{60823, 0, "cdpcodeoverlap", "The CDP Code Overlap is bigger than the length of the Code", ""}},
     0},
    {"access code against the amis prefix",
     "3",
     "1",
     "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '5')",
     2,
     "esnac=55",
     "locationid=5",
     60690,
     {{60624, 0, "esnac", "5", "Prime"}},
     0},
    {"cdp code against a mailbox",
     "3",
     "3",
     "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, MailboxID) VALUES "
     "(randomblob(16), 1, 1, '4100', 8, 40)",
     2,
     "cdpcode=41;cdpcodeoverlap=0",
     "locationid=5",
     60690,
     {{60622, 0, "cdpcode", "4100", "Home"}},
     0},
    {"local cdp code with full overlap skips the mailbox check",
     "3",
     "3",
     "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, MailboxID) VALUES "
     "(randomblob(16), 1, 1, '4100', 8, 40); UPDATE QXMsgLocation SET DialPlan = 3 WHERE Location = 6",
     2,
     "cdpcode=41;cdpcodeoverlap=2",
     "locationid=6",
     0,
     {},
     0},
    {"esn number against a mailbox",
     "3",
     "1",
     "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, MailboxID) VALUES "
     "(randomblob(16), 1, 1, '6410', 8, 40)",
     2,
     "esncode=41",
     "locationid=5",
     60690,
     {{60622, 0, "esncode", "6410", "Home"}},
     0},
    {"only an access code, no stored location codes",
     "3",
     "1",
     "",
     2,
     "esnac=7",
     "locationid=5",
     60691,
     {{60600, 0, "esncode", "", ""}},
     0},
    {"mailbox prefix against a mailbox, migrated too",
     "3",
     "0",
     "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, MailboxID) VALUES "
     "(randomblob(16), 1, 1, '4100', 8, 40)",
     2,
     "mbxpfx=41;existingentry=1",
     "locationid=5",
     60690,
     {{60622, 0, "mbxpfx", "4100", "Home"}},
     0},
};

// All rows share one database and one event log, so each turn has to restore the first and measure
// the second.
TEST_F(NetwLocationTest, RulesInTheirOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Location 6 gets no plan here; a row that needs one raises it in its own setup.
        Network(c.prime_plan, c.plan5);
        // Must follow Network, which deletes the very mailboxes and AMIS prefix that a setup adds.
        Exec(std::string(c.setup) + ";");
        // The log only grows, so its length now marks where this row's events begin.
        const std::string before = Events();
        auto v = Make<CQXBeOcValNetwLocation>(67, c.request, c.entry);
        // Both hooks lead to the same rules. The mode decides whether an absent plan means none or
        // unchanged, and whether the change of plan is checked.
        EXPECT_EQ(c.mode == 1 ? v->OnBeforeAdd() : v->OnBeforeModify(), c.want);
        auto got = Errors();
        // Lookups may add their raw application-level entries; the rules' own are at the user level.
        std::vector<ErrEntry> user;
        // The vectors are compared whole, so an extra entry fails the row just as a missing one
        // does.
        for (const auto& e : got)
            if (e.level == 0) user.push_back(e);
        EXPECT_EQ(user, c.entries);
        const std::string events = Events().substr(before.size());
        // The two event numbers are counted together; the log text is printed on failure to show
        // which of them was written.
        EXPECT_EQ(Count(events, "36216") + Count(events, "36217"), c.events) << events;
    }
}

// Three outcomes of one lookup: location 2 has legacy number 0 and is refused, location 5 has 105
// and may go, location 9 has no row and is reported as not found.
TEST_F(NetwLocationTest, PrimeLocationCannotBeDeleted) {
    Network("1");
    auto v = Make<CQXBeOcValNetwLocation>(67, "", "locationid=2");
    EXPECT_EQ(v->OnBeforeDelete(), 60690);
    EXPECT_EQ(Errors().back(),
              (ErrEntry{60824, 0, "locationid", "Cannot delete Prime Location on any site.", ""}));
    EXPECT_EQ(Make<CQXBeOcValNetwLocation>(67, "", "locationid=5")->OnBeforeDelete(), 0);
    // Kept in a variable, unlike the one above, because OnAfterDelete is called on the same
    // validator below.
    auto gone = Make<CQXBeOcValNetwLocation>(67, "", "locationid=9");
    EXPECT_EQ(gone->OnBeforeDelete(), 60691);
    EXPECT_EQ(Errors().back(), (ErrEntry{60600, 0, "legacylocationid", "", ""}));
    // The refused delete has no effect on the later hook, which returns 0.
    EXPECT_EQ(gone->OnAfterDelete(), 0);
}

// ValidateExtra is called by hand, once per position, to show that the position decides which
// value is checked.
TEST_F(NetwLocationTest, EachCodeValueMeetsTheNumberSpace) {
    Network("3", "1");
    // Prefix 5 leaves the first value, 7, alone and meets the second, 51, which begins with it.
    Exec("INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '5')");
    auto v = Make<CQXBeOcValNetwLocation>(67, "mbxpfx=7|51", "locationid=5");
    // Taken after Make, since the attribute belongs to the request that Make has set up.
    const CQXBeAttribute* attr = request_->GetAttribute("mbxpfx");
    EXPECT_EQ(v->ValidateExtra(0, attr, nullptr), 0);
    EXPECT_EQ(v->ValidateExtra(1, attr, nullptr), 60690);
    EXPECT_EQ(Errors().back(), (ErrEntry{60624, 0, "mbxpfx", "5", "Prime"}));

    // A migrated entry keeps its conflicting code, with an event.
    auto m = Make<CQXBeOcValNetwLocation>(67, "mbxpfx=7|51;existingentry=1", "locationid=5");
    const std::string before = Events();
    // The attribute is fetched again because m has a request of its own. The conflict is the same
    // as before, but "existingentry" turns the result into 0.
    EXPECT_EQ(m->ValidateExtra(1, request_->GetAttribute("mbxpfx"), nullptr), 0);
    // The event names the prefix already in use first, then the attribute and the value at the
    // checked position: 5, mbxpfx, 51.
    EXPECT_NE(Events().substr(before.size()).find("Prefix 5 conflicts with new mbxpfx 51"),
              std::string::npos);
}

TEST_F(NetwLocationTest, SqlAndTriggerErrorsNameTheAttribute) {
    Network("1");
    auto v = Make<CQXBeOcValNetwLocation>(67, "", "");
    // text1 and text2 are the names the SQL library reports, and want is the code left after the
    // call. For the unmapped row that is the code it started with.
    struct T {
        long code;
        const char* text1;
        const char* text2;
        long want;
        const char* attr;
        bool mapped;
    } cases[] = {
        {54770, "LocationName", "QXMsgLocation", 60605, "locationname", true},
        {54770, "LegacyLocationId", "QXMsgLocation", 60605, "legacylocationid", true},
        {54770, "ServerId", "QXMsgLocation", 60605, "netwsrvid", true},
        {54771, "QXMsgServer", "QXMsgLocation", 60602, "netwsrvid", true},
        {54772, "LegacyLocationId", "QXMsgLocation", 60601, "legacylocationid", true},
        {54772, "LocationName", "QXMsgLocation", 60601, "locationname", true},
        {54774, "Location", "QXMsgLocation", 60601, "locationid", true},
        {54775, "QXMsgLocation", "QXCodes", 60603, "locationid", true},
        {54773, "DialPlan", "QXMsgLocation", 54773, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text1);
        // A copy, as the translation writes its result over the code it is given.
        long code = c.code;
        std::string attr, o1, o2;
        EXPECT_EQ(v->TranslateSQLError(code, c.text1, c.text2, "", attr, o1, o2), c.mapped);
        EXPECT_EQ(code, c.want);
        EXPECT_EQ(attr, c.attr);
    }
    long code = 54776;
    // Starts with a value so that the check below proves the name is cleared, not merely left
    // empty.
    std::string attr = "x", o1, o2;
    EXPECT_TRUE(v->TranslateDBError(code, 99007, attr, o1, o2));
    EXPECT_EQ(code, 60648);
    EXPECT_EQ(attr, "");
    // The number next to a known one must not be taken for it.
    EXPECT_FALSE(v->TranslateDBError(code, 99008, attr, o1, o2));

    // Through the statement: a second location of the same name.
    Exec(
        "CREATE TRIGGER tr_location_limit BEFORE INSERT ON QXMsgLocation WHEN new.Location > 9000 "
        "BEGIN SELECT RAISE(ABORT, '99007'); END;");
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrValueList row;
    // Number 8 is free while the name Remote belongs to location 5, so it is the index on the name
    // that refuses the row, not the primary key.
    row.Pushback(u"Location", std::int32_t{8});
    row.Pushback(u"ServerId", std::int32_t{3});
    row.Pushback(u"LocationName", u"Remote");
    CQXBeSQLErr err;
    ASSERT_NE(st.Insert(u"QXMsgLocation", row, &err), 0);
    // The whole path: the statement fills err, and HandleSQLError finds the column name through
    // TranslateSQLError and writes the entry.
    EXPECT_EQ(v->HandleSQLError(err), 60601);
    EXPECT_EQ(Errors().back(), (ErrEntry{60601, 0, "locationname", "", ""}));
    CQXSQLStmt::CAttrValueList big;
    // Just above 9000, the bound in the trigger's condition.
    big.Pushback(u"Location", std::int32_t{9001});
    big.Pushback(u"ServerId", std::int32_t{3});
    ASSERT_NE(st.Insert(u"QXMsgLocation", big, &err), 0);
    // A trigger's number goes through TranslateDBError instead, which turns 99007 into 60648.
    EXPECT_EQ(v->HandleSQLError(err), 60648);
}

}  // namespace
