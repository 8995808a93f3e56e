#include "platform/win/fs/share_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/base/root.h"
#include "platform/win/fs/files.h"

namespace qx::win::fs::internal {
namespace {

// Marker bytes: one per access kind and one per denial. Far past any file's
// data; locks there never touch what readers and writers see. The order puts
// the marks of the commonest opens in runs: a read that shares reading takes
// the first three and is refused by the last three (one lock call each), a
// write that shares nothing takes the middle four.
constexpr off_t kMarkBase = 0x7FFFFFFF00000000;
enum Mark : off_t { kDoesRead = 0, kDeniesWrite, kDeniesDelete, kDeniesRead, kDoesWrite, kDoesDelete };

std::mutex g_mu;  // held from LockGate to UnlockGate
int g_gate_fd = -1;
std::string g_gate_root;

// A set of marks as bits (1 << Mark).
using Marks = unsigned;

// Calls "fn(first, count)" for each run of adjacent marks in "marks", so that
// one lock call covers a run: a byte's lock reads the same whether it was
// taken alone or as part of a longer range.
template <typename Fn>
bool EachRun(Marks marks, Fn fn) {
    for (off_t m = 0; marks >> m; ++m) {
        if (!((marks >> m) & 1)) continue;
        off_t n = 1;
        while ((marks >> (m + n)) & 1) ++n;
        if (!fn(m, n)) return false;
        m += n;
    }
    return true;
}

// Whether another open holds a lock on any mark of "marks".
bool Held(int fd, Marks marks) {
    return !EachRun(marks, [fd](off_t first, off_t count) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kMarkBase + first;
        fl.l_len = count;
        if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
        return fl.l_type == F_UNLCK;
    });
}

bool Take(int fd, Marks marks) {
    return EachRun(marks, [fd](off_t first, off_t count) {
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kMarkBase + first;
        fl.l_len = count;
        return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    });
}

Marks Bit(Mark m) {
    return 1u << m;
}

struct Wants {
    bool read, write, del;
};

Wants AccessOf(DWORD access) {
    bool all = access & GENERIC_ALL;
    return {all || (access & GENERIC_READ) != 0, all || (access & GENERIC_WRITE) != 0,
            all || (access & DELETE) != 0};
}

// The marks an open with "access" and "share" takes.
Marks TakenBy(DWORD access, DWORD share) {
    Wants w = AccessOf(access);
    return (w.read ? Bit(kDoesRead) : 0) | (w.write ? Bit(kDoesWrite) : 0) | (w.del ? Bit(kDoesDelete) : 0) |
           (share & FILE_SHARE_READ ? 0 : Bit(kDeniesRead)) |
           (share & FILE_SHARE_WRITE ? 0 : Bit(kDeniesWrite)) |
           (share & FILE_SHARE_DELETE ? 0 : Bit(kDeniesDelete));
}

// The marks of other opens that refuse an open with "access" and "share": a
// denial of what it does, or an access it denies.
Marks RefusedBy(DWORD access, DWORD share) {
    Wants w = AccessOf(access);
    return (w.read ? Bit(kDeniesRead) : 0) | (w.write ? Bit(kDeniesWrite) : 0) |
           (w.del ? Bit(kDeniesDelete) : 0) | (share & FILE_SHARE_READ ? 0 : Bit(kDoesRead)) |
           (share & FILE_SHARE_WRITE ? 0 : Bit(kDoesWrite)) |
           (share & FILE_SHARE_DELETE ? 0 : Bit(kDoesDelete));
}

DWORD Conflict(int fd, DWORD access, DWORD share) {
    return Held(fd, RefusedBy(access, share)) ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

}  // namespace

bool LockGate() {
    g_mu.lock();
    const char* env = std::getenv("QX_ROOT");
    if (g_gate_fd < 0 || !env || g_gate_root != env) {
        std::string root = RootDir().string();  // reports a missing root and exits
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
    if (rc == ERROR_SUCCESS && !Take(fd, TakenBy(access, share))) rc = ERROR_SHARING_VIOLATION;
    UnlockGate();
    return rc;
}

// A check that takes nothing needs no gate: the marks it tests are one run, read
// by one lock call, so it sees an open either before or after that open's marks
// of the run; and an open that comes right after the check is as possible with
// the gate as without, since nothing is held from the check to the caller's act.
DWORD CheckAccess(int fd, DWORD access) {
    return Conflict(fd, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

}  // namespace qx::win::fs::internal
