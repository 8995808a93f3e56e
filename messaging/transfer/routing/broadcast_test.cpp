// Broadcasts: local, GR, location and network broadcasts against the servers,
// connections and locations of the recording directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/routing/qxmta_do1src.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/routing_fakes.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/text/text.h"

namespace {

using qx::transfer::testing::FakeAddresses;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;
using Keys = std::vector<std::u16string>;
using Jobs = std::vector<std::pair<std::uint32_t, std::u16string>>;

// Servers 1 (this one), 5 (protocol 2), 6 (SMTP), 7 (protocol 3), 8 (broadcasts not sent to it).
struct Network {
    Network(int local_send, int local_receive, int sender_receive, unsigned local_id = 1) {
        net.system.server_id = local_id;
        net.system.prime_location = local_id;
        struct S {
            unsigned id;
            int send, receive, protocol;
            const char16_t* fqdn;
        } servers[] = {{1, 1, 1, 2, u"one.example"},
                       {5, 1, sender_receive, 2, u"five.example"},
                       {6, 1, 1, 4, u"six.example"},
                       {7, 1, 1, 3, u"seven.example"},
                       {8, 0, 1, 2, u"eight.example"}};
        for (S& s : servers) {
            if (s.id == local_id) {
                s.send = local_send;
                s.receive = local_receive;
            }
            const std::u16string id = qx::text::FormatUInt(s.id);
            dir.Add({{u"objectclass", {u"NETWSRV"}},
                     {u"netwsrvid", {id}},
                     {u"customerid", {u"1"}},
                     {u"netwsrvname", {u"srv" + id}},
                     {u"netwsrvfqdn", {s.fqdn}},
                     {u"netwbdcstsend", {qx::text::FormatUInt(s.send)}},
                     {u"netwbdcstreceive", {qx::text::FormatUInt(s.receive)}}});
            dir.Add({{u"objectclass", {u"NETWLOCATION"}}, {u"locationid", {id}}, {u"netwsrvid", {id}}});
            if (s.id != local_id)
                dir.Add({{u"objectclass", {u"NETWSRVCONNECTION"}},
                         {u"sourcesrvid", {qx::text::FormatUInt(local_id)}},
                         {u"destsrvid", {id}},
                         {u"netwprotocol", {qx::text::FormatUInt(s.protocol)}}});
            net.locations[id] = {s.id == local_id, s.id, static_cast<std::uint32_t>(s.protocol == 4 ? 4 : 2),
                                 s.fqdn};
        }
        qx::transfer::SetAddressServices(&net);
        qx::transfer::CreateWorkingList(&local);
        qx::transfer::CreateWorkingList(&remote);
        qx::transfer::CreateWorkingList(&invalid);
        QXmta_ulListCreate(&jobs, sizeof(QXmta_tJobDest), 0, 0);
        net.CreateList(&source);
        a.source = &source;
        a.local = local;
        a.remote = remote;
        a.invalid = invalid;
        a.job_list = jobs;
        a.broadcast_out = &broadcast;
        a.location_broadcast_out = &location_broadcast;
        a.no_remote = &no_remote;
        a.network_broadcast_out = &network_broadcast;
        a.location_broadcast_sent = &location_sent;
        a.gr_broadcast_out = &gr_broadcast;
        a.partner_count = &partner_count;
        a.sender = u"m77@5";
    }
    ~Network() {
        QXmta_vListDestroy(&local);
        QXmta_vListDestroy(&remote);
        QXmta_vListDestroy(&invalid);
        QXmta_vListDestroy(&jobs);
        net.FreeList(&source);
        qx::transfer::SetAddressServices(nullptr);
    }
    std::uint32_t Run(const Keys& addresses) {
        source->addresses = addresses;
        return qx::transfer::QXmta_ulDo1SrcRecips(a);
    }
    static Keys KeysOf(QXmta_tList* list) {
        Keys out;
        for (void* p = QXmta_pvListGetFirst(list); p != nullptr; p = QXmta_pvListGetNext(p))
            out.emplace_back(static_cast<QXmta_tExpRecip*>(p)->address);
        return out;
    }
    Jobs JobEntries() {
        Jobs out;
        for (void* p = QXmta_pvListGetFirst(jobs); p != nullptr; p = QXmta_pvListGetNext(p)) {
            const auto* b = static_cast<const unsigned char*>(p);
            std::uint32_t method = 0;
            std::memcpy(&method, b + 1028, 4);
            out.emplace_back(method, reinterpret_cast<const char16_t*>(b + 514));
        }
        return out;
    }
    void WithPartner() {
        net.partner_id = 9;
        net.partner_name = u"partner";
        net.smtp[9] = {u"partner.example", 90};
    }

    FakeDirectory dir;
    FakeDirectoryScope scope{&dir};
    FakeAddresses net;
    QXmta_tList *local = nullptr, *remote = nullptr, *invalid = nullptr, *jobs = nullptr;
    QXadd_tAddressList* source = nullptr;
    std::uint32_t broadcast = 0, location_broadcast = 0, no_remote = 1, network_broadcast = 0,
                  location_sent = 0, gr_broadcast = 0, partner_count = 0;
    qx::transfer::Do1SrcArgs a;
};

struct Case {
    const char* what;
    Keys addresses;
    std::uint32_t incoming, relayed;
    bool partner;
    int local_send, local_receive, sender_receive;
    Keys local, remote, invalid;
    Jobs jobs;
};

TEST(Broadcasts, RoutedByTypeFlagsAndProtocols) {
    const Case cases[] = {
        {"a second b address is dropped", {u"b@1", u"b@1|tAll"}, 0, 0, false, 1, 1, 1, {u"b@1"}, {}, {}, {}},
        {"a local broadcast goes to the partner as z",
         {u"b@1"},
         0,
         0,
         true,
         1,
         1,
         1,
         {u"b@1"},
         {u"zbc@90"},
         {},
         {{8, u"partner.example"}}},
        {"an incoming local broadcast is not forwarded", {u"b@1"}, 1, 0, true, 1, 1, 1, {u"b@1"}, {}, {}, {}},
        {"a relayed local broadcast is not forwarded", {u"b@1"}, 0, 1, true, 1, 1, 1, {u"b@1"}, {}, {}, {}},
        {"an incoming GR broadcast is forwarded as b",
         {u"z@1"},
         1,
         0,
         true,
         1,
         1,
         1,
         {u"z@1"},
         {u"bgbc@90"},
         {},
         {{8, u"partner.example"}}},
        {"a local user after a local broadcast",
         {u"b@1", u"m100@1"},
         0,
         0,
         false,
         1,
         1,
         1,
         {u"b@1"},
         {u"m100@1"},
         {},
         {}},
        {"location broadcast to protocol 2", {u"o@5"}, 0, 0, false, 1, 1, 1, {}, {u"o@5"}, {}, {{4, u"5"}}},
        {"location broadcast to SMTP",
         {u"o@6"},
         0,
         0,
         false,
         1,
         1,
         1,
         {},
         {u"o@6"},
         {},
         {{8, u"six.example"}}},
        {"location broadcast to protocol 3", {u"o@7"}, 0, 0, false, 1, 1, 1, {}, {}, {u"o@7"}, {}},
        {"location broadcast to a server that takes none",
         {u"o@8"},
         0,
         0,
         false,
         1,
         1,
         1,
         {},
         {},
         {u"o@8"},
         {}},
        {"location broadcast while this server sends none",
         {u"o@5"},
         0,
         0,
         false,
         0,
         1,
         1,
         {},
         {},
         {u"o@5"},
         {}},
        {"incoming location broadcast to a remote location is dropped",
         {u"o@5"},
         1,
         0,
         false,
         1,
         1,
         1,
         {},
         {},
         {},
         {}},
        {"local location broadcast", {u"o@1"}, 0, 0, false, 1, 1, 1, {u"o@1"}, {u"o@1"}, {}, {}},
        {"incoming local location broadcast, both flags",
         {u"o@1"},
         1,
         0,
         false,
         1,
         1,
         1,
         {u"o@1"},
         {u"o@1"},
         {},
         {}},
        {"incoming local location broadcast, this server refuses",
         {u"o@1"},
         1,
         0,
         false,
         1,
         0,
         1,
         {},
         {},
         {u"o@1"},
         {}},
        {"incoming local location broadcast, the sender's server refused",
         {u"o@1"},
         1,
         0,
         false,
         1,
         1,
         0,
         {},
         {},
         {u"o@1"},
         {}},
        {"network broadcast: one address per site, none for protocol 3 or a closed server",
         {u"n@1"},
         0,
         0,
         false,
         1,
         1,
         1,
         {u"n@1"},
         {u"n@1", u"n@5", u"n@6"},
         {},
         {{4, u"5"}, {8, u"six.example"}}},
        {"a second n address is not expanded",
         {u"n@1", u"n@5"},
         0,
         0,
         false,
         1,
         1,
         1,
         {u"n@1"},
         {u"n@1", u"n@5", u"n@6"},
         {},
         {{4, u"5"}, {8, u"six.example"}}},
        {"incoming network broadcast with both flags", {u"n@5"}, 1, 0, false, 1, 1, 1, {u"n@1"}, {}, {}, {}},
        {"incoming network broadcast without the sender's flag",
         {u"n@5"},
         1,
         0,
         false,
         1,
         1,
         0,
         {},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        MonitoredRoot root;
        Network n(c.local_send, c.local_receive, c.sender_receive);
        if (c.partner) n.WithPartner();
        n.a.incoming = c.incoming;
        n.a.relayed = c.relayed;
        ASSERT_EQ(n.Run(c.addresses), 0u)
            << c.what << " " << (root.Events().empty() ? "" : root.Events().back());
        EXPECT_EQ(Network::KeysOf(n.local), c.local) << c.what;
        EXPECT_EQ(Network::KeysOf(n.remote), c.remote) << c.what;
        EXPECT_EQ(Network::KeysOf(n.invalid), c.invalid) << c.what;
        EXPECT_EQ(n.JobEntries(), c.jobs) << c.what;
    }
}

TEST(Broadcasts, TheLocalSiteOfANetworkBroadcastGetsNoJob) {
    // This server (6, reached by SMTP from the others) comes after server 5 in
    // the list: its own site must take neither 5's method nor a destination.
    MonitoredRoot root;
    Network n(1, 1, 1, 6);
    ASSERT_EQ(n.Run({u"n@6"}), 0u);
    EXPECT_EQ(Network::KeysOf(n.local), (Keys{u"n@6"}));
    EXPECT_EQ(Network::KeysOf(n.remote), (Keys{u"n@1", u"n@5", u"n@6"}));
    EXPECT_EQ(n.JobEntries(), (Jobs{{4, u"1"}, {4, u"5"}}));
}

TEST(Broadcasts, AnUnreadableServerCountReadsOneServer) {
    MonitoredRoot root;
    Network n(1, 1, 1);
    int server_searches = 0;
    // The first search of the servers reads this server's record; the second counts them.
    n.dir.search_hook = [&](const std::u16string& filter) -> unsigned {
        if (filter.rfind(u"(&(objectclass=NETWSRV)", 0) != 0) return 0;
        return ++server_searches == 2 ? 1 : 0;
    };
    ASSERT_EQ(n.Run({u"n@1"}), 0u);
    EXPECT_EQ(Network::KeysOf(n.local), (Keys{u"n@1"}));
    EXPECT_EQ(Network::KeysOf(n.remote), (Keys{u"n@1"}));
    EXPECT_TRUE(n.JobEntries().empty());
    bool reported = false;
    for (const auto& e : root.Events())
        if (e.find("QXmta_netNetworkCount(Server count unreadable, one server assumed)") != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported);
}

TEST(Broadcasts, FlagsAndReportsOfTheBranches) {
    {
        MonitoredRoot root;
        Network n(1, 1, 1);
        ASSERT_EQ(n.Run({u"o@8"}), 0u);
        auto events = root.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_NE(
            events.back().find("!CanSendNBcastToRemote(Send Network Broadcast to server srv8 disabled, NDN "
                               "generated)"),
            std::string::npos)
            << events.back();
        EXPECT_EQ(n.location_sent, 0u);
    }
    {
        MonitoredRoot root;
        Network n(1, 1, 1);
        ASSERT_EQ(n.Run({u"o@5"}), 0u);
        EXPECT_EQ(n.location_sent, 1u);
        EXPECT_EQ(n.no_remote, 0u);
    }
    {
        MonitoredRoot root;
        Network n(1, 1, 1);
        ASSERT_EQ(n.Run({u"n@1"}), 0u);
        EXPECT_EQ(n.network_broadcast, 1u);
        EXPECT_EQ(n.broadcast, 1u);
        EXPECT_EQ(n.partner_count, 2u);  // the local site's copy for the partner
        // A second n address clears the out unless the message is relayed.
        ASSERT_EQ(n.Run({u"n@5"}), 0u);
        EXPECT_EQ(n.network_broadcast, 0u);
    }
    {
        MonitoredRoot root;
        Network n(1, 1, 1);
        n.net.system_status = 55501;
        // Every list needs the system record, broadcasts or not: it is read before the first address.
        for (const std::vector<std::u16string>& list :
             {std::vector<std::u16string>{u"m1@1"}, {u"b@1"}, {u"o@5"}}) {
            const std::size_t before = root.Events().size();
            EXPECT_EQ(n.Run(list), 54154u) << qx::text::ToUtf8(list[0]);
            auto events = root.Events();
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_NE(events.back().find("Can't retrieve LocalServerId for Sender m77@5"), std::string::npos);
            EXPECT_EQ(n.source->addresses, list);  // left as it was
            EXPECT_EQ(QXmta_ulListHowMany(n.local), 0u);
        }
    }
    {
        // The local server (3) has no record of its own: no list is routed.
        MonitoredRoot root;
        Network n(1, 1, 1, 3);
        EXPECT_EQ(n.Run({u"m1@1"}), 54154u);
        auto events = root.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_NE(events.back().find("Can't retrieve ServerInfo for Sender m77@5"), std::string::npos);
    }
}

}  // namespace
