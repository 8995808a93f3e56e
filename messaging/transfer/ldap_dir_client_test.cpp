// The default directory client of the readers: CLDAPClient under the seam,
// driven through a recording connection of the directory client library.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "directory/client/ldap_client_connection.h"
#include "messaging/transfer/net/qxmta_net.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/transfer_fixture.h"

namespace {

using qx::transfer::testing::MonitoredRoot;

// What the recording connection saw and answers.
struct Wire {
    // Each search is kept in call order, so a test can compare the filter of one page with the
    // next.
    std::vector<LDAPClientSearch> searches;
    // Each write is kept as the DN it addresses and the attribute groups sent with it.
    std::vector<std::pair<std::string, std::vector<LDAPClientModification>>> modifies, adds;
    std::vector<std::string> deletes;
    // Handed back unchanged for each search, so a reader that pages receives the same entries
    // again.
    std::vector<LDAPClientEntry> answer;
    // Returned together with the entries, which lets a test combine a non-zero status with usable
    // data.
    std::uint32_t search_status = 0;
    std::uint32_t connect_status = 0;
    int connects = 0;
};

// Writes what it sees into a Wire it only points to. The fixture owns that Wire, so the records
// can still be read after the client has let its connection go.
class RecordingConnection : public LDAPClientConnection {
  public:
    explicit RecordingConnection(Wire* wire) : wire_(wire) {}
    std::uint32_t Search(const LDAPClientSearch& s, std::vector<LDAPClientEntry>* entries) override {
        wire_->searches.push_back(s);
        *entries = wire_->answer;
        return wire_->search_status;
    }
    std::uint32_t Add(const std::string& dn, const std::vector<LDAPClientModification>& a,
                      std::uint32_t) override {
        wire_->adds.push_back({dn, a});
        // A fixed non-zero answer, different from the one Delete gives, so a test can tell that
        // the status came through unchanged and from the right call.
        return 68;
    }
    std::uint32_t Modify(const std::string& dn, const std::vector<LDAPClientModification>& a,
                         std::uint32_t) override {
        wire_->modifies.push_back({dn, a});
        // Modify succeeds, so a failing update in these tests was refused before it reached the
        // connection.
        return 0;
    }
    std::uint32_t Delete(const std::string& dn, std::uint32_t) override {
        wire_->deletes.push_back(dn);
        return 32;
    }
    bool Broken() const override { return false; }
    // The tests expect this suffix twice: as the base of each server search, and at the end of the
    // DN built for server 7.
    std::string Suffix() const override { return "o=quorvane"; }

  private:
    Wire* wire_;
};

// Puts the default client on top of the recording connection. Both hooks it sets are process-wide,
// so the connector found before is kept and put back at the end.
class DefaultDirClient : public ::testing::Test {
  protected:
    DefaultDirClient() {
        // Drops a factory left by other tests; otherwise the readers would not reach the default
        // client.
        qx::transfer::SetDirClientFactory(nullptr);
        // The lambda captures this fixture, so it must not stay installed once the fixture is
        // gone; the destructor sees to that.
        previous_ = SetLDAPClientConnector([this](std::unique_ptr<LDAPClientConnection>* c) {
            ++wire_.connects;
            // The attempt is counted before this early return, and no connection is handed over.
            if (wire_.connect_status != 0) return wire_.connect_status;
            *c = std::make_unique<RecordingConnection>(&wire_);
            return 0u;
        });
    }
    ~DefaultDirClient() override { SetLDAPClientConnector(previous_); }

    MonitoredRoot root_;
    Wire wire_;
    LDAPClientConnector previous_;
};

TEST_F(DefaultDirClient, ReadersSearchThroughTheDirectoryClient) {
    // The name is written as two literals because a hex escape takes in all hex digits that
    // follow: "\xbcd" would be read as one escape, not as the byte 0xbc and the letter d.
    wire_.answer = {{"netwsrvid=7,o=quorvane",
                     {{"netwsrvid", {"7"}},
                      {"netwsrvname",
                       {"S\xc3\xbc"
                        "d"}},
                      {"sslportnum", {"636"}}}}};
    QXmta_net_tServerFilter filter;
    QXmta_netReadyServerFilter(&filter);
    filter.maximum = 1;
    QXmta_net_tServer server{};
    const char16_t* attributes[] = {u"netwsrvid", u"netwsrvname", u"sslportnum", nullptr};
    ASSERT_EQ(QXmta_netGetServerList(&filter, attributes, &server), 0u);
    EXPECT_EQ(server.netwsrvid, 7u);
    EXPECT_EQ(std::u16string(server.netwsrvname), u"S\u00fcd") << "UTF-8 values arrive as UTF-16";
    EXPECT_EQ(server.sslportnum, 636u);
    ASSERT_EQ(wire_.searches.size(), 1u);
    const LDAPClientSearch& s = wire_.searches[0];
    EXPECT_EQ(s.base, "o=quorvane");
    EXPECT_EQ(s.scope, kLDAPScopeSubtree);
    // With no page read yet, the id range starts at 1.
    EXPECT_EQ(s.filter, "(&(objectclass=NETWSRV)(netwsrvid>=1))");
    EXPECT_EQ(s.attributes, (std::vector<std::string>{"netwsrvid", "netwsrvname", "sslportnum"}));
    EXPECT_EQ(s.sort_key, "netwsrvid");
    // The limit sent is 200 although the caller asked for one server: the page size does not
    // follow the caller's maximum.
    EXPECT_EQ(s.size_limit, 200u);
}

TEST_F(DefaultDirClient, LimitReachedIsAnotherPageAndFailuresAreReported) {
    // The connection answers 4 with one entry each time: every page moves on
    // past the last id until the caller's maximum is filled.
    wire_.answer = {{"", {{"netwsrvid", {"5"}}}}};
    // Trace for a maximum of 2: the first page yields id 5, so the next filter starts at 5 + 1 =
    // 6. The wire answers with its one entry again, which fills the second slot and ends the loop
    // after two searches.
    wire_.search_status = 4;
    QXmta_net_tServerFilter filter;
    QXmta_netReadyServerFilter(&filter);
    filter.maximum = 2;
    QXmta_net_tServer servers[2] = {};
    const char16_t* attributes[] = {u"netwsrvid", nullptr};
    ASSERT_EQ(QXmta_netGetServerList(&filter, attributes, servers), 0u);
    ASSERT_EQ(wire_.searches.size(), 2u);
    EXPECT_EQ(wire_.searches[1].filter, "(&(objectclass=NETWSRV)(netwsrvid>=6))");

    // Unlike 4, this status ends the read, and the caller gets the library's own code 5901 instead
    // of 80.
    wire_.search_status = 80;
    EXPECT_EQ(QXmta_netGetServerList(&filter, attributes, servers), 5901u);
    wire_.connect_status = kLDAPClientFailed;
    LDAPClientDrainPool();  // else the next connect takes the idle connection
    std::uint32_t count = 9;
    EXPECT_EQ(QXmta_netGetServerCount(&filter, &count), 5901u);
    bool reported = false;
    for (const auto& line : root_.Events())
        if (line.find("LDAPConnect") != std::string::npos && line.find("5909") != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported) << "the connect failure is a fault with the client's status";
}

TEST_F(DefaultDirClient, WritesGroupEachAttributesValues) {
    const char16_t* attributes[] = {u"netwsrvname", u"netwsrvfqdn", u"netwsrvdescr", nullptr};
    // The values form one flat list, split by the end marks: "new" for the first attribute, two
    // hosts for the second, and nothing for the third, whose mark follows directly on the one
    // before. The null pointer ends the whole list.
    const char16_t* values[] = {u"new",         u"%EndAttrib%", u"a.example", u"b.example",
                                u"%EndAttrib%", u"%EndAttrib%", nullptr};
    ASSERT_EQ(QXmta_netSetServer(1, 7, attributes, values), 0u);
    ASSERT_EQ(wire_.modifies.size(), 1u);
    EXPECT_EQ(wire_.modifies[0].first, "netwsrvid=7,o=quorvane");
    const auto& mods = wire_.modifies[0].second;
    ASSERT_EQ(mods.size(), 3u);
    EXPECT_EQ(mods[0].type, "netwsrvname");
    EXPECT_EQ(mods[0].values, std::vector<std::string>{"new"});
    EXPECT_EQ(mods[1].values, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(mods[2].type, "netwsrvdescr");
    EXPECT_TRUE(mods[2].values.empty()) << "an attribute without values is removed";
    // Fewer value groups than attributes: nothing is sent.
    const char16_t* short_values[] = {u"new", nullptr};
    // Three attributes meet a single group here. The count of modifies staying at 1 shows that the
    // refusal came before anything was sent.
    EXPECT_EQ(QXmta_netSetServer(1, 7, attributes, short_values), 5901u);
    EXPECT_EQ(wire_.modifies.size(), 1u);

    // Add and Delete pass the directory's own answers on (68 exists, 32 no entry).
    auto client = qx::transfer::MakeDirClient();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->Connect(), 0u);
    // Names and value groups belong together by index, so "customerid" receives the second group,
    // {"1"}.
    EXPECT_EQ(client->Add(u"netwsrvid=8,customerid=1", {u"netwsrvname", u"customerid"}, {{u"x"}, {u"1"}}, 0),
              68u);
    ASSERT_EQ(wire_.adds.size(), 1u);
    EXPECT_EQ(wire_.adds[0].second.size(), 2u);
    EXPECT_EQ(wire_.adds[0].second[1].values, std::vector<std::string>{"1"});
    EXPECT_EQ(client->Delete(u"netwsrvid=8,customerid=1", 0), 32u);
    EXPECT_EQ(client->Update(u"netwsrvid=8", {u"a", u"b"}, {{u"x"}}, 0), kLDAPClientFailed)
        << "values for every attribute or nothing is sent";
    EXPECT_EQ(wire_.modifies.size(), 1u);
}

}  // namespace
