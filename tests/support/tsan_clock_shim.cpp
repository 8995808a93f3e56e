// Linked into every program of a ThreadSanitizer build (QX_TSAN): clang 14's
// ThreadSanitizer does not intercept pthread_mutex_clocklock, which
// libstdc++'s timed_mutex::try_lock_for and try_lock_until call (as do our
// robust shared mutexes in platform/win and address/), so it never sees those
// locks taken and reports the unlock that follows as "unlock of an unlocked
// mutex". This definition takes the place of glibc's and waits through
// pthread_mutex_timedlock, which it does intercept, with the deadline moved to
// CLOCK_REALTIME, the clock that call measures. A robust mutex taken over from
// a dead owner (EOWNERDEAD) is told to the runtime as taken, as its plain lock
// does and its timed lock does not. pthread_cond_clockwait needs no such help:
// that runtime intercepts it.
#include <errno.h>
#include <pthread.h>
#include <sanitizer/tsan_interface.h>
#include <time.h>

namespace {

constexpr long long kNsPerSecond = 1000000000LL;

long long Nanoseconds(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

int TimedLock(pthread_mutex_t* mutex, const timespec* deadline) {
    const int rc = pthread_mutex_timedlock(mutex, deadline);
    if (rc == EOWNERDEAD) {
        __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
        __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock, 0);
    }
    return rc;
}

}  // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const timespec* abstime) noexcept {
    if (clock == CLOCK_REALTIME) return TimedLock(mutex, abstime);
    if (clock != CLOCK_MONOTONIC) return EINVAL;
    if (abstime->tv_nsec < 0 || abstime->tv_nsec >= kNsPerSecond) return EINVAL;
    timespec now_clock{}, now_real{};
    clock_gettime(CLOCK_MONOTONIC, &now_clock);
    clock_gettime(CLOCK_REALTIME, &now_real);
    long long left = Nanoseconds(*abstime) - Nanoseconds(now_clock);
    if (left < 0) left = 0;
    const long long at = Nanoseconds(now_real) + left;
    const timespec deadline{static_cast<time_t>(at / kNsPerSecond), static_cast<long>(at % kNsPerSecond)};
    return TimedLock(mutex, &deadline);
}
