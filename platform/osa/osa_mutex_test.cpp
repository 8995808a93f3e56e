/*
 * Covers ownership levels, release by the wrong thread, guards, and named mutexes shared with
 * another process. Because the owner may take the mutex again, a probe from the same thread would
 * always succeed, so TryOnOtherThread polls from a fresh thread instead. In each test the root is
 * declared first and is therefore destroyed after the mutexes that are declared later.
 */
#include "platform/osa/osa_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;

// The result of a zero-time wait for "m" on another thread (which releases what it took).
DWORD TryOnOtherThread(COSA_Mutex& m) {
    DWORD r = 0;
    // The join ends the thread before r is read, and the unlock runs on the thread that took the
    // level, as only the owner can release it.
    std::thread([&] {
        r = m.Lock(0);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) m.Unlock();
    }).join();
    return r;
}

TEST(OsaMutex, TakenTwiceByOneThreadItStaysOwnedUntilReleasedTwice) {
    TempRoot root;
    COSA_Mutex m;
    ASSERT_TRUE(m.HasHandle());
    EXPECT_EQ(m.Lock(0), WAIT_OBJECT_0);
    EXPECT_EQ(m.Lock(), WAIT_OBJECT_0);
    EXPECT_EQ(TryOnOtherThread(m), WAIT_TIMEOUT);
    EXPECT_TRUE(m.Unlock());
    EXPECT_EQ(TryOnOtherThread(m), WAIT_TIMEOUT) << "one level is still held";
    EXPECT_TRUE(m.Unlock());
    EXPECT_EQ(TryOnOtherThread(m), WAIT_OBJECT_0);
    EXPECT_FALSE(m.Unlock()) << "nothing left to release";
}

TEST(OsaMutex, AnotherThreadsUnlockReleasesNothing) {
    TempRoot root;
    COSA_Mutex m;
    ASSERT_EQ(m.Lock(0), WAIT_OBJECT_0);
    BOOL other = TRUE;
    // The count is 1 at this point, so the call gets past the empty check and it is the ownership
    // test underneath that refuses it.
    std::thread([&] { other = m.Unlock(); }).join();
    EXPECT_FALSE(other);
    EXPECT_EQ(TryOnOtherThread(m), WAIT_TIMEOUT);
    EXPECT_TRUE(m.Unlock());
}

TEST(OsaMutex, TheGuardReleasesWhenItGoesOutOfScopeAndAFailedWaitHoldsNothing) {
    TempRoot root;
    COSA_Mutex m;
    {
        COSA_MutexGuard g(&m, 1000, true);
        EXPECT_TRUE(g.Held());
        EXPECT_EQ(TryOnOtherThread(m), WAIT_TIMEOUT);
        std::thread([&] {
            COSA_MutexGuard other(&m, 0, true);
            EXPECT_FALSE(other.Held());
        }).join();
    }
    EXPECT_EQ(TryOnOtherThread(m), WAIT_OBJECT_0);
    // With no lock and no immediate acquire the guard starts empty, and Acquire below supplies the
    // mutex.
    COSA_MutexGuard later(nullptr, 0, false);
    EXPECT_EQ(later.Acquire(&m, 0), WAIT_OBJECT_0) << "a guard without a lock adopts the one given";
    EXPECT_TRUE(later.Held());
    later.Release();
    EXPECT_FALSE(later.Held());
    EXPECT_EQ(TryOnOtherThread(m), WAIT_OBJECT_0);
}

TEST(OsaMutex, NamedModesAndAnOwnerKilledInAnotherProcess) {
    TempRoot root;
    EXPECT_THROW(COSA_MutexBase(u"QxOsaMissing", kOsaMutexOpen), int);
    COSA_MutexBase none(nullptr, kOsaMutexNone);
    EXPECT_EQ(none.Lock(), WAIT_FAILED);
    EXPECT_FALSE(none.Unlock());

    COSA_MutexBase made(u"QxOsaNamed", kOsaMutexCreate);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        char ok = 'n';
        // If the open throws, control falls through to the second write, which reports 'n', so the
        // parent's read still gets a byte.
        try {
            COSA_MutexBase opened(u"QxOsaNamed", kOsaMutexOpen);
            if (opened.Lock() == WAIT_OBJECT_0) ok = 'y';
            (void)!::write(fds[1], &ok, 1);
            ::pause();  // killed while it owns the mutex
        } catch (int) {
        }
        (void)!::write(fds[1], &ok, 1);
        ::_exit(1);
    }
    ASSERT_GT(kid, 0);
    char ok = 0;
    // Blocks until the child reports, so the kill cannot come before the child owns the mutex.
    ASSERT_EQ(::read(fds[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    ::kill(kid, SIGKILL);
    int status = 0;
    // Reaping the child first makes sure it is dead before the wait that expects an abandoned
    // mutex.
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_EQ(made.Lock(), WAIT_ABANDONED);
    EXPECT_TRUE(made.Unlock());
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
