// Events as Windows has them (manual or automatic reset, optionally named so that
// another process may open and set them), on POSIX shared memory: each event is a
// small mapped record with a process-shared robust mutex and a futex word that
// waiters sleep on, so a process killed inside a wait leaves nothing behind.
// Named events live in a namespace of the runtime root, so processes of two roots
// never meet. A named event exists while some live process holds a handle to it;
// handles of processes that died do not keep it alive.
//
// Thread-safety: every call may be made from any thread of any process.
// Ownership: a HANDLE from CreateEventW/OpenEventW belongs to the caller until
// CloseHandle. Failures set the thread's GetLastError().
#pragma once

#include <cstddef>

#include "platform/win/win_types.h"

inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Named limit: event names beyond this are refused (ERROR_INVALID_PARAMETER).
inline constexpr std::size_t kMaxEventNameChars = 260;  // as every named object here

// Creates the event "name" (null: an unnamed event of this process), or opens it
// when it exists already; then GetLastError() is ERROR_ALREADY_EXISTS and the
// reset mode and state of the existing event are kept. "security" is ignored.
// Returns the handle, or null on error (GetLastError() says why).
HANDLE CreateEventW(const void* security, BOOL manual_reset, BOOL initial_state, const char16_t* name);

// Opens the existing event "name". Returns null with ERROR_FILE_NOT_FOUND when no
// live process holds it. "access" and "inherit" are accepted; inherit is ignored.
HANDLE OpenEventW(DWORD access, BOOL inherit, const char16_t* name);

// Returns TRUE on success; FALSE with ERROR_INVALID_HANDLE for a bad handle.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits until the event is set or "timeout_ms" passed (INFINITE: no limit);
// a mutex handle (named_mutex.h) is waited on as a mutex.
// An automatic-reset event is reset by the wait it releases. Returns
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE event, DWORD timeout_ms);

// Closes an event handle. Returns FALSE with ERROR_INVALID_HANDLE for a handle
// that is no open event.
BOOL CloseHandle(HANDLE handle);
