/*
 * Checks the mutex calls across threads and processes: recursion, release by the owner,
 * abandonment and multiple waits. Ownership belongs to a thread, so whether a mutex is taken is
 * asked from a second thread or process; the owner's own wait would simply succeed again. Children
 * that must die as owners first report through a pipe that they hold their mutexes, then pause
 * until the parent kills and reaps them. After that the parent looks at what the dead owner left
 * behind.
 */
#include "platform/win/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;
constexpr char16_t kName[] = u"QxTestMutex";

// Runs "fn" on another thread and returns its result.
template <typename Fn>
DWORD OnOtherThread(Fn fn) {
    DWORD result = 0;
    // The join comes before "result" is read, so the two threads do not race. "fn" must release
    // what it acquires: the thread ends here, and a mutex it still owned would count as abandoned.
    std::thread t([&] { result = fn(); });
    t.join();
    return result;
}

TEST(NamedMutex, TheOwnerTakesItAgainOthersWaitAndOnlyTheOwnerReleases) {
    TempRoot root;
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // The second level: the mutex is free for others after two releases, which the checks below
    // follow one by one.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the owner takes it again";
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 60); }), WAIT_TIMEOUT);
    // The time-out must not end early. The upper side is left open, as a busy machine may add
    // delay.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60));
    // The error is read inside the lambda, on the thread whose release failed.
    EXPECT_EQ(OnOtherThread([&] { return static_cast<DWORD>(ReleaseMutex(m) ? 0 : GetLastError()); }),
              static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT)
        << "one level still held";
    EXPECT_TRUE(ReleaseMutex(m));
    // Both levels are gone by now, so even the former owner is refused.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD rc = WaitForSingleObject(m, INFINITE);
                  ReleaseMutex(m);
                  return rc;
              }),
              WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(NamedMutex, ASecondCreateOpensTheSameMutexAndAnInitialOwnerOnlyAppliesToANewOne) {
    TempRoot root;
    HANDLE first = CreateMutexW(nullptr, TRUE, kName);
    ASSERT_NE(first, nullptr);
    // Runs on another thread because the creator's own wait would succeed by recursion and hide
    // who owns the mutex.
    DWORD second_rc = OnOtherThread([&] {
        HANDLE second = CreateMutexW(nullptr, TRUE, kName);
        DWORD existed = GetLastError();
        DWORD rc = WaitForSingleObject(second, 0);
        CloseHandle(second);
        // 999 stands for a missing ERROR_ALREADY_EXISTS, so that failure cannot be mistaken for a
        // wait result.
        return existed == static_cast<DWORD>(ERROR_ALREADY_EXISTS) ? rc : 999u;
    });
    EXPECT_EQ(second_rc, WAIT_TIMEOUT) << "the first creator owns it, the second got no ownership";
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"QxNoSuchMutex"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u""), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_TRUE(CloseHandle(first));
}

TEST(NamedMutex, AnOwnerThatDiesLeavesItAbandonedWhichCountsAsAcquired) {
    TempRoot root;
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);  // keeps the object alive past the child
    ASSERT_NE(m, nullptr);
    int fds[2];
    // The pipe replaces a sleep: the parent's read blocks until the child has tried to take the
    // mutex.
    ASSERT_EQ(::pipe(fds), 0);
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        HANDLE own = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kName);
        char ok = (own && WaitForSingleObject(own, 0) == WAIT_OBJECT_0) ? 'y' : 'n';
        (void)!::write(fds[1], &ok, 1);
        ::pause();  // killed while it owns the mutex
        ::_exit(0);
    }
    ASSERT_GT(kid, 0);
    char ok = 0;
    ASSERT_EQ(::read(fds[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT) << "the child owns it";
    ::kill(kid, SIGKILL);
    int status = 0;
    // Once the child is reaped, the kernel has dealt with the locks it held, so the wait below
    // finds the mutex marked as ownerless.
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT)
        << "and this thread owns it";
    EXPECT_TRUE(ReleaseMutex(m));
    // Had Acquire not marked the mutex consistent, the release above would have made it unusable
    // and this wait would fail.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "consistent again";
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(NamedMutex, ASoleOwnerThatCrashedLeavesAFreshMutex) {
    TempRoot root;
    int rc = qx::testing::RunInChild([] {
        HANDLE own = CreateMutexW(nullptr, TRUE, kName);
        return own ? 0 : 1;  // ends owning it, without releasing or closing
    });
    ASSERT_EQ(rc, 0);
    // Unlike in the test before, no living process holds a handle here. The name therefore gives a
    // new mutex, and the wait below returns WAIT_OBJECT_0 instead of WAIT_ABANDONED.
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "nobody alive held it";
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
}

// Needs no TempRoot, since no name is looked up. Thread ownership of "a" must not show in "b",
// although both were created without a name.
TEST(NamedMutex, AnUnnamedMutexBelongsToThisProcessAlone) {
    HANDLE a = CreateMutexW(nullptr, TRUE, nullptr);
    HANDLE b = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(a, 0); }), WAIT_TIMEOUT);
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD rc = WaitForSingleObject(b, 0);
                  ReleaseMutex(b);
                  return rc;
              }),
              WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
}

}  // namespace

namespace {

// A child that takes the mutexes "take" of kNames and then waits to be killed.
constexpr const char16_t* kNames[] = {u"QxMultiA", u"QxMultiB", u"QxMultiC"};

// Returns the child's pid, or -1 when the pipe or the fork fails. The caller reads one byte from
// "*ready_fd" ('y' when the child holds everything asked for), closes it, and ends the child with
// Kill.
pid_t HoldInChild(std::initializer_list<int> take, int* ready_fd) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        char ok = 'y';
        for (int i : take) {
            HANDLE h = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kNames[i]);
            // One failure turns the answer to 'n', but the loop goes on; the byte is sent once,
            // after the last mutex.
            if (!h || WaitForSingleObject(h, 0) != WAIT_OBJECT_0) ok = 'n';
        }
        (void)!::write(fds[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    *ready_fd = fds[0];
    return kid;
}

// Reaps as well as kills, so when it returns the mutexes of the child are already marked as
// abandoned.
void Kill(pid_t kid) {
    ::kill(kid, SIGKILL);
    int status = 0;
    ::waitpid(kid, &status, 0);
}

TEST(NamedMutexMultipleWait, AnyAndAllAcrossProcessesWithAbandonedAndTimeOutResults) {
    TempRoot root;
    HANDLE h[3];
    // Created here before the fork, because the child just opens the names.
    for (int i = 0; i < 3; ++i) ASSERT_NE(h[i] = CreateMutexW(nullptr, FALSE, kNames[i]), nullptr);
    int ready = -1;
    // Leaves the middle mutex free, so a correct any-wait has one possible answer, index 1.
    pid_t kid = HoldInChild({0, 2}, &ready);
    ASSERT_GT(kid, 0);
    char ok = 0;
    ASSERT_EQ(::read(ready, &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    // Any: the one the child does not hold.
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD r = WaitForMultipleMutexes(3, h, FALSE, 5000);
                  // Released on the same thread that took it; the test thread would get
                  // ERROR_NOT_OWNER.
                  if (r == WAIT_OBJECT_0 + 1) ReleaseMutex(h[1]);
                  return r;
              }),
              WAIT_OBJECT_0 + 1);
    const HANDLE held[2] = {h[0], h[2]};
    EXPECT_EQ(WaitForMultipleMutexes(2, held, FALSE, 20), WAIT_TIMEOUT);
    // All: a time-out gives back the ones taken on the way (here the first).
    const HANDLE second_then_third[2] = {h[1], h[2]};
    // Takes h[1] at once, then runs out of time on h[2], which the child holds, and must unlock
    // h[1] again.
    EXPECT_EQ(WaitForMultipleMutexes(2, second_then_third, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD r = WaitForSingleObject(h[1], 0);
                  if (r == WAIT_OBJECT_0) ReleaseMutex(h[1]);
                  return r;
              }),
              WAIT_OBJECT_0)
        << "the all-wait that timed out holds nothing";

    Kill(kid);
    ::close(ready);
    // All after the holder died: the first abandoned one is named; all are owned.
    EXPECT_EQ(WaitForMultipleMutexes(3, h, TRUE, 5000), WAIT_ABANDONED + 0);
    // h[0] and h[2] came from the dead child and h[1] was free. That another thread can take none
    // of them shows that the all-wait acquired the three.
    EXPECT_EQ(OnOtherThread([&] { return WaitForMultipleMutexes(3, h, FALSE, 0); }), WAIT_TIMEOUT);
    // One release each is enough, as the all-wait took one level per mutex.
    for (HANDLE m : h) EXPECT_TRUE(ReleaseMutex(m));
    // Any after release, and the refusals.
    EXPECT_EQ(WaitForMultipleMutexes(3, h, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h[0]));
    EXPECT_EQ(WaitForMultipleMutexes(0, h, FALSE, 0), WAIT_FAILED);
    // The valid handle comes first on purpose of order: the bad one must be found before h[0] is
    // locked, so no release is needed before the close below.
    HANDLE bad[2] = {h[0], reinterpret_cast<HANDLE>(0x7777)};
    EXPECT_EQ(WaitForMultipleMutexes(2, bad, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    for (HANDLE m : h) EXPECT_TRUE(CloseHandle(m));
}

}  // namespace
