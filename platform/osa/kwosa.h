// The OS-abstraction layer (KWosa_*): threads with exit codes, events, waits on
// one or several of them with a time limit, and the process priority class.
// Objects are process-local (unnamed); named events that other processes open
// live in platform/win.
//
// Thread-safety: every call may be made from any thread. A handle may be waited
// on by several threads at once; it must not be closed while another thread
// still uses it. Ownership: a handle from KWosa_EventCreate/KWosa_ThreadCreate
// belongs to the caller until KWosa_EventClose/KWosa_ThreadClose. Closing a
// thread handle never stops the thread: it runs on and frees its own state.
//
// Results: 0 on success, else the system error (an errno value) of the failure.
#pragma once

#include <cstdint>

struct KWosa_Object;
using KWosa_tHandle = KWosa_Object*;

// Results of the waits: the Windows values, which the callers compare with.
inline constexpr unsigned long KWosa_kWaitObject0 = 0;
inline constexpr unsigned long KWosa_kWaitTimeout = 258;
inline constexpr unsigned long KWosa_kWaitFailed = 0xFFFFFFFFul;
inline constexpr unsigned long KWosa_kInfinite = 0xFFFFFFFFul;
// Exit code of a thread that still runs.
inline constexpr unsigned long KWosa_kStillActive = 259;
// Named limit: objects in one multiple wait, as Windows has it.
inline constexpr unsigned KWosa_kMaxWaitObjects = 64;

// ---- Events ----

// Creates an event. "manual_reset" 0: a wait that it releases resets it;
// non-zero: it stays set until KWosa_EventReset. OUT: *event.
int KWosa_EventCreate(int manual_reset, int initial_state, KWosa_tHandle* event);
// Sets the event; "flags" is reserved (0). EINVAL for a null or non-event handle.
int KWosa_EventSet(KWosa_tHandle event, unsigned long flags);
int KWosa_EventReset(KWosa_tHandle event);
int KWosa_EventClose(KWosa_tHandle event);

// ---- Threads ----

using KWosa_tThreadProc = unsigned long (*)(void* arg);

// The thread record that KWosa_ThreadCreate fills: identity and handle.
struct KWosa_tThread {
    unsigned long id = 0;
    KWosa_tHandle handle = nullptr;
};

// Starts "proc"("arg") on a new thread; its return value becomes the exit code.
// "security", "stack_size" and "flags" are accepted as the callers pass them
// (0, 0, 0). OUT: *thread (id and handle).
int KWosa_ThreadCreate(const void* security, unsigned long stack_size, KWosa_tThreadProc proc, void* arg,
                       unsigned long flags, KWosa_tThread* thread);
// OUT: *exit_code, KWosa_kStillActive while the thread runs.
int KWosa_ThreadGetExitCode(KWosa_tHandle thread, unsigned long* exit_code);
int KWosa_ThreadClose(KWosa_tHandle thread);

// ---- Waits ----

// Waits until "object" is signalled (an event is set, a thread has ended) or
// "timeout_ms" passed (KWosa_kInfinite: no limit). Returns KWosa_kWaitObject0,
// KWosa_kWaitTimeout or KWosa_kWaitFailed (null handle).
unsigned long KWosa_WaitForObject(KWosa_tHandle object, unsigned long timeout_ms);
// Waits for the first of "count" objects. Returns KWosa_kWaitObject0 + i for the
// lowest signalled index i (only that one auto-reset event is reset),
// KWosa_kWaitTimeout, or KWosa_kWaitFailed for a null handle or a count of 0 or
// above KWosa_kMaxWaitObjects.
unsigned long KWosa_WaitForObjects(unsigned count, const KWosa_tHandle* objects, unsigned long timeout_ms);

void KWosa_Sleep(unsigned long ms);
// Milliseconds of a monotonic clock (wraps like the Windows tick count).
std::uint32_t KWosa_GetTickCount();

// ---- Process priority ----

// Priority classes: the Windows values the callers pass.
inline constexpr unsigned long KWosa_kPriorityNormal = 0x20;
inline constexpr unsigned long KWosa_kPriorityIdle = 0x40;
inline constexpr unsigned long KWosa_kPriorityHigh = 0x80;
inline constexpr unsigned long KWosa_kPriorityRealtime = 0x100;

using KWosa_tProcess = int;  // a process id

// OUT: *process, this process.
int KWosa_ProcessGetOwnHandle(KWosa_tProcess* process);
// Sets the nice value of every thread of "process" (only this process is
// supported: ESRCH otherwise) from "priority_class": idle 19, normal 0, high
// -10, real time -20 (no real-time scheduling: a busy server thread must never
// starve the system). EINVAL for another class; EACCES/EPERM when the system
// refuses a higher priority to an unprivileged process.
int KWosa_ProcessSetPriority(KWosa_tProcess process, unsigned long priority_class);
// OUT: *priority_class, the class that the calling thread's nice value falls
// in: 10 and above idle, -4..9 normal, -15..-5 high, -16 and below real time.
int KWosa_ProcessGetPriority(KWosa_tProcess process, unsigned long* priority_class);

// The mapping itself, for the callers that show it. Returns the nice value of
// a class (EINVAL classes give 0 and *ok false).
int KWosa_PriorityClassToNice(unsigned long priority_class, bool* ok);
unsigned long KWosa_NiceToPriorityClass(int nice);
