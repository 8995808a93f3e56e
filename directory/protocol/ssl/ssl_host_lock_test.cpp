// The host-wide lock: processes exclude each other, a holder that dies frees
// it, names cannot leave run/, and the callbacks' results set the flags.
#include "directory/protocol/ssl/ssl_host_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// Forks a child that takes the lock, tells the parent through a pipe, holds
// it for "hold_ms" and then releases it (or dies holding it).
pid_t HoldInChild(const std::string& name, int hold_ms, bool die_holding, int* ready_fd) {
    int p[2];
    if (::pipe(p) != 0) return -1;
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(10);
        ::close(p[0]);
        SslNamedEvent event(name, 3);
        if (!event.Wait()) ::_exit(2);
        char c = 'x';
        if (::write(p[1], &c, 1) != 1) ::_exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        if (die_holding) ::_exit(0);  // no Signal: the kernel drops the lock with the process
        event.Signal();
        ::_exit(0);
    }
    ::close(p[1]);
    *ready_fd = p[0];
    return kid;
}

TEST(SslHostLockTest, AnotherProcessWaitsUntilTheHolderReleasesOrDies) {
    qx::testing::TempRoot root;
    for (bool die : {false, true}) {
        SCOPED_TRACE(die ? "holder dies" : "holder releases");
        int ready = -1;
        pid_t kid = HoldInChild("QXCERTIF-LOCK-h", 300, die, &ready);
        ASSERT_GT(kid, 0);
        char c;
        ASSERT_EQ(::read(ready, &c, 1), 1);
        ::close(ready);
        SslNamedEvent mine("QXCERTIF-LOCK-h", 3);
        ASSERT_TRUE(mine.valid());
        auto start = Clock::now();
        ASSERT_TRUE(mine.Wait());
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_TRUE(mine.Signal());
        int status = 0;
        ASSERT_EQ(::waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(SslHostLockTest, ThreadsOfOneProcessExcludeEachOtherToo) {
    qx::testing::TempRoot root;
    SslNamedEvent a("L", 3), b("L", 3);
    ASSERT_TRUE(a.Wait());
    std::atomic<bool> got{false};
    std::thread t([&] {
        got = b.Wait();
        b.Signal();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got.load());
    a.Signal();
    t.join();
    EXPECT_TRUE(got.load());
}

TEST(SslHostLockTest, OpeningModesAndNamesStayInsideRun) {
    qx::testing::TempRoot root;
    EXPECT_FALSE(SslNamedEvent("x", 0).valid());
    EXPECT_FALSE(SslNamedEvent("missing", 2).valid()) << "open only: none there";
    {
        SslNamedEvent created("once", 1);
        EXPECT_TRUE(created.valid());
        EXPECT_FALSE(SslNamedEvent("once", 1).valid()) << "create only: exists already";
        EXPECT_TRUE(SslNamedEvent("once", 2).valid());
    }
    SslNamedEvent odd("../../etc/passwd", 3);
    ASSERT_TRUE(odd.valid());
    EXPECT_EQ(std::filesystem::path(odd.path()).parent_path(), root.path() / "run");
    SslNamedEvent long_a(std::string(kSslLockNameChars - 1, 'a') + "1", 3);
    SslNamedEvent long_b(std::string(kSslLockNameChars - 1, 'a') + "2", 3);
    SslNamedEvent cut_a(std::string(kSslLockNameChars, 'a') + "1", 3);
    SslNamedEvent cut_b(std::string(kSslLockNameChars, 'a') + "2", 3);
    ASSERT_TRUE(long_a.valid());
    EXPECT_NE(long_a.path(), long_b.path()) << "long names stay apart";
    EXPECT_EQ(cut_a.path(), cut_b.path()) << "past the limit names are cut";
    EXPECT_FALSE(odd.Signal()) << "not held";
}

int g_lock_result = 0, g_unlock_result = 0, g_unlock_calls = 0, g_unlock_value = -1;
int OnLock(int) {
    return g_lock_result;
}
int OnUnlock(int value) {
    ++g_unlock_calls;
    g_unlock_value = value;
    return g_unlock_result;
}

TEST(SslHostLockTest, CallbackResultsSetTheFlagsAndAFailedLockSkipsTheUnlockCallback) {
    qx::testing::TempRoot root;
    SslHostLock lock("cb", OnLock, OnUnlock);
    struct Case {
        const char* name;
        int lock_result;
        int want_changed, want_failed, want_unlock_calls;
    } cases[] = {
        {"fine", 0, 0, 0, 1},
        {"changed", 1, 1, 0, 1},
        {"failed", -1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lock.failed = lock.changed = 0;
        g_lock_result = c.lock_result;
        g_unlock_calls = 0;
        g_unlock_result = 0;
        {
            clAutoLock scoped(&lock, true);
            EXPECT_EQ(lock.changed, c.want_changed);
            EXPECT_EQ(lock.failed, c.want_failed);
            lock.value = 7;
        }
        EXPECT_EQ(g_unlock_calls, c.want_unlock_calls);
        if (c.want_unlock_calls) {
            EXPECT_EQ(g_unlock_value, 7);
        }
    }
    // Released every time: another holder gets it at once.
    SslNamedEvent other("cb", 2);
    ASSERT_TRUE(other.Wait());
    other.Signal();
}

}  // namespace
