// The routing of one source list: tables of addresses and message flags
// against the working lists, the job list and the rebuilt source list; shared
// lists on the recording directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/routing/qxmta_do1src.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/routing_fakes.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/text/text.h"
#include "tests/transfer/agent_harness.h"

namespace {

using qx::transfer::DirEntry;
using qx::transfer::Do1SrcArgs;
using qx::transfer::testing::FakeAddresses;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;
using Keys = std::vector<std::u16string>;
using Jobs = std::vector<std::pair<std::uint32_t, std::u16string>>;

using Harness = qx::transfer::testing::AgentHarness;

struct Case {
    const char* what;
    Keys addresses;
    std::uint32_t incoming, relayed, broadcast_out;
    Keys local, remote, invalid;
    Jobs jobs;
    std::uint32_t partner_count;
};

TEST(SourceList, AddressesAreRoutedByMethodAndMessageFlags) {
    const Case cases[] = {
        {"a duplicate local mailbox gives one element",
         {u"m100@1", u"m100@1|sLee"},
         0,
         0,
         0,
         {u"100@1"},
         {u"100@1"},
         {},
         {},
         2},
        {"a local user after a broadcast is counted for the partner only",
         {u"m100@1"},
         0,
         0,
         1,
         {},
         {u"100@1"},
         {},
         {},
         1},
        {"incoming local user, relayed: local only", {u"m100@1"}, 1, 1, 0, {u"100@1"}, {}, {}, {}, 1},
        {"undefined location from a local sender", {u"m1@99"}, 0, 0, 0, {}, {}, {u"1@99"}, {}, 0},
        {"undefined location of an incoming message", {u"m1@99"}, 1, 0, 0, {}, {}, {}, {}, 0},
        {"QV-GR-Partner with id 0", {u"eQV-GR-Partner@0"}, 0, 0, 0, {}, {}, {u"qv-gr-partner@0"}, {}, 0},
        {"a remote recipient of an incoming message is dropped",
         {u"m300@5", u"m301@6"},
         1,
         0,
         0,
         {},
         {},
         {},
         {},
         0},
        {"remote recipients: methods 4, 6 and 8 in the job list",
         {u"m1@5", u"m2@7", u"m3@6", u"m4@5"},
         0,
         0,
         0,
         {},
         {u"1@5", u"2@7", u"3@6", u"4@5"},
         {},
         {{4, u"5"}, {6, u"7"}, {8, u"six.example"}},
         0},
        {"personal lists and system mailboxes go nowhere", {u"d1@1", u"s@1"}, 0, 0, 0, {}, {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        MonitoredRoot root;
        Harness h;
        h.args.incoming = c.incoming;
        h.args.relayed = c.relayed;
        h.broadcast = c.broadcast_out;
        ASSERT_EQ(h.Run(c.addresses), 0u)
            << c.what << " " << (root.Events().empty() ? "" : root.Events().back());
        EXPECT_EQ(Harness::KeysOf(h.local), c.local) << c.what;
        EXPECT_EQ(Harness::KeysOf(h.remote), c.remote) << c.what;
        EXPECT_EQ(Harness::KeysOf(h.invalid), c.invalid) << c.what;
        EXPECT_EQ(h.JobEntries(), c.jobs) << c.what;
        EXPECT_EQ(h.partner_count, c.partner_count) << c.what;
        EXPECT_EQ(h.source->addresses, c.addresses) << c.what;  // the rebuilt list holds every address
        EXPECT_EQ(h.had_address, 1u) << c.what;
        EXPECT_EQ(h.no_remote, c.jobs.empty() ? 1u : 0u) << c.what;
        EXPECT_EQ(h.en, c.jobs.empty() ? 0u : 1u) << c.what;
    }
}

TEST(SourceList, StatusFortyTwoIsRemovedOnlyFromIncomingMessages) {
    for (std::uint32_t incoming : {0u, 1u}) {
        MonitoredRoot root;
        Harness h;
        h.args.incoming = incoming;
        ASSERT_EQ(h.Run({u"m100@1|x42|gAnn", u"m101@1|x7"}), 0u);
        const Keys expected =
            incoming != 0 ? Keys{u"m100@1|gAnn", u"m101@1|x7"} : Keys{u"m100@1|x42|gAnn", u"m101@1|x7"};
        EXPECT_EQ(h.source->addresses, expected);
        EXPECT_EQ(h.rewritten, incoming);
    }
}

TEST(SourceList, DigitsOnlyEmailAndTheNanAgent) {
    MonitoredRoot root;
    Harness h;
    ASSERT_EQ(h.Run({u"e12345@mail.example", u"eQV-NAN-Agent@gw.example"}), 0u);
    EXPECT_EQ(h.digits_only, 1u);
    EXPECT_EQ(h.JobEntries(), (Jobs{{7, u"mail.example"}, {8, u"gw.example"}}));
}

TEST(SourceList, GrPartnerRouting) {
    {
        MonitoredRoot root;
        Harness h;
        h.args.to_gr_partner = 1;
        Keys before = {u"m100@1", u"m2@5"};
        EXPECT_EQ(h.Run(before), 54166u);
        EXPECT_EQ(h.source->addresses, before);  // left as it was
        EXPECT_TRUE(Harness::KeysOf(h.remote).empty());
        auto events = root.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_NE(events.back().find("Failed to get GR Partner info"), std::string::npos) << events.back();
    }
    {
        MonitoredRoot root;
        Harness h;
        h.args.to_gr_partner = 1;
        h.net.partner_id = 9;
        h.net.partner_name = u"partner.example";
        ASSERT_EQ(h.Run({u"m100@1", u"m2@5"}), 0u);
        // Every address goes to the partner, the local user too.
        EXPECT_EQ(Harness::KeysOf(h.remote), (Keys{u"100@1", u"2@5"}));
        EXPECT_EQ(Harness::KeysOf(h.local), (Keys{}));
        EXPECT_EQ(h.JobEntries(), (Jobs{{8, u"partner.example"}}));
    }
}

TEST(SourceList, PartnerCheckAsksTheDirectoryWithEscapedDigits) {
    struct PCase {
        const char* what;
        bool gr_copy_exists;
        Keys addresses;
        std::uint32_t incoming;
        Keys remote;
        Jobs jobs;
        std::size_t searches;
    } cases[] = {
        {"no partner entry: routed to the partner, as from a local sender",
         false,
         {u"m500@9"},
         1,
         {u"500@9"},
         {{8, u"partner.example"}},
         1},
        {"a GR copy exists: an ordinary remote recipient", true, {u"m500@9"}, 0, {u"500@9"}, {{4, u"9"}}, 1},
        {"a GR copy exists, incoming: dropped", true, {u"m500@9"}, 1, {}, {}, 1},
        {"a mailbox of other characters asks nothing", false, {u"m1*@9", u"m)(@9"}, 1, {}, {}, 0},
    };
    for (const PCase& c : cases) {
        MonitoredRoot root;
        Harness h;
        FakeDirectory dir;
        FakeDirectoryScope scope(&dir);
        dir.Add({{u"objectclass", {u"QUORVANEUSER"}},
                 {u"entrytype", {u"8"}},
                 {u"usermailboxnum", {u"1"}},
                 {u"locationid", {u"9"}},
                 {u"customerid", {u"1"}}});
        if (c.gr_copy_exists)
            dir.Add({{u"objectclass", {u"QUORVANEUSER"}},
                     {u"entrytype", {u"40"}},
                     {u"usermailboxnum", {u"500"}},
                     {u"locationid", {u"9"}},
                     {u"customerid", {u"1"}}});
        h.net.partner_id = 9;
        h.net.partner_name = u"partner.example";
        h.args.incoming = c.incoming;
        ASSERT_EQ(h.Run(c.addresses), 0u)
            << c.what << " " << (root.Events().empty() ? "" : root.Events().back());
        EXPECT_EQ(Harness::KeysOf(h.remote), c.remote) << c.what;
        EXPECT_EQ(h.JobEntries(), c.jobs) << c.what;
        // The first search reads the local server's record.
        ASSERT_FALSE(dir.filters.empty());
        EXPECT_EQ(dir.filters[0], u"(&(objectclass=NETWSRV)(netwsrvid=1))");
        EXPECT_EQ(dir.filters.size(), c.searches + 1) << c.what;
        for (std::size_t i = 1; i < dir.filters.size(); ++i)
            EXPECT_EQ(dir.filters[i],
                      u"(&(objectclass=QUORVANEUSER)(|(entrytype=40)(entrytype=256))(customerid=1)"
                      u"(usermailboxnum=500)(locationid=9))");
    }
}

// Shared lists on the recording directory.
class SharedLists : public ::testing::Test {
  protected:
    SharedLists() : scope_(&dir) {}

    void Entry(const char16_t* mailbox, const char16_t* location, unsigned id) {
        dir.Add({{u"objectclass", {u"QUORVANEENTRY"}},
                 {u"usermailboxnum", {mailbox}},
                 {u"locationid", {location}},
                 {u"customerid", {u"1"}},
                 {u"mailboxid", {qx::text::FormatUInt(id)}}});
    }
    // A static list with members (entry type, mailbox, location).
    void Static(const char16_t* mailbox, unsigned id,
                const std::vector<std::tuple<unsigned, std::u16string, std::u16string>>& members,
                const char16_t* notify = u"1") {
        Entry(mailbox, u"1", id);
        std::vector<std::u16string> ids, types, mboxes, locs, uuids, sn, gn, cb;
        unsigned n = 0;
        for (const auto& [type, mbox, loc] : members) {
            ids.push_back(qx::text::FormatUInt(id * 100 + ++n));
            types.push_back(qx::text::FormatUInt(type));
            mboxes.push_back(mbox);
            locs.push_back(loc);
            uuids.push_back(std::u16string(32, u'0'));
            sn.push_back(u"S" + mbox);
            gn.push_back(u"G" + mbox);
            cb.push_back(mbox);
        }
        dir.Add({{u"objectclass", {u"SHAREDDISTRLIST"}},
                 {u"sdlid", {qx::text::FormatUInt(id)}},
                 {u"sdltype", {u"0"}},
                 {u"sdlnotifyrecipients", {notify}},
                 {u"sdlremoteaddresses", {u"0"}},
                 {u"sdlmemberid", ids},
                 {u"sdlmemberuuid", uuids},
                 {u"sdlmembersurname", sn},
                 {u"sdlmembergivenname", gn},
                 {u"sdlmemberentrytype", types},
                 {u"sdlmembercallbackdn", cb},
                 {u"sdlmembermbxnum", mboxes},
                 {u"sdlmemberlocationid", locs}});
    }
    std::size_t Searches(const std::u16string& part) {
        return std::count_if(dir.filters.begin(), dir.filters.end(),
                             [&](const std::u16string& f) { return f.find(part) != std::u16string::npos; });
    }

    MonitoredRoot root;
    FakeDirectory dir;
    FakeDirectoryScope scope_;
    Harness h;
};

TEST_F(SharedLists, NestedAndSelfContainingListsAreExpandedOnceEach) {
    Static(u"700", 70, {{8, u"100", u"1"}, {256, u"700", u"1"}, {256, u"701", u"1"}, {8, u"102", u"1"}});
    Static(u"701", 71, {{8, u"101", u"1"}, {256, u"700", u"1"}, {8, u"100", u"1"}});
    ASSERT_EQ(h.Run({u"c700@1", u"m103@1"}), 0u);
    EXPECT_EQ(Harness::KeysOf(h.local), (Keys{u"100@1", u"102@1", u"103@1", u"101@1"}));
    // The lists addressed in the message are copied for the partner; nested ones are not.
    EXPECT_EQ(Harness::KeysOf(h.remote), (Keys{u"700@1", u"103@1"}));
    EXPECT_TRUE(h.JobEntries().empty());
    EXPECT_EQ(Searches(u"(sdlid=70)"), 1u);
    EXPECT_EQ(Searches(u"(sdlid=71)"), 1u);
    EXPECT_EQ(h.source->addresses, (Keys{u"c700@1", u"m103@1"}));  // nested lists are not kept
    EXPECT_EQ(h.shared_list_read, 1u);
    EXPECT_EQ(h.notify, 1u);
    EXPECT_EQ(h.partner_count, 4u + 3u + 1u);
}

TEST_F(SharedLists, ListFlagsAndFailures) {
    Static(u"710", 72, {{8, u"100", u"1"}}, u"0");
    Static(u"711", 73, {});
    ASSERT_EQ(h.Run({u"c710@1"}), 0u);
    EXPECT_EQ(h.notify, 0u);

    EXPECT_EQ(h.Run({u"c711@1"}), 54154u);
    auto events = root.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find("Shared Distribution List 711 is empty, database Id=73"), std::string::npos)
        << events.back();

    // Not found: the list is not expanded, and that is no error.
    ASSERT_EQ(h.Run({u"c799@1"}), 0u);

    h.args.incoming = 1;
    h.args.tagged = 1;
    EXPECT_EQ(h.Run({u"m100@1", u"c710@1"}), 54164u);
    h.args.relayed = 1;
    EXPECT_EQ(h.Run({u"c710@1"}), 0u);

    // Without the directory the local server's record cannot be read: no
    // address is routed.
    dir.connect_status = 81;
    h.args.incoming = 0;
    EXPECT_EQ(h.Run({u"c710@1"}), 54154u);
    EXPECT_NE(root.Events().back().find("Can't retrieve ServerInfo for Sender"), std::string::npos);
}

TEST_F(SharedLists, IncomingMessageDropsMembersOutsideTheServer) {
    Static(u"720", 74, {{8, u"100", u"1"}, {64, u"3300", u"1"}, {8, u"200", u"5"}, {8, u"201", u"6"}});
    h.args.incoming = 1;
    h.args.relayed = 1;
    ASSERT_EQ(h.Run({u"c720@1"}), 0u);
    EXPECT_EQ(Harness::KeysOf(h.local), (Keys{u"100@1"}));
    EXPECT_TRUE(Harness::KeysOf(h.remote).empty());

    Harness local_sender;
    ASSERT_EQ(local_sender.Run({u"c720@1"}), 0u);
    EXPECT_EQ(Harness::KeysOf(local_sender.local), (Keys{u"100@1"}));
    EXPECT_EQ(Harness::KeysOf(local_sender.remote), (Keys{u"3300@1", u"200@5", u"201@6", u"720@1"}));
    EXPECT_EQ(local_sender.JobEntries(), (Jobs{{9, u"1"}, {4, u"5"}, {8, u"six.example"}}));
}

TEST_F(SharedLists, DynamicListIsPagedByMailboxId) {
    Entry(u"730", u"1", 75);
    dir.Add({{u"objectclass", {u"SHAREDDISTRLIST"}},
             {u"sdlid", {u"75"}},
             {u"sdltype", {u"1"}},
             {u"sdlnotifyrecipients", {u"1"}},
             {u"usersearchfilter", {u"department=sales"}}});
    for (unsigned i = 1; i <= 460; ++i) {
        const bool member = i <= 450;
        dir.Add({{u"objectclass", {u"QUORVANEUSER"}},
                 {u"entrytype",
                  {!member      ? u"16"
                   : i % 7 == 0 ? u"40"
                                : u"8"}},
                 {u"department", {u"sales"}},
                 {u"mailboxid", {qx::text::FormatUInt(i * 2)}},
                 {u"userid", {std::u16string(32, u'A')}},
                 {u"usermailboxnum", {qx::text::FormatUInt(1000 + i)}},
                 {u"locationid", {u"1"}}});
    }
    dir.Add({{u"objectclass", {u"QUORVANEUSER"}},
             {u"entrytype", {u"8"}},
             {u"department", {u"support"}},
             {u"mailboxid", {u"3"}},
             {u"usermailboxnum", {u"999"}},
             {u"locationid", {u"1"}}});
    ASSERT_EQ(h.Run({u"c730@1"}), 0u);
    const Keys local = Harness::KeysOf(h.local);
    EXPECT_EQ(local.size(), 450u);
    EXPECT_EQ(std::count(local.begin(), local.end(), u"999@1"), 0);
    EXPECT_EQ(local.front(), u"1001@1");
    EXPECT_EQ(local.back(), u"1450@1");
    // Three pages: from 0, then from the last mailbox id + 1.
    const std::u16string head =
        u"(&(objectclass=QUORVANEUSER)(|(entrytype=8)(entrytype=40))(department=sales)";
    // (after the local server's record, the list's entry and the list)
    EXPECT_EQ(dir.filters[3], head + u"(mailboxid>=0))");
    EXPECT_EQ(dir.filters[4], head + u"(mailboxid>=401))");
    EXPECT_EQ(dir.filters[5], head + u"(mailboxid>=801))");
    EXPECT_EQ(dir.filters.size(), 6u);
    EXPECT_EQ(h.partner_count, 450u);
}

TEST_F(SharedLists, DynamicFilterLongerThanTheLimitIsRefused) {
    Entry(u"740", u"1", 76);
    dir.Add({{u"objectclass", {u"SHAREDDISTRLIST"}},
             {u"sdlid", {u"76"}},
             {u"sdltype", {u"1"}},
             {u"sdlnotifyrecipients", {u"1"}},
             {u"usersearchfilter", {u"department=" + std::u16string(1000, u's')}}});
    EXPECT_EQ(h.Run({u"c740@1"}), 54154u);
    EXPECT_EQ(dir.filters.size(), 3u);  // the members are never searched with a cut filter
    EXPECT_TRUE(Harness::KeysOf(h.local).empty());
}

}  // namespace

namespace {

TEST(SourceList, ListsOfOneMessageShareTheWorkingLists) {
    MonitoredRoot root;
    Harness h;
    ASSERT_EQ(h.Run({u"m100@1", u"m101@1"}), 0u);  // To
    h.args.source_bit = QXmta_kSrcCc;
    ASSERT_EQ(h.Run({u"m101@1|gAnn", u"m102@1"}), 0u);  // CC
    std::vector<std::pair<std::u16string, int>> got;
    for (void* p = QXmta_pvListGetFirst(h.local); p != nullptr; p = QXmta_pvListGetNext(p)) {
        auto* e = static_cast<QXmta_tExpRecip*>(p);
        got.emplace_back(e->address, e->source);
    }
    EXPECT_EQ(got,
              (std::vector<std::pair<std::u16string, int>>{{u"m100@1", 1}, {u"m101@1", 3}, {u"m102@1", 2}}));
    EXPECT_EQ(QXmta_ulListHowMany(h.local), 3u);
}

}  // namespace
