#include "platform/win/fs/share_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/base/root.h"
#include "platform/win/fs/files.h"

namespace qx::win::fs::internal {
namespace {

// Marker bytes: one per access kind and one per denial. Far past any file's
// data; locks there never touch what readers and writers see.
constexpr off_t kMarkBase = 0x7FFFFFFF00000000;
enum Mark : off_t { kDoesRead = 0, kDoesWrite, kDoesDelete, kDeniesRead, kDeniesWrite, kDeniesDelete };

std::mutex g_mu;  // held from LockGate to UnlockGate
int g_gate_fd = -1;
std::string g_gate_root;

bool Held(int fd, off_t mark) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkBase + mark;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool Take(int fd, off_t mark) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkBase + mark;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

struct Wants {
    bool read, write, del;
};

Wants AccessOf(DWORD access) {
    bool all = access & GENERIC_ALL;
    return {all || (access & GENERIC_READ) != 0, all || (access & GENERIC_WRITE) != 0,
            all || (access & DELETE) != 0};
}

DWORD Conflict(int fd, DWORD access, DWORD share) {
    Wants w = AccessOf(access);
    if ((w.read && Held(fd, kDeniesRead)) || (w.write && Held(fd, kDeniesWrite)) ||
        (w.del && Held(fd, kDeniesDelete)))
        return ERROR_SHARING_VIOLATION;
    if ((!(share & FILE_SHARE_READ) && Held(fd, kDoesRead)) ||
        (!(share & FILE_SHARE_WRITE) && Held(fd, kDoesWrite)) ||
        (!(share & FILE_SHARE_DELETE) && Held(fd, kDoesDelete)))
        return ERROR_SHARING_VIOLATION;
    return ERROR_SUCCESS;
}

}  // namespace

bool LockGate() {
    g_mu.lock();
    std::string root = RootDir().string();
    if (g_gate_fd < 0 || g_gate_root != root) {
        if (g_gate_fd >= 0) ::close(g_gate_fd);
        EnsureRootSubdir("run");
        g_gate_fd =
            ::open(RootPath("run/fileshare.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        g_gate_root = root;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    if (g_gate_fd < 0) {
        g_mu.unlock();
        return false;
    }
    // Holders keep the gate only for a few lock calls, so the wait is short.
    int rc;
    do rc = ::fcntl(g_gate_fd, F_OFD_SETLKW, &fl);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        g_mu.unlock();
        return false;
    }
    return true;
}

void UnlockGate() {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    ::fcntl(g_gate_fd, F_OFD_SETLK, &fl);
    g_mu.unlock();
}

DWORD MarkOpen(int fd, DWORD access, DWORD share) {
    if (!LockGate()) return ERROR_ACCESS_DENIED;
    DWORD rc = Conflict(fd, access, share);
    if (rc == ERROR_SUCCESS) {
        Wants w = AccessOf(access);
        bool ok = (!w.read || Take(fd, kDoesRead)) && (!w.write || Take(fd, kDoesWrite)) &&
                  (!w.del || Take(fd, kDoesDelete)) && ((share & FILE_SHARE_READ) || Take(fd, kDeniesRead)) &&
                  ((share & FILE_SHARE_WRITE) || Take(fd, kDeniesWrite)) &&
                  ((share & FILE_SHARE_DELETE) || Take(fd, kDeniesDelete));
        if (!ok) rc = ERROR_SHARING_VIOLATION;
    }
    UnlockGate();
    return rc;
}

DWORD CheckAccess(int fd, DWORD access) {
    if (!LockGate()) return ERROR_ACCESS_DENIED;
    DWORD rc = Conflict(fd, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    UnlockGate();
    return rc;
}

}  // namespace qx::win::fs::internal
