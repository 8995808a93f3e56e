// The network readers against the recording fake of the directory client:
// paging, single-entry rules, escaping, records at their byte offsets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/net/qxmta_net.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/transfer_fixture.h"

namespace {

using qx::text::FormatInt;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;

// Server n has the id 2n+1, so each page's successor starts past a gap.
std::uint32_t ServerId(int n) {
    // Server 0 has id 1, server 199 has id 399 and server 200 has id 401. A page that starts at
    // 400 therefore begins at an id no entry has, so the search must use >= and not an exact
    // match.
    return static_cast<std::uint32_t>(2 * n + 1);
}

// Fills the fake with servers 0 to count-1. Site ids run from 1000 and names from srv0, so a test
// can tell from the values alone which server landed in which record.
void AddServers(FakeDirectory& dir, int count) {
    // Added in reverse: the answer's order comes from the sort key.
    for (int n = count - 1; n >= 0; --n) {
        dir.Add({{u"objectclass", {u"NETWSRV"}},
                 {u"customerid", {u"1"}},
                 {u"netwsrvid", {FormatInt(ServerId(n))}},
                 {u"netwsrvname", {u"srv" + FormatInt(n)}},
                 {u"netwsrvfqdn", {u"srv" + FormatInt(n) + u".example"}},
                 {u"legacysiteid", {FormatInt(1000 + n)}},
                 {u"smtppsswd", {u"Secret" + FormatInt(n)}}});
    }
}

// Fixture for the readers that need a directory. Member order matters: scope_ receives the address
// of dir_, so it must be declared after dir_. It is then built last and destroyed first, and never
// outlives the fake it points to.
class NetReaders : public ::testing::Test {
  protected:
    NetReaders() : scope_(&dir_) {}

    // Turns the drained monitor lines into UTF-8 strings, so that tests can compare whole lines or
    // search them for text that must not appear.
    std::vector<std::string> Traces() {
        std::vector<std::string> out;
        for (const auto& line : root_.monitor().Drain()) out.push_back(line.Utf8());
        return out;
    }
    // Returns a copy of the recorded search filters in the order they were sent: front() is the
    // first search, back() the latest. The record grows over a whole test unless dir_.filters is
    // cleared.
    std::vector<std::string> Filters() const {
        std::vector<std::string> out;
        for (const auto& f : dir_.filters) out.push_back(qx::text::ToUtf8(f));
        return out;
    }

    MonitoredRoot root_;
    FakeDirectory dir_;
    FakeDirectoryScope scope_;
};

TEST_F(NetReaders, MoreThanOnePageOfServersIsCountedCompletely) {
    // 450 servers need three pages of 200, 200 and 50. The first ends at id 399, the second at
    // 799, and the third holds ids 801 to 899.
    AddServers(dir_, 450);
    QXmta_net_tServerFilter filter;
    QXmta_netReadyServerFilter(&filter);
    std::uint32_t count = 0;
    // The initialiser leaves maximum at 1, yet 450 is expected: the maximum limits the records a
    // list call fills, not what is counted.
    ASSERT_EQ(QXmta_netGetServerCount(&filter, &count), 0u);
    EXPECT_EQ(count, 450u);
    // Page k starts after the highest id of page k-1 (ids 2n+1: 399 ends page 1).
    EXPECT_EQ(Filters(), (std::vector<std::string>{"(&(objectclass=NETWSRV)(netwsrvid>=1))",
                                                   "(&(objectclass=NETWSRV)(netwsrvid>=400))",
                                                   "(&(objectclass=NETWSRV)(netwsrvid>=800))"}));
    // Drops the first reader's three filters, so that front() and size() below describe the second
    // reader alone.
    dir_.filters.clear();
    // Resets the result, so that the 450 expected below cannot be left over from the first call.
    count = 0;
    ASSERT_EQ(QXmta_netNetworkCount(1, &count), 0u);
    EXPECT_EQ(count, 450u);
    // The customer condition follows the id range here. AddServers gives every server customer 1,
    // so the total stays the same.
    EXPECT_EQ(Filters().front(), "(&(objectclass=NETWSRV)(netwsrvid>=1)(customerid=1))");
    EXPECT_EQ(Filters().size(), 3u);
}

TEST_F(NetReaders, MoreThanOnePageOfServersIsListedCompletelyAndInOrder) {
    AddServers(dir_, 450);
    QXmta_net_tServerFilter filter;
    QXmta_netReadyServerFilter(&filter);
    // The initialiser sets room for one record. The vector below must have at least as many
    // records as this maximum says.
    filter.maximum = 450;
    std::vector<QXmta_net_tServer> servers(450);
    // The reader leaves unlisted fields alone, so the records must start at zero for the check of
    // netwsrvid below to mean anything.
    std::memset(servers.data(), 0, servers.size() * sizeof servers[0]);
    // Paging follows the entries' ids even when the caller does not ask for them.
    const char16_t* attributes[] = {u"netwsrvfqdn", u"legacysiteid", nullptr};
    ASSERT_EQ(QXmta_netGetServerList(&filter, attributes, servers.data()), 0u);
    for (int n = 0; n < 450; ++n) {
        // The servers were added from 449 down to 0, so finding site 1000+n in record n shows that
        // the order comes from the search, and that it carries on across the joins at records 200
        // and 400.
        EXPECT_EQ(servers[n].legacysiteid, static_cast<std::uint32_t>(1000 + n)) << n;
        EXPECT_EQ(std::u16string(servers[n].netwsrvfqdn), u"srv" + FormatInt(n) + u".example");
        EXPECT_EQ(servers[n].netwsrvid, 0u) << "not asked for: left as the caller had it";
    }
    auto filters = Filters();
    // Stops the test here if a page is missing, since the next lines index the second and third
    // filter.
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[1], "(&(objectclass=NETWSRV)(netwsrvid>=400))");
    EXPECT_EQ(filters[2], "(&(objectclass=NETWSRV)(netwsrvid>=800))");
}

TEST_F(NetReaders, ServerListStopsWhenTheServersRunOut) {
    AddServers(dir_, 5);
    QXmta_net_tServerFilter filter;
    QXmta_netReadyServerFilter(&filter);
    // Asks for 20 records where 5 servers exist. Running short is no failure: the call returns 0
    // and the caller finds the end by the first record still zero.
    filter.maximum = 20;
    std::vector<QXmta_net_tServer> servers(20);
    std::memset(servers.data(), 0, servers.size() * sizeof servers[0]);
    const char16_t* attributes[] = {u"netwsrvid", nullptr};
    ASSERT_EQ(QXmta_netGetServerList(&filter, attributes, servers.data()), 0u);
    // Server 4 is the last, with id 2*4+1 = 9. Record 5 keeps the zero from the memset above.
    EXPECT_EQ(servers[4].netwsrvid, 9u);
    EXPECT_EQ(servers[5].netwsrvid, 0u);
    // The site ids present are 1000 to 1004, so 5555 matches none. An entirely empty answer gives
    // 5912, unlike the short one above.
    filter.legacysiteid = 5555;
    EXPECT_EQ(QXmta_netGetServerList(&filter, attributes, servers.data()), 5912u);
}

TEST_F(NetReaders, OneServerAskedForThreeRecordsGivesThreeCopies) {
    AddServers(dir_, 10);
    QXmta_net_tServerFilter filter;
    QXmta_netReadyServerFilter(&filter);
    filter.maximum = 3;
    // Id 7 belongs to server 3, as 2*3+1 = 7. A nonzero id turns the range condition into an exact
    // match, so there is no next page to move on to and the one entry fills all three records.
    filter.netwsrvid = 7;
    QXmta_net_tServer servers[3] = {};
    const char16_t* attributes[] = {u"netwsrvid", u"netwsrvname", nullptr};
    ASSERT_EQ(QXmta_netGetServerList(&filter, attributes, servers), 0u);
    for (const auto& s : servers) {
        EXPECT_EQ(s.netwsrvid, 7u);
        EXPECT_EQ(std::u16string(s.netwsrvname), u"srv3");
    }
    EXPECT_EQ(Filters().front(), "(&(objectclass=NETWSRV)(netwsrvid=7))");
}

TEST_F(NetReaders, UnknownAttributesAreIgnoredAndTheServerListTracesThem) {
    AddServers(dir_, 1);
    // AddServers does not set these two attributes, so they are added to the single entry by hand.
    // The negative value checks that the field is read as signed.
    dir_.entries[0].attributes.push_back({u"netwsrvtype", {u"-3"}});
    dir_.entries[0].attributes.push_back({u"sslportnum", {u"636"}});
    QXmta_net_tServerFilter filter;
    QXmta_netReadyServerFilter(&filter);
    QXmta_net_tServer server;
    // A pattern other than zero makes a stray write of zero visible as well.
    std::memset(&server, 0x5A, sizeof server);
    // The first name differs in case from the entry's own attribute and must still match. The
    // unknown name stands in the middle, so sslportnum is filled only if the reader carries on
    // past it.
    const char16_t* attributes[] = {u"NetwSrvType", u"nosuchattr", u"sslportnum", nullptr};
    ASSERT_EQ(QXmta_netGetServerList(&filter, attributes, &server), 0u);
    EXPECT_EQ(server.netwsrvtype, -3);
    EXPECT_EQ(server.sslportnum, 636u);
    // Builds the expected record from the same byte pattern plus the two listed fields. The
    // comparison then covers every other byte of the 1240, padding included.
    QXmta_net_tServer untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    untouched.netwsrvtype = -3;
    untouched.sslportnum = 636;
    EXPECT_EQ(std::memcmp(&server, &untouched, sizeof server), 0) << "only the listed fields are written";
    auto traces = Traces();
    // The loop compares whole lines, so both the reader's name and the unknown attribute's name
    // must appear in the trace exactly as written.
    bool traced = false;
    for (const auto& t : traces)
        if (t == "QXmta_netGetServerList: attribute is not found, name=nosuchattr") traced = true;
    EXPECT_TRUE(traced);
}

TEST_F(NetReaders, NamesGoIntoFiltersEscaped) {
    AddServers(dir_, 2);
    // This server's name and host name hold characters that have a meaning in a search filter. The
    // two servers above it have ids 1 and 3, so an answer of 50 can come from this entry alone.
    dir_.Add({{u"objectclass", {u"NETWSRV"}},
              {u"netwsrvid", {u"50"}},
              {u"netwsrvname", {u"a*)(x"}},
              {u"netwsrvfqdn", {u"b\\c"}}});
    QXmta_net_tServerFilter filter;
    QXmta_netReadyServerFilter(&filter);
    // The bounds 31 and 256 are the array lengths of the two filter fields and must change
    // together with them.
    qx::text::CopyBounded(filter.netwsrvname, 31, u"a*)(x");
    qx::text::CopyBounded(filter.netwsrvfqdn, 256, u"b\\c");
    QXmta_net_tServer server{};
    const char16_t* attributes[] = {u"netwsrvid", nullptr};
    ASSERT_EQ(QXmta_netGetServerList(&filter, attributes, &server), 0u);
    EXPECT_EQ(server.netwsrvid, 50u);
    // Each special character becomes a backslash and its two hex digits: * is \2a, ) is \29, ( is
    // \28 and the backslash is \5c. In b\5cc the last c is the plain letter that followed the
    // backslash.
    EXPECT_EQ(Filters().front(),
              "(&(objectclass=NETWSRV)(netwsrvfqdn=b\\5cc)(netwsrvname=a\\2a\\29\\28x)(netwsrvid>=1))");
    // A name that would widen the filter matches nothing.
    qx::text::CopyBounded(filter.netwsrvname, 31, u"*");
    // Removes the host name condition, so that the star alone decides. Taken as a wildcard it
    // would match all three servers; escaped, it looks for a server named * and finds none.
    filter.netwsrvfqdn[0] = 0;
    EXPECT_EQ(QXmta_netGetServerList(&filter, attributes, &server), 5912u);

    // The location reader builds its filter from caller text too, so the same escaping is checked
    // for locationid. Its records are passed as an array of pointers, not as one block.
    dir_.Add({{u"objectclass", {u"NETWLOCATION"}}, {u"locationid", {u"1)(x"}}, {u"netwsrvid", {u"3"}}});
    QXmta_net_tLocationFilter lf;
    QXmta_netReadyLocationFilter(&lf);
    qx::text::CopyBounded(lf.locationid, 31, u"1)(x");
    QXmta_net_tLocation location{};
    QXmta_net_tLocation* locations[] = {&location};
    const char16_t* lattributes[] = {u"netwsrvid", nullptr};
    ASSERT_EQ(QXmta_netGetLocationList(&lf, lattributes, locations), 0u);
    EXPECT_EQ(location.netwsrvid, 3u);
    EXPECT_EQ(Filters().back(), "(&(objectclass=NETWLOCATION)(locationid=1\\29\\28x))");
}

TEST_F(NetReaders, MoreThan200LocationsFail) {
    // Locations are read with a single search and not page by page, so 201 entries exceed what one
    // answer holds and the whole call fails.
    for (int i = 0; i < 201; ++i)
        dir_.Add(
            {{u"objectclass", {u"NETWLOCATION"}}, {u"locationid", {FormatInt(i)}}, {u"netwsrvid", {u"1"}}});
    QXmta_net_tLocationFilter filter;
    QXmta_netReadyLocationFilter(&filter);
    // Set above 201, so that the failure below comes from the number of entries and not from the
    // caller's room.
    filter.maximum = 300;
    std::vector<QXmta_net_tLocation> records(300);
    std::vector<QXmta_net_tLocation*> pointers;
    for (auto& r : records) pointers.push_back(&r);
    const char16_t* attributes[] = {u"locationid", nullptr};
    EXPECT_EQ(QXmta_netGetLocationList(&filter, attributes, pointers.data()), 5901u);
    // With no condition set by the caller, the filter asks for any entry that has a locationid.
    EXPECT_EQ(Filters().front(), "(&(objectclass=NETWLOCATION)(locationid=*))");
    // 200 fit in one answer; the maximum bounds what is filled.
    dir_.entries.pop_back();
    filter.maximum = 3;
    // Clears the records again, so that the zero expected in record 3 shows the effect of the new
    // maximum.
    std::memset(records.data(), 0, records.size() * sizeof records[0]);
    ASSERT_EQ(QXmta_netGetLocationList(&filter, attributes, pointers.data()), 0u);
    // Sorted as plain text the ids would run 0, 1, 10, so finding 2 in the third record tells the
    // two orders apart.
    EXPECT_EQ(std::u16string(records[0].locationid), u"0");
    EXPECT_EQ(std::u16string(records[1].locationid), u"1");
    EXPECT_EQ(std::u16string(records[2].locationid), u"2") << "in the order of the sort key";
    EXPECT_EQ(records[3].locationid[0], 0);
    // Every location here belongs to server 1, so server 9 matches nothing and the answer is 5912
    // rather than 5901.
    filter.netwsrvid = 9;
    EXPECT_EQ(QXmta_netGetLocationList(&filter, attributes, pointers.data()), 5912u);
}

TEST_F(NetReaders, ConnectionMustMatchExactlyOnce) {
    // Adds a connection from server 2, the source that the filter's initialiser also sets. The
    // entries differ in name, destination and password.
    auto add = [&](const char16_t* dn, const char16_t* to, const char16_t* pass) {
        dir_.Add({{u"objectclass", {u"NETWSRVCONNECTION"}},
                  {u"sourcesrvid", {u"2"}},
                  {u"destsrvid", {to}},
                  {u"netwprotocol", {u"4"}},
                  {u"connectdn1", {dn}},
                  {u"initiatingpsswd", {pass}},
                  {u"delaybeforectone", {u"250"}}});
    };
    // Destination 5 has one connection and destination 6 has two, which gives the test both a
    // unique and an ambiguous match.
    add(u"dn-a", u"5", u"Init5Pass");
    add(u"dn-b", u"6", u"Init6Pass");
    add(u"dn-c", u"6", u"Init6Pass");
    QXmta_net_tConnectionFilter filter;
    QXmta_netReadyServerConnectionFilter(&filter);
    const char16_t* attributes[] = {u"netwprotocol", u"initiatingpsswd", u"delaybeforectone", nullptr};
    QXmta_net_tServerConnection connection;
    // Fills the record with a known pattern and keeps a copy, to show that an ambiguous match
    // leaves the caller's record exactly as it was.
    std::memset(&connection, 0x77, sizeof connection);
    QXmta_net_tServerConnection before = connection;
    filter.destsrvid = 6;
    EXPECT_EQ(QXmta_netGetServerConnectionList(&filter, attributes, &connection), 5912u);
    EXPECT_EQ(std::memcmp(&connection, &before, sizeof connection), 0);
    filter.destsrvid = 5;
    ASSERT_EQ(QXmta_netGetServerConnectionList(&filter, attributes, &connection), 0u);
    EXPECT_EQ(connection.netwprotocol, 4);
    EXPECT_EQ(std::u16string(connection.initiatingpsswd), u"Init5Pass");
    EXPECT_EQ(connection.delaybeforectone, 250u);
    // The zero netwprotocol and the empty connectdn1 of the fresh filter add no condition; source
    // and destination do.
    EXPECT_EQ(Filters().back(), "(&(objectclass=NETWSRVCONNECTION)(sourcesrvid=2)(destsrvid=5))");
    filter.destsrvid = 6;
    // The name narrows the two connections to server 6 down to one, so the destination that gave
    // 5912 above now succeeds.
    qx::text::CopyBounded(filter.connectdn1, 31, u"dn-c");
    EXPECT_EQ(QXmta_netGetServerConnectionList(&filter, attributes, &connection), 0u);
    // A list that holds just the ending null is refused with 5901, the same as a null list
    // pointer.
    const char16_t* none[] = {nullptr};
    EXPECT_EQ(QXmta_netGetServerConnectionList(&filter, none, &connection), 5901u);
    EXPECT_EQ(QXmta_netGetServerConnectionList(nullptr, attributes, &connection), 5901u);
    EXPECT_EQ(QXmta_netGetServerConnectionList(&filter, attributes, nullptr), 5901u);
    // Connection passwords reach no trace and no fault text.
    for (const auto& t : Traces()) EXPECT_EQ(t.find("Pass"), std::string::npos) << t;
    for (const auto& e : root_.Events()) EXPECT_EQ(e.find("Pass"), std::string::npos) << e;
}

TEST_F(NetReaders, NetworkCountersAndFailures) {
    // Starts from a value no check expects, to show that the counter is set to zero even when the
    // call fails.
    std::uint32_t count = 99;
    EXPECT_EQ(QXmta_netNetworkCount(3, &count), 5901u);
    EXPECT_EQ(count, 0u);
    auto events = root_.Events();
    // The refused counter reports exactly one event. The index below relies on this check.
    ASSERT_EQ(events.size(), 1u);
    // The event names the function with an underscore before NetworkCount, unlike the exported
    // name. The text is pinned here as it is reported.
    EXPECT_NE(events[0].find("QXmta_net_NetworkCount, rc=5901, Wrong CounterId=3"), std::string::npos)
        << events[0];
    // A total of zero servers is answered with 5912, not with success and a count of 0.
    EXPECT_EQ(QXmta_netNetworkCount(1, &count), 5912u) << "no servers";
    EXPECT_EQ(QXmta_netNetworkCount(2, &count), 5912u) << "no profile";
    // Counter 2 counts the values of opensmtppfx inside the single profile entry, not entries:
    // three values give 3.
    dir_.Add({{u"objectclass", {u"NETWDELIVPROFILE"}},
              {u"netwdelivprofid", {u"1"}},
              {u"opensmtppfx", {u"11", u"22", u"33"}}});
    ASSERT_EQ(QXmta_netNetworkCount(2, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(QXmta_netNetworkCount(1, nullptr), 5901u);
    // Any nonzero search status becomes 5901. It is set back to 0 before the connection is made to
    // fail, so that each failure is tested by itself.
    dir_.search_status = 80;
    EXPECT_EQ(QXmta_netNetworkCount(1, &count), 5901u);
    dir_.search_status = 0;
    dir_.connect_status = 81;
    EXPECT_EQ(QXmta_netNetworkCount(1, &count), 5901u);
    QXmta_net_tServerFilter filter;
    QXmta_netReadyServerFilter(&filter);
    EXPECT_EQ(QXmta_netGetServerCount(&filter, &count), 5901u);
    EXPECT_EQ(QXmta_netGetServerCount(nullptr, &count), 5901u);
    EXPECT_EQ(QXmta_netGetServerCount(&filter, nullptr), 5901u);
    // A factory that makes no client fails every reader cleanly.
    qx::transfer::SetDirClientFactory([]() -> std::unique_ptr<qx::transfer::DirClient> { return nullptr; });
    EXPECT_EQ(QXmta_netGetServerCount(&filter, &count), 5901u);
}

TEST_F(NetReaders, ServerWritersNameTheEntryAndGroupTheValues) {
    const char16_t* attributes[] = {u"netwsrvname", u"netwsrvfqdn", nullptr};
    // The first group, new name, goes to netwsrvname and ends at the marker. The second has two
    // values for netwsrvfqdn and ends at the null, with no marker after it.
    const char16_t* values[] = {u"new name", u"%EndAttrib%", u"a.example", u"b.example", nullptr};
    ASSERT_EQ(QXmta_netSetServer(1, 7, attributes, values), 0u);
    ASSERT_EQ(QXmta_netSetServerStatus(1, 7, 0), 0u);
    ASSERT_EQ(dir_.updates.size(), 2u);
    // The entry is named by the server id alone; the customer number 1 passed to the call does not
    // appear.
    EXPECT_EQ(dir_.updates[0].name, u"netwsrvid=7");
    EXPECT_EQ(dir_.updates[0].flag, 0);
    EXPECT_EQ(dir_.updates[0].values,
              (std::vector<std::vector<std::u16string>>{{u"new name"}, {u"a.example", u"b.example"}}));
    // The status writer changes a single attribute, and sends the number as decimal text.
    EXPECT_EQ(dir_.updates[1].attributes, std::vector<std::u16string>{u"netwsrvstatus"});
    EXPECT_EQ(dir_.updates[1].values, (std::vector<std::vector<std::u16string>>{{u"0"}}));
    const char16_t* none[] = {nullptr};
    EXPECT_EQ(QXmta_netSetServer(1, 7, none, values), 5901u);
    EXPECT_EQ(QXmta_netSetServer(1, 7, attributes, none), 5901u);
    // A refused update is reported as 5901, like a failed search.
    dir_.update_status = 53;
    EXPECT_EQ(QXmta_netSetServerStatus(1, 7, 1), 5901u);
}

// Uses no fixture, since the initialisers touch only the caller's memory. Each structure is first
// filled with 0xAB, so a field that reads as zero afterwards must have been written.
TEST(NetFilters, InitialisersSetOnlyTheirFields) {
    QXmta_net_tServerFilter s;
    std::memset(&s, 0xAB, sizeof s);
    QXmta_netReadyServerFilter(&s);
    EXPECT_EQ(s.tag, 99u);
    EXPECT_EQ(s.customerid, 0u);
    EXPECT_EQ(s.maximum, 1);
    EXPECT_EQ(s.netwsrvid, 0u);
    EXPECT_EQ(s.netwsrvname[0], 0);
    EXPECT_EQ(s.netwsrvname[1], 0xABAB) << "a text is cleared by its first unit only";
    EXPECT_EQ(s.legacysiteid, 0u);
    EXPECT_EQ(s.netwsrvfqdn[0], 0);
    QXmta_net_tConnectionFilter c;
    std::memset(&c, 0xAB, sizeof c);
    QXmta_netReadyServerConnectionFilter(&c);
    EXPECT_EQ(c.tag, 99u);
    EXPECT_EQ(c.maximum, 1);
    // The source defaults to server 2 and not to zero, so a fresh connection filter already
    // carries one condition.
    EXPECT_EQ(c.sourcesrvid, 2u);
    EXPECT_EQ(c.destsrvid, 0u);
    EXPECT_EQ(c.netwprotocol, 0u);
    QXmta_net_tLocationFilter l;
    std::memset(&l, 0xAB, sizeof l);
    QXmta_netReadyLocationFilter(&l);
    EXPECT_EQ(l.maximum, 1);
    EXPECT_EQ(l.netwsrvid, 0u);
    EXPECT_EQ(l.locationid[0], 0);
    EXPECT_EQ(l.locationname[0], 0);
    QXmta_net_tCodeFilter k;
    std::memset(&k, 0xAB, sizeof k);
    QXmta_netReadyCodeFilter(&k);
    EXPECT_EQ(k.tag, 99u);
    // All 16 bits are set.
    EXPECT_EQ(k.kinds, 65535);
    EXPECT_EQ(k.maximum, 1);
    EXPECT_EQ(k.location[0], 0);
    EXPECT_EQ(k.code[0], 0);
}

// Adds one delivery profile whose values are shared by the SMTP, EN, AMIS, general and local prime
// readers. Calling it twice with the same id makes the doubled entry that these tests need.
void AddProfile(FakeDirectory& dir, const char16_t* id) {
    dir.Add({{u"objectclass", {u"NETWDELIVPROFILE"}},
             {u"netwdelivprofid", {id}},
             {u"smtppfx", {u"777"}},
             {u"smtpproxyname", {u"proxy.example"}},
             {u"smtpretrylimit", {u"5"}},
             {u"enbatchthreshold", {u"12"}},
             {u"enerrduration", {u"3600"}},
             {u"amispfx", {u"88"}},
             {u"amiswed", {u"1"}},
             {u"amisretriesbeforeerr", {u"4"}},
             {u"localserverid", {u"2"}},
             {u"localprimeloc", {u"12"}},
             {u"enablessl", {u"1"}},
             {u"authensmtpsswd", {u"SmtpSecret"}},
             {u"usrmaxrecipients", {u"250"}},
             {u"pausecharacter", {u","}}});
}

// Adds the one outcalling entry from which the fax, DTT and fax print readers each take their own
// attributes.
void AddOutcalling(FakeDirectory& dir) {
    dir.Add({{u"objectclass", {u"OUTCALLING"}},
             {u"outcallingid", {u"1"}},
             {u"dtfbusyretrylimit", {u"3"}},
             {u"dtfsat", {u"1"}},
             {u"dtfrecipientthreshold", {u"40"}},
             {u"playcount", {u"2"}},
             {u"dttfri", {u"1"}},
             {u"dttmaxtransfertime", {u"600"}},
             {u"fptxerrretrylimit", {u"6"}},
             {u"fpmaxtransfertime", {u"900"}}});
}

TEST_F(NetReaders, ProfileReadersFillOnlyWhatIsListed) {
    AddProfile(dir_, u"1");
    AddOutcalling(dir_);
    QXmta_net_tSMTPConfig smtp{};
    // The profile also has a proxy name and a retry limit. They must stay zero in the record
    // because they are not listed.
    const char16_t* only_prefix[] = {u"smtppfx", nullptr};
    ASSERT_EQ(QXmta_netGetSMTPConfig(only_prefix, &smtp), 0u);
    EXPECT_EQ(std::u16string(smtp.smtppfx), u"777");
    EXPECT_EQ(smtp.smtpproxyname[0], 0);
    EXPECT_EQ(smtp.smtpretrylimit, 0u);
    // The SMTP reader takes no profile id from its caller and always asks for profile 1.
    EXPECT_EQ(Filters().back(), "(&(objectclass=NETWDELIVPROFILE)(netwdelivprofid=1))");

    QXmta_net_tENConfig en{};
    const char16_t* en_attributes[] = {u"enbatchthreshold", u"enerrduration", u"bogus", nullptr};
    ASSERT_EQ(QXmta_netGetENConfig(en_attributes, &en), 0u);
    EXPECT_EQ(en.enbatchthreshold, 12);
    EXPECT_EQ(en.enerrduration, 3600u);

    QXmta_net_tAMISConfig amis{};
    const char16_t* amis_attributes[] = {u"amispfx", u"amiswed", u"amisretriesbeforeerr", nullptr};
    ASSERT_EQ(QXmta_netGetAMISConfig(amis_attributes, &amis), 0u);
    EXPECT_EQ(std::u16string(amis.amispfx), u"88");
    // The week array starts at Sunday, so Wednesday is element 3. Element 2 is checked as well, to
    // catch a shift by one day.
    EXPECT_EQ(amis.amisweek[3], 1);
    EXPECT_EQ(amis.amisweek[2], 0);
    EXPECT_EQ(amis.amisretriesbeforeerr, 4);

    QXmta_net_tFaxConfig fax{};
    const char16_t* fax_attributes[] = {u"dtfbusyretrylimit", u"dtfsat", u"dtfrecipientthreshold", nullptr};
    ASSERT_EQ(QXmta_netGetFaxConfig(fax_attributes, &fax), 0u);
    EXPECT_EQ(fax.dtfbusyretrylimit, 3);
    // Saturday is the last element, index 6, counted from Sunday as 0; dttfri below lands in
    // element 5 by the same rule.
    EXPECT_EQ(fax.dtfweek[6], 1);
    EXPECT_EQ(fax.dtfrecipientthreshold, 40);
    EXPECT_EQ(Filters().back(), "(&(objectclass=OUTCALLING)(outcallingid=1))");

    QXmta_net_tDTTConfig dtt{};
    const char16_t* dtt_attributes[] = {u"playcount", u"dttfri", u"dttmaxtransfertime", nullptr};
    ASSERT_EQ(QXmta_netGetDTTConfig(dtt_attributes, &dtt), 0u);
    EXPECT_EQ(dtt.playcount, 2);
    EXPECT_EQ(dtt.dttweek[5], 1);
    EXPECT_EQ(dtt.dttmaxtransfertime, 600u);

    QXmta_net_tFaxPrintConfig print{};
    const char16_t* print_attributes[] = {u"fptxerrretrylimit", u"fpmaxtransfertime", nullptr};
    ASSERT_EQ(QXmta_netGetFaxPrintConfig(print_attributes, &print), 0u);
    EXPECT_EQ(print.fptxerrretrylimit, 6);
    EXPECT_EQ(print.fpmaxtransfertime, 900u);

    QXmta_net_tGeneralDelivery general{};
    const char16_t* general_attributes[] = {u"enablessl", u"authensmtpsswd", u"usrmaxrecipients",
                                            u"pausecharacter", nullptr};
    ASSERT_EQ(QXmta_netGetGeneralConfig(1, general_attributes, &general), 0u);
    EXPECT_EQ(general.enablessl, 1);
    EXPECT_EQ(std::u16string(general.authensmtpsswd), u"SmtpSecret");
    EXPECT_EQ(general.usrmaxrecipients, 250);
    EXPECT_EQ(std::u16string(general.pausecharacter), u",");

    std::uint32_t server = 99;
    // Has the same 31 units as the localprimeloc field of the general record. The reader gets a
    // bare pointer and cannot know the length.
    char16_t prime[31] = {};
    ASSERT_EQ(QXmta_netGetLocalPrime(&server, prime), 0u);
    EXPECT_EQ(server, 2u);
    EXPECT_EQ(std::u16string(prime), u"12");
    for (const auto& t : Traces()) EXPECT_EQ(t.find("Secret"), std::string::npos) << t;
}

TEST_F(NetReaders, MissingOrDoubledProfiles) {
    // One attribute name serves all the readers, though most of their records have no such field.
    // That is enough here: the status follows from how many entries are found.
    const char16_t* attributes[] = {u"smtppfx", nullptr};
    QXmta_net_tGeneralDelivery general{};
    QXmta_net_tSMTPConfig smtp{};
    QXmta_net_tENConfig en{};
    QXmta_net_tAMISConfig amis{};
    QXmta_net_tFaxConfig fax{};
    QXmta_net_tDTTConfig dtt{};
    QXmta_net_tFaxPrintConfig print{};
    std::uint32_t server = 0;
    char16_t prime[31] = {};
    // Calls the four readers that look for profile 1 and gathers their statuses, so that no entry
    // and two entries can be checked by the same comparison.
    auto fixed = [&] {
        return std::vector<std::uint32_t>{
            QXmta_netGetSMTPConfig(attributes, &smtp), QXmta_netGetENConfig(attributes, &en),
            QXmta_netGetAMISConfig(attributes, &amis), QXmta_netGetLocalPrime(&server, prime)};
    };
    // Does the same for the three readers of the outcalling entry.
    auto outcalling = [&] {
        return std::vector<std::uint32_t>{QXmta_netGetFaxConfig(attributes, &fax),
                                          QXmta_netGetDTTConfig(attributes, &dtt),
                                          QXmta_netGetFaxPrintConfig(attributes, &print)};
    };
    EXPECT_EQ(fixed(), std::vector<std::uint32_t>(4, 5912));
    EXPECT_EQ(outcalling(), std::vector<std::uint32_t>(3, 5912));
    EXPECT_EQ(QXmta_netGetGeneralConfig(1, attributes, &general), 5901u) << "the general reader says 5901";
    AddProfile(dir_, u"1");
    AddProfile(dir_, u"1");
    AddOutcalling(dir_);
    AddOutcalling(dir_);
    EXPECT_EQ(fixed(), std::vector<std::uint32_t>(4, 5912));
    EXPECT_EQ(outcalling(), std::vector<std::uint32_t>(3, 5912));
    // The doubled profile 1 does not disturb a request for profile 4: the general reader looks for
    // the id it is given.
    AddProfile(dir_, u"4");
    EXPECT_EQ(QXmta_netGetGeneralConfig(4, attributes, &general), 0u);
    // Null arguments.
    const char16_t* none[] = {nullptr};
    EXPECT_EQ(QXmta_netGetSMTPConfig(none, &smtp), 5901u);
    EXPECT_EQ(QXmta_netGetSMTPConfig(attributes, nullptr), 5901u);
    EXPECT_EQ(QXmta_netGetFaxConfig(nullptr, &fax), 5901u);
    EXPECT_EQ(QXmta_netGetFaxConfig(attributes, nullptr), 5901u);
    EXPECT_EQ(QXmta_netGetGeneralConfig(1, nullptr, &general), 5901u);
    EXPECT_EQ(QXmta_netGetLocalPrime(nullptr, prime), 5901u);
    // The fax reader spells its name with FAX in capitals in the event, unlike the exported
    // function. The loop pins that text.
    bool fax_named = false;
    for (const auto& e : root_.Events())
        if (e.find("QXmta_netGetFAXConfig, rc=5901, NULL entry for FAXDelivery") != std::string::npos)
            fax_named = true;
    EXPECT_TRUE(fax_named);
}

// A reader of the records at their documented offsets, written in another
// language, agrees with the records the C++ readers fill.
TEST_F(NetReaders, PythonStructReaderAgreesWithTheRecords) {
    AddServers(dir_, 1);
    dir_.entries[0].attributes.push_back({u"netwsrvstatus", {u"1"}});
    dir_.entries[0].attributes.push_back({u"authfailcount", {u"3"}});
    dir_.entries[0].attributes.push_back({u"sslportnum", {u"636"}});
    dir_.Add({{u"objectclass", {u"NETWLOCATION"}},
              {u"locationid", {u"12"}},
              {u"netwsrvid", {u"1"}},
              {u"maxmbxdigits", {u"7"}},
              {u"dialingpfx", {u"9"}},
              {u"esnac", {u"555"}}});
    AddProfile(dir_, u"1");
    // A fresh filter asks for one record, so the single server and the single location pointer
    // below are all the room the readers need.
    QXmta_net_tServerFilter sf;
    QXmta_netReadyServerFilter(&sf);
    QXmta_net_tServer server{};
    const char16_t* sattr[] = {u"netwsrvid",     u"netwsrvname",   u"legacysiteid",
                               u"netwsrvstatus", u"netwsrvfqdn",   u"sslportnum",
                               u"smtppsswd",     u"authfailcount", nullptr};
    ASSERT_EQ(QXmta_netGetServerList(&sf, sattr, &server), 0u);
    QXmta_net_tLocationFilter lf;
    QXmta_netReadyLocationFilter(&lf);
    QXmta_net_tLocation location{};
    QXmta_net_tLocation* locations[] = {&location};
    const char16_t* lattr[] = {u"locationid", u"netwsrvid", u"maxmbxdigits",
                               u"dialingpfx", u"esnac",     nullptr};
    ASSERT_EQ(QXmta_netGetLocationList(&lf, lattr, locations), 0u);
    QXmta_net_tGeneralDelivery general{};
    const char16_t* gattr[] = {u"localserverid", u"localprimeloc", u"usrmaxrecipients", u"pausecharacter",
                               nullptr};
    ASSERT_EQ(QXmta_netGetGeneralConfig(1, gattr, &general), 0u);
    auto file = root_.path() / "records.bin";
    {
        // The inner block closes the stream, and so flushes it, before the script opens the file.
        std::ofstream out(file, std::ios::binary);
        // The records are written one after another with no separator: the server at 0, the
        // location at 1240 and the general record at 1240+920 = 2160. The script cuts the file at
        // the same places.
        out.write(reinterpret_cast<const char*>(&server), sizeof server);
        out.write(reinterpret_cast<const char*>(&location), sizeof location);
        out.write(reinterpret_cast<const char*>(&general), sizeof general);
    }
    // The offsets in the script are typed in by hand, so they do not follow a change to the C++
    // structures. A moved field shows up as a wrong value in the output. The < in each format
    // reads little-endian numbers without padding.
    const std::string script = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
def text(buf, off, n):
    return buf[off:off + 2 * (n + 1)].decode('utf-16-le').split('\0')[0]
srv, loc, gen = data[:1240], data[1240:2160], data[2160:]
print(len(srv), len(loc), len(gen))
print(struct.unpack_from('<I', srv, 4)[0], text(srv, 8, 30), struct.unpack_from('<I', srv, 584)[0],
      struct.unpack_from('<i', srv, 620)[0], text(srv, 640, 255), struct.unpack_from('<I', srv, 1164)[0],
      text(srv, 1168, 30), struct.unpack_from('<I', srv, 1236)[0])
print(struct.unpack_from('<I', loc, 0)[0], text(loc, 4, 30), text(loc, 720, 30), struct.unpack_from('<H', loc, 844)[0],
      text(loc, 846, 30))
print(struct.unpack_from('<I', gen, 28)[0], text(gen, 32, 30), struct.unpack_from('<H', gen, 224)[0], text(gen, 256, 1))
)";
    auto script_file = root_.path() / "read_records.py";
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before Python starts.
    std::ofstream(script_file) << script;
    std::string command = "/usr/bin/python3 '" + script_file.string() + "' '" + file.string() + "'";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
    // A nonzero exit status means the script itself failed; what it had printed so far is added to
    // the message.
    EXPECT_EQ(::pclose(p), 0) << output;
    EXPECT_EQ(output,
              "1240 920 268\n"
              "1 srv0 1000 1 srv0.example 636 Secret0 3\n"
              "1 12 555 7 9\n"
              "2 12 250 ,\n");
}

}  // namespace
