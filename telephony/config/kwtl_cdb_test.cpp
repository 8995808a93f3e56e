#include "telephony/config/kwtl_cdb.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "telephony/code_texts.h"
#include "telephony/config/fake_dir_client.h"
#include "tests/support/temp_root.h"

namespace {

using kwtl_test::FakeDirectory;
using qx::testing::TempRoot;

std::string Log(const TempRoot& root) {
    std::ifstream in(root.path() / "log" / "events.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(int n, int byte) {
    std::string s = "0x";
    char b[3];
    std::snprintf(b, sizeof b, "%02x", byte & 0xFF);
    for (int i = 0; i < n; ++i) s += b;
    return s;
}

// A site with one switch provider (42), its TSP (7), "links" T1 links 11, 12, ...
// with "channels" channels each, and "transports" SMDI transports 500, 501, ...
// with resources 60, 61, ...; link 11 names transport 500, the others 999.
void Site(FakeDirectory& d, int links, int channels, int transports) {
    d.Add("SWITCHPROVIDER", {{"connecttype", "3"}, {"providerid", "42"}});
    d.Add("SWITCHPROVIDER", {{"connecttype", "1"}, {"providerid", "43"}});
    d.Add("TSPCONFIG", {{"providerid", "42"}, {"tspid", "7"}});
    for (int t = 0; t < transports; ++t) {
        d.Add("HALTRANSPORT", {{"tspid", "7"},
                               {"transporttype", "2"},
                               {"transportid", std::to_string(500 + t)},
                               {"resourceid", std::to_string(60 + t)},
                               {"devid", std::to_string(900 + t)},
                               {"transportdata", Hex(200, 0xA0 + t)}});
        d.Add("HWRESOURCE", {{"resourceid", std::to_string(60 + t)}, {"hwdata", Hex(16, 0xB0 + t)}});
    }
    for (int l = 0; l < links; ++l) {
        const std::string id = std::to_string(11 + l);
        d.Add("HALT1LINK", {{"tspid", "7"},
                            {"t1llinkid", id},
                            {"customerid", "3"},
                            {"devid", std::to_string(70 + l)},
                            {"nodeid", "4"},
                            {"transportid", l == 0 ? "500" : "999"},
                            {"lineinterfacetype", "1"},
                            {"frameformat", "2"},
                            {"codingformat", "3"},
                            {"cablelen", "4"},
                            {"debouncevalue", "5"},
                            {"hookflashtime", "6"}});
        // Entered in reverse so the sort key shows.
        for (int c = channels; c >= 1; --c) {
            d.Add("HALT1CHANNEL", {{"t1chlinkid", id},
                                   {"channelid", std::to_string(c)},
                                   {"devid", std::to_string(1000 * (l + 1) + c)},
                                   {"groupdn", "5551000"},
                                   {"agentdn", "5552000"},
                                   {"msgdesk", "1"},
                                   {"termnum", std::to_string(c)},
                                   {"logincode", "*11"},
                                   {"logoutcode", "*12"},
                                   {"intdnlen", "4"}});
        }
    }
}

class CDbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KWtl_InitCodeTexts();
        KWtl_SetDirClientFactory(dir.Factory());
    }
    void TearDown() override {
        KWtl_CDb::UninitDb();
        KWtl_SetDirClientFactory(nullptr);
    }
    TempRoot root;
    FakeDirectory dir;
};

TEST_F(CDbTest, TheChainOfSearchesHasTheFiltersAttributesAndSortKeys) {
    Site(dir, 1, 2, 1);
    ASSERT_EQ(KWtl_CDb::InitDb(), 0u);
    using V = std::vector<std::string>;
    const V chan_attrs = {"devid",   "channelid", "groupdn",    "agentdn", "msgdesk",
                          "termnum", "logincode", "logoutcode", "intdnlen"};
    const struct {
        std::string filter;
        V attrs;
        V sort;
    } want[] = {
        {"(&(objectclass=SWITCHPROVIDER)(connecttype=3))", {"providerid"}, {}},
        {"(&(objectclass=TSPCONFIG)(providerid=42))", {"tspid"}, {}},
        {"(&(objectclass=HALTRANSPORT)(tspid=7)(transporttype=2))",
         {"transportid", "resourceid", "transportdata", "devid"},
         {}},
        {"(&(objectclass=HWRESOURCE)(resourceid=60))", {"hwdata"}, {}},
        {"(&(objectclass=HALT1LINK)(tspid=7))",
         {"t1llinkid", "customerid", "devid", "nodeid", "transportid", "lineinterfacetype", "frameformat",
          "codingformat", "cablelen", "debouncevalue", "hookflashtime"},
         {}},
        {"(&(objectclass=HALT1CHANNEL)(t1chlinkid=11))", chan_attrs, {"t1chlinkid", "channelid"}},
    };
    ASSERT_EQ(dir.searches.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].filter);
        EXPECT_EQ(dir.searches[i].filter, want[i].filter);
        EXPECT_EQ(dir.searches[i].attrs, want[i].attrs);
        EXPECT_EQ(dir.searches[i].sort, want[i].sort);
    }
    EXPECT_EQ(KWtl_CDb::GetTspId(), 7u);
    EXPECT_EQ(KWtl_CDb::GetProviderId(), 0u);  // cleared with the connection
}

TEST_F(CDbTest, ThreeLinksAndOneTransportGiveFourLinksTheLastAControlLink) {
    Site(dir, 3, 2, 1);
    ASSERT_EQ(KWtl_CDb::InitDb(), 0u);
    EXPECT_EQ(KWtl_CDb::GetNumLinks(), 4u);
    EXPECT_EQ(KWtl_CDb::GetNumSmdi(), 1u);
    EXPECT_TRUE(KWtl_CDb::CtrlLink(4));
    EXPECT_FALSE(KWtl_CDb::CtrlLink(1));
    EXPECT_EQ(KWtl_CDb::GetNumChannels(4), 1u);
    EXPECT_EQ(KWtl_CDb::GetNumChannels(2), 2u);
    KWtl_T1Channel ch{};
    ASSERT_EQ(KWtl_CDb::GetChannelInfo(4, 1, &ch), 0u);
    EXPECT_EQ(ch.linkId, kKWtl_CtrlLinkId);
    EXPECT_EQ(ch.channelId, 0);
    EXPECT_EQ(ch.devId, 0u);
    EXPECT_EQ(ch.groupDn[0], 0);
    KWtl_LinkInfo info{};
    KWtl_CDb::GetLinkInfo(4, &info);
    EXPECT_EQ(info.tspId, 0u);
    EXPECT_EQ(KWtl_CDb::GetTrunkLinkDeviceId(4), 0u);

    // Channels come sorted by channel id, whatever order the directory holds them in.
    ASSERT_EQ(KWtl_CDb::GetChannelInfo(2, 1, &ch), 0u);
    EXPECT_EQ(ch.channelId, 1);
    EXPECT_EQ(ch.linkId, 12);
    EXPECT_EQ(ch.devId, 2001u);
    EXPECT_EQ(qx::text::ToUtf8(ch.loginCode), "*11");
    EXPECT_EQ(KWtl_CDb::GetTrunkLineDeviceId(2, 2), 2002u);
    KWtl_CDb::GetLinkInfo(2, &info);
    EXPECT_EQ(info.linkId, 12u);
    EXPECT_EQ(info.tspId, 7u);
    EXPECT_EQ(info.hookFlashTime, 6);
    EXPECT_EQ(info.transportId, 999u);

    EXPECT_EQ(KWtl_CDb::GetAssociatedSmdi(1), 0u);
    EXPECT_EQ(KWtl_CDb::GetAssociatedSmdi(2), kKWtl_NoSmdi);  // its transport id matches none
    DWORD link_id = 0;
    EXPECT_TRUE(KWtl_CDb::GetLinkId(72, &link_id));
    EXPECT_EQ(link_id, 13u);
    EXPECT_FALSE(KWtl_CDb::GetLinkId(12345, &link_id));
    EXPECT_EQ(KWtl_CDb::GetLinkNumber(12), 2u);
    EXPECT_EQ(KWtl_CDb::GetLinkNumber(kKWtl_CtrlLinkId), 4u);
    EXPECT_EQ(KWtl_CDb::GetLinkNumber(99), kKWtl_NoLinkNumber);
}

TEST_F(CDbTest, TwoTransportsKeepTheirOwnHardwareData) {
    Site(dir, 1, 1, 2);
    ASSERT_EQ(KWtl_CDb::InitDb(), 0u);
    ASSERT_EQ(KWtl_CDb::GetNumSmdi(), 2u);
    for (DWORD i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        DWORD dev = 0;
        BYTE data[kKWtl_TransportDataBytes];
        BYTE hw[kKWtl_HwDataBytes];
        ASSERT_EQ(KWtl_CDb::GetSmdiInfo(i, &dev, data, hw), 0u);
        EXPECT_EQ(dev, 900 + i);
        EXPECT_EQ(data[0], 0xA0 + i);
        EXPECT_EQ(data[kKWtl_TransportDataBytes - 1], 0xA0 + i);
        EXPECT_EQ(hw[0], 0xB0 + i);
        EXPECT_EQ(hw[kKWtl_HwDataBytes - 1], 0xB0 + i);
    }
}

TEST_F(CDbTest, ALinkWithoutChannelsIsKeptWithNoneAndAWarning) {
    Site(dir, 2, 2, 1);
    std::erase_if(dir.entries, [](const kwtl_test::DirEntry& e) {
        return e.objectclass == "HALT1CHANNEL" && e.attrs.at("t1chlinkid").text == "12";
    });
    ASSERT_EQ(KWtl_CDb::InitDb(), 0u);
    EXPECT_EQ(KWtl_CDb::GetNumLinks(), 3u);
    EXPECT_EQ(KWtl_CDb::GetNumChannels(2), 0u);
    KWtl_T1Channel ch{};
    EXPECT_EQ(KWtl_CDb::GetChannelInfo(2, 1, &ch), 2u);
    EXPECT_EQ(KWtl_CDb::GetTrunkLineDeviceId(2, 1), kKWtl_NoDevice);
    EXPECT_NE(
        Log(root).find("GetT1ChannelTable Failed rc=50 (No records were found) LDAP Rc=0 TspId=7 LinkId=12"),
        std::string::npos)
        << Log(root);
}

// A cut number or code would reach another party or feature at the switch:
// a text longer than its field is left out (empty) with a warning, never cut.
TEST_F(CDbTest, TextsTooLongForTheirFieldsAreLeftEmptyAndReported) {
    Site(dir, 1, 2, 1);
    for (auto& e : dir.entries) {
        if (e.objectclass != "HALT1CHANNEL") continue;
        if (e.attrs["channelid"].text == "1") {  // one over each field
            e.attrs["groupdn"].text = std::string(kKWtl_DnChars, '7');
            e.attrs["agentdn"].text = std::string(40, '6');
            e.attrs["logincode"].text = std::string(kKWtl_CodeChars, '8');
            e.attrs["logoutcode"].text = std::string(40, '9');
        } else {  // the longest that fit
            e.attrs["groupdn"].text = std::string(kKWtl_DnChars - 1, '7');
            e.attrs["logincode"].text = std::string(kKWtl_CodeChars - 1, '8');
        }
    }
    ASSERT_EQ(KWtl_CDb::InitDb(), 0u);
    KWtl_T1Channel ch{};
    ASSERT_EQ(KWtl_CDb::GetChannelInfo(1, 1, &ch), 0u);
    EXPECT_EQ(qx::text::ToUtf8(ch.groupDn), "");
    EXPECT_EQ(qx::text::ToUtf8(ch.agentDn), "");
    EXPECT_EQ(qx::text::ToUtf8(ch.loginCode), "");
    EXPECT_EQ(qx::text::ToUtf8(ch.logoutCode), "");
    EXPECT_EQ(ch.intDnLen, 4) << "the field after the codes is untouched";
    const std::string log = Log(root);
    EXPECT_NE(
        log.find("Channel text too long, ignored: logincode of LinkId=11 ChannelId=1 holds more than 31 "
                 "characters"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("groupdn of LinkId=11 ChannelId=1 holds more than 33 characters"), std::string::npos);
    ASSERT_EQ(KWtl_CDb::GetChannelInfo(1, 2, &ch), 0u);
    EXPECT_EQ(qx::text::ToUtf8(ch.groupDn), std::string(kKWtl_DnChars - 1, '7'));
    EXPECT_EQ(qx::text::ToUtf8(ch.loginCode), std::string(kKWtl_CodeChars - 1, '8'));
}

TEST_F(CDbTest, TwoSwitchProvidersGive49AndTheProviderEntry) {
    Site(dir, 1, 1, 1);
    dir.Add("SWITCHPROVIDER", {{"connecttype", "3"}, {"providerid", "44"}});
    EXPECT_EQ(KWtl_CDb::InitDb(), 49u);
    const std::string log = Log(root);
    EXPECT_NE(log.find("GetProviderTable Failed rc=49 (Too many records turned up in the search) LDAP Rc=0 "
                       "ConnType=3"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Unknown error during VX300 config startup. rc = 49"), std::string::npos);
    EXPECT_EQ(KWtl_CDb::GetNumLinks(), 0u);
}

TEST_F(CDbTest, MissingObjectsGiveTheirStepsCodeAndEntry) {
    const struct {
        const char* name;
        const char* drop;  // the class removed
        DWORD want;
        const char* entry;
    } cases[] = {
        {"no switch provider", "SWITCHPROVIDER", 50, "GetProviderTable Failed rc=50"},
        {"no TSP", "TSPCONFIG", 50,
         "GetTSPConfigTable Failed rc=50 (No records were found) LDAP Rc=0 providerId=42"},
        {"no transport", "HALTRANSPORT", 50,
         "GetTransportTable Failed rc=50 (No records were found) LDAP Rc=0 "
         "TspId=7 TransportType=2"},
        {"no resource", "HWRESOURCE", 50,
         "ReadSmdiInfo Failed rc=50 (No records were found) LDAP Rc=0 ResourceId=60 "},
        {"no link", "HALT1LINK", 50, "GetT1LinkTable Failed rc=50 (No records were found) LDAP Rc=0 TspId=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot r;
        FakeDirectory d;
        Site(d, 2, 2, 1);
        std::erase_if(d.entries, [&](const kwtl_test::DirEntry& e) { return e.objectclass == c.drop; });
        KWtl_SetDirClientFactory(d.Factory());
        EXPECT_EQ(KWtl_CDb::InitDb(), c.want);
        EXPECT_NE(Log(r).find(c.entry), std::string::npos) << Log(r);
        EXPECT_EQ(KWtl_CDb::GetNumLinks(), 0u);
        EXPECT_EQ(KWtl_CDb::GetNumSmdi(), 0u);
    }
}

TEST_F(CDbTest, TwoResourcesForATransportGive49) {
    Site(dir, 1, 1, 1);
    dir.Add("HWRESOURCE", {{"resourceid", "60"}, {"hwdata", Hex(16, 1)}});
    EXPECT_EQ(KWtl_CDb::InitDb(), 49u);
    EXPECT_NE(Log(root).find("GetTransportTable Failed rc=49"), std::string::npos);
}

TEST_F(CDbTest, ANoFactoryOrRefusedConnectionGives52) {
    KWtl_SetDirClientFactory(nullptr);
    EXPECT_EQ(KWtl_CDb::InitDb(), 52u);
    KWtl_SetDirClientFactory(dir.Factory());
    dir.fail_at = 1;
    EXPECT_EQ(KWtl_CDb::InitDb(), 52u);
    EXPECT_NE(Log(root).find("Failed to connect to LDAP server"), std::string::npos);
}

TEST_F(CDbTest, AThrowingConnectGives51AndTheConnectEntry) {
    Site(dir, 1, 1, 1);
    dir.fail_at = 1;
    dir.throw_instead = true;
    EXPECT_EQ(KWtl_CDb::InitDb(), 51u);
    EXPECT_NE(Log(root).find("LdapConnect Failed rc=51 (Exception was caught)"), std::string::npos)
        << Log(root);
}

// Every call of the reading fails in turn: each run either ends in the step's
// code with empty tables or, for the channel calls, succeeds with that link
// left without channels; a later clean read always gives the whole site.
TEST_F(CDbTest, AFailureAtEveryCallLeavesEmptyTablesOrALinkWithoutChannels) {
    Site(dir, 2, 2, 1);
    ASSERT_EQ(KWtl_CDb::InitDb(), 0u);
    const int total = dir.calls;
    ASSERT_GT(total, 10);
    for (int n = 1; n <= total; ++n) {
        for (bool thrown : {false, true}) {
            SCOPED_TRACE(testing::Message() << "call " << n << (thrown ? " throws" : " fails"));
            dir.calls = 0;
            dir.fail_at = n;
            dir.throw_instead = thrown;
            DWORD rc = KWtl_CDb::InitDb();
            if (rc == 0) {
                DWORD channels = 0;
                for (DWORD l = 1; l <= KWtl_CDb::GetNumLinks(); ++l) channels += KWtl_CDb::GetNumChannels(l);
                EXPECT_EQ(KWtl_CDb::GetNumLinks(), 3u);
                EXPECT_EQ(channels, 3u);  // one link lost its two channels
                EXPECT_FALSE(thrown);
            } else {
                EXPECT_TRUE(rc == 51 || rc == 52 || rc == 53 || rc == 54 || rc == 55 || rc == 56) << rc;
                if (thrown && n < total) {  // a throwing disconnect is a failed one: 52
                    EXPECT_EQ(rc, 51u);
                }
                EXPECT_EQ(KWtl_CDb::GetNumLinks(), 0u);
                EXPECT_EQ(KWtl_CDb::GetNumSmdi(), 0u);
            }
        }
    }
    dir.fail_at = 0;
    ASSERT_EQ(KWtl_CDb::InitDb(), 0u);
    EXPECT_EQ(KWtl_CDb::GetNumChannels(1) + KWtl_CDb::GetNumChannels(2), 4u);
}

}  // namespace
