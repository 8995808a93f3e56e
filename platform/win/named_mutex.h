// Mutexes as Windows has them (owned by one thread, taken again by their owner
// without blocking, optionally named so that another process may open them),
// on the named shared memory of the root: each is a process-shared robust,
// recursive pthread mutex. An owner that died holding it leaves it abandoned:
// the next wait gets it with WAIT_ABANDONED, which counts as acquired. A named
// mutex exists while some live process holds a handle to it, so a crashed sole
// holder leaves nothing and the next creator gets a fresh one.
//
// Waits: WaitForSingleObject (named_event.h) takes mutex handles too; the
// alertable multi-object waits take events only.
// Thread-safety: every call may be made from any thread of any process.
// Ownership: a HANDLE belongs to the caller until CloseHandle; release an owned
// mutex before closing its last handle (the owner's record lives in its mapping).
#pragma once

#include "platform/win/named_event.h"
#include "platform/win/win_types.h"

inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
inline constexpr LSTATUS ERROR_NOT_OWNER = 288;

// Creates the mutex "name" (null: an unnamed one of this process), or opens it
// when it exists already; then GetLastError() is ERROR_ALREADY_EXISTS and
// "initial_owner" is not applied. With "initial_owner" a new mutex is owned by
// the calling thread. "security" is ignored. Returns null on error.
HANDLE CreateMutexW(const void* security, BOOL initial_owner, const char16_t* name);

// Opens the existing mutex "name": null with ERROR_FILE_NOT_FOUND when no live
// process holds it. "access" and "inherit" are accepted; inherit is ignored.
HANDLE OpenMutexW(DWORD access, BOOL inherit, const char16_t* name);

// Gives up one level of the calling thread's ownership. FALSE with
// ERROR_NOT_OWNER when the thread does not own it, ERROR_INVALID_HANDLE for a
// handle that is no mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Named limit: mutexes in one multiple wait, as Windows has it.
inline constexpr DWORD MAXIMUM_WAIT_MUTEXES = 64;

// Waits for any one ("wait_all" FALSE) or all of "count" mutexes within one
// time-out (INFINITE: no limit; 0: one try). Any: the first in index order
// that can be taken. All: taken in index order; when the time-out ends first,
// those taken are released again. Returns WAIT_OBJECT_0 + i (the mutex taken,
// or for "all" 0), WAIT_ABANDONED + i (the first mutex taken that a dead owner
// left), WAIT_TIMEOUT, or WAIT_FAILED (ERROR_INVALID_HANDLE for a handle that
// is no mutex, ERROR_INVALID_PARAMETER for a count of 0 or above the limit).
// Any-waits look again every millisecond while all are owned elsewhere.
DWORD WaitForMultipleMutexes(DWORD count, const HANDLE* mutexes, BOOL wait_all, DWORD timeout_ms);

namespace qx::win::internal {

// WaitForSingleObject's road for a mutex handle: false when "handle" is no
// mutex; else *result is WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
bool WaitForMutex(HANDLE handle, DWORD timeout_ms, DWORD* result);

}  // namespace qx::win::internal
