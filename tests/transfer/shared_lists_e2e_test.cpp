// Shared lists routed against a running qxdirsrv. Dynamic lists: the list's
// entry and header come from the recording directory, so that each case names
// its own filter; every member search goes over the wire. Static lists: every
// search goes over the wire, to the lists that shared_lists_e2e_test.py added
// with ldapmodify. The script loads the users and points the directory client at
// the server (QX_ROOT).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/ldap_dir_client.h"
#include "platform/text/text.h"
#include "tests/transfer/agent_harness.h"

namespace {

using qx::transfer::DirClient;
using qx::transfer::DirEntry;
using qx::transfer::testing::AgentHarness;
using qx::transfer::testing::FakeDirClient;
using qx::transfer::testing::FakeDirectory;
using Keys = std::vector<std::u16string>;

FakeDirectory* g_lists = nullptr;
std::mutex g_mu;
std::vector<std::u16string> g_wire_filters;  // every member search sent to the server

// User searches go to the server, shared-list searches to the recording directory.
class SplitClient : public DirClient {
  public:
    SplitClient() : wire_(qx::transfer::MakeLdapDirClient()), lists_(g_lists) {}
    unsigned Connect() override {
        if (unsigned rc = lists_.Connect(); rc != 0) return rc;
        return wire_->Connect();
    }
    unsigned SetSearchRetLimit(unsigned entries) override {
        lists_.SetSearchRetLimit(entries);
        return wire_->SetSearchRetLimit(entries);
    }
    unsigned Search(const std::u16string& filter, const std::vector<std::u16string>& attributes,
                    const std::u16string& sort_key, std::vector<DirEntry>* entries) override {
        if (filter.rfind(u"(&(objectclass=QUORVANEUSER)", 0) != 0)
            return lists_.Search(filter, attributes, sort_key, entries);
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_wire_filters.push_back(filter);
        }
        return wire_->Search(filter, attributes, sort_key, entries);
    }
    unsigned Update(const std::u16string& name, const std::vector<std::u16string>& attributes,
                    const std::vector<std::vector<std::u16string>>& values, int flag) override {
        return wire_->Update(name, attributes, values, flag);
    }

  private:
    std::unique_ptr<DirClient> wire_;
    FakeDirClient lists_;
};

class DynamicListsOnTheServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("QX_ROOT"), nullptr) << "run by shared_lists_e2e_test.py";
        g_lists = &lists_;
        // The local server's own record, which routing reads first.
        qx::transfer::testing::AddLocalServer(lists_);
        g_wire_filters.clear();
        qx::transfer::SetDirClientFactory(
            []() -> std::unique_ptr<DirClient> { return std::make_unique<SplitClient>(); });
    }
    void TearDown() override {
        qx::transfer::SetDirClientFactory(nullptr);
        g_lists = nullptr;
    }
    // List mailbox "mailbox" at location 1 with id "id", members by "filter".
    void List(const char16_t* mailbox, unsigned id, const std::u16string& filter,
              const char16_t* notify = u"1") {
        lists_.Add({{u"objectclass", {u"QUORVANEENTRY"}},
                    {u"usermailboxnum", {mailbox}},
                    {u"locationid", {u"1"}},
                    {u"customerid", {u"1"}},
                    {u"mailboxid", {qx::text::FormatUInt(id)}}});
        lists_.Add({{u"objectclass", {u"SHAREDDISTRLIST"}},
                    {u"sdlid", {qx::text::FormatUInt(id)}},
                    {u"sdltype", {u"1"}},
                    {u"sdlnotifyrecipients", {notify}},
                    {u"usersearchfilter", {filter}}});
    }
    static std::vector<std::u16string> Filters() {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_wire_filters;
    }

    FakeDirectory lists_;
    qx::transfer::testing::AgentAddressHandle handle_;
    AgentHarness agent_;
};

// The loader's users: mailboxes 2001 to 2450 at location 1 in department
// "sales" (every seventh a GR copy, entry type 40), a remote user 2451 (16)
// and a local user 2452 of "support".
constexpr unsigned kFirst = 2001, kMembers = 450;

TEST_F(DynamicListsOnTheServer, EveryMemberIsRoutedOnceOverThreePages) {
    List(u"730", 75, u"department=sales");
    ASSERT_EQ(agent_.Run({u"c730@1"}), 0u);
    const Keys local = AgentHarness::KeysOf(agent_.local);
    ASSERT_EQ(local.size(), kMembers);
    const std::set<std::u16string> distinct(local.begin(), local.end());
    EXPECT_EQ(distinct.size(), kMembers);
    for (unsigned m = kFirst; m < kFirst + kMembers; ++m)
        EXPECT_EQ(distinct.count(qx::text::FormatUInt(m) + u"@1"), 1u) << m;
    EXPECT_EQ(distinct.count(u"2451@1"), 0u);  // a remote user is no member
    EXPECT_EQ(distinct.count(u"2452@1"), 0u);
    EXPECT_EQ(agent_.partner_count, kMembers);
    // Pages of 200 in mailbox-id order, each from the last id read + 1.
    const std::vector<std::u16string> filters = Filters();
    ASSERT_EQ(filters.size(), 3u);
    const std::u16string head =
        u"(&(objectclass=QUORVANEUSER)(|(entrytype=8)(entrytype=40))(department=sales)";
    EXPECT_EQ(filters[0], head + u"(mailboxid>=0))");
    for (std::size_t i = 1; i < filters.size(); ++i) {
        ASSERT_EQ(filters[i].rfind(head + u"(mailboxid>=", 0), 0u) << qx::text::ToUtf8(filters[i]);
        EXPECT_GT(filters[i], filters[i - 1]);
    }
}

TEST_F(DynamicListsOnTheServer, FiltersOfEveryShapeReachTheServerWrapped) {
    struct Case {
        const char* what;
        std::u16string filter;
        std::size_t members;
    } cases[] = {
        {"one condition", u"usermailboxnum=2452", 1},
        {"an AND of conditions, stored without outer parentheses",
         u"&(department=sales)(usermailboxnum=2001)", 1},
        {"a wildcard the list's owner chose", u"usermailboxnum=245*", 2},  // 2450 and 2452; 2451 is remote
        {"nobody", u"department=nobody", 0},
    };
    unsigned id = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentHarness agent;
        agent.Attach(handle_);
        const std::u16string mailbox = qx::text::FormatUInt(800 + id);
        List(mailbox.c_str(), id++, c.filter);
        ASSERT_EQ(agent.Run({u"c" + mailbox + u"@1"}), 0u);
        EXPECT_EQ(AgentHarness::KeysOf(agent.local).size(), c.members);
    }
}

TEST_F(DynamicListsOnTheServer, NotifyFlagZeroClearsTheMessagesNotifyFlag) {
    List(u"731", 76, u"usermailboxnum=2001", u"0");
    agent_.notify = 1;
    ASSERT_EQ(agent_.Run({u"c731@1"}), 0u);
    EXPECT_EQ(AgentHarness::KeysOf(agent_.local), (Keys{u"2001@1"}));
    EXPECT_EQ(agent_.notify, 0u);
}

TEST_F(DynamicListsOnTheServer, ServerThatRefusesTheFilterFailsTheExpansion) {
    List(u"732", 77, u"department=sales)(|(x=1");
    const std::uint32_t rc = agent_.Run({u"c732@1"});
    EXPECT_NE(rc, 0u);
    EXPECT_TRUE(AgentHarness::KeysOf(agent_.local).empty());
}

// The agent of a seeded root, whose own server (2) has its record in the directory.
struct ServerAgent : AgentHarness {
    ServerAgent() { net.system.server_id = 2; }
};

// Static lists as the directory holds them: their entries and members come
// over the wire from the list headers that the script added.
class StaticListsOnTheServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("QX_ROOT"), nullptr) << "run by shared_lists_e2e_test.py";
        qx::transfer::SetDirClientFactory(
            []() -> std::unique_ptr<DirClient> { return qx::transfer::MakeLdapDirClient(); });
    }
    void TearDown() override { qx::transfer::SetDirClientFactory(nullptr); }
    static Keys Sorted(Keys k) {
        std::sort(k.begin(), k.end());
        return k;
    }
};

TEST_F(StaticListsOnTheServer, MembersAreRoutedOnceEachInTheirOrderAndNestedListsOnce) {
    struct Case {
        const char* what;
        Keys addresses;
        Keys local;  // sorted unless "in_order"
        bool in_order;
    } const cases[] = {
        {"a plain list, in member order", {u"c7600@1"}, {u"2003@1", u"2001@1", u"2002@1"}, true},
        {"a list that names itself", {u"c7601@1"}, {u"2004@1", u"2005@1"}, false},
        {"two lists that name each other", {u"c7602@1"}, {u"2006@1", u"2007@1"}, false},
        {"both of them given", {u"c7603@1", u"c7602@1"}, {u"2006@1", u"2007@1"}, false},
        {"a list and one of its members given",
         {u"c7600@1", u"m2001@1"},
         {u"2001@1", u"2002@1", u"2003@1"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerAgent agent;
        ASSERT_EQ(agent.Run(c.addresses), 0u);
        const Keys local = AgentHarness::KeysOf(agent.local);
        EXPECT_EQ(c.in_order ? local : Sorted(local), c.local);
        EXPECT_EQ(agent.shared_list_read, 1u);
        EXPECT_TRUE(AgentHarness::KeysOf(agent.invalid).empty());
    }
}

TEST_F(StaticListsOnTheServer, AnEmptiedListFailsAndANotNotifyingListClearsTheFlag) {
    {
        ServerAgent agent;
        EXPECT_EQ(agent.Run({u"c7604@1"}), QXmta_eSTEP_FAILED);
        EXPECT_TRUE(AgentHarness::KeysOf(agent.local).empty());
    }
    ServerAgent agent;
    agent.notify = 1;
    ASSERT_EQ(agent.Run({u"c7605@1"}), 0u);
    EXPECT_EQ(AgentHarness::KeysOf(agent.local), (Keys{u"2008@1"}));
    EXPECT_EQ(agent.notify, 0u);
    // A list number that names no list at this location expands to nothing.
    ServerAgent none;
    ASSERT_EQ(none.Run({u"c7699@1"}), 0u);
    EXPECT_TRUE(AgentHarness::KeysOf(none.local).empty());
    EXPECT_EQ(none.shared_list_read, 0u);
}

// The wire client's own calls: an update of several attributes (each with its
// values) that a search then reads back, sorted by the key asked for.
TEST(WireDirClient, WritesWhatItReadsBack) {
    std::unique_ptr<DirClient> client = qx::transfer::MakeLdapDirClient();
    ASSERT_EQ(client->Connect(), 0u);
    ASSERT_EQ(client->SetSearchRetLimit(2), 0u);
    ASSERT_EQ(
        client->Update(u"usermailboxnum=1000+locationid=1", {u"title", u"initials"}, {{u"Lead"}, {u"JQ"}}, 0),
        0u);
    std::vector<DirEntry> entries;
    ASSERT_EQ(client->Search(u"(&(objectclass=QUORVANEUSER)(usermailboxnum=1000))", {u"title", u"initials"},
                             u"", &entries),
              0u);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_NE(entries[0].Find(u"title"), nullptr);
    EXPECT_EQ(*entries[0].Find(u"title"), (std::vector<std::u16string>{u"Lead"}));
    EXPECT_EQ(*entries[0].Find(u"INITIALS"), (std::vector<std::u16string>{u"JQ"}));
    // The limit cuts an answer at the first entries in key order, with status 4.
    ASSERT_EQ(client->Search(u"(&(objectclass=QUORVANEUSER)(department=sales))", {u"mailboxid"}, u"mailboxid",
                             &entries),
              qx::transfer::kDirSearchLimitReached);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_LT(qx::text::AtoI(entries[0].Find(u"mailboxid")->front()),
              qx::text::AtoI(entries[1].Find(u"mailboxid")->front()));
}

}  // namespace
