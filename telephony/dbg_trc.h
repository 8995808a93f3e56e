// The provider's trace: the process-wide KWtrc handle ("kwtl") and the table of
// trace slots, which tags every trace line with the role of the thread that
// wrote it: 0 the thread that loaded the provider, 2 the hardware-event
// thread, 3 the tone thread, 4 the event thread, 5 the timer thread (1 unused).
//
// Thread-safety: each slot is written once, by its own thread, and read by any
// (relaxed atomics: a stale identifier only makes a lookup miss). KWtl_Trace
// may be called from any thread; KWtl_TraceOpen/Close by the provider's load
// and unload.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kwtrc/kwtrc.h"

// Category masks of the provider's trace lines.
inline constexpr unsigned long kKWtl_TrcFlow = 0x0001;     // entry points and subsystem steps
inline constexpr unsigned long kKWtl_TrcEvent = 0x0002;    // event records and timers
inline constexpr unsigned long kKWtl_TrcFailure = 0x8000;  // failures, also logged as events

class KWtl_CDbgTrc {
  public:
    static constexpr unsigned kSlots = 6;

    // Records the calling thread in "slot"; a slot of kSlots or more is ignored.
    static void SetSlot(unsigned slot);
    // Returns the calling thread's slot: "hint" when that slot holds it, else
    // the lowest slot that holds it, else 0.
    static unsigned GetSlot(unsigned hint);
    // The thread id held in "slot" (0: none); for diagnostics and benchmarks.
    static std::uint32_t SlotThread(unsigned slot) {
        return slot < kSlots ? slots_[slot].load(std::memory_order_relaxed) : 0;
    }
    // Tests only: every slot back to 0.
    static void ResetForTesting();

  private:
    static std::atomic<std::uint32_t> slots_[kSlots];
};

// Opens the trace "kwtl" (KWtrc_InitTrace("kwtl", 1, 0, 0)) and closes it.
void KWtl_TraceOpen();
void KWtl_TraceClose();

// One trace line from the thread expected in slot "hint", when the trace is
// on; nothing is formatted otherwise.
void KWtl_Trace(unsigned hint, unsigned long mask, int level, const char* format, ...) KWTRC_PRINTF(4, 5);
