// The process-wide comparison result: the disabled paths at creation, the
// comparison of two records, the rows handed to callers and the instance's life.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/transfer/gr/gr_test_fixture.h"
#include "messaging/transfer/gr/qxmta_gr_compare.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/text/text.h"

namespace {

using namespace qx::transfer::gr::testing;
using qx::text::FromUtf8;
using qx::text::ToUtf8;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;

struct Row {
    std::string group, label, local, partner;
    std::uint32_t severity;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "[" << r.group << " | " << r.label << " | " << r.local << " | " << r.partner << " | "
              << r.severity << "]";
}

// A local record: one value per name.
_QXmta_UserAttributes Local(std::vector<std::pair<std::u16string, std::u16string>> settings) {
    _QXmta_UserAttributes r;
    for (auto& [n, v] : settings) {
        r.attribNames.push_back(n);
        r.attribValues.push_back(v);
    }
    r.ulAttribQuantity = static_cast<std::uint32_t>(r.attribNames.size());
    return r;
}

// A partner record as the conversion library builds it: each value followed by the end mark.
_QXmta_UserAttributes Partner(std::vector<std::pair<std::u16string, std::u16string>> settings) {
    _QXmta_UserAttributes r;
    for (auto& [n, v] : settings) {
        r.attribNames.push_back(n);
        r.attribValues.push_back(v);
        r.attribValues.push_back(u"%EndAttrib%");
    }
    r.ulAttribQuantity = static_cast<std::uint32_t>(r.attribNames.size());
    return r;
}

class Comparison : public ::testing::Test {
  protected:
    void SetUp() override { FillSettingsDirectory(&dir_); }
    void TearDown() override {
        if (auto* i = QXmta_GRComparisonResult::GetInstance()) i->Stop();
    }

    QXmta_GRComparisonResult* Fresh() {
        FakeDirectoryScope scope(&dir_);
        if (auto* i = QXmta_GRComparisonResult::GetInstance()) i->Stop();
        return QXmta_GRComparisonResult::GetInstance();
    }

    static std::vector<Row> Rows(QXmta_GRComparisonResult* r, std::int32_t* count_out = nullptr) {
        std::int32_t count = 0;
        _QXmta_GRComparisonInfo* rows = nullptr;
        EXPECT_EQ(r->GetComparisonResult(&count, &rows, true), 0u);
        if (count_out) *count_out = count;
        std::vector<Row> out;
        for (std::int32_t i = 0; i < count; ++i)
            out.push_back({rows[i].szGroup, rows[i].szLabel, rows[i].szLocalValue, rows[i].szPartnerValue,
                           rows[i].ulSeverity});
        ::operator delete(rows);
        return out;
    }

    MonitoredRoot root_;
    FakeDirectory dir_;
};

TEST_F(Comparison, NoResultBeforeAComparisonWhenEveryPathIsOn) {
    QXmta_GRComparisonResult* r = Fresh();
    ASSERT_NE(r, nullptr);
    std::int32_t count = 7;
    _QXmta_GRComparisonInfo* rows = reinterpret_cast<_QXmta_GRComparisonInfo*>(0x1);
    EXPECT_EQ(r->GetComparisonResult(&count, &rows, true), 0u);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(rows, reinterpret_cast<_QXmta_GRComparisonInfo*>(0x1)) << "nothing allocated";
    ASSERT_GE(dir_.filters.size(), 4u);
    EXPECT_EQ(ToUtf8(dir_.filters[0]), "(&(objectclass=NETWDELIVPROFILE)(netwdelivprofid=1))");
    EXPECT_EQ(ToUtf8(dir_.filters[2]), "(&(objectclass=NETWSRV)(netwsrvtype=0)(customerid=1))");
    EXPECT_EQ(ToUtf8(dir_.filters[3]), "(&(objectclass=NETWSRV)(netwsrvtype=5)(customerid=1))");
}

TEST_F(Comparison, DisabledPathsAreFindingsAtCreation) {
    const std::string partner =
        "Comparison diagnostic is unable to get data from the GR partner because this option is disabled on "
        "the "
        "local Quorvane.";
    struct Case {
        const char* name;
        std::vector<std::tuple<std::u16string, std::u16string, std::u16string>>
            off;  // class, key value, attribute
        std::vector<Row> rows;
    } const cases[] = {
        {"outgoing SMTP off",
         {{u"NETWDELIVPROFILE", u"1", u"smtpoutenabled"}},
         {{"Message Delivery Configuration",
           "SMTP/VPIM: Outgoing SMTP/VPIM (Must be enabled on both partners)", "Disabled", partner, 2}}},
        {"sending and accepting off",
         {{u"NETWSRV", u"2", u"msgtransfer"}, {u"NETWSRV", u"7", u"rcvmsgflag"}},
         {{"Message Network Configuration: GR Server Properties", "Send Messages to all other Servers",
           "Disabled", partner, 2},
          {"Message Network Configuration: Local  Server Properties",
           "Accept incoming SMTP/VPIM messages from GR partner", "Disabled", partner, 2}}},
        {"incoming SMTP off",
         {{u"NETWDELIVPROFILE", u"1", u"smtpinenabled"}},
         {{"Message Delivery Configuration",
           "SMTP/VPIM: Incoming SMTP/VPIM (Must be enabled on both partners)", "Disabled", partner, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDirectory dir;
        FillSettingsDirectory(&dir);
        for (const auto& [cls, key, attribute] : c.off)
            SetValue(&dir, cls, cls == u"NETWSRV" ? u"netwsrvid" : u"netwdelivprofid", key, attribute, u"0");
        dir_ = dir;
        QXmta_GRComparisonResult* r = Fresh();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Rows(r), c.rows);
    }
}

TEST_F(Comparison, FindingsOfTwoRecords) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::u16string, std::u16string>> local, partner;
        std::vector<Row> rows;
    } const cases[] = {
        {"equal values give no row", {{u"amispfx", u"8"}}, {{u"amispfx", u"8"}}, {}},
        {"differing values give one",
         {{u"amispfx", u"8"}},
         {{u"amispfx", u"9"}},
         {{"Message Delivery Configuration", "AMIS: Open AMIS Compose Prefix", "8", "9", 0}}},
        {"Yes on both sides gives none", {{u"smtpinenabled", u"Yes"}}, {{u"smtpinenabled", u"Yes"}}, {}},
        {"Yes against No gives one",
         {{u"smtpinenabled", u"Yes"}},
         {{u"smtpinenabled", u"No"}},
         {{"Message Delivery Configuration",
           "SMTP/VPIM: Incoming SMTP/VPIM (Must be enabled on both partners)", "Yes", "No", 2}}},
        {"voice forms off on both sides gives none",
         {{u"Gold,cosvfrespaccess", u"No"}},
         {{u"Gold,cosvfrespaccess", u"No"}},
         {}},
        {"voice forms on anywhere gives one",
         {{u"Gold,cosvfrespaccess", u"Yes"}},
         {{u"Gold,cosvfrespaccess", u"Yes"}},
         {{"Mailbox Class: Gold",
           "Desktop and Web Messaging Configuration: Allow access to Voice Forms responses(Not supported on "
           "the GR "
           "systems)",
           "Yes", "Yes", 3}}},
        {"only on the partner",
         {},
         {{u"dfltpsswdpfx", u"12"}},
         {{"Security Administration", "Passwords: Prefix", "Not configured", "12", 0}}},
        {"only here",
         {{u"dfltpsswdpfx", u"12"}},
         {},
         {{"Security Administration", "Passwords: Prefix", "12", "Not configured", 0}}},
        {"a channel count of 0 is severe",
         {{u"413,currentvalue", u"0"}},
         {{u"413,currentvalue", u"24"}},
         {{"Config Wizard Settings", "Number of Voice Channels", "0", "24", 1}}},
        {"other channel counts keep the default",
         {{u"414,currentvalue", u"2"}},
         {{u"414,currentvalue", u"4"}},
         {{"Config Wizard Settings", "Number of Fax Channels", "2", "4", 0}}},
        {"clocks 200 s apart agree", {{u"System Time", u"1000000"}}, {{u"System Time", u"1000200"}}, {}},
        {"clocks 300 s apart agree", {{u"System Time", u"1000300"}}, {{u"System Time", u"1000000"}}, {}},
        {"clocks 1000 s apart differ",
         {{u"System Time", u"1000000"}},
         {{u"System Time", u"1001000"}},
         {{"System Time", "System Time", "1000000", "1001000", 0}}},
        {"clocks 1800 s apart keep the default",
         {{u"System Time", u"1001800"}},
         {{u"System Time", u"1000000"}},
         {{"System Time", "System Time", "1001800", "1000000", 0}}},
        {"clocks 2000 s apart are severe",
         {{u"System Time", u"1000000"}},
         {{u"System Time", u"1002000"}},
         {{"System Time", "System Time", "1000000", "1002000", 1}}},
        {"a partner clock that is no number is a severe finding",
         {{u"System Time", u"1000000"}, {u"amispfx", u"8"}},
         {{u"System Time", u"noon"}, {u"amispfx", u"9"}},
         {{"System Time", "System Time", "1000000", "noon", 1},
          {"Message Delivery Configuration", "AMIS: Open AMIS Compose Prefix", "8", "9", 0}}},
        {"an unknown setting",
         {{u"Gold,cosnewthing", u"1"}},
         {{u"Gold,cosnewthing", u"2"}},
         {{"Unknown", "Gold,cosnewthing", "1", "2", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXmta_GRComparisonResult* r = Fresh();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->CompareSettings(Local(c.local), Partner(c.partner)), 0u);
        std::int32_t count = -2;
        EXPECT_EQ(Rows(r, &count), c.rows);
        EXPECT_EQ(count, static_cast<std::int32_t>(c.rows.size()))
            << "a comparison is a result, even without rows";
    }
}

TEST_F(Comparison, ServerSettingsOfThePartnerAreSwapped) {
    QXmta_GRComparisonResult* r = Fresh();
    ASSERT_NE(r, nullptr);
    r->CompareSettings(Local({{u"Local,netwbdcstsend", u"Yes"},
                              {u"Remote,netwbdcstsend", u"No"},
                              {u"Local,rcvmsgflag", u"Yes"}}),
                       Partner({{u"Local,netwbdcstsend", u"No"},
                                {u"Remote,netwbdcstsend", u"Yes"},
                                {u"Local,rcvmsgflag", u"Yes"}}));
    EXPECT_EQ(Rows(r), std::vector<Row>{}) << "the partner's Local is our Remote and back; rcvmsgflag stays";

    r->CompareSettings(
        Local({{u"Local,netwsrvfqdn", u"a.example"}, {u"Remote,netwsrvfqdn", u"b.example"}}),
        Partner({{u"Local,netwsrvfqdn", u"b.example"}, {u"Remote,netwsrvfqdn", u"c.example"}}));
    EXPECT_EQ(Rows(r), (std::vector<Row>{{"Message Network Configuration: Local  Server Properties",
                                          "Server FQDN", "a.example", "c.example", 2}}));
}

TEST_F(Comparison, RecordsAreReadUpToTheirCounts) {
    QXmta_GRComparisonResult* r = Fresh();
    ASSERT_NE(r, nullptr);
    _QXmta_UserAttributes local = Local({{u"amispfx", u"8"}, {u"amissan", u"1"}});
    local.ulAttribQuantity = 1;
    _QXmta_UserAttributes partner = Partner({{u"amispfx", u"8"}});
    partner.attribNames.push_back(u"smtppfx");  // no value behind it
    partner.ulAttribQuantity = 2;
    local.attribNames.push_back(u"amispfx");  // a repeated name keeps its first value
    local.attribValues.push_back(u"9");
    local.ulAttribQuantity = 3;
    EXPECT_EQ(r->CompareSettings(local, partner), 0u);
    EXPECT_EQ(Rows(r),
              (std::vector<Row>{{"Message Delivery Configuration", "AMIS: Local AMIS System Access Number",
                                 "1", "Not configured", 0}}));
}

TEST_F(Comparison, WithoutWantingRowsOnlyTheCountComes) {
    QXmta_GRComparisonResult* r = Fresh();
    ASSERT_NE(r, nullptr);
    r->CompareSettings(Local({{u"amispfx", u"8"}}), Partner({{u"amispfx", u"9"}}));
    std::int32_t count = 0;
    _QXmta_GRComparisonInfo* rows = reinterpret_cast<_QXmta_GRComparisonInfo*>(0x1);
    EXPECT_EQ(r->GetComparisonResult(&count, &rows, false), 0u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(rows, reinterpret_cast<_QXmta_GRComparisonInfo*>(0x1));
    EXPECT_EQ(r->GetComparisonResult(nullptr, &rows, false), 54151u);
    EXPECT_EQ(r->GetComparisonResult(&count, nullptr, true), 54151u);
}

TEST_F(Comparison, RowsReadByAnotherLibraryAgree) {
    QXmta_GRComparisonResult* r = Fresh();
    ASSERT_NE(r, nullptr);
    std::u16string long_value = std::u16string(254, u'x') + u"\u00e9\u00e9";
    r->CompareSettings(Local({{u"Gold,cosname", u"Gr\u00fcn \u20ac"}, {u"amispfx", long_value}}),
                       Partner({{u"Gold,cosname", u"\u65e5\u672c"}, {u"amispfx", u"1"}}));
    std::int32_t count = 0;
    _QXmta_GRComparisonInfo* rows = nullptr;
    ASSERT_EQ(r->GetComparisonResult(&count, &rows, true), 0u);
    ASSERT_EQ(count, 2);
    std::string path = (root_.path() / "rows.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(rows), count * sizeof(_QXmta_GRComparisonInfo));
    }
    std::string expected;
    for (std::int32_t i = 0; i < count; ++i)
        expected += std::string(rows[i].szGroup) + "\t" + rows[i].szLabel + "\t" + rows[i].szLocalValue +
                    "\t" + rows[i].szPartnerValue + "\t" + std::to_string(rows[i].ulSeverity) + "\n";
    ::operator delete(rows);
    std::string command = "/usr/bin/python3 " QX_SOURCE_DIR "/messaging/transfer/gr/rows_layout.py " + path;
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string got;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) got.append(buffer, n);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(got, expected);
    // The cut value: 254 x and one of the two e-acutes, never half of one.
    EXPECT_NE(got.find("\t" + std::string(254, 'x') + "\t1\t0\n"), std::string::npos) << got;
    EXPECT_NE(
        got.find(
            "Mailbox Class: Gold\tMailbox: ClassName\tGr\xc3\xbcn \xe2\x82\xac\t\xe6\x97\xa5\xe6\x9c\xac\t1"),
        std::string::npos)
        << got;
}

TEST_F(Comparison, OneInstanceAtATimeAcrossThreads) {
    FakeDirectoryScope scope(&dir_);
    std::atomic<int> nulls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                QXmta_GRComparisonResult* r = QXmta_GRComparisonResult::GetInstance();
                if (r == nullptr) {
                    ++nulls;
                    continue;
                }
                if (i % 5 == 0) r->Stop();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(nulls.load(), 0);
    QXmta_GRComparisonResult* a = QXmta_GRComparisonResult::GetInstance();
    EXPECT_EQ(QXmta_GRComparisonResult::GetInstance(), a) << "one instance until it is stopped";
}

TEST_F(Comparison, AFailedCreationIsRetriedByTheNextCall) {
    FakeDirectoryScope scope(&dir_);
    if (auto* i = QXmta_GRComparisonResult::GetInstance()) i->Stop();
    ASSERT_TRUE(root_.Events().empty());
    dir_.search_status = 51;
    EXPECT_EQ(QXmta_GRComparisonResult::GetInstance(), nullptr);
    auto events = root_.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("LDAP Search failed, rc=51, QXmta_GRComparisonResult::IsSettingsEnabled("
                             "(&(objectclass=NETWDELIVPROFILE)(netwdelivprofid=1)))"),
              std::string::npos)
        << events[0];
    dir_.search_status = 0;
    QXmta_GRComparisonResult* r = QXmta_GRComparisonResult::GetInstance();
    ASSERT_NE(r, nullptr);
    std::int32_t count = 0;
    EXPECT_EQ(r->GetComparisonResult(&count, nullptr, false), 0u);
    EXPECT_EQ(count, -1);
}

TEST_F(Comparison, CopiesCarryTheRows) {
    QXmta_GRComparisonResult* r = Fresh();
    ASSERT_NE(r, nullptr);
    r->CompareSettings(Local({{u"amispfx", u"8"}}), Partner({{u"amispfx", u"9"}}));
    QXmta_GRComparisonResult copy(*r);
    std::int32_t count = 0;
    EXPECT_EQ(copy.GetComparisonResult(&count, nullptr, false), 0u);
    EXPECT_EQ(count, 1);
}

}  // namespace
