/*
 * Exercises alertable waits through their public calls: APCs, semaphores, waitable timers, events,
 * completion ports and overlapped socket I/O. Routines note what they saw in a Seen record, and
 * the test then compares the thread, error, byte count and number of runs with what it expects.
 * Results cross threads through atomics, or in plain fields that are read only after the other
 * thread's handle was signalled. Timeouts of seconds only bound a failing run, while sleeps of a
 * few dozen milliseconds give another thread time to enter its wait. Records and buffers sit on
 * the test's stack and must outlive the routine that uses them.
 */
#include "platform/win/alertable/alertable.h"
#include "platform/win/alertable/manual_timer_clock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// A connected stream socket pair that closes its ends on destruction. An end stays -1 when
// socketpair failed, and the destructor skips it. A test that closes an end itself must set it
// back to -1, or the destructor closes that number a second time.
struct Pair {
    int mine = -1;
    int peer = -1;
    Pair() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            mine = sv[0];
            peer = sv[1];
        }
    }
    ~Pair() {
        if (mine >= 0) ::close(mine);
        if (peer >= 0) ::close(peer);
    }
};

// What a routine saw: the thread it ran on and its arguments.
struct Seen {
    // The fields are atomic because a routine may fill them on one thread while the test polls
    // them on another.
    std::atomic<int> runs{0};
    std::atomic<DWORD> thread{0};
    // Starts non-zero, like bytes, so that a routine that never ran can't pass for a success with
    // 0 bytes.
    std::atomic<DWORD> error{0xFFFF};
    std::atomic<DWORD> bytes{0xFFFF};
};

// OVERLAPPED first, so a completion routine finds its record's owner.
struct IoRecord {
    OVERLAPPED ov{};
    Seen* seen = nullptr;
    char buf[16] = {};
};

// Gets from the OVERLAPPED pointer back to the whole IoRecord by a cast, which holds only while ov
// is the first member. Every operation started with this routine must therefore use the ov of an
// IoRecord whose seen is set.
void IoDone(DWORD error, DWORD bytes, OVERLAPPED* ov) {
    Seen* s = reinterpret_cast<IoRecord*>(ov)->seen;
    s->thread = GetCurrentThreadId();
    s->error = error;
    s->bytes = bytes;
    // Counted last: a thread that sees the new value of runs also sees the thread, error and bytes
    // stored before it.
    ++s->runs;
}

void ApcRan(ULONG_PTR data) {
    auto* s = reinterpret_cast<Seen*>(data);
    s->thread = GetCurrentThreadId();
    ++s->runs;
}

// The timer's arg is the same Seen pointer an APC gets as data, so both kinds of routine are
// counted alike. The two time halves are not checked.
void TimerRan(void* arg, DWORD, DWORD) {
    ApcRan(reinterpret_cast<ULONG_PTR>(arg));
}

// Sleeps alertably (bounded) until "want" routines of "s" ran.
void SleepUntilRuns(const Seen& s, int want) {
    // At the deadline the helper just returns, so the caller has to check the count itself. One
    // SleepEx may run several routines, hence the caller may find more than it asked for.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (s.runs < want && Clock::now() < deadline) SleepEx(100, TRUE);
}

// A thread that sleeps in alertable waits until told to stop.
struct Sleeper {
    std::atomic<bool> stop{false};
    // Read afresh before every sleep, so a change takes effect once the current sleep of at most
    // 20 ms is over.
    std::atomic<bool> alertable{true};
    DWORD id = 0;
    HANDLE handle = nullptr;
    static DWORD Main(void* arg) {
        auto* self = static_cast<Sleeper*>(arg);
        while (!self->stop) SleepEx(20, self->alertable ? TRUE : FALSE);
        return 7;
    }
    // The thread starts in the constructor's body, after the member initializers, so Main finds
    // stop and alertable already set.
    Sleeper() { handle = CreateThread(nullptr, 0, Main, this, 0, &id); }
    ~Sleeper() {
        // The order matters: stop lets the loop end within about one 20 ms sleep, and the wait
        // then keeps this object alive until Main has stopped using it. Closing the handle alone
        // would not stop the thread.
        stop = true;
        WaitForSingleObjectEx(handle, 5000, FALSE);
        CloseHandle(handle);
    }
};

TEST(Alertable, ApcRunsOnlyOnItsThreadAndOnlyInAnAlertableWait) {
    Sleeper target;
    ASSERT_NE(target.handle, nullptr);
    EXPECT_NE(target.id, GetCurrentThreadId());

    target.alertable = false;
    // 40 ms outlasts the one 20 ms alertable sleep that may have begun before the switch. Queuing
    // sooner could let that sleep run the APC and fail the check for 0 runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // now in plain sleeps
    Seen s;
    ASSERT_TRUE(QueueUserAPC(ApcRan, target.handle, reinterpret_cast<ULONG_PTR>(&s)));
    // Spans about five plain sleeps of the target, each of which must leave the APC in its queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s.runs, 0) << "no APC outside an alertable wait";
    // The APC is not queued again: the one left over from the plain sleeps has to run now, and
    // just once.
    target.alertable = true;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (s.runs == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(s.runs, 1);
    EXPECT_EQ(s.thread, target.id);

    // Queued to itself, an APC runs in the caller's next alertable wait.
    Seen own;
    ASSERT_TRUE(QueueUserAPC(ApcRan, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&own)));
    // A plain sleep must leave the thread's own queue alone too. The alertable one after it
    // returns early, well before its 1000 ms, because a routine ran.
    EXPECT_EQ(SleepEx(0, FALSE), 0u);
    EXPECT_EQ(own.runs, 0);
    EXPECT_EQ(SleepEx(1000, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(own.runs, 1);
    EXPECT_EQ(own.thread, GetCurrentThreadId());
}

TEST(Alertable, AThreadThatEndedTakesNoApcAndItsHandleIsSignalled) {
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0, [](void*) -> DWORD { return 42; }, nullptr, 0, &id);
    ASSERT_NE(t, nullptr);
    // The handle outlives the thread. It is signalled at the end and still gives the exit code
    // until it is closed.
    EXPECT_EQ(WaitForSingleObjectEx(t, 5000, FALSE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    Seen s;
    // An ended thread and a closed handle fail differently: ERROR_GEN_FAILURE while the handle is
    // still open, ERROR_INVALID_HANDLE once it is closed.
    EXPECT_FALSE(QueueUserAPC(ApcRan, t, reinterpret_cast<ULONG_PTR>(&s)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_FALSE(QueueUserAPC(ApcRan, t, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Issues a read on a thread of its own, then feeds it from here.
TEST(Alertable, CompletionRoutinesRunOnTheIssuingThread) {
    Pair p;
    Seen s;
    IoRecord rec;
    rec.seen = &s;
    struct Arg {
        Pair* p;
        IoRecord* rec;
        std::atomic<bool> issued{false};
        DWORD wait_result = 0;
    } arg{&p, &rec};
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* v) -> DWORD {
            auto* a = static_cast<Arg*>(v);
            if (!ReadFileEx(a->p->mine, a->rec->buf, sizeof a->rec->buf, &a->rec->ov, IoDone)) return 1;
            // Set only after the read was accepted, so the test's write meets a read that is
            // already pending. If ReadFileEx fails the flag stays false and the polling loop below
            // runs to its deadline.
            a->issued = true;
            // One wait is enough: it finds the descriptor readable, does the read and runs IoDone
            // before it returns WAIT_IO_COMPLETION.
            a->wait_result = SleepEx(5000, TRUE);
            return 0;
        },
        &arg, 0, &id);
    ASSERT_NE(t, nullptr);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!arg.issued && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::write(p.peer, "hello", 5), 5);
    // wait_result is a plain DWORD, so it may be read only after the thread has ended. The wait
    // also keeps p, s and rec alive for as long as the thread uses them.
    ASSERT_EQ(WaitForSingleObjectEx(t, 5000, FALSE), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(arg.wait_result, WAIT_IO_COMPLETION);
    EXPECT_EQ(s.runs, 1);
    EXPECT_EQ(s.thread, id);
    EXPECT_EQ(s.error, 0u);
    EXPECT_EQ(s.bytes, 5u);
    EXPECT_EQ(std::string(rec.buf, 5), "hello");
    // The record carries the same count as the routine's argument, here 5 for "hello".
    EXPECT_EQ(rec.ov.InternalHigh, 5u);
}

TEST(Alertable, WritesCompleteWholeAndEndsAndCancelsAreReported) {
    Pair p;
    // A write larger than the socket buffer completes once, with every byte.
    std::string big(1 << 20, 'w');
    Seen ws;
    IoRecord wrec;
    wrec.seen = &ws;
    ASSERT_TRUE(WriteFileEx(p.mine, big.data(), DWORD(big.size()), &wrec.ov, IoDone));
    // The reader needs its own thread because this one does the writing inside its alertable
    // waits. With nobody emptying the peer's end, a write of 1,048,576 bytes would fill the socket
    // buffer and stay pending.
    std::thread reader([&] {
        std::string got;
        char buf[65536];
        while (got.size() < big.size()) {
            ssize_t n = ::read(p.peer, buf, sizeof buf);
            // An error or an early end of stream leaves the loop, so the size check reports a
            // short count instead of the thread spinning.
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        EXPECT_EQ(got.size(), big.size());
    });
    SleepUntilRuns(ws, 1);
    reader.join();
    EXPECT_EQ(ws.runs, 1);
    EXPECT_EQ(ws.error, 0u);
    EXPECT_EQ(ws.bytes, DWORD(big.size()));

    // CancelIo ends the pending read; its routine runs in the next alertable wait.
    Seen rs;
    IoRecord rrec;
    rrec.seen = &rs;
    ASSERT_TRUE(ReadFileEx(p.mine, rrec.buf, 4, &rrec.ov, IoDone));
    // The refused call must not disturb the first read, which is still there for CancelIo to end.
    EXPECT_FALSE(ReadFileEx(p.mine, rrec.buf, 4, &rrec.ov, IoDone));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_TRUE(CancelIo(p.mine));
    // Cancelling only queues the routine. It runs in the SleepEx that follows, not inside
    // CancelIo.
    EXPECT_EQ(rs.runs, 0);
    EXPECT_EQ(SleepEx(1000, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(rs.runs, 1);
    EXPECT_EQ(rs.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(rs.bytes, 0u);
    EXPECT_FALSE(CancelIo(p.mine));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

    // The peer's close ends a read as a broken pipe.
    ASSERT_TRUE(ReadFileEx(p.mine, rrec.buf, 4, &rrec.ov, IoDone));
    ::close(p.peer);
    // Marks the end as closed, so that the destructor of Pair doesn't close the number again.
    p.peer = -1;
    // rs already counts the cancelled read, so the broken pipe is the second run.
    SleepUntilRuns(rs, 2);
    EXPECT_EQ(rs.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));

    // Descriptor 1,048,576 stands for one that is not open. The call after it uses a good
    // descriptor, so there only the null routine can be the reason for the refusal.
    EXPECT_FALSE(ReadFileEx(1 << 20, rrec.buf, 4, &rrec.ov, IoDone));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReadFileEx(p.mine, rrec.buf, 4, &rrec.ov, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A cancel of one operation leaves the other of the same descriptor pending: a
// read ended while a write queued after it waits for room must not lose that write.
TEST(Alertable, CancelIoForEndsOnlyTheNamedOperation) {
    Pair p;
    Seen rs, ws;
    IoRecord rrec, wrec;
    rrec.seen = &rs;
    wrec.seen = &ws;
    std::string big(1 << 20, 'x');
    ASSERT_TRUE(ReadFileEx(p.mine, rrec.buf, 4, &rrec.ov, IoDone));
    ASSERT_TRUE(WriteFileEx(p.mine, big.data(), DWORD(big.size()), &wrec.ov, IoDone));

    EXPECT_TRUE(CancelIoFor(p.mine, &rrec.ov));
    // The read has already ended, though the write still keeps the descriptor in use: the call
    // must look for the operation, not just the descriptor.
    EXPECT_FALSE(CancelIoFor(p.mine, &rrec.ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    OVERLAPPED other{};
    EXPECT_FALSE(CancelIoFor(p.mine, &other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

    std::thread reader([&] {
        std::size_t got = 0;
        char buf[65536];
        while (got < big.size()) {
            ssize_t n = ::read(p.peer, buf, sizeof buf);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        EXPECT_EQ(got, big.size());
    });
    // The cancelled read's routine was queued before the write could finish, so waiting for the
    // write also covers the read, and both counts can be checked afterwards.
    SleepUntilRuns(ws, 1);
    reader.join();
    EXPECT_EQ(rs.runs, 1);
    EXPECT_EQ(rs.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(ws.runs, 1);
    EXPECT_EQ(ws.error, 0u);
    EXPECT_EQ(ws.bytes, DWORD(big.size()));
}

TEST(Alertable, TimerRoutinesRunOnTheArmingThread) {
    Seen s;
    struct Arg {
        Seen* s;
        DWORD result = 0;
    } arg{&s};
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* v) -> DWORD {
            auto* a = static_cast<Arg*>(v);
            HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
            // Negative means relative, in units of 100 ns: 10 * 10000 units are 1,000,000 * 10 ns,
            // that is 10 ms.
            LARGE_INTEGER due{-10 * 10000};  // 10 ms
            if (!SetWaitableTimer(timer, &due, 10, TimerRan, a->s, FALSE)) return 1;
            SleepUntilRuns(*a->s, 3);
            CancelWaitableTimer(timer);
            CloseHandle(timer);
            return 0;
        },
        &arg, 0, &id);
    ASSERT_NE(t, nullptr);
    // Meanwhile this thread sleeps alertably too: the routine must not come here.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    // A result other than WAIT_OBJECT_0, be it a timeout or a routine that ran here, just starts
    // another wait of 10 ms. The thread check at the end would show a routine that came to the
    // wrong thread.
    while (WaitForSingleObjectEx(t, 10, TRUE) != WAIT_OBJECT_0 && Clock::now() < deadline) {
    }
    CloseHandle(t);
    // At least, not exactly, three: expiries that piled up run together in one wait and can carry
    // the count past 3.
    EXPECT_GE(s.runs, 3);
    EXPECT_EQ(s.thread, id);
}

TEST(Alertable, TimersResetAsTheirKindSays) {
    HANDLE manual = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    HANDLE autoreset = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    LARGE_INTEGER soon{-5 * 10000};
    EXPECT_EQ(WaitForSingleObjectEx(manual, 0, FALSE), WAIT_TIMEOUT) << "not signalled before the first set";
    ASSERT_TRUE(SetWaitableTimer(manual, &soon, 0, nullptr, nullptr, FALSE));
    ASSERT_TRUE(SetWaitableTimer(autoreset, &soon, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObjectEx(manual, 2000, FALSE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObjectEx(manual, 0, FALSE), WAIT_OBJECT_0) << "manual: stays signalled";
    EXPECT_EQ(WaitForSingleObjectEx(autoreset, 2000, FALSE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObjectEx(autoreset, 30, FALSE), WAIT_TIMEOUT) << "automatic: the wait reset it";
    // 10 s ahead, far enough that the timer can't expire again before the check. A timeout then
    // proves that arming it cleared the earlier signal.
    LARGE_INTEGER later{-10000 * 10000};
    ASSERT_TRUE(SetWaitableTimer(manual, &later, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObjectEx(manual, 0, FALSE), WAIT_TIMEOUT) << "setting again resets it";
    EXPECT_TRUE(CancelWaitableTimer(manual));
    EXPECT_FALSE(SetWaitableTimer(manual, nullptr, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(manual);
    CloseHandle(autoreset);
}

TEST(Alertable, SemaphoresCountUpToTheirMaximum) {
    HANDLE sem = CreateSemaphoreW(nullptr, 0, kMaxSemaphoreCount, nullptr);
    ASSERT_NE(sem, nullptr);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(sem, 3, &previous));
    EXPECT_EQ(previous, 0);
    // Each wait takes one unit, so the release of 3 pays for three waits and the fourth times out.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObjectEx(sem, 0, FALSE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObjectEx(sem, 0, FALSE), WAIT_TIMEOUT);
    // The count is 0 again, so a release of the whole maximum just fits, and one more must be
    // refused.
    EXPECT_TRUE(ReleaseSemaphore(sem, kMaxSemaphoreCount, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    CloseHandle(sem);
    const struct {
        LONG initial, maximum;
    } refused[] = {{0, 0}, {2, 1}, {-1, 5}, {0, kMaxSemaphoreCount + 1}};
    for (const auto& r : refused) {
        EXPECT_EQ(CreateSemaphoreW(nullptr, r.initial, r.maximum, nullptr), nullptr)
            << r.initial << "/" << r.maximum;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// One wait on work semaphore, timer and shutdown event: each case makes one of
// them (or an APC, or nothing) happen and expects the wait to say which.
TEST(Alertable, AWaitReportsWhatFired) {
    enum class Fire { kSemaphore, kTimer, kShutdown, kApc, kNothing };
    const struct {
        const char* name;
        Fire fire;
        DWORD want;
    } cases[] = {
        {"semaphore", Fire::kSemaphore, WAIT_OBJECT_0},
        {"timer", Fire::kTimer, WAIT_OBJECT_0 + 1},
        {"shutdown event", Fire::kShutdown, WAIT_OBJECT_0 + 2},
        {"apc", Fire::kApc, WAIT_IO_COMPLETION},
        {"nothing", Fire::kNothing, WAIT_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE sem = CreateSemaphoreW(nullptr, 0, kMaxSemaphoreCount, nullptr);
        HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
        HANDLE shutdown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE objects[] = {sem, timer, shutdown};
        Seen apc;
        HANDLE waiter_thread = nullptr;
        struct Arg {
            HANDLE* objects;
            DWORD result = 0;
            DWORD timeout = 0;
        } arg{objects, 0, c.fire == Fire::kNothing ? 80u : 5000u};
        DWORD tid = 0;
        waiter_thread = CreateThread(
            nullptr, 0,
            [](void* v) -> DWORD {
                auto* a = static_cast<Arg*>(v);
                a->result = WaitForMultipleObjectsEx(3, a->objects, FALSE, a->timeout, TRUE);
                return 0;
            },
            &arg, 0, &tid);
        ASSERT_NE(waiter_thread, nullptr);
        // Aims at waking a sleeping waiter. A slow start wouldn't change the result, as the signal
        // or the queued APC stays until the wait picks it up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the waiter is asleep now
        LARGE_INTEGER due{-5 * 10000};
        switch (c.fire) {
            case Fire::kSemaphore:
                ReleaseSemaphore(sem, 1, nullptr);
                break;
            case Fire::kTimer:
                SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
                break;
            case Fire::kShutdown:
                SetEvent(shutdown);
                break;
            case Fire::kApc:
                QueueUserAPC(ApcRan, waiter_thread, reinterpret_cast<ULONG_PTR>(&apc));
                break;
            case Fire::kNothing:
                break;
        }
        // 10 s exceeds the waiter's longest timeout of 5 s, so its own wait runs out first. Only
        // after this may result be read and the handles be closed.
        ASSERT_EQ(WaitForSingleObjectEx(waiter_thread, 10000, FALSE), WAIT_OBJECT_0);
        EXPECT_EQ(arg.result, c.want);
        if (c.fire == Fire::kApc) {
            EXPECT_EQ(apc.thread, tid);
        }
        for (HANDLE h : {waiter_thread, sem, timer, shutdown}) CloseHandle(h);
    }
}

TEST(Alertable, TheLowestSignalledObjectWinsAndOnlyItIsTaken) {
    HANDLE a = CreateSemaphoreW(nullptr, 1, 10, nullptr);
    HANDLE b = CreateSemaphoreW(nullptr, 1, 10, nullptr);
    // b comes first although it was created second, so the results show that the position in the
    // array decides.
    HANDLE both[] = {b, a};
    EXPECT_EQ(WaitForMultipleObjectsEx(2, both, FALSE, 0, FALSE), WAIT_OBJECT_0);
    // The first wait took only b's unit. a still has its own, which is index 1 here, and the third
    // wait finds both empty.
    EXPECT_EQ(WaitForMultipleObjectsEx(2, both, FALSE, 0, FALSE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjectsEx(2, both, FALSE, 0, FALSE), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjectsEx(2, both, TRUE, 0, FALSE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE bad[] = {a, reinterpret_cast<HANDLE>(0x77)};
    EXPECT_EQ(WaitForMultipleObjectsEx(2, bad, FALSE, 0, FALSE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(a);
    CloseHandle(b);
}

TEST(Alertable, TheEventQueueIsWaitableInsideAnAlertableWait) {
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    OVERLAPPED_ENTRY e[2];
    // Starts at 9 so that the check for 0 shows that the failed call wrote the count.
    ULONG n = 9;
    EXPECT_FALSE(GetQueuedCompletionStatusEx(port, e, 2, &n, 20, TRUE));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
    EXPECT_EQ(n, 0u);

    Seen s;
    // With the port still empty, the queued APC alone ends the wait. The call returns FALSE, and
    // only GetLastError tells this from a timeout.
    QueueUserAPC(ApcRan, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&s));
    EXPECT_FALSE(GetQueuedCompletionStatusEx(port, e, 2, &n, 1000, TRUE));
    EXPECT_EQ(GetLastError(), WAIT_IO_COMPLETION);
    EXPECT_EQ(s.runs, 1);

    OVERLAPPED block{};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostQueuedCompletionStatus(port, 0, 0, &block);
    });
    EXPECT_TRUE(GetQueuedCompletionStatusEx(port, e, 2, &n, 5000, TRUE));
    poster.join();
    // The call returns with the one completion there is and doesn't wait to fill both entries.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(e[0].lpOverlapped, &block);
    CloseHandle(port);
}

TEST(Alertable, AnEventSetOnAnotherThreadEndsTheWait) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(ev);
    });
    EXPECT_EQ(WaitForSingleObjectEx(ev, 5000, TRUE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObjectEx(ev, 0, TRUE), WAIT_TIMEOUT) << "automatic reset";
    CloseHandle(ev);
}

TEST(Alertable, TimersOnTheManualClockExpireOnlyWhenItIsAdvanced) {
    qx::win::ManualTimerClock clock;
    HANDLE once = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    LARGE_INTEGER thirty_s{-30000LL * 10000};
    ASSERT_TRUE(SetWaitableTimer(once, &thirty_s, 0, nullptr, nullptr, FALSE));
    // One millisecond short of the 30 s: 30000 * 10000 units of 100 ns. The next Advance(1)
    // reaches the due time exactly, with no real waiting.
    clock.Advance(29999);
    EXPECT_EQ(WaitForSingleObjectEx(once, 0, FALSE), WAIT_TIMEOUT);
    clock.Advance(1);
    EXPECT_EQ(WaitForSingleObjectEx(once, 0, FALSE), WAIT_OBJECT_0);
    clock.Advance(60000);
    EXPECT_EQ(WaitForSingleObjectEx(once, 0, FALSE), WAIT_TIMEOUT) << "one-shot";

    // A periodic timer's routine runs on this thread once per period passed.
    Seen s;
    HANDLE periodic = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    LARGE_INTEGER tick{-100LL * 10000};
    ASSERT_TRUE(SetWaitableTimer(periodic, &tick, 100, TimerRan, &s, FALSE));
    clock.Advance(99);
    EXPECT_EQ(SleepEx(0, TRUE), 0u);
    // 99 + 251 = 350 ms since arming, so the expiries at 100, 200 and 300 ms are due and the one
    // at 400 is not.
    clock.Advance(251);  // 350 ms: three expiries
    EXPECT_EQ(SleepEx(1000, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(s.runs, 3);
    EXPECT_EQ(s.thread, GetCurrentThreadId());
    EXPECT_TRUE(CancelWaitableTimer(periodic));
    clock.Advance(1000);
    EXPECT_EQ(SleepEx(0, TRUE), 0u) << "cancelled";
    CloseHandle(periodic);
    CloseHandle(once);
}

// Another process's SetEvent reaches no waker of ours: the wait re-checks
// named events and still ends.
TEST(Alertable, ANamedEventSetByAnotherProcessEndsTheWait) {
    qx::testing::TempRoot root;
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"QX_ALERTABLE_WAIT_TEST");
    // The event has to exist before the fork, since the child opens it by name instead of creating
    // it.
    ASSERT_NE(ev, nullptr);
    // Forked from this (the only test) thread, so the child never inherits a lock
    // that another thread held at the fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::usleep(30000);
        HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"QX_ALERTABLE_WAIT_TEST");
        // _exit leaves without running the parent's exit handlers or flushing its copied output
        // buffers. Status 0 means that both the opening and the setting worked, which the parent
        // checks below.
        _exit(h && SetEvent(h) ? 0 : 1);
    }
    EXPECT_EQ(WaitForSingleObjectEx(ev, 5000, TRUE), WAIT_OBJECT_0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    CloseHandle(ev);
}

}  // namespace
