// Recipient expansion of whole messages on the recording store, the address
// stand-in and the recording directory: the stored lists, the job list, the
// header mark, the AppData tokens and the return codes, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <algorithm>
#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/notify/qxmta_expand.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/routing_fakes.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace {

using qx::transfer::DirEntry;
using qx::transfer::testing::FakeAddresses;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::FakeMsgLibrary;
using qx::transfer::testing::MonitoredRoot;
using Message = FakeMsgLibrary::Message;
using Names = std::vector<std::u16string>;
using Jobs = std::vector<std::pair<std::uint32_t, std::u16string>>;

constexpr char16_t kFolder[] = u"f\\out";

// The transfer agent around one expansion.
class ExpandTest : public ::testing::Test {
  public:
    void SetUp() override {
        net_.locations[u"1"] = {true, 1, 0, u""};
        net_.locations[u"2"] = {true, 1, 0, u""};
        net_.locations[u"5"] = {false, 5, 2, u""};
        net_.locations[u"6"] = {false, 6, 4, u"six.example"};
        net_.locations[u"7"] = {false, 7, 1, u""};
        qx::transfer::SetAddressServices(&net_);
        qx::transfer::SetMsgLibrary(&store_);
        SetLargeRule(u"0", u"5");
    }
    void TearDown() override {
        qx::transfer::SetAddressServices(nullptr);
        qx::transfer::SetMsgLibrary(nullptr);
        EXPECT_EQ(net_.live_lists, 0);
        EXPECT_EQ(store_.open_handles, 0);
    }
    void SetLargeRule(const std::u16string& enabled, const std::u16string& limit) {
        dir_.entries.clear();
        qx::transfer::testing::AddLocalServer(dir_);
        dir_.Add({{u"objectclass", {u"SYSCUSTPROF"}},
                  {u"custprofid", {u"1"}},
                  {u"largeaddrasbdcstenabled", {enabled}},
                  {u"largeaddrlimit", {limit}}});
    }
    Message& Msg() {
        store_ = FakeMsgLibrary();
        Message& m = store_.Add(kFolder, u"msg1");
        return m;
    }
    // Runs the expansion on msg1 as the agent does; the outs land in out_.
    std::uint32_t Run(std::uint32_t tags, std::uint32_t check_user = 0) {
        QXmsg_tFolderEnv env{};
        QXmsg_tFolderHandle* folder = nullptr;
        QXmsg_tMessageHandle* message = nullptr;
        const int saved = store_.fail_nth;
        store_.fail_nth = 0;
        EXPECT_EQ(store_.OpenFolder(kFolder, &env, &folder), 0);
        EXPECT_EQ(store_.OpenMessage(folder, u"msg1", 0, &message), 0);
        store_.fail_nth = saved;
        store_.counted = 0;
        std::memset(&job_, 0, sizeof job_);
        std::memcpy(job_.name, u"msg1", 10);
        std::memcpy(job_.sender, sender_.c_str(), (sender_.size() + 1) * 2);
        job_.tags = tags;
        QXmta_tList* jobs = nullptr;
        QXmta_ulListCreate(&jobs, sizeof(QXmta_tJobDest), 0, 0);
        out_ = Outs{};
        out_.bcast = out_.local = out_.loc_bcast = out_.net_bcast = out_.gr_bcast = 7;
        std::uint32_t rc = QXmta_ulExpandRecipients(
            nullptr, 0, &message, 1, &job_, jobs, check_user, 0, 0, &out_.bcast, &out_.local, &out_.loc_bcast,
            &out_.net_bcast, &out_.gr_bcast, &out_.local_count, &out_.digits);
        store_.fail_nth = 0;
        jobs_.clear();
        for (void* p = QXmta_pvListGetFirst(jobs); p != nullptr; p = QXmta_pvListGetNext(p)) {
            const auto* j = static_cast<const QXmta_tJobDest*>(p);
            jobs_.emplace_back(j->method, j->destination);
        }
        QXmta_vListDestroy(&jobs);
        store_.CloseMessage(&message, 1);
        store_.CloseFolder(&folder);
        return rc;
    }
    Message& Stored() { return store_.folders[kFolder][u"msg1"]; }
    // The stored list of "kind" without the components ("|k" and others).
    Names Bases(std::uint32_t kind) {
        Names out;
        auto it = Stored().lists.find(kind);
        if (it == Stored().lists.end()) return out;
        for (const auto& a : it->second) out.push_back(a.substr(0, a.find(u'|')));
        return out;
    }
    std::string AppData() { return FakeMsgLibrary::AppText(Stored().header.appData); }

    struct Outs {
        std::uint32_t bcast = 0, local = 0, loc_bcast = 0, net_bcast = 0, gr_bcast = 0, local_count = 0,
                      digits = 0;
    } out_;
    MonitoredRoot root_;
    FakeAddresses net_;
    FakeMsgLibrary store_;
    FakeDirectory dir_;
    FakeDirectoryScope dir_scope_{&dir_};
    QXmta_tMsgJob job_{};
    Jobs jobs_;
    std::u16string sender_ = u"m1@1";
};

TEST_F(ExpandTest, TheNormalPassWritesTheListsTheJobsAndTheMark) {
    struct Case {
        const char* what;
        Names to, cc, bcc;
        std::uint32_t tags;
        std::uint32_t rc;
        Names local, remote;
        Jobs jobs;
        std::uint32_t spare2;
    } cases[] = {
        {"local and remote recipients",
         {u"m100@1", u"m1@5", u"m2@6"},
         {u"m101@1"},
         {},
         0,
         0,
         {u"m100@1", u"m101@1"},
         // The local users stand in the remote list too, as the routing's partner copies.
         {u"m100@1", u"m1@5", u"m2@6", u"m101@1"},
         {{4, u"5"}, {8, u"six.example"}},
         1},
        {"auto-forwarded: only BCC is delivered",
         {u"m100@1"},
         {u"m1@5"},
         {u"m101@1", u"m2@7"},
         0x2000000,
         0,
         {u"m101@1"},
         // The routing's remote list is kept; only the BCC destinations are jobs.
         {u"m100@1", u"m1@5", u"m101@1", u"m2@7"},
         {{6, u"7"}},
         0},
        {"auto-forwarded without BCC", {u"m100@1"}, {u"m1@5"}, {}, 0x2000000, 54168, {}, {}, {}, 0},
        {"only an undefined location", {u"m1@99"}, {}, {}, 0, 54166, {}, {}, {}, 1},
        {"nothing at all", {}, {}, {}, 0, 54168, {}, {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Message& m = Msg();
        if (!c.to.empty()) m.lists[0] = c.to;
        if (!c.cc.empty()) m.lists[1] = c.cc;
        if (!c.bcc.empty()) m.lists[7] = c.bcc;
        EXPECT_EQ(Run(c.tags), c.rc);
        EXPECT_EQ(Bases(4), c.local);
        EXPECT_EQ(Bases(5), c.remote);
        EXPECT_EQ(jobs_, c.jobs);
        const std::uint32_t spare2 = Stored().header.submitValue;  // a copy: the record is packed
        EXPECT_EQ(spare2, c.spare2);
        EXPECT_EQ(Stored().mode, 2);  // quick-write mode
        EXPECT_EQ(out_.loc_bcast, 0u);
        if (c.rc == 0) {
            EXPECT_EQ(out_.local_count, c.local.size());
            EXPECT_EQ(out_.local, c.local.empty() ? 0u : 1u);
        }
    }
    bool reported = false;
    for (const std::string& e : root_.Events())
        reported = reported || e.find("QXmsg_GetAddressList -No BCC for AutoFwd") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(ExpandTest, TheRecoveryPassRebuildsTheJobListAndChangesNothing) {
    Message& m = Msg();
    m.header.submitValue = 1;
    m.lists[4] = {u"m100@1|k1", u"o100@1|k1"};
    m.lists[5] = {u"m1@5|k1", u"m3@5|k2", u"m2@6|k1"};
    m.lists[0] = {u"m999@1"};
    const Message before = m;
    EXPECT_EQ(Run(0), 0u);
    EXPECT_EQ(jobs_, (Jobs{{4, u"5"}, {8, u"six.example"}}));
    EXPECT_EQ(Stored().lists, before.lists);
    EXPECT_EQ(Stored().mode, 0);
    EXPECT_EQ(out_.local, 1u);
    EXPECT_EQ(out_.loc_bcast, 1u);
    EXPECT_EQ(out_.bcast, 0u);
}

TEST_F(ExpandTest, ArchiveMessagesTakeTheArchiveDestinationWhenItIsSet) {
    net_.smtp_addresses[u"archive@example.com"] = u"m500@1";
    for (bool set : {false, true}) {
        SCOPED_TRACE(set);
        if (set) {
            ASSERT_TRUE(qx::reg::SetString(u"HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXMTA", u"ArchiveDestination",
                                           u"archive@example.com")
                            .ok());
        }
        Message& m = Msg();
        m.lists[0] = {u"m100@1"};
        m.lists[7] = {u"m101@1"};
        EXPECT_EQ(Run(0x4000000), 0u);
        EXPECT_EQ(Bases(4), set ? Names{u"m500@1"} : Names{u"m101@1"});
        EXPECT_EQ(Bases(7), set ? Names{u"m500@1"} : Names{u"m101@1"});
    }
}

TEST_F(ExpandTest, ManyRecipientsMakeABroadcastFromTheLimitOn) {
    struct Case {
        std::u16string enabled, limit;
        Names to;
        bool broadcast;
    } cases[] = {
        {u"1", u"5", {u"m100@1", u"m101@1", u"m102@1", u"m1@5", u"m2@6"}, true},
        {u"1", u"5", {u"m100@1", u"m101@1", u"m102@1", u"m103@1"}, false},
        {u"0", u"5", {u"m100@1", u"m101@1", u"m102@1", u"m1@5", u"m2@6"}, false},
        {u"1", u"1", {u"m100@1"}, true},
    };
    for (const Case& c : cases) {
        SetLargeRule(c.enabled, c.limit);
        Message& m = Msg();
        m.lists[0] = c.to;
        EXPECT_EQ(Run(0), 0u);
        EXPECT_EQ((Stored().client_tags & 0x200) != 0, c.broadcast);
        EXPECT_EQ((job_.tags & 0x200) != 0, c.broadcast);
    }
    // EN recipients (protocol 2) beside a BCC list are refused.
    Message& en = Msg();
    en.lists[0] = {u"m1@5"};
    en.lists[7] = {u"m100@1"};
    EXPECT_EQ(Run(0), 54169u);
    // The rule cannot be read: the expansion fails.
    dir_.entries.clear();
    Message& m = Msg();
    m.lists[0] = {u"m100@1"};
    EXPECT_EQ(Run(0), 54154u);
}

TEST_F(ExpandTest, InvalidOnlyMessagesAndTheCheckUserMode) {
    struct Case {
        const char* what;
        Names to;
        std::uint32_t tags, check_user, rc;
        Names local, invalid;
    } cases[] = {
        {"status 33 on every invalid address",
         {u"m1@99|x33", u"m2@98|x33"},
         0,
         0,
         54170,
         {},
         {u"m1@99", u"m2@98"}},
        {"mixed statuses", {u"m1@99|x33", u"m2@98|x28"}, 0, 0, 54166, {}, {u"m1@99", u"m2@98"}},
        {"incoming, check-user mode, no check-user bit", {u"m100@1"}, 0x10000, 1, 54166, {}, {u"m100@1"}},
        {"incoming, check-user mode with the bit", {u"m100@1"}, 0x80010000u, 1, 54168, {}, {}},
        {"incoming without check-user mode", {u"m100@1"}, 0x10000, 0, 0, {u"m100@1"}, {}},
    };
    sender_ = u"m7@5";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Message& m = Msg();
        m.lists[0] = c.to;
        EXPECT_EQ(Run(c.tags, c.check_user), c.rc);
        EXPECT_EQ(Bases(4), c.local);
        EXPECT_EQ(Bases(11), c.invalid);
    }
}

TEST_F(ExpandTest, TheGRIdentityAndThePartnerCopy) {
    net_.gr_configured = 1;
    struct Case {
        const char* what;
        std::u16string subject;
        std::string app;
        std::uint32_t partner;
        bool gi;
        std::vector<std::string> kept;
        bool dnr;
    } cases[] = {
        {"SysMsg gets no identity", u"SysMsg", "", 0, false, {}, false},
        {"markers are kept", u"hello", "#MRs#MbR#XX", 0, true, {"#MRs", "#MbR"}, false},
        {"an identity is not made twice", u"hello", "#GIabc#MR", 0, true, {"#GIabc#MR"}, false},
        {"the partner copy adds #DNR and #TR", u"hello", "#MbRs", 2, true, {"#MbRs", "#DNR", "#TR"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        net_.partner_id = c.partner;
        net_.partner_name = c.partner != 0 ? u"partner.example" : u"";
        Message& m = Msg();
        m.lists[0] = {u"m100@1", u"m101@1"};  // two partner copies ask for the partner's job
        std::memcpy(m.header.subject, c.subject.c_str(), (c.subject.size() + 1) * 2);
        std::memcpy(m.header.appData, c.app.data(), c.app.size());
        m.header.appDataLength = static_cast<std::uint8_t>(c.app.size());
        m.header.msgId = QXmsg_tMsgId{0x1234, 0xAB};
        EXPECT_EQ(Run(0), 0u);
        const std::string app = AppData();
        EXPECT_EQ(app.find("#GI") != std::string::npos, c.gi) << app;
        if (c.gi && c.app.find("#GI") == std::string::npos) {
            const std::size_t at = app.find("#GI");
            EXPECT_EQ(app.substr(at + 3 + 36, 1).find_first_of("#"), c.kept.empty() ? std::string::npos : 0u)
                << app;
        }
        EXPECT_EQ(app.find("#XX"), std::string::npos);
        for (const std::string& k : c.kept) EXPECT_NE(app.find(k), std::string::npos) << k << " in " << app;
        if (c.dnr) {
            EXPECT_EQ(app.rfind("#0#0#0_000000AB00001234", 0), 0u) << app;
            EXPECT_NE(std::find(jobs_.begin(), jobs_.end(), Jobs::value_type{8, u"partner.example"}),
                      jobs_.end());
        } else {
            EXPECT_EQ(app.find("#DNR"), std::string::npos);
        }
    }
}

TEST_F(ExpandTest, EveryStoreFailureLeavesNothingOpen) {
    auto prepare = [&] {
        Message& m = Msg();
        m.lists[0] = {u"m100@1", u"m2@6"};
        m.lists[1] = {u"m101@1"};
        m.lists[7] = {u"m102@1"};
    };
    net_.gr_configured = 1;
    prepare();
    store_.fail_nth = 1 << 30;
    ASSERT_EQ(Run(0), 0u);
    const int calls = store_.counted;
    ASSERT_GT(calls, 5);
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        prepare();
        store_.fail_nth = n;
        const std::uint32_t rc = Run(0);
        EXPECT_EQ(net_.live_lists, 0);
        EXPECT_EQ(store_.open_handles, 0);
        // Marked expanded only when the lists were all stored.
        if (Stored().header.submitValue == 1) {
            EXPECT_EQ(Bases(4), (Names{u"m100@1", u"m101@1", u"m102@1"}));
        }
        (void)rc;
    }
}

}  // namespace
