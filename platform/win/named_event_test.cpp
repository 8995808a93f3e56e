/*
 * Checks the Win32-style event calls, first on unnamed events inside one process, then on named
 * ones that forked children open by name. The tests with named events build a TempRoot first,
 * because the current root decides which names can be found. Children answer through their exit
 * code, which the parent collects and compares with 0, and the hand-forked ones set an alarm so
 * that a wait that hangs ends them instead of blocking the parent's waitpid. The pulse test also
 * shares counters through an anonymous shared mapping, so parent and waiters advance in step.
 */
#include "platform/win/named_event.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;

TEST(NamedEvent, AutomaticAndManualReset) {
    // The second argument selects manual reset and the third the initial state: autoev starts
    // unset and is reset by a successful wait, manual starts set and stays set until ResetEvent.
    HANDLE autoev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(autoev, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoev, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(autoev));
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoev, 20), WAIT_TIMEOUT) << "the wait reset it";

    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "stays set";
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);

    // A thread waiting without limit is released by another thread's SetEvent.
    std::thread setter([&] {
        // The delay lets the main thread block in its wait first. If it comes late the test still
        // passes, because a manual event stays set.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(manual);
    });
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
    // Joined before the handles are closed, so the setter cannot call SetEvent on a closed one.
    setter.join();
    EXPECT_TRUE(CloseHandle(autoev));
    EXPECT_TRUE(CloseHandle(manual));
}

TEST(NamedEvent, BadHandlesAreRefused) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(ev));
    // The variable still holds the old value, but the handle behind it is gone, so a second close
    // has to fail.
    EXPECT_FALSE(CloseHandle(ev));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(ev));
    EXPECT_FALSE(ResetEvent(nullptr));
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x77), 0), WAIT_FAILED);
    // A missing name is a bad argument, which is told apart from a good name that nobody holds
    // (ERROR_FILE_NOT_FOUND, tested below).
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(NamedEvent, AnotherProcessOpensAndSetsIt) {
    TempRoot root;
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"PXL_TSP_SYSTEM_SHUTDOWN");
    ASSERT_NE(ev, nullptr);
    // The last error is the way to tell a new event from an opened one, since both return a
    // handle; compare ERROR_ALREADY_EXISTS at the end of this test.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(qx::testing::RunInChild([] {
                  HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"PXL_TSP_SYSTEM_SHUTDOWN");
                  // The child closes its own handle, yet the event lives on because the parent
                  // still holds ev.
                  return h && SetEvent(h) && CloseHandle(h) ? 0 : 1;
              }),
              0);
    // The child has already set the event by now. Manual reset keeps it set, so this wait does not
    // have to be running at that moment.
    EXPECT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);

    // And a waiter in another process is woken by ours.
    ASSERT_TRUE(ResetEvent(ev));
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        // If the wait hangs, SIGALRM ends the child, waitpid returns and the WIFEXITED check
        // fails.
        alarm(20);
        HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, u"PXL_TSP_SYSTEM_SHUTDOWN");
        // The 10 s wait is shorter than the 20 s alarm, so a missed wake-up shows as exit code 1
        // and not as a signal. _exit skips the exit handlers and stream buffers copied from the
        // parent.
        _exit(h && WaitForSingleObject(h, 10000) == WAIT_OBJECT_0 ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(SetEvent(ev));
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Asks for an automatic, unset event but gets the existing manual one, which is still set from
    // the SetEvent above: the child's wait did not reset it.
    HANDLE second = CreateEventW(nullptr, FALSE, FALSE, u"PXL_TSP_SYSTEM_SHUTDOWN");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "the existing event's state is kept";
    CloseHandle(second);
    CloseHandle(ev);
}

TEST(NamedEvent, ExistsOnlyWhileALiveProcessHoldsIt) {
    TempRoot root;
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, u"HLINK_TSP_SYSTEM_SHUTDOWN"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"HLINK_TSP_SYSTEM_SHUTDOWN");
    ASSERT_NE(ev, nullptr);
    // This was the sole handle, so closing it ends the event and the open below finds nothing.
    CloseHandle(ev);
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, u"HLINK_TSP_SYSTEM_SHUTDOWN"), nullptr);

    // A process that died holding it does not keep it alive.
    EXPECT_EQ(qx::testing::RunInChild(
                  [] { return CreateEventW(nullptr, TRUE, TRUE, u"HLINK_TSP_SYSTEM_SHUTDOWN") ? 0 : 1; }),
              0);
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, u"HLINK_TSP_SYSTEM_SHUTDOWN"), nullptr);
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, u"HLINK_TSP_SYSTEM_SHUTDOWN");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The dead child had created the event set. Finding it unset shows that the initial state was
    // applied anew.
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT) << "new contents, not the dead process's";
    CloseHandle(fresh);
}

// Forks (from the test thread) a child that waits on "name" until killed.
pid_t ForkWaiter(const char16_t* name) {
    pid_t kid = fork();
    if (kid == 0) {
        alarm(20);
        HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, name);
        // Without a time limit, the wait ends by a set event, by a kill or by the alarm. Exit code
        // 0 therefore means that the waiter was really woken.
        _exit(h && WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 ? 0 : 1);
    }
    return kid;
}

TEST(NamedEventRegression, AWaiterKilledInItsWaitLeavesNothingBehind) {
    TempRoot root;
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, u"QX_KILLED_WAITER");
    ASSERT_NE(ev, nullptr);
    // Several rounds, so that traces of killed waiters would add up before the event is used
    // again.
    for (int round = 0; round < 3; ++round) {
        pid_t kid = ForkWaiter(u"QX_KILLED_WAITER");
        ASSERT_GT(kid, 0);
        // Gives the child time to open the event and block, so that the kill hits it inside the
        // wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(kill(kid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        // Death by signal shows that the child had not come back from its wait by itself.
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    // Another process sets, resets, sets and waits, within a bound: a wedged
    // event would keep it from answering, so it runs under its own alarm.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        alarm(5);
        HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"QX_KILLED_WAITER");
        // Set followed by reset must leave the event unset, so the 50 ms wait has to run out.
        bool ok = h && SetEvent(h) && ResetEvent(h) && WaitForSingleObject(h, 50) == WAIT_TIMEOUT;
        // The event is automatic, so a successful wait uses up the set before it and the next
        // round starts unset. The loop stops at the first failure.
        for (int i = 0; ok && i < 20; ++i) ok = SetEvent(h) && WaitForSingleObject(h, 1000) == WAIT_OBJECT_0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // And a live waiter in another process is still woken by ours.
    pid_t live = ForkWaiter(u"QX_KILLED_WAITER");
    ASSERT_GT(live, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pid_t setter = fork();
    if (setter == 0) {
        alarm(5);
        // Uses the handle inherited over fork and does not open the name again, so inherited
        // handles are covered as well.
        _exit(SetEvent(ev) ? 0 : 1);
    }
    ASSERT_EQ(waitpid(setter, &status, 0), setter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ASSERT_EQ(waitpid(live, &status, 0), live);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    CloseHandle(ev);
}

TEST(NamedEvent, TwoRootsNeverMeet) {
    TempRoot a;
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Shared");
    ASSERT_NE(ev, nullptr);
    HANDLE same = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Shared");
    EXPECT_NE(same, nullptr) << "Global\\ names the root's own namespace";
    CloseHandle(same);
    {
        TempRoot b;
        // ev is still open here, so the name is missing because the root differs and not because
        // the event ended.
        EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\Shared"), nullptr);
    }
    ::setenv("QX_ROOT", a.path().c_str(), 1);
    CloseHandle(ev);
}

}  // namespace

namespace {

// Polls "done" for up to a minute; whether it came true.
template <typename Fn>
bool WithinAMinute(Fn done) {
    // The sleeps alone make up 60000 x 1 ms; time spent in "done" comes on top. "done" is asked
    // once more after it came true, so its answer has to hold.
    for (int n = 0; n < 60000 && !done(); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST(NamedEventPulses, EveryPulseOfAManualEventIsSeenByWaitersInTwoOtherProcesses) {
    qx::testing::TempRoot root;
    constexpr int kPulses = 100;
    constexpr int kWaiters = 2;
    constexpr auto kPulse = std::chrono::milliseconds(500);  // as a rebuild holds its update event
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"QxPulseEvent");
    ASSERT_NE(ev, nullptr);
    // Per waiter: pulses seen set, and pulses seen reset again.
    void* mem = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // The mapping is shared over fork, so parent and children see the same counters. Waiter w uses
    // slots 2w and 2w + 1: waiter 1 has slots 2 and 3.
    auto* seen = new (mem) std::atomic<int>[2 * kWaiters] {};
    std::vector<pid_t> kids;
    for (int w = 0; w < kWaiters; ++w) {
        pid_t kid = ::fork();
        if (kid == 0) {
            ::alarm(qx::testing::kChildAlarmSeconds * 8);  // the pulses take about 50 s
            HANDLE mine = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"QxPulseEvent");
            // The exit code names the failed step: 1 for the open, 2 for a pulse not seen, 3 for a
            // reset not seen.
            if (mine == nullptr) ::_exit(1);
            for (int i = 0; i < kPulses; ++i) {
                if (WaitForSingleObject(mine, 60000) != WAIT_OBJECT_0) ::_exit(2);
                seen[2 * w] = i + 1;
                // The parent does not set the event again before the next line has counted this
                // reset, so the repeated check in WithinAMinute still finds it unset.
                if (!WithinAMinute([&] { return WaitForSingleObject(mine, 0) == WAIT_TIMEOUT; })) ::_exit(3);
                seen[2 * w + 1] = i + 1;
            }
            ::_exit(0);
        }
        ASSERT_GT(kid, 0);
        kids.push_back(kid);
    }
    for (int i = 0; i < kPulses; ++i) {
        ASSERT_TRUE(SetEvent(ev));
        std::this_thread::sleep_for(kPulse);
        ASSERT_TRUE(ResetEvent(ev));
        // Keeps the pulses in step: the next one starts when both slots of each waiter show i + 1.
        // Without this a slow waiter could take two pulses for one.
        ASSERT_TRUE(WithinAMinute([&] {
            for (int w = 0; w < kWaiters; ++w)
                if (seen[2 * w] != i + 1 || seen[2 * w + 1] != i + 1) return false;
            return true;
        })) << "pulse "
            << i + 1;
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::munmap(mem, 4096);
    CloseHandle(ev);
}

}  // namespace
