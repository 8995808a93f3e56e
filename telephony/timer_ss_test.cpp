/*
 * Drives the timer subsystem through its public calls and checks which records reach the fake
 * lines, and on which tick. Most tests turn the wheel by hand, one tick at a time, and post a
 * numbered marker after each tick to learn when the event thread has caught up. The recorder is
 * the meeting point: the event thread fills it, the test thread waits on it and reads it. The last
 * two tests swap in the waitable-timer clock, first in real time and then on a manually advanced
 * platform clock.
 */
#include "telephony/timer_ss.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/alertable/manual_timer_clock.h"
#include "telephony/code_texts.h"
#include "telephony/event_ss.h"
#include "telephony/manual_clock.h"
#include "telephony/test_fakes.h"
#include "tests/support/temp_root.h"

namespace {

using kwtl_test::FakeLine;
using kwtl_test::FakeProvider;
using kwtl_test::ManualClock;
using kwtl_test::Recorder;
using kwtl_test::Seen;
using qx::testing::TempRoot;

// No test arms a timer with this code, so a record carrying it is a marker.
constexpr DWORD kSentinel = kKWtl_EvSmdiLinkStatus;

// The recorder is declared before the provider and the lines because they keep a pointer to it,
// and so it outlives them.
class TimerSS : public ::testing::Test {
  protected:
    void SetUp() override {
        KWtl_InitCodeTexts();
        provider.hook = [](KWtl_Event*) { return kKWtl_Consumed; };
        for (DWORD i = 0; i < provider.line_count; ++i) {
            lines.push_back(std::make_unique<FakeLine>(&rec, provider.line_base + i));
            lines.back()->result = kKWtl_Consumed;
        }
        // The order matters: the timer subsystem refuses to begin without provider hooks and takes
        // its line range from them, and its ticks post to the event subsystem.
        KWtl_SetProviderHooks(&provider);
        ASSERT_EQ(KWtl_EventSSBegin(), 0u);
        auto clock = std::make_unique<ManualClock>();
        // Kept before ownership moves into the subsystem. The pointer is good only until
        // KWtl_TimerSSEnd, which is why tests that end it early set it to null.
        clock_ = clock.get();
        ASSERT_EQ(KWtl_TimerSSBegin(std::move(clock)), 0u);
        // Start is called on the timer thread, possibly after Begin has returned, so the first
        // manual tick has to wait for it.
        ASSERT_TRUE(clock_->WaitStarted());
    }
    void TearDown() override {
        // Returns 0 with nothing running, so tests that already stopped the subsystem need no
        // special case. Timers stop before the event subsystem they post to.
        KWtl_TimerSSEnd();
        KWtl_EventSSEnd();
        KWtl_SetProviderHooks(nullptr);
    }
    DWORD Id(DWORD index) const { return provider.line_base + index; }
    KWtl_Event Timeout(DWORD index, DWORD code = kKWtl_EvTimeoutCallInfo) {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = code;
        ev.pLine = lines[index].get();
        return ev;
    }
    // One tick, then waits until what it posted has been dispatched.
    void TickAndSettle() {
        clock_->Tick();
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = kSentinel;
        // The recorder keeps old markers, so each gets a new number; otherwise the wait could be
        // met by the marker of an earlier tick.
        DWORD mark = ++marks_;
        KWtl_SetEventWord(ev, 0, mark);
        ASSERT_EQ(KWtl_EventSubmit(ev), 0u);
        ASSERT_TRUE(rec.WaitFor([&](const std::vector<Seen>& s) {
            for (const auto& x : s)
                if (x.event == kSentinel && x.word0 == mark) return true;
            return false;
        }));
    }
    // The line records that the event thread saw, per line id.
    std::map<DWORD, std::vector<DWORD>> Fired() {
        std::map<DWORD, std::vector<DWORD>> out;
        for (const auto& s : rec.Seen_())
            if (s.who == "line") out[s.line->GetLineId()].push_back(s.event);
        return out;
    }

    TempRoot root;
    Recorder rec;
    FakeProvider provider{&rec};
    std::vector<std::unique_ptr<FakeLine>> lines;
    ManualClock* clock_ = nullptr;
    DWORD marks_ = 0;
};

// Each case has a line of its own, since a second timer on one line would replace the first. The
// times sit on both sides of the bucket edges: 100 ms is due on tick 2, 101 ms on tick 3.
TEST_F(TimerSS, EveryTimeFiresAfterAtLeastItsTimeAndWithin200Ms) {
    const struct {
        DWORD ms;
        int tick;  // the tick after submission on which it fires
    } cases[] = {{1, 2},       {100, 2},     {101, 3},     {200, 3},    {201, 4},
                 {15000, 151}, {29900, 300}, {29901, 301}, {30000, 301}};
    std::size_t n = sizeof cases / sizeof cases[0];
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(KWtl_TimerEventSubmit(Id(i), Timeout(i), cases[i].ms), 0u);
    std::vector<int> fired_on(n, 0);
    // One tick past the latest expected one, and a full turn of the 302 buckets, so each bucket is
    // taken once.
    for (int tick = 1; tick <= 302; ++tick) {
        TickAndSettle();
        auto fired = Fired();
        for (std::size_t i = 0; i < n; ++i) {
            // Fired() accumulates over the whole test, so only the first sighting may set the
            // tick.
            if (fired_on[i] == 0 && fired.count(Id(i))) fired_on[i] = tick;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].ms);
        EXPECT_EQ(fired_on[i], cases[i].tick);
        // A tick comes every 100 ms: the k-th comes after (k - 1) * 100 ms at
        // the earliest and k * 100 ms at the latest.
        EXPECT_GE((fired_on[i] - 1) * 100, static_cast<int>(cases[i].ms));
        // The limit is tightest just past a bucket edge: 101 ms fires on tick 3, at 300 ms at the
        // latest, against a limit of 301.
        EXPECT_LT(fired_on[i] * 100, static_cast<int>(cases[i].ms) + 200);
    }
    for (const auto& [id, events] : Fired()) EXPECT_EQ(events.size(), 1u) << "line " << id << " fired once";
}

TEST_F(TimerSS, ASecondTimerReplacesTheFirst) {
    ASSERT_EQ(KWtl_TimerEventSubmit(Id(3), Timeout(3, kKWtl_EvTimeoutCallInfo), 100), 0u);
    ASSERT_EQ(KWtl_TimerEventSubmit(Id(3), Timeout(3, kKWtl_EvTimeoutSeizure), 300), 0u);
    // The replaced timer would have fired on tick 2 and the new one is due on tick 4; six ticks
    // pass both.
    for (int i = 0; i < 6; ++i) TickAndSettle();
    auto fired = Fired();
    ASSERT_EQ(fired[Id(3)].size(), 1u);
    EXPECT_EQ(fired[Id(3)][0], kKWtl_EvTimeoutSeizure);
}

TEST_F(TimerSS, RefusedTimesAndLinesChangeNothing) {
    const struct {
        const char* name;
        DWORD line;
        DWORD ms;
    } refused[] = {
        {"0 ms", Id(0), 0},
        {"30001 ms", Id(0), 30001},
        {"base plus line count", Id(provider.line_count), 100},
        {"below the base", provider.line_base - 1, 100},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(KWtl_TimerEventSubmit(r.line, Timeout(0), r.ms), 5u);
    }
    EXPECT_EQ(KWtl_TimerEventRemove(Id(provider.line_count)), 5u);
    // A 100 ms timer fires on tick 2, so one wrongly armed by the last two cases would have shown
    // up by now.
    for (int i = 0; i < 4; ++i) TickAndSettle();
    EXPECT_TRUE(Fired().empty());
}

TEST_F(TimerSS, CancellingWorksAndIsHarmlessWithoutATimer) {
    EXPECT_EQ(KWtl_TimerEventRemove(Id(1)), 0u) << "no timer";
    ASSERT_EQ(KWtl_TimerEventSubmit(Id(1), Timeout(1), 100), 0u);
    ASSERT_EQ(KWtl_TimerEventSubmit(Id(2), Timeout(2), 100), 0u);
    // Both timers lie in the same bucket, so this must take out one entry and leave its neighbour.
    EXPECT_EQ(KWtl_TimerEventRemove(Id(1)), 0u);
    for (int i = 0; i < 3; ++i) TickAndSettle();
    auto fired = Fired();
    EXPECT_EQ(fired.count(Id(1)), 0u) << "cancelled";
    EXPECT_EQ(fired[Id(2)].size(), 1u) << "the other line's timer in the same bucket stays";
    // The tick already marked the line as having no timer, so there is nothing to erase and the
    // answer is still 0.
    EXPECT_EQ(KWtl_TimerEventRemove(Id(2)), 0u) << "after expiry";
    // The line can be armed again after both.
    ASSERT_EQ(KWtl_TimerEventSubmit(Id(1), Timeout(1), 1), 0u);
    for (int i = 0; i < 2; ++i) TickAndSettle();
    EXPECT_EQ(Fired()[Id(1)].size(), 1u);
}

TEST_F(TimerSS, StoppingPostsNoneOfThePendingEntries) {
    // 100 to 500 ms fall due on ticks 2 to 6, so the single tick below fires none and all five are
    // pending at the stop.
    for (DWORD i = 0; i < 5; ++i) ASSERT_EQ(KWtl_TimerEventSubmit(Id(i), Timeout(i), 100 * (i + 1)), 0u);
    TickAndSettle();
    EXPECT_EQ(KWtl_TimerSSEnd(), 0u);
    clock_ = nullptr;
    // The event subsystem still runs, so anything posted by the stop would be handled ahead of
    // these markers and recorded before the last one arrives.
    for (int i = 0; i < 3; ++i) {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = kSentinel;
        KWtl_SetEventWord(ev, 0, ++marks_);
        KWtl_EventSubmit(ev);
    }
    DWORD last = marks_;
    ASSERT_TRUE(rec.WaitFor([&](const std::vector<Seen>& s) {
        for (const auto& x : s)
            if (x.event == kSentinel && x.word0 == last) return true;
        return false;
    }));
    EXPECT_TRUE(Fired().empty());
    EXPECT_EQ(KWtl_TimerEventSubmit(Id(0), Timeout(0), 100), 4u);
    EXPECT_EQ(KWtl_TimerEventRemove(Id(0)), 4u);
}

TEST_F(TimerSS, BeginNeedsAProviderAndRunsOnce) {
    EXPECT_EQ(KWtl_TimerSSBegin(std::make_unique<ManualClock>()), 4u) << "already running";
    KWtl_TimerSSEnd();
    clock_ = nullptr;
    KWtl_SetProviderHooks(nullptr);
    EXPECT_EQ(KWtl_TimerSSBegin(std::make_unique<ManualClock>()), 4u) << "no provider";
    KWtl_SetProviderHooks(&provider);
}

// The real clock: a periodic waitable timer whose routine runs on the timer thread.
TEST_F(TimerSS, TheWaitableTimerClockTurnsTheWheel) {
    KWtl_TimerSSEnd();
    clock_ = nullptr;
    ASSERT_EQ(KWtl_TimerSSBegin(), 0u);
    // Due on the second tick, about 200 ms in real time; the recorder's 10-second limit leaves
    // room for a slow machine.
    ASSERT_EQ(KWtl_TimerEventSubmit(Id(7), Timeout(7), 100), 0u);
    EXPECT_TRUE(rec.WaitFor([&](const std::vector<Seen>& s) {
        for (const auto& x : s)
            if (x.who == "line" && x.line == lines[7].get()) return true;
        return false;
    }));
}

// The real clock again, on the platform's manual timer clock: a 30-second
// timer fires once the clock has passed 30 seconds, without waiting for them.
TEST_F(TimerSS, TheWaitableTimerClockOnAManualPlatformClock) {
    KWtl_TimerSSEnd();
    clock_ = nullptr;
    {
        // Created before Begin, so that the timer thread arms its timer with this clock in place.
        qx::win::ManualTimerClock platform_clock;
        ASSERT_EQ(KWtl_TimerSSBegin(), 0u);
        // Arming happens on the timer thread at some point after Begin returns, so it is polled
        // for, up to 1000 times. Advancing earlier would move time with no timer to tick.
        for (int i = 0; i < 1000 && platform_clock.ArmedTimers() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(platform_clock.ArmedTimers(), 1u) << "the timer thread armed its periodic timer";
        ASSERT_EQ(KWtl_TimerEventSubmit(Id(8), Timeout(8), 30000), 0u);
        platform_clock.Advance(30000);  // 300 ticks: one short of the entry's bucket
        // An absence cannot be waited for; the pause gives a record posted too early time to reach
        // the recorder.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(Fired().count(Id(8)), 0u);
        // Tick 301 takes the bucket: 2 + 29999 / 100 = 301 ahead of where the wheel stood at the
        // submit.
        platform_clock.Advance(100);
        EXPECT_TRUE(rec.WaitFor([&](const std::vector<Seen>& s) {
            for (const auto& x : s)
                if (x.who == "line" && x.line == lines[8].get()) return true;
            return false;
        }));
        KWtl_TimerSSEnd();  // its timer closes before the platform clock goes
    }
}

}  // namespace
