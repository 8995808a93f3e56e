// A clock for waitable timers that tests advance by hand. While one exists,
// waitable timers created afterwards expire only when it passes their due
// time, never by real time; their routines still run on the arming thread and
// their waits still wake, so a test of a 30-second timeout takes no time.
//
// Thread-safety: Advance and NowMs may be called from any thread. One clock at
// a time; it must outlive the timers created under it (close them first).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::win {

class ManualTimerClock {
  public:
    // Installs the clock at 0 ms for timers created from now on.
    ManualTimerClock();
    // Uninstalls it: timers created later use real time again.
    ~ManualTimerClock();
    ManualTimerClock(const ManualTimerClock&) = delete;
    ManualTimerClock& operator=(const ManualTimerClock&) = delete;

    // Moves the clock on by "ms" and expires every timer due by then (a
    // periodic one once per period passed).
    void Advance(std::uint32_t ms);
    std::int64_t NowMs() const;
    // How many timers are armed on the clock (a test waits for a thread to arm).
    std::size_t ArmedTimers() const;
};

}  // namespace qx::win
