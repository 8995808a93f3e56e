// The notifier pool: the bounded set of threads on which committed changes
// are delivered to the other services, owned by the back end. A job runs one
// step at a time; a step that must be repeated later (a retry 10 s after a
// failed delivery) hands the job back with its delay, and the pool keeps it in
// a timed queue instead of holding a thread while it waits, so a slow or
// failing service never stalls the deliveries behind it.
//
// Close drains what is queued or waiting within a time limit, running waiting
// jobs at once (pauses are cut short); jobs it could not finish by then, and
// jobs handed over after Close, are kept (TakeKept) instead of being dropped,
// and nothing runs after Close returns.
//
// Time comes from a NotifyClock, so tests move a clock of their own.
//
// Thread-safety: every member may be called from any thread.
// Ownership: the pool owns the jobs it holds; the clock is borrowed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qx::notify {

// Named limits.
inline constexpr std::size_t kNotifierThreads = 4;  // deliveries in parallel
inline constexpr std::chrono::milliseconds kCloseDrainLimit{15000};
inline constexpr std::chrono::milliseconds kManualClockPoll{2};  // real time between looks at a test clock

class NotifyClock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~NotifyClock() = default;
    virtual TimePoint Now() = 0;
    // Waits on "cv", whose "lock" is held, until "deadline" by this clock, a
    // notification or a spurious wake-up; the caller checks again.
    virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline) = 0;
};

// Real time.
class SteadyNotifyClock : public NotifyClock {
  public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) override {
        cv.wait_until(lock, deadline);
    }
};

// A clock that moves only when told (tests). Waits look at it every
// kManualClockPoll of real time.
class ManualNotifyClock : public NotifyClock {
  public:
    TimePoint Now() override { return TimePoint(std::chrono::milliseconds(now_ms_.load())); }
    void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint) override {
        cv.wait_for(lock, kManualClockPoll);
    }
    void Advance(std::chrono::milliseconds ms) { now_ms_ += ms.count(); }

  private:
    std::atomic<long long> now_ms_{0};  // seq_cst: a pool thread sees the new time at its next look
};

// A job delivers one change, one step per Run.
class NotifyJob {
  public:
    virtual ~NotifyJob() = default;
    // Runs the next step. Returns the delay after which the job wants its next
    // step, or none when it is done.
    virtual std::optional<std::chrono::milliseconds> Run() = 0;
};

class NotifierPool {
  public:
    // "clock" is borrowed and must outlive the pool.
    explicit NotifierPool(NotifyClock* clock, std::size_t threads = kNotifierThreads);
    ~NotifierPool();  // Close(kCloseDrainLimit) when not closed
    NotifierPool(const NotifierPool&) = delete;
    NotifierPool& operator=(const NotifierPool&) = delete;

    // Queues "job" to run at once. After Close the job is kept, not run. Never blocks.
    void Submit(std::unique_ptr<NotifyJob> job);
    // Stops taking jobs, makes waiting jobs due at once and waits up to
    // "limit" for every job to finish; jobs still queued or waiting then are
    // kept. A step already running finishes before Close returns.
    void Close(std::chrono::milliseconds limit = kCloseDrainLimit);
    // The jobs that were not finished; the caller retries them (a later pool) or records them.
    std::vector<std::unique_ptr<NotifyJob>> TakeKept();
    // Jobs ready to run, and jobs waiting for their time.
    std::size_t queued() const;
    std::size_t waiting() const;
    // When the first waiting job is due by the pool's clock; none when none waits.
    std::optional<NotifyClock::TimePoint> NextDue() const;
    // Waits up to "limit" (real time) until no job is queued, waiting or running. Returns true when idle.
    bool WaitIdle(std::chrono::milliseconds limit);
    // Waits up to "limit" until no job is ready or running (waiting jobs may
    // remain). Returns true when so.
    bool WaitQuiet(std::chrono::milliseconds limit);

  private:
    void Worker();
    // Moves the waiting jobs that are due (all of them while closing) to the queue. REQUIRES: mu_ held.
    void PromoteDueLocked();

    NotifyClock* clock_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<NotifyJob>> queue_;                               // GUARDED_BY(mu_)
    std::multimap<NotifyClock::TimePoint, std::unique_ptr<NotifyJob>> waiting_;  // GUARDED_BY(mu_)
    std::vector<std::unique_ptr<NotifyJob>> kept_;                               // GUARDED_BY(mu_)
    bool stop_taking_ = false;  // GUARDED_BY(mu_): workers leave once set
    bool closed_ = false;       // GUARDED_BY(mu_)
    bool closing_ = false;      // GUARDED_BY(mu_): waiting jobs are due at once
    int running_ = 0;           // GUARDED_BY(mu_)
    std::condition_variable idle_cv_;
    std::vector<std::thread> threads_;
};

}  // namespace qx::notify
