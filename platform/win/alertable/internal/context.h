// Private to platform/win/alertable: the per-thread context (APC queue, pending
// I/O, watched timers) and the waitable objects of this folder.
//
// Thread-safety: Queue, WatchTimer and UnwatchTimer may be called from any
// thread; everything else only by the thread that owns the context.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win/alertable/alertable.h"
#include "platform/win/internal/handle_table.h"

namespace qx::win::alertable {

// An object that a wait may acquire: TryAcquire never blocks; ReadyFd polls
// readable whenever TryAcquire may succeed (-1: no descriptor).
class Waitable : public qx::win::internal::HandleObject {
  public:
    virtual bool TryAcquire() = 0;
    virtual int ReadyFd() const = 0;
};

class TimerObject;

class ThreadContext {
  public:
    // Returns a new context, or null (errno set).
    static std::shared_ptr<ThreadContext> Create();
    ~ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    int epfd() const { return epfd_; }
    int waker() const { return wakerfd_; }

    // Queues "fn" for the owner's next alertable wait. Returns false once the
    // owner has ended.
    bool Queue(std::function<void()> fn);
    // Runs every queued call. Returns how many ran.
    int RunApcs();
    // The owner has ended: queued calls are dropped, no more are taken.
    void MarkEnded();

    // Performs the I/O that is ready and polls the watched timers; their
    // routines are queued (RunApcs runs them).
    void ProcessReady();
    // Returns 0 or the error of ReadFileEx/WriteFileEx.
    DWORD StartIo(int fd, bool write, void* buffer, DWORD bytes, OVERLAPPED* ov,
                  LPOVERLAPPED_COMPLETION_ROUTINE routine);
    // Returns false when no I/O of fd was pending.
    bool CancelIo(int fd);
    // Ends only the pending I/O of fd that was started with "ov"; false when none was.
    bool CancelIoFor(int fd, OVERLAPPED* ov);

    void WatchTimer(std::uint64_t id, int timerfd, std::weak_ptr<TimerObject> timer);
    void UnwatchTimer(std::uint64_t id, int timerfd);

  private:
    struct Op {
        bool active = false;
        char* buffer = nullptr;
        DWORD bytes = 0;
        DWORD done = 0;
        OVERLAPPED* ov = nullptr;
        LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
    };
    struct FdIo {
        Op read;
        Op write;
        bool in_epoll = false;
    };

    ThreadContext(int epfd, int apcfd, int wakerfd) : epfd_(epfd), apcfd_(apcfd), wakerfd_(wakerfd) {}
    void DoIo(int fd, FdIo& io, std::uint32_t events);
    void Complete(Op& op, DWORD error);
    // Sets fd's epoll interest to its pending ops; forgets fd when none is left.
    bool UpdateInterest(int fd);

    const int epfd_;
    const int apcfd_;
    const int wakerfd_;
    std::mutex mu_;
    bool ended_ = false;                        // guarded by mu_
    std::deque<std::function<void()>> queued_;  // guarded by mu_
    std::unordered_map<int, FdIo> io_;          // owner thread only
    std::mutex timers_mu_;
    std::unordered_map<std::uint64_t, std::weak_ptr<TimerObject>> timers_;  // guarded by timers_mu_
};

// The calling thread's context, created on first use. Null when it cannot be
// created (errno set).
std::shared_ptr<ThreadContext> CurrentContext();
// Makes "ctx" the calling thread's context (a thread started by CreateThread);
// the context is marked ended when the thread exits.
void AdoptContext(std::shared_ptr<ThreadContext> ctx);

// Milliseconds of the monotonic clock.
std::int64_t NowMs();

// The manual timer clock (manual_timer_clock.h): whether one is installed, and
// arming a timer's eventfd on it ("period_ms" 0: once).
bool ManualClockInstalled();
void ManualClockArm(std::uint64_t id, int fd, std::int64_t rel_ns, std::int64_t period_ms);
void ManualClockDisarm(std::uint64_t id);

class TimerObject : public Waitable, public std::enable_shared_from_this<TimerObject> {
  public:
    // "on_manual_clock": "tfd" is an eventfd that the manual clock writes its
    // expiries to, instead of a timerfd.
    TimerObject(int tfd, bool manual, std::uint64_t id, bool on_manual_clock)
        : tfd_(tfd), manual_(manual), id_(id), on_manual_clock_(on_manual_clock) {}
    ~TimerObject() override;
    bool TryAcquire() override;
    int ReadyFd() const override { return tfd_; }
    // Takes in expiries; queues the routine to the arming thread. Returns
    // whether the timer is signalled.
    bool Poll();
    DWORD Set(std::int64_t due_100ns, LONG period_ms, PTIMERAPCROUTINE routine, void* arg);
    void Cancel();

  private:
    bool PollLocked();
    const int tfd_;
    const bool manual_;
    const std::uint64_t id_;
    const bool on_manual_clock_;
    std::mutex mu_;
    bool signaled_ = false;                // guarded by mu_
    PTIMERAPCROUTINE routine_ = nullptr;   // guarded by mu_
    void* arg_ = nullptr;                  // guarded by mu_
    std::weak_ptr<ThreadContext> arming_;  // guarded by mu_
};

}  // namespace qx::win::alertable
