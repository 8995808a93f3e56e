/*
 * Takes a writer lock by opening the volume's lock file anew and locking one byte, polling until
 * it succeeds or the wait is over. The returned descriptor is the lock, and closing it is the
 * release.
 */
#include "platform/mmfs/internal/locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/mmfs_admin.h"

namespace qx::mmfs::internal {
namespace {

// Atomic because it can be set while other threads read it.
std::atomic<unsigned> g_lock_wait_ms{kDefaultLockWaitMs};

int TryLock(int fd, off_t offset) {
    // Zeroing matters beyond tidiness: OFD locks require l_pid to be 0.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

}  // namespace

int TakeWriterLock(std::uint16_t volume, std::int64_t num, LockKind kind, unsigned wait_ms) {
    int fd = ::open(VolumeLockPath(volume).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -KWosa_eIO;
    // File 5 gets byte 10 and cabinet 5 byte 11. Locks may lie beyond the end of the file, so
    // nothing has to be written.
    const off_t offset = static_cast<off_t>(num) * 2 + static_cast<off_t>(kind);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int err = TryLock(fd, offset);
        if (err == 0) return fd;
        if (err != EAGAIN && err != EACCES && err != EINTR) {
            ::close(fd);
            return -KWosa_eIO;
        }
        if (wait_ms == 0) {
            ::close(fd);
            return -KWosa_eWRITE_LOCKED;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return -KWosa_eIN_USE;
        }
        // No timed wait exists for OFD locks: poll, backing off to 20 ms.
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16, 32 ms and then stay at 32, since 16 is still below the
        // limit.
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

void ReleaseWriterLock(int fd) {
    if (fd >= 0) ::close(fd);
}

unsigned CabinetLockWaitMs() {
    return g_lock_wait_ms.load();
}

}  // namespace qx::mmfs::internal

namespace qx::mmfs::testing {
void SetLockWaitMs(unsigned ms) {
    internal::g_lock_wait_ms = ms;
}
}  // namespace qx::mmfs::testing
