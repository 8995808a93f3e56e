// Writer locks of files and cabinets: OFD byte-range locks on the volume's lock
// file, one byte per object (file n: byte 2n, cabinet n: byte 2n+1). An OFD
// lock belongs to one open file description, so two handles of one process
// exclude each other as handles of two processes do, and the kernel frees the
// lock when its holder dies.
//
// Thread-safety: each lock is one file descriptor that its handle owns.
#pragma once

#include <cstdint>

namespace qx::mmfs::internal {

enum class LockKind { kFile = 0, kCabinet = 1 };

// Takes the lock of object "num" of "volume", waiting at most "wait_ms"
// (0: one try). Returns the descriptor that holds it (>= 0), or the negated
// KWosa_e* code: KWosa_eWRITE_LOCKED (no wait) or KWosa_eIN_USE (after the
// wait) when another holds it, KWosa_eIO when the lock file cannot be used.
int TakeWriterLock(std::uint16_t volume, std::int64_t num, LockKind kind, unsigned wait_ms);
// Releases a lock taken by TakeWriterLock (fd < 0: nothing).
void ReleaseWriterLock(int fd);
unsigned CabinetLockWaitMs();

}  // namespace qx::mmfs::internal
