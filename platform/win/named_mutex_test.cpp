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
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the owner takes it again";
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 60); }), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60));
    EXPECT_EQ(OnOtherThread([&] { return static_cast<DWORD>(ReleaseMutex(m) ? 0 : GetLastError()); }),
              static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT)
        << "one level still held";
    EXPECT_TRUE(ReleaseMutex(m));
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
    DWORD second_rc = OnOtherThread([&] {
        HANDLE second = CreateMutexW(nullptr, TRUE, kName);
        DWORD existed = GetLastError();
        DWORD rc = WaitForSingleObject(second, 0);
        CloseHandle(second);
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
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT)
        << "and this thread owns it";
    EXPECT_TRUE(ReleaseMutex(m));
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
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "nobody alive held it";
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
}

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
