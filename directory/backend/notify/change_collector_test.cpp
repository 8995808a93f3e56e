#include "directory/backend/notify/change_collector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "directory/backend/notify/test_support.h"
#include "platform/dsk/qxdsk.h"
#include "platform/mta/qxmta.h"
#include "platform/ns/qxns.h"
#include "platform/om/kwom.h"
#include "platform/rpx/qxrpx.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "tests/support/temp_root.h"

namespace qx::notify {
namespace {

std::string EventLog(const qx::testing::TempRoot& root) {
    std::ifstream in(root.path() / "log" / "events.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Occurrences(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

class Collector : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CQXAdmJourNotify::BuildCategoryMap(); }
    void SetUp() override {
        QXldpTrace_SetConsole(0);
        QXmta_SetSink(&mta_);
        QXns_SetSink(&ns_);
        QXdsk_SetSink(&dsk_);
        QXrpx_SetSink(&rpx_);
        KWom_SetSink(&om_);
        CQXBeNotifyReporter::InitBroker();
        dir_.user_row = {{"TimeLastModified", u"T"}, {"UserTimestamp", u"0200000000000000"}};
    }
    void TearDown() override {
        QXmta_SetSink(nullptr);
        QXns_SetSink(nullptr);
        QXdsk_SetSink(nullptr);
        QXrpx_SetSink(nullptr);
        KWom_SetSink(nullptr);
        CQXBeNotifyReporter::UninitBroker();
    }
    // Runs one operation through the calling order of the handlers.
    void RunOperation(int operation, int class_index, NotifyAttributes* request,
                      const NotifyAttributes* naming, const NotifyAttributes* stored,
                      const std::vector<std::pair<std::string, std::u16string>>& journal_values = {}) {
        CQXAdmJourNotify c(operation, class_index, &proxy_, 0, &dir_);
        std::vector<std::string>* names = nullptr;
        ASSERT_EQ(c.Set(request, naming, stored, &names), 0);
        ASSERT_NE(names, nullptr);
        auto* mem = dynamic_cast<MemoryAttributes*>(request);
        for (const auto& n : *names)
            for (const auto& [k, v] : journal_values)
                if (k == n && mem) mem->Put(k, v);
        c.Notify(*pool_);
        ASSERT_TRUE(pool_->WaitQuiet(std::chrono::seconds(20)));
    }
    // Moves the clock over each retry pause the delivery waits for, checking
    // that nothing runs before its 10 s are over. Returns the pauses.
    int RunPauses() {
        int pauses = 0;
        for (int i = 0; i < 10 && pool_->waiting() > 0; ++i) {
            auto due = pool_->NextDue();
            EXPECT_TRUE(due && *due - clock_.Now() == kNotifyRetryPause);
            clock_.Advance(kNotifyRetryPause - std::chrono::milliseconds(1));
            EXPECT_TRUE(pool_->WaitQuiet(std::chrono::seconds(20)));
            EXPECT_EQ(pool_->waiting(), 1u) << "a retry ran before its time";
            clock_.Advance(std::chrono::milliseconds(1));
            EXPECT_TRUE(pool_->WaitQuiet(std::chrono::seconds(20)));
            ++pauses;
        }
        return pauses;
    }

    qx::testing::TempRoot root_;
    spool::RecordingSink mta_, ns_, dsk_, rpx_, om_;
    testing::FakeDirectory dir_;
    testing::FakeProxy proxy_;
    ManualNotifyClock clock_;
    std::unique_ptr<NotifierPool> pool_ = std::make_unique<NotifierPool>(&clock_);
};

TEST_F(Collector, CategoryTableAndConsumerRules) {
    struct Case {
        int class_index, operation, category;
        bool journal, ns, mta, sm, imap, reporter;
    } cases[] = {
        {23, kOpModify, 1, true, true, true, false, true, true},
        {26, kOpModify, 2, true, true, false, false, false, true},
        {67, kOpModify, 7, true, false, true, true, false, true},
        {51, kOpModify, 10, true, false, false, true, false, false},
        {98, kOpAdd, 19, true, false, true, false, false, false},
        {98, kOpDelete, 19, false, false, true, false, false, false},
        {93, kOpAdd, 18, false, false, false, false, false, true},
        {108, kOpAdd, 22, false, false, true, false, false, false},
        {116, kOpAdd, 21, true, false, false, false, false, false},
        {129, kOpAdd, 26, false, false, false, false, false, false},
        {2, kOpAdd, 0, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.class_index);
        CQXAdmJourNotify n(c.operation, c.class_index, nullptr, 0);
        EXPECT_EQ(n.category(), c.category);
        const auto& f = n.flags();
        EXPECT_EQ(f.journal, c.journal);
        EXPECT_EQ(f.ns, c.ns);
        EXPECT_EQ(f.mta, c.mta);
        EXPECT_EQ(f.sm, c.sm);
        EXPECT_EQ(f.imap, c.imap);
        EXPECT_EQ(f.reporter, c.reporter);
        EXPECT_EQ(f.any, c.ns || c.mta || c.sm || c.imap || c.reporter);
    }
}

TEST_F(Collector, ClassWithoutACategoryCreatesNothingAndStartsNothing) {
    for (int index : {2, 129, 130, 131}) {
        MemoryAttributes request;
        CQXAdmJourNotify c(kOpAdd, index, nullptr, 0, &dir_);
        std::vector<std::string>* names = nullptr;
        ASSERT_EQ(c.Set(&request, nullptr, nullptr, &names), 0);
        EXPECT_TRUE(names->empty());
        EXPECT_EQ(c.journal(), nullptr);
        EXPECT_EQ(c.mta(), nullptr);
        c.Notify(*pool_);
    }
    pool_->Close();
    EXPECT_TRUE(om_.calls().empty());
    EXPECT_TRUE(pool_->TakeKept().empty());
}

TEST_F(Collector, JournalExclusions) {
    struct Case {
        const char* name;
        int class_index, operation;
        MemoryAttributes request, stored;
        bool journal;
    };
    Case cases[] = {
        {"retry count only", 23, kOpModify, MemoryAttributes().Put("userrnretrycount", u"1"), {}, false},
        {"retry count and more",
         23,
         kOpModify,
         MemoryAttributes().Put("userrnretrycount", u"1").Put("title", u"x"),
         {},
         true},
        {"empty app id", 98, kOpModify, MemoryAttributes().Put("qvmappid", u""), {}, false},
        {"stored user type 8192", 23, kOpModify, MemoryAttributes().Put("title", u"x"),
         MemoryAttributes().Put("entrytype", u"8192"), false},
        {"new user type 8192", 23, kOpAdd, MemoryAttributes().Put("entrytype", u"8192"), {}, false},
        {"plain", 23, kOpModify, MemoryAttributes().Put("title", u"x"), {}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQXAdmJourNotify n(c.operation, c.class_index, nullptr, 0, &dir_);
        std::vector<std::string>* names = nullptr;
        ASSERT_EQ(n.Set(&c.request, nullptr, &c.stored, &names), 0);
        EXPECT_EQ(n.flags().journal, c.journal);
        EXPECT_NE(n.journal(), nullptr);  // created even when left out
    }
}

TEST_F(Collector, SetNSTextsNeedsANotificationServerNotifier) {
    MemoryAttributes request;
    CQXAdmJourNotify location(kOpModify, 67, nullptr, 0, &dir_);
    std::vector<std::string>* names = nullptr;
    ASSERT_EQ(location.Set(&request, nullptr, nullptr, &names), 0);
    EXPECT_EQ(location.SetNSTexts(u"a", u"b"), kNullValue);
    CQXAdmJourNotify vf(kOpModify, 126, nullptr, 0, &dir_);
    ASSERT_EQ(vf.Set(&request, nullptr, nullptr, &names), 0);
    EXPECT_EQ(vf.SetNSTexts(u"a", u"b"), 0);
}

TEST_F(Collector, ClassOfServiceChangeReachesJournalNotificationServerAndReporterInOrder) {
    MemoryAttributes request, naming;
    request.Put("cosdescr", u"Gold members");
    naming.Put("cosid", u"2");
    RunOperation(kOpModify, 26, &request, &naming, nullptr, {{"cosname", u"Gold"}});
    pool_->Close();
    ASSERT_EQ(om_.calls().size(), 1u);
    std::string rec = om_.calls()[0].Get("record");
    ASSERT_EQ(rec.size(), kJournalRecordBytes);
    EXPECT_EQ(static_cast<unsigned char>(rec[kJrObjectCode]), 102);
    EXPECT_EQ(static_cast<unsigned char>(rec[kJrAction]) | static_cast<unsigned char>(rec[kJrAction + 1])
                                                               << 8,
              1005);
    EXPECT_EQ(rec.substr(kJrData, 10), std::string("G\0o\0l\0d\0\0\0", 10));
    EXPECT_EQ(ns_.calls(), (std::vector<spool::Call>{{"QXns_COSProfileChg", {{"cosid", "2"}}}}));
    ASSERT_EQ(rpx_.calls().size(), 1u);
    EXPECT_EQ(rpx_.calls()[0].Get("changed"), "cosdescr#");  // the names of the request at Set
    EXPECT_TRUE(mta_.calls().empty());
    EXPECT_EQ(pool_->waiting(), 0u);
}

TEST_F(Collector, UserModifyReachesEveryConsumer) {
    MemoryAttributes request, naming, stored;
    request.Put("userlogonstatus", u"0");
    naming.Put("userid", u"00112233445566778899AABBCCDDEEFF");
    stored.Put("entrytype", u"8")
        .Put("locationid", u"3")
        .Put("usermailboxnum", u"4711")
        .Put("mailboxid", u"17")
        .Put("userid", u"00112233445566778899AABBCCDDEEFF")
        .Put("usernotinab", u"0")
        .Put("spokennamerecorded", u"0")
        .Put("userlogonstatus", u"1");
    RunOperation(kOpModify, 23, &request, &naming, &stored, {{"usermailboxnum", u"4711"}});
    pool_->Close();
    ASSERT_EQ(om_.calls().size(), 1u);
    std::string rec = om_.calls()[0].Get("record");
    EXPECT_EQ(static_cast<unsigned char>(rec[kJrAction]) | static_cast<unsigned char>(rec[kJrAction + 1])
                                                               << 8,
              10014);
    ASSERT_EQ(ns_.calls().size(), 1u);
    EXPECT_EQ(ns_.calls()[0].Get("deleted"), "0");
    ASSERT_EQ(dsk_.calls().size(), 1u);
    ASSERT_EQ(mta_.calls().size(), 1u);
    EXPECT_EQ(mta_.calls()[0].name, "QXmta_ulUpdateGrUser");
    EXPECT_NE(mta_.calls()[0].Get("message").find("existingentry=1\n"), std::string::npos);
    ASSERT_EQ(rpx_.calls().size(), 1u);
    EXPECT_EQ(rpx_.calls()[0].Get("objectid"), "0x00112233445566778899AABBCCDDEEFF");
}

TEST_F(Collector, FailuresAreRetriedTenSecondsApartAndSucceededConsumersAreNotCalledAgain) {
    MemoryAttributes request, naming;
    request.Put("netwsrvname", u"x");
    naming.Put("netwsrvid", u"2");
    mta_.FailNext(2, 5);
    RunOperation(kOpModify, 68, &request, &naming, nullptr, {{"netwsrvname", u"x"}});
    EXPECT_EQ(RunPauses(), 2);
    pool_->Close();
    EXPECT_EQ(rpx_.calls().size(), 1u);
    // Each attempt sends the network-database change; the third gets through and the GR restart follows.
    ASSERT_EQ(mta_.calls().size(), 4u);
    EXPECT_EQ(mta_.calls()[3].name, "QXmta_ulRestartGRSendThread");
    EXPECT_EQ(Occurrences(EventLog(root_), "event=36211"), 0);
}

TEST_F(Collector, AConsumerThatNeverSucceedsGetsOneEventWithItsLastCode) {
    MemoryAttributes request, naming;
    request.Put("timezoneindex", u"3");
    naming.Put("locationid", u"12");
    dir_.server_of_location[12] = 4;
    ns_.FailNext(0, 0);
    // Nobody listens for service-manager broadcasts in this root: the broadcast fails every time.
    RunOperation(kOpModify, 67, &request, &naming, nullptr, {{"locationname", u"Main"}});
    EXPECT_EQ(Occurrences(EventLog(root_), "event=36211"), 0) << "no event before the last pause";
    EXPECT_EQ(RunPauses(), 3);
    pool_->Close();
    std::string events = EventLog(root_);
    EXPECT_EQ(Occurrences(events, "event=36211"), 1) << events;
    EXPECT_NE(events.find("SM 60680"), std::string::npos) << events;
    ASSERT_EQ(mta_.calls().size(), 1u);  // delivered once, never repeated
    EXPECT_EQ(mta_.calls()[0].Get("code"), std::to_string(0x400));
    EXPECT_EQ(mta_.calls()[0].Get("netwsrvid"), "4");
    ASSERT_EQ(om_.calls().size(), 1u);  // the journal is written once, first
}

TEST_F(Collector, RolledBackOperationDeliversNothing) {
    {
        MemoryAttributes request, naming;
        naming.Put("cosid", u"2");
        CQXAdmJourNotify c(kOpModify, 26, nullptr, 0, &dir_);
        std::vector<std::string>* names = nullptr;
        ASSERT_EQ(c.Set(&request, &naming, nullptr, &names), 0);
    }
    pool_->Close();
    EXPECT_TRUE(om_.calls().empty());
    EXPECT_TRUE(ns_.calls().empty());
    EXPECT_TRUE(rpx_.calls().empty());
}

TEST_F(Collector, EmailServerDeleteGoesToThePartnerAndTheJournal) {
    MemoryAttributes request, stored;
    stored.Put("emailsrvip", u"192.0.2.1").Put("emailsrvfqdn", u"mx.example");
    RunOperation(kOpDelete, 31, &request, nullptr, &stored, {{"emailsrvfqdn", u"mx.example"}});
    pool_->Close();
    ASSERT_EQ(mta_.calls().size(), 1u);
    EXPECT_EQ(mta_.calls()[0].Get("command"), "544");
    EXPECT_NE(mta_.calls()[0].Get("message").find("operation=delete\n"), std::string::npos);
    ASSERT_EQ(om_.calls().size(), 1u);
    std::string rec = om_.calls()[0].Get("record");
    EXPECT_EQ(static_cast<unsigned char>(rec[kJrAction]) | static_cast<unsigned char>(rec[kJrAction + 1])
                                                               << 8,
              10018);
}

// A job that makes three steps 10 s apart, the way a failing delivery does.
class CountingJob : public NotifyJob {
  public:
    explicit CountingJob(std::atomic<int>* runs) : runs_(runs) {}
    std::optional<std::chrono::milliseconds> Run() override {
        ++*runs_;
        if (++steps_ < 3) return kNotifyRetryPause;
        return std::nullopt;
    }

  private:
    std::atomic<int>* runs_;
    int steps_ = 0;
};

// A job that records its runs.
class FlagJob : public NotifyJob {
  public:
    explicit FlagJob(std::atomic<int>* runs) : runs_(runs) {}
    std::optional<std::chrono::milliseconds> Run() override {
        ++*runs_;
        return std::nullopt;
    }

  private:
    std::atomic<int>* runs_;
};

TEST(NotifierPoolRetry, AWaitingRetryHoldsNoThreadAndRunsAtItsTime) {
    ManualNotifyClock clock;
    NotifierPool pool(&clock, 1);
    std::atomic<int> waiting_runs{0}, others{0};
    pool.Submit(std::make_unique<CountingJob>(&waiting_runs));
    ASSERT_TRUE(pool.WaitQuiet(std::chrono::seconds(20)));
    EXPECT_EQ(waiting_runs.load(), 1);
    // The one thread is free while the retry waits: later changes go out at once.
    for (int i = 0; i < 3; ++i) pool.Submit(std::make_unique<FlagJob>(&others));
    ASSERT_TRUE(pool.WaitQuiet(std::chrono::seconds(20)));
    EXPECT_EQ(others.load(), 3);
    EXPECT_EQ(waiting_runs.load(), 1);
    EXPECT_EQ(pool.waiting(), 1u);
    clock.Advance(std::chrono::milliseconds(9999));
    ASSERT_TRUE(pool.WaitQuiet(std::chrono::seconds(20)));
    EXPECT_EQ(waiting_runs.load(), 1);
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pool.WaitQuiet(std::chrono::seconds(20)));
    EXPECT_EQ(waiting_runs.load(), 2);
    clock.Advance(kNotifyRetryPause);
    ASSERT_TRUE(pool.WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(waiting_runs.load(), 3);
    EXPECT_FALSE(pool.NextDue().has_value());
}

TEST(NotifierPoolClose, CutsPausesShortDrainsAndKeepsWhatCameLate) {
    SteadyNotifyClock clock;
    std::atomic<int> runs{0};
    auto pool = std::make_unique<NotifierPool>(&clock, 2);
    for (int i = 0; i < 4; ++i) pool->Submit(std::make_unique<CountingJob>(&runs));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    pool->Close(std::chrono::milliseconds(5000));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));  // far below the 20 s the pauses would take
    EXPECT_EQ(runs.load(), 12);                // every queued job made all its steps
    pool->Submit(std::make_unique<CountingJob>(&runs));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), 12);  // nothing runs after Close
    auto kept = pool->TakeKept();
    ASSERT_EQ(kept.size(), 1u);
    NotifierPool next(&clock, 1);
    next.Submit(std::move(kept[0]));
    next.Close();
    EXPECT_EQ(runs.load(), 15);
}

TEST(NotifierPoolClose, JobsLeftAfterTheDrainLimitAreKeptNotDropped) {
    SteadyNotifyClock clock;
    std::atomic<int> runs{0};
    NotifierPool pool(&clock, 1);
    // A job that holds its worker past the drain limit.
    struct Slow : NotifyJob {
        std::optional<std::chrono::milliseconds> Run() override {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return std::nullopt;
        }
    };
    pool.Submit(std::make_unique<Slow>());
    for (int i = 0; i < 3; ++i) pool.Submit(std::make_unique<CountingJob>(&runs));
    pool.Close(std::chrono::milliseconds(50));
    auto kept = pool.TakeKept();
    EXPECT_EQ(kept.size() + static_cast<std::size_t>(runs.load() / 3), 3u);
    EXPECT_GE(kept.size(), 2u);
}

}  // namespace
}  // namespace qx::notify

namespace qx::notify {
namespace {

TEST(CollectorProduction, AUserDeleteReachesTheSpoolFoldersTheServicesRead) {
    qx::testing::TempRoot root;
    QXldpTrace_SetConsole(0);
    CQXAdmJourNotify::BuildCategoryMap();
    testing::FakeDirectory dir;
    ManualNotifyClock clock;
    NotifierPool pool(&clock);
    MemoryAttributes request, naming, stored;
    naming.Put("userid", u"00112233445566778899AABBCCDDEEFF");
    stored.Put("entrytype", u"8")
        .Put("locationid", u"3")
        .Put("usermailboxnum", u"4711")
        .Put("usernotinab", u"0");
    {
        CQXAdmJourNotify c(kOpDelete, 23, nullptr, 0, &dir);
        std::vector<std::string>* names = nullptr;
        ASSERT_EQ(c.Set(&request, &naming, &stored, &names), 0);
        request.Put("usermailboxnum", u"4711");
        c.Notify(pool);
    }
    ASSERT_TRUE(pool.WaitQuiet(std::chrono::seconds(20)));
    EXPECT_FALSE(pool.NextDue().has_value());  // nothing waits for a retry
    pool.Close();
    auto mta = spool::ReadSpool("mta", true);
    ASSERT_EQ(mta.size(), 2u);
    EXPECT_EQ(mta[0], (spool::Call{"QXmta_ulDelGrUser", {{"oldmailbox", "4711"}, {"oldlocation", "3"}}}));
    EXPECT_EQ(mta[1].name, "QXmta_ulDeleteRemoteUser");
    auto ns = spool::ReadSpool("ns", true);
    ASSERT_EQ(ns.size(), 1u);
    EXPECT_EQ(ns[0].Get("userid"), "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(ns[0].Get("deleted"), "1");
    EXPECT_EQ(spool::ReadSpool("dsk", true).size(), 1u);
    auto om = spool::ReadSpool("om", true);
    ASSERT_EQ(om.size(), 1u);
    EXPECT_EQ(om[0].Get("record").size(), kJournalRecordBytes);
}

}  // namespace
}  // namespace qx::notify
