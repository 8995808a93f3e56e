// The event subsystem: one queue (a completion port used as a plain queue of
// heap copies of event records) and one event thread that takes the records
// off one at a time and offers each to its call, line, link and the provider,
// in that order, until one consumes it. Serialising all of the provider's work
// on this thread is what lets calls and lines run without locks of their own.
//
// Thread-safety: KWtl_EventSubmit may be called from any thread, also while the
// subsystem starts or stops (then it returns 4). Begin and End are called by
// the provider's start and stop, not concurrently with each other.
// Ownership: a submitted record is copied; the caller's may be reused at once.
#pragma once

#include "platform/win/win_types.h"
#include "telephony/event.h"

// Named limits.
inline constexpr DWORD kKWtl_EventDequeueMs = 3000;     // one wait of the event thread
inline constexpr DWORD kKWtl_EventThreadStopMs = 6000;  // how long End waits for the thread
inline constexpr int kKWtl_EventMaxPasses = 10;         // offers of a record that keeps asking again

// Starts the subsystem. Returns 0; 4 when it runs already; 2 when its port or
// thread could not be created (logged).
DWORD KWtl_EventSSBegin();
// Stops it: the thread ends after the record in hand (a thread that does not
// end within kKWtl_EventThreadStopMs is logged and left to end on its own,
// holding what it uses); records still queued are freed undispatched.
// Returns 0, also when the subsystem was not running.
DWORD KWtl_EventSSEnd();
// Queues a copy of "ev". Returns 0; 4 when the subsystem is not running (the
// record is dropped); 2 when queuing failed (logged).
DWORD KWtl_EventSubmit(const KWtl_Event& ev);

// Tests only: how long End waits for the thread (kKWtl_EventThreadStopMs by default).
void KWtl_SetEventThreadStopWaitForTesting(DWORD ms);
