/*
 * Drives the shared read/write lock from threads of one process and from forked children. A reader
 * holds one of kQXadd_ReadMutexes read mutexes between EnterNAD and LeaveNAD, and the token filled
 * by the first call goes to the second. A writer keeps the central mutex while it waits for
 * readers to leave, which is why later arrivals queue behind it. The tests steer the order of
 * events with atomics, shared memory or a pipe, then check statuses, entry order and logged texts.
 */
#include "address/nad/nad_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "address/address_fixture.h"
#include "address/nad/nad_context.h"

namespace {

using qx::address::NadLock;
using qx::address::NadToken;
using qx::address::SetLockTimeoutForTest;
using qx::address::testing::AddressTest;
using namespace std::chrono_literals;

// Fixture for the tests that contend mainly through threads; they all go through the one process
// context.
class NadLockTest : public AddressTest {
  protected:
    void SetUp() override {
        AddressTest::SetUp();
        ctx = QXadd_ProcessContext();
        ASSERT_NE(ctx, nullptr);
    }
    QXadd_tNADContext* ctx = nullptr;
};

TEST_F(NadLockTest, TwentyReadersAtOnceAndTheTwentyFirstWaitsForOneToLeave) {
    // Shortens the wait, so the refused reader below fails soon; the logged text still says 60
    // sec.
    SetLockTimeoutForTest(300);
    std::atomic<int> inside{0};
    std::atomic<bool> leave{false};
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < kQXadd_ReadMutexes; ++i) {
        readers.emplace_back([&] {
            NadToken t;
            // A reader that can't enter leaves the count short, and the check of the count below
            // then fails.
            if (EnterNAD(ctx, kQXadd_LockRead, 1, &t) != 0) return;
            ++inside;
            // The bound ends the thread even if nobody sets "leave". It must outlast the wait of
            // the extra reader, or a read mutex would come free during that wait.
            for (int n = 0; n < 2000 && !leave; ++n) std::this_thread::sleep_for(1ms);
            LeaveNAD(ctx, kQXadd_LockRead, 1, t);
        });
    }
    for (int n = 0; n < 2000 && inside < static_cast<int>(kQXadd_ReadMutexes); ++n)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(inside.load(), static_cast<int>(kQXadd_ReadMutexes));
    NadToken t;
    EXPECT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &t), QXadd_eFAILED);
    leave = true;
    // Joining first makes sure that the read mutexes are released before the next attempt.
    for (auto& r : readers) r.join();
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &t), 0u);
    EXPECT_EQ(LeaveNAD(ctx, kQXadd_LockRead, 1, t), 0u);
    const std::string log = Events();
    EXPECT_NE(log.find("ObjLockSem - Wait for one NAD read handle timeout [60 sec]. rc=101"),
              std::string::npos);
    EXPECT_NE(log.find("ObjLockSem - Calling routine ID: rc=101"), std::string::npos);
    EXPECT_NE(log.find("ObjLockSem - WAIT_ABANDONED_0: rc=128"), std::string::npos);
    EXPECT_NE(log.find("EnterNAD - ObjLockSem can't lock a NAD mutex for read."), std::string::npos);
}

TEST_F(NadLockTest, AWaitingWriterIsServedBeforeReadersThatComeAfterIt) {
    NadToken first;
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &first), 0u);
    // Each thread takes a ticket from "order" once it is inside: the first to enter gets 1, the
    // second 2, and 0 means not entered.
    std::atomic<int> order{0}, writer_at{0}, reader_at{0};
    std::thread writer([&] {
        NadToken t;
        if (EnterNAD(ctx, kQXadd_LockWrite, 1, &t) != 0) return;
        writer_at = ++order;
        std::this_thread::sleep_for(20ms);
        LeaveNAD(ctx, kQXadd_LockWrite, 1, t);
    });
    std::this_thread::sleep_for(50ms);  // the writer holds the central mutex and waits for us
    std::thread reader([&] {
        NadToken t;
        if (EnterNAD(ctx, kQXadd_LockRead, 1, &t) != 0) return;
        reader_at = ++order;
        LeaveNAD(ctx, kQXadd_LockRead, 1, t);
    });
    std::this_thread::sleep_for(50ms);
    // Both threads are blocked: the writer by our read mutex, the reader by the writer ahead of
    // it.
    EXPECT_EQ(order.load(), 0);
    LeaveNAD(ctx, kQXadd_LockRead, 1, first);
    writer.join();
    reader.join();
    EXPECT_EQ(writer_at.load(), 1);
    EXPECT_EQ(reader_at.load(), 2);
}

TEST_F(NadLockTest, ABadModeIsRefusedAndTheCentralMutexIsReleased) {
    NadToken t;
    EXPECT_EQ(EnterNAD(ctx, 2, 1, &t), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(LeaveNAD(ctx, 2, 1, t), QXadd_eBAD_PARAMETER);
    // The mode is a valid one here, so the null context alone decides the status.
    EXPECT_EQ(EnterNAD(nullptr, kQXadd_LockRead, 1, &t), QXadd_eINVALID_HANDLE);
    SetLockTimeoutForTest(300);
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockWrite, 1, &t), 0u);
    EXPECT_EQ(LeaveNAD(ctx, kQXadd_LockWrite, 1, t), 0u);
    // The status handed in comes back even with a mode that LeaveNAD refuses, so the caller's own
    // result of 77 is not replaced.
    EXPECT_EQ(LeaveAndReturn(ctx, 2, 1, 77, t), 77u);
}

TEST_F(NadLockTest, OnlyTheOwnerReleasesTheCentralMutex) {
    ASSERT_EQ(ctx->lock->ObjLockMutex(), 0u);
    QXadd_tStatus other = 0;
    // Ownership belongs to a thread, so a second thread of the same process is enough to be
    // refused. The join comes before "other" is read.
    std::thread([&] { other = ctx->lock->ObjUnLockMutex(); }).join();
    EXPECT_EQ(other, QXadd_eObjSEM_NOT_OWNER);
    // The refused release left the ownership as it was, so the real owner can still unlock.
    EXPECT_EQ(ctx->lock->ObjUnLockMutex(), 0u);
    EXPECT_NE(Events().find("ObjUnLockMutex - Attempt to release mutex not owned by caller rc=55567"),
              std::string::npos);
}

TEST_F(NadLockTest, AReadMutexLeftByADeadProcessDoesNotBlockAWriter) {
    // The child's result tells the cases apart: 1 when it could not open or lock, 2 for an index
    // out of range, 0 when it ended holding a read mutex.
    int rc = qx::testing::RunInChild([] {
        std::unique_ptr<NadLock> lock;
        int index = -1;
        if (NadLock::Open(&lock) != 0 || lock->ObjLockSem(false, kQXadd_RoutineEnterRead, &index) != 0)
            return 1;
        lock.release();  // it dies with its mapping, as a crashed process does
        return index >= 0 && index < static_cast<int>(kQXadd_ReadMutexes) ? 0 : 2;  // ends holding one
    });
    ASSERT_EQ(rc, 0);
    SetLockTimeoutForTest(2000);
    NadToken t;
    // The writer has to get past the read mutex whose owner is gone; a mutex that stayed locked
    // would make this time out.
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockWrite, 1, &t), 0u) << Events();
    EXPECT_EQ(LeaveNAD(ctx, kQXadd_LockWrite, 1, t), 0u);
}

}  // namespace

namespace {

using qx::address::testing::AddressTest;

// A counter that forked children share with the test, for the order of events.
struct SharedCounter {
    // Has to be constructed before the fork: the child inherits the shared mapping, so an
    // increment on either side is seen by the other. The counters start at zero.
    SharedCounter() {
        void* p = ::mmap(nullptr, sizeof(std::atomic<int>) * 4, PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        v = new (p) std::atomic<int>[4] {};
    }
    // Children leave through _exit and never run this; each process has its own mapping of the
    // pages.
    ~SharedCounter() { ::munmap(v, sizeof(std::atomic<int>) * 4); }
    // Four slots, to which each test gives its own meaning.
    std::atomic<int>* v;
};

// Polls "done" for up to a minute (a loaded machine is slow, never this slow).
template <typename Fn>
bool WaitFor(Fn done) {
    for (int n = 0; n < 60000; ++n) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

// Fixture for contention between processes: Child starts the other side and Reap turns its end
// into one number.
class NadLockProcesses : public AddressTest {
  protected:
    void SetUp() override {
        AddressTest::SetUp();
        ctx = QXadd_ProcessContext();
        ASSERT_NE(ctx, nullptr);
        // Loaded here first, so that the reads below need no refresh.
        NadToken t;
        ASSERT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &t), 0u);
        LeaveNAD(ctx, kQXadd_LockRead, 1, t);
    }
    // Forks a child that runs "body" with a context of its own; its pid.
    template <typename Fn>
    pid_t Child(Fn body) {
        pid_t kid = ::fork();
        if (kid == 0) {
            ::alarm(qx::testing::kChildAlarmSeconds);
            std::unique_ptr<QXadd_tNADContext> own;
            // 90 marks a context that did not open, apart from the small results of the bodies.
            // _exit keeps the child from running the test framework's teardown and the parent's
            // destructors.
            if (QXadd_OpenContext(&own) != 0) ::_exit(90);
            ::_exit(body(own.get()));
        }
        // A failed fork gives -1 here, hence the check for a positive pid in each test.
        return kid;
    }
    static int Reap(pid_t kid) {
        int status = 0;
        if (::waitpid(kid, &status, 0) != kid) return -1;
        // Signals are moved above 100, so a child ended by SIGKILL (9) gives 109, while a normal
        // end gives its exit status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
    QXadd_tNADContext* ctx = nullptr;
};

TEST_F(NadLockProcesses, TwentyReadersInAnotherProcessAndATwentyFirstHereThatTimesOut) {
    SharedCounter shared;
    std::atomic<int>* inside = &shared.v[0];
    std::atomic<int>* leave = &shared.v[1];
    pid_t kid = Child([&](QXadd_tNADContext* own) {
        std::vector<std::thread> readers;
        // Becomes the exit status, so Reap gives 0 only if every reader got in.
        std::atomic<int> failed{0};
        for (unsigned i = 0; i < kQXadd_ReadMutexes; ++i) {
            readers.emplace_back([&] {
                NadToken t;
                if (EnterNAD(own, kQXadd_LockRead, 1, &t) != 0) {
                    ++failed;
                    return;
                }
                ++*inside;
                WaitFor([&] { return leave->load() != 0; });
                LeaveNAD(own, kQXadd_LockRead, 1, t);
            });
        }
        for (auto& r : readers) r.join();
        return failed.load();
    });
    ASSERT_GT(kid, 0);
    // The attempt below proves something only once all read mutexes are taken.
    ASSERT_TRUE(WaitFor([&] { return inside->load() == static_cast<int>(kQXadd_ReadMutexes); }));
    SetLockTimeoutForTest(200);
    NadToken t;
    EXPECT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &t), QXadd_eFAILED);
    *leave = 1;
    // Waiting for the child's end ensures that its readers have left before the next EnterNAD.
    EXPECT_EQ(Reap(kid), 0);
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &t), 0u) << "free again once they left";
    LeaveNAD(ctx, kQXadd_LockRead, 1, t);
    const std::string log = Events();
    for (const char* text :
         {"ObjLockSem - Wait for one NAD read handle timeout [60 sec]. rc=101",
          "ObjLockSem - Calling routine ID: rc=101", "ObjLockSem - WAIT_OBJECT_0: rc=0",
          "ObjLockSem - WAIT_ABANDONED_0: rc=128", "EnterNAD - ObjLockSem can't lock a NAD mutex for read."})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST_F(NadLockProcesses, AWriterWaitingHereIsServedBeforeAReaderOfAnotherProcessThatCameLater) {
    SharedCounter shared;
    std::atomic<int>* order = &shared.v[0];
    NadToken first;
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &first), 0u);
    // A plain int is enough, as it is read only after the writer is joined.
    int writer_at = 0;
    std::thread writer([&] {
        NadToken t;
        if (EnterNAD(ctx, kQXadd_LockWrite, 1, &t) != 0) return;
        writer_at = ++*order;
        LeaveNAD(ctx, kQXadd_LockWrite, 1, t);
    });
    // The writer holds the central mutex while it waits for our read mutex.
    ASSERT_TRUE(WaitFor([&] { return ctx->lock->CentralHeldForTest(); }));
    // Forked only after the writer is seen holding the central mutex, so this reader is certainly
    // the later one.
    pid_t kid = Child([&](QXadd_tNADContext* own) {
        NadToken t;
        if (EnterNAD(own, kQXadd_LockRead, 1, &t) != 0) return 1;
        const int at = ++*order;
        LeaveNAD(own, kQXadd_LockRead, 1, t);
        // 0 for second place, 2 for any other; 1 above means that the reader never got in.
        return at == 2 ? 0 : 2;
    });
    ASSERT_GT(kid, 0);
    EXPECT_EQ(order->load(), 0) << "nobody passes a writer that waits";
    // Must come before the join, since the writer can't finish while this read mutex is held.
    LeaveNAD(ctx, kQXadd_LockRead, 1, first);
    writer.join();
    EXPECT_EQ(writer_at, 1);
    EXPECT_EQ(Reap(kid), 0) << "the reader came second";
}

TEST_F(NadLockProcesses, AProcessKilledWhileItHoldsTheCentralMutexBlocksNobody) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t kid = Child([&](QXadd_tNADContext* own) {
        char ok = own->lock->ObjLockMutex() == 0 ? 'y' : 'n';
        (void)!::write(fds[1], &ok, 1);
        ::pause();  // killed while it holds the central mutex
        return 0;
    });
    ASSERT_GT(kid, 0);
    char ok = 0;
    // Blocks until the child has tried the lock, so the kill can't come before the mutex is taken.
    ASSERT_EQ(::read(fds[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_TRUE(ctx->lock->CentralHeldForTest());
    ::kill(kid, SIGKILL);
    // Reaping first makes certain that the owner is gone; 109 shows that the signal ended it and
    // not a return from the body.
    EXPECT_EQ(Reap(kid), 100 + SIGKILL);
    SetLockTimeoutForTest(30000);
    NadToken t;
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockWrite, 1, &t), 0u) << Events();
    EXPECT_EQ(LeaveNAD(ctx, kQXadd_LockWrite, 1, t), 0u);
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &t), 0u);
    EXPECT_EQ(LeaveNAD(ctx, kQXadd_LockRead, 1, t), 0u);
    // Taking over the dead owner's mutex must leave it in working order: after both rounds it is
    // free again.
    EXPECT_FALSE(ctx->lock->CentralHeldForTest());
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
