// A timer clock for tests: the wheel turns only when the test calls Tick, so
// waits of seconds pass in microseconds and never depend on the machine's load.
//
// Thread-safety: Tick may be called from any thread; one lock covers the tick.
// Header-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "telephony/timer_ss.h"

namespace kwtl_test {

class ManualClock : public KWtl_TimerClock {
  public:
    DWORD Create() override { return 0; }
    DWORD Start(TickFn tick, void* arg) override {
        std::lock_guard lk(mu_);
        tick_ = tick;
        arg_ = arg;
        cv_.notify_all();
        return 0;
    }
    void Stop() override {
        std::lock_guard lk(mu_);
        tick_ = nullptr;
    }
    bool WaitStarted() {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return tick_ != nullptr; });
    }
    void Tick() {
        std::lock_guard lk(mu_);
        if (tick_) tick_(arg_);
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    TickFn tick_ = nullptr;
    void* arg_ = nullptr;
};

}  // namespace kwtl_test
