// The service main routine's life cycle with a stand-in server thread: how
// each way of ending becomes the process's end code and its reports.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "directory/protocol/server/ske.h"
#include "directory/protocol/server/ske_callbacks.h"
#include "directory/protocol/server/ske_codes.h"
#include "directory/protocol/server/ske_test_platform.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"
#include "platform/win/registry.h"

namespace {

// The stand-in server thread: runs until shutdown (or release), then behaves
// as srv_ServerThread does: signals Stop and ends with 40650 after a fatal stop.
struct FakeServer {
    bool wait_for_shutdown = true;
    bool ignore_shutdown = false;  // a server that hangs in its stop
    bool wait_for_fatal = false;   // a server that has stopped itself and ends once the poll finds it
    unsigned long exit_code = 0;   // used when it ends without a fatal stop
    bool signal_stop = true;
    KWosa_tHandle release = nullptr;
    KWosa_tHandle started = nullptr;  // set when the thread runs
};

unsigned long FakeServerProc(void* arg) {
    auto* f = static_cast<FakeServer*>(arg);
    if (f->started) KWosa_EventSet(f->started, 0);
    if (f->wait_for_fatal) {
        for (int i = 0; i < 10000 && !srv_FatalStop(); ++i) KWosa_Sleep(1);
    } else if (f->ignore_shutdown) {
        KWosa_WaitForObject(f->release, 10000);
    } else if (f->wait_for_shutdown) {
        srv_WaitForShutdown(10000);
    }
    const unsigned long code = srv_FatalStop() ? kSrvCallbackException : f->exit_code;
    if (f->signal_stop) ske_SignalStop();
    return code;
}

class ServiceMainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSkeleton(&platform_, 1);
        ASSERT_EQ(KWosa_EventCreate(1, 0, &server_.release), 0);
        ASSERT_EQ(KWosa_EventCreate(1, 0, &server_.started), 0);
        platform_.init_variables = [] { return 0; };
        platform_.init_thread = [this](KWosa_tThread* t) {
            return KWosa_ThreadCreate(nullptr, 0, FakeServerProc, &server_, 0, t);
        };
    }
    void TearDown() override {
        KWosa_EventSet(server_.release, 0);
        srv_SetShutdown();
        if (runner_.joinable()) runner_.join();
        if (ske_state()->server_thread.handle)
            KWosa_WaitForObject(ske_state()->server_thread.handle, 10000);  // the stand-in has ended
        KWosa_EventClose(server_.release);
        KWosa_EventClose(server_.started);
        ResetSkeleton(&platform_, 1);  // frees the run's objects
        ske_SetPlatform(nullptr);
        srv_startup_reset();
    }

    // Runs the service main routine on its own thread with "args" (service
    // mode: the service name first; console mode: the program's arguments).
    void Start(std::vector<std::u16string> args) {
        args_ = std::move(args);
        argv_.clear();
        for (auto& a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        runner_ = std::thread([this] {
            try {
                ske_ServiceMain(static_cast<int>(args_.size()), argv_.data());
            } catch (const SkeExit& e) {
                end_.set_value(e.status);
                return;
            }
            end_.set_exception(std::make_exception_ptr(std::runtime_error("returned")));
        });
    }
    // The end code, or 99999 when the routine did not end within 10 s.
    unsigned long End() {
        auto f = end_.get_future();
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 99999;
        return f.get();
    }
    // Waits until the server thread runs, then a little for the main routine
    // to reach its wait (a code that comes sooner is kept by its event anyway).
    void WaitUntilRunning() {
        ASSERT_EQ(KWosa_WaitForObject(server_.started, 10000), KWosa_kWaitObject0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    RecordingPlatform platform_;
    FakeServer server_;
    std::vector<std::u16string> args_;
    std::vector<char16_t*> argv_;
    std::thread runner_;
    std::promise<unsigned long> end_;
};

TEST_F(ServiceMainTest, ServerThatEndsCleanlyEndsTheServiceWithZero) {
    server_.wait_for_shutdown = false;
    Start({u"QXDirSrv"});
    EXPECT_EQ(End(), 0u);
    EXPECT_TRUE(platform_.HasEvent(41500));
    EXPECT_TRUE(platform_.HasEvent(41501));
    ASSERT_FALSE(platform_.reports.empty());
    EXPECT_EQ(platform_.reports.front().state, SERVICE_START_PENDING);
    EXPECT_EQ(platform_.reports.back().state, SERVICE_STOPPED);
    EXPECT_EQ(platform_.reasons.back(), std::make_pair(std::u16string(u"KWsm_CrashFlag"), 0ul));
}

TEST_F(ServiceMainTest, ServerThatFailsOnItsOwnEndsWith41507EvenThoughItSignalsStop) {
    server_.wait_for_shutdown = false;
    server_.exit_code = kSrvCallbackException;
    Start({u"QXDirSrv"});
    EXPECT_EQ(End(), 41507u);
    std::lock_guard<std::mutex> lock(platform_.mu);
    bool reported = false;
    for (auto& e : platform_.events) reported = reported || e == std::make_pair(41507ul, 40650ul);
    EXPECT_TRUE(reported);
    EXPECT_EQ(platform_.reports.back().state, SERVICE_STOPPED);
    EXPECT_EQ(platform_.reports.back().win32, 1066u);
    EXPECT_EQ(platform_.reports.back().specific, 41507u);
}

TEST_F(ServiceMainTest, StopCodeEndsTheServiceWithZero) {
    Start({u"QXDirSrv"});
    WaitUntilRunning();
    ServiceCtrlHandler(1);
    EXPECT_EQ(End(), 0u);
    EXPECT_FALSE(platform_.HasEvent(41507));
}

// A platform whose store of the reason for code 5 takes 1.5 s (a registry
// write that waits for its lock), longer than one settle of the end.
struct SlowReasonPlatform : RecordingPlatform {
    int StoreReasonForGoingDown(const char16_t* service, unsigned long reason,
                                const char16_t* flag) override {
        if (reason == 5) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return RecordingPlatform::StoreReasonForGoingDown(service, reason, flag);
    }
};

// The shutdown code ends the server at once, while its handler still writes
// its reason: the end waits for the handler, so its sender gets the answer
// rather than a connection closed by the end of the process.
TEST(ServiceMainRegression, TheEndWaitsForAControlHandlerStillAtWork) {
    SlowReasonPlatform platform;
    ResetSkeleton(&platform, 1);
    FakeServer server;
    ASSERT_EQ(KWosa_EventCreate(1, 0, &server.started), 0);
    platform.init_variables = [] { return 0; };
    platform.init_thread = [&](KWosa_tThread* t) {
        return KWosa_ThreadCreate(nullptr, 0, FakeServerProc, &server, 0, t);
    };
    std::vector<std::u16string> args = {u"QXDirSrv"};
    std::vector<char16_t*> argv = {args[0].data(), nullptr};
    std::promise<unsigned long> end;
    std::atomic<bool> handler_done{false};
    std::atomic<bool> done_at_end{false};
    std::thread runner([&] {
        try {
            ske_ServiceMain(1, argv.data());
        } catch (const SkeExit& e) {
            done_at_end = handler_done.load();
            end.set_value(e.status);
            return;
        }
        end.set_value(99998);
    });
    ASSERT_EQ(KWosa_WaitForObject(server.started, 10000), KWosa_kWaitObject0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread control([&] {
        ServiceCtrlHandler(5);
        handler_done = true;
    });
    auto f = end.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), 0u);
    EXPECT_TRUE(done_at_end.load()) << "the process ended under a handler still at work";
    control.join();
    runner.join();
    if (ske_state()->server_thread.handle) KWosa_WaitForObject(ske_state()->server_thread.handle, 10000);
    KWosa_EventClose(server.started);
    ResetSkeleton(&platform, 1);
    ske_SetPlatform(nullptr);
    srv_startup_reset();
}

TEST_F(ServiceMainTest, FatalStopCodeEndsTheServiceWithTheServerThreadsCode) {
    Start({u"QXDirSrv"});
    WaitUntilRunning();
    ServiceCtrlHandler(160);
    EXPECT_EQ(End(), 40650u);
}

TEST_F(ServiceMainTest, ServerThatOutlivesTheStopWaitEndsWith41510AndZero) {
    ske_state()->stop_wait_ms = 200;
    server_.ignore_shutdown = true;
    Start({u"QXDirSrv"});
    WaitUntilRunning();
    const auto start = std::chrono::steady_clock::now();
    ServiceCtrlHandler(161);
    EXPECT_EQ(End(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(platform_.HasEvent(41510));
}

TEST_F(ServiceMainTest, PollAfterCode240EndsWith41506) {
    Start({u"QXDirSrv"});
    WaitUntilRunning();
    ServiceCtrlHandler(240);
    ServiceCtrlHandler(128);
    EXPECT_EQ(End(), 41506u);
}

TEST_F(ServiceMainTest, PollAfterTheServerStoppedItselfEndsWith41506EvenWhenTheServerEndsFirst) {
    server_.wait_for_fatal = true;
    // The poll's own shutdown lets the server thread end before the poll
    // handler has set the Poll event.
    platform_.control_override = [](unsigned long code) {
        const unsigned long result = KWsm_UserControlCodes(code);
        if (code == 128) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return result;
    };
    Start({u"QXDirSrv"});
    WaitUntilRunning();
    srv_SetShutdown();  // as a worker does after a fault
    ServiceCtrlHandler(128);
    EXPECT_EQ(End(), 41506u);
    EXPECT_FALSE(platform_.HasEvent(41507));
}

// The affinity argument applies to the process: the threads that run already
// (the control handler's) take the mask too.
TEST(SkePlatformAffinity, MaskReachesThreadsThatRunAlready) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    int first_cpu = -1;
    for (int i = 0; i < 64 && first_cpu < 0; ++i)
        if (CPU_ISSET(i, &original)) first_cpu = i;
    if (first_cpu < 0 || CPU_COUNT(&original) < 2) GTEST_SKIP() << "needs two CPUs among the first 64";

    std::promise<void> go;
    std::promise<int> seen;
    std::thread other([&] {
        go.get_future().wait();
        cpu_set_t now;
        seen.set_value(::sched_getaffinity(0, sizeof now, &now) == 0 ? CPU_COUNT(&now) : -1);
    });
    SkePlatform real;
    const int rc = real.SetProcessAffinity(1ull << first_cpu);
    go.set_value();
    auto count = seen.get_future();
    ASSERT_EQ(count.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    other.join();
    // Every thread of the test program back as it was.
    unsigned long long original_mask = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &original)) original_mask |= 1ull << i;
    real.SetProcessAffinity(original_mask);
    ::sched_setaffinity(0, sizeof original, &original);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(count.get(), 1);
}

TEST_F(ServiceMainTest, FailingCallbacksEndWithTheirCodes) {
    platform_.init_variables = [] { return 7; };
    Start({u"QXDirSrv"});
    EXPECT_EQ(End(), 41502u);
    EXPECT_TRUE(platform_.HasEvent(41502));
    EXPECT_TRUE(platform_.HasEvent(41505));
}

TEST_F(ServiceMainTest, ThreadCallbackThatThrowsEndsWith41503) {
    platform_.init_thread = [](KWosa_tThread*) -> int { throw std::runtime_error("no thread"); };
    Start({u"QXDirSrv"});
    EXPECT_EQ(End(), 41503u);
    std::lock_guard<std::mutex> lock(platform_.mu);
    bool reported = false;
    for (auto& e : platform_.events) reported = reported || e == std::make_pair(41503ul, 40650ul);
    EXPECT_TRUE(reported);
}

TEST_F(ServiceMainTest, HandlerThatCannotRegisterEndsWith41504) {
    platform_.register_result = KWsm_kErrorServiceExists;
    Start({u"QXDirSrv"});
    EXPECT_EQ(End(), 41504u);
}

TEST_F(ServiceMainTest, ArgumentsOfTheServiceManagerSetDebugLevelAndPriority) {
    const std::u16string key = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KWsm\\Arguments\\QXArgTest";
    ASSERT_TRUE(qx::reg::SetDword(key, u"KWsm_DebugLevel", 7).ok());
    ASSERT_TRUE(qx::reg::SetDword(key, u"KWsm_ProcessPriority", 0x30).ok());
    server_.wait_for_shutdown = false;
    Start({u"QXArgTest"});
    EXPECT_EQ(End(), 0u);
    EXPECT_EQ(ske_state()->debug_code.load(), 133u);
    EXPECT_EQ(QXldpTrace_GetDebugLevel(), 3);
    EXPECT_TRUE(platform_.HasEvent(41509));
    EXPECT_EQ(platform_.priority, 0x20u);
    // The run's own records: process id, crash flag cleared at the clean end.
    EXPECT_TRUE(qx::reg::GetDword(key, u"KWsm_ProcessId").has_value());
    EXPECT_EQ(qx::reg::GetDword(key, u"KWsm_Zenv"), 1u);
    (void)qx::reg::DeleteKeyTree(key);
}

// Every status report and stored reason of a run, failed in turn: the service
// ends either as it would have (0) or with 41504, and never hangs.
TEST(ServiceMainFaults, EachFailingReportEndsTheServiceSoundly) {
    for (int kind = 0; kind < 2; ++kind) {
        for (int n = 1; n <= 10; ++n) {
            SCOPED_TRACE(std::string(kind == 0 ? "status report " : "stored reason ") + std::to_string(n));
            RecordingPlatform platform;
            ResetSkeleton(&platform, 1);
            (kind == 0 ? platform.fail_status_at : platform.fail_reason_at) = n;
            platform.init_variables = [] { return 0; };
            FakeServer server;
            server.wait_for_shutdown = false;
            platform.init_thread = [&server](KWosa_tThread* t) {
                return KWosa_ThreadCreate(nullptr, 0, FakeServerProc, &server, 0, t);
            };
            std::u16string name = u"QXDirSrv";
            char16_t* argv[] = {name.data(), nullptr};
            unsigned long end = 99999;
            std::thread runner([&] {
                try {
                    ske_ServiceMain(1, argv);
                } catch (const SkeExit& e) {
                    end = e.status;
                }
            });
            runner.join();
            KWosa_WaitForObject(ske_state()->server_thread.handle, 10000);
            ResetSkeleton(&platform, 1);  // frees the run's objects
            ske_SetPlatform(nullptr);
            const int calls = kind == 0 ? platform.status_calls : platform.reason_calls;
            EXPECT_TRUE(end == 0 || end == 41504) << end;
            if (calls < n) {
                EXPECT_EQ(end, 0u);  // nothing failed: the run was a clean one
                break;
            }
        }
    }
}

TEST_F(ServiceMainTest, ConsoleRunMakesNoStatusReportsAndHonoursDebug) {
    ResetSkeleton(&platform_, 0);
    server_.wait_for_shutdown = false;
    Start({u"qxdirsrv", u"-debug"});
    EXPECT_EQ(End(), 0u);
    EXPECT_TRUE(platform_.reports.empty());
    EXPECT_FALSE(platform_.HasEvent(41500));
    EXPECT_TRUE(platform_.HasEvent(41501));
    EXPECT_EQ(QXldpTrace_GetDebugLevel(), 3);
}

TEST_F(ServiceMainTest, ConsoleRunStopsOnTheStopCode) {
    ResetSkeleton(&platform_, 0);
    Start({u"qxdirsrv", u"-d", u"2"});
    WaitUntilRunning();
    ServiceCtrlHandler(1);  // what SIGINT and SIGTERM do in a console run
    EXPECT_EQ(End(), 0u);
}

}  // namespace
