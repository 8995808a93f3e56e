// The skeleton's entry, the service main routine and the end of the process.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "directory/protocol/server/ske.h"
#include "directory/protocol/server/ske_codes.h"
#include "directory/protocol/server/ske_platform.h"
#include "platform/text/text.h"

namespace {

// Reports the step with its own error first, since ske_Terminate does not come back. The error
// appears only in that report; code is what becomes the end code of the process.
[[noreturn]] void Fail(unsigned long code, const char* step, long error) {
    ske_ReportError(step, error);
    ske_Terminate(code);
}

// Reads a 4-byte argument of the service from the service manager's store.
int ArgDword(const char16_t* name, std::uint32_t* value) {
    unsigned long type = 0;
    return KWsm_ArgGet(KWsm_kDefaultStore, ske_state()->service_name, name, &type, value, sizeof *value);
}

// Needs the final service name in the state, because ArgDword looks the value up under it. A
// missing argument is the normal case and passes silently; another read error is printed and
// start-up goes on at the old level.
void ApplyDebugArgument() {
    SkeState& s = *ske_state();
    std::uint32_t value = 0;
    const int rc = ArgDword(u"KWsm_DebugLevel", &value);
    if (rc == static_cast<int>(kSmNotFound)) return;
    if (rc != 0) {
        ske_Printf(131, "[ske]:Could not get arg debug level, rc=%d\n", rc);
        return;
    }
    // Values above 3 are capped, so the code stays within the four debug codes: 2 gives
    // kSkeDebugLevel0 + 2, while 7 gives kSkeDebugLevel3, which is 133.
    const unsigned long code = value > 3 ? kSkeDebugLevel3 : kSkeDebugLevel0 + value;
    // The level changes only if the console opens; otherwise debug_code keeps its value.
    if (ske_OpenConsole()) {
        s.debug_code = code;
        ske_platform().UserControlCodes(code);
        ske_Printf(131, "[ske]:Argument debug level = %lu\n", code - kSkeDebugLevel0);
    }
}

// The scan starts at 1 because argv[0] is the name. The match is exact, so "-d" does not count,
// and the first "-debug" ends the search even if the console could not be opened.
void ApplyDebugSwitch(int argc, char16_t** argv) {
    SkeState& s = *ske_state();
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || std::u16string_view(argv[i]) != u"-debug") continue;
        if (ske_OpenConsole()) {
            s.debug_code = kSkeDebugLevel3;
            ske_platform().UserControlCodes(kSkeDebugLevel3);
            ske_Printf(131, "[ske]:Debug level = %lu\n", kSkeDebugLevel3 - kSkeDebugLevel0);
        }
        break;
    }
}

void ApplyPriorityArgument() {
    ske_DebugPrint("Getting process priority argument");
    std::uint32_t value = 0;
    unsigned long priority_class = KWosa_kPriorityNormal;
    const int rc = ArgDword(u"KWsm_ProcessPriority", &value);
    if (rc == 0) {
        // Only these four classes are accepted. Any other value, such as 0x30, is reported and
        // leaves the normal class chosen above in force, so a bad argument does not stop the
        // service.
        if (value == KWosa_kPriorityNormal || value == KWosa_kPriorityIdle || value == KWosa_kPriorityHigh ||
            value == KWosa_kPriorityRealtime) {
            priority_class = value;
        } else {
            ske_Printf(131, "[ske]:Process priority invalid, rc=%d\n", rc);
            ske_ReportCode(kSkeBadPriority, 0);
        }
    } else {
        ske_Printf(131, "[ske]:Using default process priority, rc=%d\n", rc);
    }
    SetProcessPriority(priority_class);
}

void ApplyAffinityArgument() {
    ske_DebugPrint("Getting process affinity argument");
    std::uint32_t mask = 0;
    // A missing or unreadable mask leaves the affinity as it is; a mask that the platform refuses
    // is only printed.
    if (ArgDword(u"KWsm_ProcessAffinity", &mask) != 0) return;
    ske_Printf(131, "[ske]:Setting process affinity with mask =%x\n", mask);
    if (int rc = ske_platform().SetProcessAffinity(mask); rc != 0)
        ske_Printf(131, "[ske]:Error setting process affinity with mask =%d\n", rc);
}

// Runs one of the program's start callbacks; an exception counts as 40650.
template <typename F>
int Guarded(F&& callback) {
    // Nothing thrown may leave the main routine, as the process would then end without its
    // reports. The callers treat the code returned here like any other nonzero result of a
    // callback.
    try {
        return callback();
    } catch (...) {
        return static_cast<int>(kSrvCallbackException);
    }
}

// Records reason 0 under the crash flag, which marks the run as ended cleanly. Console runs and
// services that are not regular keep no such record. A failed store turns the clean end into
// kSkeInternalError, so call this before ske_Terminate.
void StoreCleanEnd() {
    SkeState& s = *ske_state();
    if (!s.service_flag || !s.regular_service) return;
    if (int rc = ske_platform().StoreReasonForGoingDown(s.service_name, 0, u"KWsm_CrashFlag"); rc != 0)
        Fail(kSkeInternalError, "KWsm_StoreReasonForGoingDown", rc);
}

}  // namespace

int ske_Main(int argc, char16_t** argv) {
    // The ANSI code page stands for UTF-8 here, and every conversion goes
    // through the text toolkit, never the C library's locale: the process keeps
    // the "C" locale, so no number or case rule changes with the environment.
    SkeState& s = *ske_state();
    // The program name alone means a service run; one further argument makes it a console run. So
    // "qxdirsrv" goes to the dispatcher, and "qxdirsrv -debug" runs the main routine directly.
    s.service_flag = argc < 2 ? 1 : 0;
    if (s.service_flag) {
        const KWsm_tServiceTableEntry table[] = {{s.service_name, ske_ServiceMain}, {nullptr, nullptr}};
        if (int rc = KWsm_StartServiceCtrlDispatcher(table); rc != 0)
            ske_ReportError("StartServiceCtrlDispatcher", rc);
        return 0;
    }
    // Needs no return value after it: each path through ske_ServiceMain ends in ske_Terminate.
    ske_ServiceMain(argc, argv);
}

void ske_ServiceMain(int argc, char16_t** argv) {
    SkeState& s = *ske_state();
    SkePlatform& p = ske_platform();
    // Cleared before the control handler is registered, so a code that arrives before these two
    // events are created finds null and not an old handle.
    s.poll_event = nullptr;
    s.stop_event = nullptr;

    // In a service run argv[0] carries the service's name. It must be stored first, because the
    // registration, the event record and the argument lookups below all use it.
    if (s.service_flag) {
        if (argc >= 1 && argv != nullptr && argv[0] != nullptr)
            qx::text::CopyBounded(s.service_name, kSkeServiceNameChars, argv[0]);
        if (int rc = p.RegisterServiceCtrlHandler(s.service_name, ServiceCtrlHandler, &s.status_handle);
            rc != 0)
            Fail(kSkeInternalError, "RegisterServiceCtrlHandler", rc);
    } else if (int rc = p.RegisterConsoleStopHandler(ServiceCtrlHandler); rc != 0) {
        // Without it the console program still runs; it just cannot be stopped cleanly by a signal.
        ske_ReportError("RegisterConsoleStopHandler", rc);
    }

    KWflt_ClearEventRecord(&s.event_record);
    KWflt_DfltParm(&s.event_parm);
    KWflt_SetEventRecord(&s.event_record, s.service_name, nullptr);
    s.event_parm.component = kSkeFaultComponent;
    s.event_parm.text1 = s.service_name;

    // The stored argument comes before the switch, so "-debug" on the command line wins over a
    // lower stored level.
    ApplyDebugArgument();
    if (argc > 1) ApplyDebugSwitch(argc, argv);
    ApplyPriorityArgument();
    ApplyAffinityArgument();

    // Start pending is reported before the registry work and the callbacks, which may take time,
    // so the service manager already has a state and a wait hint.
    if (s.service_flag) {
        s.current_state = SERVICE_START_PENDING;
        ske_DebugPrint("Calling KWsm_SetServiceStatus[Pending]");
        if (int rc = ske_SetStatus(SERVICE_START_PENDING, 1, kSkePendingWaitHintMs); rc != 0)
            Fail(kSkeInternalError, "SetServiceStatus(StartPending)", rc);
    }

    if (int rc = KWosa_EventCreate(0, 0, &s.poll_event); rc != 0)
        Fail(kSkeInternalError, "CreateEvent[Poll]", rc);
    if (int rc = KWosa_EventCreate(0, 0, &s.stop_event); rc != 0)
        Fail(kSkeInternalError, "CreateEvent[Stop]", rc);
    if (int rc = KWosa_EventCreate(0, 0, &s.start_event); rc != 0)
        Fail(kSkeInternalError, "CreateEvent[Start]", rc);

    if (s.service_flag) {
        if (int rc = InitRegistryValues(); rc != 0) ske_Terminate(kSkeInternalError);
        if (s.regular_service) {
            if (int rc = p.TellSMWeStarted(s.service_name, argc, argv); rc != 0)
                Fail(kSkeInternalError, "KWsm_TellSMWeStarted", rc);
        }
    }

    ske_DebugPrint("Calling KWsm_InitServiceVariables");
    // The callback's own result goes only into the report; the process ends with the skeleton's
    // code. A callback that returns 7 is reported as 41502 with detail 7, and the end code is
    // 41502.
    if (int rc = Guarded([&] { return p.InitServiceVariables(s.service_flag, argc, argv); }); rc != 0) {
        ske_ReportCode(kSkeArgCallbackFailed, static_cast<unsigned long>(rc));
        ske_Terminate(kSkeArgCallbackFailed);
    }
    ske_DebugPrint("Calling KWsm_InitServiceThread");
    if (int rc = Guarded([&] { return p.InitServiceThread(s.service_flag, &s.server_thread); }); rc != 0) {
        ske_ReportCode(kSkeThreadCallbackFailed, static_cast<unsigned long>(rc));
        ske_Terminate(kSkeThreadCallbackFailed);
    }

    // A value of 1 holds the service in its pending state until start_event is set, so Running is
    // not reported before the server is ready. A missing argument means no such wait.
    std::uint32_t lengthy = 0;
    if (int rc = ArgDword(u"KWsm_LengthyStartUp", &lengthy); rc == 0) {
        if (lengthy == 1 && KWosa_WaitForObject(s.start_event, KWosa_kInfinite) != KWosa_kWaitObject0)
            Fail(kSkeInternalError, "WaitForSingleObject[StartEvent]", errno);
    } else if (rc != static_cast<int>(kSmNotFound)) {
        ske_Printf(131, "[ske]:Getting KWsm_LengthyStartUp[KWsm_ArgGet]: %s, rc=%d\n", "KWsm_LengthyStartUp",
                   rc);
    }

    if (s.service_flag) {
        s.current_state = SERVICE_RUNNING;
        ske_DebugPrint("Calling KWsm_SetServiceStatus[Running]");
        if (int rc = ske_SetStatus(SERVICE_RUNNING, 0, 0); rc != 0)
            Fail(kSkeInternalError, "SetServiceStatus(Running)", rc);
        ske_ReportCode(kSkeRunning, 0);
    }

    ske_DebugPrint("Calling WaitForMultipleObjects[3]");
    // The order fixes the meaning of the wait results below: 0 is the server thread, 1 the poll, 2
    // the stop. The stop must stay last, because the second wait takes just the first two handles.
    const KWosa_tHandle three[] = {s.server_thread.handle, s.poll_event, s.stop_event};
    unsigned long wait = KWosa_WaitForObjects(3, three, KWosa_kInfinite);
    // A stop only begins the end: the server thread now has stop_wait_ms to finish. This second
    // wait is the only one with a limit, so a timeout below always means a server that outlived
    // its stop.
    if (wait == KWosa_kWaitObject0 + 2) {
        s.stopping = 1;
        ske_DebugPrint("Calling WaitForMultipleObjects[2]");
        wait = KWosa_WaitForObjects(2, three, s.stop_wait_ms);
    }

    // Let a control code in progress finish its report before the process ends.
    if (s.in_handler.load()) {
        ske_DebugPrint("Waiting for SCM(Bool)");
        KWosa_Sleep(kSkeControlSettleMs);
        // Counting starts at one settle period because one sleep has already passed. The limit
        // keeps a handler that hangs from holding up the end for ever.
        for (unsigned long waited = kSkeControlSettleMs;
             s.in_handler.load() && waited < kSkeHandlerFinishLimitMs; waited += kSkeControlSettleMs)
            KWosa_Sleep(kSkeControlSettleMs);
    }
    // The handler may have just returned while its answer is still on the way to the sender, so a
    // control code seen within the last settle period earns one more pause.
    if (s.control_seen.load() && KWosa_GetTickCount() - s.last_control_tick.load() < kSkeControlSettleMs) {
        ske_DebugPrint("Waiting for SCM(Tick)");
        KWosa_Sleep(kSkeControlSettleMs);
    }

    // A failed poll starts the server's shutdown itself, so the server thread
    // may end before the poll has set its event: the failed poll, now settled,
    // is still what ended the service.
    if (wait == KWosa_kWaitObject0 && KWosa_WaitForObject(s.poll_event, 0) == KWosa_kWaitObject0)
        wait = KWosa_kWaitObject0 + 1;

    // A server that does not finish in time still counts as a clean end with status 0; the report
    // kSkeStopTimeout is what tells it apart.
    if (wait == KWosa_kWaitTimeout) {
        StoreCleanEnd();
        ske_ReportCode(kSkeStopTimeout, 0);
        ske_Terminate(0);
    }
    if (wait == KWosa_kWaitObject0) {
        // Example: a server that ends by itself with 40650 gives end code 41507 with 40650 as the
        // detail, while the same code after a requested stop becomes the service's own end code.
        unsigned long exit_code = 0;
        if (int rc = KWosa_ThreadGetExitCode(s.server_thread.handle, &exit_code); rc != 0)
            Fail(kSkeInternalError, "GetExitCodeThread", rc);
        // The server thread sets the Stop event itself when it ends, so the
        // stopping flag alone cannot tell a requested stop from a server that
        // failed on its own: only a stop that a control code asked for counts.
        if (exit_code == 0 || s.stop_requested.load()) {
            if (!s.service_flag) ske_Terminate(0);
            StoreCleanEnd();
            ske_Terminate(exit_code);
        }
        ske_ReportCode(kSkeServerCrashed, exit_code);
        ske_Terminate(kSkeServerCrashed);
    }
    if (wait == KWosa_kWaitObject0 + 1) ske_Terminate(kSkePollFailed);
    if (wait == KWosa_kWaitFailed) {
        const std::string step = "WaitForMultipleObjects:Error=" + std::to_string(errno);
        Fail(kSkeInternalError, step.c_str(), errno);
    }
    const std::string step = "WaitForMultipleObjects:WaitRes=" + std::to_string(wait);
    Fail(kSkeInternalError, step.c_str(), static_cast<long>(wait));
}

// The last step of each run, good or bad. The end is reported first, then the stopped state, then
// the process exits; nothing after the exit could reach the service manager.
void ske_Terminate(unsigned long status) {
    SkeState& s = *ske_state();
    ske_Printf(131, "[ske]:Service terminating, rc=%lu\n", status);
    if (status == 0) {
        ske_ReportCode(kSkeEndOk, 0);
    } else {
        ske_ReportCode(kSkeEndFailed, status);
    }
    // The handle is still null if registering the control handler failed, and a console run has
    // none, so there is nobody to tell.
    if (s.service_flag && s.status_handle != nullptr) {
        s.current_state = SERVICE_STOPPED;
        // The service manager gets a nonzero status as a service-specific error: 41507 is sent as
        // 1066 with 41507 in the specific field. A failure here is only reported, since Fail would
        // call this function again.
        if (int rc = ske_platform().SetServiceStatus(s.status_handle, SERVICE_STOPPED,
                                                     status ? kErrorServiceSpecificError : 0, status, 0, 0);
            rc != 0)
            ske_ReportError("KWsm_SetServiceStatus(Stop)", rc);
    }
    ske_platform().ExitProcess(status);
    std::abort();  // ExitProcess never returns
}
