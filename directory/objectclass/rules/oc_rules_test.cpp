// Message rules and notification targets through the table-mapped operations
// on the directory's own database and schema map: the events a disable
// reports after the commit, the mailbox's time stamps, the owner rule and the
// full picture a target's validator sees.
#include "directory/objectclass/rules/oc_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/param_block.h"
#include "directory/validation/rules/rules_fixture.h"
#include "directory/validation/rules/val_rules.h"

namespace {

using qx::test::CtxOf;
using qx::test::DirectoryClass;
using qx::test::DirectoryMap;
using qx::test::FakeUser;

// Upper case matters: the tests put this id into X'...' literals and also compare it with the text
// of SQLite's hex(), which returns upper-case digits.
constexpr char kAliceId[] = "000000000000000000000000000000A1";
constexpr char kBobId[] = "000000000000000000000000000000B2";
using Attrs = std::vector<std::pair<const char*, std::string>>;

// A bound user with a mailbox of its own. For an ordinary user the owner rule reads
// GetMailboxId(), so the number set here has to equal the MailboxID of a stored QXMBoxUser row for
// any of that user's objects to be found.
struct Owner : FakeUser {
    std::uint32_t mailbox = 0;
    std::uint32_t GetMailboxId() const override { return mailbox; }
};

// The send hook is a plain function and cannot carry a fixture pointer, so Record reaches the
// running test's vector through this global. It points at something only between SetUp and
// TearDown, and Record relies on that.
std::vector<std::map<std::string, std::vector<std::string>>>* g_sent = nullptr;
// Copies the entry into strings, so the result outlives the entry the handler sends. Values of one
// type gather in a single vector in list order; a type without values gets no key.
int Record(clLdapRequest*, clBeiEntry& entry) {
    std::map<std::string, std::vector<std::string>> e;
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next) e[a->type].push_back(v->value->bv_val);
    g_sent->push_back(e);
    return 0;
}

long g_fail_commit = 0;
// Only the call named "commit" gets the code; any other gets 0. The statements of the transaction
// therefore run first and the failure falls at its very end, when the changes are already made but
// not yet kept.
long FailCommit(const char* call) {
    return std::string(call) == "commit" ? g_fail_commit : 0;
}

// Runs the handlers against a real database that holds two mailboxes, 11 for alice_ with rule 10
// and 12 for bob_ with rule 11. The helpers build a new handler for each operation, so what
// carries over from one operation to the next is the database, request_, rec_ and sent_.
class RulesTest : public qx::test::RulesDb {
  protected:
    void SetUp() override {
        RulesDb::SetUp();
        InstallOcFramework();
        // Three class names add up to 4 because CQXBeOcMsgRule serves two class rows, 108 and 116,
        // while the other two names serve 128 and 104.
        ASSERT_EQ(RegisterOcRulesClasses(), 4);
        ASSERT_EQ(RegisterValRules(), 4);
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        g_sent = &sent_;
        SetOcSendEntry(&Record);
        request_.SetBackendBase("o=quorvane");
        admin_.admin = true;
        // These ids repeat the MailboxID values inserted below. If one side changes alone, the
        // owner rule no longer matches users to their rules.
        alice_.mailbox = 11;
        bob_.mailbox = 12;
        // 128 is the class index of the notification targets, so the owner rule finds this user
        // privileged for targets although it is no administrator.
        app_.special = true;
        app_.special_class = 128;
        // The mailbox numbers 5011 and 5012 differ from the ids 11 and 12, which lets a test tell
        // which of the two an event carries. The time stamp columns are not filled in, so a later
        // "<null>" means that nothing has stamped the mailbox.
        Exec(std::string("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, "
                         "MailboxID) VALUES (X'") +
             kAliceId + "', 1, 1, '5011', 8, 1, 11), (X'" + kBobId + "', 1, 1, '5012', 8, 1, 12);" +
             "INSERT INTO QXMsgRule (RuleID, MailboxID, RuleEnabled, RuleNDisabledReason) VALUES (10, 11, 1, "
             "0),"
             " (11, 12, 1, 0);");
    }
    // Clears the hooks before the base class takes the database down, since Record writes into a
    // member of this fixture. The fault hook is cleared as well, in case a test ended while it was
    // still set.
    void TearDown() override {
        qx::sql::SetFaultHook(nullptr);
        SetOcBoundUserResolver(nullptr);
        SetOcSendEntry(nullptr);
        g_sent = nullptr;
        RulesDb::TearDown();
    }
    // Builds the entry from attrs, hands it over through the request and returns the LDAP result.
    // A null user gives a null context, which the owner rule treats as unbound and does not
    // restrict. A non-zero internal marks the change as an internal one, which leaves the
    // mailbox's time stamp alone.
    template <class H>
    int Add(int index, FakeUser* user, const Attrs& attrs, int internal = 0) {
        rec_ = CQXldpErrorStr();
        H h;
        EXPECT_EQ(h.Init(DirectoryClass(index), DirectoryMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpAdd), 0);
        clBeiEntry entry;
        entry.Create();
        for (auto& [type, value] : attrs) entry.ptAddStr(type, value.c_str(), 1);
        // The new entry reaches the handler through this slot of the request and not as an
        // argument of Add, so it has to be set before the call and the entry released after it.
        request_.Set(kSlotEntry, &entry);
        std::string dn;
        int rc = h.Add(&request_, user ? CtxOf(user) : nullptr, &dn, &rec_, internal);
        entry.Release();
        return rc;
    }
    // rdn picks the stored rows and attrs becomes the replace entry; the two arguments before it
    // stay null, so these tests change values by replacement only. An empty value is still sent as
    // a value, which is how a test blanks a target's number.
    template <class H>
    int Modify(int index, FakeUser* user, RdnPairList rdn, const Attrs& attrs, int internal = 0) {
        rec_ = CQXldpErrorStr();
        H h;
        EXPECT_EQ(h.Init(DirectoryClass(index), DirectoryMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpModify), 0);
        clBeiEntry replace;
        replace.Create();
        for (auto& [type, value] : attrs) replace.ptAddStr(type, value.c_str(), 1);
        int rc = h.Modify(&request_, user ? CtxOf(user) : nullptr, &rdn, nullptr, nullptr, &replace, &rec_,
                          internal);
        replace.Release();
        return rc;
    }
    // rdn alone names what goes. It need not be the object's own id: {"msgrulemailboxid", "11"}
    // deletes rule 10 through the mailbox that owns it.
    template <class H>
    int Delete(int index, FakeUser* user, RdnPairList rdn, int internal = 0) {
        rec_ = CQXldpErrorStr();
        H h;
        EXPECT_EQ(h.Init(DirectoryClass(index), DirectoryMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpDelete), 0);
        return h.Delete(&request_, user ? CtxOf(user) : nullptr, &rdn, &rec_, internal);
    }
    // Leaves in sent_ the entries of this search only and returns the LDAP result. attrs comes by
    // value because the handler wants a null-terminated array and the terminator is added to the
    // copy here.
    template <class H>
    int Search(int index, FakeUser* user, std::vector<const char*> attrs) {
        sent_.clear();
        rec_ = CQXldpErrorStr();
        H h;
        EXPECT_EQ(h.Init(DirectoryClass(index), DirectoryMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpSearch), 0);
        attrs.push_back(nullptr);
        int count = 0;
        return h.Search(&request_, user ? CtxOf(user) : nullptr, -1, -1, const_cast<char**>(attrs.data()),
                        nullptr, nullptr, nullptr, nullptr, nullptr, &rec_, &count);
    }
    std::string Column(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW) {
            // The text belongs to the statement and goes away with sqlite3_finalize, so it is
            // copied into out first.
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    // A log that does not exist yet gives an empty vector. Lines pile up during a test, so callers
    // take the count before an operation and compare with the count after it.
    std::vector<std::string> EventLines() {
        std::ifstream in(root_.path() / "log" / "events.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Inserts directly, past the handler and its validator, so a test can start from any stored
    // state and no time stamp is written. The target is enabled, of device type 1, and uses its
    // first period only. schedule is a mask with one bit for each day: 1 << 3, or 8, is day 3.
    void Target(int id, const char* user, const std::string& dn, int schedule, int from, int to) {
        Exec(std::string(
                 "INSERT INTO QXRNTargets (TargetID, UserID, TargetDN, RNEnabled, DeviceType, RNSchedule,"
                 " tp1from, tp1to, tp2enabled) VALUES (") +
             std::to_string(id) + ", X'" + user + "', '" + dn + "', 1, 1, " + std::to_string(schedule) +
             ", '" + std::to_string(from) + "', '" + std::to_string(to) + "', 0)");
    }

    clLdapRequest request_;
    // The helpers replace it before each operation, so a code found in its text cannot come from
    // an earlier call.
    CQXldpErrorStr rec_;
    std::vector<std::map<std::string, std::vector<std::string>>> sent_;
    FakeUser admin_, app_;
    Owner alice_, bob_;
};

// An event needs a change from enabled to disabled while the system rule is off. Reason 1 then
// gives event 55097 and sets the alert, reason 2 gives 55098 without the alert, reason 3 sets the
// alert without an event, and 7 does neither. When the request has no reason the stored one
// counts, so a stored 2 gives 55098 again.
TEST_F(RulesTest, DisablingAnEnabledRuleReportsItsReasonAfterTheCommit) {
    struct Case {
        const char* name;
        int stored_enabled, system_enabled, stored_reason;
        const char* reason;  // none: the request carries no reason
        long event;          // 0: nothing reported
        const char* alert;
    } const kCases[] = {
        {"reason 1", 1, 0, 0, "1", 55097, "1"},
        {"reason 2", 1, 0, 0, "2", 55098, "0"},
        {"reason 3: the alert only", 1, 0, 0, "3", 0, "1"},
        {"another reason", 1, 0, 0, "7", 0, "0"},
        {"the stored reason when the request has none", 1, 0, 2, nullptr, 55098, "0"},
        {"already disabled", 0, 0, 0, "1", 0, "0"},
        {"the system rule is enabled", 1, 1, 0, "1", 0, "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The previous case left rule 10 disabled and perhaps its alert set, so the whole starting
        // state is written again. Without this, the later cases would all count as already
        // disabled.
        Exec("UPDATE QXMsgRule SET RuleEnabled = " + std::to_string(c.stored_enabled) +
             ", RuleNDisabledReason = " + std::to_string(c.stored_reason) +
             ", RuleDisabledAlert = 0 WHERE RuleID = 10;"
             "UPDATE QXMsgRule SET RuleEnabled = " +
             std::to_string(c.system_enabled) + " WHERE RuleID = 0");
        const std::size_t before = EventLines().size();
        Attrs attrs{{"msgruleenabled", "0"}};
        if (c.reason) attrs.push_back({"msgruledisabledreason", c.reason});
        // The rule is named by its mailbox and not by its id; mailbox 11 owns just rule 10.
        ASSERT_EQ(Modify<CQXBeOcMsgRule>(108, &admin_, {{"msgrulemailboxid", "11"}}, attrs), 0)
            << rec_.Text();
        const auto lines = EventLines();
        ASSERT_EQ(lines.size(), before + (c.event ? 1 : 0));
        if (c.event) {
            EXPECT_NE(lines.back().find("comp=19102 event=" + std::to_string(c.event)), std::string::npos)
                << lines.back();
            // The text has to carry the mailbox number 5011, which the handler must look up, as
            // the request names only the mailbox id 11.
            EXPECT_NE(lines.back().find("5011"), std::string::npos) << "the mailbox number: " << lines.back();
        }
        EXPECT_EQ(Column("SELECT RuleDisabledAlert FROM QXMsgRule WHERE RuleID = 10"), c.alert);
        EXPECT_EQ(Column("SELECT RuleEnabled FROM QXMsgRule WHERE RuleID = 10"), "0");
    }
}

// Makes the same change as the case "reason 1" above but lets the commit fail. The event may go
// out only after the commit, because a line in the log cannot be rolled back with the database.
TEST_F(RulesTest, ADisableThatRollsBackReportsNothing) {
    const std::size_t before = EventLines().size();
    g_fail_commit = 54768;
    qx::sql::SetFaultHook(&FailCommit);
    EXPECT_NE(Modify<CQXBeOcMsgRule>(108, &admin_, {{"msgrulemailboxid", "11"}},
                                     {{"msgruleenabled", "0"}, {"msgruledisabledreason", "1"}}),
              0);
    qx::sql::SetFaultHook(nullptr);
    EXPECT_EQ(EventLines().size(), before) << "no event for a change that did not stand";
    // Both columns are read as one text: "1,0" means still enabled and no alert, so neither half
    // of the change was kept. The mailbox's time stamp below belongs to the same transaction and
    // is gone too.
    EXPECT_EQ(Column("SELECT RuleEnabled || ',' || RuleDisabledAlert FROM QXMsgRule WHERE RuleID = 10"),
              "1,0");
    EXPECT_EQ(Column("SELECT MsgRuleTimestamp FROM QXMBoxUser WHERE MailboxID = 11"), "<null>");
}

// Class rows 116 and 108 share one handler class and one table but divide the rows: 116 covers
// rule 0, the system rule, and 108 the rules of the mailboxes.
TEST_F(RulesTest, TheSystemRuleNeverReportsAndOnlyItsIndexReadsIt) {
    const std::size_t before = EventLines().size();
    // Enabled first, so that the request below is a real change from enabled to disabled and the
    // missing event is due to the rule being the system's.
    Exec("UPDATE QXMsgRule SET RuleEnabled = 1 WHERE RuleID = 0");
    ASSERT_EQ(Modify<CQXBeOcMsgRule>(116, &admin_, {{"msgruleid", "0"}},
                                     {{"msgruleenabled", "0"}, {"msgruledisabledreason", "1"}}),
              0)
        << rec_.Text();
    EXPECT_EQ(EventLines().size(), before);
    ASSERT_EQ(Search<CQXBeOcMsgRule>(116, &admin_, {"msgruleid"}), 0) << rec_.Text();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0]["msgruleid"], std::vector<std::string>{"0"});
    ASSERT_EQ(Search<CQXBeOcMsgRule>(108, &admin_, {"msgruleid"}), 0) << rec_.Text();
    // Rules 10 and 11 from SetUp; rule 0 is in the same table and must not be sent.
    EXPECT_EQ(sent_.size(), 2u) << "the mailboxes' rules only";
    for (auto& e : sent_) EXPECT_NE(e["msgruleid"], std::vector<std::string>{"0"});
}

TEST_F(RulesTest, EveryChangeButAnInternalOneStampsTheMailbox) {
    // The last argument makes this change internal. It succeeds and stores the filter, yet the
    // mailbox keeps its NULL time stamp; the same request without the flag follows and does stamp.
    ASSERT_EQ(Modify<CQXBeOcMsgRule>(108, &admin_, {{"msgrulemailboxid", "11"}}, {{"msgrulefilter", "3"}}, 1),
              0)
        << rec_.Text();
    EXPECT_EQ(Column("SELECT MsgRuleTimestamp FROM QXMBoxUser WHERE MailboxID = 11"), "<null>");
    ASSERT_EQ(Modify<CQXBeOcMsgRule>(108, &admin_, {{"msgrulemailboxid", "11"}}, {{"msgrulefilter", "4"}}), 0)
        << rec_.Text();
    const std::string stamp = Column("SELECT hex(MsgRuleTimestamp) FROM QXMBoxUser WHERE MailboxID = 11");
    EXPECT_NE(stamp, "<null>");
    EXPECT_NE(Column("SELECT TimeLastModified FROM QXMBoxUser WHERE MailboxID = 11"), "<null>");
    // Cleared again, or the stamp of the modify above would hide a delete that writes none.
    Exec("UPDATE QXMBoxUser SET MsgRuleTimestamp = NULL");
    ASSERT_EQ(Delete<CQXBeOcMsgRule>(108, &admin_, {{"msgrulemailboxid", "11"}}), 0) << rec_.Text();
    EXPECT_NE(Column("SELECT MsgRuleTimestamp FROM QXMBoxUser WHERE MailboxID = 11"), "<null>");
}

// The refused operations return 50, insufficientAccessRights, with a code that tells them apart:
// 60651 for add, 60652 for modify and 60653 for delete. Searches refuse nothing and just leave out
// the rows of others.
TEST_F(RulesTest, OrdinaryUsersKeepToTheirOwnMailboxsRulesAndTargets) {
    Target(1, kAliceId, "5551000", 2, 28800, 36000);
    Target(2, kBobId, "5552000", 2, 28800, 36000);
    struct Case {
        const char* name;
        // Kept as a function so that the operation runs inside the loop, after the trace is set,
        // and in the order of the table. The checks after the loop depend on that order.
        std::function<int()> run;
        int want;  // LDAP result
        const char* code;
    } const kCases[] = {
        {"rule: add for another mailbox",
         [&] {
             return Add<CQXBeOcMsgRule>(108, &alice_, {{"msgrulemailboxid", "12"}, {"msgruleenabled", "1"}});
         },
         50, "60651"},
        {"rule: modify another mailbox's",
         [&] {
             return Modify<CQXBeOcMsgRule>(108, &alice_, {{"msgrulemailboxid", "12"}},
                                           {{"msgrulefilter", "1"}});
         },
         50, "60652"},
        {"rule: delete another mailbox's",
         [&] {
             return Delete<CQXBeOcMsgRule>(108, &alice_, {{"msgrulemailboxid", "12"}});
         },
         50, "60653"},
        {"rule: modify its own",
         [&] {
             return Modify<CQXBeOcMsgRule>(108, &alice_, {{"msgrulemailboxid", "11"}},
                                           {{"msgrulefilter", "1"}});
         },
         0, nullptr},
        {"target: add for another user",
         [&] {
             return Add<CQXBeOcRNTarget>(
                 128, &alice_, {{"rntargetid", "3"}, {"rntargetuserid", kBobId}, {"rntargetenabled", "0"}});
         },
         50, "60651"},
        {"target: modify another user's",
         [&] {
             return Modify<CQXBeOcRNTarget>(128, &alice_, {{"rntargetid", "2"}},
                                            {{"rntargetdescription", "x"}});
         },
         50, "60652"},
        {"target: hand its own to another user",
         [&] {
             // The stored owner is alice_ herself, so a check of the stored row alone would let
             // this pass. The owner named in the request has to be checked as well.
             return Modify<CQXBeOcRNTarget>(128, &alice_, {{"rntargetid", "1"}},
                                            {{"rntargetuserid", kBobId}});
         },
         50, "60652"},
        {"target: delete another user's",
         [&] {
             return Delete<CQXBeOcRNTarget>(128, &alice_, {{"rntargetid", "2"}});
         },
         50, "60653"},
        {"target: modify its own",
         [&] {
             return Modify<CQXBeOcRNTarget>(128, &alice_, {{"rntargetid", "1"}},
                                            {{"rntargetdescription", "x"}});
         },
         0, nullptr},
        {"target: the special application of targets modifies another's",
         [&] {
             // app_ is neither an administrator nor bob_; it passes because its special class
             // equals the class index 128 given to the owner rule.
             return Modify<CQXBeOcRNTarget>(128, &app_, {{"rntargetid", "2"}},
                                            {{"rntargetdescription", "y"}});
         },
         0, nullptr},
        {"rule: the administrator modifies another's",
         [&] {
             return Modify<CQXBeOcMsgRule>(108, &admin_, {{"msgrulemailboxid", "12"}},
                                           {{"msgrulefilter", "2"}});
         },
         0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.want) << rec_.Text();
        if (c.code) {
            EXPECT_NE(rec_.Text().find(c.code), std::string::npos) << rec_.Text();
        }
    }
    EXPECT_EQ(Column("SELECT hex(UserID) FROM QXRNTargets WHERE TargetID = 1"), kAliceId)
        << "not handed over";
    // Still the two targets inserted above: the refused add made no third row and the refused
    // delete removed none.
    EXPECT_EQ(Column("SELECT count(*) FROM QXRNTargets"), "2");
    // alice_ tried to write 1 and was refused, then the administrator wrote 2, so 2 shows that
    // only the second change arrived.
    EXPECT_EQ(Column("SELECT RuleFilter FROM QXMsgRule WHERE MailboxID = 12"), "2");

    // The request has no filter of its own. The handler limits an ordinary user to mailbox 11, so
    // one of the two rules comes back and the result is still 0.
    ASSERT_EQ(Search<CQXBeOcMsgRule>(108, &alice_, {"msgrulemailboxid"}), 0) << rec_.Text();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0]["msgrulemailboxid"], std::vector<std::string>{"11"});
    ASSERT_EQ(Search<CQXBeOcRNTarget>(128, &alice_, {"rntargetid"}), 0) << rec_.Text();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0]["rntargetid"], std::vector<std::string>{"1"});
    // The same search by the administrator finds both targets, which shows that the single result
    // above came from the owner rule and not from the data.
    ASSERT_EQ(Search<CQXBeOcRNTarget>(128, &admin_, {"rntargetid"}), 0);
    EXPECT_EQ(sent_.size(), 2u);
}

// The two targets share a number and their periods overlap from 32400 to 36000, which does no harm
// while they are on different days. Schedule 2 is 1 << 1 and moves target 2 onto day 1, where the
// overlap counts and the change fails with 60873.
TEST_F(RulesTest, ATargetsValidatorSeesTheStoredValuesTheRequestLeavesOut) {
    Target(1, kAliceId, "5551000", 1 << 1, 28800, 36000);  // day 1
    Target(2, kAliceId, "5551000", 1 << 3, 32400, 39600);  // day 3
    // Only the schedule changes: the stored periods and number decide the overlap.
    EXPECT_EQ(Modify<CQXBeOcRNTarget>(128, &admin_, {{"rntargetid", "2"}}, {{"rntargetschedule", "2"}}), 1)
        << rec_.Text();
    EXPECT_NE(rec_.Text().find("60873"), std::string::npos) << rec_.Text();
    // 8 is 1 << 3, so the refused change left the target on day 3.
    EXPECT_EQ(Column("SELECT RNSchedule FROM QXRNTargets WHERE TargetID = 2"), "8");
    // 16 is 1 << 4, a day the other target does not use, so the same overlapping periods are
    // accepted.
    EXPECT_EQ(Modify<CQXBeOcRNTarget>(128, &admin_, {{"rntargetid", "2"}}, {{"rntargetschedule", "16"}}), 0)
        << rec_.Text();
    // The request names only the number. That the target is enabled and a phone comes from the
    // stored row, and without those values the validator could not refuse the empty number with
    // 19, constraintViolation.
    EXPECT_EQ(Modify<CQXBeOcRNTarget>(128, &admin_, {{"rntargetid", "2"}}, {{"rntargetdn", ""}}), 19)
        << "an enabled phone target needs its number: " << rec_.Text();
}

TEST_F(RulesTest, ATargetsChangesStampItsOwnerAndADeleteTheBackedUpOne) {
    Target(1, kAliceId, "5551000", 2, 28800, 36000);
    ASSERT_EQ(Delete<CQXBeOcRNTarget>(128, &admin_, {{"rntargetid", "1"}}, 1), 0) << rec_.Text();
    EXPECT_EQ(Column("SELECT RNTargetsTimestamp FROM QXMBoxUser WHERE MailboxID = 11"), "<null>")
        << "internal";
    // The internal delete above removed the row, so it is inserted again for the ordinary delete.
    Target(1, kAliceId, "5551000", 2, 28800, 36000);
    // The request gives only the target id. The owner has to be read from the row before it goes,
    // or there would be no way left to find mailbox 11 and stamp it.
    ASSERT_EQ(Delete<CQXBeOcRNTarget>(128, &admin_, {{"rntargetid", "1"}}), 0) << rec_.Text();
    EXPECT_NE(Column("SELECT RNTargetsTimestamp FROM QXMBoxUser WHERE MailboxID = 11"), "<null>");
    EXPECT_EQ(Column("SELECT RNTargetsTimestamp FROM QXMBoxUser WHERE MailboxID = 12"), "<null>");
    // An ordinary user adds a target for himself, which the owner rule lets through; the stamp
    // then goes to mailbox 12, the mailbox of the user named in rntargetuserid.
    ASSERT_EQ(Add<CQXBeOcRNTarget>(128, &bob_,
                                   {{"rntargetid", "5"},
                                    {"rntargetuserid", kBobId},
                                    {"rntargetenabled", "1"},
                                    {"rntargetdevicetype", "1"},
                                    {"rntargetdn", "5553000"},
                                    {"rntargetschedule", "2"},
                                    {"rntargettp1from", "0"},
                                    {"rntargettp1to", "3600"}}),
              0)
        << rec_.Text();
    EXPECT_NE(Column("SELECT RNTargetsTimestamp FROM QXMBoxUser WHERE MailboxID = 12"), "<null>");
}

TEST(RulesClasses, TheFactoryMakesEachForItsRows) {
    qx::testing::TempRoot root;
    DirectoryMap();
    InstallOcFramework();
    EXPECT_EQ(RegisterOcRulesClasses(), 4);
    for (int index : {104, 108, 116, 128}) {
        SCOPED_TRACE(index);
        std::unique_ptr<CQXBeOcInterface> h(CQXBeOcFactory(DirectoryClass(index), DirectoryMap(), nullptr));
        // Each object is tested against all three classes and not just the expected one, so a row
        // that yields the wrong handler fails twice. Row 116 has to give the same class as 108.
        EXPECT_EQ(dynamic_cast<CQXBeOcMsgRule*>(h.get()) != nullptr, index == 108 || index == 116);
        EXPECT_EQ(dynamic_cast<CQXBeOcRNTarget*>(h.get()) != nullptr, index == 128);
        EXPECT_EQ(dynamic_cast<CQXBeOcNotifRecovery*>(h.get()) != nullptr, index == 104);
    }
}

}  // namespace

namespace {

// The rows of QXNotifRecovery as "target/message" texts, in order.
std::string RecoveryRows(const std::string& db) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT NotifTargetID, NotifMsgID FROM QXNotifRecovery ORDER BY 1, 2", -1, &st,
                       nullptr);
    std::string out;
    // An empty table gives an empty text. Otherwise the rows are joined by single spaces, as in
    // "7/m1 7/m2", and sorted by the query, so the expected texts do not depend on the order of
    // insertion.
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += ' ';
        out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "/" +
               reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

}  // namespace

// Replication adds a user's targets as "rntargetid=-1": each gets the next free
// id; an owner check still comes first and a given id is kept.
TEST_F(RulesTest, ATargetAddedAsMinusOneGetsTheNextFreeId) {
    Target(7, kAliceId, "5551000", 2, 28800, 36000);
    // All values are passed as attributes, so "-1" travels like any other id and it is the handler
    // that has to replace it.
    auto add = [&](FakeUser* user, const char* id, const char* owner, const char* dn) {
        return Add<CQXBeOcRNTarget>(128, user,
                                    {{"rntargetid", id},
                                     {"rntargetuserid", owner},
                                     {"rntargetenabled", "1"},
                                     {"rntargetdevicetype", "1"},
                                     {"rntargetdn", dn}});
    };
    // Refused before an id is given out: the next add still gets 8, the one after the stored 7.
    EXPECT_EQ(add(&alice_, "-1", kBobId, "5559000"), 50) << "another user's target";
    ASSERT_EQ(add(&admin_, "-1", kBobId, "5552000"), 0) << rec_.Text();
    ASSERT_EQ(add(&bob_, "-1", kBobId, "5553000"), 0) << rec_.Text();
    ASSERT_EQ(add(&admin_, "20", kAliceId, "5554000"), 0) << rec_.Text();
    ASSERT_EQ(add(&admin_, "-1", kAliceId, "5555000"), 0) << rec_.Text();
    // The next id is the highest stored one plus 1 and gaps are not filled: 7 leads to 8 and 9,
    // and after the given 20 the next is 21, not 10. The inner select sorts first because
    // group_concat takes the rows as they come.
    EXPECT_EQ(Column("SELECT group_concat(TargetID || ':' || TargetDN, ' ') FROM"
                     " (SELECT TargetID, TargetDN FROM QXRNTargets ORDER BY TargetID)"),
              "7:5551000 8:5552000 9:5553000 20:5554000 21:5555000");
}

TEST_F(RulesTest, ARecoveryDeleteTakesOneRowOrEveryRowAWildcardLeavesOpen) {
    struct Case {
        const char* name;
        const char* target;
        const char* message;
        int want;  // LDAP result
        const char* left;
    } const kCases[] = {
        {"one row", "7", "m1", 0, "7/m2 7/m3 8/m1 8/m2 9/*"},
        {"every message of a target", "7", "*", 0, "8/m1 8/m2 9/*"},
        {"every target of a message", "*", "m1", 0, "7/m2 7/m3 8/m2 9/*"},
        {"no row matches", "6", "*", 32, "7/m1 7/m2 7/m3 8/m1 8/m2 9/*"},
        {"both wildcards never empty the table", "*", "*", 19, "7/m1 7/m2 7/m3 8/m1 8/m2 9/*"},
        {"a star elsewhere in the value is plain text", "9", "**", 32, "7/m1 7/m2 7/m3 8/m1 8/m2 9/*"},
        {"a key that looks like SQL selects nothing", "7' OR '1'='1", "*", 32,
         "7/m1 7/m2 7/m3 8/m1 8/m2 9/*"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Filled afresh for each case, since the earlier ones delete rows and each expected text
        // starts from the same six.
        Exec(
            "DELETE FROM QXNotifRecovery; INSERT INTO QXNotifRecovery VALUES ('7', 'm1'), ('7', 'm2'), "
            "('7', 'm3'), ('8', 'm1'), ('8', 'm2'), ('9', '*')");
        EXPECT_EQ(Delete<CQXBeOcNotifRecovery>(104, &admin_,
                                               {{"notiftargetid", c.target}, {"notifmsgid", c.message}}),
                  c.want)
            << rec_.Text();
        EXPECT_EQ(RecoveryRows(path_), c.left);
    }
}

// Replication adds a user's rule as "msgruleid=-1": it gets the next free id of
// the mailbox rules (10 at least), never -1, so the next one can follow; a
// given id is kept.
TEST_F(RulesTest, ARuleAddedAsMinusOneGetsTheNextFreeMailboxRuleId) {
    auto add = [&](const char* id, const char* mailbox) {
        return Add<CQXBeOcMsgRule>(
            108, &admin_, {{"msgruleid", id}, {"msgrulemailboxid", mailbox}, {"msgruleenabled", "1"}});
    };
    // Rule 0 is left out because it belongs to the system and is in the table from the start.
    auto ids = [&] {
        return Column(
            "SELECT group_concat(RuleID || ':' || MailboxID, ' ') FROM"
            " (SELECT RuleID, MailboxID FROM QXMsgRule WHERE RuleID <> 0 ORDER BY RuleID)");
    };
    // With the mailbox rules gone only rule 0 is left, and the highest id plus 1 would be 1. The
    // first add can therefore get 10 only if the lower limit is applied.
    Exec("DELETE FROM QXMsgRule WHERE RuleID <> 0");
    ASSERT_EQ(add("-1", "11"), 0) << rec_.Text();
    EXPECT_EQ(ids(), "10:11") << "below 10 are the system's ids";
    ASSERT_EQ(add("-1", "12"), 0) << rec_.Text();
    ASSERT_EQ(add("40", "13"), 0) << rec_.Text();
    // The given 40 is now the highest id, so this one becomes 41 and the gap from 12 to 39 stays
    // open.
    ASSERT_EQ(add("-1", "14"), 0) << rec_.Text();
    EXPECT_EQ(ids(), "10:11 11:12 40:13 41:14");
    ASSERT_EQ(Search<CQXBeOcMsgRule>(108, &admin_, {"msgruleid"}), 0) << rec_.Text();
    EXPECT_EQ(sent_.size(), 4u) << "every added rule is a mailbox's rule";
}
