// The partner's maintenance state, the disturb mode, the resource parameters
// and the number after a token, on the recording directory.
#include <gtest/gtest.h>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/apply/qxmta_gr_state.h"
#include "messaging/transfer/transfer_fixture.h"

namespace {

using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;

void Server(FakeDirectory* dir, const char16_t* id, const char16_t* type, const char16_t* maintenance) {
    dir->Add({{u"objectclass", {u"NETWSRV"}},
              {u"netwsrvid", {id}},
              {u"netwsrvtype", {type}},
              {u"maintenancestatus", {maintenance}}});
}

TEST(GRPartnerState, EachServerIsKnownByItsTypeWhateverTheOrder) {
    struct Case {
        const char* name;
        bool partner_first, with_local, with_partner;
        QXmta_tStatus want;
        std::int32_t first, second;  // -7: left as it was
    } const kCases[] = {
        {"local then partner", false, true, true, 0, 3, 9},
        {"partner returned first", true, true, true, 0, 3, 9},
        {"only this server", false, true, false, 0, 3, -7},
        {"only the partner", false, false, true, 0, -7, 9},
        {"no server", false, false, false, QXmta_eFAILED, -7, -7},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeDirectory dir;
        Server(&dir, u"3", u"1", u"77");  // a server of another type is never read
        if (c.partner_first && c.with_partner) Server(&dir, u"5", u"5", u"9");
        if (c.with_local) Server(&dir, u"2", u"0", u"3");
        if (!c.partner_first && c.with_partner) Server(&dir, u"5", u"5", u"9");
        FakeDirectoryScope scope(&dir);
        std::int32_t first = -7, second = -7;
        EXPECT_EQ(QXmta_GRPartnerGetMaintenance(&first, &second), c.want);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST(GRPartnerState, TheDisturbModeFollowsThePartnerAndStaysWhenItCannotBeRead) {
    FakeDirectory dir;
    FakeDirectoryScope scope(&dir);
    QXmta_SetDisturbMode(7);
    QXmta_InitDisturbMode();
    EXPECT_EQ(QXmta_GetDisturbMode(), 7u) << "no server entry: the mode is not changed";
    Server(&dir, u"2", u"0", u"1");
    QXmta_InitDisturbMode();
    EXPECT_EQ(QXmta_GetDisturbMode(), 1u) << "only this server: the partner's status stays 0";
    Server(&dir, u"5", u"5", u"2");
    QXmta_InitDisturbMode();
    EXPECT_EQ(QXmta_GetDisturbMode(), 0u) << "a partner in maintenance";
    dir.entries.back().attributes.back().second = {u"0"};
    QXmta_InitDisturbMode();
    EXPECT_EQ(QXmta_GetDisturbMode(), 1u);
    dir.connect_status = 81;
    QXmta_SetDisturbMode(4);
    QXmta_InitDisturbMode();
    EXPECT_EQ(QXmta_GetDisturbMode(), 4u);
    std::int32_t s = 0;
    EXPECT_EQ(QXmta_GRPartnerGetMaintenance(&s, nullptr), QXmta_eFAILED);
    QXmta_SetDisturbMode(1);
}

TEST(GRUserCounts, TheCountsComeFromResourceParameters401And472) {
    MonitoredRoot root;
    FakeDirectory dir;
    dir.Add({{u"objectclass", {u"RESPARAMETER"}},
             {u"paramid", {u"472"}},
             {u"currentvalue", {u"12"}},
             {u"limit", {u"500"}}});
    dir.Add({{u"objectclass", {u"RESPARAMETER"}},
             {u"paramid", {u"401"}},
             {u"currentvalue", {u"30"}},
             {u"limit", {u"1000"}}});
    FakeDirectoryScope scope(&dir);
    std::uint32_t limit = 9, current = 9;
    EXPECT_EQ(GetResParmValues(472, &limit, &current), 0u);
    EXPECT_EQ(limit, 500u);
    EXPECT_EQ(current, 12u);
    EXPECT_EQ(GetResParmValues(999, &limit, &current), 0u);
    EXPECT_EQ(limit, 0u) << "no entry: both outputs are 0";
    EXPECT_EQ(current, 0u);
    std::uint32_t gr = 0, local = 0;
    EXPECT_EQ(QXmta_GetNumberOfUsers(&gr, &local), 0u);
    EXPECT_EQ(gr, 12u);
    EXPECT_EQ(local, 30u);
    dir.search_status = 52;
    EXPECT_EQ(QXmta_GetNumberOfUsers(&gr, &local), 52u);
    EXPECT_NE(root.Events().back().find("Get number of GR users failed"), std::string::npos);
    dir.search_status = 0;
    dir.connect_status = 81;
    EXPECT_EQ(GetResParmValues(401, nullptr, &current), QXmta_eFAILED);
}

TEST(GRNumAfterPrefix, TheDigitsAfterTheTokenUpToTheNextHash) {
    struct Case {
        const char* text;
        const char* prefix;
        QXmta_tStatus want;
        std::uint32_t number;
    } const kCases[] = {
        {"_0001#MR123#CTg4", "#MR", 0, 123},
        {"#MR123", "#MR", 0, 123},
        {"#MR#x", "#MR", 0, 0},
        {"#MR12ab#", "#MR", 0, 12},
        {"#MR4294967295", "#MR", 0, 4294967295u},
        {"#MR4294967296", "#MR", QXmta_eFAILED, 0},
        {"#MR1234567890123456789", "#MR", QXmta_eFAILED, 0},  // 15 digits read, above 32 bits
        {"_0001#CTg4", "#MR", QXmta_eFAILED, 0},
    };
    MonitoredRoot root;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::uint32_t n = 0;
        EXPECT_EQ(GetNumAfterPrefix(c.text, c.prefix, &n), c.want);
        if (c.want == 0) EXPECT_EQ(n, c.number);
    }
    std::uint32_t n = 0;
    EXPECT_EQ(GetNumAfterPrefix(nullptr, "#MR", &n), QXmta_eBAD_ARGUMENT);
}

}  // namespace
