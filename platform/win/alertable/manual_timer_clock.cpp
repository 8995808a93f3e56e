#include "platform/win/alertable/manual_timer_clock.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/win/alertable/internal/context.h"

namespace qx::win::alertable {
namespace {

struct Armed {
    int fd;               // the timer's eventfd: written with the number of expiries
    std::int64_t due_ms;  // on the manual clock
    std::int64_t period_ms;
};

std::mutex g_mu;
bool g_installed = false;                          // guarded by g_mu
std::int64_t g_now_ms = 0;                         // guarded by g_mu
std::unordered_map<std::uint64_t, Armed> g_armed;  // guarded by g_mu; by timer id

}  // namespace

bool ManualClockInstalled() {
    std::lock_guard lk(g_mu);
    return g_installed;
}

void ManualClockArm(std::uint64_t id, int fd, std::int64_t rel_ns, std::int64_t period_ms) {
    std::lock_guard lk(g_mu);
    std::int64_t rel_ms = (rel_ns + 999999) / 1000000;
    g_armed[id] = Armed{fd, g_now_ms + rel_ms, period_ms};
}

void ManualClockDisarm(std::uint64_t id) {
    std::lock_guard lk(g_mu);
    g_armed.erase(id);
}

}  // namespace qx::win::alertable

namespace qx::win {

using alertable::g_armed;
using alertable::g_installed;
using alertable::g_mu;
using alertable::g_now_ms;

ManualTimerClock::ManualTimerClock() {
    std::lock_guard lk(g_mu);
    g_installed = true;
    g_now_ms = 0;
    g_armed.clear();
}

ManualTimerClock::~ManualTimerClock() {
    std::lock_guard lk(g_mu);
    g_installed = false;
    g_armed.clear();
}

void ManualTimerClock::Advance(std::uint32_t ms) {
    std::lock_guard lk(g_mu);
    g_now_ms += ms;
    for (auto it = g_armed.begin(); it != g_armed.end();) {
        auto& a = it->second;
        std::uint64_t expiries = 0;
        while (a.due_ms <= g_now_ms) {
            ++expiries;
            if (a.period_ms <= 0) break;
            a.due_ms += a.period_ms;
        }
        if (expiries) {
            ssize_t rc;
            do rc = ::write(a.fd, &expiries, sizeof expiries);
            while (rc < 0 && errno == EINTR);
        }
        if (expiries && a.period_ms <= 0) {
            it = g_armed.erase(it);
        } else {
            ++it;
        }
    }
}

std::int64_t ManualTimerClock::NowMs() const {
    std::lock_guard lk(g_mu);
    return g_now_ms;
}

}  // namespace qx::win

std::size_t qx::win::ManualTimerClock::ArmedTimers() const {
    std::lock_guard lk(g_mu);
    return g_armed.size();
}
