// The GR dispatch QXmta_AddUpdateUser against the recording directory, the
// recording agent commands and the recording login query: the decision rows,
// buffering and replay, the per-object mutex across processes, and the old
// objects kept or put back whatever write fails.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/apply/qxmta_gr_add_update.h"
#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/gr/apply/qxmta_gr_pdl.h"
#include "messaging/transfer/gr/core/gr_lookups.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/mta/qxmta.h"
#include "platform/ns/qxns.h"
#include "platform/text/text.h"
#include "platform/win/named_mutex.h"

namespace qx::transfer::gr {
namespace {

using qx::transfer::testing::FakeDirClient;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;

// The two ids differ in their first character only. Tests use kUser for the user already in the
// directory and kNewUser for the one UserHandler writes, so the id left in the directory tells
// whether the old user stayed or was replaced.
const std::u16string kUser = u"0102030405060708090A0B0C0D0E0F10";
const std::u16string kNewUser = u"A102030405060708090A0B0C0D0E0F10";

// Gives the directory's text form of a time stamp: eight bytes, lowest byte first, two lowercase
// digits each, hence 16 characters in every case. Hex(5) is "0500000000000000" and Hex(107) is
// "6b00000000000000", since 107 is 0x6b.
std::u16string Hex(std::uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::u16string out;
    for (int i = 0; i < 8; ++i) {
        unsigned b = static_cast<unsigned>((v >> (8 * i)) & 0xFF);
        out += static_cast<char16_t>(kDigits[b >> 4]);
        out += static_cast<char16_t>(kDigits[b & 0xF]);
    }
    return out;
}

// Builds a record as the partner would send it, for mailbox 1000 at location 1 unless a mailbox is
// given. An empty mailbox makes it a system record, which belongs to no user.
_QXmta_GRObjectRecord Record(const std::u16string& object_class, std::uint64_t timestamp,
                             std::vector<std::pair<std::u16string, std::u16string>> lines = {},
                             const std::u16string& mailbox = u"1000") {
    _QXmta_GRObjectRecord r;
    SetRecordText(r.mailbox, mailbox);
    SetRecordText(r.location, u"1");
    SetRecordText(r.msglocation, u"1");
    SetRecordText(r.attributes.szObjectClass, object_class);
    r.timestamp = timestamp;
    // The user stamp is kept 100 above the family stamp, so a test can tell which one landed in
    // which attribute: a rule record made with 7 leaves 7 in msgruletimestamp and 107 in
    // usertimestamp.
    r.usertimestamp = timestamp + 100;
    // Differs from the 1234 of AddLocalUser, so usertimelastmodified shows whether the record's
    // stamps were written.
    r.usertimelastmodified = 4321;
    // Several lines still count as one entry here; tests whose record carries more entries set
    // ulEntryNum themselves afterwards.
    r.attributes.ulEntryNum = lines.empty() ? 0 : 1;
    r.attributes.ulAttribQuantity = static_cast<std::uint32_t>(lines.size());
    // Each name has two elements in attribValues, its value and then the end mark, so two lines
    // give two names and four values. ulAttribQuantity counts the names.
    for (auto& [n, v] : lines) {
        r.attributes.attribNames.push_back(n);
        r.attributes.attribValues.push_back(v);
        r.attributes.attribValues.push_back(kQXmtaGREndAttrib);
    }
    return r;
}

// Handlers installed over the table's: they record their calls and, for the
// user class, write the partner's user as the user-settings handler does.
struct HandlerLog {
    // Each element is the class, a space and the user id. "QUORVANEUSER " with nothing after the
    // space therefore means the handler was called without an id, to create the user.
    std::vector<std::u16string> calls;  // object class, user id
    // What the handlers return. Any nonzero value makes them fail after the call has been logged.
    QXmta_tStatus status = 0;
};
// Global because the handlers are plain functions without access to the fixture; SetUp empties it
// for each test.
HandlerLog g_log;

// Stands in for the user-settings handler. An empty user_id asks for a new user, which it writes
// under kNewUser; with an id it only logs the call.
QXmta_tStatus UserHandler(DirClient& client, const std::u16string& user_id, const std::u16string&,
                          const _QXmta_GRObjectRecord& record, std::uint32_t) {
    g_log.calls.push_back(u"QUORVANEUSER " + user_id);
    // Comes after the log entry and before the write, so a failing handler is seen in the log but
    // leaves the directory as it was.
    if (g_log.status != 0) return g_log.status;
    if (!user_id.empty()) return 0;  // an update of the user: nothing to add
    // The new entry differs from the local user on purpose: mailboxid 78 instead of 77, the
    // record's time stamp, and a rule stamp fixed at 9. The replay test needs that 9 to be newer
    // than its waiting rule.
    return client.Add(u"userid=" + kNewUser,
                      {u"objectclass", u"mailboxid", u"usermailboxnum", u"locationid", u"customerid",
                       u"entrytype", u"usertimestamp", u"msgruletimestamp", u"usermanualresyncstatus"},
                      {{u"QUORVANEUSER"},
                       {u"78"},
                       {RecordText(record.mailbox)},
                       {RecordText(record.location)},
                       {u"1"},
                       {u"40"},
                       {Hex(record.timestamp)},
                       {Hex(9)},
                       {u"0"}},
                      1);
}

// Writes nothing itself, so any directory change seen after a MSGRULE record was made by the
// dispatch around the handler.
QXmta_tStatus RuleHandler(DirClient&, const std::u16string& user_id, const std::u16string&,
                          const _QXmta_GRObjectRecord&, std::uint32_t) {
    g_log.calls.push_back(u"MSGRULE " + user_id);
    return g_log.status;
}

// Replaces what the dispatch reaches outside itself: the directory, the agent's commands, the
// manual-sync value, the login query and two class handlers. The setters take pointers to members
// of the fixture, so TearDown must detach them before the members are destroyed.
class AddUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log = {};
        // Makes the fake directory carry writes out on its entries besides recording them; later
        // searches in the same test depend on it.
        dir_.apply = true;
        QXmta_SetSink(&agent_);
        QXmta_SetManualSyncSource(&sync_);
        QXns_SetLoginQuery(&login_);
        SetGRClassHandler(u"QUORVANEUSER", UserHandler);
        SetGRClassHandler(u"MSGRULE", RuleHandler);
    }
    // Also called by hand at the start of each DecisionRows row, so it has to leave a state from
    // which SetUp can start again.
    void TearDown() override {
        SetGRClassHandler(u"QUORVANEUSER", nullptr);
        SetGRClassHandler(u"MSGRULE", nullptr);
        QXns_SetLoginQuery(nullptr);
        QXmta_SetManualSyncSource(nullptr);
        QXmta_SetSink(nullptr);
        // The buffer is shared by the whole process and exists only once something has used it,
        // hence the null test. Left in place, an update waiting for its user would be replayed by
        // an Add in a later test.
        if (UserReplicationBuffer* b = UserReplicationBuffer::ptrbuf.load()) b->Destroy();
    }
    // The local user 1000 at location 1 with its time stamps (5) and resync status.
    void AddLocalUser(const std::u16string& resync = u"0", std::uint64_t stamp = 5) {
        // Goes straight into the fake's entries, not through a client, so it is neither recorded
        // as an add nor counted by the failure loops. Both the user stamp and the rule stamp get
        // the same value.
        dir_.Add({{u"objectclass", {u"QUORVANEUSER"}},
                  {u"userid", {kUser}},
                  {u"mailboxid", {u"77"}},
                  {u"usermailboxnum", {u"1000"}},
                  {u"locationid", {u"1"}},
                  {u"customerid", {u"1"}},
                  {u"entrytype", {u"8"}},
                  {u"usertimestamp", {Hex(stamp)}},
                  {u"msgruletimestamp", {Hex(stamp)}},
                  {u"usertimelastmodified", {u"1234"}},
                  {u"usermanualresyncstatus", {resync}}});
    }
    // Reads one attribute of the user at mailbox 1000, location 1. If the search doesn't give
    // exactly one user, the result is a text such as "<0 users>", which tests can compare like a
    // value; a missing attribute gives an empty text.
    std::u16string UserValue(const std::u16string& attribute) {
        // Made directly and not through the installed factory, so the lookup is the same whichever
        // client the test has put in place.
        FakeDirClient client(&dir_);
        std::vector<DirEntry> found;
        client.Search(UserFilter(u"1000", u"1"), {attribute}, u"", &found);
        if (found.size() != 1) return u"<" + qx::text::FromUtf8(std::to_string(found.size())) + u" users>";
        const auto* v = found[0].Find(attribute);
        return v == nullptr || v->empty() ? u"" : v->front();
    }
    // Reduces the recorded agent calls to their names, in call order; the arguments are not
    // compared.
    std::vector<std::string> AgentCalls() {
        std::vector<std::string> out;
        for (const auto& c : agent_.calls()) out.push_back(c.name);
        return out;
    }
    // Counts the records waiting for the user at location 1, mailbox 1000. The key puts the
    // location first, unlike the mutex functions, which take the mailbox first.
    std::size_t Buffered() {
        UserReplicationBufferHolder holder;
        return holder.get() == nullptr ? 0 : holder->Get(KeyBuf{u"1", u"1000"}).size();
    }
    // Recognises the time-stamp update by its first attribute, so it relies on the order in which
    // the dispatch lists them. Other updates must not count: row f writes the resync status and
    // still expects false here.
    bool StampsUpdated() {
        for (const auto& u : dir_.updates)
            if (!u.attributes.empty() && u.attributes[0] == u"usertimelastmodified") return true;
        return false;
    }

    MonitoredRoot root_;
    FakeDirectory dir_;
    // Declared after dir_ because it points at it: it is built later and destroyed earlier. Tests
    // assign a new value to dir_ in place, which keeps this pointer good.
    FakeDirectoryScope scope_{&dir_};
    qx::spool::RecordingSink agent_;
    QXmta_RecordingManualSync sync_;
    QXns_RecordingLoginQuery login_;
};

// Runs one record per row through the dispatch and compares everything it may touch: handler
// calls, agent commands, the delete, the time stamps, the buffer, the conversion flag and the
// resync status. The letter in a row's name groups rows by the decision they reach.
TEST_F(AddUpdateTest, DecisionRows) {
    struct Case {
        const char* row;
        // When false the directory starts without a user, and the row's resync value is not used.
        bool local_user;
        const char16_t* resync;  // the local user's usermanualresyncstatus
        const char16_t* object_class;
        // Against the local 5, a 6 is newer, a 4 older and a 5 equal. For a user Add these lead to
        // three results: delete and add again, mark or ignore, and update in place.
        std::uint64_t timestamp;  // the local one is 5
        const char* action;
        // Passed on to the dispatch. A newer rule for a user in state 3 is applied with 0 and
        // dropped with 2, and both calls return 0.
        std::int32_t manual_sync;
        unsigned long sync_value;  // the agent's manual-sync value
        // Matters for an Add without a local user during a manual sync: with 8 the user is deleted
        // at the agent, with 40 it is added.
        const char16_t* entrytype;
        QXmta_tStatus want;
        // Expected g_log.calls, with the id the handler got: empty when the user is to be created,
        // kUser when the record is applied to the existing one.
        std::vector<std::u16string> handlers;
        std::vector<std::string> agent;
        // Expected side effects, each checked by itself. For example, row b with a newer user Add
        // deletes the old user but moves no stamps, because the handler writes the new entry with
        // its stamps.
        bool user_deleted, stamps, buffered;
        // The call's last output: 1 when an Add was turned into an Update because of a manual
        // sync, otherwise 0. Row b also applies an Add as an Update, but outside a manual sync,
        // and expects 0.
        std::int32_t converted;
        // Read after the call from whichever user is then there, so it may be the value
        // UserHandler wrote for a new user. "<0 users>" means that none exists.
        const char16_t* resync_after;
    } const kCases[] = {
        {"a: a new user is added",
         false,
         u"0",
         u"QUORVANEUSER",
         6,
         "Add",
         0,
         0,
         u"8",
         0,
         {u"QUORVANEUSER "},
         {},
         false,
         false,
         false,
         0,
         u"0"},
        {"a: a new user during a manual sync is deleted at the agent",
         false,
         u"0",
         u"QUORVANEUSER",
         6,
         "Add",
         1,
         2,
         u"8",
         0,
         {},
         {"QXmta_ulDelGrUser"},
         false,
         false,
         false,
         0,
         u"<0 users>"},
        {"a: a GR copy during a manual sync is added",
         false,
         u"0",
         u"QUORVANEUSER",
         6,
         "Add",
         1,
         2,
         u"40",
         0,
         {u"QUORVANEUSER "},
         {},
         false,
         false,
         false,
         0,
         u"0"},
        {"b: an older local user is deleted first",
         true,
         u"0",
         u"QUORVANEUSER",
         6,
         "Add",
         0,
         0,
         u"8",
         0,
         {u"QUORVANEUSER "},
         {},
         true,
         false,
         false,
         0,
         u"0"},
        {"b: a family's Add is applied as its Update and the user stays",
         true,
         u"0",
         u"MSGRULE",
         6,
         "Add",
         0,
         0,
         u"8",
         0,
         {u"MSGRULE " + kUser},
         {},
         false,
         true,
         false,
         0,
         u"0"},
        {"b: the same user Add again (equal time stamps) updates the user in place",
         true,
         u"0",
         u"QUORVANEUSER",
         5,
         "Add",
         0,
         0,
         u"8",
         0,
         {u"QUORVANEUSER " + kUser},
         {},
         false,
         true,
         false,
         0,
         u"0"},
        {"c: an update is applied and moves the time stamps",
         true,
         u"0",
         u"MSGRULE",
         6,
         "Update",
         0,
         0,
         u"8",
         0,
         {u"MSGRULE " + kUser},
         {},
         false,
         true,
         false,
         0,
         u"0"},
        {"c: resync state 3 outside a manual sync",
         true,
         u"3",
         u"MSGRULE",
         6,
         "update",
         0,
         0,
         u"8",
         0,
         {u"MSGRULE " + kUser},
         {},
         false,
         true,
         false,
         0,
         u"3"},
        {"c: an Add during a manual sync becomes an Update and resets the state",
         true,
         u"2",
         u"QUORVANEUSER",
         6,
         "Add",
         1,
         2,
         u"8",
         0,
         {u"QUORVANEUSER " + kUser},
         {},
         false,
         true,
         false,
         1,
         u"0"},
        {"d: resync state 3 in manual sync mode 2",
         true,
         u"3",
         u"MSGRULE",
         6,
         "Update",
         2,
         0,
         u"8",
         0,
         {},
         {},
         false,
         false,
         false,
         0,
         u"3"},
        {"e: an update before its user waits in the buffer",
         false,
         u"0",
         u"MSGRULE",
         6,
         "Update",
         0,
         0,
         u"8",
         0,
         {},
         {},
         false,
         false,
         true,
         0,
         u"<0 users>"},
        {"f: an older Add during a manual sync marks the user",
         true,
         u"0",
         u"QUORVANEUSER",
         4,
         "Add",
         1,
         0,
         u"8",
         0,
         {},
         {},
         false,
         false,
         false,
         0,
         u"3"},
        {"g: manual sync mode 2 changes nothing",
         true,
         u"1",
         u"MSGRULE",
         6,
         "Update",
         2,
         0,
         u"8",
         0,
         {},
         {},
         false,
         false,
         false,
         0,
         u"1"},
        {"h: an older update is ignored",
         true,
         u"0",
         u"MSGRULE",
         4,
         "Update",
         0,
         0,
         u"8",
         0,
         {},
         {},
         false,
         false,
         false,
         0,
         u"0"},
        {"i: no row applies",
         true,
         u"1",
         u"MSGRULE",
         6,
         "Update",
         0,
         0,
         u"8",
         QXmta_eFAILED,
         {},
         {},
         false,
         false,
         false,
         0,
         u"1"},
        {"i: an unknown action",
         true,
         u"0",
         u"MSGRULE",
         6,
         "Modify",
         0,
         0,
         u"8",
         QXmta_eFAILED,
         {},
         {},
         false,
         false,
         false,
         0,
         u"0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.row);
        // The fixture is already set up when the test body starts, so each row first undoes that
        // and then sets up again. The new directory must be assigned before SetUp, which turns on
        // applying writes; the other way round the rows would run with it off.
        TearDown();
        dir_ = FakeDirectory{};
        agent_.Clear();
        SetUp();
        if (c.local_user) AddLocalUser(c.resync);
        sync_.SetValue(1, c.sync_value);
        auto record = Record(c.object_class, c.timestamp, {{u"entrytype", c.entrytype}});
        // Starts at a value no row expects, so a call that leaves the output unwritten fails the
        // comparison.
        std::int32_t converted = -1;
        EXPECT_EQ(QXmta_AddUpdateUser(&record, c.action, c.manual_sync, 0, &converted), c.want);
        EXPECT_EQ(g_log.calls, c.handlers);
        EXPECT_EQ(AgentCalls(), c.agent);
        bool deleted = false;
        // Looks for the local user's own name, so deletes of other entries don't count as deleting
        // the user.
        for (const auto& d : dir_.deletes) deleted = deleted || d == u"userid=" + kUser;
        EXPECT_EQ(deleted, c.user_deleted);
        EXPECT_EQ(StampsUpdated(), c.stamps);
        EXPECT_EQ(Buffered(), c.buffered ? 1u : 0u);
        EXPECT_EQ(converted, c.converted);
        EXPECT_EQ(UserValue(u"usermanualresyncstatus"), c.resync_after);
    }
}

// The stamps decide whether a change still counts as newer, so they may move only once the change
// has really been applied.
TEST_F(AddUpdateTest, TheTimeStampsMoveOnlyAfterTheHandlerSucceeded) {
    AddLocalUser();
    auto record = Record(u"MSGRULE", 7);
    // The handler fails with local stamps at 5 and a record at 7. Had the rule stamp moved to 7
    // here, the repeated record would no longer be newer than the local one.
    g_log.status = QXmta_eFAILED;  // e.g. the user is logged in by telephone
    EXPECT_EQ(QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr), QXmta_eFAILED);
    EXPECT_EQ(UserValue(u"msgruletimestamp"), Hex(5));
    EXPECT_FALSE(StampsUpdated());
    // The same change comes again and is applied now.
    g_log = {};
    EXPECT_EQ(QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr), 0u);
    EXPECT_EQ(g_log.calls.size(), 1u);
    EXPECT_EQ(UserValue(u"msgruletimestamp"), Hex(7));
    // The record was made with 7, so its user stamp is 107. The family stamp and the user stamp
    // come from different fields of the record.
    EXPECT_EQ(UserValue(u"usertimestamp"), Hex(107));
    EXPECT_EQ(UserValue(u"usertimelastmodified"), u"4321");
}

// Follows one user from nothing: two rule changes arrive first, then the Add which creates the
// user and empties the buffer.
TEST_F(AddUpdateTest, AnUpdateBeforeItsUserIsReplayedByTheAddAndItsKeyEmptied) {
    auto rule = Record(u"MSGRULE", 6);
    EXPECT_EQ(QXmta_AddUpdateUser(&rule, "Update", 0, 0, nullptr), 0u);
    // Both records have the same key and class, so they compete for one place: 3 arrives after 6
    // and the count stays at 1.
    auto older_rule = Record(u"MSGRULE", 3);  // the newer change of the family stays
    EXPECT_EQ(QXmta_AddUpdateUser(&older_rule, "Update", 0, 0, nullptr), 0u);
    EXPECT_EQ(Buffered(), 1u);
    EXPECT_TRUE(g_log.calls.empty());
    // With no local user there is no stamp to compare with, so the 2 is accepted although the
    // waiting rule carries 6.
    auto user = Record(u"QUORVANEUSER", 2);
    EXPECT_EQ(QXmta_AddUpdateUser(&user, "Add", 0, 0, nullptr), 0u);
    // The user's handler, then the replay of the waiting rule on the new user.
    EXPECT_EQ(g_log.calls, (std::vector<std::u16string>{u"QUORVANEUSER ", u"MSGRULE " + kNewUser}));
    EXPECT_EQ(Buffered(), 0u);
    // The waiting rule (6) is older than the new user's rule stamp (9): the
    // replay applies it all the same, with the local time stamps.
    EXPECT_EQ(UserValue(u"msgruletimestamp"), Hex(9));
}

// The same record takes two routes. Through the dispatch, rule 6 against local 9 is dropped with
// status 0; through AddToDB, as when the buffer is replayed, the time comparison doesn't stop it.
TEST_F(AddUpdateTest, AnOlderUpdateIsIgnoredButAppliedWhenReplayed) {
    AddLocalUser(u"0", 9);
    auto rule = Record(u"MSGRULE", 6);
    EXPECT_EQ(QXmta_AddUpdateUser(&rule, "Update", 0, 0, nullptr), 0u);
    EXPECT_TRUE(g_log.calls.empty());
    EXPECT_FALSE(StampsUpdated());
    UserRecordBuffer element(rule);
    EXPECT_EQ(element.GetKey(), (KeyBuf{u"1", u"1000"}));
    EXPECT_EQ(element.GetName(), u"MSGRULE");
    EXPECT_EQ(element.GetTime(), 6u);
    EXPECT_EQ(element.AddToDB(0), 0u);
    // The handler ran, yet the checks below find the stamp still at 9 and the last-modified value
    // at 1234. A replay must not turn the local stamps back to those of the older record.
    EXPECT_EQ(g_log.calls, std::vector<std::u16string>{u"MSGRULE " + kUser});
    EXPECT_EQ(UserValue(u"msgruletimestamp"), Hex(9));
    EXPECT_EQ(UserValue(u"usertimelastmodified"), u"1234");
}

TEST_F(AddUpdateTest, AReplayedOlderUserUpdateKeepsTheUsersTimeStamps) {
    // A user's record carries the user's time stamp as its family's time stamp.
    AddLocalUser(u"0", 9);
    auto user = Record(u"QUORVANEUSER", 6, {{u"surname", u"Older"}});
    // Record made this 106, which would be newer than the local 9. Both stamps of the record have
    // to be older for the checks below to show that neither moves the user's stamps back.
    user.usertimestamp = 6;
    EXPECT_EQ(QXmta_AddUpdateUser(&user, "Update", 0, 0, nullptr), 0u);
    EXPECT_TRUE(g_log.calls.empty());
    UserRecordBuffer element(user);
    EXPECT_EQ(element.AddToDB(0), 0u);
    EXPECT_EQ(g_log.calls, std::vector<std::u16string>{u"QUORVANEUSER " + kUser});
    EXPECT_EQ(UserValue(u"usertimestamp"), Hex(9));
    EXPECT_EQ(UserValue(u"usertimelastmodified"), u"1234");
}

// An Add over an older user deletes it first, so everything that can be refused in the record must
// be found before that delete. Each case expects its own status and no delete, add or handler
// call.
TEST_F(AddUpdateTest, AnAddThatCannotBeConvertedLeavesTheOlderUser) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::u16string, std::u16string>> lines;
        // Size of the key in bytes; the key text has two digits for each byte.
        std::uint32_t keysize;
        QXmta_tStatus status;
    };
    const Case cases[] = {
        {"unknown class of service", {{u"cosname", u"Nope"}}, 0, 54184},
        {"key text that is not hexadecimal", {}, 2, 54185},
        {"key over 25 bytes", {}, 26, 54185},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir_ = FakeDirectory{};
        dir_.apply = true;
        g_log = {};
        AddLocalUser();
        auto user = Record(u"QUORVANEUSER", 6, c.lines);
        user.keysize = c.keysize;
        user.keyversion = 2;
        // "zz11" has the right length for 2 bytes, so only its digits can be refused. For 26 bytes
        // the text is 52 valid digits, so only the size can be. With size 0 the key is empty and
        // the unknown cosname is the reason.
        user.key = c.keysize == 2 ? "zz11" : std::string(2 * c.keysize, 'a');
        EXPECT_EQ(QXmta_AddUpdateUser(&user, "Add", 0, 0, nullptr), c.status);
        EXPECT_TRUE(dir_.deletes.empty());
        EXPECT_TRUE(dir_.adds.empty());
        EXPECT_TRUE(g_log.calls.empty());
        EXPECT_EQ(UserValue(u"usertimestamp"), Hex(5));
    }
}

TEST_F(AddUpdateTest, AnAddOverALoggedInUserChangesNothing) {
    AddLocalUser();
    // Makes the delete of the old user fail, which is the first step of an Add with 6 over 5.
    dir_.delete_status = kQXmtaUserLoggedIn;
    auto user = Record(u"QUORVANEUSER", 6);
    // The delete's own status reaches the caller unchanged, so the caller can tell a logged-in
    // user from other failures.
    EXPECT_EQ(QXmta_AddUpdateUser(&user, "Add", 0, 0, nullptr), kQXmtaUserLoggedIn);
    EXPECT_TRUE(g_log.calls.empty());
    ASSERT_EQ(dir_.entries.size(), 1u);
    EXPECT_EQ(UserValue(u"userid"), kUser);
    // The old user was never removed, so there is nothing to put back: an add here would mean the
    // dispatch had gone on after the failed delete.
    EXPECT_TRUE(dir_.adds.empty());
}

// Four inputs that must not cause a write. An unknown class is ignored with status 0 in a system
// record but is an error in a user's record; a mailbox that isn't a number and a null record are
// errors too.
TEST_F(AddUpdateTest, SystemRecordsUnknownClassesAndBadNumbers) {
    AddLocalUser();
    auto unknown_system = Record(u"NOSUCHCLASS", 6, {}, u"");
    EXPECT_EQ(QXmta_AddUpdateUser(&unknown_system, "Update", 0, 0, nullptr), 0u);
    auto unknown_user = Record(u"NOSUCHCLASS", 6);  // no time-stamp attribute for it
    EXPECT_EQ(QXmta_AddUpdateUser(&unknown_user, "Update", 0, 0, nullptr), QXmta_eFAILED);
    // Pasted into a search filter, this text would close the mailbox term and add another.
    auto bad_mailbox = Record(u"MSGRULE", 6, {}, u"1000)(x=*");
    EXPECT_EQ(QXmta_AddUpdateUser(&bad_mailbox, "Update", 0, 0, nullptr), QXmta_eFAILED);
    // Looks through every filter the directory was asked, so the mailbox has to be refused before
    // any search is built from it, not merely before a write.
    for (const auto& f : dir_.filters) EXPECT_EQ(f.find(u"x=*"), std::u16string::npos) << qx::text::ToUtf8(f);
    EXPECT_TRUE(dir_.adds.empty());
    EXPECT_TRUE(dir_.updates.empty());
    EXPECT_TRUE(dir_.deletes.empty());
    EXPECT_EQ(QXmta_AddUpdateUser(nullptr, "Add", 0, 0, nullptr), QXmta_eBAD_ARGUMENT);
}

// Checks both sides of the length limit of a mutex name and what happens to the handle in each
// case.
TEST_F(AddUpdateTest, MutexNamesUpTo259Characters) {
    const std::u16string prefix_part(36 + 3, u'x');  // the fixed part and its three dashes
    for (std::size_t length : {259u, 260u, 400u}) {
        SCOPED_TRACE(length);
        // The name is 36 fixed characters, three dashes, one character each for mailbox and
        // location, and the class. For 259 the class gets 259 - 39 - 2 = 218 characters, and for
        // 260 one more, which is already refused.
        const std::u16string object_class(length - prefix_part.size() - 2, u'C');
        // Starts as a value that is not null, so a refused request has to set the handle to null
        // itself.
        HANDLE h = reinterpret_cast<HANDLE>(1);
        QXmta_tStatus rc = GRRequestAddUpdateMutex(u"1", u"2", object_class.c_str(), &h);
        EXPECT_EQ(rc, length <= 259 ? 0u : QXmta_eFAILED);
        EXPECT_EQ(h != nullptr, rc == 0);
        // Called after refused requests as well, so releasing a null handle must do nothing.
        GRReleaseAddUpdateMutex(&h);
        EXPECT_EQ(h, nullptr);
    }
    HANDLE h = nullptr;
    EXPECT_EQ(GRRequestAddUpdateMutex(nullptr, u"2", u"C", &h), QXmta_eBAD_ARGUMENT);
}

// Appends one line to the log file both processes share.
void Note(const std::string& path, const std::string& line) {
    // Opened and closed for each line, so the text is in the file when the function returns and
    // the other process's next line goes after it.
    std::ofstream(path, std::ios::app) << line << "\n";
}

// Set before the fork, so the child has its own copy of the path.
std::string g_note_path;
QXmta_tStatus NotingHandler(DirClient&, const std::u16string&, const std::u16string&,
                            const _QXmta_GRObjectRecord&, std::uint32_t) {
    Note(g_note_path, "child applies");
    return 0;
}

// The parent holds the object's mutex while the child sends a change for the same object. The
// order of the lines in the shared log shows whether the child waited.
TEST_F(AddUpdateTest, TwoProcessesChangingOneObjectRunInTurn) {
    g_note_path = (root_.path() / "turns.log").string();
    SetGRClassHandler(u"SYSCUSTPROF", NotingHandler);
    auto record = Record(u"SYSCUSTPROF", 6, {}, u"");
    HANDLE held = nullptr;
    // Must name the same object as the record: empty mailbox, location 1, class SYSCUSTPROF. With
    // any other name the child would not wait at all.
    ASSERT_EQ(GRRequestAddUpdateMutex(u"", u"1", u"SYSCUSTPROF", &held), 0u);
    Note(g_note_path, "parent holds");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit, so it runs neither the fixture's TearDown nor the tests that
    // follow; its exit code carries the result of the call to the parent.
    if (child == 0) {
        ::close(ready[0]);
        char c = 'r';
        (void)::write(ready[1], &c, 1);
        QXmta_tStatus rc = QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr);
        ::_exit(rc == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child is about to make its call, so the pause below isn't used up by the
    // start of the child.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::usleep(300 * 1000);  // the child is waiting for the mutex by now (or soon)
    // Written before the release. In the other order the child could get the mutex and log its
    // line first, and the comparison of the log would depend on luck.
    Note(g_note_path, "parent releases");
    GRReleaseAddUpdateMutex(&held);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A zero exit code means the child's call succeeded after its wait, and did not just run out
    // of time.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(g_note_path);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), "parent holds\nparent releases\nchild applies\n");
    SetGRClassHandler(u"SYSCUSTPROF", nullptr);
}

TEST_F(AddUpdateTest, AMutexHeldElsewhereGives54166AndChangesNothing) {
    // Shortens the wait so the refused call returns soon. The value belongs to the process and not
    // to the fixture, so the end of the test sets it back.
    SetGRAddUpdateWaitMs(50);
    AddLocalUser();
    auto record = Record(u"MSGRULE", 6);
    // One pipe for each direction: "held" tells the parent that the child has the mutex, "go"
    // tells the child that the parent has made its attempt. No timing is involved.
    int go[2], held[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(held), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = nullptr;
        if (GRRequestAddUpdateMutex(u"1000", u"1", u"MSGRULE", &h) != 0) ::_exit(1);
        char c = 'h';
        (void)::write(held[1], &c, 1);
        (void)::read(go[0], &c, 1);  // until the parent has tried
        GRReleaseAddUpdateMutex(&h);
        ::_exit(0);
    }
    char c = 0;
    // The attempt below is only meaningful once the child owns the mutex, so the parent waits for
    // its byte.
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    EXPECT_EQ(QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr), QXmta_eFAILED);
    EXPECT_TRUE(g_log.calls.empty());
    EXPECT_FALSE(StampsUpdated());
    (void)::write(go[1], &c, 1);
    int status = 0;
    // Waits for the child to end, which comes after its release, so the second attempt below finds
    // the mutex free.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Free again: the change is applied.
    EXPECT_EQ(QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr), 0u);
    EXPECT_EQ(g_log.calls.size(), 1u);
    SetGRAddUpdateWaitMs(kQXmtaGRAddUpdateWaitMs);
}

// A process that dies while changing an object may leave it half changed. The next change to that
// object is therefore refused once, and the one after that goes through.
TEST_F(AddUpdateTest, AnOwnerKilledWhileHoldingTheMutexFailsOneChangeOnly) {
    AddLocalUser();
    auto record = Record(u"MSGRULE", 6);
    // This process keeps the mutex alive, as the other processes of a host do.
    const std::u16string name = std::u16string(kQXmtaGRAddUpdateMutexPrefix) + u"-1000-1-MSGRULE";
    // Opened without taking ownership (FALSE), so this process itself never blocks the child or
    // the calls below.
    HANDLE kept = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(kept, nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = nullptr;
        if (GRRequestAddUpdateMutex(u"1000", u"1", u"MSGRULE", &h) != 0) ::_exit(1);
        ::kill(::getpid(), SIGKILL);  // ends in the middle of its change
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells the intended death by signal from a child that couldn't get the mutex and left with
    // code 1; in that case nothing would have been abandoned.
    ASSERT_TRUE(WIFSIGNALED(status));
    // The first waiter finds the mutex abandoned: that change is refused and
    // the mutex given up again; the next one is applied.
    EXPECT_EQ(QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr), QXmta_eFAILED);
    EXPECT_TRUE(g_log.calls.empty());
    EXPECT_EQ(UserValue(u"msgruletimestamp"), Hex(5));
    // The same record again. The refused attempt left the stamp at 5, so 6 is still newer and is
    // applied.
    EXPECT_EQ(QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr), 0u);
    EXPECT_EQ(g_log.calls.size(), 1u);
    EXPECT_EQ(UserValue(u"msgruletimestamp"), Hex(6));
    CloseHandle(kept);
}

// The directory client of a failure loop: the Nth write (add, update or
// delete) fails; adds of "emailid=-1" get the next id, as the server gives it.
struct FailingWrites {
    int fail_at = 0;  // 0: none
    // Counts attempts, including the one that fails.
    int writes = 0;
    // Raised before it is used, so the first account added gets 101, apart from the 11 and 12 of
    // the old accounts.
    int next_id = 100;
};
// Global because the factory makes a new client on request, while the count has to run on across
// all clients used in one attempt.
FailingWrites g_fail;

// Only writes are counted; searches go to the fake as they are. A failing write returns before the
// fake sees it, so it leaves no trace in the entries or the recorded writes.
class FailingClient : public FakeDirClient {
  public:
    using FakeDirClient::FakeDirClient;
    unsigned Update(const std::u16string& name, const std::vector<std::u16string>& a,
                    const std::vector<std::vector<std::u16string>>& v, int flag) override {
        return Fails() ? 80 : FakeDirClient::Update(name, a, v, flag);
    }
    unsigned Add(const std::u16string& name, const std::vector<std::u16string>& a,
                 const std::vector<std::vector<std::u16string>>& v, int flag) override {
        if (Fails()) return 80;
        if (name == u"emailid=-1")
            return FakeDirClient::Add(u"emailid=" + qx::text::FromUtf8(std::to_string(++g_fail.next_id)), a,
                                      v, flag);
        return FakeDirClient::Add(name, a, v, flag);
    }
    unsigned Delete(const std::u16string& name, int flag) override {
        if (Fails()) return 80;
        // Such a name reads "userid=AB,pdlid=5". Both "userid=" and ",pdlid=" have seven
        // characters: the comma is at 9, so the user is the two characters from 7 and the number
        // starts at 16.
        const std::size_t list = name.find(u",pdlid=");
        if (list == std::u16string::npos) return FakeDirClient::Delete(name, flag);
        // A personal list is named by its user and its number.
        auto& entries = qx::transfer::testing::CurrentFakeDirectory()->entries;
        const std::u16string user = name.substr(7, list - 7), number = name.substr(list + 7);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const auto* u = it->Find(u"userid");
            const auto* n = it->Find(u"pdlid");
            if (u && n && !u->empty() && !n->empty() && u->front() == user && n->front() == number) {
                // The iterator is no longer valid after the erase, so the function returns at
                // once. User and list number together name a single entry.
                entries.erase(it);
                return 0;
            }
        }
        // No entry matched: a nonzero status, so deleting a list that isn't there does not look
        // like success.
        return 32;
    }

  private:
    // Fails just the one write whose number equals fail_at; later ones work again, so the code
    // under test can put the old entries back. The count is raised first and is never 0 here, so
    // fail_at 0 means no failure.
    static bool Fails() { return ++g_fail.writes == g_fail.fail_at; }
};

std::unique_ptr<DirClient> MakeFailingClient() {
    return std::make_unique<FailingClient>(qx::transfer::testing::CurrentFakeDirectory());
}

// Base for tests which repeat one change with the first write failing, then the second, and so on,
// until an attempt makes fewer writes than the number that should fail. If a change needs W
// writes, the loop ends at n = W + 1, the attempt without a failure.
class FailureLoop : public AddUpdateTest {
  protected:
    void SetUp() override {
        // Runs first so that the factory set below is the one left in place.
        AddUpdateTest::SetUp();
        SetDirClientFactory(MakeFailingClient);
        g_fail = {};
    }
    // A fresh directory that applies writes, whose "n"th write fails.
    void StartAttempt(int n) {
        dir_ = FakeDirectory{};
        dir_.apply = true;
        g_fail = {};
        g_fail.fail_at = n;
    }
    // The values of "attribute" of the entries of "object_class", sorted.
    std::vector<std::u16string> Values(const std::u16string& object_class, const std::u16string& attribute) {
        // Collects the first value of the attribute; entries without it are passed over. Sorting
        // lets tests compare sets whatever order the writes left them in.
        std::vector<std::u16string> out;
        for (const DirEntry& e : dir_.entries) {
            const auto* c = e.Find(u"objectclass");
            const auto* v = e.Find(attribute);
            if (c != nullptr && !c->empty() && c->front() == object_class && v != nullptr && !v->empty())
                out.push_back(v->front());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Old accounts are replaced as a set: whichever write fails, either both old ones or all three new
// ones must be there, never a mixture.
TEST_F(FailureLoop, AnAccountRecordLeavesTheOldAccountsOrTheCompleteNewSet) {
    const std::vector<std::u16string> old_set{u"old-a", u"old-b"}, new_set{u"new-1", u"new-2", u"new-3"};
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        StartAttempt(n);
        // Given to entries added through the client, so that new accounts carry the class by which
        // Values finds them.
        dir_.add_defaults = {{u"objectclass", u"EMAILACCOUNT"}};
        AddLocalUser();
        // The record names its server by emailsrvip and not by id; this entry has the same
        // emailsrvip as the record's lines.
        dir_.Add({{u"objectclass", {u"EMAILSERVER"}},
                  {u"customerid", {u"1"}},
                  {u"emailsrvid", {u"4"}},
                  {u"emailsrvip", {u"192.0.2.9"}}});
        // The accounts belong to the local user through mailboxid 77, the value AddLocalUser
        // gives.
        for (const char16_t* id : {u"11", u"12"})
            dir_.Add({{u"objectclass", {u"EMAILACCOUNT"}},
                      {u"mailboxid", {u"77"}},
                      {u"emailid", {id}},
                      {u"emailaccname", {id == std::u16string(u"11") ? u"old-a" : u"old-b"}}});
        auto record = Record(u"EMAILACCOUNT", 6);
        // Three accounts of three lines each: 9 names and 18 values. Record was called without
        // lines and set both counts to 0, so they are set here and after the loop.
        record.attributes.ulEntryNum = 3;
        for (const char16_t* name : {u"new-1", u"new-2", u"new-3"})
            for (auto [a, v] : std::vector<std::pair<std::u16string, std::u16string>>{
                     {u"emailaccname", name}, {u"emailsrvip", u"192.0.2.9"}, {u"notanaccountline", u"x"}}) {
                record.attributes.attribNames.push_back(a);
                record.attributes.attribValues.push_back(v);
                record.attributes.attribValues.push_back(kQXmtaGREndAttrib);
            }
        record.attributes.ulAttribQuantity = static_cast<std::uint32_t>(record.attributes.attribNames.size());
        SetGRClassHandler(u"MSGRULE", nullptr);
        const QXmta_tStatus rc = QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr);
        const auto names = Values(u"EMAILACCOUNT", u"emailaccname");
        // The status may be nonzero with the new set in place, for example when the stamps can't
        // be written after the accounts. The reverse is an error: the old set must never be
        // reported as success.
        EXPECT_TRUE(names == old_set || names == new_set) << "status " << rc;
        if (names == old_set) {
            EXPECT_NE(rc, 0u);
        }
        // The third line of each account is no account attribute and must not reach the directory
        // in any add or update, put-back writes included.
        for (const auto* log : {&dir_.adds, &dir_.updates})
            for (const auto& w : *log)
                for (const auto& a : w.attributes) EXPECT_NE(a, u"notanaccountline");
        if (g_fail.writes < n) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(names, new_set);
            // Keeps the loop from passing without testing anything: n above 4 means the full run
            // made at least four writes. A record refused early would end the loop at n = 1.
            EXPECT_GT(n, 4) << "the loop reached the writes of the record";
            break;
        }
    }
}

// The special user's entry is the user's own: the old applications are
// emptied and put back by replacing its values, never by adding the entry.
TEST_F(FailureLoop, ARightsRecordLeavesTheOldApplicationsOrTheNewOnes) {
    const std::vector<std::u16string> old_set{u"4"}, new_set{u"5", u"6", u"9"};
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        StartAttempt(n);
        AddLocalUser();
        dir_.Add(
            {{u"objectclass", {u"QVMSPECIALUSER"}}, {u"specialuserid", {u"77"}}, {u"qvmappid", old_set}});
        // The same name on three lines stands for three values of one attribute, not for three
        // directory entries.
        auto record =
            Record(u"QVMSPECIALUSER", 6, {{u"qvmappid", u"5"}, {u"qvmappid", u"6"}, {u"qvmappid", u"9"}});
        record.attributes.ulEntryNum = 3;
        SetGRClassHandler(u"MSGRULE", nullptr);
        const QXmta_tStatus rc = QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr);
        // Stays empty if the entry or its values are gone. That matches neither set, so an entry
        // left emptied is caught.
        std::vector<std::u16string> apps;
        for (const DirEntry& e : dir_.entries)
            if (const auto* id = e.Find(u"specialuserid"); id && !id->empty() && id->front() == u"77")
                if (const auto* v = e.Find(u"qvmappid")) apps = *v;
        std::sort(apps.begin(), apps.end());
        EXPECT_TRUE(apps == old_set || apps == new_set) << "status " << rc;
        if (apps == old_set) EXPECT_NE(rc, 0u);
        for (const auto& w : dir_.adds) EXPECT_NE(w.name, u"specialuserid=77") << "the entry is never added";
        if (g_fail.writes < n) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(apps, new_set);
            // The attempt without a failure made at least two writes, so failures were tried on
            // more than a single write.
            EXPECT_GT(n, 2) << "the loop reached the handler's write";
            break;
        }
    }
}

// The old user is deleted before the new one is written, so a failure in between must bring the
// old one back. Exactly one user may be left: none, or both, fits neither list.
TEST_F(FailureLoop, AnAddOverAnOlderUserLeavesTheOldUserOrTheNewOne) {
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        StartAttempt(n);
        dir_.add_defaults = {{u"objectclass", u"QUORVANEUSER"}};  // the class the server gives a user
        AddLocalUser();
        auto user = Record(u"QUORVANEUSER", 6);
        const QXmta_tStatus rc = QXmta_AddUpdateUser(&user, "Add", 0, 0, nullptr);
        const auto ids = Values(u"QUORVANEUSER", u"userid");
        EXPECT_TRUE(ids == std::vector<std::u16string>{kUser} || ids == std::vector<std::u16string>{kNewUser})
            << "status " << rc << ", users " << ids.size();
        if (ids == std::vector<std::u16string>{kUser}) {
            EXPECT_NE(rc, 0u);
            // The user put back must be the old one in its values too, not just in its id: stamp 5
            // and mailboxid 77, where UserHandler would have written 78.
            EXPECT_EQ(UserValue(u"usertimestamp"), Hex(5));
            EXPECT_EQ(UserValue(u"mailboxid"), u"77");
        }
        if (g_fail.writes < n) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(ids, std::vector<std::u16string>{kNewUser});
            break;
        }
    }
}

// The address module's door as the tests see it: members made as
// "<type>:<text>", the list number appended as "|p<n>", lists written as
// directory entries through the installed client.
class RecordingPDLs : public GRPDLStore {
  public:
    std::uint32_t MakeAddress(const std::u16string& location, const std::uint8_t (&)[16],
                              const std::u16string& text, std::uint32_t type,
                              std::u16string* address) override {
        EXPECT_EQ(location, u"1");
        // Lets a test choose a member to be refused. The output stays unset in that case.
        if (text.find(u"bad") != std::u16string::npos) return 55506;
        *address = qx::text::FromUtf8(std::to_string(type)) + u":" + text;
        return 0;
    }
    std::uint32_t SetListNumber(const std::u16string& address, const std::u16string& number,
                                std::u16string* out) override {
        *out = address + u"|p" + number;
        return 0;
    }
    std::uint32_t WriteList(const std::uint8_t (&)[16], const GRPersonalList& list) override {
        // Recorded before the write, so the list is there even when the write fails.
        written.push_back(list);
        auto client = MakeDirClient();
        std::u16string members;
        for (const auto& m : list.members) members += m + u";";
        const std::u16string n = qx::text::FromUtf8(std::to_string(list.number));
        // The name has the form FailingClient::Delete takes apart. The user is always kUser, so
        // tests with lists need the user from AddLocalUser.
        return client->Add(u"userid=" + kUser + u",pdlid=" + n,
                           {u"objectclass", u"pdlid", u"pdlname", u"memberslist"},
                           {{u"PERSONALDISTRLIST"}, {n}, {list.name}, {members}}, 1);
    }
    std::vector<GRPersonalList> written;
};

// All lists share one record; each pdlid line starts the next list and the lines after it belong
// to that list.
_QXmta_GRObjectRecord PDLRecord(const std::vector<std::pair<std::u16string, std::u16string>>& lines) {
    auto r = Record(u"PERSONALDISTRLIST", 6, lines);
    return r;
}

class PDLTest : public FailureLoop {
  protected:
    void SetUp() override {
        FailureLoop::SetUp();
        SetGRPDLStore(&pdls_);
    }
    void TearDown() override {
        // Detached before the base class takes the rest down, and while pdls_ still exists.
        SetGRPDLStore(nullptr);
        FailureLoop::TearDown();
    }
    // Adds lists 2 and 3 of the local user, both with the finished member text "m1|p2;". New
    // members look like "64:1|p5;", so a test can tell old content from new. Call it after dir_
    // has been replaced.
    void AddOldLists() {
        dir_.add_defaults = {{u"objectclass", u"PERSONALDISTRLIST"}};  // the class the server gives a list
        for (const char16_t* n : {u"2", u"3"})
            dir_.Add({{u"objectclass", {u"PERSONALDISTRLIST"}},
                      {u"userid", {kUser}},
                      {u"pdlid", {n}},
                      {u"pdlname", {u"old"}},
                      {u"memberslist", {u"m1|p2;"}}});
    }
    RecordingPDLs pdls_;
};

// Checks how member lines become addresses. The first letter picks the type: "m1001" in list 4
// becomes "64:1001|p4". Letters n, a and e make no address and keep their whole text, but get the
// list number too. For "o" the profile's prefix is put in front of the number: "o6006" with "55"
// gives "4096:556006|p4".
TEST_F(PDLTest, MembersListsAndRefusals) {
    using Lines = std::vector<std::pair<std::u16string, std::u16string>>;
    struct Want {
        std::uint32_t number;
        std::u16string name;
        std::int32_t spoken;
        std::vector<std::u16string> members;
    };
    struct Case {
        const char* what;
        Lines lines;
        // Without the profile there is no prefix for an "o" member; it is left out and the rest of
        // the list is still written.
        bool profile;  // one system profile with the broadcast prefix "55"
        QXmta_tStatus want;
        // Lists expected at the store, in order. Empty for each refused record: nothing may be
        // written, not even a list that was in order by itself. The limits are tried from both
        // sides for the name (30 and 31), and for a broadcast with 2 + 254 = 256 characters
        // against 255.
        std::vector<Want> lists;
    } const kCases[] = {
        {"every letter of the table",
         {{u"pdlid", u"4"},
          {u"pdlname", u"friends"},
          {u"spokennamerecorded", u"1"},
          {u"memberslist", u"m1001"},
          {u"memberslist", u"x2002"},
          {u"memberslist", u"i3003"},
          {u"memberslist", u"b4004"},
          {u"memberslist", u"z5005"},
          {u"memberslist", u"o6006"},
          {u"memberslist", u"n7007"},
          {u"memberslist", u"a8008"},
          {u"memberslist", u"e9009"}},
         true,
         0,
         {{4,
           u"friends",
           1,
           {u"64:1001|p4", u"256:2002|p4", u"128:3003|p4", u"8192:4004|p4", u"8:5005|p4", u"4096:556006|p4",
            u"n7007|p4", u"a8008|p4", u"e9009|p4"}}}},
        {"an unknown letter is left out, both lists written; name and flag carry over",
         {{u"pdlid", u"1"},
          {u"pdlname", u"one"},
          {u"spokennamerecorded", u"1"},
          {u"memberslist", u"q123"},
          {u"memberslist", u"m1"},
          {u"pdlid", u"2"},
          {u"memberslist", u"m2"}},
         true,
         0,
         {{1, u"one", 1, {u"64:1|p1"}}, {2, u"one", 1, {u"64:2|p2"}}}},
        {"a list without members is not written",
         {{u"pdlid", u"1"}, {u"memberslist", u"q1"}, {u"pdlid", u"2"}, {u"memberslist", u"m2"}},
         true,
         0,
         {{2, u"", 0, {u"64:2|p2"}}}},
        {"no profile: the network broadcast is left out",
         {{u"pdlid", u"1"}, {u"memberslist", u"o12"}, {u"memberslist", u"m3"}},
         false,
         0,
         {{1, u"", 0, {u"64:3|p1"}}}},
        {"a name of 31 characters",
         {{u"pdlid", u"1"}, {u"pdlname", std::u16string(31, u'n')}, {u"memberslist", u"m1"}},
         true,
         kGRBadValue,
         {}},
        {"a name of 30 characters",
         {{u"pdlid", u"1"}, {u"pdlname", std::u16string(30, u'n')}, {u"memberslist", u"m1"}},
         true,
         0,
         {{1, std::u16string(30, u'n'), 0, {u"64:1|p1"}}}},
        {"a list number that is not decimal",
         {{u"pdlid", u"1)(x"}, {u"memberslist", u"m1"}},
         true,
         kGRBadValue,
         {}},
        {"a member before any list number",
         {{u"memberslist", u"m1"}, {u"pdlid", u"1"}},
         true,
         kGRBadValue,
         {}},
        {"a member the address module refuses fails the record, later lists too",
         {{u"pdlid", u"1"}, {u"memberslist", u"mbad"}, {u"pdlid", u"2"}, {u"memberslist", u"m2"}},
         true,
         kGRMemberFailed,
         {}},
        {"a prefixed broadcast over 255 characters",
         {{u"pdlid", u"1"}, {u"memberslist", u"o" + std::u16string(254, u'1')}},
         true,
         kGRBadValue,
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        dir_ = FakeDirectory{};
        dir_.apply = true;
        pdls_.written.clear();
        AddLocalUser();
        AddOldLists();
        if (c.profile) dir_.Add({{u"objectclass", {u"SYSCUSTPROF"}}, {u"ntwkbdcstpfx", {u"55"}}});
        Lines lines = c.lines;
        lines.push_back({u"userpassword", u"secret"});  // outside the allow-list
        auto record = PDLRecord(lines);
        SetRecordText(record.msglocation, u"1");
        EXPECT_EQ(QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr), c.want);
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // same number.
        ASSERT_EQ(pdls_.written.size(), c.lists.size());
        for (std::size_t i = 0; i < c.lists.size(); ++i) {
            EXPECT_EQ(pdls_.written[i].number, c.lists[i].number);
            EXPECT_EQ(pdls_.written[i].name, c.lists[i].name);
            EXPECT_EQ(pdls_.written[i].spoken_name_recorded, c.lists[i].spoken);
            EXPECT_EQ(pdls_.written[i].members, c.lists[i].members);
        }
        // After a success only the record's lists may be left. A record with lists 1 and 2 ends
        // with just these: old list 2 is replaced, not doubled, and old list 3 is gone.
        std::vector<std::u16string> numbers = Values(u"PERSONALDISTRLIST", u"pdlid");
        if (c.want != 0) {
            EXPECT_EQ(numbers, (std::vector<std::u16string>{u"2", u"3"})) << "the old lists stay";
        } else {
            std::vector<std::u16string> want;
            for (const auto& l : c.lists) want.push_back(qx::text::FromUtf8(std::to_string(l.number)));
            // Sorted as text, as Values does, so both sides are in the same order.
            std::sort(want.begin(), want.end());
            EXPECT_EQ(numbers, want);
        }
        for (const auto* log : {&dir_.adds, &dir_.updates})
            for (const auto& w : *log)
                for (const auto& a : w.attributes) EXPECT_NE(a, u"userpassword");
    }
    _QXmta_GRObjectRecord other = PDLRecord({{u"pdlid", u"1"}});
    // Calls the handler directly, past the dispatch, to reach its own checks: an empty user id is
    // refused here, and a record of another class below.
    EXPECT_EQ(GRReplicatePDLs(*MakeDirClient(), u"", u"", other, 0), kGRBadInput);
    SetRecordText(other.attributes.szObjectClass, u"MSGRULE");
    EXPECT_EQ(GRReplicatePDLs(*MakeDirClient(), kUser, u"", other, 0), kGRBadInput);
}

// Three new lists replace two old ones, with one write failing in each attempt. The numbers of the
// two sets don't overlap, so any mixture shows up in the numbers alone.
TEST_F(PDLTest, FailureLoopLeavesTheOldListsOrTheCompleteNewOnes) {
    const std::vector<std::u16string> old_set{u"2", u"3"}, new_set{u"5", u"6", u"7"};
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        StartAttempt(n);
        AddLocalUser();
        AddOldLists();
        auto record = PDLRecord({{u"pdlid", u"5"},
                                 {u"memberslist", u"m1"},
                                 {u"pdlid", u"6"},
                                 {u"memberslist", u"m2"},
                                 {u"pdlid", u"7"},
                                 {u"memberslist", u"m3"}});
        const QXmta_tStatus rc = QXmta_AddUpdateUser(&record, "Update", 0, 0, nullptr);
        const auto numbers = Values(u"PERSONALDISTRLIST", u"pdlid");
        EXPECT_TRUE(numbers == old_set || numbers == new_set)
            << "status " << rc << ", lists " << numbers.size();
        if (numbers == old_set) {
            EXPECT_NE(rc, 0u);
            // Old lists which were deleted and put back must have their members unchanged. Passing
            // "m1|p2;" through the member conversion again would alter the text.
            for (const DirEntry& e : dir_.entries)
                if (const auto* m = e.Find(u"memberslist"); m != nullptr) {
                    EXPECT_EQ(m->front(), u"m1|p2;");
                }
        }
        if (g_fail.writes < n) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(numbers, new_set);
            // Two lists to remove and three to write make five, so the full run must have made at
            // least that many writes.
            EXPECT_GT(n, 5);
            break;
        }
    }
}

}  // namespace
}  // namespace qx::transfer::gr
