// The timer subsystem: one pending timer per line, kept in a wheel of 100 ms
// buckets that a periodic tick turns; an expired timer's prepared event record
// is posted to the event subsystem and handled on the event thread.
//
// Every accepted time (1 to 30000 ms) fires after at least that time and
// before that time plus 200 ms: an entry lands 2 + (time - 1) / 100 buckets
// ahead of the current one, and the wheel has one bucket more than the
// farthest such offset, so no entry can land in the bucket the next tick takes.
//
// Thread-safety: submit and cancel may be called from any thread while the
// tick runs; one re-entrant lock covers the wheel, its index and the line
// table (the tick holds it while it posts). Begin and End are called by the
// provider's start and stop.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/win/win_types.h"
#include "telephony/event.h"

// Named limits.
inline constexpr DWORD kKWtl_TimerTickMs = 100;
inline constexpr DWORD kKWtl_TimerMaxMs = 30000;
inline constexpr std::size_t kKWtl_TimerBuckets = 2 + (kKWtl_TimerMaxMs - 1) / kKWtl_TimerTickMs + 1;  // 302
inline constexpr DWORD kKWtl_TimerThreadStopMs = 6000;
inline constexpr DWORD kKWtl_TimerNone = 0xFFFFFFFF;

// What turns the wheel. The real clock is a periodic waitable timer whose
// completion routine runs on the timer thread; tests turn it by hand.
class KWtl_TimerClock {
  public:
    using TickFn = void (*)(void* arg);
    virtual ~KWtl_TimerClock() = default;
    // Called by the subsystem's constructor. Returns 0 or the system error.
    virtual DWORD Create() = 0;
    // Called on the timer thread: from now on tick(arg) runs every
    // kKWtl_TimerTickMs (for the real clock, on this thread while it sleeps
    // alertably). Returns 0 or the system error.
    virtual DWORD Start(TickFn tick, void* arg) = 0;
    // Called on the timer thread before it ends: no tick runs after it returns.
    virtual void Stop() = 0;
};

// The waitable-timer clock (the default).
std::unique_ptr<KWtl_TimerClock> KWtl_NewWaitableTimerClock();

// Starts the subsystem with the provider's line count and line id base
// (ProviderHooks::GetConfigData), turned by "clock" (null: the waitable-timer
// clock). Returns 0; 4 when it runs already or no provider is set; 2 when its
// timer or thread could not be created (logged).
DWORD KWtl_TimerSSBegin(std::unique_ptr<KWtl_TimerClock> clock = nullptr);
// Stops it; pending timers are dropped without being posted. Returns 0.
DWORD KWtl_TimerSSEnd();
// Arms line "line_id"'s timer: "ev" is posted after "time_ms". A pending timer
// of the line is replaced. Returns 0; 5 for a line outside the provider's
// lines or a time outside 1 to kKWtl_TimerMaxMs (nothing changes); 4 when the
// subsystem is stopped.
DWORD KWtl_TimerEventSubmit(DWORD line_id, const KWtl_Event& ev, DWORD time_ms);
// Drops line "line_id"'s pending timer, if any. Returns 0 (also when none was
// pending); 5 for a line outside the provider's lines; 4 when stopped.
DWORD KWtl_TimerEventRemove(DWORD line_id);
