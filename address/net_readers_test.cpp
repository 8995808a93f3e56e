// The network configuration readers over the directory client's in-memory
// fake: a network of profile 1, a local server, a GR partner and remote
// servers, locations with overlapping codes, open SMTP prefixes and a dialing
// translation. Each reader's records and counts, its filters, paging over many
// locations, capacities, and every failure in turn.
#include "address/net_readers.h"

#include "address/ldap_net_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "directory/client/ldap_client_fake.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// The readers hand text back as UTF-16; the tests compare it in UTF-8 against plain literals.
std::string U8(const char16_t* s) {
    return qx::text::ToUtf8(s);
}

// Builds the entry from the two attributes a location must have here, then appends the caller's
// own. Nothing is filled in for what is left out, so a location without netwsrvid really lacks it.
// The id also forms the entry's name, so different ids give different entries.
void Location(LDAPClientFake& fake, const std::string& id, LDAPClientFake::Attributes more = {}) {
    LDAPClientFake::Attributes a = {{"objectclass", {"NETWLOCATION"}}, {"locationid", {id}}};
    for (auto& m : more) a.push_back(m);
    fake.Put("locationid=" + id + ",o=quorvane", a);
}

// Each test gets its own root and its own fake, filled afresh by SetUp, so a test may add, clear
// or break entries without touching the next one. The expected numbers throughout are counted from
// the entries below; adding one here changes the counts in several tests.
struct NetFixture : ::testing::Test {
    qx::testing::TempRoot root;
    LDAPClientFake fake;

    void SetUp() override {
        // The open SMTP prefixes and host names are two lists paired by position: 61 goes with a,
        // 62 with b and 6 with c. The entry deliberately has no enablessl, which a test needs in
        // order to see that an absent attribute leaves its field alone.
        fake.Put("netwdelivprofid=1,o=quorvane",
                 {{"objectclass", {"NETWDELIVPROFILE"}},
                  {"netwdelivprofid", {"1"}},
                  {"localserverid", {"2"}},
                  {"localprimeloc", {"100"}},
                  {"grserverid", {"5"}},
                  {"authensmtpsswd", {"s3cret-smtp"}},
                  {"usrmaxrecipients", {"250"}},
                  {"pausecharacter", {","}},
                  {"amispfx", {"8"}},
                  {"amissun", {"11"}},
                  {"amissat", {"17"}},
                  {"smtpproxyname", {"proxy.example.org"}},
                  {"smtpretrylimit", {"3"}},
                  {"opensmtppfx", {"61", "62", "6"}},
                  {"opensmtpfqdn", {"a.example.org", "b.example.org", "c.example.org"}}});
        // Name and password follow from the id, so a test can tell which server a record came
        // from: id 5 gives the name S5 and the password pw5.
        auto server = [&](const std::string& id, const std::string& type, const std::string& fqdn) {
            fake.Put("netwsrvid=" + id + ",o=quorvane", {{"objectclass", {"NETWSRV"}},
                                                         {"customerid", {"1"}},
                                                         {"netwsrvid", {id}},
                                                         {"netwsrvname", {"S" + id}},
                                                         {"netwsrvtype", {type}},
                                                         {"netwsrvfqdn", {fqdn}},
                                                         {"smtppsswd", {"pw" + id}}});
        };
        server("2", "0", "local.example.org");
        server("5", "5", "partner.example.org");
        // The host name holds an asterisk and parentheses, which have a meaning of their own in an
        // LDAP filter. It can be found only if the reader escapes the value it searches for.
        server("6", "1", "amis*(x)");
        server("7", "2", "smtp.example.org");
        server("8", "4", "vpim.example.org");
        // The source is server 2 each time, the profile's local server. Dial number and password
        // carry the destination: 8 gives 558 and ini8. No connection leads to server 5, and a
        // later test relies on that gap.
        auto connection = [&](const std::string& dest, const std::string& protocol) {
            fake.Put("destsrvid=" + dest + ",o=quorvane", {{"objectclass", {"NETWSRVCONNECTION"}},
                                                           {"sourcesrvid", {"2"}},
                                                           {"destsrvid", {dest}},
                                                           {"netwprotocol", {protocol}},
                                                           {"connectdn1", {"55" + dest}},
                                                           {"initiatingpsswd", {"ini" + dest}}});
        };
        connection("6", "1");
        connection("7", "2");
        connection("8", "4");
        // Codes and overlaps pair by position, so 42 has the overlap 2. Mailbox prefixes have no
        // overlap list, and the code reader reports 0 for them.
        Location(fake, "100",
                 {{"netwsrvid", {"2"}},
                  {"locationname", {"Prime"}},
                  {"mbxpfx", {"1", "10"}},
                  {"cdpcode", {"41", "42", "43"}},
                  {"cdpcodeoverlap", {"1", "2", "3"}}});
        // Location 200 is the one with an ESN code, and its SMTP code 61 shares its first digit
        // with location 300's code 6.
        Location(fake, "200",
                 {{"netwsrvid", {"6"}},
                  {"locationname", {"Far"}},
                  {"mbxpfx", {"2"}},
                  {"esncode", {"333"}},
                  {"esncodeoverlap", {"0"}},
                  {"smtpcode", {"61"}},
                  {"smtpcodeoverlap", {"1"}}});
        // CDP code 4 is a prefix of the codes 41 to 43 of location 100, so a search that treated a
        // code as a pattern would find too much.
        Location(fake, "300",
                 {{"netwsrvid", {"7"}},
                  {"locationname", {"Mail"}},
                  {"cdpcode", {"4"}},
                  {"cdpcodeoverlap", {"0"}},
                  {"smtpcode", {"6"}},
                  {"smtpcodeoverlap", {"0"}}});
        // Four exchange codes, so that a maximum of 3 cuts the list short while a count still
        // gives 4.
        fake.Put("areacode=613,o=quorvane", {{"objectclass", {"DIALTRANSLATION"}},
                                             {"customerid", {"1"}},
                                             {"areacode", {"613"}},
                                             {"definedprefix", {"1"}},
                                             {"exchangecode", {"555", "556", "557", "558"}}});
        // The second translation has no definedprefix and makes a search without an area code
        // ambiguous.
        fake.Put("areacode=819,o=quorvane", {{"objectclass", {"DIALTRANSLATION"}},
                                             {"customerid", {"1"}},
                                             {"areacode", {"819"}},
                                             {"exchangecode", {"777"}}});
        // Only the first prefix and the fifth dial code are set, so a reader that mixes up the
        // numbered attributes shows it.
        fake.Put("outcallingid=1,o=quorvane", {{"objectclass", {"OUTCALLING"}},
                                               {"outcallingid", {"1"}},
                                               {"dttpfx1", {"9"}},
                                               {"dttdialcode5", {"5"}}});
        // The negative number type checks that the sign survives the way from text to field.
        fake.Put("dialtranid=1,o=quorvane", {{"objectclass", {"DIALTRANDEFAULTS"}},
                                             {"dialtranid", {"1"}},
                                             {"localpfx", {"9"}},
                                             {"countrycode", {"1"}},
                                             {"captureclid", {"1"}},
                                             {"unknowndntype", {"-2"}}});
        // No name search prefix is given: the seam must answer an empty one, not a failure.
        fake.Put("custprofid=1,o=quorvane", {{"objectclass", {"SYSCUSTPROF"}},
                                             {"custprofid", {"1"}},
                                             {"bdcstmbxnum", {"9990"}},
                                             {"ntwkbdcstpfx", {"99"}}});
    }
    // Runs before the fixture's members are destroyed, so the pooled connections are given up
    // while the fake behind them still exists.
    void TearDown() override { LDAPClientDrainPool(); }

    // Reads the log anew at each call, so it includes what the test has just caused. A log that
    // cannot be opened reads as an empty string.
    std::string Events() {
        std::ifstream in(root.path() / "log" / "events.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(NetFixture, AttributeDrivenReadersStoreOnlyTheNamedFields) {
    QXadd_net_tGeneralDelivery g;
    // A fill pattern instead of zeros: a reader that cleared the structure, or wrote a field
    // nobody asked for, would leave a difference against the copy.
    std::memset(&g, 0x5A, sizeof g);
    QXadd_net_tGeneralDelivery before = g;
    // The list ends with a null pointer. A name the reader does not know is passed over and does
    // not turn the call into a failure.
    const char16_t* only[] = {u"localserverid", u"nosuchattribute", nullptr};
    ASSERT_EQ(QXadd_netGetGeneralConfig(1, only, &g), 0u);
    EXPECT_EQ(g.localserverid, 2u);
    // Puts back the one field that was meant to change, so that the comparison of the whole
    // structure speaks for the rest.
    g.localserverid = before.localserverid;
    EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0) << "only localserverid may change";
    const char16_t* more[] = {
        u"localprimeloc", u"grserverid", u"authensmtpsswd", u"usrmaxrecipients", u"pausecharacter",
        u"enablessl",     nullptr};
    ASSERT_EQ(QXadd_netGetGeneralConfig(1, more, &g), 0u);
    EXPECT_EQ(U8(g.localprimeloc), "100");
    EXPECT_EQ(g.grserverid, 5u);
    EXPECT_EQ(U8(g.authensmtpsswd), "s3cret-smtp");
    EXPECT_EQ(g.usrmaxrecipients, 250);
    EXPECT_EQ(U8(g.pausecharacter), ",");
    EXPECT_EQ(g.enablessl, before.enablessl);  // absent from the entry
    // No entry has profile 9. A missing profile is told apart from a bad argument, which the next
    // call gives.
    EXPECT_EQ(QXadd_netGetGeneralConfig(9, more, &g), QXadd_eNOT_FOUND);
    EXPECT_EQ(QXadd_netGetGeneralConfig(1, nullptr, &g), QXadd_eBAD_PARAMETER);

    QXadd_net_tAMISConfig amis{};
    // The names are not in the order of the week. Each value must land by its name: amissat comes
    // second in the list and still goes to index 6.
    const char16_t* week[] = {u"amissun", u"amissat", u"amispfx", nullptr};
    ASSERT_EQ(QXadd_netGetAMISConfig(1, week, &amis), 0u);
    EXPECT_EQ(amis.week[0], 11);  // Sunday first
    EXPECT_EQ(amis.week[6], 17);
    EXPECT_EQ(U8(amis.amispfx), "8");
    // Just the terminator. Asking for no attribute is a bad parameter, for the AMIS and the SMTP
    // reader alike.
    const char16_t* none[] = {nullptr};
    EXPECT_EQ(QXadd_netGetAMISConfig(1, none, &amis), QXadd_eBAD_PARAMETER);
    QXadd_net_tSMTPConfig smtp{};
    const char16_t* s_attrs[] = {u"smtpproxyname", u"smtpretrylimit", nullptr};
    ASSERT_EQ(QXadd_netGetSMTPConfig(1, s_attrs, &smtp), 0u);
    EXPECT_EQ(U8(smtp.smtpproxyname), "proxy.example.org");
    EXPECT_EQ(smtp.smtpretrylimit, 3u);
    EXPECT_EQ(QXadd_netGetSMTPConfig(1, none, &smtp), QXadd_eBAD_PARAMETER);
    // The password stays out of every report.
    EXPECT_EQ(Events().find("s3cret"), std::string::npos);
}

// These readers take no attribute list; the caller gets the whole structure filled from one entry.
TEST_F(NetFixture, FixedReadersReadTheirOwnAttributes) {
    QXadd_net_tPrefixes p{};
    ASSERT_EQ(QXadd_netGetPrefixes(1, &p), 0u);
    EXPECT_EQ(U8(p.dttpfx1), "9");
    EXPECT_EQ(U8(p.dttdialcode5), "5");
    QXadd_net_tDialingDefaults d{};
    ASSERT_EQ(QXadd_net_GetDialingDefaults(1, &d), 0u);
    EXPECT_EQ(U8(d.localpfx), "9");
    EXPECT_EQ(U8(d.countrycode), "1");
    EXPECT_EQ(d.captureclid, 1);
    EXPECT_EQ(d.unknowndntype, -2);
    QXadd_net_tBDLInfo b{};
    ASSERT_EQ(QXadd_netGetBDLInfo(1, &b), 0u);
    EXPECT_EQ(U8(b.bdcstmbxnum), "9990");
    EXPECT_EQ(U8(b.ntwkbdcstpfx), "99");
    // The customer profile must exist exactly once. Customer 2 has none, and the next step gives
    // customer 1 two; both counts are answered as a failure.
    EXPECT_EQ(QXadd_netGetBDLInfo(2, &b), QXadd_eFAILED);  // none
    // A different entry name but the same custprofid, so the fake holds two entries that match a
    // search for customer 1.
    fake.Put("custprofid=1b,o=quorvane", {{"objectclass", {"SYSCUSTPROF"}}, {"custprofid", {"1"}}});
    EXPECT_EQ(QXadd_netGetBDLInfo(1, &b), QXadd_eFAILED);  // two
    EXPECT_NE(Events().find("QXadd_netGetBDLInfo - LDAP GetEntrycount failed."), std::string::npos);
    std::uint32_t server = 0;
    // Room for 30 characters and the terminator, the same length the tests use when they fill
    // location ids.
    char16_t prime[31] = u"";
    ASSERT_EQ(QXadd_netGetLocalPrime(1, &server, prime), 0u);
    EXPECT_EQ(server, 2u);
    EXPECT_EQ(U8(prime), "100");
    EXPECT_EQ(QXadd_netGetPrefixes(1, nullptr), QXadd_eBAD_PARAMETER);
    // No OUTCALLING entry has the id 7. This reader answers not found, where the customer profile
    // reader above answers a failure.
    EXPECT_EQ(QXadd_netGetPrefixes(7, &p), QXadd_eNOT_FOUND);
}

TEST_F(NetFixture, ServerListsFollowTheirFilters) {
    const char16_t* attrs[] = {u"netwsrvid", u"netwsrvtype", u"netwsrvfqdn", u"smtppsswd", nullptr};
    QXadd_net_tServer s[8] = {};
    // Left uninitialised on purpose: InitServerFilter has to set the fields, and the checks below
    // see its defaults. The default maximum is 1, so a caller who wants a list must raise it.
    QXadd_net_tServerFilter f;
    InitServerFilter(&f);
    EXPECT_EQ(f.tag, 99u);
    EXPECT_EQ(f.maximum, 1u);
    std::uint16_t n = 0;
    f.maximum = 8;
    ASSERT_EQ(QXadd_netGetServerList(&f, attrs, &n, s), 0u);
    // Servers 2, 5, 6, 7 and 8: the local server is listed along with the others.
    EXPECT_EQ(n, 5);
    // Five servers match but three are wanted. Reaching the maximum is a normal end with status 0,
    // so a caller cannot tell from the status that more exist.
    f.maximum = 3;
    ASSERT_EQ(QXadd_netGetServerList(&f, attrs, &n, s), 0u);
    EXPECT_EQ(n, 3);
    f.maximum = 8;
    // The filter's fields narrow the search together with the maximum; one server has this id.
    f.netwsrvid = 5;
    ASSERT_EQ(QXadd_netGetServerList(&f, attrs, &n, s), 0u);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(s[0].netwsrvtype, 5);
    EXPECT_EQ(U8(s[0].smtppsswd), "pw5");
    // A host name with filter characters matches only itself.
    InitServerFilter(&f);
    f.maximum = 8;
    // copy writes no terminator. It works because the filter was just initialised and the rest of
    // the field is zero. The same initialisation also dropped the server id 5 set before, which
    // would otherwise exclude server 6.
    std::u16string(u"amis*(x)").copy(f.netwsrvfqdn, 255);
    ASSERT_EQ(QXadd_netGetServerList(&f, attrs, &n, s), 0u);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(s[0].netwsrvid, 6u);
    // Without this the new one-character value would overwrite only the first character and leave
    // *mis*(x) behind.
    std::memset(f.netwsrvfqdn, 0, sizeof f.netwsrvfqdn);
    std::u16string(u"*").copy(f.netwsrvfqdn, 255);
    ASSERT_EQ(QXadd_netGetServerList(&f, attrs, &n, s), 0u);
    // Taken as a wildcard the asterisk would have matched all five servers; taken literally it
    // matches none.
    EXPECT_EQ(n, 0);
    // A maximum of 0: nothing asked of the directory.
    int calls = fake.Calls();
    f.maximum = 0;
    ASSERT_EQ(QXadd_netGetServerList(&f, attrs, &n, s), 0u);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(fake.Calls(), calls);
    EXPECT_EQ(QXadd_netGetServerList(nullptr, attrs, &n, s), QXadd_eBAD_PARAMETER);

    QXadd_net_tServerConnection c[4] = {};
    QXadd_net_tConnectionFilter cf;
    InitConnectionFilter(&cf);
    // The default source is server 2, which is the local server of this network, so the
    // connections are found without setting it.
    EXPECT_EQ(cf.sourcesrvid, 2u);
    cf.maximum = 4;
    ASSERT_EQ(QXadd_netGetServerConnectionList(&cf, &n, c), 0u);
    EXPECT_EQ(n, 3);
    // Narrows the three connections to the one with protocol 4, which leads to server 8.
    cf.netwprotocol = 4;
    ASSERT_EQ(QXadd_netGetServerConnectionList(&cf, &n, c), 0u);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(c[0].destsrvid, 8u);
    // The number is 55 followed by the destination 8.
    EXPECT_EQ(U8(c[0].connectdn1), "558");
    EXPECT_EQ(U8(c[0].initiatingpsswd), "ini8");
    // The password reaches the caller's record but must not appear in the log.
    EXPECT_EQ(Events().find("ini8"), std::string::npos);
}

TEST_F(NetFixture, ManyLocationsAreCountedAndListedOnceEach) {
    // 7919 leaves 269 when divided by 450 and shares no factor with it, so the ids 1000 to 1449
    // come up once each but scrambled: 1000, 1269, 1088 and so on. The ascending order checked
    // below therefore cannot come from the order of insertion.
    for (int i = 0; i < 450; ++i)
        Location(fake, std::to_string(1000 + (i * 7919) % 450), {{"netwsrvid", {"7"}}});
    std::uint16_t all = 0;
    ASSERT_EQ(QXadd_netGetAllLocCount(&all), 0u);
    // The 450 new locations and the three of SetUp.
    EXPECT_EQ(all, 453);
    QXadd_net_tLocationFilter f;
    InitLocationFilter(&f);
    f.maximum = 1000;
    std::uint16_t n = 0;
    ASSERT_EQ(QXadd_netGetFilterLocCount(&f, &n), 0u);
    EXPECT_EQ(n, 453);
    f.netwsrvid = 7;
    ASSERT_EQ(QXadd_netGetFilterLocCount(&f, &n), 0u);
    // The new locations are all on server 7, and so is location 300 of SetUp: 450 and 1.
    EXPECT_EQ(n, 451);
    // The reader writes into the caller's array, so it must have room for as many records as the
    // filter's maximum.
    std::vector<QXadd_net_tLocationInfo> list(1000);
    const char16_t* attrs[] = {u"locationid", u"netwsrvid", nullptr};
    ASSERT_EQ(QXadd_netGetLocationList(&f, attrs, &n, list.data()), 0u);
    ASSERT_EQ(n, 451);
    // Strictly ascending numbers prove two things at once: the pages join in order, and no
    // location is listed twice at a page boundary. The ids are compared as numbers, since as text
    // 1000 would come before 300.
    for (int i = 1; i < n; ++i)
        EXPECT_LT(std::atoi(U8(list[i - 1].locationid).c_str()), std::atoi(U8(list[i].locationid).c_str()));
    // The maximum ends the walk mid-page.
    f.maximum = 250;
    ASSERT_EQ(QXadd_netGetLocationList(&f, attrs, &n, list.data()), 0u);
    EXPECT_EQ(n, 250);
    // Index 0 is location 300 and index k is location 999 + k, so index 249 is 1248.
    EXPECT_EQ(U8(list[249].locationid), "1248");  // after location 300
    // A named location and name.
    InitLocationFilter(&f);
    // The filter names a location while the attribute list asks only for its name: filtering on a
    // field does not bring that field back.
    std::u16string(u"200").copy(f.locationid, 30);
    const char16_t* name_only[] = {u"locationname", nullptr};
    // One record is enough room, because a single entry has the id 200. It starts zeroed so that
    // an untouched id is visible.
    QXadd_net_tLocationInfo one{};
    ASSERT_EQ(QXadd_netGetLocationList(&f, name_only, &n, &one), 0u);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(U8(one.locationname), "Far");
    EXPECT_EQ(one.locationid[0], 0);  // not asked for: left as it was
    // A maximum of 0 resets the count, which still holds 1 from the call before.
    f.maximum = 0;
    ASSERT_EQ(QXadd_netGetLocationList(&f, name_only, &n, &one), 0u);
    EXPECT_EQ(n, 0);
}

TEST_F(NetFixture, APageThatDoesNotAdvanceEndsTheWalk) {
    // One key in more entries than a page holds.
    fake.Clear();
    // The walk goes from page to page by the location id. With 250 entries that share the id 7,
    // the key after a full page is the same as before it, and the next page would start at the
    // same place.
    for (int i = 0; i < 250; ++i)
        fake.Put("x=" + std::to_string(i) + ",o=quorvane",
                 {{"objectclass", {"NETWLOCATION"}}, {"locationid", {"7"}}});
    std::uint16_t n = 0;
    // The count must end with a failure; going on would repeat the same page for ever, and
    // stopping quietly would give too small a number.
    EXPECT_EQ(QXadd_netGetAllLocCount(&n), QXadd_eFAILED);
    EXPECT_NE(Events().find("QXadd_netGetAllLocCount - the page key does not advance."), std::string::npos);
}

TEST_F(NetFixture, CodeListsInKindOrderWithTheirOverlaps) {
    // Kinds is a mask of bits, and the wanted lines show the values: 4 for mailbox prefixes, 1 for
    // CDP, 2 for ESN and 8 for SMTP. 65535 sets them all. The list comes in the order 4, 1, 2, 8,
    // not by value, and within a kind by location. The maximum counts over the kinds: with 4, the
    // three mailbox prefixes leave room for one CDP code, 41.
    struct Case {
        const char* name;
        std::uint16_t kinds;
        std::uint32_t maximum;
        const char16_t* location;
        const char16_t* code;
        std::vector<std::string> want;  // "location kind code overlap"
    } const cases[] = {
        {"maximum 1: the first mailbox prefix", 65535, 1, u"", u"", {"100 4 1 0"}},
        {"maximum 1 without mailbox prefixes: the first CDP code",
         QXadd_kNetCDP | QXadd_kNetESN,
         1,
         u"",
         u"",
         {"100 1 41 1"}},
        {"three CDP codes of one location",
         QXadd_kNetCDP,
         kQXadd_NetNoLimit,
         u"100",
         u"",
         {"100 1 41 1", "100 1 42 2", "100 1 43 3"}},
        {"a location and a code", QXadd_kNetCDP, kQXadd_NetNoLimit, u"100", u"42", {"100 1 42 2"}},
        {"every kind in order",
         65535,
         kQXadd_NetNoLimit,
         u"",
         u"",
         {"100 4 1 0", "100 4 10 0", "200 4 2 0", "100 1 41 1", "100 1 42 2", "100 1 43 3", "300 1 4 0",
          "200 2 333 0", "200 8 61 1", "300 8 6 0"}},
        {"the maximum across kinds",
         65535,
         4,
         u"",
         u"",
         {"100 4 1 0", "100 4 10 0", "200 4 2 0", "100 1 41 1"}},
        {"a value with filter characters", 65535, kQXadd_NetNoLimit, u"", u"4*", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Initialised anew for each case, so no location or code stays behind from the one before;
        // the copies below also depend on the zeroed fields for their terminator.
        QXadd_net_tCodeFilter f;
        InitCodeFilter(&f);
        f.kinds = c.kinds;
        f.maximum = c.maximum;
        std::u16string(c.location).copy(f.locationid, 30);
        std::u16string(c.code).copy(f.code, 30);
        // Both outputs start with wrong values, so the reader must set them even when it finds
        // nothing.
        std::uint16_t n = 9;
        // Not null and never allocated. If an empty result left it standing, the check below would
        // fail.
        QXadd_net_tCode* codes = reinterpret_cast<QXadd_net_tCode*>(1);
        // The reader allocates the array and hands it to the caller, who must release it with
        // free.
        ASSERT_EQ(QXadd_netGetCodeList(&f, &n, &codes), 0u);
        std::vector<std::string> got;
        for (int i = 0; i < n; ++i)
            got.push_back(U8(codes[i].locationid) + " " + std::to_string(codes[i].kind) + " " +
                          U8(codes[i].code) + " " + std::to_string(codes[i].overlap));
        EXPECT_EQ(got, c.want);
        if (n == 0) {
            EXPECT_EQ(codes, nullptr);
        }
        // Also right for an empty list, since free accepts a null pointer.
        std::free(codes);
    }
    QXadd_net_tCodeFilter f;
    InitCodeFilter(&f);
    // Success without a directory call: the count goes from 9 to 0 and nothing is allocated.
    f.maximum = 0;
    std::uint16_t n = 9;
    QXadd_net_tCode* codes = nullptr;
    int calls = fake.Calls();
    EXPECT_EQ(QXadd_netGetCodeList(&f, &n, &codes), 0u);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(fake.Calls(), calls);
    EXPECT_EQ(QXadd_netGetCodeList(nullptr, &n, &codes), QXadd_eBAD_PARAMETER);
}

TEST_F(NetFixture, DialingTranslationAndOpenSmtpPrefixes) {
    // Here the capacity is an argument of its own; no filter carries it.
    QXadd_net_tAreaCode areas[2] = {};
    std::uint16_t n = 0;
    ASSERT_EQ(QXadd_netGetAreaCodeList(1, &n, areas, 2), 0u);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(U8(areas[0].areacode), "613");
    EXPECT_EQ(U8(areas[0].definedprefix), "1");
    // The second record shows that the translations come in order of area code.
    EXPECT_EQ(U8(areas[1].areacode), "819");
    // No reader writes past the caller's array: the capacity stops it with a warning.
    QXadd_net_tAreaCode one[2] = {};
    // Two translations and room for one: the status is a conflict, but the record that fits is
    // stored and counted, so the output is usable. The array really has two elements, and the
    // spare one shows a write past the capacity.
    ASSERT_EQ(QXadd_netGetAreaCodeList(1, &n, one, 1), QXadd_eCONFLICT);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(one[1].areacode[0], 0);

    QXadd_net_tExchangeFilter ef{};
    // Set before the initialisation on purpose: InitExchangeFilter must leave count_only as the
    // caller set it.
    ef.count_only = 1;
    InitExchangeFilter(&ef);
    EXPECT_EQ(ef.count_only, 1u);
    std::u16string(u"613").copy(ef.areacode, 30);
    QXadd_net_tExchangeCode ex[4] = {};
    ASSERT_EQ(QXadd_netGetExchangeList(&ef, &n, ex), 0u);
    EXPECT_EQ(n, 4);  // the full number, beyond the maximum of 1
    // A count stores no records; the array is still as it was.
    EXPECT_EQ(ex[0].exchangecode[0], 0);
    ef.count_only = 0;
    ef.maximum = 3;
    ASSERT_EQ(QXadd_netGetExchangeList(&ef, &n, ex), 0u);
    ASSERT_EQ(n, 3);
    // Three of the four codes in the order of the entry: 555, 556, 557.
    EXPECT_EQ(U8(ex[2].exchangecode), "557");
    // An empty area code puts no limit on the search, so both translations match. Exchange codes
    // belong to one translation, and the reader answers 5912 with a count of 0 instead of mixing
    // them.
    std::memset(ef.areacode, 0, sizeof ef.areacode);
    EXPECT_EQ(QXadd_netGetExchangeList(&ef, &n, ex), 5912u);  // two translations
    EXPECT_EQ(n, 0);

    QXadd_net_tSMTPFilter sf{};
    InitSMTPFilter(&sf);
    sf.maximum = 5;
    QXadd_net_tSMTPServer smtp[5] = {};
    ASSERT_EQ(QXadd_netGetSMTPList(&sf, &n, smtp), 0u);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(smtp[0].netwdelivprofid, 1u);
    // Index 1 pairs the second prefix with the second host name, as in the profile.
    EXPECT_EQ(U8(smtp[1].opensmtppfx), "62");
    EXPECT_EQ(U8(smtp[1].opensmtpfqdn), "b.example.org");
    EXPECT_EQ(smtp[1].netwdelivprofid, 0u);  // the first record only
    // As with the exchange codes, a count is not limited by the maximum: 3 with a maximum of 1.
    sf.count_only = 1;
    sf.maximum = 1;
    ASSERT_EQ(QXadd_netGetSMTPList(&sf, &n, smtp), 0u);
    EXPECT_EQ(n, 3);
}

TEST_F(NetFixture, CountsSizeTheAddressingData) {
    QXadd_net_tAddressingInfo info;
    // Every byte set, so a counter that the reader forgot to start from zero gives a wildly wrong
    // number.
    std::memset(&info, 0xFF, sizeof info);
    ASSERT_EQ(QXadd_netAddressingInfo(1, &info), 0u);
    EXPECT_EQ(info.locations, 3u);
    // Three ids of three characters. The character totals leave out terminators, so a caller who
    // sizes memory by them must add its own.
    EXPECT_EQ(info.location_id_chars, 9u);
    EXPECT_EQ(info.mailbox_prefixes, 3u);
    // The prefixes 1, 10 and 2 give 1 + 2 + 1.
    EXPECT_EQ(info.mailbox_prefix_chars, 4u);
    EXPECT_EQ(info.cdp_codes, 4u);
    // 41, 42, 43 and 4 give 2 + 2 + 2 + 1.
    EXPECT_EQ(info.cdp_code_chars, 7u);
    EXPECT_EQ(info.esn_codes, 1u);
    EXPECT_EQ(info.esn_code_chars, 3u);
    EXPECT_EQ(info.smtp_codes, 2u);
    EXPECT_EQ(info.smtp_code_chars, 3u);
    EXPECT_EQ(info.open_smtp_prefixes, 3u);
    // 61, 62 and 6 give 2 + 2 + 1.
    EXPECT_EQ(info.open_smtp_prefix_chars, 5u);
    EXPECT_EQ(info.translations, 2u);
    EXPECT_EQ(info.area_code_chars, 6u);
    EXPECT_EQ(info.exchange_codes, 5u);
    // Four codes of area 613 and one of 819, three characters each.
    EXPECT_EQ(info.exchange_code_chars, 15u);
    // Counts and lists agree, also across page boundaries.
    for (int i = 0; i < 450; ++i)
        Location(fake, std::to_string(5000 + i), {{"mbxpfx", {"8" + std::to_string(i)}}});
    ASSERT_EQ(QXadd_netAddressingInfo(1, &info), 0u);
    EXPECT_EQ(info.locations, 453u);
    QXadd_net_tCodeFilter f;
    InitCodeFilter(&f);
    f.kinds = QXadd_kNetMailboxPrefix;
    f.maximum = kQXadd_NetNoLimit;
    std::uint16_t n = 0;
    QXadd_net_tCode* codes = nullptr;
    ASSERT_EQ(QXadd_netGetCodeList(&f, &n, &codes), 0u);
    // Both come to 453, three from SetUp and 450 new. The count and the list are separate readers;
    // a caller that sizes by one and fills from the other needs them to agree.
    EXPECT_EQ(n, info.mailbox_prefixes);
    std::free(codes);

    fake.Clear();
    // An empty directory is a success, and the counts of the previous call must be gone from the
    // structure.
    ASSERT_EQ(QXadd_netAddressingInfo(1, &info), 0u);
    QXadd_net_tAddressingInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
}

TEST_F(NetFixture, AFailedConnectIsReportedAnd55501) {
    // Makes the first directory call from here on fail, which is the connect.
    fake.FailAt(1);
    std::uint16_t n = 0;
    EXPECT_EQ(QXadd_netGetAllLocCount(&n), QXadd_eFAILED);
    // The log keeps the code of the call that failed, while the caller gets only the general
    // failure status.
    EXPECT_NE(Events().find("Address Module: QXadd_netGetAllLocCount - LDAP Connect failed., rc=5909"),
              std::string::npos)
        << Events();
    // The count starts again with each FailAt. The failed connect left nothing to reuse, so this
    // reader connects as call 1 and searches as call 2.
    fake.FailAt(2);  // the search
    QXadd_net_tPrefixes p{};
    EXPECT_EQ(QXadd_netGetPrefixes(1, &p), QXadd_eFAILED);
    EXPECT_NE(Events().find("QXadd_netGetPrefixes - LDAP search failed."), std::string::npos);
    // The log names what was searched for, so the failing entry can be found.
    EXPECT_NE(Events().find("outcallingid=1"), std::string::npos);
}

// Every call of every reader fails in turn: the reader answers its failure
// status, keeps what it read, leaks nothing and leaves no connection open.
TEST_F(NetFixture, EachFailedCallLeavesEveryReaderSound) {
    // Adds 230 locations with a CDP code each, which makes the walks longer. The 233 locations
    // still fit the capacity of 300 below; otherwise a run without a failure could not list them
    // all.
    for (int i = 0; i < 230; ++i)
        Location(fake, std::to_string(2000 + i), {{"cdpcode", {"7" + std::to_string(i)}}});
    struct Reader {
        const char* name;
        std::function<QXadd_tStatus()> run;
    };
    std::vector<QXadd_net_tLocationInfo> locations(300);
    QXadd_net_tAreaCode areas[4];
    std::uint16_t n = 0;
    const char16_t* attrs[] = {u"locationid", nullptr};
    const std::vector<Reader> readers = {
        {"locations",
         [&] {
             QXadd_net_tLocationFilter f;
             InitLocationFilter(&f);
             f.maximum = 300;
             return QXadd_netGetLocationList(&f, attrs, &n, locations.data());
         }},
        {"codes",
         [&] {
             QXadd_net_tCodeFilter f;
             InitCodeFilter(&f);
             f.maximum = kQXadd_NetNoLimit;
             // Starts null and is released whatever the status is, because the code list may hand
             // back what it read before a failure.
             QXadd_net_tCode* codes = nullptr;
             QXadd_tStatus rc = QXadd_netGetCodeList(&f, &n, &codes);
             std::free(codes);
             return rc;
         }},
        {"areas", [&] { return QXadd_netGetAreaCodeList(1, &n, areas, 4); }},
        {"counts",
         [&] {
             QXadd_net_tAddressingInfo info;
             return QXadd_netAddressingInfo(1, &info);
         }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        // The reader must succeed undisturbed first, so that a failure in the loop can be put down
        // to the injected one.
        ASSERT_EQ(r.run(), 0u);
        // Fails call 1, then call 2, and so on, until a run ends without reaching the chosen call.
        // A reader that makes three calls fails three times and succeeds at the fourth pass, which
        // ends the loop, so no count of calls has to be written here.
        for (int at = 1;; ++at) {
            fake.FailAt(at);
            QXadd_tStatus rc = r.run();
            // Whether the injected failure struck in this run; asked before the fake is set again.
            bool failed = fake.Failed();
            fake.FailAt(0);
            // Idle connections in the pool are legitimately open. Draining them first means that
            // whatever is still open was lost by the reader. It also makes the next run begin
            // without a pooled connection.
            LDAPClientDrainPool();
            EXPECT_EQ(fake.OpenConnections(), 0);
            if (!failed) {
                EXPECT_EQ(rc, 0u);
                break;
            }
            // The code list reads on after a failed kind; every other reader fails.
            if (std::string(r.name) != "codes") {
                EXPECT_EQ(rc, QXadd_eFAILED) << at;
            }
            // Stops the test if the fake keeps reporting failures, or if a reader makes far more
            // calls than expected.
            ASSERT_LT(at, 50);
        }
    }
}

}  // namespace

// The fill's seam over the readers: what the addressing data is built from.
TEST_F(NetFixture, TheSeamOverTheReadersGivesTheFillItsRecords) {
    // The seam wraps the same readers and gives strings and vectors in place of fixed arrays, so
    // there are no capacities for the caller to keep and nothing to free.
    qx::address::LdapNetworkDirectory dir;
    qx::address::NetGeneralConfig g;
    ASSERT_EQ(dir.GetGeneralConfig(1, &g), 0u);
    EXPECT_EQ(g.localserverid, 2u);
    EXPECT_EQ(g.localprimeloc, u"100");
    EXPECT_EQ(g.grserverid, 5u);
    // The reader's status for a missing profile comes through unchanged.
    EXPECT_EQ(dir.GetGeneralConfig(4, &g), QXadd_eNOT_FOUND);
    std::vector<qx::address::NetLocation> locations;
    ASSERT_EQ(dir.GetLocationList(&locations), 0u);
    ASSERT_EQ(locations.size(), 3u);
    // Index 1 is location 200, as the list is in order of location id.
    EXPECT_EQ(locations[1].locationid, u"200");
    EXPECT_EQ(locations[1].netwsrvid, 6u);
    qx::address::NetServer server;
    bool found = false;
    ASSERT_EQ(dir.GetServer(5, &server, &found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(server.netwsrvfqdn, u"partner.example.org");
    // An unknown server is not an error: the status is 0 and only found tells. A caller must check
    // both.
    ASSERT_EQ(dir.GetServer(99, &server, &found), 0u);
    EXPECT_FALSE(found);
    std::vector<qx::address::NetCode> codes;
    // The ESN code comes first although the mask names SMTP first; the order of kinds is the
    // reader's.
    ASSERT_EQ(dir.GetCodeList(u"200", QXadd_kNetSMTP | QXadd_kNetESN, 10, &codes), 0u);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0].code, u"333");
    EXPECT_EQ(codes[1].code, u"61");
    EXPECT_EQ(codes[1].overlap, 1);
    // The vector still holds two codes from the call before. A size of 1 shows that the result
    // replaces the contents and is not appended.
    ASSERT_EQ(dir.GetCodeList(u"100", 65535, 1, &codes), 0u);
    ASSERT_EQ(codes.size(), 1u);
    // With all kinds asked for and a maximum of 1, the first mailbox prefix wins over the CDP
    // codes.
    EXPECT_EQ(codes[0].code, u"1");
    fake.FailAt(1);
    EXPECT_EQ(dir.GetLocationList(&locations), QXadd_eFAILED);
}

// The seam's readers of the system settings, the connections, the open SMTP
// prefixes and the dialing translation, and each of their calls failing in turn.
TEST_F(NetFixture, TheSeamsSettingsConnectionAndTranslationReaders) {
    qx::address::LdapNetworkDirectory dir;
    using Part = qx::address::NetSettingsPart;
    const Part parts[] = {
        Part::kAmis,      Part::kSmtp, Part::kBroadcast, Part::kPrefixes, Part::kDialingDefaults,
        Part::kNameSearch};
    qx::address::NetSystemSettings s;
    // The six parts go into one structure, one after the other. The table below is checked only
    // afterwards, so a part that cleared the fields of an earlier one would fail.
    for (Part p : parts) ASSERT_EQ(dir.GetSystemSettings(1, p, &s), 0u) << static_cast<int>(p);
    // The numbered attributes start at 1 and the arrays at 0, so dttdialcode5 is found at index 4.
    // The empty entries are attributes missing from the directory, which read as empty text.
    struct {
        const char* field;
        std::u16string got;
        const char* want;
    } fields[] = {
        {"amispfx", s.amispfx, "8"},
        {"smtpproxyname", s.smtpproxyname, "proxy.example.org"},
        {"smtppfx", s.smtppfx, ""},
        {"bdcstmbxnum", s.bdcstmbxnum, "9990"},
        {"ntwkbdcstpfx", s.ntwkbdcstpfx, "99"},
        {"dttpfx1", s.dttpfx[0], "9"},
        {"dttdialcode5", s.dttdialcode[4], "5"},
        {"localpfx", s.localpfx, "9"},
        {"countrycode", s.countrycode, "1"},
        {"namesearchpfx", s.namesearchpfx, ""},
    };
    for (const auto& f : fields) EXPECT_EQ(qx::text::ToUtf8(f.got), f.want) << f.field;
    EXPECT_EQ(s.captureclid, 1u);
    // A customer without these objects: the profile parts answer nothing; the
    // customer profile must exist exactly once.
    qx::address::NetSystemSettings none;
    for (Part p : {Part::kAmis, Part::kSmtp, Part::kPrefixes, Part::kDialingDefaults})
        EXPECT_EQ(dir.GetSystemSettings(4, p, &none), 0u) << static_cast<int>(p);
    // Success with nothing found leaves the fields empty; the caller sees no difference from an
    // entry without values.
    EXPECT_TRUE(none.amispfx.empty() && none.dttpfx[0].empty() && none.localpfx.empty());
    EXPECT_EQ(dir.GetSystemSettings(4, Part::kNameSearch, &none), QXadd_eFAILED);
    EXPECT_NE(Events().find("LDAPSearchNameSearchPfx - LDAP GetEntrycount failed."), std::string::npos);
    EXPECT_EQ(dir.GetSystemSettings(4, Part::kBroadcast, &none), QXadd_eFAILED);

    // Starts with a value that no connection here has, so the 2 must come from the directory.
    std::uint32_t protocol = 9;
    bool found = false;
    ASSERT_EQ(dir.GetServerConnection(2, 7, &protocol, &found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(protocol, 2u);
    ASSERT_EQ(dir.GetServerConnection(2, 5, &protocol, &found), 0u);
    EXPECT_FALSE(found);
    // The protocol still held 2 from the call before; when nothing is found it is set to 0.
    EXPECT_EQ(protocol, 0u);

    std::vector<qx::address::NetOpenSmtp> open;
    ASSERT_EQ(dir.GetOpenSmtpList(1, &open), 0u);
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(qx::text::ToUtf8(open[2].opensmtppfx + u" " + open[2].opensmtpfqdn), "6 c.example.org");

    std::vector<qx::address::NetAreaCode> areas;
    ASSERT_EQ(dir.GetAreaCodeList(1, 10, &areas), 0u);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].areacode, u"613");
    EXPECT_EQ(areas[0].definedprefix, u"1");
    // The reader beneath answers a conflict when the capacity is too small; the seam turns that
    // into success with the records that fit.
    ASSERT_EQ(dir.GetAreaCodeList(1, 1, &areas), 0u);  // more than asked for: the first ones
    ASSERT_EQ(areas.size(), 1u);
    // An unknown area code, one with an asterisk and an empty one all succeed with no codes. The
    // empty one matters most: the reader beneath would match both translations and answer 5912.
    struct {
        const char16_t* area;
        std::size_t n;
    } exchanges[] = {{u"613", 4}, {u"819", 1}, {u"999", 0}, {u"6*", 0}, {u"", 0}};
    for (const auto& c : exchanges) {
        std::vector<std::u16string> got;
        ASSERT_EQ(dir.GetExchangeList(1, c.area, &got), 0u) << qx::text::ToUtf8(c.area);
        EXPECT_EQ(got.size(), c.n) << qx::text::ToUtf8(c.area);
    }

    struct Reader {
        const char* name;
        std::function<QXadd_tStatus()> run;
    };
    const std::vector<Reader> readers = {
        {"general",
         [&] {
             qx::address::NetGeneralConfig g;
             return dir.GetGeneralConfig(1, &g);
         }},
        {"settings",
         [&] {
             // Stops at the first part that fails. The parts count as one reader, so the loop
             // below reaches the calls of all six in turn.
             for (Part p : parts)
                 if (QXadd_tStatus rc = dir.GetSystemSettings(1, p, &s)) return rc;
             return QXadd_tStatus{0};
         }},
        {"connection", [&] { return dir.GetServerConnection(2, 6, &protocol, &found); }},
        {"open smtp", [&] { return dir.GetOpenSmtpList(1, &open); }},
        {"area codes", [&] { return dir.GetAreaCodeList(1, 10, &areas); }},
        {"exchanges",
         [&] {
             std::vector<std::u16string> got;
             return dir.GetExchangeList(1, u"613", &got);
         }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.run(), 0u);
        for (int at = 1;; ++at) {
            fake.FailAt(at);
            QXadd_tStatus rc = r.run();
            bool failed = fake.Failed();
            fake.FailAt(0);
            LDAPClientDrainPool();
            EXPECT_EQ(fake.OpenConnections(), 0);
            if (!failed) {
                EXPECT_EQ(rc, 0u);
                break;
            }
            // Unlike the code list above, these readers have no partial answer: whichever call
            // fails, the status is the failure.
            EXPECT_EQ(rc, QXadd_eFAILED) << at;
            ASSERT_LT(at, 50);
        }
    }
    // The SMTP and connection passwords were read, and reported nowhere.
    for (const char* secret : {"s3cret-smtp", "ini6"}) EXPECT_EQ(Events().find(secret), std::string::npos);
}
