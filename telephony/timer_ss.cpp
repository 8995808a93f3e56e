// The timer wheel: buckets of lists of pending entries; each line remembers the
// bucket and list position of its one entry, so arming and cancelling cost one
// list operation whatever the number of lines.
#include "telephony/timer_ss.h"

#include <atomic>
#include <list>
#include <mutex>
#include <vector>

#include "platform/win/alertable/alertable.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/event_ss.h"
#include "telephony/provider_hooks.h"

namespace {

constexpr unsigned kTimerSlot = 5;

struct Entry {
    DWORD line_id;  // the id it was submitted under
    KWtl_Event ev;
};

// An auto-reset timer whose completion routine is queued to the thread that armed it. Create may
// therefore run on any thread, but Start has to run on the thread that later sleeps alertably.
class WaitableTimerClock : public KWtl_TimerClock {
  public:
    ~WaitableTimerClock() override {
        if (timer_) CloseHandle(timer_);
    }
    DWORD Create() override {
        timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
        return timer_ ? 0 : GetLastError();
    }
    DWORD Start(TickFn tick, void* arg) override {
        tick_ = tick;
        arg_ = arg;
        // A negative due time is relative and counts 100 ns units: 100 ms * 10000 gives -1000000,
        // so the first tick comes 100 ms after Start. The period passed next to it is in plain
        // milliseconds.
        LARGE_INTEGER due{-static_cast<std::int64_t>(kKWtl_TimerTickMs) * 10000};
        return SetWaitableTimer(timer_, &due, kKWtl_TimerTickMs, Routine, this, FALSE) ? 0 : GetLastError();
    }
    void Stop() override { CancelWaitableTimer(timer_); }

  private:
    static void Routine(void* self, DWORD, DWORD) {
        auto* c = static_cast<WaitableTimerClock*>(self);
        c->tick_(c->arg_);
    }
    HANDLE timer_ = nullptr;
    TickFn tick_ = nullptr;
    void* arg_ = nullptr;
};

// What the subsystem and its thread share; the thread holds it too.
struct TimerState {
    std::atomic<bool> running{true};  // relaxed: the thread only polls it
    // Owned by the shared state, so the timer handle stays open until the thread has let go of it
    // too.
    std::unique_ptr<KWtl_TimerClock> clock;
    DWORD line_count = 0;
    DWORD line_base = 0;

    std::recursive_mutex mu;
    std::size_t current = 0;                                // guarded by mu
    std::vector<std::list<Entry>> buckets;                  // guarded by mu
    std::vector<DWORD> line_bucket;                         // guarded by mu; kKWtl_TimerNone: no timer
    std::vector<std::list<Entry>::iterator> line_position;  // guarded by mu; valid while line_bucket is set

    // The lower bound is tested first because the subtraction is unsigned and would wrap below the
    // base. With base 100 and 30 lines, 100 to 129 pass, and 99 stops at the first test.
    bool KnownLine(DWORD id) const { return id >= line_base && id - line_base < line_count; }

    // The caller holds mu and has checked the id with KnownLine; the index is not checked again
    // here.
    void CancelLocked(DWORD id) {
        DWORD index = id - line_base;
        DWORD b = line_bucket[index];
        // kKWtl_TimerNone is larger than any bucket index, so this one test also covers a line
        // without a timer.
        if (b >= buckets.size()) return;
        line_bucket[index] = kKWtl_TimerNone;
        buckets[b].erase(line_position[index]);
    }

    DWORD Submit(DWORD id, const KWtl_Event& ev, DWORD time_ms) {
        KWtl_Trace(kTimerSlot, kKWtl_TrcEvent, 2, "KWtl_TimerSSObj Submit: lineId=%d event=0x%lx timer=%d",
                   static_cast<int>(id), static_cast<unsigned long>(ev.event), static_cast<int>(time_ms));
        // Checked before anything is touched, so a refused call leaves the line's pending timer in
        // place. Refusing 0 also keeps time_ms - 1 below from wrapping.
        if (!KnownLine(id) || time_ms == 0 || time_ms > kKWtl_TimerMaxMs) return 5;
        std::lock_guard lk(mu);
        CancelLocked(id);
        // The next tick may be due at once, so one whole extra tick is added to keep the wait from
        // falling short. From bucket 0, 100 ms lands in bucket 2 and 101 ms in bucket 3; from
        // bucket 300, 30000 ms gives 601 % 302 = 299.
        std::size_t b = (current + 2 + (time_ms - 1) / kKWtl_TimerTickMs) % buckets.size();
        DWORD index = id - line_base;
        // List iterators survive inserting and erasing other entries, so the stored position stays
        // good until this entry itself goes.
        line_position[index] = buckets[b].insert(buckets[b].end(), Entry{id, ev});
        line_bucket[index] = static_cast<DWORD>(b);
        return 0;
    }

    DWORD Cancel(DWORD id) {
        KWtl_Trace(kTimerSlot, kKWtl_TrcEvent, 2, "KWtl_TimerSSObj Cancel: lineId=%d", static_cast<int>(id));
        if (!KnownLine(id)) return 5;
        std::lock_guard lk(mu);
        CancelLocked(id);
        return 0;
    }

    // Advances one bucket and posts everything in it, in the order it was armed. Entries carry no
    // remaining time: being in the current bucket is what makes them due.
    void Tick() {
        std::lock_guard lk(mu);
        current = (current + 1) % buckets.size();
        std::list<Entry> due;
        due.swap(buckets[current]);
        for (Entry& e : due) {
            // Cleared before the post, since the entry is freed with the local list and its stored
            // position must not be used again. Submit checked the id, so the index is in range.
            line_bucket[e.line_id - line_base] = kKWtl_TimerNone;
            (void)KWtl_EventSubmit(e.ev);  // a failure is logged there; the timer is gone either way
        }
    }

    static void TickProc(void* self) { static_cast<TimerState*>(self)->Tick(); }

    // The index is reset together with the buckets; otherwise a later cancel would follow a
    // position into a cleared list.
    void DiscardAll() {
        std::lock_guard lk(mu);
        for (auto& b : buckets) b.clear();
        std::fill(line_bucket.begin(), line_bucket.end(), kKWtl_TimerNone);
    }
};

// Takes over the heap-allocated reference made by the constructor. Holding its own share keeps the
// state alive for this thread even if the destructor stops waiting for it.
DWORD TimerMainProc(void* arg) {
    std::shared_ptr<TimerState> st = std::move(*static_cast<std::shared_ptr<TimerState>*>(arg));
    delete static_cast<std::shared_ptr<TimerState>*>(arg);
    KWtl_Trace(kTimerSlot, kKWtl_TrcFlow, 2, "CTimerSS MainProc");
    KWtl_CDbgTrc::SetSlot(kTimerSlot);
    // The real clock's routine runs only inside the alertable SleepEx below. Each tick also ends
    // that sleep, so the running flag is normally looked at every 100 ms and 3000 ms is just the
    // longest wait.
    DWORD rc = st->clock->Start(TimerState::TickProc, st.get());
    if (rc != 0) {
        EventLog(5, kKWtl_EvWarning, 0x8001A5BC, 0, nullptr, "systemRc=%d", static_cast<int>(rc));
    } else {
        while (st->running.load(std::memory_order_relaxed)) SleepEx(3000, TRUE);
        st->clock->Stop();
    }
    KWtl_Trace(kTimerSlot, kKWtl_TrcFlow, 2, "CTimerSS MainProc End");
    return 0;
}

// Does nothing itself: its delivery is what makes SleepEx return.
void WakeOnly(ULONG_PTR) {}

// Construction failures are not thrown; they clear the running flag, which Begin reads through
// ok().
class CTimerSS {
  public:
    CTimerSS(std::unique_ptr<KWtl_TimerClock> clock, DWORD line_count, DWORD line_base)
        : state_(std::make_shared<TimerState>()) {
        TimerState& st = *state_;
        st.line_count = line_count;
        st.line_base = line_base;
        st.line_bucket.assign(line_count, kKWtl_TimerNone);
        st.line_position.resize(line_count);
        st.buckets.resize(kKWtl_TimerBuckets);
        st.clock = std::move(clock);
        if (DWORD rc = st.clock->Create(); rc != 0) {
            EventLog(4, kKWtl_EvError, 0xC001A5BB, 0, nullptr, "system Rc=%d", static_cast<int>(rc));
            st.running = false;
            return;
        }
        // A thread argument is a bare pointer, so the reference travels in a heap object. The
        // thread deletes it once started; if no thread starts, the constructor does.
        auto* arg = new std::shared_ptr<TimerState>(state_);
        thread_ = CreateThread(nullptr, 0, TimerMainProc, arg, 0, nullptr);
        if (!thread_) {
            delete arg;
            EventLog(4, kKWtl_EvError, 0xC001A5A1, 0, nullptr, "Timer SubSystem: system Rc=%d",
                     static_cast<int>(GetLastError()));
            st.running = false;
        }
    }

    ~CTimerSS() {
        KWtl_Trace(0, kKWtl_TrcFlow, 2, "~CTimerSS ()");
        // Cleared before the wake-up, or the thread could wake, still see true and go back to
        // sleep.
        state_->running = false;
        if (thread_) {
            QueueUserAPC(WakeOnly, thread_, 0);  // ends its alertable sleep now
            if (WaitForSingleObjectEx(thread_, kKWtl_TimerThreadStopMs, FALSE) != WAIT_OBJECT_0) {
                EventLog(7, kKWtl_EvInformation, 0x4001A5A4, 0, nullptr, "Timer SubSystem");
            }
            CloseHandle(thread_);
        }
        // Runs even when the wait timed out, so a thread still ticking finds an empty wheel.
        state_->DiscardAll();
    }

    bool ok() const { return state_->running.load(std::memory_order_relaxed); }
    TimerState& state() { return *state_; }

  private:
    std::shared_ptr<TimerState> state_;
    HANDLE thread_ = nullptr;
};

std::mutex g_mu;                       // Begin and End; the calls share the object through g_timer_ss
std::shared_ptr<CTimerSS> g_timer_ss;  // guarded by g_mu

// Hands out a counted copy, so a call works on the object without holding g_mu while End takes it
// away. If that copy is the last one, the destructor runs on the calling thread.
std::shared_ptr<CTimerSS> Current() {
    std::lock_guard lk(g_mu);
    return g_timer_ss;
}

}  // namespace

std::unique_ptr<KWtl_TimerClock> KWtl_NewWaitableTimerClock() {
    return std::make_unique<WaitableTimerClock>();
}

DWORD KWtl_TimerSSBegin(std::unique_ptr<KWtl_TimerClock> clock) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_TimerSSBegin");
    ProviderHooks* hooks = KWtl_GetProviderHooks();
    // Held through construction, so two concurrent calls cannot both start a subsystem.
    std::lock_guard lk(g_mu);
    if (g_timer_ss || !hooks) return 4;
    DWORD count = 0, base = 0;
    hooks->GetConfigData(&count, &base);
    auto ss =
        std::make_shared<CTimerSS>(clock ? std::move(clock) : KWtl_NewWaitableTimerClock(), count, base);
    // The half-built object is destroyed here and g_timer_ss stays empty, so Begin can be tried
    // again.
    if (!ss->ok()) return 2;
    g_timer_ss = std::move(ss);
    return 0;
}

DWORD KWtl_TimerSSEnd() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_TimerSSEnd");
    std::shared_ptr<CTimerSS> ss;
    {
        // Only the swap is done under the lock. The destructor can wait up to 6000 ms for the
        // thread, and submits would block on g_mu all that time.
        std::lock_guard lk(g_mu);
        ss.swap(g_timer_ss);
    }
    ss.reset();  // a submit in flight holds its own reference and finishes first
    return 0;
}

DWORD KWtl_TimerEventSubmit(DWORD line_id, const KWtl_Event& ev, DWORD time_ms) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_TimerEventSubmit: lineId=%d event=0x%lx timer=%d",
               static_cast<int>(line_id), static_cast<unsigned long>(ev.event), static_cast<int>(time_ms));
    auto ss = Current();
    return ss ? ss->state().Submit(line_id, ev, time_ms) : 4;
}

DWORD KWtl_TimerEventRemove(DWORD line_id) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_TimerEventRemove: lineId=%d", static_cast<int>(line_id));
    auto ss = Current();
    return ss ? ss->state().Cancel(line_id) : 4;
}
