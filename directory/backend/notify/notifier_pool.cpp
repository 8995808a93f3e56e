/*
 * Runs delivery jobs on a fixed set of threads, all state being guarded by one mutex. A job moves
 * from the ready queue to a worker, and from there either ends or goes into a map ordered by due
 * time, from which workers move it back once due. Closing makes every waiting job due, allows a
 * limited time to drain, then sets the stop flag and collects the leftovers. Workers sleep on one
 * condition variable, and callers waiting for idleness on another.
 */
#include "directory/backend/notify/notifier_pool.h"

namespace qx::notify {

NotifierPool::NotifierPool(NotifyClock* clock, std::size_t threads) : clock_(clock) {
    // The threads start in the body, when all members are built; a worker uses the mutex and
    // queues at once.
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Worker(); });
}

NotifierPool::~NotifierPool() {
    Close(kCloseDrainLimit);
}

void NotifierPool::Submit(std::unique_ptr<NotifyJob> job) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || stop_taking_) {
        kept_.push_back(std::move(job));
        return;
    }
    queue_.push_back(std::move(job));
    cv_.notify_one();
}

void NotifierPool::PromoteDueLocked() {
    if (waiting_.empty()) return;
    auto now = clock_->Now();
    // The map is sorted by due time, so the first job that is not due ends the search. Jobs with
    // equal times can coexist.
    while (!waiting_.empty() && (closing_ || waiting_.begin()->first <= now)) {
        queue_.push_back(std::move(waiting_.begin()->second));
        waiting_.erase(waiting_.begin());
    }
}

void NotifierPool::Worker() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        // Tested before the queue, so a stopped pool starts no further job; Close has moved those
        // to the kept list.
        if (stop_taking_) return;
        PromoteDueLocked();
        if (queue_.empty()) {
            if (waiting_.empty())
                cv_.wait(lock);
            else
                clock_->WaitUntil(cv_, lock, waiting_.begin()->first);
            // Goes round again after any wake-up, so a spurious one, a new job and a stop all take
            // the same path.
            continue;
        }
        std::unique_ptr<NotifyJob> job = std::move(queue_.front());
        queue_.pop_front();
        // Raised before the lock is released; otherwise the pool would look idle while this job is
        // in hand.
        ++running_;
        lock.unlock();
        std::optional<std::chrono::milliseconds> again = job->Run();
        if (!again) job.reset();  // released outside the lock
        lock.lock();
        --running_;
        if (again) {
            // The stop came while the step ran, after Close had emptied the queues, so the job
            // joins the kept ones here. This happens under the same lock as the decrement, so no
            // waiter sees the job nowhere.
            if (stop_taking_)
                kept_.push_back(std::move(job));
            else
                waiting_.emplace(clock_->Now() + *again, std::move(job));
            // Another worker may sleep until a later due time: let it see this one.
            cv_.notify_all();
        }
        idle_cv_.notify_all();
    }
}

void NotifierPool::Close(std::chrono::milliseconds limit) {
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (closed_) return;
        closed_ = true;
        // From now on a job that asks for a pause is due again at once, and is repeated without
        // delay until it ends or the limit passes.
        closing_ = true;
        cv_.notify_all();
        // The workers drain the queue and the waiting jobs, without pauses, until the limit.
        idle_cv_.wait_for(lock, limit,
                          [this] { return queue_.empty() && waiting_.empty() && running_ == 0; });
        stop_taking_ = true;
        for (auto& job : queue_) kept_.push_back(std::move(job));
        queue_.clear();
        for (auto& [due, job] : waiting_) kept_.push_back(std::move(job));
        waiting_.clear();
        cv_.notify_all();
    }
    // Joined without the lock, which the workers need in order to leave. A step still running is
    // waited for, so the call can outlast the limit.
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

std::vector<std::unique_ptr<NotifyJob>> NotifierPool::TakeKept() {
    std::lock_guard<std::mutex> lock(mu_);
    // The move leaves the list empty, so each job is handed out once.
    return std::move(kept_);
}

bool NotifierPool::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return idle_cv_.wait_for(lock, limit,
                             [this] { return queue_.empty() && waiting_.empty() && running_ == 0; });
}

bool NotifierPool::WaitQuiet(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    auto quiet = [this] {
        // A job that is due but not yet moved to the queue counts as ready. Without this, the pool
        // would seem quiet between a clock's advance and a worker's next look.
        bool due = !waiting_.empty() && (closing_ || waiting_.begin()->first <= clock_->Now());
        return queue_.empty() && running_ == 0 && !due;
    };
    // A waiting job falls due by the clock, not by a notification: look again now and then.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!quiet()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Sleeps at most one poll interval, then checks the jobs again before the deadline.
        idle_cv_.wait_for(lock, kManualClockPoll);
    }
    return true;
}

std::size_t NotifierPool::queued() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
}

std::size_t NotifierPool::waiting() const {
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_.size();
}

std::optional<NotifyClock::TimePoint> NotifierPool::NextDue() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (waiting_.empty()) return std::nullopt;
    return waiting_.begin()->first;
}

}  // namespace qx::notify
