// Completion ports on epoll: one-shot readiness per bound descriptor, an eventfd
// for the FIFO of posted and aborted packets, a deadline loop around epoll_wait.
#include "platform/win/completion_port.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "platform/base/adaptive_mutex.h"
#include "platform/win/internal/handle_table.h"

namespace {

using qx::win::internal::HandleObject;

// epoll data of the eventfd; bindings count up from 1 and never reach it.
constexpr std::uint64_t kWakeId = 0;

struct Packet {
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED* ov;
    DWORD error;  // 0: delivered as TRUE
};

class PortObject;

// One bound descriptor. State changes only under the port's mutex. The read of a
// completion and the epoll_ctl of a ReadFile run outside that mutex, counted in
// "inflight": a cancel, an unbind and the port's close wait until it is 0, so the
// descriptor is never closed (and its number never reused) under such a call.
struct Binding {
    int fd;
    ULONG_PTR key;
    std::uint64_t id;
    std::weak_ptr<PortObject> port;
    bool in_epoll = false;    // added to the epoll set (armed, or fired and disarmed)
    bool armed = false;       // a ReadFile is pending
    bool completing = false;  // a waiter reads the descriptor outside the lock
    int inflight = 0;         // system calls on the descriptor made outside the lock
    void* buffer = nullptr;
    DWORD bytes = 0;
    OVERLAPPED* ov = nullptr;
};

// Every bound descriptor of the process, so ReadFile(fd) finds its port.
// Lock order: g_bind_mu before any port's mu_. Shared for the look-up of
// every ReadFile; exclusive to bind and unbind.
std::shared_mutex g_bind_mu;
std::unordered_map<int, std::shared_ptr<Binding>> g_bound;  // guarded by g_bind_mu
std::uint64_t g_next_binding = 1;                           // guarded by g_bind_mu

class PortObject : public HandleObject, public std::enable_shared_from_this<PortObject> {
  public:
    PortObject(int epfd, int wakefd) : epfd_(epfd), wakefd_(wakefd) {}
    ~PortObject() override {
        ::close(epfd_);
        ::close(wakefd_);
    }

    void Closed() override;
    int epfd() const { return epfd_; }

    bool Post(const Packet& p) {
        std::lock_guard lk(mu_);
        if (closed_) return false;
        PushLocked(p);
        return true;
    }

    void Bind(const std::shared_ptr<Binding>& b) {
        std::lock_guard lk(mu_);
        bindings_.emplace(b->id, b);
    }

    // Returns 0 or the error of ReadFile.
    DWORD Arm(Binding& b, void* buffer, DWORD bytes, OVERLAPPED* ov);
    // Returns 0 or ERROR_NOT_FOUND. "unbind": also forget the binding.
    DWORD Cancel(Binding& b, OVERLAPPED* ov, bool unbind);

    // Takes one completion. Returns 0 (success), the error of a failed read, or
    // WAIT_TIMEOUT/ERROR_ABANDONED_WAIT_0/other with *p untouched and *got false.
    DWORD Take(DWORD timeout_ms, Packet* p, bool* got);

  private:
    void PushLocked(const Packet& p) {
        bool was_empty = fifo_.empty();
        fifo_.push_back(p);
        queued_.store(true, std::memory_order_release);
        if (was_empty) SignalLocked();
    }
    void SignalLocked() {
        std::uint64_t one = 1;
        ssize_t rc;
        do rc = ::write(wakefd_, &one, sizeof one);
        while (rc < 0 && errno == EINTR);
    }
    void ClearSignalLocked() {
        std::uint64_t v;
        ssize_t rc;
        do rc = ::read(wakefd_, &v, sizeof v);
        while (rc < 0 && errno == EINTR);
    }
    void WaitIdleLocked(std::unique_lock<qx::AdaptiveMutex>& lk, Binding& b) {
        ++idle_waiters_;
        idle_cv_.wait(lk, [&b] { return b.inflight == 0; });
        --idle_waiters_;
    }
    void EndCallLocked(Binding& b) {
        if (--b.inflight == 0 && idle_waiters_ > 0) idle_cv_.notify_all();
    }
    void DisarmLocked(Binding& b) {
        if (b.in_epoll) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, b.fd, nullptr);
        b.in_epoll = false;
        b.armed = false;
    }
    // Pops a queued packet. Returns false when there is none.
    bool PopLocked(Packet* p) {
        if (fifo_.empty()) return false;
        *p = fifo_.front();
        fifo_.pop_front();
        if (fifo_.empty()) queued_.store(false, std::memory_order_release);
        if (fifo_.empty() && !closed_) ClearSignalLocked();
        return true;
    }
    // Performs the read of a binding whose readiness this thread won, outside
    // the lock that "lk" holds on entry and on return. Returns false when the
    // descriptor had nothing after all (it is re-armed) or the read was taken.
    bool Complete(std::unique_lock<qx::AdaptiveMutex>& lk, Binding& b, Packet* p);

    const int epfd_;
    const int wakefd_;
    // Taken several times by every request of every connection, for a few
    // instructions each time: adaptive, so that the workers rarely sleep on it.
    qx::AdaptiveMutex mu_;
    std::condition_variable_any idle_cv_;  // a binding's inflight fell to 0
    int idle_waiters_ = 0;                 // guarded by mu_; waits on idle_cv_
    bool closed_ = false;                  // guarded by mu_
    // Hints read without mu_, so that a waiter with nothing queued goes straight
    // to epoll_wait. A packet or close that a stale hint misses still leaves the
    // eventfd readable, so the next epoll_wait returns and the loop looks again.
    std::atomic<bool> queued_{false};
    std::atomic<bool> closed_hint_{false};
    std::deque<Packet> fifo_;                                               // guarded by mu_
    std::unordered_map<std::uint64_t, std::shared_ptr<Binding>> bindings_;  // guarded by mu_
};

std::shared_ptr<PortObject> FindPort(HANDLE h) {
    return std::dynamic_pointer_cast<PortObject>(qx::win::internal::FindHandle(h));
}

std::shared_ptr<Binding> FindBindingLocked(int fd) {
    auto it = g_bound.find(fd);
    return it == g_bound.end() ? nullptr : it->second;
}

void PortObject::Closed() {
    std::unordered_map<std::uint64_t, std::shared_ptr<Binding>> gone;
    {
        std::unique_lock lk(mu_);
        for (auto& [id, b] : bindings_) WaitIdleLocked(lk, *b);
        closed_ = true;
        closed_hint_.store(true, std::memory_order_release);
        fifo_.clear();
        queued_.store(false, std::memory_order_release);
        for (auto& [id, b] : bindings_) DisarmLocked(*b);
        gone.swap(bindings_);
        // Left readable for good: every waiter, now and later, sees the close.
        SignalLocked();
    }
    std::lock_guard lk(g_bind_mu);
    for (auto& [id, b] : gone) {
        auto it = g_bound.find(b->fd);
        if (it != g_bound.end() && it->second == b) g_bound.erase(it);
    }
}

DWORD PortObject::Arm(Binding& b, void* buffer, DWORD bytes, OVERLAPPED* ov) {
    std::unique_lock lk(mu_);
    if (closed_ || !bindings_.count(b.id)) return ERROR_INVALID_HANDLE;
    if (b.armed) return ERROR_BUSY;
    // Everything a completion reads is in place before epoll can report the
    // descriptor: the readiness may be taken by another waiter at once.
    const bool add = !b.in_epoll;
    b.in_epoll = true;
    b.armed = true;
    b.buffer = buffer;
    b.bytes = bytes;
    b.ov = ov;
    ov->Internal = ERROR_IO_PENDING;
    ov->InternalHigh = 0;
    ++b.inflight;
    lk.unlock();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = b.id;
    const int rc = ::epoll_ctl(epfd_, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, b.fd, &ev);
    const int err = errno;
    lk.lock();
    EndCallLocked(b);
    if (rc != 0) {
        // Not in the epoll set, so no completion can have taken it.
        if (add) b.in_epoll = false;
        b.armed = false;
        return err == EPERM || err == EBADF || err == ENOENT ? ERROR_INVALID_HANDLE : WinErrorFromErrno(err);
    }
    return 0;
}

DWORD PortObject::Cancel(Binding& b, OVERLAPPED* ov, bool unbind) {
    std::unique_lock lk(mu_);
    WaitIdleLocked(lk, b);
    DWORD rc = ERROR_NOT_FOUND;
    if (b.armed && (ov == nullptr || ov == b.ov)) {
        OVERLAPPED* pending = b.ov;
        DisarmLocked(b);
        pending->Internal = ERROR_OPERATION_ABORTED;
        pending->InternalHigh = 0;
        if (!closed_) PushLocked(Packet{0, b.key, pending, static_cast<DWORD>(ERROR_OPERATION_ABORTED)});
        rc = 0;
    }
    if (unbind) {
        DisarmLocked(b);
        bindings_.erase(b.id);
    }
    return rc;
}

bool PortObject::Complete(std::unique_lock<qx::AdaptiveMutex>& lk, Binding& b, Packet* p) {
    b.completing = true;
    ++b.inflight;
    const int fd = b.fd;
    void* const buffer = b.buffer;
    const DWORD bytes = b.bytes;
    lk.unlock();
    ssize_t n;
    do {
        n = ::recv(fd, buffer, bytes, MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK) {
            // A pipe or terminal: read only what poll says is there, so a
            // blocking descriptor never blocks the waiter.
            pollfd pfd{fd, POLLIN, 0};
            int ready = ::poll(&pfd, 1, 0);
            if (ready == 0) {
                errno = EAGAIN;
                n = -1;
            } else if (ready > 0) {
                n = ::read(fd, buffer, bytes);
            }
        }
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    lk.lock();
    b.completing = false;
    EndCallLocked(b);
    if (closed_) return false;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.u64 = b.id;
        if (::epoll_ctl(epfd_, EPOLL_CTL_MOD, b.fd, &ev) == 0) return false;
        n = -1;  // cannot wait for it any more: deliver the failure
    }
    DWORD error = n < 0 ? WinErrorFromErrno(err) : 0;
    DWORD got = n < 0 ? 0 : static_cast<DWORD>(n);
    b.armed = false;
    b.ov->Internal = error;
    b.ov->InternalHigh = got;
    *p = Packet{got, b.key, b.ov, error};
    return true;
}

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

DWORD PortObject::Take(DWORD timeout_ms, Packet* p, bool* got) {
    *got = false;
    const bool forever = timeout_ms == INFINITE;
    // Kept in nanoseconds and rounded up per wait: a timed wait never ends early.
    const std::int64_t deadline = NowNs() + (forever ? 0 : static_cast<std::int64_t>(timeout_ms) * 1000000);
    for (;;) {
        if (queued_.load(std::memory_order_acquire) || closed_hint_.load(std::memory_order_acquire)) {
            std::lock_guard lk(mu_);
            if (closed_) return ERROR_ABANDONED_WAIT_0;
            if (PopLocked(p)) {
                *got = true;
                return p->error;
            }
        }
        int wait_ms = -1;
        if (!forever) {
            std::int64_t left = deadline - NowNs();
            // Rounded up, and capped so that a wait of ~49 days fits epoll_wait's int.
            const std::int64_t left_ms = left > 0 ? (left + 999999) / 1000000 : 0;
            wait_ms = static_cast<int>(std::min<std::int64_t>(left_ms, std::numeric_limits<int>::max()));
        }
        epoll_event ev{};
        int n = ::epoll_wait(epfd_, &ev, 1, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WinErrorFromErrno(errno);
        }
        if (n == 0) {
            if (!forever && NowNs() >= deadline) return WAIT_TIMEOUT;
            continue;
        }
        const std::uint64_t id = ev.data.u64;  // a copy: epoll_event is packed, its field misaligned
        if (id == kWakeId) continue;           // the FIFO or the close: seen at the top
        std::unique_lock lk(mu_);
        if (closed_) return ERROR_ABANDONED_WAIT_0;
        auto it = bindings_.find(id);
        // A readiness that a cancel or an unbind overtook is stale.
        if (it == bindings_.end() || !it->second->armed || it->second->completing) continue;
        std::shared_ptr<Binding> b = it->second;  // kept while the lock is let go
        if (Complete(lk, *b, p)) {
            *got = true;
            return p->error;
        }
        if (closed_) return ERROR_ABANDONED_WAIT_0;
    }
}

}  // namespace

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing_port, ULONG_PTR /*key*/, DWORD /*concurrency*/) {
    if (file != INVALID_HANDLE_VALUE || existing_port != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int epfd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0) {
        SetLastError(WinErrorFromErrno(errno));
        return nullptr;
    }
    int wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakefd < 0) {
        SetLastError(WinErrorFromErrno(errno));
        ::close(epfd);
        return nullptr;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;  // level-triggered: readable while the FIFO has packets
    ev.data.u64 = kWakeId;
    if (::epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev) != 0) {
        SetLastError(WinErrorFromErrno(errno));
        ::close(wakefd);
        ::close(epfd);
        return nullptr;
    }
    try {
        auto port = std::make_shared<PortObject>(epfd, wakefd);
        SetLastError(ERROR_SUCCESS);
        return qx::win::internal::AddHandle(std::move(port));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE CreateIoCompletionPort(int fd, HANDLE existing_port, ULONG_PTR key, DWORD /*concurrency*/) {
    if (existing_port == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    struct stat st {};
    auto port = FindPort(existing_port);
    if (!port || fd < 0 || ::fstat(fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard lk(g_bind_mu);
    if (g_bound.count(fd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = std::make_shared<Binding>();
    b->fd = fd;
    b->key = key;
    b->id = g_next_binding++;
    b->port = port;
    g_bound.emplace(fd, b);
    port->Bind(b);
    SetLastError(ERROR_SUCCESS);
    return existing_port;
}

BOOL ReadFile(int fd, void* buffer, DWORD bytes, DWORD* /*read*/, OVERLAPPED* ov) {
    if (!buffer || !ov || bytes == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<Binding> b;
    {
        std::shared_lock lk(g_bind_mu);
        b = FindBindingLocked(fd);
    }
    // The port checks under its own lock that the binding is still live.
    auto port = b ? b->port.lock() : nullptr;
    DWORD rc = port ? port->Arm(*b, buffer, bytes, ov) : static_cast<DWORD>(ERROR_INVALID_HANDLE);
    SetLastError(rc == 0 ? static_cast<DWORD>(ERROR_IO_PENDING) : rc);
    return FALSE;
}

namespace {

BOOL CancelOrUnbind(int fd, OVERLAPPED* ov, bool unbind) {
    std::lock_guard lk(g_bind_mu);
    auto b = FindBindingLocked(fd);
    auto port = b ? b->port.lock() : nullptr;
    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD rc = port->Cancel(*b, ov, unbind);
    if (unbind) {
        g_bound.erase(fd);
        return TRUE;
    }
    if (rc != 0) {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL CancelIoEx(int fd, OVERLAPPED* ov) {
    return CancelOrUnbind(fd, ov, false);
}

BOOL UnbindIoCompletionPort(int fd) {
    return CancelOrUnbind(fd, nullptr, true);
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* ov) {
    auto p = FindPort(port);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    try {
        if (!p->Post(Packet{bytes, key, ov, 0})) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** ov, DWORD timeout_ms) {
    if (!bytes || !key || !ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *ov = nullptr;
    auto p = FindPort(port);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Packet pk{};
    bool got = false;
    DWORD rc = p->Take(timeout_ms, &pk, &got);
    if (got) {
        *bytes = pk.bytes;
        *key = pk.key;
        *ov = pk.ov;
    }
    SetLastError(rc);
    return got && rc == 0 ? TRUE : FALSE;
}

int CompletionPortWaitFd(HANDLE port) {
    auto p = FindPort(port);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return p->epfd();
}
