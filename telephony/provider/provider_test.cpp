#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win/shared_memory.h"
#include "telephony/event_ss.h"
#include "telephony/provider/provider_test_util.h"

namespace {

using namespace kwtl_test;
using Strings = std::vector<std::string>;

TEST_F(ProviderFixture, StartsInOrderWithLinkIdsFromOneAndStopsInReverse) {
    ASSERT_EQ(Start({2, 3}), (std::pair<LONG, LONG>{0, 0}));
    EXPECT_EQ(enumerated, 6u);  // 2 + 3 + the control link's one
    EXPECT_EQ(journal.Get(), (Strings{"EventSSBegin", "TimerSSBegin", "TrkSSBegin 3 1", "ToneSSBegin 6",
                                      "SmdiInit 0", "InitializeCaps", "PcmLink 1 100 2 smdi",
                                      "PcmLink 2 102 3 none", "CtrlLink 3 105 1"}));
    CProvider* p = KWtl_GetProvider();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetLink(0), nullptr);
    EXPECT_EQ(p->GetLink(1)->GetLinkId(), 1u);
    EXPECT_EQ(p->GetLink(3)->GetLinkId(), 3u);
    EXPECT_EQ(p->GetLink(4), nullptr);
    EXPECT_EQ(p->GetLine(99), nullptr);
    EXPECT_EQ(p->GetLine(102)->GetLineId(), 102u);  // the first line of link 2
    EXPECT_EQ(p->GetLine(105)->GetLineId(), 105u);
    EXPECT_EQ(p->GetLine(106), nullptr);
    p->SetLine(106, p->GetLine(100));  // outside the table: ignored
    EXPECT_EQ(p->GetLine(106), nullptr);
    DWORD count = 0, base = 0;
    p->GetConfigData(&count, &base);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(base, 100u);
    const std::string log = ReadFile(root.path() / "log" / "events.log");
    EXPECT_NE(log.find("KWtl.tsp starting: Number of Links=3 Number Of Smdi=1 Number Of Lines=6 IDBase=100"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("KWtl.tsp started"), std::string::npos);

    journal.Clear();
    EXPECT_EQ(TSPI_providerShutdown(kTAPI_VERSION_2_0, 5), 0);
    EXPECT_EQ(KWtl_GetProvider(), nullptr);
    // The event thread goes first, so no record reaches a link while it is destroyed.
    EXPECT_EQ(journal.Get(), (Strings{"EventSSEnd", "~Link 1", "~Link 2", "~Link 3", "SmdiShutdown 0",
                                      "ToneSSEnd", "TrkSSEnd", "TimerSSEnd"}));
    EXPECT_NE(ReadFile(root.path() / "log" / "events.log").find("KWtl.tsp stopped"), std::string::npos);
    EXPECT_EQ(KWtl_CDb::GetNumLinks(), 0u);  // the configuration is released
}

TEST_F(ProviderFixture, ASubsystemThatFailsStopsThoseBeforeItAndLeavesNoProvider) {
    const struct {
        const char* fail;
        Strings ends;
        const char* entry;
    } cases[] = {
        {"EventSS", {}, "Rc=2 (System error)"},
        {"TimerSS", {"EventSSEnd"}, "Rc=2(System error)"},
        {"TrkSS", {"TimerSSEnd", "EventSSEnd"}, "Rc=2(System error)"},
        {"ToneSS", {"TrkSSEnd", "TimerSSEnd", "EventSSEnd"}, "Rc=2(System error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        qx::testing::TempRoot r;
        dir.entries.clear();
        journal.Clear();
        parts->fail = c.fail;
        testing::internal::CaptureStdout();
        auto [e, i] = Start({1});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(e, 0);
        EXPECT_EQ(i, LINEERR_OPERATIONFAILED);
        EXPECT_EQ(KWtl_GetProvider(), nullptr);
        EXPECT_EQ(out, "Provider Init Failed. Rc=2\n");
        Strings ends;
        for (const auto& s : journal.Get()) {
            if (s.find("End") != std::string::npos) ends.push_back(s);
        }
        EXPECT_EQ(ends, c.ends);  // each once, in reverse order
        EXPECT_NE(ReadFile(r.path() / "log" / "events.log").find(c.entry), std::string::npos);
    }
}

TEST_F(ProviderFixture, AnSmdiLinkThatFailsIsLeftOutAndTheProviderStillStarts) {
    parts->smdi_rc = 2;
    ASSERT_EQ(Start({1, 1}), (std::pair<LONG, LONG>{0, 0}));
    const Strings got = journal.Get();
    EXPECT_NE(std::find(got.begin(), got.end(), "PcmLink 1 100 1 none"), got.end());
    const std::string log = ReadFile(root.path() / "log" / "events.log");
    EXPECT_NE(log.find("SMDI link ID=0, Error code=2(System error)"), std::string::npos) << log;
    EXPECT_NE(log.find("KWtl.tsp started"), std::string::npos);
    journal.Clear();
    TSPI_providerShutdown(kTAPI_VERSION_2_0, 5);
    for (const auto& s : journal.Get()) EXPECT_NE(s, "SmdiShutdown 0");
}

TEST_F(ProviderFixture, InitWithMoreLinesThanEnumeratedSaysInvalidParamsAndGoesOn) {
    testing::internal::CaptureStdout();
    auto [e, i] = Start({2}, 100, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid Params\n");
    EXPECT_EQ(e, 0);
    EXPECT_EQ(i, 0);
    ASSERT_NE(KWtl_GetProvider(), nullptr);
    EXPECT_EQ(KWtl_GetProvider()->num_lines(), 4u);
    EXPECT_EQ(KWtl_GetEnum(), nullptr);  // consumed
}

TEST_F(ProviderFixture, AFailedReadMakesEnumerationFail) {
    DWORD lines = 7, phones = 7;
    EXPECT_EQ(TSPI_providerEnumDevices(5, &lines, &phones, nullptr, nullptr, nullptr),
              LINEERR_OPERATIONFAILED);
    EXPECT_EQ(lines, 7u);
    EXPECT_EQ(KWtl_GetEnum(), nullptr);
    EXPECT_EQ(TSPI_providerEnumDevices(5, nullptr, &phones, nullptr, nullptr, nullptr), LINEERR_INVALPOINTER);
}

TEST_F(ProviderFixture, EachRequestIsCompletedAtMostOnce) {
    ASSERT_EQ(Start({1}), (std::pair<LONG, LONG>{0, 0}));
    CProvider* p = KWtl_GetProvider();
    p->BeginRequest(31);
    p->AsyncReply(31, 0);
    p->AsyncReply(31, LINEERR_OPERATIONFAILED);  // a second reply is dropped
    p->AsyncReply(32, 0);                        // never accepted
    p->AsyncReply(0, 0);                         // id 0 means none
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvTimeoutAsyncReply;
    KWtl_SetEventWord(ev, 0, 33);
    KWtl_SetEventWord(ev, 1, static_cast<DWORD>(LINEERR_INVALCALLSTATE));
    p->BeginRequest(33);
    DWORD result = kKWtl_NotHandled;
    p->EventProcessor(&result, &ev);
    EXPECT_EQ(result, kKWtl_Consumed);
    ev.event = kKWtl_EvRinging;
    result = kKWtl_NotHandled;
    p->EventProcessor(&result, &ev);
    EXPECT_EQ(result, kKWtl_NotHandled);
    CRequest(34, 0x2004).Reply(0);  // not pending either
    p->BeginRequest(35);
    CRequest(35, 0x2004).Reply(LINEERR_OPERATIONFAILED);
    EXPECT_EQ(Completions::Get(), (std::vector<std::pair<DWORD, LONG>>{
                                      {31, 0}, {33, LINEERR_INVALCALLSTATE}, {35, LINEERR_OPERATIONFAILED}}));
}

TEST_F(ProviderFixture, TheLiveCallSetHoldsCallsWhileTheyExist) {
    ASSERT_EQ(Start({1}), (std::pair<LONG, LONG>{0, 0}));
    CProvider* p = KWtl_GetProvider();
    auto call = std::make_unique<TestCall>(p->GetLine(100));
    CCall* raw = call.get();
    EXPECT_TRUE(p->IsValidCall(raw));
    p->AddCall(raw);  // present already: nothing changes
    call.reset();
    EXPECT_FALSE(p->IsValidCall(raw));
}

TEST_F(ProviderFixture, SystemStatusIs15WithoutTheSharedMemoryAndItsSecondWordWithIt) {
    ASSERT_EQ(Start({1}), (std::pair<LONG, LONG>{0, 0}));
    CProvider* p = KWtl_GetProvider();
    DWORD state = 99;
    EXPECT_EQ(p->GetSystemStatus(&state), kKWtl_RcNoSystemStatus);
    EXPECT_EQ(state, 99u);
    auto shm = qx::win::SharedMemory::Open(kKWtl_SystemStatusObject, kKWtl_SystemStatusVersion,
                                           kKWtl_SystemStatusBytes);
    ASSERT_TRUE(shm.ok());
    const DWORD words[2] = {0xAAAA, 3};
    std::memcpy((*shm)->payload(), words, sizeof words);
    EXPECT_EQ(p->GetSystemStatus(&state), 0u);
    EXPECT_EQ(state, 3u);
    const DWORD booting = 0;
    std::memcpy(static_cast<BYTE*>((*shm)->payload()) + 4, &booting, 4);
    EXPECT_EQ(p->GetSystemStatus(&state), 0u);  // the view is kept and read again
    EXPECT_EQ(state, 0u);
}

// The real event subsystem carries a delayed reply to the provider.
TEST(ProviderWithRuntime, ADelayedReplyTravelsThroughTheEventThread) {
    qx::testing::TempRoot root;
    FakeDirectory dir;
    ProviderSite(dir, {1});
    Completions::Clear();
    KWtl_SetDirClientFactory(dir.Factory());
    KWtl_SetProviderParts(nullptr);  // the default parts: real event and timer subsystems
    DWORD lines = 0, phones = 0;
    ASSERT_EQ(TSPI_providerEnumDevices(5, &lines, &phones, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(TSPI_providerInit(kTAPI_VERSION_2_0, 5, 0, 0, lines, 0, &Completions::Proc, nullptr), 0);
    CProvider* p = KWtl_GetProvider();
    p->BeginRequest(41);
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvTimeoutAsyncReply;
    KWtl_SetEventWord(ev, 0, 41);
    KWtl_SetEventWord(ev, 1, 0);
    ASSERT_EQ(KWtl_EventSubmit(ev), 0u);
    ASSERT_EQ(KWtl_EventSubmit(ev), 0u);  // the same reply again: dropped
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Completions::Get().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Completions::Get(), (std::vector<std::pair<DWORD, LONG>>{{41, 0}}));
    EXPECT_EQ(TSPI_providerShutdown(kTAPI_VERSION_2_0, 5), 0);
    EXPECT_EQ(KWtl_EventSubmit(ev), 4u);  // stopped with the provider
    KWtl_SetDirClientFactory(nullptr);
}

}  // namespace
