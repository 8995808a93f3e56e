/*
 * Exercises the scoped mutex wrappers under real contention, from other threads and from forked
 * child processes. A Win32 mutex can be taken again by the thread that owns it, so ownership is
 * probed from a second thread with a zero timeout. Child owners are steered through pipes: one
 * byte tells the parent that the child is ready, another lets the child go. The tests share one
 * mutex name, and each makes its TempRoot before touching it.
 */
#include "platform/win/wrappers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;
constexpr char16_t kName[] = u"QxTestWrapperMutex";

// Which wrapper exception a take of kName on another thread raises ("" when it got the mutex).
std::string TakeOnOtherThread(DWORD timeout_ms) {
    std::string what;
    std::thread t([&] {
        // The wait errors derive from GenericError, so they are caught before it. A successful
        // take ends with the try block, so the probe leaves the mutex free.
        try {
            Wrappers::CreateAndWaitMutex lock(kName, timeout_ms);
        } catch (const Wrappers::CreateAndWaitMutex::WaitTimeoutError&) {
            what = "timeout";
        } catch (const Wrappers::CreateAndWaitMutex::WaitAbandonedError&) {
            what = "abandoned";
        } catch (const Wrappers::GenericError&) {
            what = "other";
        }
    });
    t.join();
    return what;
}

// A child that takes kName and then waits for a byte on "go" before it
// releases and closes (or never, when killed). Returns its pid once it owns it.
pid_t ChildOwner(int ready_fd, int go_fd) {
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        // Callers read this byte to learn how the take went: y once the child owns the mutex, n
        // when it threw, so a failed take does not leave the parent blocked.
        char ok = 'n';
        try {
            Wrappers::CreateAndWaitMutex lock(kName, INFINITE);
            ok = 'y';
            (void)!::write(ready_fd, &ok, 1);
            // Blocks while owning the mutex until a byte or a signal arrives. The lock then ends
            // with the try block, which matters because _exit runs no destructors.
            char go = 0;
            (void)!::read(go_fd, &go, 1);
        } catch (...) {
            (void)!::write(ready_fd, &ok, 1);
        }
        ::_exit(0);
    }
    return kid;
}

TEST(Wrappers, AMutexTakenTwiceByOneThreadStaysOwnedUntilBothAreGone) {
    TempRoot root;
    {
        Wrappers::CreateAndWaitMutex outer(kName, INFINITE);
        {
            // Succeeds without waiting since this thread is already the owner; the level goes from
            // 1 to 2, back to 1 when inner ends and to 0 with outer.
            Wrappers::CreateAndWaitMutex inner(kName, 0);
            EXPECT_EQ(TakeOnOtherThread(0), "timeout");
        }
        EXPECT_EQ(TakeOnOtherThread(0), "timeout") << "the outer level still holds it";
    }
    EXPECT_EQ(TakeOnOtherThread(0), "");
}

TEST(Wrappers, WaitMutexTakesAnOpenHandleAndLeavesItOpen) {
    TempRoot root;
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);
    ASSERT_NE(m, nullptr);
    {
        Wrappers::WaitMutex lock(m);
        EXPECT_EQ(TakeOnOtherThread(0), "timeout");
    }
    EXPECT_EQ(TakeOnOtherThread(0), "");
    // On a closed handle this wait would fail. It also takes the mutex, which ReleaseMutex needs,
    // as only the owner may release it.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the handle is still open";
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
}

TEST(Wrappers, BadHandlesRaiseTheirOwnClasses) {
    TempRoot root;
    EXPECT_THROW(Wrappers::CHANDLE(nullptr), Wrappers::CHANDLE::InitError);
    EXPECT_THROW(Wrappers::WaitMutex(nullptr), Wrappers::WaitMutex::InitError);
    // An empty name is refused by CreateMutexW: no handle.
    EXPECT_THROW(Wrappers::CreateAndWaitMutex(u"", 0), Wrappers::CHANDLE::InitError);
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(CloseHandle(m));
    // Braces are needed: WaitMutex(m) as a statement would declare a variable m rather than build
    // a temporary from the handle.
    EXPECT_THROW(Wrappers::WaitMutex{m}, Wrappers::WaitMutex::WaitFailedError) << "a closed handle";
    // Every class is a GenericError.
    EXPECT_THROW(Wrappers::WaitMutex(nullptr), Wrappers::GenericError);
}

TEST(Wrappers, ATimeOutLeavesNoOpenHandle) {
    TempRoot root;
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t kid = ChildOwner(ready[1], go[0]);
    ASSERT_GT(kid, 0);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_THROW(Wrappers::CreateAndWaitMutex(kName, 0), Wrappers::CreateAndWaitMutex::WaitTimeoutError);
    EXPECT_THROW(Wrappers::CreateAndWaitMutex(kName, 20), Wrappers::CreateAndWaitMutex::WaitTimeoutError);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    // Only the child held it; had a time-out kept its handle, the mutex would still exist.
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(Wrappers, AMutexAbandonedByADeadOwnerRaisesItsOwnClassAndIsFreeAfterwards) {
    TempRoot root;
    HANDLE keep = CreateMutexW(nullptr, FALSE, kName);  // keeps the mutex past the child
    ASSERT_NE(keep, nullptr);
    struct Case {
        const char* name;
        bool create;  // CreateAndWaitMutex, else WaitMutex on "keep"
    };
    // Both cases use the same mutex. The second child reports y only if the first case left it
    // free and no longer abandoned.
    for (const Case& c : {Case{"CreateAndWaitMutex", true}, Case{"WaitMutex", false}}) {
        SCOPED_TRACE(c.name);
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        pid_t kid = ChildOwner(ready[1], go[0]);
        ASSERT_GT(kid, 0);
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ASSERT_EQ(ok, 'y');
        ::kill(kid, SIGKILL);
        int status = 0;
        // Waits until the killed owner is really gone; it was blocked in read and never released,
        // which is what abandons the mutex.
        ASSERT_EQ(::waitpid(kid, &status, 0), kid);
        if (c.create) {
            EXPECT_THROW(Wrappers::CreateAndWaitMutex(kName, 5000),
                         Wrappers::CreateAndWaitMutex::WaitAbandonedError);
        } else {
            EXPECT_THROW(Wrappers::WaitMutex{keep}, Wrappers::WaitMutex::WaitAbandonedError);
        }
        EXPECT_EQ(TakeOnOtherThread(0), "") << "given up again before the exception left";
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    }
    EXPECT_TRUE(CloseHandle(keep));
}

TEST(Wrappers, ASecondProcessWaitingGetsTheMutexOnceTheFirstReleasesIt) {
    TempRoot root;
    // Fork gives the child copies of ordinary memory, so the flag lives in a shared mapping where
    // the parent's store reaches it.
    std::atomic<bool>* released = static_cast<std::atomic<bool>*>(::mmap(
        nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(released, MAP_FAILED);
    new (released) std::atomic<bool>(false);
    int waiting[2];
    ASSERT_EQ(::pipe(waiting), 0);
    auto lock = std::make_unique<Wrappers::CreateAndWaitMutex>(kName, INFINITE);
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        (void)!::write(waiting[1], "w", 1);
        try {
            Wrappers::CreateAndWaitMutex mine(kName, INFINITE);
            ::_exit(released->load() ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
    }
    ASSERT_GT(kid, 0);
    char w = 0;
    ASSERT_EQ(::read(waiting[0], &w, 1), 1);
    // Must come before reset(): otherwise the child could take the mutex, still load false and
    // exit with 2. The w byte only says that the child is about to wait, but this order holds
    // either way.
    released->store(true);
    lock.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child got it only after the release";
    ::munmap(released, sizeof(std::atomic<bool>));
    ::close(waiting[0]);
    ::close(waiting[1]);
}

}  // namespace
