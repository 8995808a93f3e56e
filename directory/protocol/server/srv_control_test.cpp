// The server's own status reports while it starts and stops, and its
// control-code callback on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "directory/protocol/server/ske.h"
#include "directory/protocol/server/ske_callbacks.h"
#include "directory/protocol/server/ske_codes.h"
#include "directory/protocol/server/ske_test_platform.h"
#include "directory/protocol/server/srv_exit_status.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"

namespace {

class ServerControlTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetSkeleton(&platform_, 1); }
    void TearDown() override {
        ske_SetPlatform(nullptr);
        srv_startup_reset();
    }
    std::vector<StatusReport> Reports() {
        std::lock_guard<std::mutex> lock(platform_.mu);
        return platform_.reports;
    }
    RecordingPlatform platform_;
};

TEST_F(ServerControlTest, PingReportsMoveThroughStartRunningAndStop) {
    ASSERT_EQ(srv_StartPing(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    srv_ServiceStarted();
    auto reports = Reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0].state, SERVICE_START_PENDING);
    EXPECT_EQ(reports[0].checkpoint, 0u);
    EXPECT_EQ(reports[0].hint, 2000u);
    // The ping thread raised the checkpoint while the start was pending.
    EXPECT_EQ(reports[1].state, SERVICE_START_PENDING);
    EXPECT_EQ(reports[1].checkpoint, 1u);
    EXPECT_EQ(reports.back().state, SERVICE_RUNNING);
    EXPECT_EQ(reports.back().checkpoint, 1u);
    EXPECT_EQ(reports.back().hint, 25000u);
    // Pinging has stopped: no report comes after SERVICE_RUNNING.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(Reports().size(), reports.size());

    EXPECT_EQ(srv_ServiceShutdown(), 1);
    EXPECT_TRUE(srv_IsShutdown());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    srv_ServiceStopping();
    reports = Reports();
    bool pinged_stop = false;
    for (auto& r : reports)
        pinged_stop = pinged_stop || (r.state == SERVICE_STOP_PENDING && r.checkpoint >= 1);
    EXPECT_TRUE(pinged_stop);
    EXPECT_EQ(reports.back().state, SERVICE_STOP_PENDING);
    EXPECT_EQ(reports.back().checkpoint, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(Reports().size(), reports.size());
}

// A server thread that never ends its shutdown: once the stop wait has run
// out, the pings stop extending the service manager's timeout.
TEST_F(ServerControlTest, PingsStopAskingForTimeOnceTheStopWaitIsOver) {
    ske_state()->stop_wait_ms = 600;
    ASSERT_EQ(srv_StartPing(), 0);
    srv_ServiceStarted();
    EXPECT_EQ(srv_ServiceShutdown(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::size_t after_wait = Reports().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(Reports().size(), after_wait) << "still pinging after the stop wait";
    int stop_pings = 0;
    for (auto& r : Reports()) stop_pings += r.state == SERVICE_STOP_PENDING && r.checkpoint >= 1;
    EXPECT_GE(stop_pings, 1) << "pinged while the wait ran";
    srv_ServiceStopping();
}

// A platform whose first start-pending ping report takes 1.5 s, longer than the
// 1 s the daemon waits for the ping thread.
struct SlowFirstPing : RecordingPlatform {
    int SetServiceStatus(KWsm_tStatusHandle h, unsigned long state, unsigned long win32,
                         unsigned long specific, unsigned long checkpoint, unsigned long hint) override {
        const int rc = RecordingPlatform::SetServiceStatus(h, state, win32, specific, checkpoint, hint);
        if (state == SERVICE_START_PENDING && checkpoint >= 1 && slow.exchange(false))
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return rc;
    }
    std::atomic<bool> slow{true};
};

// A status report that takes longer than the 1 s the daemon waits for the
// ping thread (a notify reader that has fallen behind): the ping thread must
// still stop, not ping "start pending" on after the service runs.
TEST(ServerControlSlowReport, PingThreadThatOutlivesTheStartWaitStillStops) {
    SlowFirstPing platform;
    ResetSkeleton(&platform, 1);
    ASSERT_EQ(srv_StartPing(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the first ping is under way
    srv_ServiceStarted();
    std::size_t running_at = 0;
    {
        std::lock_guard<std::mutex> lock(platform.mu);
        running_at = platform.reports.size();
        ASSERT_EQ(platform.reports.back().state, SERVICE_RUNNING);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    {
        std::lock_guard<std::mutex> lock(platform.mu);
        EXPECT_EQ(platform.reports.size(), running_at) << "pings after SERVICE_RUNNING";
    }
    srv_ServiceStopping();
    ske_SetPlatform(nullptr);
    srv_startup_reset();
}

// The same slow ping thread, with a stop right after the start: the stop's
// own ping thread ends first, and the daemon's end must not close the event
// under the slow one, which still waits on it (the sanitizers see the use).
TEST(ServerControlSlowReport, DaemonEndLeavesTheEventToAPingThreadStillRunning) {
    SlowFirstPing platform;
    ResetSkeleton(&platform, 1);
    ASSERT_EQ(srv_StartPing(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the first ping is under way
    srv_ServiceStarted();
    EXPECT_EQ(srv_ServiceShutdown(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    srv_ServiceStopping();
    // The slow thread returns from its report and waits on the event again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ske_SetPlatform(nullptr);
    srv_startup_reset();
}

TEST_F(ServerControlTest, OpenListenersReleaseALengthyStartUp) {
    ASSERT_EQ(KWosa_EventCreate(0, 0, &ske_state()->start_event), 0);
    ASSERT_EQ(srv_StartPing(), 0);
    EXPECT_EQ(KWosa_WaitForObject(ske_state()->start_event, 0), KWosa_kWaitTimeout);
    srv_ServiceStarted();
    EXPECT_EQ(KWosa_WaitForObject(ske_state()->start_event, 0), KWosa_kWaitObject0);
    EXPECT_FALSE(platform_.HasEvent(41504));
    srv_ServiceStopping();
    KWosa_EventClose(ske_state()->start_event);
    ske_state()->start_event = nullptr;
}

TEST_F(ServerControlTest, CallbackResultsAndFlags) {
    struct Case {
        const char* name;
        unsigned long code;
        bool shutdown_before;
        unsigned long want;
        int want_fatal;
        bool want_shutdown;
    } const cases[] = {
        {"stop", 1, false, 41501, 0, true},       {"system shutdown", 5, false, 41501, 0, true},
        {"stop 162", 162, false, 41501, 0, true}, {"fatal stop", 160, false, 41507, 1, true},
        {"poll", 128, false, 0, 0, false},        {"poll after a fault", 128, true, 41506, 1, true},
        {"pause", 2, false, 0, 0, false},         {"code 0", 0, false, 0, 0, false},
        {"code 254", 254, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSkeleton(&platform_, 1);
        if (c.shutdown_before) srv_SetShutdown();
        EXPECT_EQ(KWsm_UserControlCodes(c.code), c.want);
        EXPECT_EQ(srv_FatalStop(), c.want_fatal);
        EXPECT_EQ(srv_IsShutdown(), c.want_shutdown);
    }
}

TEST_F(ServerControlTest, ReloadAnswers40604WhenTheLibraryIsMissing) {
    ::setenv("QX_LIB_DIR", (SkeTestRoot() + "/no-such-lib").c_str(), 1);
    EXPECT_EQ(KWsm_UserControlCodes(173), kSrvReloadFailed);
    ::unsetenv("QX_LIB_DIR");
    EXPECT_EQ(KWsm_UserControlCodes(173), 0u);
}

TEST(SrvExitStatus, EveryEndCodeHasItsOwnSmallStatus) {
    struct Case {
        unsigned long code;
        int want;
    } const cases[] = {{0, 0},     {41502, 2},  {41503, 3}, {41504, 4}, {41506, 6},
                       {41507, 7}, {40650, 10}, {41501, 1}, {12345, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(srv_ExitStatusFor(c.code), c.want);
    }
}

}  // namespace
