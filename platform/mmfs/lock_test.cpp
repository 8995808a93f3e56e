/*
 * Checks writer exclusion by creating real contention: a forked process against its parent, two
 * handles within one process, and a file writer against its own forked child. The cabinet tests
 * shorten or lengthen the process-wide lock wait to tell a timed-out wait from one that succeeds.
 * Each holder must have its lock before the rival tries, so the tests order the two sides with a
 * pipe, with waitpid or by plain sequence.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/mmfs/testing/mmfs_fixture.h"

namespace qx::mmfs::testing {
namespace {

constexpr int kPeerReadyMs = 10000;

class LockTest : public MmfsTest {
  protected:
    void SetUp() override {
        MmfsTest::SetUp();
        MakeCab(u"_F1", u"box");
    }
    // The wait set by a test outlives its fixture because it is process-wide, so the default goes
    // back here, even after a failed ASSERT.
    void TearDown() override {
        qx::mmfs::testing::SetLockWaitMs(qx::mmfs::kDefaultLockWaitMs);
        MmfsTest::TearDown();
    }
};

TEST_F(LockTest, CabinetWriteModeExcludesAnotherProcessAndIsFreedWhenItDies) {
    int up[2];
    ASSERT_EQ(::pipe(up), 0);
    pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        KWosa_tCabHandle c = KWosa_NilCabHandle;
        int rc = KWosa_FileCabinetOpen(u"_F1\\box", KWosa_kAccessRead, 0, KWosa_NilClientID, &c);
        // Write mode is taken after a read open, the same route the parent uses below, so both
        // sides compete through the mode change.
        if (rc == 0) rc = KWosa_FileCabinetChangeMode(c, KWosa_kAccessWrite, 4);
        char b = rc == 0 ? 'y' : 'n';
        (void)!::write(up[1], &b, 1);
        for (;;) ::pause();  // holds the lock until it is killed
    }
    ::close(up[1]);
    struct pollfd pfd = {up[0], POLLIN, 0};
    char b = 0;
    ASSERT_EQ(::poll(&pfd, 1, kPeerReadyMs), 1);
    // With the parent's write end closed, a child that dies early gives end of file: poll still
    // returns 1, but read returns 0 and the test stops here instead of hanging.
    ASSERT_EQ(::read(up[0], &b, 1), 1);
    ::close(up[0]);
    ASSERT_EQ(b, 'y');

    qx::mmfs::testing::SetLockWaitMs(200);
    KWosa_tCabHandle c = OpenCab(u"_F1\\box");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(KWosa_FileCabinetChangeMode(c, KWosa_kAccessWrite, 4), KWosa_eIN_USE);
    // The lower bound sits 50 ms under the 200 ms setting to leave slack for timing, yet still
    // shows that the call waited before refusing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    KWosa_tCabHandle w = KWosa_NilCabHandle;
    EXPECT_EQ(KWosa_FileCabinetOpen(u"_F1\\box", KWosa_kAccessWrite, 0, 0, &w), KWosa_eIN_USE);

    ::kill(kid, SIGKILL);
    int status = 0;
    // kill may return before the child is gone; reaping it first keeps the next attempt from
    // racing with its exit.
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_EQ(KWosa_FileCabinetChangeMode(c, KWosa_kAccessWrite, 4), 0);
    EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
}

TEST_F(LockTest, TwoHandlesOfOneProcessExcludeEachOtherWithABoundedWait) {
    KWosa_tCabHandle a = OpenCab(u"_F1\\box"), b = OpenCab(u"_F1\\box");
    ASSERT_EQ(KWosa_FileCabinetChangeMode(a, KWosa_kAccessWrite, 4), 0);
    ASSERT_EQ(KWosa_FileCabinetChangeMode(a, KWosa_kAccessWrite, 4), 0) << "taking it again is a no-op";
    qx::mmfs::testing::SetLockWaitMs(50);
    EXPECT_EQ(KWosa_FileCabinetChangeMode(b, KWosa_kAccessWrite, 4), KWosa_eIN_USE);
    qx::mmfs::testing::SetLockWaitMs(5000);
    std::thread releaser([a] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        KWosa_FileCabinetChangeMode(a, KWosa_kAccessRead, 0);
    });
    // The releaser frees the lock after about 100 ms, far inside the 5000 ms wait. This stays an
    // EXPECT because an ASSERT would return before join, and destroying a joinable thread
    // terminates the process.
    EXPECT_EQ(KWosa_FileCabinetChangeMode(b, KWosa_kAccessWrite, 4), 0)
        << "the waiter gets it once it is free";
    releaser.join();
    EXPECT_EQ(KWosa_FileCabinetClose(b, 0), 0) << "closing releases it";
    EXPECT_EQ(KWosa_FileCabinetChangeMode(a, KWosa_kAccessWrite, 4), 0);
    EXPECT_EQ(KWosa_FileCabinetClose(a, 0), 0);
}

TEST_F(LockTest, AFileWriterInAnotherProcessIsRefusedAtOnce) {
    std::u16string id = MakeFile(u"_F1\\box", u"f", {{251, 2, "x"}});
    // The lambda's result becomes the verdict: 1 when the first open fails, 2 when the grandchild
    // gets anything but KWosa_eWRITE_LOCKED, 3 when the grandchild does not exit normally. The
    // handle is never closed there, so the parent's later open depends on process end releasing
    // it.
    int code = qx::testing::RunInChild([&] {
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        int rc = KWosa_FileOpen(id.c_str(), KWosa_kAccessWrite, 0, &f);
        if (rc != 0) return 1;
        pid_t inner = ::fork();
        if (inner == 0) {
            // A grandchild of its own opens nothing: it checks from outside.
            KWosa_tFileHandle g = KWosa_NilFileHandle;
            ::_exit(KWosa_FileOpen(id.c_str(), KWosa_kAccessWrite, 0, &g) == KWosa_eWRITE_LOCKED ? 0 : 2);
        }
        int status = 0;
        ::waitpid(inner, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    });
    EXPECT_EQ(code, 0);
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    EXPECT_EQ(KWosa_FileOpen(id.c_str(), KWosa_kAccessWrite, 0, &f), 0) << "the writer's end freed it";
    EXPECT_EQ(KWosa_FileClose(f, 0), 0);
}

}  // namespace
}  // namespace qx::mmfs::testing
