// The database reader of the seam on a fresh root's db/tarn.db: the system
// settings, server connections, open SMTP prefixes and dialing translation
// that the addressing data's fill reads, and the location and server columns.
#include "address/sql_net_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

using qx::address::NetAreaCode;
using qx::address::NetOpenSmtp;
using qx::address::NetSettingsPart;
using qx::address::NetSystemSettings;
using qx::address::SqlNetworkDirectory;
using qx::text::ToUtf8;

// Fixture that gives each test its own temporary root with a database loaded from the SQL script.
// Tests change rows through Exec, which runs a separate python3 process, and then read them back
// through the reader, so a change must be committed before the reader can see it.
class SqlReader : public ::testing::Test {
  protected:
    // The order matters: sqlite3.connect creates a missing database file but not its directory,
    // and Sql needs db to be set.
    void SetUp() override {
        std::filesystem::create_directories(root.path() / "db");
        db = (root.path() / "db" / "tarn.db").string();
        // The BEGIN and COMMIT around the script make the whole load one transaction. Without them
        // SQLite would commit after each statement.
        Sql("c.executescript('BEGIN;' + open('" QX_SOURCE_DIR "/data/db/tarn.sql').read() + 'COMMIT;')");
    }
    // Runs one Python expression on a new connection and commits. The script sits inside a
    // double-quoted shell argument, so a plain double quote in it would end the argument early.
    void Sql(const std::string& script) {
        const std::string cmd = "/usr/bin/python3 -c \"import sqlite3; c=sqlite3.connect('" + db + "'); " +
                                script + "; c.commit()\"";
        // ASSERT returns from this helper only, so a test body goes on after a failed statement.
        // When the failure happens during SetUp, googletest does not run the test body.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
    }
    // The escaped quotes reach Python as plain double quotes around the statement. SQL text with
    // single quotes therefore passes unchanged, but a statement must not contain double quotes,
    // dollar signs or backticks.
    void Exec(const std::string& statement) { Sql("c.execute(\\\"" + statement + "\\\")"); }
    // Passes the same struct to the reader once per settings part. A part that cleared fields
    // belonging to another would lose values read earlier, and the checks on the result would show
    // it. The statuses use EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    NetSystemSettings Settings(std::uint32_t customer) {
        NetSystemSettings s;
        for (NetSettingsPart p :
             {NetSettingsPart::kAmis, NetSettingsPart::kSmtp, NetSettingsPart::kBroadcast,
              NetSettingsPart::kPrefixes, NetSettingsPart::kDialingDefaults, NetSettingsPart::kNameSearch})
            EXPECT_EQ(reader.GetSystemSettings(customer, p, &s), 0u) << static_cast<int>(p);
        return s;
    }
    // Declared before the reader, so the root is constructed first and destroyed last.
    qx::testing::TempRoot root;
    std::string db;
    SqlNetworkDirectory reader;
};

TEST_F(SqlReader, TheSystemSettingsComeFromTheCustomersProfileTables) {
    // The UPDATE statements count on the loaded script having a row for customer 1. An UPDATE that
    // matches no row still succeeds, and the miss would show only in the case table below.
    Exec("UPDATE QXAMISDelivery SET AMISprefix = '71' WHERE CustID = 1");
    Exec("UPDATE QXSMTPDelivery SET SMTPprefix = '81' WHERE CustID = 1");
    Exec(
        "UPDATE QXGeneralDelivery SET SMTPProxyName = 'proxy.example', PostmasterName = 'pm' WHERE CustID = "
        "1");
    // Only slots 1 and 5 are filled. Prefix5 must arrive at dttpfx[4], next to DTTDialCode5 from
    // the other table at dttdialcode[4], while the untouched slot 3 must read as empty.
    Exec("UPDATE QXPrefixes SET Prefix1 = '1', Prefix5 = '5' WHERE CustID = 1");
    Exec("UPDATE QXDTTDelivery SET DTTDialCode1 = '51', DTTDialCode5 = '55' WHERE CustID = 1");
    Exec(
        "INSERT INTO QXDialTranDefaults (CustID, LocalPrefix, LongDistancePrefix, InternationalPrefix, "
        "UnknownDNType, ESNPrefix, CountryCode, LocalAreaCode, CaptureCLID) VALUES (1, '9', '1', '011', 2, "
        "'8', '1', '613', 1)");
    // The broadcast mailboxes are the users the profile names by id.
    Exec(
        "UPDATE QXCustProf SET ntwrkbdcstnum = '90', NameSearchPfx = '66', BdcstMbxID = (SELECT UserID FROM "
        "QXMBoxUser WHERE MailboxNum = '9998'), GRBdcstMbxID = (SELECT UserID FROM QXMBoxUser WHERE "
        "MailboxNum = '9996') WHERE CustID = 1");
    const NetSystemSettings s = Settings(1);
    // The field name is used only in the failure message, so one loop can check every text setting
    // and still say which one differs.
    struct {
        const char* field;
        std::u16string got;
        const char* want;
    } cases[] = {
        {"amispfx", s.amispfx, "71"},
        {"smtppfx", s.smtppfx, "81"},
        {"smtpproxyname", s.smtpproxyname, "proxy.example"},
        {"postmastername", s.postmastername, "pm"},
        {"bdcstmbxnum", s.bdcstmbxnum, "9998"},
        {"grbdcstmbxnum", s.grbdcstmbxnum, "9996"},
        {"ntwkbdcstpfx", s.ntwkbdcstpfx, "90"},
        {"dttpfx1", s.dttpfx[0], "1"},
        {"dttdialcode1", s.dttdialcode[0], "51"},
        {"dttpfx3", s.dttpfx[2], ""},
        {"dttpfx5", s.dttpfx[4], "5"},
        {"dttdialcode5", s.dttdialcode[4], "55"},
        {"localpfx", s.localpfx, "9"},
        {"longdistancepfx", s.longdistancepfx, "1"},
        {"intnlpfx", s.intnlpfx, "011"},
        {"esnpfx", s.esnpfx, "8"},
        {"countrycode", s.countrycode, "1"},
        {"localareacode", s.localareacode, "613"},
        {"namesearchpfx", s.namesearchpfx, "66"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToUtf8(c.got), c.want) << c.field;
    // The two numeric settings are compared here because the table holds only text.
    EXPECT_EQ(s.captureclid, 1u);
    EXPECT_EQ(s.unknowndntype, 2u);
    // A customer without rows answers with nothing, and no failure.
    const NetSystemSettings none = Settings(7);
    EXPECT_TRUE(none.amispfx.empty() && none.smtpproxyname.empty() && none.bdcstmbxnum.empty() &&
                none.localareacode.empty() && none.namesearchpfx.empty());
    EXPECT_EQ(none.unknowndntype, 0u);
}

// Checks that the flags come back as 0 or 1 whatever number is stored: SendWithSSL = 5 must read
// as 1.
TEST_F(SqlReader, TheGeneralProfileCarriesTheSslFlags) {
    // A fresh profile has SSL off; any non-zero stored value reads as set.
    struct {
        const char* update;
        std::uint32_t enablessl, sendwithssl;
    } cases[] = {
        {nullptr, 0, 0},
        {"UPDATE QXGeneralDelivery SET EnableSSL = 1 WHERE CustID = 1", 1, 0},
        {"UPDATE QXGeneralDelivery SET EnableSSL = 0, SendWithSSL = 5 WHERE CustID = 1", 0, 1},
    };
    // The cases share one database and build on each other. The third sets EnableSSL back to 0
    // because the second left it at 1, so reordering the rows changes what they test.
    for (const auto& c : cases) {
        if (c.update != nullptr) Exec(c.update);
        qx::address::NetGeneralConfig g;
        ASSERT_EQ(reader.GetGeneralConfig(1, &g), 0u);
        // No statement in this test sets the local server, so 2 comes from the loaded script.
        EXPECT_EQ(g.localserverid, 2u);
        EXPECT_EQ(g.enablessl, c.enablessl) << (c.update ? c.update : "fresh");
        EXPECT_EQ(g.sendwithssl, c.sendwithssl) << (c.update ? c.update : "fresh");
        EXPECT_TRUE(g.authensmtpsswd.empty());  // stored encrypted: not read here
    }
}

TEST_F(SqlReader, ConnectionsOpenSmtpPrefixesAndTheDialingTranslation) {
    Exec("INSERT INTO QXServerConnection (SourceServerId, DestinationServerId, Protocol) VALUES (2, 5, 4)");
    // The ids go in as 2, 1, 3 while the expected list starts with id 1, so insertion order alone
    // would not pass. The row of customer 2 must be left out.
    Exec(
        "INSERT INTO QXSMTPServer (SMTPServerId, FQDN, Prefix, CustID) VALUES (2, 'b.example', '78', 1), "
        "(1, 'a.example', '77', 1), (3, 'c.example', '79', 2)");
    // 819 is inserted before 613 but expected after it, and 416 belongs to customer 2 and must not
    // appear.
    Exec(
        "INSERT INTO QXDialTranslation (AreaCode, CustID, DefinedPrefix, DefaultPrefix) VALUES ('819', 1, "
        "'8', '81'), ('613', 1, '9', '91'), ('416', 2, '7', '71')");
    Exec(
        "INSERT INTO QXExchangeCode (AreaCode, ExchangeCode) VALUES ('613', '555'), ('819', '777'), "
        "('613', '556')");
    // Only 2 to 5 is stored. The reverse pair 5 to 2 must not be found, which shows that a
    // connection has a direction.
    struct {
        std::uint32_t from, to;
        bool found;
        std::uint32_t protocol;
    } connections[] = {{2, 5, true, 4}, {5, 2, false, 0}, {2, 6, false, 0}};
    for (const auto& c : connections) {
        // Both outputs start with values that would fail the checks, 99 and the opposite of the
        // expected flag. The reader must therefore write them even when there is no connection,
        // giving protocol 0.
        std::uint32_t protocol = 99;
        bool found = !c.found;
        ASSERT_EQ(reader.GetServerConnection(c.from, c.to, &protocol, &found), 0u);
        EXPECT_EQ(found, c.found) << c.from << "->" << c.to;
        EXPECT_EQ(protocol, c.protocol) << c.from << "->" << c.to;
    }
    std::vector<NetOpenSmtp> open;
    ASSERT_EQ(reader.GetOpenSmtpList(1, &open), 0u);
    ASSERT_EQ(open.size(), 2u);  // customer 1's, in the order they were made
    EXPECT_EQ(ToUtf8(open[0].opensmtppfx + u" " + open[0].opensmtpfqdn), "77 a.example");
    EXPECT_EQ(ToUtf8(open[1].opensmtppfx + u" " + open[1].opensmtpfqdn), "78 b.example");

    std::vector<NetAreaCode> areas;
    ASSERT_EQ(reader.GetAreaCodeList(1, 10, &areas), 0u);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(ToUtf8(areas[0].areacode + u" " + areas[0].definedprefix + u" " + areas[0].defaultprefix),
              "613 9 91");
    EXPECT_EQ(ToUtf8(areas[1].areacode), "819");
    // The maximum stops the list; none asked, none read.
    ASSERT_EQ(reader.GetAreaCodeList(1, 1, &areas), 0u);
    EXPECT_EQ(areas.size(), 1u);
    // The vector still holds one entry from the call before, so an empty result shows that the
    // reader replaces the list instead of adding to it.
    ASSERT_EQ(reader.GetAreaCodeList(1, 0, &areas), 0u);
    EXPECT_TRUE(areas.empty());

    // The last area code contains quotes. It has to be compared as one plain value, which matches
    // no row; if its quotes ended the literal, the rest would be read as a condition and could
    // match other rows.
    struct {
        const char16_t* area;
        std::vector<std::string> want;
    } exchanges[] = {{u"613", {"555", "556"}}, {u"819", {"777"}}, {u"999", {}}, {u"613' OR '1'='1", {}}};
    for (const auto& c : exchanges) {
        std::vector<std::u16string> got;
        ASSERT_EQ(reader.GetExchangeList(1, c.area, &got), 0u) << ToUtf8(c.area);
        std::vector<std::string> narrow;
        // Converted to UTF-8 so that the lists compare with the expected strings and print
        // readably on failure.
        for (const auto& e : got) narrow.push_back(ToUtf8(e));
        EXPECT_EQ(narrow, c.want) << ToUtf8(c.area);
    }
}

TEST_F(SqlReader, LocationsAndServersCarryTheColumnsTheFillUses) {
    Exec(
        "INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN, LegacySiteID, SSLPortNum) VALUES (5, 1, "
        "'partner', 'partner.example', 50, 465)");
    // The values differ where a mix-up is likely: location 500, server 5 and legacy id 7. A
    // swapped column would therefore fail a check.
    Exec(
        "INSERT INTO QXMsgLocation (Location, ServerId, DialPlan, LegacyLocationId, LocationSN, "
        "LocationSNRecorded, MailboxesMatchDNs, MaxMbxDigits, DialingPrefix) VALUES (500, 5, 0, 7, 'sn', 1, "
        "1, 4, '77')");
    std::vector<qx::address::NetLocation> locations;
    ASSERT_EQ(reader.GetLocationList(&locations), 0u);
    const qx::address::NetLocation* l = nullptr;
    // Looks the location up by id instead of by position, so the test does not depend on which
    // other locations the script loads. The pointer stays valid because the vector is not changed
    // afterwards.
    for (const auto& x : locations)
        if (x.locationid == u"500") l = &x;
    // Must stop the test here, since the lines below dereference the pointer.
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->netwsrvid, 5u);
    EXPECT_EQ(l->legacylocationid, 7u);
    EXPECT_EQ(ToUtf8(l->locationsn), "sn");
    EXPECT_EQ(l->locationsnrecorded, 1u);
    EXPECT_EQ(l->mbxmatchdns, 1u);
    EXPECT_EQ(l->maxmbxdigits, 4u);
    EXPECT_EQ(ToUtf8(l->dialingpfx), "77");
    qx::address::NetServer server;
    bool found = false;
    ASSERT_EQ(reader.GetServer(5, &server, &found), 0u);
    ASSERT_TRUE(found);
    EXPECT_EQ(server.legacysiteid, 50u);
    EXPECT_EQ(server.sslportnum, 465u);
}

}  // namespace
