// Private to platform/win/fs: share modes across processes. An open records what
// it does and what it denies as shared open-file-description locks on marker
// bytes far past any data; the check and the marking run under one gate lock
// per root (run/fileshare.lock), so two opens never race past each other.
//
// Thread-safety: every call may be made from any thread; the gate is also a
// process mutex, since threads share one gate descriptor.
#pragma once

#include "platform/win/win_types.h"

namespace qx::win::fs::internal {

// Returns ERROR_SUCCESS after marking "fd" (a fresh descriptor of the file, open
// for reading) with "access" and the access that "share" denies;
// ERROR_SHARING_VIOLATION when another open conflicts; another error when the
// gate cannot be taken.
DWORD MarkOpen(int fd, DWORD access, DWORD share);

// Returns ERROR_SUCCESS when no open of the file behind "fd" denies "access"
// (DELETE for a deletion or a rename), else ERROR_SHARING_VIOLATION.
DWORD CheckAccess(int fd, DWORD access);

// Runs "fn" under the gate (for short read-modify-write steps of the root's
// shared files). Returns false when the gate cannot be taken.
template <typename Fn>
bool UnderGate(Fn fn);

bool LockGate();
void UnlockGate();

template <typename Fn>
bool UnderGate(Fn fn) {
    if (!LockGate()) return false;
    fn();
    UnlockGate();
    return true;
}

}  // namespace qx::win::fs::internal
