// Thread primitives of the LDAP front end: a mutex and an auto-reset event in
// the shape its code expects (results 0 success, 1 failure unless stated).
// The handles are opaque pointers held in a field of their owner; on 64-bit
// Linux that field is pointer-sized.
//
// Thread-safety: every operation may be called from any thread. Ownership:
// the owner of a handle destroys it once, when no thread uses it any more.
#pragma once

struct SdMutexObject;
struct SdEventObject;
using sd_mutex_t = SdMutexObject*;
using sd_event_t = SdEventObject*;

// Creates an unnamed mutex that no thread owns. Like the system mutex it
// replaces, the owning thread may lock it again (each lock needs an unlock).
// OUT: *mutex. On error: 1, *mutex none.
int sd_mutex_init(sd_mutex_t* mutex);

// Closes the mutex. REQUIRES: no thread holds or waits for it.
int sd_mutex_destroy(sd_mutex_t mutex);

// Waits without limit. Returns 0 when the wait ended normally.
int sd_mutex_lock(sd_mutex_t mutex);

// Releases the mutex. Returns 1 when the calling thread does not own it.
int sd_mutex_unlock(sd_mutex_t mutex);

// Creates an unnamed auto-reset event that is initially set. OUT: *event.
int sd_event_init(sd_event_t* event);

// Closes the event. REQUIRES: no thread waits for it.
int sd_event_destroy(sd_event_t event);

// Waits without limit until the event is set, and clears it (one waiter is
// released per signal). "mutex" is not used. Returns 0.
int sd_event_wait(sd_event_t event, sd_mutex_t mutex);

// As sd_event_wait with a limit of "timeout_ms" (below 0: none). Returns 0
// when the event was set (and clears it), 1 when the time ran out.
int sd_event_wait_timed(sd_event_t event, long timeout_ms);

// Clears the event. "mutex" is not used. Returns non-zero on success, 0 on failure.
int sd_event_reset(sd_event_t event, sd_mutex_t mutex);

// Sets the event, releasing one waiter.
int sd_event_signal(sd_event_t event);

// Gives up the rest of the calling thread's time slice.
void sd_thread_yield();
