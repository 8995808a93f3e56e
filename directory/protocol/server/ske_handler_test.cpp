// The control codes as the service manager sends them: the skeleton's handler
// with the server's real callback behind it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "directory/protocol/server/ske.h"
#include "directory/protocol/server/ske_codes.h"
#include "directory/protocol/server/ske_test_platform.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/trace/qxldptrace.h"

namespace {

class ControlHandlerTest : public ::testing::Test {
  protected:
    // The table test also calls this by hand for each case, so it must build a complete fresh
    // state every time.
    void SetUp() override {
        ResetSkeleton(&platform_, 1);
        ske_state()->current_state = SERVICE_RUNNING;
        ASSERT_EQ(KWosa_EventCreate(0, 0, &ske_state()->poll_event), 0);
        ASSERT_EQ(KWosa_EventCreate(0, 0, &ske_state()->stop_event), 0);
    }
    // May run more than once per test: tests call it by hand and the framework calls it again at
    // the end. The null checks and the cleared handles keep an event from being closed twice.
    void TearDown() override {
        if (ske_state()->poll_event) KWosa_EventClose(ske_state()->poll_event);
        if (ske_state()->stop_event) KWosa_EventClose(ske_state()->stop_event);
        ske_state()->poll_event = ske_state()->stop_event = nullptr;
        // Detaches the recording platform before the fixture that owns it is destroyed.
        ske_SetPlatform(nullptr);
        srv_startup_reset();
    }
    // Polls with a zero timeout. The wait also consumes the signal, so a second call returns false
    // unless the event was set again in between.
    static bool EventSet(KWosa_tHandle e) { return KWosa_WaitForObject(e, 0) == KWosa_kWaitObject0; }
    // The specific code of the handler's final report; none without one.
    std::optional<unsigned long> FinalResult() {
        // The last report counts as final when it shows the current state with checkpoint and hint
        // both 0. After code 1 the last report is the pending one (checkpoint 1, hint 25000), so
        // there is no final result.
        if (platform_.reports.empty() || platform_.reports.back().state != ske_state()->current_state ||
            platform_.reports.back().checkpoint != 0 || platform_.reports.back().hint != 0)
            return std::nullopt;
        return platform_.reports.back().specific;
    }
    // Folds the answer into one number: the error when the action is refused, 0 when it is
    // allowed.
    static unsigned long Refused(int kind) {
        unsigned long error = 0;
        return IsLdapActionPrevented(kind, &error) ? error : 0;
    }

    RecordingPlatform platform_;
};

// Runs each code from a fresh state and checks all its effects together, so a code that gains an
// unwanted side effect fails here too.
TEST_F(ControlHandlerTest, EveryCodeGivesItsResultStateRefusalTraceLevelAndEvents) {
    struct Case {
        const char* name;
        unsigned long code;
        // Matters for pause and continue, which do something in just one of the two states.
        unsigned long start_state;
        std::optional<unsigned long> want_result;  // the final report's result; none: no final report
        unsigned long want_state;
        unsigned long want_refused;  // error of refused adds and modifications, 0 allowed
        // Codes 130 to 133 give the level as code minus 130, so 131 gives 1; code 129 turns
        // tracing off, which shows as -1.
        int want_level;              // trace level (starts at 0)
        // 41504 appears where the handler reports a nonzero answer or a failed step. Code 1 has no
        // event because its answer 41501 is expected.
        std::vector<unsigned long> want_events;
        bool want_forwarded;
        // False for code 1, where the server thread is to set the event itself, and true for 161,
        // where the handler sets it.
        bool want_stop_event;
        bool want_shutdown;
    } const cases[] = {
        {"stop", 1, SERVICE_RUNNING, std::nullopt, SERVICE_STOP_PENDING, 0, 0, {}, true, false, true},
        {"stop 161",
         161,
         SERVICE_RUNNING,
         std::nullopt,
         SERVICE_STOP_PENDING,
         0,
         0,
         {41504},
         true,
         true,
         true},
        {"system shutdown", 5, SERVICE_RUNNING, 41501, SERVICE_RUNNING, 0, 0, {41504}, true, false, true},
        {"pause while running", 2, SERVICE_RUNNING, 0, SERVICE_PAUSED, 0, 0, {}, true, false, false},
        {"pause while paused", 2, SERVICE_PAUSED, 0, SERVICE_PAUSED, 0, 0, {}, false, false, false},
        {"continue while running", 3, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, false, false, false},
        {"continue while paused", 3, SERVICE_PAUSED, 0, SERVICE_RUNNING, 0, 0, {}, true, false, false},
        {"interrogate", 4, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, false, false, false},
        {"poll", 128, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, true, false, false},
        {"tracing off", 129, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, -1, {}, true, false, false},
        {"trace level 1", 131, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 1, {}, true, false, false},
        {"trace level 3", 133, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 3, {}, true, false, false},
        {"show", 135, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, true, false, false},
        {"trim", 147, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, false, false, false},
        {"fatal stop", 160, SERVICE_RUNNING, 41507, SERVICE_RUNNING, 0, 0, {41504}, true, false, true},
        {"drive full", 167, SERVICE_RUNNING, 0, SERVICE_RUNNING, 60657, 0, {}, true, false, false},
        {"multimedia volume full",
         169,
         SERVICE_RUNNING,
         0,
         SERVICE_RUNNING,
         60658,
         0,
         {},
         true,
         false,
         false},
        {"database full", 171, SERVICE_RUNNING, 0, SERVICE_RUNNING, 60656, 0, {}, true, false, false},
        {"database no longer full", 172, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, true, false, false},
        {"ssl refresh", 174, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, true, false, false},
        {"status broadcast without message",
         201,
         SERVICE_RUNNING,
         0,
         SERVICE_RUNNING,
         0,
         0,
         {41504},
         false,
         false,
         false},
        {"fail next poll", 240, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, false, false, false},
        {"priority idle", 250, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, false, false, false},
        {"unknown 6", 6, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, true, false, false},
        {"beyond 253", 300, SERVICE_RUNNING, 0, SERVICE_RUNNING, 0, 0, {}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();  // each case starts afresh
        // Clears what the previous case recorded; otherwise its events and forwarded codes would
        // count for this one.
        platform_.Reset();
        SetUp();
        // Comes after SetUp, which puts the state to running.
        ske_state()->current_state = c.start_state;
        ServiceCtrlHandler(c.code);
        EXPECT_EQ(FinalResult(), c.want_result);
        EXPECT_EQ(ske_state()->current_state.load(), c.want_state);
        EXPECT_EQ(Refused(kLdapActionAdd), c.want_refused);
        EXPECT_EQ(Refused(kLdapActionModify), c.want_refused);
        EXPECT_EQ(QXldpTrace_GetDebugLevel(), c.want_level);
        EXPECT_EQ(platform_.EventCodes(), c.want_events);
        // The empty check guards back(). Comparing with the code itself shows that it was passed
        // on unchanged.
        EXPECT_EQ(!platform_.forwarded.empty() && platform_.forwarded.back() == c.code, c.want_forwarded);
        EXPECT_EQ(EventSet(ske_state()->stop_event), c.want_stop_event);
        EXPECT_EQ(srv_IsShutdown(), c.want_shutdown);
        // Holds for the stop codes as well, which leave the handler by their own return.
        EXPECT_EQ(ske_state()->in_handler.load(), 0);
    }
}

TEST_F(ControlHandlerTest, StopCodesStoreTheirReasonAndSystemShutdownSetsTheNamedEvents) {
    ServiceCtrlHandler(5);
    // Exactly one reason: code 5 stores it after the switch and does not pass through Stop.
    ASSERT_EQ(platform_.reasons.size(), 1u);
    EXPECT_EQ(platform_.reasons[0], std::make_pair(std::u16string(u"KWsm_DownReasonFlag"), 5ul));
    EXPECT_EQ(platform_.named_events,
              (std::vector<std::u16string>{u"PXL_TSP_SYSTEM_SHUTDOWN", u"HLINK_TSP_SYSTEM_SHUTDOWN"}));
    // The stop report comes first, with its wait hint.
    platform_.reports.clear();
    // The earlier reports were cleared, so index 0 is the first report of this code and not the
    // final one of code 5.
    ServiceCtrlHandler(1);
    ASSERT_FALSE(platform_.reports.empty());
    EXPECT_EQ(platform_.reports[0].state, SERVICE_STOP_PENDING);
    EXPECT_EQ(platform_.reports[0].checkpoint, 1u);
    EXPECT_EQ(platform_.reports[0].hint, 25000u);
}

TEST_F(ControlHandlerTest, AnyClearingAlarmAllowsWritesAgain) {
    ServiceCtrlHandler(167);
    // Full-drive alarms refuse adds and modifications with their own error, 60657 for this one.
    EXPECT_EQ(Refused(kLdapActionAdd), 60657u);
    EXPECT_EQ(Refused(kLdapActionDelete), 0u);  // deletions are never refused
    ServiceCtrlHandler(170);                    // the multimedia alarm clears the drive alarm's refusal too
    EXPECT_EQ(Refused(kLdapActionAdd), 0u);
    EXPECT_EQ(Refused(kLdapActionModify), 0u);
}

TEST_F(ControlHandlerTest, DebugCodesNeedAConsole) {
    // Makes opening the console fail, so the handler must leave both the trace level and the debug
    // code at their start values.
    platform_.console_result = 5;  // the standard output cannot be written
    ServiceCtrlHandler(132);
    EXPECT_EQ(QXldpTrace_GetDebugLevel(), 0);
    EXPECT_EQ(ske_state()->debug_code.load(), kSkeDebugLevel0);
    EXPECT_TRUE(platform_.HasEvent(41504));  // "AllocConsole"
    platform_.console_result = 0;
    ServiceCtrlHandler(132);
    // The same code now succeeds: 132 - 130 gives trace level 2.
    EXPECT_EQ(QXldpTrace_GetDebugLevel(), 2);
    EXPECT_EQ(ske_state()->debug_code.load(), 132u);
}

TEST_F(ControlHandlerTest, PriorityCodesSetTheClassAndAreNotForwarded) {
    struct Case {
        // Normal priority comes last, so the test ends with the class at its default of 0x20.
        unsigned long code, want;
    } const cases[] = {{250, 0x40}, {252, 0x80}, {253, 0x100}, {251, 0x20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ServiceCtrlHandler(c.code);
        EXPECT_EQ(ske_state()->priority_class, c.want);
        std::uint32_t stored = 0;
        unsigned long type = 0;
        // Reads the value back from the store, since the class must be kept there as well as in
        // the skeleton state.
        EXPECT_EQ(KWsm_RamGet(KWsm_kDefaultStore, u"KWsm_ProcessPriority", ske_state()->service_name, &type,
                              &stored, sizeof stored),
                  0);
        EXPECT_EQ(stored, c.want);
    }
    // The priority codes have their own cases in the handler; falling through to the default
    // branch would forward them.
    EXPECT_TRUE(platform_.forwarded.empty());
}

TEST_F(ControlHandlerTest, PollAfterCode240FailsAndSetsThePollEvent) {
    ServiceCtrlHandler(240);
    // Code 240 just arms the failure; nothing happens until a poll arrives.
    EXPECT_FALSE(EventSet(ske_state()->poll_event));
    ServiceCtrlHandler(128);
    EXPECT_TRUE(platform_.forwarded.empty());  // the failed poll never reached the server
    ASSERT_EQ(platform_.events.size(), 1u);
    // The pair is the reported code and its value: a failed poll (41506) caused by the simulated
    // failure (40651).
    EXPECT_EQ(platform_.events[0], std::make_pair(41506ul, 40651ul));
    // This check also consumes the signal, which lets the last line of the test show that the
    // second poll did not set it again.
    EXPECT_TRUE(EventSet(ske_state()->poll_event));
    EXPECT_EQ(FinalResult(), 40651ul);
    // The flag is used up: the next poll is a normal one.
    ServiceCtrlHandler(128);
    EXPECT_EQ(platform_.forwarded, std::vector<unsigned long>{128});
    EXPECT_FALSE(EventSet(ske_state()->poll_event));
}

TEST_F(ControlHandlerTest, PollSendsTheStateAtLeastEverySixthPoll) {
    platform_.mailslot_present = true;
    // The first poll sends because of send_now and leaves the counter at 1. It reaches 5 after the
    // fifth poll, the sixth sends and clears it, and the seventh sends nothing: two writes.
    for (int i = 0; i < 7; ++i) ServiceCtrlHandler(128);
    EXPECT_EQ(platform_.mailslot_writes, 2);  // the first (send-now) and the seventh
    EXPECT_EQ(platform_.last_mailslot_size, sizeof(SkeStatusMsg));
    // Without a service manager every poll tries again.
    platform_.Reset();
    TearDown();
    ResetSkeleton(&platform_, 1);
    // Polls use just this event, so the stop event is left null and TearDown skips it.
    ASSERT_EQ(KWosa_EventCreate(0, 0, &ske_state()->poll_event), 0);
    for (int i = 0; i < 3; ++i) ServiceCtrlHandler(128);
    // The first attempt comes from send_now. Each failure then sets the counter to 5, which forces
    // the next poll to try too.
    EXPECT_EQ(platform_.mailslot_writes, 3);
    EXPECT_TRUE(platform_.events.empty());  // an absent mailslot is no error
}

TEST_F(ControlHandlerTest, StatusMessageHasItsWireLayout) {
    platform_.mailslot_present = true;
    platform_.control_override = [](unsigned long) { return 41511ul; };  // not in full service
    ServiceCtrlHandler(128);
    // A reference, not a copy: the last check of the test reads the second message through it.
    const std::vector<unsigned char>& b = platform_.last_mailslot_bytes;
    ASSERT_EQ(b.size(), 608u);
    // Puts four bytes together with the lowest first, so the check does not depend on the byte
    // order of the machine.
    auto u32 = [&](std::size_t at) {
        return static_cast<unsigned>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
    };
    const char name[] = "QXDirSrv";
    // The array has 9 elements with its terminator, so i runs from 0 to 8 and the last round
    // checks the terminating zero.
    for (std::size_t i = 0; i <= sizeof name - 1; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[2 * i], static_cast<unsigned char>(name[i]));  // UTF-16LE, terminated
        EXPECT_EQ(b[2 * i + 1], 0);
    }
    EXPECT_EQ(u32(592), 12u);
    EXPECT_EQ(u32(596), 0u);
    EXPECT_EQ(u32(600), 0u);
    EXPECT_EQ(u32(604), 0u);  // the answer 41511 cleared the full-service state
    // The answer 0 after 41511 is a change back to full service, so this poll sends at once
    // without waiting for the counter.
    platform_.control_override = [](unsigned long) { return 0ul; };
    ServiceCtrlHandler(128);
    EXPECT_EQ(u32(604), 1u);
}

TEST_F(ControlHandlerTest, PollAnswersMoveTheFullServiceState) {
    platform_.mailslot_present = true;
    struct Step {
        const char* name;
        unsigned long answer;
        int want_full_service;
        bool want_poll_event;
    } const steps[] = {
        {"not in full service", 41511, 0, false},
        {"back in full service", 0, 1, false},
        {"crashed", 41507, 0, false},
        {"stopping after a fault", 41506, 0, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        platform_.control_override = [&](unsigned long) { return s.answer; };
        ServiceCtrlHandler(128);
        // The last step expects 0 because a failed poll keeps the value that the crash left, not
        // because it clears it.
        EXPECT_EQ(ske_state()->full_service, s.want_full_service);
        EXPECT_EQ(EventSet(ske_state()->poll_event), s.want_poll_event);
    }
    EXPECT_TRUE(platform_.HasEvent(41507));
    EXPECT_TRUE(platform_.HasEvent(41506));
}

TEST_F(ControlHandlerTest, PollDuringARequestedStopIsNoFault) {
    ServiceCtrlHandler(1);
    ASSERT_TRUE(srv_IsShutdown());
    // The server's real callback answers this poll. The shutdown flag is set, but the stop came
    // through the handler, so the answer must not count as a failed poll.
    ServiceCtrlHandler(128);
    EXPECT_FALSE(EventSet(ske_state()->poll_event));
    EXPECT_FALSE(platform_.HasEvent(41506));
    EXPECT_EQ(srv_FatalStop(), 0);
}

TEST_F(ControlHandlerTest, PollAfterTheServerStoppedItselfFailsTheService) {
    // Sets the same flag as a requested stop but without a control code, which is what makes the
    // next poll a fault.
    srv_SetShutdown();  // as a worker does after a fault
    ServiceCtrlHandler(128);
    EXPECT_TRUE(platform_.HasEvent(41506));
    EXPECT_TRUE(EventSet(ske_state()->poll_event));
    EXPECT_EQ(srv_FatalStop(), 1);
}

TEST_F(ControlHandlerTest, ConsoleModeMakesNoReportsAndStoresNoReasons) {
    TearDown();
    // The 0 selects console mode. TearDown had detached the platform, so it is installed again
    // here.
    ResetSkeleton(&platform_, 0);
    ASSERT_EQ(KWosa_EventCreate(0, 0, &ske_state()->stop_event), 0);
    ServiceCtrlHandler(1);
    ServiceCtrlHandler(131);
    // Code 1 tests the pending report and code 131 the final one; neither may reach the service
    // manager from a console program.
    EXPECT_TRUE(platform_.reports.empty());
    EXPECT_TRUE(platform_.reasons.empty());
    EXPECT_TRUE(platform_.events.empty());
    // The stop itself must still work: console mode drops the reports and the stored reason, not
    // the shutdown.
    EXPECT_TRUE(srv_IsShutdown());
}

}  // namespace
