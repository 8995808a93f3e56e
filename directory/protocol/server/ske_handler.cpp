// The control handler: every control code of the service manager, and the
// poll that keeps the service manager's view of the service current.
#include <cstdint>

#include "directory/protocol/server/ske.h"
#include "directory/protocol/server/ske_codes.h"
#include "directory/protocol/server/ske_platform.h"

namespace {

// Reports "state" with the control code's result. A console program has no
// status handle and makes no reports.
void ReportState(unsigned long result, const char* failure_step) {
    SkeState& s = *ske_state();
    if (!s.service_flag) return;
    // Pending reports carry checkpoint 1 and a wait hint. Here both are 0, which marks the state
    // as settled, and "result" travels as the service-specific code.
    if (int rc = ske_platform().SetServiceStatus(s.status_handle, s.current_state, 0, result, 0, 0); rc != 0)
        ske_ReportError(failure_step, rc);
}

// Stores the state before reporting it, so the record has moved on even when the report fails; the
// failure is reported and the control code carries on.
void SetPending(unsigned long state, const char* failure_step) {
    ske_state()->current_state = state;
    if (int rc = ske_SetStatus(state, 1, kSkePendingWaitHintMs); rc != 0) ske_ReportError(failure_step, rc);
}

void StoreReason(unsigned long code, const char* failure_step) {
    SkeState& s = *ske_state();
    if (!s.service_flag) return;  // a console run leaves the service's records alone
    if (int rc = ske_platform().StoreReasonForGoingDown(s.service_name, code, u"KWsm_DownReasonFlag");
        rc != 0)
        ske_ReportError(failure_step, rc);
}

// Turns an exception from the server's callback into 40650, so the handler still reaches
// FinishHandler and in_handler does not stay at 1.
unsigned long Callback(unsigned long code) {
    try {
        return ske_platform().UserControlCodes(code);
    } catch (...) {
        return kSrvCallbackException;
    }
}

// A nonzero answer is reported as an error and also returned: a system shutdown answered with
// 41501 gives an event 41504 and a final report that carries 41501.
unsigned long Forward(unsigned long code) {
    const unsigned long result = Callback(code);
    if (result != 0) ske_ReportError("KWsm_UserControlCodes(main)", static_cast<long>(result));
    return result;
}

void FinishHandler() {
    SkeState& s = *ske_state();
    // The tick and control_seen are written before in_handler drops, so a thread that waits for
    // in_handler to become 0 then finds this control code's tick.
    s.last_control_tick = KWosa_GetTickCount();
    s.control_seen = 1;
    s.in_handler = 0;
}

unsigned long Poll() {
    SkeState& s = *ske_state();
    unsigned long result;
    if (s.fail_next_poll) {
        // One poll uses up the flag. The server's callback is not asked, and 40651 takes the
        // failed-poll branch below.
        s.fail_next_poll = 0;
        result = kSrvSimulatedPollFailure;
    } else {
        result = Callback(128);
    }
    // Kept so that a failed send can undo the change made below.
    const int remembered = s.full_service;
    bool changed = false;
    // These three answers say how the service is. Others, such as 41506 or 40650, count as a
    // failed poll: full_service keeps its value and the poll event is set.
    if (result == 0 || result == kSkeNotInFullService || result == kSkeServerCrashed) {
        if (result == kSkeServerCrashed) {
            ske_ReportCode(kSkeServerCrashed, result);
            s.full_service = 0;
            ske_Printf(131, "[ske]: ServiceCtrlHandler: Service crashed\n");
            // A crash counts as a change even when full_service is already 0, so repeated crash
            // answers are reported and sent each time.
            changed = true;
        } else if (result == 0 && !s.full_service) {
            s.full_service = 1;
            ske_Printf(131, "[ske]: ServiceCtrlHandler: In full service\n");
            changed = true;
        } else if (result == kSkeNotInFullService && s.full_service) {
            s.full_service = 0;
            ske_Printf(131, "[ske]: ServiceCtrlHandler: Not in full service\n");
            changed = true;
        }
    } else {
        ske_ReportCode(kSkePollFailed, result);
        if (int rc = KWosa_EventSet(s.poll_event, 0); rc != 0)
            ske_ReportError("KWosa_EventSet(PollFailed)", rc);
    }
    // The state goes out at least every sixth poll.
    if (s.poll_counter < 5) {
        // Counting from 0, five polls bring the counter to 5; the sixth forces a send and starts
        // again at 0.
        ++s.poll_counter;
    } else {
        changed = true;
        s.poll_counter = 0;
    }
    if (changed || s.send_now) {
        s.send_now = 0;
        if (KWsm_SendStatusMsgToSM(s.full_service) != 0) {
            // With the old value back, the same answer at the next poll is seen as a change again.
            // The counter set to 5 forces that send even if the answer differs, since send_now is
            // already cleared.
            s.full_service = remembered;
            s.poll_counter = 5;  // try again at the next poll
        }
    }
    return result;
}

// The stop codes 1, 161 and 162; the handler ends without the final report.
void Stop(unsigned long code) {
    SkeState& s = *ske_state();
    SetPending(SERVICE_STOP_PENDING, "KWsm_SetServiceStatus(StopPending)");
    StoreReason(code, "KWsm_StoreReasonForGoingDown(Stop)");
    // Set before the callback, because the callback can make the server thread end, and that end
    // must already count as requested.
    s.stop_requested = 1;
    // Callback is used rather than Forward because 41501 is the normal answer to code 1 and must
    // not be reported as an error.
    const unsigned long result = Callback(code);
    // The server thread sets the Stop event itself when it has stopped.
    if (code == 1 && result == kSkeEndOk) return;
    if (result != 0) ske_ReportError("KWsm_UserControlCodes(Stop)", static_cast<long>(result));
    if (int rc = KWosa_EventSet(s.stop_event, 0); rc != 0) ske_ReportError("KWosa_EventSet(Stop)", rc);
}

void PauseOrContinue(unsigned long code) {
    SkeState& s = *ske_state();
    const bool pause = code == 2;
    // A pause needs a running service and a continue a paused one. Otherwise nothing is forwarded,
    // and the handler just reports the unchanged state.
    if (s.current_state != (pause ? SERVICE_RUNNING : SERVICE_PAUSED)) return;
    SetPending(pause ? SERVICE_PAUSE_PENDING : SERVICE_CONTINUE_PENDING,
               pause ? "KWsm_SetServiceStatus(PausePending)" : "KWsm_SetServiceStatus(ContinuePending)");
    const unsigned long result = Callback(code);
    if (result == 0) {
        s.current_state = pause ? SERVICE_PAUSED : SERVICE_RUNNING;
    } else {
        // A refused pause or continue goes back to the state before the pending one. The answer
        // stays here, so the final report carries result 0.
        s.current_state = pause ? SERVICE_RUNNING : SERVICE_PAUSED;
        ske_ReportError(pause ? "KWsm_UserControlCodes(Pause)" : "KWsm_UserControlCodes(Continue)",
                        static_cast<long>(result));
    }
}

}  // namespace

void ServiceCtrlHandler(unsigned long code) {
    SkeState& s = *ske_state();
    SkePlatform& p = ske_platform();
    // Raised before any work, and lowered by FinishHandler on both ways out of this function.
    s.in_handler = 1;
    ske_Printf(133, "[ske]:Control code = %lu\n", code);
    unsigned long result = 0;
    switch (code) {
        case 1:
        case 161:
        case 162:
            // A final report would replace the stop-pending checkpoint and wait hint with zeros,
            // hence the early return.
            Stop(code);
            FinishHandler();
            return;
        case 5:
            s.stop_requested = 1;
            p.SetNamedEventIfExists(u"PXL_TSP_SYSTEM_SHUTDOWN");
            p.SetNamedEventIfExists(u"HLINK_TSP_SYSTEM_SHUTDOWN");
            result = Forward(code);
            break;
        case 2:
        case 3:
            PauseOrContinue(code);
            break;
        case 4:
            break;
        case 128:
            result = Poll();
            break;
        case 129:
            ske_CloseConsole();
            result = Callback(code);
            if (result != 0) ske_ReportError("KWsm_UserControlCodes(DebugLevel)", static_cast<long>(result));
            s.debug_code = kSkeDebugOff;
            break;
        case 130:
        case 131:
        case 132:
        case 133:
            if (ske_OpenConsole()) {
                // Without a console neither the debug code nor the server's trace level changes,
                // and the result stays 0.
                s.debug_code = code;
                result = Callback(code);
                if (result != 0)
                    ske_ReportError("KWsm_UserControlCodes(DebugLevel)", static_cast<long>(result));
                ske_Printf(131, "[ske]:Debug level = %lu\n", code - kSkeDebugLevel0);
            }
            break;
        case 135:
            // The signed casts let "off" print as -1 (129 - 130) instead of wrapping around.
            ske_Printf(131, "[ske]:Debug=%ld:Priority=%lXh:State=%lu\n",
                       static_cast<long>(s.debug_code.load()) - static_cast<long>(kSkeDebugLevel0),
                       s.priority_class, s.current_state.load());
            result = Forward(code);
            break;
        case 147:
            if (int rc = p.TrimWorkingSet(); rc != 0) ske_ReportError("SetProcessWorkingSetSize", rc);
            break;
        case 160:
            s.stop_requested = 1;
            result = Forward(code);
            break;
        case 240:
            s.fail_next_poll = 1;
            break;
        // Test codes of the service manager for a hung service and a dying
        // server thread: not simulated, answered with the state only.
        case 241:
        case 242:
            break;
        case 250:
            SetProcessPriority(KWosa_kPriorityIdle);
            break;
        case 251:
            SetProcessPriority(KWosa_kPriorityNormal);
            break;
        case 252:
            SetProcessPriority(KWosa_kPriorityHigh);
            break;
        case 253:
            SetProcessPriority(KWosa_kPriorityRealtime);
            break;
        default:
            // Broadcasts go to ServiceStatusUpdate, not to the control-code callback. Their errors
            // are reported, but the result stays 0.
            if (code >= 200 && code <= 209) {
                char16_t message[KWsm_kBroadcastTextChars] = {};
                unsigned long status = 0;
                if (int rc = KWsm_CheckGorvelBroadcastMessage(s.service_name, code, message, &status);
                    rc != 0) {
                    ske_ReportError("KWsm_CheckGorvelBroadcastMessage", rc);
                } else if (int rc2 = p.ServiceStatusUpdate(status, message); rc2 != 0) {
                    ske_ReportError("KWsm_ServiceStatusUpdate", rc2);
                }
            } else {
                result = Forward(code);
            }
            break;
    }
    // Codes 1, 161 and 162 stored their reason in Stop. Code 163 has no case of its own and
    // arrives here through the default branch.
    if (code == 5 || code == 160 || code == 163) StoreReason(code, "KWsm_StoreReasonForGoingDown");
    ReportState(result, "KWsm_SetServiceStatus(ControlHandler)");
    FinishHandler();
}
