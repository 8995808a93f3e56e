// The notifier pool: the bounded set of threads on which committed changes
// are delivered to the other services, owned by the back end. Close drains
// what is queued within a time limit; changes that it could not deliver by
// then, and changes handed over after Close, are kept (TakeKept) instead of
// being dropped, and nothing runs after Close returns.
//
// Retry pauses go through a NotifyClock, so tests run the 10 s pauses on a
// clock of their own; Close cuts a pause short.
//
// Thread-safety: Submit, Close and TakeKept may be called from any thread.
// Ownership: the pool owns the jobs it holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::notify {

// Named limits.
inline constexpr std::size_t kNotifierThreads = 4;  // deliveries in parallel
inline constexpr std::chrono::milliseconds kCloseDrainLimit{15000};

class NotifyClock {
  public:
    virtual ~NotifyClock() = default;
    // Waits "ms" or until "cut_short" is set.
    virtual void Pause(std::chrono::milliseconds ms, const std::atomic<bool>& cut_short) = 0;
};

// Real time, in slices so that Close is seen within 50 ms.
class SteadyNotifyClock : public NotifyClock {
  public:
    void Pause(std::chrono::milliseconds ms, const std::atomic<bool>& cut_short) override;
};

// A job delivers one change; "closing" tells it to pause no more.
class NotifyJob {
  public:
    virtual ~NotifyJob() = default;
    virtual void Run(NotifyClock& clock, const std::atomic<bool>& closing) = 0;
};

class NotifierPool {
  public:
    // "clock" is borrowed and must outlive the pool.
    explicit NotifierPool(NotifyClock* clock, std::size_t threads = kNotifierThreads);
    ~NotifierPool();  // Close(kCloseDrainLimit) when not closed
    NotifierPool(const NotifierPool&) = delete;
    NotifierPool& operator=(const NotifierPool&) = delete;

    // Queues "job". After Close the job is kept, not run. Never blocks.
    void Submit(std::unique_ptr<NotifyJob> job);
    // Stops taking jobs, cuts pauses short and waits up to "limit" for the
    // queue to drain; jobs still queued then are kept. Jobs already running
    // finish (they no longer pause) before Close returns.
    void Close(std::chrono::milliseconds limit = kCloseDrainLimit);
    // The jobs that were not run; the caller retries them (a later pool) or records them.
    std::vector<std::unique_ptr<NotifyJob>> TakeKept();
    std::size_t queued() const;
    // Waits up to "limit" until no job is queued or running. Returns true when idle.
    bool WaitIdle(std::chrono::milliseconds limit);

  private:
    void Worker();

    NotifyClock* clock_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<NotifyJob>> queue_;  // GUARDED_BY(mu_)
    std::vector<std::unique_ptr<NotifyJob>> kept_;  // GUARDED_BY(mu_)
    bool stop_taking_ = false;                      // GUARDED_BY(mu_): workers leave once set and idle
    bool closed_ = false;                           // GUARDED_BY(mu_)
    int running_ = 0;                               // GUARDED_BY(mu_)
    std::condition_variable idle_cv_;
    std::atomic<bool> closing_{false};  // read by running jobs; relaxed is enough for a hint
    std::vector<std::thread> threads_;
};

}  // namespace qx::notify
