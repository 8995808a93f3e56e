/*
 * Checks events, waits, threads and priority classes through the public calls alone. Zero timeouts
 * serve as polls that show whether an object is signalled at that moment, without blocking. Tests
 * that need a second thread use short sleeps to let it get going, and generous upper limits so
 * that a lost wake-up fails the test instead of hanging it.
 */
#include "platform/osa/kwosa.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(KWosaEvent, AutoResetReleasesOneWaitManualStaysSet) {
    KWosa_tHandle automatic = nullptr, manual = nullptr;
    // Both events start signalled, so the first wait on each succeeds without a call to
    // KWosa_EventSet.
    ASSERT_EQ(KWosa_EventCreate(0, 1, &automatic), 0);
    ASSERT_EQ(KWosa_EventCreate(1, 1, &manual), 0);
    EXPECT_EQ(KWosa_WaitForObject(automatic, 0), KWosa_kWaitObject0);
    // The wait before this one consumed the auto-reset signal, so a second poll finds nothing. The
    // manual event below passes two polls and stops only after an explicit reset.
    EXPECT_EQ(KWosa_WaitForObject(automatic, 0), KWosa_kWaitTimeout);
    EXPECT_EQ(KWosa_WaitForObject(manual, 0), KWosa_kWaitObject0);
    EXPECT_EQ(KWosa_WaitForObject(manual, 0), KWosa_kWaitObject0);
    EXPECT_EQ(KWosa_EventReset(manual), 0);
    EXPECT_EQ(KWosa_WaitForObject(manual, 0), KWosa_kWaitTimeout);
    EXPECT_EQ(KWosa_EventClose(automatic), 0);
    EXPECT_EQ(KWosa_EventClose(manual), 0);
}

TEST(KWosaEvent, BadHandlesAreRefused) {
    EXPECT_NE(KWosa_EventSet(nullptr, 0), 0);
    EXPECT_NE(KWosa_EventCreate(0, 0, nullptr), 0);
    EXPECT_EQ(KWosa_WaitForObject(nullptr, 0), KWosa_kWaitFailed);
    KWosa_tHandle e = nullptr;
    ASSERT_EQ(KWosa_EventCreate(0, 0, &e), 0);
    KWosa_tHandle many[KWosa_kMaxWaitObjects + 1];
    // Every slot holds a valid handle, so the count is the only thing the two calls below can be
    // refused for: 0 is too few and the maximum plus one too many.
    for (auto& h : many) h = e;
    EXPECT_EQ(KWosa_WaitForObjects(0, many, 0), KWosa_kWaitFailed);
    EXPECT_EQ(KWosa_WaitForObjects(KWosa_kMaxWaitObjects + 1, many, 0), KWosa_kWaitFailed);
    KWosa_EventClose(e);
}

TEST(KWosaWait, TimeoutIsHonoured) {
    KWosa_tHandle e = nullptr;
    ASSERT_EQ(KWosa_EventCreate(0, 0, &e), 0);
    const auto start = Clock::now();
    EXPECT_EQ(KWosa_WaitForObject(e, 100), KWosa_kWaitTimeout);
    // The bound is 5 ms under the requested 100 to leave room for timer granularity.
    EXPECT_GE(Clock::now() - start, milliseconds(95));
    KWosa_EventClose(e);
}

TEST(KWosaWait, MultipleWaitGivesLowestSignalledAndResetsOnlyIt) {
    KWosa_tHandle a = nullptr, b = nullptr;
    ASSERT_EQ(KWosa_EventCreate(0, 0, &a), 0);
    ASSERT_EQ(KWosa_EventCreate(0, 0, &b), 0);
    KWosa_tHandle both[] = {a, b};
    // b is set before a on purpose: the result must follow the position in the array, not the
    // order of setting.
    KWosa_EventSet(b, 0);
    KWosa_EventSet(a, 0);
    EXPECT_EQ(KWosa_WaitForObjects(2, both, 0), KWosa_kWaitObject0);
    // The first wait reset only a, so b is still signalled and is reported as index 1. With both
    // consumed, the third wait times out.
    EXPECT_EQ(KWosa_WaitForObjects(2, both, 0), KWosa_kWaitObject0 + 1);
    EXPECT_EQ(KWosa_WaitForObjects(2, both, 0), KWosa_kWaitTimeout);
    KWosa_EventClose(a);
    KWosa_EventClose(b);
}

TEST(KWosaWait, SetFromAnotherThreadWakesTheWaiter) {
    KWosa_tHandle a = nullptr, b = nullptr;
    ASSERT_EQ(KWosa_EventCreate(0, 0, &a), 0);
    ASSERT_EQ(KWosa_EventCreate(0, 0, &b), 0);
    KWosa_tHandle both[] = {a, b};
    std::thread setter([b] {
        // The delay makes it likely that the main thread is already blocked when the event is set,
        // so that the wake-up path is the one tested.
        std::this_thread::sleep_for(milliseconds(50));
        KWosa_EventSet(b, 0);
    });
    // a is never set, so the only right answer is index 1.
    EXPECT_EQ(KWosa_WaitForObjects(2, both, 5000), KWosa_kWaitObject0 + 1);
    // The join comes before the closes because the setter uses b until it ends.
    setter.join();
    KWosa_EventClose(a);
    KWosa_EventClose(b);
}

// Hands the pointer-sized argument back as the exit code, which proves in one value that the
// argument got in and the result got out.
unsigned long ReturnArgument(void* arg) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(arg));
}

// Keeps the WaitForRelease thread running until a test sets it, which makes "still running" a
// state the test controls.
std::atomic<bool> g_release{false};
unsigned long WaitForRelease(void*) {
    while (!g_release.load()) std::this_thread::sleep_for(milliseconds(5));
    return 7;
}

TEST(KWosaThread, ExitCodeAndWaitOnThreadEnd) {
    KWosa_tThread thread;
    ASSERT_EQ(KWosa_ThreadCreate(nullptr, 0, ReturnArgument, reinterpret_cast<void*>(40650), 0, &thread), 0);
    EXPECT_NE(thread.id, 0u);
    EXPECT_EQ(KWosa_WaitForObject(thread.handle, 5000), KWosa_kWaitObject0);
    // A thread that has ended stays signalled for every later wait.
    EXPECT_EQ(KWosa_WaitForObject(thread.handle, 0), KWosa_kWaitObject0);
    // Starts at a value other than the expected one, so a call that wrote nothing would be
    // noticed.
    unsigned long code = 0;
    EXPECT_EQ(KWosa_ThreadGetExitCode(thread.handle, &code), 0);
    EXPECT_EQ(code, 40650u);
    EXPECT_EQ(KWosa_ThreadClose(thread.handle), 0);
}

TEST(KWosaThread, StillActiveAndCloseWhileRunning) {
    // Cleared again here because the flag is global and stays true after a run, for instance when
    // the tests are repeated in one process.
    g_release = false;
    KWosa_tThread thread;
    ASSERT_EQ(KWosa_ThreadCreate(nullptr, 0, WaitForRelease, nullptr, 0, &thread), 0);
    unsigned long code = 0;
    EXPECT_EQ(KWosa_ThreadGetExitCode(thread.handle, &code), 0);
    EXPECT_EQ(code, KWosa_kStillActive);
    KWosa_tHandle stop = nullptr;
    ASSERT_EQ(KWosa_EventCreate(0, 0, &stop), 0);
    KWosa_tHandle objects[] = {thread.handle, stop};
    // Neither the running thread nor the unset event is signalled, so the wait must use up its 50
    // ms.
    EXPECT_EQ(KWosa_WaitForObjects(2, objects, 50), KWosa_kWaitTimeout);
    // Closing the handle of a running thread leaves the thread to end by itself.
    EXPECT_EQ(KWosa_ThreadClose(thread.handle), 0);
    // Set only after the close, so the handle is certainly closed while the body still runs. The
    // body's own reference keeps the object alive until it has stored its exit code.
    g_release = true;
    KWosa_EventClose(stop);
    // The thread is detached and cannot be joined. It looks at the flag about every 5 ms, so this
    // gives it time to finish before the test returns.
    std::this_thread::sleep_for(milliseconds(50));
}

TEST(KWosaPriority, ClassesMapToNiceValuesAndBack) {
    struct Case {
        const char* name;
        unsigned long priority_class;
        int nice;
    } const cases[] = {
        {"idle", KWosa_kPriorityIdle, 19},
        {"normal", KWosa_kPriorityNormal, 0},
        {"high", KWosa_kPriorityHigh, -10},
        {"realtime", KWosa_kPriorityRealtime, -20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        EXPECT_EQ(KWosa_PriorityClassToNice(c.priority_class, &ok), c.nice);
        EXPECT_TRUE(ok);
        EXPECT_EQ(KWosa_NiceToPriorityClass(c.nice), c.priority_class);
    }
    // Starts true so that the false seen below must come from the call.
    bool ok = true;
    KWosa_PriorityClassToNice(0x30, &ok);
    EXPECT_FALSE(ok);
    // 5 is no class's own value but falls in the normal band, -4 to 9.
    EXPECT_EQ(KWosa_NiceToPriorityClass(5), KWosa_kPriorityNormal);
}

TEST(KWosaPriority, ProcessCallsCheckTheirArguments) {
    KWosa_tProcess self = 0;
    ASSERT_EQ(KWosa_ProcessGetOwnHandle(&self), 0);
    EXPECT_EQ(KWosa_ProcessSetPriority(self, 0x30), EINVAL);
    // Any id but the caller's own is refused, whether or not such a process exists.
    EXPECT_EQ(KWosa_ProcessSetPriority(self + 1, KWosa_kPriorityNormal), ESRCH);
    unsigned long priority_class = 0;
    EXPECT_EQ(KWosa_ProcessGetPriority(self, &priority_class), 0);
    // Setting the nice value a thread already has never needs a privilege.
    if (::getpriority(PRIO_PROCESS, 0) == 0) {
        EXPECT_EQ(KWosa_ProcessSetPriority(self, KWosa_kPriorityNormal), 0);
    }
}

}  // namespace
