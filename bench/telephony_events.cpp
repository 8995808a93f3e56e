// Telephony runtime throughput: records submitted from four threads and
// dispatched on the event thread, and per-line timers armed and cancelled, with
// 30 and 3,000 lines. Both must stay flat as the line count grows.
//   build/bin/telephony_events_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "telephony/code_texts.h"
#include "telephony/event_ss.h"
#include "telephony/provider_hooks.h"
#include "telephony/timer_ss.h"

namespace {

// Never reset, so it keeps growing across iterations and benchmark runs; a waiter has to compare
// it with a target worked out from its value at the start.
std::atomic<long> g_dispatched{0};

class CountingLine : public CLine {
  public:
    explicit CountingLine(DWORD id) : id_(id) {}
    void EventProcessor(DWORD* result, KWtl_Event*) override {
        // Relaxed order is enough because the waiting thread reads only the count and no other
        // data through it.
        g_dispatched.fetch_add(1, std::memory_order_relaxed);
        *result = kKWtl_Consumed;
    }
    CCall* GetActiveCall() override { return nullptr; }
    DWORD GetLineId() const override { return id_; }

  private:
    DWORD id_;
};

class BenchProvider : public ProviderHooks {
  public:
    explicit BenchProvider(DWORD lines) : lines_(lines) {}
    bool IsValidCall(CCall*) override { return false; }
    void EventProcessor(DWORD* result, KWtl_Event*) override { *result = kKWtl_Consumed; }
    // The ids run from kBase upwards without gaps, as Runtime numbers its lines: 30 lines give
    // 1000 to 1029.
    void GetConfigData(DWORD* count, DWORD* base) override {
        *count = lines_;
        *base = kBase;
    }
    void AsyncReply(DWORD, LONG) override {}
    static constexpr DWORD kBase = 1000;

  private:
    DWORD lines_;
};

// A clock that never ticks: arming and cancelling are measured alone.
class StillClock : public KWtl_TimerClock {
  public:
    DWORD Create() override { return 0; }
    // The tick function is dropped, so no tick comes from this clock and a pending timer stays
    // until it is replaced or removed.
    DWORD Start(TickFn, void*) override { return 0; }
    void Stop() override {}
};

struct Runtime {
    explicit Runtime(DWORD line_count) : provider(line_count) {
        KWtl_InitCodeTexts();
        for (DWORD i = 0; i < line_count; ++i)
            lines.push_back(std::make_unique<CountingLine>(BenchProvider::kBase + i));
        KWtl_SetProviderHooks(&provider);
        KWtl_EventSSBegin();
        KWtl_TimerSSBegin(std::make_unique<StillClock>());
    }
    // This body runs before the members are destroyed, so the provider and the lines still exist
    // while both subsystems end and the hooks are taken back.
    ~Runtime() {
        KWtl_TimerSSEnd();
        KWtl_EventSSEnd();
        KWtl_SetProviderHooks(nullptr);
    }
    BenchProvider provider;
    std::vector<std::unique_ptr<CountingLine>> lines;
};

void BM_EventsFromFourThreads(benchmark::State& state) {
    const DWORD line_count = static_cast<DWORD>(state.range(0));
    Runtime rt(line_count);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2500;
    long total = 0;
    for (auto _ : state) {
        // Read before any submitter starts, since events may be dispatched while others are still
        // being submitted. One iteration adds 4 * 2500 = 10000, so a count of 20000 gives the
        // target 30000.
        long target = g_dispatched.load() + kThreads * kPerThread;
        std::vector<std::thread> submitters;
        for (int t = 0; t < kThreads; ++t) {
            // "t" is captured by value because the loop changes it; the references stay valid
            // because the threads are joined inside the iteration.
            submitters.emplace_back([&, t] {
                KWtl_Event ev = KWtl_EventTemplate();
                ev.event = kKWtl_EvRinging;
                for (int i = 0; i < kPerThread; ++i) {
                    ev.pLine = rt.lines[(t * kPerThread + i) % line_count].get();
                    KWtl_EventSubmit(ev);
                }
            });
        }
        // Joining proves only that the events were submitted; the loop after it waits for their
        // dispatch, so the measured time covers both.
        for (auto& s : submitters) s.join();
        while (g_dispatched.load(std::memory_order_relaxed) < target) std::this_thread::yield();
        total += kThreads * kPerThread;
    }
    state.SetItemsProcessed(total);
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
// Real time matters here: the main thread mostly waits, and its CPU time would make the rates far
// too high.
BENCHMARK(BM_EventsFromFourThreads)->Arg(30)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every line has a pending timer, spread over the wheel; each iteration arms one
// line again (replacing its timer) and cancels it, then re-arms it so the wheel
// stays full.
void BM_TimerArmAndCancel(benchmark::State& state) {
    const DWORD line_count = static_cast<DWORD>(state.range(0));
    Runtime rt(line_count);
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvTimeoutSeizure;
    for (DWORD i = 0; i < line_count; ++i) {
        ev.pLine = rt.lines[i].get();
        // The remainder plus 1 keeps the delay between 1 and kKWtl_TimerMaxMs, never 0.
        KWtl_TimerEventSubmit(BenchProvider::kBase + i, ev, 1 + (i * 7919) % kKWtl_TimerMaxMs);
    }
    DWORD i = 0;
    for (auto _ : state) {
        DWORD id = BenchProvider::kBase + i;
        ev.pLine = rt.lines[i].get();
        // Another multiplier than in the setup, so the replacing timer generally gets another
        // delay. For the largest index, 2999 * 104729 = 314082271 still fits a DWORD.
        benchmark::DoNotOptimize(KWtl_TimerEventSubmit(id, ev, 1 + (i * 104729) % kKWtl_TimerMaxMs));
        benchmark::DoNotOptimize(KWtl_TimerEventRemove(id));
        // The same delay formula as in the setup, so the spread of pending timers does not drift
        // with the number of iterations.
        KWtl_TimerEventSubmit(id, ev, 1 + (i * 7919) % kKWtl_TimerMaxMs);
        i = (i + 1) % line_count;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerArmAndCancel)->Arg(30)->Arg(3000);

}  // namespace

BENCHMARK_MAIN();
