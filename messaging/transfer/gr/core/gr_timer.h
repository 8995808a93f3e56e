// The buffer's timer: one expiry per buffered key, one period after the key's
// first element was stored. One thread (started through KWosa_ThreadCreate)
// serves a queue of requests under a condition variable and keeps the running
// timers in a min-heap of steady_clock deadlines. Add and Delete put the key
// on AddList or DelList under the named timer lock and queue a request; the
// thread starts or stops the key's timer (TimerList) under that lock, and at
// an expiry removes the entry and, after releasing the lock, asks the owner
// buffer to delete the key.
//
// Destruction sets the quit flag before anything else: the thread checks it
// before each delete of an expired key (and the buffer again under its lock),
// so it never waits for a destroyer that holds the buffer lock and never uses
// a freed owner. The destructor joins the thread; it must not run under the
// buffer lock (the caretaker deletes the buffer after releasing it).
//
// Thread-safety: Add and Delete are called under the buffer lock, from any
// thread. The testing counters may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_set>
#include <vector>

#include "messaging/transfer/gr/core/qxmta_gr_buffer.h"
#include "platform/osa/kwosa.h"
#include "platform/win/win_types.h"

// Named limit: how long a buffered key waits for its user (one hour).
inline constexpr std::uint32_t kQXmtaGRBufferPeriodMs = 3600000;

namespace qx::transfer::gr {

// The thread messages of the timer.
inline constexpr unsigned kWmTimer = 275;
inline constexpr unsigned kWmAddNewTimer = 1025;
inline constexpr unsigned kWmDelOldTimer = 1026;
inline constexpr unsigned kWmQuit = 18;

class Timer {
  public:
    // The name of the timer lock.
    static const std::u16string TimerMutexName;

    // Starts the thread and returns once it runs; raises 54166 (as
    // QXmta_tStatus) when the thread or the lock cannot be made.
    explicit Timer(UserReplicationBuffer* owner);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Add(const KeyBuf& key);
    void Delete(const KeyBuf& key);
    // Under the timer lock: whether a timer runs for the key.
    bool IsTimed(const KeyBuf& key) const;

    // The quit flag, set first by the destruction (and by the buffer's
    // caretaker before it lets the lock go).
    void SetQuit() { quit_.store(true); }
    // Sets the quit flag and ends the thread (once); the destructor calls it.
    void Stop();
    bool Quitting() const { return quit_.load(); }

    // For tests: the three lists' sizes under the lock, and counts of timers
    // started, expired (WM_TIMER of a running entry) and stopped.
    struct Sizes {
        std::size_t timers, adds, dels;
    };
    Sizes ListSizes();
    std::uint64_t started() const { return started_.load(); }
    std::uint64_t expired() const { return expired_.load(); }
    std::uint64_t stopped() const { return stopped_.load(); }
    // For tests: queues a message as another thread would post it.
    bool PostForTesting(unsigned message, std::uintptr_t wparam) { return Post(message, wparam); }

  private:
    struct Entry {
        std::uintptr_t id;
        KeyBuf key;
    };
    struct Message {
        unsigned message;
        std::uintptr_t wparam;
    };
    struct Deadline {
        std::chrono::steady_clock::time_point at;
        std::uintptr_t id;
        bool operator>(const Deadline& other) const { return at > other.at; }
    };

    static unsigned long ThreadMain(void* self);
    unsigned long TimerThread();
    bool Post(unsigned message, std::uintptr_t wparam);
    // The thread's GetMessageW: the next posted message, else the first due
    // timer (repeating, as thread timers do, until killed).
    Message NextMessage();
    std::uintptr_t SetTimer();
    void KillTimer(std::uintptr_t id);
    // Handles one message under the timer lock; an expired key goes to *expired.
    void Handle(const Message& m, HANDLE lock, bool* has_expired, KeyBuf* expired);

    UserReplicationBuffer* owner_;
    std::uint32_t period_;
    KWosa_tThread thread_{};
    KWosa_tHandle started_event_ = nullptr;
    std::list<KeyBuf> AddList;
    std::list<KeyBuf> DelList;
    std::list<Entry> TimerList;
    HANDLE lock_ = nullptr;
    std::atomic<bool> quit_{false};
    bool joined_ = false;

    // The thread's queue and timers.
    std::mutex queue_mu_;
    std::condition_variable queue_cv_;
    std::deque<Message> queue_;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> heap_;
    std::unordered_set<std::uintptr_t> live_;  // ids of timers not killed
    std::uintptr_t next_id_ = 1;

    std::atomic<std::uint64_t> started_{0}, expired_{0}, stopped_{0};
};

// For tests: the period of timers made from now on (0: the named limit), and
// a failing thread start.
void SetBufferPeriodForTesting(std::uint32_t ms);
void SetTimerThreadFailureForTesting(bool fail);

// For tests: the timer of a buffer.
struct BufferTesting {
    static Timer* TimerOf(UserReplicationBuffer* buffer) { return buffer->timer_.get(); }
    static std::size_t Size(UserReplicationBuffer* buffer);
};

}  // namespace qx::transfer::gr
