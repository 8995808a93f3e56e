// The calendar clock and the beep.
#include <atomic>
#include <ctime>

#include "platform/ui/backend.h"
#include "platform/ui/ui.h"

namespace qx::ui {
namespace {

// kNoTestTime: the system clock.
constexpr std::int64_t kNoTestTime = INT64_MIN;
std::atomic<std::int64_t> g_test_time{kNoTestTime};

}  // namespace

void MessageBeep() {
    CurrentBackend().Beep();
}

std::int64_t CalendarTime() {
    const std::int64_t set = g_test_time.load();
    if (set != kNoTestTime) return set;
    return static_cast<std::int64_t>(std::time(nullptr));
}

void SetCalendarTimeForTest(std::optional<std::int64_t> seconds) {
    g_test_time.store(seconds ? *seconds : kNoTestTime);
}

}  // namespace qx::ui
