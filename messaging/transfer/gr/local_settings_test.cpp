// The collection of this server's settings over the recording directory client.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "messaging/transfer/gr/gr_local_settings.h"
#include "messaging/transfer/gr/gr_test_fixture.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/text/text.h"

namespace {

using namespace qx::transfer::gr;
using namespace qx::transfer::gr::testing;
using qx::text::ToUtf8;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;

class Collection : public ::testing::Test {
  protected:
    void SetUp() override {
        FillSettingsDirectory(&dir_);
        SetSystemTimeForTesting(&FixedClock);
    }
    void TearDown() override { SetSystemTimeForTesting(nullptr); }

    std::vector<std::pair<std::string, std::string>> Pairs(const _QXmta_UserAttributes& r) {
        std::vector<std::pair<std::string, std::string>> out;
        for (std::size_t i = 0; i < r.attribNames.size(); ++i)
            out.emplace_back(ToUtf8(r.attribNames[i]), ToUtf8(r.attribValues[i]));
        return out;
    }

    MonitoredRoot root_;
    FakeDirectory dir_;
};

TEST_F(Collection, GathersEverySettingInOrderTranslated) {
    FakeDirectoryScope scope(&dir_);
    _QXmta_UserAttributes record;
    ASSERT_EQ(QXmta_CollectLocalServerSettings(&record), 0u);
    std::vector<std::pair<std::string, std::string>> want = {
        {"Gold (A*),cosname", "Gold (A*)"},
        {"Gold (A*),cosmsgarchivalcap", "No"},
        {"Gold (A*),cosstoragelimit", "10,20"},
        {"Gold (A*),cosmsgfiltertag", "newest first"},
        {"Gold (A*),coslangforca", "System Primary Language"},
        {"Gold (A*),cosdnurpl", "Local calls"},
        {"Basic,cosname", "Basic"},
        {"Basic,cosvmstyle", "Quorvane Menu Interface Messaging"},
        {"amispfx", "8"},
        {"smtpinenabled", "Yes"},
        {"smtpoutenabled", "Yes"},
        {"Local,msgtransfer", "Yes"},
        {"Local,netwbdcstsend", "Yes"},
        {"Local,netwsrvfqdn", "local.example"},
        {"Remote,msgtransfer", "No"},
        {"Remote,netwsrvfqdn", "partner.example"},
        {"351,dialplan", "ESN supported"},
        {"351,timezoneindex", "America/New_York"},
        {"351,smtpcode", "351"},
        {"352,dialplan", "CDP supported"},
        {"352,timezoneindex", "Unknown Zone ID"},
        {"352,smtpcode", "352"},
        {"dfltpsswdpfx", "12"},
        {"minpsswdlen", "6"},
        {"413,currentvalue", "24"},
        {"414,currentvalue", "0"},
        {"412,currentvalue", "2"},
        {"atsptnid", "4"},
        {"primaryvoicelang", "English"},
        {"secondaryvoicelang", "Deutsch"},
        {"System Time", "1700000000"},
    };
    EXPECT_EQ(Pairs(record), want);
    EXPECT_EQ(record.ulAttribQuantity, want.size());
    EXPECT_EQ(record.ulEntryNum, 0u);
    EXPECT_EQ(record.szObjectClass[0], u'\0');
    EXPECT_EQ(record.attribValues.size(), record.attribNames.size());

    // Names read from the directory reach the filters escaped.
    std::vector<std::string> filters;
    for (const auto& f : dir_.filters) filters.push_back(ToUtf8(f));
    EXPECT_NE(std::find(filters.begin(), filters.end(),
                        "(&(objectclass=CLASSOFSERVICE)(cosname=Gold \\28A\\2a\\29))"),
              filters.end());
    EXPECT_NE(
        std::find(filters.begin(), filters.end(), "(&(objectclass=NETWSRV)(netwsrvid=7)(customerid=*))"),
        filters.end());
    EXPECT_NE(std::find(filters.begin(), filters.end(), "(&(objectclass=NETWLOCATION)(smtpcode=352))"),
              filters.end());
}

TEST_F(Collection, FailuresLeaveTheRecordAndReportTheStep) {
    struct Case {
        const char* name;
        void (*breakage)(FakeDirectory*);
        unsigned status;
        const char* fault;
    } const cases[] = {
        {"no switch channel", [](FakeDirectory* d) { RemoveClass(d, u"ATSPTN"); }, 54166,
         "No Multimedia channels configured, rc=54166, "
         "QXmta_LocalServerSettings::CollectNumberOfMMChannels()"},
        {"no mailbox class", [](FakeDirectory* d) { RemoveClass(d, u"CLASSOFSERVICE"); }, 54166,
         "Cannot find any mailbox class, rc=54166, QXmta_LocalServerSettings::GetMailBoxClasses()"},
        {"no location", [](FakeDirectory* d) { RemoveClass(d, u"NETWLOCATION"); }, 54166,
         "no configured locations, rc=54166, QXmta_LocalServerSettings::GetLocations()"},
        {"no partner server",
         [](FakeDirectory* d) { SetValue(d, u"NETWSRV", u"netwsrvid", u"7", u"netwsrvtype", u"4"); }, 5909,
         "LDAP GetValue failed, rc=5909, "
         "QXmta_LocalServerSettings::GetServerID((&(objectclass=NETWSRV)(netwsrvtype=5)))"},
        {"a failed search", [](FakeDirectory* d) { d->search_status = 51; }, 51,
         "LDAP Search failed, rc=51, "
         "QXmta_LocalServerSettings::GetServerID((&(objectclass=NETWSRV)(netwsrvtype=0)))"},
        {"no connection", [](FakeDirectory* d) { d->connect_status = 91; }, 91,
         "could not connect to LDAP, rc=91, QXmta_LocalServerSettings::GetServerID("},
        {"a sorting order that is no number",
         [](FakeDirectory* d) {
             SetValue(d, u"CLASSOFSERVICE", u"cosname", u"Basic", u"cosmsgfiltertag", u"x");
         },
         54166, "QXmta_CollectLocalServerSettings, rc=54166, unknown exception caught"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitoredRoot root;
        FakeDirectory dir;
        FillSettingsDirectory(&dir);
        c.breakage(&dir);
        FakeDirectoryScope scope(&dir);
        _QXmta_UserAttributes record;
        record.attribNames = {u"kept"};
        record.attribValues = {u"as it was"};
        record.ulAttribQuantity = 1;
        EXPECT_EQ(QXmta_CollectLocalServerSettings(&record), c.status);
        EXPECT_EQ(record.attribNames, std::vector<std::u16string>{u"kept"});
        EXPECT_EQ(record.ulAttribQuantity, 1u);
        auto events = root.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].find(c.fault), std::string::npos) << events[0];
    }
}

TEST_F(Collection, NoClientMeansNoConnection) {
    qx::transfer::SetDirClientFactory([]() -> std::unique_ptr<qx::transfer::DirClient> { return nullptr; });
    _QXmta_UserAttributes record;
    EXPECT_EQ(QXmta_CollectLocalServerSettings(&record), 5901u);
    EXPECT_EQ(QXmta_CollectLocalServerSettings(nullptr), 54151u);
    qx::transfer::SetDirClientFactory(nullptr);
}

TEST(SettingsRecord, CopiesNameCountsAndLists) {
    _QXmta_UserAttributes a;
    std::u16string name = u"objectclass";
    std::copy(name.begin(), name.end(), a.szObjectClass);
    a.ulAttribQuantity = 2;
    a.ulEntryNum = 3;
    a.attribNames = {u"x", u"y"};
    a.attribValues = {u"1", u"%EndAttrib%", u"2", u"%EndAttrib%"};
    _QXmta_UserAttributes b(a);
    _QXmta_UserAttributes c;
    c = a;
    for (const _QXmta_UserAttributes* r : {&b, &c}) {
        EXPECT_EQ(std::u16string(r->szObjectClass), name);
        EXPECT_EQ(r->ulAttribQuantity, 2u);
        EXPECT_EQ(r->ulEntryNum, 3u);
        EXPECT_EQ(r->attribNames, a.attribNames);
        EXPECT_EQ(r->attribValues, a.attribValues);
    }
    const auto& same = c;  // a self-assignment keeps the attributes
    c = same;
    EXPECT_EQ(c.attribNames, a.attribNames);
}

}  // namespace
