// The per-thread alertable context: an epoll set with the APC eventfd, the
// descriptors of pending I/O (level-triggered, interest = the pending ops) and
// the timerfds of timers this thread armed.
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/alertable/internal/context.h"

namespace qx::win::alertable {
namespace {

// epoll data: the kind in the top byte, the descriptor or timer id below.
constexpr std::uint64_t kKindApc = 1ull << 56;
constexpr std::uint64_t kKindIo = 2ull << 56;
constexpr std::uint64_t kKindTimer = 3ull << 56;
// Splits the value again: descriptor 5 is stored as 0x0200000000000005, the mask gives kKindIo and
// its complement gives 5. Timer ids must stay below 2^56 or they would change the kind.
constexpr std::uint64_t kKindMask = 0xFFull << 56;

// Further ready descriptors are not lost: interest is level-triggered, so a later pass reports
// them.
constexpr int kMaxEventsPerPass = 64;

// One read sets an eventfd's counter back to 0. On a non-blocking one that is already 0 the read
// fails with EAGAIN, which is ignored.
void Drain(int fd) {
    std::uint64_t v;
    ssize_t rc;
    do rc = ::read(fd, &v, sizeof v);
    while (rc < 0 && errno == EINTR);
}

struct ContextHolder {
    std::shared_ptr<ThreadContext> ctx;
    // Runs as the thread exits. Others may still hold the context, so it has to be marked ended
    // for Queue to refuse them.
    ~ContextHolder() {
        if (ctx) ctx->MarkEnded();
    }
};
thread_local ContextHolder t_holder;

// Writes without dying of SIGPIPE: sockets say so per call; for pipes the
// signal is blocked on this thread for the call and a pending one taken back.
ssize_t WriteNoSignal(int fd, const char* data, std::size_t n) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w >= 0 || errno != ENOTSOCK) return w;
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    w = ::write(fd, data, n);
    int err = errno;
    // If the caller had SIGPIPE blocked already, a pending one is left for it. Otherwise the
    // signal raised here must be taken before the old mask returns, or it would be delivered then.
    if (w < 0 && err == EPIPE && !sigismember(&old, SIGPIPE)) {
        timespec zero{};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return w;
}

}  // namespace

// Monotonic, so changes of the wall clock don't move it. 12 s and 345,678,901 ns give 12345.
std::int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::shared_ptr<ThreadContext> ThreadContext::Create() {
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return nullptr;
    int apc = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int waker = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kKindApc;
    if (apc < 0 || waker < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, apc, &ev) != 0) {
        // Kept because the close calls may overwrite errno before the caller reads it.
        int err = errno;
        if (apc >= 0) ::close(apc);
        if (waker >= 0) ::close(waker);
        ::close(ep);
        errno = err;
        return nullptr;
    }
    return std::shared_ptr<ThreadContext>(new ThreadContext(ep, apc, waker));
}

ThreadContext::~ThreadContext() {
    ::close(epfd_);
    ::close(apcfd_);
    ::close(wakerfd_);
}

bool ThreadContext::Queue(std::function<void()> fn) {
    // The push and the eventfd write share the lock under which RunApcs sees an empty queue and
    // drains. An entry can't slip in between and lose its wake-up.
    std::lock_guard lk(mu_);
    if (ended_) return false;
    queued_.push_back(std::move(fn));
    std::uint64_t one = 1;
    ssize_t rc;
    do rc = ::write(apcfd_, &one, sizeof one);
    while (rc < 0 && errno == EINTR);
    return true;
}

// Runs entries oldest first until the queue is empty, including those that routines add meanwhile,
// and returns how many ran.
int ThreadContext::RunApcs() {
    int ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lk(mu_);
            if (queued_.empty()) {
                Drain(apcfd_);
                return ran;
            }
            fn = std::move(queued_.front());
            queued_.pop_front();
        }
        fn();  // outside the lock: a routine may queue more
        ++ran;
    }
}

void ThreadContext::MarkEnded() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lk(mu_);
        ended_ = true;
        // Takes the entries out unrun, so that their destructors run after the lock is released.
        dropped.swap(queued_);
    }
    for (auto& [fd, io] : io_) {
        // The descriptors belong to the caller and stay open. Their pending operations are dropped
        // without a routine.
        if (io.in_epoll) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
    }
    io_.clear();
}

// Collects what is ready without sleeping (timeout 0). I/O that finishes here only queues its
// routine, which runs in a later RunApcs. APC events need no branch, as RunApcs drains their
// eventfd.
void ThreadContext::ProcessReady() {
    epoll_event evs[kMaxEventsPerPass];
    int n;
    do n = ::epoll_wait(epfd_, evs, kMaxEventsPerPass, 0);
    while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
        std::uint64_t kind = evs[i].data.u64 & kKindMask;
        std::uint64_t value = evs[i].data.u64 & ~kKindMask;
        if (kind == kKindIo) {
            int fd = static_cast<int>(value);
            auto it = io_.find(fd);
            if (it != io_.end()) DoIo(fd, it->second, evs[i].events);
        } else if (kind == kKindTimer) {
            std::shared_ptr<TimerObject> timer;
            {
                std::lock_guard lk(timers_mu_);
                auto it = timers_.find(value);
                if (it != timers_.end()) timer = it->second.lock();
            }
            // Polled with timers_mu_ released. The shared_ptr keeps the timer alive meanwhile, and
            // a timer already gone gives null and is skipped.
            if (timer) timer->Poll();
        }
    }
}

namespace {

// Reads once. A message socket says when a message was longer than the
// buffer (the rest is gone): kTruncated then, so the reader learns of it
// instead of taking the cut message as whole.
constexpr ssize_t kTruncated = -2;
ssize_t RecvOne(int fd, char* buffer, std::size_t bytes) {
    iovec iov{buffer, bytes};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n >= 0) return (msg.msg_flags & MSG_TRUNC) ? kTruncated : n;
    // Not a socket, a pipe for instance: fall back to a plain read, which has no truncation to
    // report.
    if (errno != ENOTSOCK) return n;
    do n = ::read(fd, buffer, bytes);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

void ThreadContext::Complete(Op& op, DWORD error) {
    op.active = false;
    op.ov->Internal = error;
    op.ov->InternalHigh = op.done;
    // Copied out of op because the slot is free from here on: a new operation may refill it before
    // the queued routine runs.
    auto routine = op.routine;
    DWORD done = op.done;
    OVERLAPPED* ov = op.ov;
    Queue([routine, error, done, ov] { routine(error, done, ov); });
}

void ThreadContext::DoIo(int fd, FdIo& io, std::uint32_t events) {
    // Hang-ups and errors count as readable too, since only the read itself tells whether data,
    // end of stream or an error is waiting.
    if (io.read.active && (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP))) {
        ssize_t n = RecvOne(fd, io.read.buffer, io.read.bytes);
        if (n == kTruncated) {
            io.read.done = io.read.bytes;
            Complete(io.read, ERROR_MORE_DATA);
        } else if (n > 0) {
            io.read.done = static_cast<DWORD>(n);
            Complete(io.read, 0);
        } else if (n == 0) {
            Complete(io.read, ERROR_BROKEN_PIPE);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Complete(io.read, WinErrorFromErrno(errno));
        }
    }
    if (io.write.active && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
        // Writes until everything is out or the descriptor is full, and done carries over to the
        // next wait. If 200,000 of 1,048,576 bytes fit, the next pass starts at offset 200,000
        // with 848,576 left.
        while (io.write.active && io.write.done < io.write.bytes) {
            ssize_t n = WriteNoSignal(fd, io.write.buffer + io.write.done, io.write.bytes - io.write.done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0) {
                Complete(io.write, errno == EPIPE ? ERROR_BROKEN_PIPE : WinErrorFromErrno(errno));
                break;
            }
            io.write.done += static_cast<DWORD>(n);
        }
        if (io.write.active && io.write.done == io.write.bytes) Complete(io.write, 0);
    }
    // Must come last: with nothing pending it erases the record that io refers to.
    UpdateInterest(fd);
}

// Makes the epoll interest match the pending operations. Interest without an operation would keep
// waking the thread, so an idle descriptor is removed and its record erased. False leaves the
// reason in errno.
bool ThreadContext::UpdateInterest(int fd) {
    auto it = io_.find(fd);
    if (it == io_.end()) return true;
    FdIo& io = it->second;
    std::uint32_t want = (io.read.active ? std::uint32_t{EPOLLIN | EPOLLRDHUP} : 0u) |
                         (io.write.active ? std::uint32_t{EPOLLOUT} : 0u);
    if (want == 0) {
        if (io.in_epoll) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
        io_.erase(it);
        return true;
    }
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = kKindIo | static_cast<std::uint32_t>(fd);
    if (::epoll_ctl(epfd_, io.in_epoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    io.in_epoll = true;
    return true;
}

DWORD ThreadContext::StartIo(int fd, bool write, void* buffer, DWORD bytes, OVERLAPPED* ov,
                             LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return ERROR_INVALID_HANDLE;
    if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return WinErrorFromErrno(errno);
    FdIo& io = io_[fd];
    Op& op = write ? io.write : io.read;
    // Checked before op is overwritten, so a refused call leaves the pending operation and its
    // OVERLAPPED as they were.
    if (op.active) return ERROR_BUSY;
    op = Op{true, static_cast<char*>(buffer), bytes, 0, ov, routine};
    ov->Internal = ERROR_IO_PENDING;
    ov->InternalHigh = 0;
    if (!UpdateInterest(fd)) {
        // Saved first, as the second UpdateInterest, which undoes the registration, may change
        // errno. EPERM is epoll's answer for a descriptor it can't poll, such as a regular file.
        int err = errno;
        op.active = false;
        UpdateInterest(fd);
        return err == EPERM || err == EBADF ? ERROR_INVALID_HANDLE : WinErrorFromErrno(err);
    }
    return 0;
}

bool ThreadContext::CancelIo(int fd) {
    auto it = io_.find(fd);
    if (it == io_.end()) return false;
    FdIo& io = it->second;
    // Read before Complete clears the flags.
    bool any = io.read.active || io.write.active;
    if (io.read.active) Complete(io.read, ERROR_OPERATION_ABORTED);
    if (io.write.active) Complete(io.write, ERROR_OPERATION_ABORTED);
    UpdateInterest(fd);
    return any;
}

bool ThreadContext::CancelIoFor(int fd, OVERLAPPED* ov) {
    auto it = io_.find(fd);
    if (it == io_.end()) return false;
    FdIo& io = it->second;
    bool any = false;
    for (Op* op : {&io.read, &io.write}) {
        // Matched by the record's address. The other operation stays active, so UpdateInterest
        // narrows the interest to it instead of removing the descriptor.
        if (op->active && op->ov == ov) {
            Complete(*op, ERROR_OPERATION_ABORTED);
            any = true;
        }
    }
    UpdateInterest(fd);
    return any;
}

void ThreadContext::WatchTimer(std::uint64_t id, int timerfd, std::weak_ptr<TimerObject> timer) {
    {
        std::lock_guard lk(timers_mu_);
        // Stored before the timerfd joins the epoll set, so that its first event finds the timer.
        // Arming again replaces the entry, and EEXIST below turns the add into a modify.
        timers_[id] = std::move(timer);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kKindTimer | id;
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, timerfd, &ev) != 0 && errno == EEXIST) {
        ::epoll_ctl(epfd_, EPOLL_CTL_MOD, timerfd, &ev);
    }
}

void ThreadContext::UnwatchTimer(std::uint64_t id, int timerfd) {
    ::epoll_ctl(epfd_, EPOLL_CTL_DEL, timerfd, nullptr);
    // An event fetched before the removal may still arrive. ProcessReady then finds no entry and
    // ignores it.
    std::lock_guard lk(timers_mu_);
    timers_.erase(id);
}

std::shared_ptr<ThreadContext> CurrentContext() {
    // Made on first use. A failed Create gives the caller null, and the next call tries again.
    if (!t_holder.ctx) t_holder.ctx = ThreadContext::Create();
    return t_holder.ctx;
}

// Gives the calling thread a context made elsewhere, which CurrentContext then returns instead of
// creating one. It is marked ended when this thread exits.
void AdoptContext(std::shared_ptr<ThreadContext> ctx) {
    t_holder.ctx = std::move(ctx);
}

}  // namespace qx::win::alertable
