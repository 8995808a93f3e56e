/*
 * Exercises the process-wide GR cache: the first question makes an object whose worker thread
 * reads the addressing data, and until it is cleared that worker reads again after each rebuild.
 * The addressing data is built from the fixture's directory dir, so a test arranges dir first and
 * asks afterwards. The cache object, the process context, the update hook and the first-read wait
 * outlive a single question, so tests that change them mid-way reset them or put them back. Other
 * tests cover the access code and location lookups, damaged shared data, a rebuild by a forked
 * process and the stopping of the worker.
 */
#include "address/gr_config.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "address/address_fixture.h"
#include "address/nad/nad_load.h"
#include "platform/text/text.h"
#include "platform/win/named_event.h"

namespace {

using qx::address::NetCode;
using qx::address::testing::AddressTest;
using qx::address::testing::FakeNetworkDirectory;
using namespace std::chrono_literals;

class GRConfig : public AddressTest {
  protected:
    // The one SMTP code sits on location 20, which the partner server 2 serves. Without it the
    // partner counts as none, so tests that leave this call out start from "not configured".
    void PartnerHasSmtp() { dir.codes = {NetCode{u"20", u"9", kQXadd_CodeSmtp, 0}}; }
    // Makes the process's object and waits for its worker's first read.
    static void Settle() {
        // The argument true makes the object if there is none; the tests pass false where they
        // only want to look at it. A failed assertion here ends Settle alone, and the calling
        // helper still asks its question.
        QXadd_GRConfig* gr = QXadd_ProcessGRConfig(true);
        ASSERT_NE(gr, nullptr);
        ASSERT_TRUE(gr->WaitForFirstRead(60000));
    }
    std::pair<std::uint32_t, std::string> Partner() {
        Settle();
        // The 99 and the "x" are values no answer has, so a call that returned 0 without writing
        // its outs would show up instead of passing as "no partner".
        std::uint32_t id = 99;
        char16_t name[kQXadd_GRNameChars] = u"x";
        EXPECT_EQ(QXadd_GetGrPartnerInfo(nullptr, &id, name), 0u);
        return {id, qx::text::ToUtf8(name)};
    }
    int Configured() {
        Settle();
        // 7 is neither of the two answers, so an out that was never written cannot be taken for 0
        // or 1.
        std::uint32_t configured = 7;
        EXPECT_EQ(QXadd_IsGRConfigured(&configured), 0u);
        return static_cast<int>(configured);
    }
};

TEST_F(GRConfig, APartnerLocationWithAnSmtpRecordIsThePartner) {
    PartnerHasSmtp();
    EXPECT_EQ(Configured(), 1);
    EXPECT_EQ(Partner(), std::make_pair(2u, std::string("partner.example")));
    std::uint32_t id = 0;
    // The name is optional: with a null name the call still succeeds and delivers the id. The
    // single out of QXadd_IsGRConfigured is not optional and a null there is refused.
    EXPECT_EQ(QXadd_GetGrPartnerInfo(nullptr, &id, nullptr), 0u);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(QXadd_IsGRConfigured(nullptr), QXadd_eBAD_PARAMETER);
}

TEST_F(GRConfig, NoPartnerAnswersZeroAndTheTextZero) {
    struct Case {
        const char* what;
        void (*arrange)(FakeNetworkDirectory&);
    } cases[] = {
        {"no GR server", [](FakeNetworkDirectory& d) { d.general.grserverid = 0; }},
        {"partner without an SMTP record", [](FakeNetworkDirectory&) {}},
        {"partner serves no location",
         [](FakeNetworkDirectory& d) {
             // Index 1 is the partner's location. Its SMTP code moves to location 30, so the data
             // does hold an SMTP record, but none at a location of the partner, and the answer has
             // to stay 0.
             d.locations.erase(d.locations.begin() + 1);
             d.codes = {NetCode{u"30", u"9", kQXadd_CodeSmtp, 0}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case alters the shared directory, so the standard content is put back before the
        // next one is arranged.
        dir.Standard();
        c.arrange(dir);
        EXPECT_EQ(Configured(), 0);
        EXPECT_EQ(Partner(), std::make_pair(0u, std::string("0")));
        // Both resets are needed between cases: the cache object holds the last answer and the
        // process context holds the addressing data built from the last directory content.
        qx::address::testing::ResetGRConfig();
        qx::address::testing::ResetProcessContext();
    }
}

TEST_F(GRConfig, AFailedFirstReadAnswersNoPartnerAndIsReported) {
    // A read that fails still counts as ended: Settle's wait succeeds, the answer is 0, and the
    // cause is found only in the event log.
    dir.fail = true;
    EXPECT_EQ(Configured(), 0);
    EXPECT_NE(Events().find("UpdateGRConfigInfo - cannot open address module handle"), std::string::npos);
}

// A fresh object's first read runs on its worker; a question asked at once
// waits for it and gets the partner, never a "no partner" read ahead of it.
TEST_F(GRConfig, AFreshObjectAskedAtOnceAnswersWithThePartner) {
    PartnerHasSmtp();
    // The worker's thread counts up while the test thread sets the counter back, hence the atomic.
    std::atomic<int> updates{0};
    // The first read takes a while, as one that builds the addressing data does.
    qx::address::testing::SetGRUpdateHookForTest([&] {
        // Only the first update after the counter was zeroed is slowed; later ones pass at once.
        if (updates++ == 0) std::this_thread::sleep_for(150ms);
    });
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        // The object is dropped before each of the two questions, so each of them in turn is the
        // one that makes it and meets the unfinished read. The counter is zeroed after the reset,
        // so the slow update is the new object's first.
        qx::address::testing::ResetGRConfig();
        updates = 0;
        std::uint32_t configured = 7, id = 7;
        char16_t name[kQXadd_GRNameChars] = u"x";
        EXPECT_EQ(QXadd_IsGRConfigured(&configured), 0u);
        EXPECT_EQ(configured, 1u);
        qx::address::testing::ResetGRConfig();
        updates = 0;
        EXPECT_EQ(QXadd_GetGrPartnerInfo(nullptr, &id, name), 0u);
        EXPECT_EQ(id, 2u);
        EXPECT_EQ(qx::text::ToUtf8(name), "partner.example");
    }
    // The hook refers to the local counter, so the object with its worker goes first and the hook
    // is removed before the counter leaves scope.
    qx::address::testing::ResetGRConfig();
    qx::address::testing::SetGRUpdateHookForTest(nullptr);
}

// A first read that has not ended within the wait gives 55501 (reported) and
// leaves the outs alone; once it ends the answers are the data's.
TEST_F(GRConfig, AQuestionPastTheWaitForTheFirstReadFailsInsteadOfSayingNoPartner) {
    PartnerHasSmtp();
    qx::address::testing::SetGRFirstReadWaitForTest(50);
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    qx::address::testing::SetGRUpdateHookForTest([&] {
        std::unique_lock<std::mutex> lock(mu);
        // The worker stays in its first update until release is set. The 60 s limit keeps a test
        // that ends early from holding it for good, and once release is true later updates pass
        // straight through.
        cv.wait_for(lock, 60s, [&] { return release; });
    });
    std::uint32_t configured = 7, id = 7;
    char16_t name[kQXadd_GRNameChars] = u"x";
    EXPECT_EQ(QXadd_IsGRConfigured(&configured), QXadd_eFAILED);
    EXPECT_EQ(QXadd_GetGrPartnerInfo(nullptr, &id, name), QXadd_eFAILED);
    EXPECT_EQ(configured, 7u);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(qx::text::ToUtf8(name), "x");
    EXPECT_NE(Events().find("QXadd_IsGRConfigured - GR configuration not read yet"), std::string::npos);
    EXPECT_NE(Events().find("QXadd_GetGrPartnerInfo - GR configuration not read yet"), std::string::npos);
    {
        std::lock_guard<std::mutex> lock(mu);
        // Set under the mutex, so the worker cannot test the predicate, miss the change and then
        // sleep through the notification.
        release = true;
    }
    cv.notify_all();
    // The short wait is lifted before asking again: the worker has only just been let go and may
    // still be reading, and this question has to outwait it.
    qx::address::testing::SetGRFirstReadWaitForTest(0);
    EXPECT_EQ(QXadd_IsGRConfigured(&configured), 0u);
    EXPECT_EQ(configured, 1u);
    qx::address::testing::SetGRUpdateHookForTest(nullptr);
}

// The first read may build the addressing data, whose directory reads ask the
// GR question again on other threads (qxdirsrv's binds do): such a question
// waits a bounded time for the read it is part of and then fails (the binds
// go on without their logon notice), and the answers follow the data once the
// read has ended.
class NestingDirectory : public FakeNetworkDirectory {
  public:
    QXadd_tStatus GetLocationList(std::vector<qx::address::NetLocation>* out) override {
        if (!events.empty()) return FakeNetworkDirectory::GetLocationList(out);  // the load's later reads
        // A thread of its own, left behind should it hang (a future would wait for it).
        auto answer = std::make_shared<std::promise<bool>>();
        // The detached thread shares ownership of the promise, so it can still set its answer
        // after this call has given up waiting and returned.
        std::future<bool> nested = answer->get_future();
        std::thread([answer] {
            std::uint32_t configured = 7, id = 7;
            char16_t name[kQXadd_GRNameChars] = u"x";
            QXadd_tStatus rc = QXadd_IsGRConfigured(&configured);
            QXadd_tStatus rc2 = QXadd_GetGrPartnerInfo(nullptr, &id, name);
            // True only if both questions failed and neither touched its outs, which still hold
            // the 7, 7 and "x" they started with.
            answer->set_value(rc == QXadd_eFAILED && rc2 == QXadd_eFAILED && configured == 7 && id == 7 &&
                              std::u16string(name) == u"x");
        }).detach();
        // Generous: a nested question that waits for this read never answers.
        answered = nested.wait_for(60s) == std::future_status::ready && nested.get();
        events.push_back(answered ? "nested answered" : "nested hung");
        QXadd_tStatus rc = FakeNetworkDirectory::GetLocationList(out);
        events.push_back("locations read");
        return rc;
    }
    std::atomic<bool> answered{false};
    // Also serves as the mark of the first call: while it is empty, GetLocationList asks the
    // nested question. The reading thread fills it without a lock, so the test looks at it only
    // after the first read has ended.
    std::vector<std::string> events;
};

TEST_F(GRConfig, AQuestionInsideTheFirstReadFailsAfterItsWaitAndTheReadGoesOn) {
    // The two nested questions wait up to 100 ms each, about 200 ms together, far below the 60 s
    // the directory allows them.
    qx::address::testing::SetGRFirstReadWaitForTest(100);
    NestingDirectory nesting;
    nesting.Standard();
    nesting.codes = {NetCode{u"20", u"9", kQXadd_CodeSmtp, 0}};
    qx::address::SetNetworkDirectoryForTest(&nesting);
    std::uint32_t configured = 7;
    QXadd_GRConfig* gr = QXadd_ProcessGRConfig(true);  // its worker reads
    ASSERT_NE(gr, nullptr);
    // Longer than the 60 s the directory may spend on a hung nested question, so such a hang shows
    // as "nested hung" in the events and not as a failed wait here.
    ASSERT_TRUE(gr->WaitForFirstRead(120000));
    // The nested question came back before the read it was part of went on.
    EXPECT_EQ(nesting.events, (std::vector<std::string>{"nested answered", "locations read"}));
    // Once read, the answers are the data's.
    ASSERT_EQ(QXadd_IsGRConfigured(&configured), 0u);
    EXPECT_EQ(configured, 1u);
    EXPECT_EQ(Partner(), std::make_pair(2u, std::string("partner.example")));
    // The directory is a local of this test, so the worker and the context that may read from it
    // are dropped first, and the fixture's dir is back in place before it leaves scope.
    qx::address::testing::ResetGRConfig();
    qx::address::testing::ResetProcessContext();
    qx::address::SetNetworkDirectoryForTest(&dir);
    qx::address::testing::SetGRFirstReadWaitForTest(0);
}

// Clearing with no object succeeds and makes none; the read count of 0 shows that the directory
// was not asked either.
TEST_F(GRConfig, ClearingBeforeAnyQuestionMakesNothing) {
    EXPECT_EQ(QXadd_ClearGRConfigInfo(), 0u);
    EXPECT_EQ(QXadd_ProcessGRConfig(false), nullptr);
    EXPECT_EQ(dir.reads, 0);
}

TEST_F(GRConfig, TheCacheFollowsARebuildUntilItIsCleared) {
    EXPECT_EQ(Configured(), 0);
    ASSERT_TRUE(QXadd_ProcessGRConfig(false)->ThreadRunning());
    // The partner gets its SMTP code; a rebuild tells every process's cache.
    PartnerHasSmtp();
    QXadd_tHandle* h = nullptr;
    ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u);
    std::uint32_t mask = 1;
    ASSERT_EQ(QXadd_UpdateNetwkTable(h, &mask), 0u);
    int configured = 0;
    // The worker picks the rebuild up on its own thread, some time after the update call has
    // returned. The loop polls up to 300 times with 10 ms pauses, about 3 s, and ends at the first
    // 1.
    for (int n = 0; n < 300 && configured == 0; ++n) {
        configured = Configured();
        if (configured == 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(configured, 1);
    // Cleared: the thread ends, the values stay and no longer follow.
    EXPECT_EQ(QXadd_ClearGRConfigInfo(), 0u);
    EXPECT_FALSE(QXadd_ProcessGRConfig(false)->ThreadRunning());
    // The rebuilt data now has no partner, so a cache that still followed would turn to 0. The 1
    // below is the value kept from before the clearing.
    dir.general.grserverid = 0;
    ASSERT_EQ(QXadd_UpdateNetwkTable(h, &mask), 0u);
    EXPECT_EQ(Configured(), 1);
    QXadd_CloseHandle(&h);
}

// Each of the three locations gets its own access code, so a mix-up shows: 61 belongs to the local
// one, 62 to the partner's, and 63 must not appear.
TEST_F(GRConfig, AccessCodesOfTheLocalAndThePartnerLocations) {
    dir.locations[0].esnac = u"61";
    dir.locations[1].esnac = u"62";
    dir.locations[2].esnac = u"63";
    QXadd_tHandle* h = nullptr;
    ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u);
    char16_t local[kQXadd_EsnAcChars] = u"x", partner[kQXadd_EsnAcChars] = u"x";
    ASSERT_EQ(QXadd_GetLocalAndGrPartnerACs(h, local, partner), 0u);
    EXPECT_EQ(qx::text::ToUtf8(local), "61");
    EXPECT_EQ(qx::text::ToUtf8(partner), "62");
    EXPECT_EQ(QXadd_GetLocalAndGrPartnerACs(nullptr, local, partner), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_GetLocalAndGrPartnerACs(h, local, nullptr), QXadd_eBAD_PARAMETER);
    QXadd_CloseHandle(&h);
}

TEST_F(GRConfig, ALocationIdByTheCodeThatBeginsTheNumberElseThePartnersLocation) {
    dir.locations = {FakeNetworkDirectory::Location(1, u"12", 2), FakeNetworkDirectory::Location(2, u"20", 1),
                     FakeNetworkDirectory::Location(3, u"30", 2)};
    dir.locations[0].mbxmatchdns = dir.locations[1].mbxmatchdns = dir.locations[2].mbxmatchdns = 1;
    // An ESN number begins with the location's access code followed by its code, here 6 and 33, so
    // 633100 belongs to location 20. The CDP codes 4 and 5 are matched without such a lead.
    dir.locations[1].esnac = u"6";
    dir.codes = {NetCode{u"12", u"4", kQXadd_CodeCdp, 0}, NetCode{u"20", u"33", kQXadd_CodeEsn, 0},
                 NetCode{u"30", u"5", kQXadd_CodeCdp, 0}};
    struct Case {
        const char16_t* number;
        // 4100 begins with 4 and gives 12, and 5100 begins with 5 and gives 30. 7100 begins with
        // no code and falls back to the partner's location 20; 33 lacks the access code 6 and
        // gives 20 as well.
        const char* location;
    } cases[] = {{u"4100", "12"}, {u"633100", "20"}, {u"5100", "30"}, {u"7100", "20"}, {u"33", "20"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.number));
        char16_t id[kQXadd_LocationChars] = u"x";
        ASSERT_EQ(QXadd_GRGetLocationID(c.number, id), 0u);
        EXPECT_EQ(qx::text::ToUtf8(id), c.location);
    }
    char16_t id[kQXadd_LocationChars];
    EXPECT_EQ(QXadd_GRGetLocationID(u"", id), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_GRGetLocationID(nullptr, id), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_GRGetLocationID(u"1", nullptr), QXadd_eBAD_PARAMETER);
}

// All locations carry the code 1, so 999 matches none of them. With no partner to fall back on,
// the call still succeeds and writes the text "0".
TEST_F(GRConfig, WithoutAPartnerAnUnmatchedNumberGivesZero) {
    dir.general.grserverid = 0;
    for (auto& l : dir.locations) {
        l.dialplan = 2;
        l.mbxmatchdns = 1;
        dir.codes.push_back(NetCode{l.locationid, u"1", kQXadd_CodeCdp, 0});
    }
    char16_t id[kQXadd_LocationChars] = u"x";
    ASSERT_EQ(QXadd_GRGetLocationID(u"999", id), 0u);
    EXPECT_EQ(qx::text::ToUtf8(id), "0");
}

TEST_F(GRConfig, ADamagedLocationFolderNeverLeadsAReaderOutsideIt) {
    PartnerHasSmtp();
    struct Case {
        const char* name;
        void (*damage)(QXadd_tFolderHeader* h, QXadd_tLocationRec* partner);
        // The expected answer: 1 where the partner's row is still found despite the wrong row
        // total, 0 where the damage makes the reader find no usable partner.
        int want;
    } cases[] = {
        {"rows beyond the segment",
         [](QXadd_tFolderHeader* h, QXadd_tLocationRec*) { h->TotalRows = 0xFFFFFFFFu; }, 1},
        {"more free rows than rows", [](QXadd_tFolderHeader* h, QXadd_tLocationRec*) { h->FreeRowCount = 7; },
         0},
        {"SMTP record beyond its folder",
         [](QXadd_tFolderHeader*, QXadd_tLocationRec* partner) { partner->SMTPLocIndex = 60000; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache object must be made after the damage, because its first read is what meets the
        // damaged folder. OpenHandle only builds the data, and Configured() below makes the
        // object.
        qx::address::testing::ResetGRConfig();
        qx::address::testing::ResetProcessContext();
        QXadd_tHandle* h = nullptr;
        ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u);
        const QXadd_tSegmentDesc& loc = h->context->segments[kQXadd_LocInfo];
        auto* header = reinterpret_cast<QXadd_tFolderHeader*>(loc.address());
        // The rows begin 16 bytes into the segment; one record further on is row 1, the partner's.
        // The assertion below confirms that before anything is damaged.
        auto* partner =
            reinterpret_cast<QXadd_tLocationRec*>(loc.address() + 16 + sizeof(QXadd_tLocationRec));
        ASSERT_EQ(partner->IsLocal, kQXadd_GrPartner);
        c.damage(header, partner);
        EXPECT_EQ(Configured(), c.want);
        char16_t id[kQXadd_LocationChars];
        // Only the result code is checked: the lookup has to walk the damaged folder and come
        // back, whichever location it names.
        EXPECT_EQ(QXadd_GRGetLocationID(u"1", id), 0u);
        QXadd_CloseHandle(&h);
    }
}

TEST_F(GRConfig, ARebuildInAnotherProcessReachesThisProcesssCache) {
    EXPECT_EQ(Configured(), 0);
    // The child gets its own copy of dir, so the SMTP code it adds is unknown to the parent's
    // directory. The parent can learn of the partner only through the shared addressing data.
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        // Another process of the machine, which learns of the partner's SMTP code and rebuilds.
        PartnerHasSmtp();
        std::unique_ptr<QXadd_tNADContext> other;
        // _exit leaves at once, without running the exit handlers and the test framework's
        // teardown inherited from the parent.
        if (QXadd_OpenContext(&other) != 0 || RebuildNAD(other.get(), 1, 1) != 0) ::_exit(1);
        std::this_thread::sleep_for(1500ms);  // its segments live as long as it maps them
        ::_exit(0);
    }
    ASSERT_GT(kid, 0);
    int configured = 0;
    // Up to 150 polls with 10 ms pauses, about 1.5 s, which is as long as the child keeps its
    // segments mapped.
    for (int n = 0; n < 150 && configured == 0; ++n) {
        configured = Configured();
        if (configured == 0) std::this_thread::sleep_for(10ms);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(configured, 1);
    EXPECT_EQ(Partner(), std::make_pair(2u, std::string("partner.example")));
}

TEST_F(GRConfig, ACallerUnderTheReadLockFindsThePartnerWithoutTheCacheObject) {
    PartnerHasSmtp();
    QXadd_tHandle* h = nullptr;
    ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u);
    qx::address::NadToken t;
    ASSERT_EQ(EnterNAD(h->context, kQXadd_LockRead, 1, &t), 0u);
    std::uint32_t id = 0;
    std::u16string name;
    // Reads the partner straight from the context while this thread holds the read lock, so no
    // worker and no first-read wait come into play.
    QXadd_FindGrPartner(h->context, &id, &name);
    EXPECT_EQ(LeaveNAD(h->context, kQXadd_LockRead, 1, t), 0u);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(qx::text::ToUtf8(name), "partner.example");
    EXPECT_EQ(QXadd_ProcessGRConfig(false), nullptr);  // nothing made under the lock
    // A partner without an SMTP record counts as none.
    dir.codes.clear();
    std::uint32_t mask = 1;
    ASSERT_EQ(QXadd_UpdateNetwkTable(h, &mask), 0u);
    ASSERT_EQ(EnterNAD(h->context, kQXadd_LockRead, 1, &t), 0u);
    // Finding none overwrites both outs: the id 2 and the name from the first lookup become 0 and
    // "0".
    QXadd_FindGrPartner(h->context, &id, &name);
    EXPECT_EQ(LeaveNAD(h->context, kQXadd_LockRead, 1, t), 0u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(qx::text::ToUtf8(name), "0");
    EXPECT_EQ(QXadd_ProcessGRConfig(false), nullptr);
    QXadd_CloseHandle(&h);
}

// A worker held inside an update past the stop's wait is reported, never
// killed, and the stop returns once the update ends.
TEST_F(GRConfig, AStopWaitsForAWorkerHeldInsideAnUpdateAfterReportingIt) {
    PartnerHasSmtp();
    EXPECT_EQ(Configured(), 1);  // the object and its worker
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, release = false;
    qx::address::testing::SetGRUpdateHookForTest([&] {
        std::unique_lock<std::mutex> lock(mu);
        entered = true;
        cv.notify_all();
        // No time limit here: the worker stays inside the update until the releaser thread lets it
        // go.
        cv.wait(lock, [&] { return release; });
    });
    // The worker's update event, opened by name as a manual-reset event that starts unset if it is
    // new. Setting it sends the worker into an update and so into the hook.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kQXadd_ReadEventName);
    ASSERT_NE(event, nullptr);
    SetEvent(event);
    {
        std::unique_lock<std::mutex> lock(mu);
        // The stop may begin only once the worker is known to be inside the hook; otherwise it
        // could end the thread before the update started.
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return entered; }));
    }
    std::atomic<bool> reported{false}, stopped{false};
    // A thread of its own, because the clearing call below blocks until the worker ends. It looks
    // for the report up to 1200 times, 50 ms apart, about 60 s, and then releases in any case, so
    // a missing report fails the test without hanging it.
    std::thread releaser([&] {
        // Releases the worker only after the stop has reported it.
        for (int i = 0; i < 1200 && Events().find("thread did not end in time") == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);
        reported = Events().find("thread did not end in time") != std::string::npos;
        // The worker is still held at this point, so the stop cannot have returned yet.
        EXPECT_FALSE(stopped.load());
        std::lock_guard<std::mutex> lock(mu);
        release = true;
        cv.notify_all();
    });
    EXPECT_EQ(QXadd_ClearGRConfigInfo(), 0u);
    stopped = true;
    releaser.join();
    EXPECT_TRUE(reported.load());
    EXPECT_FALSE(QXadd_ProcessGRConfig(false)->ThreadRunning());
    qx::address::testing::SetGRUpdateHookForTest(nullptr);
    // A manual-reset event stays set until it is reset, and a later worker waiting on it would
    // update again at once.
    ResetEvent(event);
    CloseHandle(event);
}

}  // namespace
