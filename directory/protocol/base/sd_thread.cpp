/*
 * Builds the mutex on a recursive pthread mutex and the event on a flag with a condition variable.
 * A signal sets the flag and wakes one waiter, and the wait that sees the flag clears it under the
 * same lock, so one signal is never consumed twice. Signals are not counted: two without a wait
 * between them release one waiter.
 */
#include "directory/protocol/base/sd_thread.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

struct SdMutexObject {
    pthread_mutex_t mu;
};

struct SdEventObject {
    std::mutex mu;
    std::condition_variable cv;
    bool set = true;  // created set
};

// *mutex stays null until the pthread mutex is ready, so a failed call leaves no half-built
// handle.
int sd_mutex_init(sd_mutex_t* mutex) {
    if (!mutex) return 1;
    *mutex = nullptr;
    auto* m = new (std::nothrow) SdMutexObject;
    if (!m) return 1;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, as the system mutex is; a recursive pthread mutex also checks
    // ownership, so an unlock by a thread that does not hold it fails cleanly.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m->mu, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete m;
        return 1;
    }
    *mutex = m;
    return 0;
}

int sd_mutex_destroy(sd_mutex_t mutex) {
    if (!mutex) return 1;
    // The object is deleted whatever pthread returns, so the handle is gone even when the result
    // is 1.
    int rc = pthread_mutex_destroy(&mutex->mu);
    delete mutex;
    return rc == 0 ? 0 : 1;
}

int sd_mutex_lock(sd_mutex_t mutex) {
    if (!mutex) return 1;
    return pthread_mutex_lock(&mutex->mu) == 0 ? 0 : 1;
}

int sd_mutex_unlock(sd_mutex_t mutex) {
    if (!mutex) return 1;
    return pthread_mutex_unlock(&mutex->mu) == 0 ? 0 : 1;
}

int sd_event_init(sd_event_t* event) {
    if (!event) return 1;
    *event = new (std::nothrow) SdEventObject;
    return *event ? 0 : 1;
}

int sd_event_destroy(sd_event_t event) {
    if (!event) return 1;
    delete event;
    return 0;
}

int sd_event_wait(sd_event_t event, sd_mutex_t) {
    if (!event) return 0;
    std::unique_lock<std::mutex> lock(event->mu);
    // The condition is tested before sleeping and after each wake-up, so an earlier signal is not
    // missed and a spurious wake-up does not end the wait.
    event->cv.wait(lock, [event] { return event->set; });
    event->set = false;  // auto-reset: this waiter consumes the signal
    return 0;
}

int sd_event_wait_timed(sd_event_t event, long timeout_ms) {
    if (!event) return 0;
    if (timeout_ms < 0) return sd_event_wait(event, nullptr);
    std::unique_lock<std::mutex> lock(event->mu);
    // A limit of 0 just polls. At the time limit the flag is tested once more, so a late signal
    // still counts.
    if (!event->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [event] { return event->set; }))
        return 1;
    event->set = false;
    return 0;
}

// The results are reversed here: 1 is success and 0 a null event.
int sd_event_reset(sd_event_t event, sd_mutex_t) {
    if (!event) return 0;
    std::lock_guard<std::mutex> lock(event->mu);
    event->set = false;
    return 1;
}

int sd_event_signal(sd_event_t event) {
    if (!event) return 1;
    {
        // Taking the lock keeps the flag from changing between a waiter's test and its sleep,
        // where the notification would be lost.
        std::lock_guard<std::mutex> lock(event->mu);
        event->set = true;
    }
    event->cv.notify_one();
    return 0;
}

void sd_thread_yield() {
    sched_yield();
}
