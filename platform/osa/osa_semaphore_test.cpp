// Tests of the counting semaphore and its lock guard.
#include "platform/osa/osa_semaphore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The semaphore starts at 0, so a zero or short wait must time out before the first release. Each
// successful release hands back the count from before it: 0, then 1.
TEST(OsaSemaphore, ModesAndMaximumCount) {
    COSA_Semaphore none(nullptr, 1, kOsaSemNone);
    EXPECT_FALSE(none.HasHandle());
    EXPECT_EQ(none.Wait(0), -1);
    EXPECT_FALSE(none.Release());

    COSA_Semaphore sem(nullptr, 2, kOsaSemCreate);
    EXPECT_EQ(sem.Wait(10), 258);  // starts at 0
    long prev = -1;
    EXPECT_TRUE(sem.Release(1, &prev));
    EXPECT_EQ(prev, 0);
    // The check covers the whole request: 1 + 2 = 3 is over 2, so not even one count is added, and
    // the next release still reports 1.
    EXPECT_FALSE(sem.Release(2, &prev));  // 1 + 2 passes the maximum: unchanged
    EXPECT_TRUE(sem.Release(1, &prev));
    EXPECT_EQ(prev, 1);
    EXPECT_EQ(sem.Wait(0), 0);
    // This wait has no time limit, yet returns at once because one of the two counts is left.
    EXPECT_EQ(sem.Wait(), 0);
    EXPECT_EQ(sem.Wait(5), 258);
}

// The process id in the name keeps test processes that run at the same time from meeting in one
// semaphore.
TEST(OsaSemaphore, NamedCreateFailsWhenItExistsAndOpenFindsIt) {
    std::string name = "osatest." + std::to_string(::getpid());
    EXPECT_THROW(COSA_Semaphore(name.c_str(), 1, kOsaSemOpen), int);
    COSA_Semaphore a(name.c_str(), 1, kOsaSemCreate);
    EXPECT_THROW(COSA_Semaphore(name.c_str(), 1, kOsaSemCreate), int);
    COSA_Semaphore b(name.c_str(), 1, kOsaSemOpen);
    EXPECT_TRUE(a.Release());
    // The count released through "a" is taken through "b", which shows that both objects reach the
    // same semaphore.
    EXPECT_EQ(b.Wait(100), 0);
}

TEST(OsaSemaphoreLock, LocksOnceAndReleasesOnlyWhenLocked) {
    COSA_Semaphore sem(nullptr, 1, kOsaSemCreate);
    ASSERT_TRUE(sem.Release());
    {
        COSA_SemaphoreLock idle(&sem, false);  // never locked: releases nothing
    }
    // The refusal proves the idle guard took nothing: had the count dropped to 0, this release
    // would succeed.
    EXPECT_FALSE(sem.Release());  // still at its maximum of 1
    {
        COSA_SemaphoreLock lock(&sem, false);
        lock.Lock();
        // If this call waited, the test would hang, since the guard itself holds the single count.
        lock.Lock();  // a second lock does not wait again
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_EQ(sem.Wait(0), 258);
    }
    EXPECT_EQ(sem.Wait(0), 0);  // the destructor released it
    // Puts the count back, without which the unlimited wait in adopt.Lock would never return.
    ASSERT_TRUE(sem.Release());
    COSA_SemaphoreLock adopt(nullptr, false);
    adopt.Lock(&sem);
    EXPECT_TRUE(adopt.IsLocked());
    adopt.Unlock(true);
    adopt.Lock();  // forgotten: nothing happens
    EXPECT_FALSE(adopt.IsLocked());
}

// "counter" is a plain int on purpose: only the semaphore keeps its increments apart, and 4
// threads times 500 rounds must give 2000.
TEST(OsaSemaphoreLock, GuardsACounterAcrossThreads) {
    COSA_Semaphore sem(nullptr, 1, kOsaSemCreate);
    ASSERT_TRUE(sem.Release());
    int counter = 0;
    std::atomic<int> inside{0};
    bool overlap = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                COSA_SemaphoreLock lock(&sem);
                if (inside.fetch_add(1) != 0) overlap = true;
                ++counter;
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, 2000);
}

}  // namespace
