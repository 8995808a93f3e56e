// The handlers of the server-wide classes and of the user's own objects on the
// recording directory client, with records read from GR message texts.
#include <gtest/gtest.h>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/apply/gr_message_harness.h"
#include "messaging/transfer/gr/apply/qxmta_gr_handlers.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;
using qx::transfer::testing::FakeDirClient;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::MonitoredRoot;

// A record of "object_class" from its header lines and "entries" entries of data lines.
_QXmta_GRObjectRecord Record(const std::string& object_class, const std::string& header,
                             const std::string& data, int entries = 1) {
    int lines = 0;
    for (char c : data)
        if (c == '\n') ++lines;
    for (std::size_t at = 0; (at = data.find("key", at)) != std::string::npos; ++at)
        if (at == 0 || data[at - 1] == '\n') --lines;
    const std::string text = "%HEADER%=%BEGIN%\nobjectclass=" + object_class +
                             "\nentrynum=" + std::to_string(entries) +
                             "\nattribquantity=" + std::to_string(lines) + "\n" + header +
                             "%HEADER%=%END%\n%DATA%=%BEGIN%\n" + data + "%DATA%=%END%\n";
    _QXmta_GRObjectRecord record;
    std::string error;
    EXPECT_TRUE(qx::transfer::gr::testing::ParseGRMessage(FromUtf8(text), u"3", &record, &error)) << error;
    return record;
}

std::vector<std::u16string> Values(const FakeDirectory::UpdateRecord& r, std::u16string_view attribute) {
    for (std::size_t i = 0; i < r.attributes.size(); ++i)
        if (r.attributes[i] == attribute) return r.values[i];
    return {};
}

bool Has(const FakeDirectory::UpdateRecord& r, std::u16string_view attribute) {
    for (const auto& a : r.attributes)
        if (a == attribute) return true;
    return false;
}

std::string AllEvents(const MonitoredRoot& root) {
    std::string all;
    for (const auto& e : root.Events()) all += e + "\n";
    return all;
}

TEST(GRSysInfo, AProfileWritesThePartnersNameSearchUnderItsOwnNamesAndDropsUnlistedLines) {
    MonitoredRoot root;
    FakeDirectory dir;
    FakeDirClient client(&dir);
    auto record = Record("SYSCUSTPROF", "custprofid=7\n",
                         "namesearch=1\nisadministrator=1\nbdcstmbxnum=900\nusermailboxpsswd=S3CRET\n");
    EXPECT_EQ(GRReplicateSysInfo(client, {}, {}, record, 0), 0u);
    ASSERT_EQ(dir.updates.size(), 1u);
    const auto& u = dir.updates[0];
    EXPECT_EQ(u.name, u"custprofid=7") << "the record's profile id, whatever the local one is";
    EXPECT_EQ(u.attributes, (std::vector<std::u16string>{u"grnamesearch", u"grbdcstmbxnum"}));
    EXPECT_EQ(u.flag, 1);
    const std::string events = AllEvents(root);
    EXPECT_NE(events.find("isadministrator"), std::string::npos) << "the dropped line is reported by name";
    EXPECT_EQ(events.find("S3CRET"), std::string::npos) << "never its value";
    EXPECT_NE(events.find("usermailboxpsswd"), std::string::npos);
}

TEST(GRSysInfo, EmailServersAreAddedUpdatedWhenNewerRejectedOtherwiseAndDeleted) {
    struct Case {
        const char* name;
        bool local;  // a local server at 192.0.2.9 (id 4, last modified 100)
        const char* operation;
        int modified;
        std::size_t adds, updates, deletes;
    } const kCases[] = {
        {"unknown server: added with a new id", false, "update", 50, 1, 0, 0},
        {"newer: updated", true, "update", 101, 0, 1, 0},
        {"same time: rejected, status 0", true, "update", 100, 0, 0, 0},
        {"older: rejected", true, "update", 99, 0, 0, 0},
        {"delete of a known server", true, "delete", 0, 0, 0, 1},
        {"delete of an unknown server: nothing", false, "delete", 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MonitoredRoot root;
        FakeDirectory dir;
        if (c.local)
            dir.Add({{u"objectclass", {u"EMAILSERVER"}},
                     {u"customerid", {u"1"}},
                     {u"emailsrvid", {u"4"}},
                     {u"emailsrvip", {u"192.0.2.9"}},
                     {u"emailsrvlasttimemodified", {u"100"}}});
        FakeDirClient client(&dir);
        const std::string header = std::string("emailsrvip=192.0.2.9\noperation=") + c.operation +
                                   "\nemailsrvlasttimemodified=" + std::to_string(c.modified) + "\n";
        auto record = Record("EMAILSERVER", header, "emailsrvip=192.0.2.9\nemailsrvport=25\nemailsrvid=77\n");
        EXPECT_EQ(GRReplicateEmailServer(client, {}, {}, record, 0), 0u);
        EXPECT_EQ(dir.adds.size(), c.adds);
        EXPECT_EQ(dir.updates.size(), c.updates);
        EXPECT_EQ(dir.deletes.size(), c.deletes);
        if (c.adds) {
            EXPECT_EQ(dir.adds[0].name, u"emailsrvid=-1");
            EXPECT_FALSE(Has(dir.adds[0], u"emailsrvid"))
                << "the partner's own id never reaches the directory";
        }
        if (c.updates) EXPECT_EQ(dir.updates[0].name, u"emailsrvid=4");
        if (c.deletes) EXPECT_EQ(dir.deletes[0], u"emailsrvid=4");
        if (std::string(c.name).find("rejected") != std::string::npos)
            EXPECT_NE(AllEvents(root).find("Update is rejected"), std::string::npos);
    }
}

TEST(GRSysInfo, FailedWritesGiveTheFamilyStatusAndAServerAddressCannotWidenTheSearch) {
    MonitoredRoot root;
    FakeDirectory dir;
    dir.add_status = 80;
    FakeDirClient client(&dir);
    auto record = Record("EMAILSERVER", "emailsrvip=*)(x=*\noperation=update\nemailsrvlasttimemodified=1\n",
                         "emailsrvport=25\n");
    EXPECT_EQ(GRReplicateEmailServer(client, {}, {}, record, 0), kGRSysInfoFailed);
    ASSERT_FALSE(dir.filters.empty());
    EXPECT_EQ(dir.filters[0], u"(&(objectclass=EMAILSERVER)(customerid=1)(emailsrvip=\\2a\\29\\28x=\\2a))");
    dir.delete_status = 80;
    dir.add_status = 0;
    dir.Add({{u"objectclass", {u"EMAILSERVER"}},
             {u"customerid", {u"1"}},
             {u"emailsrvid", {u"4"}},
             {u"emailsrvip", {u"192.0.2.9"}}});
    auto del = Record("EMAILSERVER", "emailsrvip=192.0.2.9\noperation=delete\n", "");
    EXPECT_EQ(GRReplicateEmailServer(client, {}, {}, del, 0), kGRServerDelFailed);
    auto other = Record("QUORVANEUSER", "", "givenname=A\n");
    EXPECT_EQ(GRReplicateSysInfo(client, {}, {}, other, 0), 0u) << "another class changes nothing";
    EXPECT_EQ(GRDeleteEmailServer(client, other), 0u);
}

TEST(GRUserObjects, AdminRightsOfThreeEntriesBecomeOneAttributeWithThreeValues) {
    MonitoredRoot root;
    FakeDirectory dir;
    FakeDirClient client(&dir);
    auto record =
        Record("QVMSPECIALUSER", "useroldmbox=4711\n", "qvmappid=11\nqvmappid=12\nqvmappid=13\n", 3);
    EXPECT_EQ(GRReplicateAdminRights(client, u"U1", u"17,x=1", record, 0), 0u);
    ASSERT_EQ(dir.updates.size(), 1u);
    EXPECT_EQ(dir.updates[0].name, u"specialuserid=17\\,x\\=1")
        << "the mailbox id is escaped in the entry name";
    EXPECT_EQ(dir.updates[0].attributes, std::vector<std::u16string>{u"qvmappid"});
    EXPECT_EQ(Values(dir.updates[0], u"qvmappid"), (std::vector<std::u16string>{u"11", u"12", u"13"}));
    dir.update_status = 50;
    EXPECT_EQ(GRReplicateAdminRights(client, u"U1", u"17", record, 0), kGRRightsFailed);
    auto none = Record("QVMSPECIALUSER", "", "", 0);
    dir.updates.clear();
    EXPECT_EQ(GRReplicateAdminRights(client, u"U1", u"17", none, 0), 0u);
    EXPECT_TRUE(dir.updates.empty()) << "no entries: nothing changes";
}

TEST(GRUserObjects, AForwardingRuleOfTypeOneForwardsToThisServersDomain) {
    struct Case {
        const char* name;
        std::string type, address;
        unsigned want;
        const char16_t* stored;  // null: nothing written
    } const kCases[] = {
        {"type 1: the local part at this server", "1", "ada@partner.example", 0, u"ada@local.example"},
        {"another type: as received", "2", "ada@partner.example", 0, u"ada@partner.example"},
        {"type 1 without @: refused", "1", "ada", kGRRuleFailed, nullptr},
        {"an address over 255 characters: refused", "2", std::string(250, 'a') + "@partner.example",
         kGRRuleFailed, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MonitoredRoot root;
        FakeDirectory dir;
        dir.Add({{u"objectclass", {u"NETWSRV"}},
                 {u"netwsrvid", {u"2"}},
                 {u"customerid", {u"1"}},
                 {u"netwsrvfqdn", {u"local.example"}}});
        FakeDirClient client(&dir);
        auto record = Record("MSGRULE", "useroldmbox=4711\n",
                             "msgruleenabled=1\nmsgrecipienttype=" + c.type +
                                 "\nmsgrecipientaddress=" + c.address + "\nmsgruleid=9\n");
        EXPECT_EQ(GRReplicateMFR(client, u"U1", u"17", record, 0), c.want);
        if (c.stored == nullptr) {
            EXPECT_TRUE(dir.adds.empty());
            continue;
        }
        ASSERT_EQ(dir.adds.size(), 1u);
        EXPECT_EQ(dir.adds[0].name, u"msgrulemailboxid=17");
        EXPECT_EQ(Values(dir.adds[0], u"msgrecipientaddress"), std::vector<std::u16string>{c.stored});
        EXPECT_EQ(Values(dir.adds[0], u"msgruleid"), std::vector<std::u16string>{u"-1"})
            << "the partner's rule id is dropped; the directory assigns one";
    }
}

TEST(GRUserObjects, AnAccountWhoseServerIsUnknownHereIsSkippedAndTheOthersAdded) {
    MonitoredRoot root;
    FakeDirectory dir;
    dir.Add({{u"objectclass", {u"EMAILSERVER"}},
             {u"customerid", {u"1"}},
             {u"emailsrvid", {u"4"}},
             {u"emailsrvip", {u"192.0.2.9"}}});
    FakeDirClient client(&dir);
    auto record = Record("EMAILACCOUNT", "useroldmbox=4711\n",
                         "customerid=1\nemailaccname=a\nemailaccpsswd=p1\nemailsrvip=192.0.2.9\n"
                         "customerid=1\nemailaccname=b\nemailaccpsswd=p2\nemailsrvip=198.51.100.1\n",
                         2);
    EXPECT_EQ(GRReplicateEAs(client, u"U1", u"17", record, 0), 0u);
    ASSERT_EQ(dir.adds.size(), 1u);
    const auto& a = dir.adds[0];
    EXPECT_EQ(a.name, u"emailid=-1");
    EXPECT_EQ(a.attributes, (std::vector<std::u16string>{u"emailaccname", u"emailaccpsswd", u"emailsrvid",
                                                         u"customerid", u"mailboxid"}));
    EXPECT_EQ(Values(a, u"emailsrvid"), std::vector<std::u16string>{u"4"});
    EXPECT_EQ(Values(a, u"mailboxid"), std::vector<std::u16string>{u"17"});
    dir.adds.clear();
    dir.add_status = 80;
    EXPECT_EQ(GRReplicateEAs(client, u"U1", u"17", record, 0), kGRAccountFailed);
    EXPECT_EQ(AllEvents(root).find("p1"), std::string::npos) << "a password never reaches a report";
}

TEST(GRError, TheReportNamesTheAttributeAndWithholdsSecretValues) {
    struct Case {
        CMTAError error;
        const char16_t* want;
    } const kCases[] = {
        {CMTAError(kGRNoCos, u"FindCosId", u"cosname", u"Gold"),
         u"Failed due to invalid attribute \"cosname\" with value \"Gold\""},
        {CMTAError(kGRBadValue, u"s", u"usermwidn", u""),
         u"Failed due to invalid attribute \"usermwidn\" with empty value"},
        {CMTAError(kGRBadValue, u"s", u"usermailboxpsswdsalt", u"5A17"),
         u"Failed due to invalid attribute \"usermailboxpsswdsalt\" with value withheld"},
        {CMTAError(kGRBadValue, u"s", u"key", u"A1B2"),
         u"Failed due to invalid attribute \"key\" with value withheld"},
        {CMTAError(kGRBadValue, u"s"), u"Failed"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ToUtf8(c.want));
        EXPECT_EQ(c.error.ReportText(u"Failed"), c.want);
    }
}

}  // namespace
}  // namespace qx::transfer::gr
