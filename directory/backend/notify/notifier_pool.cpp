#include "directory/backend/notify/notifier_pool.h"

namespace qx::notify {

void SteadyNotifyClock::Pause(std::chrono::milliseconds ms, const std::atomic<bool>& cut_short) {
    auto end = std::chrono::steady_clock::now() + ms;
    while (!cut_short.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), end - std::chrono::steady_clock::now()));
}

NotifierPool::NotifierPool(NotifyClock* clock, std::size_t threads) : clock_(clock) {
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

void NotifierPool::Worker() {
    for (;;) {
        std::unique_ptr<NotifyJob> job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [this] { return stop_taking_ || !queue_.empty(); });
            if (queue_.empty() || stop_taking_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
        }
        job->Run(*clock_, closing_);
        job.reset();
        std::lock_guard<std::mutex> lock(mu_);
        --running_;
        idle_cv_.notify_all();
    }
}

void NotifierPool::Close(std::chrono::milliseconds limit) {
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (closed_) return;
        closed_ = true;
        closing_.store(true, std::memory_order_relaxed);
        // Let the workers drain the queue, without pauses, until the limit.
        cv_.notify_all();
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!queue_.empty() && std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lock.lock();
        }
        stop_taking_ = true;
        while (!queue_.empty()) {
            kept_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        cv_.notify_all();
    }
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

std::vector<std::unique_ptr<NotifyJob>> NotifierPool::TakeKept() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(kept_);
}

bool NotifierPool::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return idle_cv_.wait_for(lock, limit, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t NotifierPool::queued() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
}

}  // namespace qx::notify
