/*
 * Runs the mutex and the event with real threads. Blocking is shown by a short sleep followed by a
 * check that the waiter has not woken; a slow machine can hide an error this way but cannot cause
 * a false failure. Since the event remembers its signal, a thread that starts waiting late still
 * gets it.
 */
#include "directory/protocol/base/sd_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(SdMutex, LocksRecursivelyAndRefusesForeignUnlock) {
    sd_mutex_t m = nullptr;
    ASSERT_EQ(sd_mutex_init(&m), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sd_mutex_lock(m), 0);
    EXPECT_EQ(sd_mutex_lock(m), 0);  // the owner may lock again
    int foreign = -1;
    // The join makes the result visible here before it is read. Ownership is per thread, so the
    // unlock fails although the mutex is locked twice.
    std::thread([&] { foreign = sd_mutex_unlock(m); }).join();
    EXPECT_EQ(foreign, 1);
    EXPECT_EQ(sd_mutex_unlock(m), 0);
    EXPECT_EQ(sd_mutex_unlock(m), 0);
    EXPECT_EQ(sd_mutex_unlock(m), 1);  // not held any more
    EXPECT_EQ(sd_mutex_destroy(m), 0);
}

// The counter is a plain long, so without exclusion some of the 4 times 10000 increments could be
// lost.
TEST(SdMutex, ExcludesOtherThreads) {
    sd_mutex_t m = nullptr;
    ASSERT_EQ(sd_mutex_init(&m), 0);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                sd_mutex_lock(m);
                ++counter;
                sd_mutex_unlock(m);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
    sd_mutex_destroy(m);
}

TEST(SdEvent, StartsSetAndResetsOnWait) {
    sd_event_t e = nullptr;
    ASSERT_EQ(sd_event_init(&e), 0);
    EXPECT_EQ(sd_event_wait(e, nullptr), 0);  // initially set: returns at once
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        sd_event_wait(e, nullptr);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load());  // the first wait consumed the signal
    EXPECT_EQ(sd_event_signal(e), 0);
    waiter.join();
    EXPECT_TRUE(woke.load());
    sd_event_destroy(e);
}

TEST(SdEvent, ResetClearsASetEvent) {
    sd_event_t e = nullptr;
    ASSERT_EQ(sd_event_init(&e), 0);
    // Non-zero means success here, unlike the other calls.
    EXPECT_NE(sd_event_reset(e, nullptr), 0);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        sd_event_wait(e, nullptr);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load());
    sd_event_signal(e);
    waiter.join();
    EXPECT_TRUE(woke.load());
    sd_thread_yield();
    sd_event_destroy(e);
}

TEST(SdEvent, OneSignalReleasesOneWaiter) {
    sd_event_t e = nullptr;
    ASSERT_EQ(sd_event_init(&e), 0);
    // The event is created set, so without this reset one waiter would pass before any signal.
    sd_event_reset(e, nullptr);
    std::atomic<int> woke{0};
    std::thread a([&] { sd_event_wait(e, nullptr), ++woke; });
    std::thread b([&] { sd_event_wait(e, nullptr), ++woke; });
    sd_event_signal(e);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits up to 5 seconds for the first waiter, then 50 ms more to catch a second one released
    // wrongly.
    while (woke.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(woke.load(), 1);
    // Sent only after the first signal was consumed, since two pending signals would merge into
    // one and leave a thread waiting.
    sd_event_signal(e);
    a.join();
    b.join();
    EXPECT_EQ(woke.load(), 2);
    sd_event_destroy(e);
}

}  // namespace

TEST(SdEvent, TimedWaitEndsWithTheSignalOrTheLimit) {
    sd_event_t ev = nullptr;
    ASSERT_EQ(sd_event_init(&ev), 0);
    EXPECT_EQ(sd_event_wait_timed(ev, 0), 0);   // created set: taken at once
    EXPECT_EQ(sd_event_wait_timed(ev, 20), 1);  // auto-reset: now it times out
    // The signal may come before or during the wait; both give 0, because the flag stays set until
    // a wait takes it.
    std::thread setter([ev] { sd_event_signal(ev); });
    EXPECT_EQ(sd_event_wait_timed(ev, 5000), 0);
    setter.join();
    sd_event_destroy(ev);
}
