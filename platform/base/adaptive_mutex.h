// A mutex that spins briefly before it sleeps, for short critical sections that
// many threads pass per request: a holder that is about to let go is waited for
// on the processor instead of with a futex call and a wake-up.
#pragma once

#include <pthread.h>

namespace qx {

// Initialises "m" as an adaptive mutex; returns pthread_mutex_init's result.
// For mutexes that must not wait for a C++ constructor (a library's statics).
inline int InitAdaptiveMutex(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    const int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

// Meets Lockable, so std::lock_guard, std::unique_lock and
// std::condition_variable_any work with it. Not recursive.
class AdaptiveMutex {
  public:
    AdaptiveMutex() { InitAdaptiveMutex(&m_); }
    ~AdaptiveMutex() { pthread_mutex_destroy(&m_); }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_); }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
    void unlock() { pthread_mutex_unlock(&m_); }

  private:
    pthread_mutex_t m_;
};

}  // namespace qx
