// The alertable wait: objects are tried in order, then (when alertable) ready
// I/O is done and due routines run; otherwise the thread sleeps in poll(2) on
// the objects' descriptors, its event waker and its context's epoll set.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/win/alertable/internal/context.h"
#include "platform/win/internal/event_wakers.h"

namespace qx::win::alertable {
namespace {

// One handle of a wait. A Waitable is held by shared_ptr, so the object stays alive for the whole
// wait; an event is known by its handle and identity instead.
struct Target {
    std::shared_ptr<Waitable> object;  // null for an event
    HANDLE event = nullptr;
    std::string event_id;
};

// Keeps the thread's waker registered under the events of one wait.
class WakerRegistration {
  public:
    WakerRegistration(const std::vector<Target>& targets, int fd) : fd_(fd) {
        for (const auto& t : targets) {
            if (t.object) continue;
            qx::win::internal::RegisterEventWaker(t.event_id, fd_);
            ids_.push_back(t.event_id);
        }
    }
    ~WakerRegistration() {
        for (const auto& id : ids_) qx::win::internal::UnregisterEventWaker(id, fd_);
    }

  private:
    int fd_;
    std::vector<std::string> ids_;
};

// A successful try can consume the signal (an auto-reset event is reset by it), so WaitCore
// returns on the first one.
bool TryTarget(const Target& t) {
    if (t.object) return t.object->TryAcquire();
    return WaitForSingleObject(t.event, 0) == WAIT_OBJECT_0;
}

// Returns false (ERROR_INVALID_HANDLE) when a handle is no waitable object.
bool Resolve(DWORD count, const HANDLE* handles, std::vector<Target>* out, bool* any_named) {
    *any_named = false;
    for (DWORD i = 0; i < count; ++i) {
        Target t;
        // The cast gives null for a handle of another kind, which must then be an event or the
        // whole wait fails.
        t.object = std::dynamic_pointer_cast<Waitable>(qx::win::internal::FindHandle(handles[i]));
        if (!t.object) {
            bool named = false;
            if (!qx::win::internal::EventIdentityOf(handles[i], &t.event_id, &named)) return false;
            t.event = handles[i];
            *any_named = *any_named || named;
        }
        // Order is kept, since the index in this vector becomes the index in the WAIT_OBJECT_0
        // result.
        out->push_back(std::move(t));
    }
    return true;
}

// Needs a non-blocking descriptor: WaitCore also calls it after a poll that ended for another
// reason, when there may be nothing to read.
void Drain(int fd) {
    std::uint64_t v;
    while (::read(fd, &v, sizeof v) < 0 && errno == EINTR) {
    }
}

// "extra" is tried after the objects (its result, when not WAIT_TIMEOUT, ends
// the wait) and "extra_fd" polled with them: the completion port of
// GetQueuedCompletionStatusEx.
template <typename Extra>
DWORD WaitCore(const std::vector<Target>& targets, bool any_named, DWORD timeout_ms, bool alertable,
               Extra&& extra, int extra_fd) {
    auto ctx = CurrentContext();
    if (!ctx) {
        SetLastError(WinErrorFromErrno(errno));
        return WAIT_FAILED;
    }
    // Registered before the first try, so that an event set between that try and the poll still
    // wakes the poll.
    WakerRegistration wakers(targets, ctx->waker());
    std::vector<pollfd> fds;
    for (const auto& t : targets) {
        if (t.object && t.object->ReadyFd() >= 0) fds.push_back({t.object->ReadyFd(), POLLIN, 0});
    }
    fds.push_back({ctx->waker(), POLLIN, 0});
    // Left out of a plain wait, which neither does I/O nor runs routines and so has no reason to
    // wake for them.
    if (alertable) fds.push_back({ctx->epfd(), POLLIN, 0});
    if (extra_fd >= 0) fds.push_back({extra_fd, POLLIN, 0});

    const bool forever = timeout_ms == INFINITE;
    // A fixed end time, so that wake-ups without a result do not lengthen the wait.
    const std::int64_t deadline = NowMs() + (forever ? 0 : static_cast<std::int64_t>(timeout_ms));
    for (int pass = 0;; ++pass) {
        // Each pass starts at index 0: when handles 1 and 2 are both ready the call returns
        // WAIT_OBJECT_0 + 1, and handle 2 is left untried for a later wait.
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (TryTarget(targets[i])) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
        DWORD got = extra();
        if (got != WAIT_TIMEOUT) return got;
        if (alertable) {
            ctx->ProcessReady();
            if (ctx->RunApcs() > 0) return WAIT_IO_COMPLETION;
        }
        std::int64_t left = forever ? -1 : deadline - NowMs();
        // The first pass does not time out here. A time-out of 0 thus tries once, polls with 0 ms,
        // and tries again before giving up.
        if (!forever && left <= 0 && pass > 0) return WAIT_TIMEOUT;
        int wait_ms = forever ? -1 : static_cast<int>(left > 0 ? left : 0);
        // A named event caps each sleep, not the wait: the loop tries the targets again and the
        // deadline still decides.
        if (any_named && (wait_ms < 0 || wait_ms > static_cast<int>(kNamedEventRecheckMs))) {
            wait_ms = static_cast<int>(kNamedEventRecheckMs);
        }
        int rc = ::poll(fds.data(), fds.size(), wait_ms);
        if (rc < 0 && errno != EINTR) {
            SetLastError(WinErrorFromErrno(errno));
            return WAIT_FAILED;
        }
        // Emptied before the targets are tried again: a signal that comes after this leaves the
        // waker readable for the next poll.
        Drain(ctx->waker());
    }
}

DWORD NoExtra() {
    return WAIT_TIMEOUT;
}

}  // namespace
}  // namespace qx::win::alertable

using qx::win::alertable::CurrentContext;
using qx::win::alertable::Target;

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms,
                               BOOL alertable) {
    if (wait_all || count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<Target> targets;
    bool any_named = false;
    if (!qx::win::alertable::Resolve(count, handles, &targets, &any_named)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return qx::win::alertable::WaitCore(targets, any_named, timeout_ms, alertable != 0,
                                        qx::win::alertable::NoExtra, -1);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD timeout_ms, BOOL alertable) {
    return WaitForMultipleObjectsEx(1, &handle, FALSE, timeout_ms, alertable);
}

DWORD SleepEx(DWORD ms, BOOL alertable) {
    std::vector<Target> none;
    DWORD rc = qx::win::alertable::WaitCore(none, false, ms, alertable != 0, qx::win::alertable::NoExtra, -1);
    return rc == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

BOOL GetQueuedCompletionStatusEx(HANDLE port, OVERLAPPED_ENTRY* entries, ULONG count, ULONG* removed,
                                 DWORD timeout_ms, BOOL alertable) {
    if (!entries || !removed || count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *removed = 0;
    int port_fd = CompletionPortWaitFd(port);
    if (port_fd < 0) return FALSE;  // ERROR_INVALID_HANDLE set
    DWORD failure = 0;
    // Empties the port without blocking, up to count. With room for 4 and two packets queued,
    // *removed goes to 2, the third call times out, and the wait ends with 2 entries.
    auto take = [&]() -> DWORD {
        while (*removed < count) {
            OVERLAPPED_ENTRY& e = entries[*removed];
            DWORD bytes = 0;
            BOOL ok = GetQueuedCompletionStatus(port, &bytes, &e.lpCompletionKey, &e.lpOverlapped, 0);
            DWORD err = GetLastError();
            // FALSE with an OVERLAPPED is the packet of a failed operation and fills an entry;
            // FALSE without one means that nothing was taken.
            if (!ok && e.lpOverlapped == nullptr) {
                // An error of the port counts only when no entry was taken; otherwise the entries
                // are delivered.
                if (err != WAIT_TIMEOUT && *removed == 0) failure = err;
                break;
            }
            e.dwNumberOfBytesTransferred = bytes;
            e.Internal = ok ? 0 : err;
            ++*removed;
        }
        return *removed > 0 || failure != 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    };
    std::vector<Target> none;
    DWORD rc = qx::win::alertable::WaitCore(none, false, timeout_ms, alertable != 0, take, port_fd);
    if (*removed > 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // A port error comes first, then the error WaitCore left; otherwise the wait result itself,
    // WAIT_TIMEOUT or WAIT_IO_COMPLETION, becomes the last error.
    SetLastError(failure != 0 ? failure : rc == WAIT_FAILED ? GetLastError() : rc);
    return FALSE;
}

namespace {

BOOL StartIo(int fd, bool write, void* buffer, DWORD bytes, OVERLAPPED* ov,
             LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    if (!buffer || !ov || !routine || bytes == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto ctx = CurrentContext();
    // This code covers the start only; the outcome of the transfer reaches the routine.
    DWORD rc = ctx ? ctx->StartIo(fd, write, buffer, bytes, ov, routine) : WinErrorFromErrno(errno);
    if (rc != 0) {
        SetLastError(rc);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL ReadFileEx(int fd, void* buffer, DWORD bytes, OVERLAPPED* ov, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    return StartIo(fd, false, buffer, bytes, ov, routine);
}

BOOL WriteFileEx(int fd, const void* buffer, DWORD bytes, OVERLAPPED* ov,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    return StartIo(fd, true, const_cast<void*>(buffer), bytes, ov, routine);
}

// Looks only in the calling thread's context, so I/O started by another thread gives
// ERROR_NOT_FOUND.
BOOL CancelIoFor(int fd, OVERLAPPED* ov) {
    auto ctx = CurrentContext();
    if (!ctx || !ov || !ctx->CancelIoFor(fd, ov)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIo(int fd) {
    auto ctx = CurrentContext();
    if (!ctx || !ctx->CancelIo(fd)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
