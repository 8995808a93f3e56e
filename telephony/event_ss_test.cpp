#include "telephony/event_ss.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "telephony/code_texts.h"
#include "telephony/test_fakes.h"
#include "tests/support/temp_root.h"

namespace {

using kwtl_test::FakeCall;
using kwtl_test::FakeLine;
using kwtl_test::FakeProvider;
using kwtl_test::Recorder;
using kwtl_test::Seen;
using qx::testing::TempRoot;

constexpr DWORD kSentinel = kKWtl_EvSmdiLinkStatus;  // consumed by the provider: marks "all before it done"

// Event-log ids as events.log writes them (unsigned decimal).
const std::string kDiscarded = "event=" + std::to_string(0x4001A5BFu);
const std::string kCallDied = "event=" + std::to_string(0x4001A5C0u);
const std::string kNotEnded = "event=" + std::to_string(0x4001A5A4u);

class EventSS : public ::testing::Test {
  protected:
    void SetUp() override {
        KWtl_InitCodeTexts();
        provider.hook = [this](KWtl_Event* ev) {
            return ev->event == kSentinel ? kKWtl_Consumed : provider.result;
        };
        KWtl_SetProviderHooks(&provider);
        ASSERT_EQ(KWtl_EventSSBegin(), 0u);
    }
    void TearDown() override {
        KWtl_EventSSEnd();
        KWtl_SetProviderHooks(nullptr);
        KWtl_SetEventThreadStopWaitForTesting(kKWtl_EventThreadStopMs);
    }
    // Waits until every record submitted before has been dispatched.
    void Settle() {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = kSentinel;
        DWORD mark = ++marks_;
        KWtl_SetEventWord(ev, 0, mark);
        ASSERT_EQ(KWtl_EventSubmit(ev), 0u);
        ASSERT_TRUE(rec.WaitFor([&](const std::vector<Seen>& s) {
            for (const auto& x : s)
                if (x.who == "provider" && x.event == kSentinel && x.word0 == mark) return true;
            return false;
        }));
    }
    int LogCount(const std::string& what) {
        std::ifstream in(root.path() / "log" / "events.log");
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
        return n;
    }
    KWtl_Event Record(DWORD code, CLine* line = nullptr, CCall* call = nullptr) {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = code;
        ev.pLine = line;
        ev.pCall = call;
        return ev;
    }

    TempRoot root;
    Recorder rec;
    FakeProvider provider{&rec};
    FakeLine line{&rec, 104};
    DWORD marks_ = 0;
};

TEST_F(EventSS, ResultsDecidePassesAndDiscard) {
    const struct {
        const char* name;
        DWORD result;
        int passes;
        int discarded;
    } cases[] = {
        {"not handled: one pass, then discarded", kKWtl_NotHandled, 1, 1},
        {"offer again: ten passes, then discarded", kKWtl_OfferAgain, 10, 1},
        {"consumed", kKWtl_Consumed, 1, 0},
    };
    int discarded_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line.result = c.result;  // every handler answers alike
        provider.result = c.result;
        DWORD code = kKWtl_EvRinging;
        int before = rec.Count("line", code);
        ASSERT_EQ(KWtl_EventSubmit(Record(code, &line)), 0u);
        Settle();
        EXPECT_EQ(rec.Count("line", code) - before, c.passes);
        int discarded = LogCount(kDiscarded);
        EXPECT_EQ(discarded - discarded_before, c.discarded);
        discarded_before = discarded;
    }
}

TEST_F(EventSS, RecordsReachCallLineAndProviderInOrderWithTheTemplate) {
    FakeCall call(&rec, &line);
    provider.AddLive(&call);
    KWtl_Event ev = Record(kKWtl_EvFarEndDisconnect, nullptr, &call);
    EXPECT_EQ(ev.data[99], kKWtl_EventFill);
    ASSERT_EQ(KWtl_EventSubmit(ev), 0u);
    Settle();
    auto seen = rec.Seen_();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].who, "call");
    EXPECT_EQ(seen[1].who, "line") << "a call's record is given the call's line";
    EXPECT_EQ(seen[1].line, &line);
    EXPECT_EQ(seen[2].who, "provider");
    EXPECT_EQ(seen[0].word0, 0xFDFDFDFDu) << "unused data reads 0xFD";
    provider.RemoveLive(&call);
}

TEST_F(EventSS, ALinesRecordGetsTheLinesActiveCall) {
    FakeCall call(&rec, &line);
    provider.AddLive(&call);
    line.active = &call;
    call.result = kKWtl_Consumed;
    ASSERT_EQ(KWtl_EventSubmit(Record(kKWtl_EvCptd, &line)), 0u);
    Settle();
    auto seen = rec.Seen_();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].who, "call");
    EXPECT_EQ(seen[0].call, &call);
    EXPECT_EQ(rec.Count("line", kKWtl_EvCptd), 0) << "consumed by the call";
    provider.RemoveLive(&call);
}

TEST_F(EventSS, ARecordWhoseCallDiedReachesNoHandler) {
    FakeCall dead(&rec, &line);  // never in the provider's live set
    ASSERT_EQ(KWtl_EventSubmit(Record(kKWtl_EvFarEndDisconnect, &line, &dead)), 0u);
    line.active = &dead;  // a line whose active call is gone likewise
    ASSERT_EQ(KWtl_EventSubmit(Record(kKWtl_EvConnected, &line)), 0u);
    Settle();
    EXPECT_EQ(rec.Count("call", kKWtl_EvFarEndDisconnect) + rec.Count("line", kKWtl_EvFarEndDisconnect) +
                  rec.Count("provider", kKWtl_EvFarEndDisconnect),
              0);
    EXPECT_EQ(rec.Count("line", kKWtl_EvConnected), 0);
    EXPECT_EQ(LogCount(kCallDied), 2);
    line.active = nullptr;
}

TEST_F(EventSS, AnUnknownToneReportIsDroppedSilently) {
    KWtl_Event unknown = Record(kKWtl_EvCptd, &line);
    unknown.data[0] = 255;
    unknown.data[1] = 255;
    KWtl_Event busy = Record(kKWtl_EvCptd, &line);
    busy.data[0] = 4;
    busy.data[1] = 0x21;
    ASSERT_EQ(KWtl_EventSubmit(unknown), 0u);
    Settle();
    EXPECT_EQ(LogCount(kDiscarded), 0);
    ASSERT_EQ(KWtl_EventSubmit(busy), 0u);
    Settle();
    EXPECT_EQ(LogCount(kDiscarded), 1);
    // The entry carries the record's 100 data bytes in hex.
    std::string hex = "0421" + std::string(196, 'F');
    for (std::size_t i = 4; i < hex.size(); i += 2) hex[i + 1] = 'D';
    EXPECT_EQ(LogCount("data=\"" + hex + "\""), 1);
}

TEST_F(EventSS, AnUnconsumedTapiRequestIsAnsweredOnce) {
    KWtl_Event answer = Record(0x2004, &line);
    KWtl_SetEventWord(answer, 0, 501);
    provider.requests.Begin(501);
    KWtl_Event drop = Record(0x2005, &line);
    KWtl_SetEventWord(drop, 0, 502);
    provider.requests.Begin(502);
    // The drop is answered by its handler, which then leaves it unconsumed.
    line.hook = [this](KWtl_Event* ev) {
        if (ev->event == 0x2005) provider.requests.Complete(KWtl_EventWord(*ev, 0), 0);
        return kKWtl_NotHandled;
    };
    KWtl_Event maint = Record(kKWtl_EvMainteRts, &line);  // laid out otherwise: never answered here
    KWtl_SetEventWord(maint, 0, 503);
    provider.requests.Begin(503);
    for (const auto& ev : {answer, drop, maint}) ASSERT_EQ(KWtl_EventSubmit(ev), 0u);
    Settle();
    ASSERT_EQ(provider.replies.size(), 2u);
    EXPECT_EQ(provider.replies[0], (std::pair<DWORD, LONG>{501, kLINEERR_INVALCALLSTATE}));
    EXPECT_EQ(provider.replies[1], (std::pair<DWORD, LONG>{502, 0})) << "never answered twice";
    EXPECT_TRUE(provider.requests.IsPending(503));
}

TEST_F(EventSS, BeginTwiceAndSubmitWhileStoppedReturnFour) {
    EXPECT_EQ(KWtl_EventSSBegin(), 4u);
    KWtl_EventSSEnd();
    EXPECT_EQ(KWtl_EventSubmit(Record(kKWtl_EvRinging, &line)), 4u);
    EXPECT_EQ(KWtl_EventSSEnd(), 0u) << "ending a stopped subsystem";
    EXPECT_EQ(KWtl_EventSSBegin(), 0u);
}

TEST_F(EventSS, StoppingFreesQueuedRecordsUndispatched) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> in_handler{false};
    line.hook = [&](KWtl_Event* ev) {
        if (ev->event == kKWtl_EvSeize) {
            in_handler = true;
            released.wait();
        }
        return kKWtl_Consumed;
    };
    ASSERT_EQ(KWtl_EventSubmit(Record(kKWtl_EvSeize, &line)), 0u);
    for (int i = 0; i < 50 && !in_handler; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(in_handler);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(KWtl_EventSubmit(Record(kKWtl_EvRinging, &line)), 0u);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    EXPECT_EQ(KWtl_EventSSEnd(), 0u);
    releaser.join();
    EXPECT_EQ(rec.Count("line", kKWtl_EvRinging), 0) << "queued records are freed, not dispatched";
    EXPECT_EQ(LogCount(kNotEnded), 0) << "the thread ended in time";
}

TEST_F(EventSS, AThreadThatDoesNotEndIsLoggedAndLeftRunning) {
    KWtl_SetEventThreadStopWaitForTesting(100);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> in_handler{false}, returned{false};
    line.hook = [&](KWtl_Event*) {
        in_handler = true;
        released.wait();
        returned = true;
        return kKWtl_Consumed;
    };
    ASSERT_EQ(KWtl_EventSubmit(Record(kKWtl_EvSeize, &line)), 0u);
    for (int i = 0; i < 50 && !in_handler; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(in_handler);
    ASSERT_EQ(KWtl_EventSubmit(Record(kKWtl_EvRinging, &line)), 0u);
    EXPECT_EQ(KWtl_EventSSEnd(), 0u);
    EXPECT_EQ(LogCount(kNotEnded), 1);
    EXPECT_FALSE(returned) << "the handler was never cut short";
    // A new subsystem may start while the old thread still runs.
    EXPECT_EQ(KWtl_EventSSBegin(), 0u);
    release.set_value();
    for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(returned);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the old thread ends and frees its state
    EXPECT_EQ(rec.Count("line", kKWtl_EvRinging), 0);
}

}  // namespace
