// Alertable waits as Windows has them: threads with a queue of asynchronous
// procedure calls (APCs), semaphores, waitable timers whose completion routine
// runs on the thread that armed them, and overlapped reads and writes whose
// completion routine runs on the thread that issued them. A routine runs only
// while its thread sleeps in an alertable wait (SleepEx, WaitFor...Ex or
// GetQueuedCompletionStatusEx with "alertable" TRUE), never on another thread.
//
// On Linux every thread that uses these calls has a context of its own: an
// epoll set holding an eventfd as its APC queue, the descriptors of its pending
// I/O and the timerfds of the timers it armed. A semaphore is an eventfd
// (EFD_SEMAPHORE), a waitable timer a timerfd, a thread's end an eventfd that
// stays readable. Events of named_event.h wait on a condition variable; an
// alertable wait registers a waker that SetEvent of this process writes to, and
// re-checks named events (which another process may set) every
// kNamedEventRecheckMs. The I/O itself is done by the issuing thread, on
// non-blocking descriptors, when its alertable wait finds them ready.
//
// Thread-safety: every call may be made from any thread; the I/O calls and the
// waits act on the calling thread's own context.
// Ownership: handles belong to the caller until CloseHandle (named_event.h).
// Closing a thread handle never stops the thread. Buffers and OVERLAPPED records
// of pending I/O are the caller's and must stay valid until the completion
// routine has run (or the issuing thread has ended).
// Failures set the calling thread's GetLastError().
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/completion_port.h"
#include "platform/win/named_event.h"
#include "platform/win/win_types.h"

using LONG_PTR = std::intptr_t;
using ULONG = std::uint32_t;

struct LARGE_INTEGER {
    std::int64_t QuadPart;
};

struct OVERLAPPED_ENTRY {
    ULONG_PTR lpCompletionKey;
    OVERLAPPED* lpOverlapped;
    ULONG_PTR Internal;
    DWORD dwNumberOfBytesTransferred;
};

using PAPCFUNC = void (*)(ULONG_PTR data);
using PTIMERAPCROUTINE = void (*)(void* arg, DWORD timer_low, DWORD timer_high);
using LPOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD error, DWORD bytes, OVERLAPPED* ov);
using LPTHREAD_START_ROUTINE = DWORD (*)(void* arg);

inline constexpr DWORD WAIT_IO_COMPLETION = 0x000000C0;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr LONG kMaxSemaphoreCount = 999999999;  // the largest maximum a semaphore may have here
inline constexpr DWORD kNamedEventRecheckMs = 50;      // a set from another process is seen this late
inline constexpr DWORD kMaxTimerRoutineBurst = 1000;   // routine runs for the expiries of one wake

// The calling thread, as a pseudo-handle for QueueUserAPC (never closed).
HANDLE GetCurrentThread();
// The calling thread's identifier (the kernel's thread id), never 0.
DWORD GetCurrentThreadId();

// ---- Threads ----

// Starts proc(arg) on a new thread with its alertable context ready, so APCs may
// be queued to it at once. "security", "stack_size" and "flags" are accepted
// as callers pass them (0). OUT: *thread_id (may be null).
// Returns the thread's handle, which is signalled once proc has returned; null
// with ERROR_NOT_ENOUGH_MEMORY or ERROR_TOO_MANY_OPEN_FILES.
HANDLE CreateThread(const void* security, std::size_t stack_size, LPTHREAD_START_ROUTINE proc, void* arg,
                    DWORD flags, DWORD* thread_id);
// OUT: *exit_code, STILL_ACTIVE while the thread runs. FALSE with
// ERROR_INVALID_HANDLE for a handle that is no thread.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code);

// Queues fn(data) to run on "thread" during its next alertable wait. Returns
// TRUE; FALSE with ERROR_INVALID_HANDLE for no thread, ERROR_GEN_FAILURE when the
// thread has ended (fn never runs).
BOOL QueueUserAPC(PAPCFUNC fn, HANDLE thread, ULONG_PTR data);

// ---- Semaphores ----

// Creates an unnamed semaphore ("name" must be null: ERROR_INVALID_PARAMETER
// otherwise, as for 0 > initial, initial > maximum, maximum < 1 or above
// kMaxSemaphoreCount). Returns the handle or null.
HANDLE CreateSemaphoreW(const void* security, LONG initial, LONG maximum, const char16_t* name);
// Adds "release" (at least 1) to the count. OUT: *previous (may be null).
// Returns TRUE; FALSE with ERROR_TOO_MANY_POSTS when the count would pass the
// maximum (nothing changes), ERROR_INVALID_PARAMETER, ERROR_INVALID_HANDLE.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release, LONG* previous);

// ---- Waitable timers ----

// Creates an unnamed waitable timer ("name" must be null), not signalled. A
// manual-reset timer stays signalled from its expiry until it is set again; an
// automatic one is reset by the wait it releases.
HANDLE CreateWaitableTimerW(const void* security, BOOL manual_reset, const char16_t* name);
// Arms "timer": first expiry at *due (negative: relative, in 100-ns units;
// positive: absolute, in 100-ns units since 1601 UTC; 0: now), then every
// "period_ms" when it is above 0. Setting resets the signalled state and
// replaces an earlier arming. When "routine" is given it runs as
// routine(arg, low, high) (the time it runs, as FILETIME halves) on the calling
// thread, in its alertable waits, once per expiry: expiries that piled up while
// the thread was busy run it as many times, up to kMaxTimerRoutineBurst at once.
// "resume" is ignored. Returns TRUE; FALSE with ERROR_INVALID_HANDLE or
// ERROR_INVALID_PARAMETER (null "due", negative period).
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period_ms, PTIMERAPCROUTINE routine,
                      void* arg, BOOL resume);
// Stops further expiries; the signalled state and a routine already due stay.
BOOL CancelWaitableTimer(HANDLE timer);

// ---- Waits ----

// Waits until one of "handles" (events, semaphores, waitable timers, threads)
// is signalled, "timeout_ms" passed (INFINITE: no limit), or, when "alertable",
// an APC or completion routine ran on this thread.
// Returns WAIT_OBJECT_0 + i for the lowest signalled index i (only that object
// is acquired), WAIT_IO_COMPLETION when routines ran (after running every one
// that was due), WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_PARAMETER
// ("wait_all" TRUE is not supported; count 0 or above MAXIMUM_WAIT_OBJECTS) or
// ERROR_INVALID_HANDLE.
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms,
                               BOOL alertable);
// WaitForMultipleObjectsEx of one handle. Serves every waitable kind, thread
// handles included (WaitForSingleObject of named_event.h serves events only).
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD timeout_ms, BOOL alertable);
// Sleeps "ms" (0: only runs what is due when alertable). Returns 0, or
// WAIT_IO_COMPLETION when "alertable" and routines ran.
DWORD SleepEx(DWORD ms, BOOL alertable);

// GetQueuedCompletionStatus (completion_port.h) of up to "count" completions,
// alertable: OUT: entries[0..*removed). Returns TRUE with *removed >= 1; FALSE
// with WAIT_TIMEOUT, WAIT_IO_COMPLETION (routines ran, nothing removed), or the
// errors of GetQueuedCompletionStatus. Failed reads are returned as entries
// with their error in Internal.
BOOL GetQueuedCompletionStatusEx(HANDLE port, OVERLAPPED_ENTRY* entries, ULONG count, ULONG* removed,
                                 DWORD timeout_ms, BOOL alertable);

// ---- Overlapped I/O with completion routines ----

// Starts reading up to "bytes" bytes from descriptor "fd" (made non-blocking)
// into "buffer". When the calling thread's alertable wait finds fd readable it
// reads once and runs routine(error, count, ov): error 0 and count >= 1,
// ERROR_BROKEN_PIPE and 0 at end of stream, or the failure's error. The calling
// thread may have one read and one write pending per descriptor.
// Returns TRUE; FALSE with ERROR_INVALID_PARAMETER (null buffer, ov or routine,
// "bytes" 0), ERROR_BUSY (a read of fd is pending on this thread already),
// ERROR_INVALID_HANDLE (fd not open or not pollable).
BOOL ReadFileEx(int fd, void* buffer, DWORD bytes, OVERLAPPED* ov, LPOVERLAPPED_COMPLETION_ROUTINE routine);
// Writes all "bytes" bytes of "buffer" to "fd" (made non-blocking), as the
// thread's alertable waits find room, then runs routine(0, bytes, ov); a failure
// runs it with the error and the bytes written so far. Errors as ReadFileEx.
BOOL WriteFileEx(int fd, const void* buffer, DWORD bytes, OVERLAPPED* ov,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine);
// Ends the calling thread's pending reads and writes of "fd": their routines
// run, in the thread's next alertable wait, with ERROR_OPERATION_ABORTED and the
// bytes moved so far. Returns TRUE; FALSE with ERROR_NOT_FOUND when none was
// pending.
BOOL CancelIo(int fd);
// Ends only the calling thread's pending read or write of "fd" that was started
// with "ov", as CancelIo does; others stay pending (CancelIoEx of completion
// ports, for completion-routine I/O). FALSE with ERROR_NOT_FOUND when no such
// operation was pending.
BOOL CancelIoFor(int fd, OVERLAPPED* ov);
