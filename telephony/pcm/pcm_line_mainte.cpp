// The PCM line's maintenance: putting a channel into or out of service, and
// logging it in or out at the switch by outpulsing its feature codes. Every
// step after LineMainte runs on the event thread in line state Maint, one
// maintenance record at a time on the line's single timer.
#include <string>

#include "telephony/call/call_services.h"
#include "telephony/code_texts.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/pcm/pcm_line.h"
#include "telephony/random.h"
#include "telephony/tone/tone_ss.h"
#include "telephony/trunk/trk_obj.h"

// The longest login text is a 34-character code, two commas, a 34-character number and "#": 34 + 2
// + 34 + 1 = 71. Changing the number length without this limit stops the build here, before
// LsMaintWaitDialToneEProc could turn a legitimate text away as too long.
static_assert(kKWtl_MaintLoginTextMax == 2 * kKWtl_CallDnChars + 3);
static_assert(kKWtl_MaintLoginTextMax <= kKWtl_MaxOutpulseDigits, "a login text fits one outpulse request");

namespace {

// Request id 0 means that nobody waits for an answer, so callers may pass a cleared
// mainte_request_ without checking it. Without provider hooks the reply is dropped silently.
void Reply(DWORD request_id, LONG rc) {
    if (request_id == 0) return;
    if (ProviderHooks* hooks = KWtl_GetProviderHooks()) hooks->AsyncReply(request_id, rc);
}

// An "enable" of 0 switches the line's tone detection off, and the other arguments are then 0 as
// well. A result other than 0 means that detection was not started.
DWORD Cptd(DWORD line_id, BYTE enable, WORD mask, DWORD ms) {
    return KWtl_GetCallServices().cptd(line_id, enable, mask, ms);
}

// Both buffers start zeroed, so without an address both codes come back empty, which the callers
// treat as "no code configured".
void Codes(CAddr* addr, std::string* login, std::string* logout) {
    char in[kKWtl_CallDnChars + 1] = {};
    char out[kKWtl_CallDnChars + 1] = {};
    if (addr) addr->GetFeatureAccessCodes(in, out);
    *login = in;
    *logout = out;
}

}  // namespace

void KWtl_CPcmLine::SetMainteState(DWORD value) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine SetMainteState: lineId=%u oldState=%u new=%u", line_id_,
               mainte_sub_state_, value);
    mainte_sub_state_ = value;
}

void KWtl_CPcmLine::SetMainteOpCode(DWORD value) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine SetMainteOpCode: lineId=%u opCode=%u", line_id_, value);
    mainte_op_ = value;
}

// Returns 0 on success. Records go in under the line id, the same key timer_remove uses, so a step
// that replaces a pending record has to remove it first. The resync steps carry their counter in
// w0 and the request id in w1.
DWORD KWtl_CPcmLine::MaintArm(DWORD code, DWORD w0, DWORD w1, DWORD ms) {
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = code;
    ev.pLine = this;
    KWtl_SetEventWord(ev, 0, w0);
    KWtl_SetEventWord(ev, 1, w1);
    return KWtl_GetCallServices().timer_submit(line_id_, ev, ms);
}

// The choice depends on mainte_op_, so SetMainteOpCode must run before this is called. One
// malformed code disables both: with a bad login code and a good logout code, taking the line out
// of service still gets an empty string and follows the path without a code.
std::string KWtl_CPcmLine::MaintCode(CAddr* addr) const {
    std::string login, logout;
    Codes(addr, &login, &logout);
    // A configured code that is no dial string counts as none, for both directions.
    if ((!login.empty() && !ValidAsciiDn(login.c_str())) ||
        (!logout.empty() && !ValidAsciiDn(logout.c_str())))
        return std::string();
    return mainte_op_ == kKWtl_MaintOpDisable ? logout : login;
}

// Logging out sends the bare code; logging in appends the number of the address. With code "12"
// and number "3456" the text is "12,,3456#". The length is not checked here;
// LsMaintWaitDialToneEProc compares it with kKWtl_MaintLoginTextMax before sending.
std::string KWtl_CPcmLine::MaintText(CAddr* addr) const {
    // A string of its own length: a long code and number are never cut.
    const std::string code = MaintCode(addr);
    if (mainte_op_ == kKWtl_MaintOpDisable) return code;
    std::string dn, agent;
    if (addr) addr->GetAddrDn(&dn, &agent);
    return code + ",," + dn + "#";
}

// Only checks and starts the operation, except when the line goes into service without a code,
// which finishes here. A returned error means that no reply follows; a returned request id means
// that the outcome is delivered through Reply.
LONG KWtl_CPcmLine::LineMainte(DRV_REQUESTID req, bool in_service) {
    const bool alarmed = Link()->IsAlarmed();
    KWtl_Trace(0, kKWtl_TrcFlow, 1,
               "KWtl_CPcmLine LineMainte: lineId=%u reqId=%u enable=%d alarm=%d lineState=%x", line_id_, req,
               in_service ? 1 : 0, alarmed ? 1 : 0, state_);
    // Idle, OutOfService and PreSeized lines get past this test. Refusing Maint keeps a second
    // request from overwriting mainte_request_ and the sub-state of one still running.
    if (alarmed || state_ == kKWtl_LsNil || state_ == kKWtl_LsCallP || state_ == kKWtl_LsMaint)
        return LINEERR_INVALLINESTATE;
    CAddr* addr = GetIdleAddr();
    if (!addr) return LINEERR_INUSE;
    const DWORD old_state = state_;
    const BYTE old_in_sv = GetLineRemoteInSv();
    // Undoes a start that failed before any event could carry it on. The old state and service
    // flag are captured before the first change below. Clearing mainte_request_ matters because
    // the caller already gets the error as the return value and must not get a second answer
    // later.
    const auto restore = [&] {
        SetLineState(old_state);
        if (GetLineRemoteInSv() != old_in_sv) SetLineRemoteInSv(old_in_sv);
        SetMainteState(kKWtl_MaintNone);
        SetMainteOpCode(kKWtl_MaintOpNone);
        mainte_request_ = 0;
    };
    seize_retries_ = 0;
    SetLineState(kKWtl_LsMaint);
    // Must precede MaintCode below, which picks the login or logout code from this value.
    SetMainteOpCode(in_service ? kKWtl_MaintOpEnable : kKWtl_MaintOpDisable);
    std::string login, logout;
    Codes(addr, &login, &logout);
    // A malformed code is only logged. The operation goes on, since MaintCode returns an empty
    // string for it and the branch without a code takes over.
    if ((!login.empty() && !ValidAsciiDn(login.c_str())) ||
        (!logout.empty() && !ValidAsciiDn(logout.c_str())))
        EventLog(4, kKWtl_EvError, kKWtl_EvIdBadFeatureCode, 0, nullptr,
                 "lineId=%u, loginCode=%.33s logoutCode=%.33s", line_id_, login.c_str(), logout.c_str());
    const std::string code = MaintCode(addr);
    if (code.empty()) {
        Cptd(line_id_, 0, 0, 0);
        // With nothing to send, going into service needs only the on-hook. The sub-state and
        // mainte_request_ are never set on this path, and the reply goes out before the request id
        // is returned.
        if (in_service) {
            SetLineState(kKWtl_LsIdle);
            SetLineRemoteInSv(1);
            if (Op(kKWtl_TrkOnHook) == 0) {
                SetMainteOpCode(kKWtl_MaintOpNone);
                Reply(req, 0);
                return static_cast<LONG>(req);
            }
            restore();
            return LINEERR_OPERATIONFAILED;
        }
        // Going out of service without a code still has to seize the channel. The busy event skips
        // the resync steps and leads straight to MaintSeizeAttempt; the seizure's acknowledgement
        // then completes the request in LsMaintSeizeChannelEProc.
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = kKWtl_EvMainteBusy;
        ev.pLine = this;
        // Stored first: the event thread may take the record before this returns.
        mainte_request_ = req;
        SetMainteState(kKWtl_MaintDelay);
        if (KWtl_GetCallServices().post(ev) == 0) return static_cast<LONG>(req);
        // Logged before restore(), which resets the sub-state the message prints.
        EventLog(5, kKWtl_EvWarning, kKWtl_EvIdMainteFailed, 0, nullptr,
                 "Fail to submit event. lineId=%u MainteState=%u(%s) event type=%u(%s)", line_id_,
                 mainte_sub_state_, KWtl_GetMainteStateText(mainte_sub_state_), kKWtl_EvMainteBusy,
                 KWtl_GetEventText(kKWtl_EvMainteBusy));
        restore();
        return LINEERR_OPERATIONFAILED;
    }
    // A code to send: bring the channel's signalling into a known state first.
    mainte_request_ = req;
    SetMainteState(kKWtl_MaintDelay);
    // An idle or off-hook channel is put on-hook, and a channel in any other condition off-hook.
    // This is only the first push: the resync event 250 ms later queries the channel again and
    // carries on from what it finds.
    const DWORD sig = Op(kKWtl_TrkIdleQuery);
    if (sig == kKWtl_RcChanIdle || sig == kKWtl_RcChanOffHook) {
        Op(kKWtl_TrkOnHook);
    } else {
        Op(kKWtl_TrkOffHook);
    }
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine LineMainte: Pre-Seize Request: lineId=%u enable=%d ss=%u",
               line_id_, in_service ? 1 : 0, sig);
    // Word 0 starts the step counter at 0, so the first resync event counts as step 1. The
    // sub-state and request id are stored above, before the event thread can take this record.
    if (MaintArm(kKWtl_EvMainteResync, 0, req, kKWtl_MaintStepMs) != 0) {
        Op(kKWtl_TrkSeize);
        EventLog(
            5, kKWtl_EvWarning, kKWtl_EvIdMainteFailed, 0, nullptr,
            "Fail to submit timer event for delayed maintenance operation. lineId=%u MainteOpCode=%u(%s)",
            line_id_, mainte_op_, KWtl_GetMainteOpText(mainte_op_));
        restore();
        return LINEERR_OPERATIONFAILED;
    }
    return static_cast<LONG>(req);
}

// Each sub-state accepts its own set of events, so the same event can mean different things: a
// far-end disconnect triggers another seizure attempt in Delay but fails the operation in the
// later sub-states. An unknown sub-state is logged, and *result stays as the caller set it.
void KWtl_CPcmLine::LsMaintEProc(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLine LsMaintEProc: lineId=%u Event=0x%x", line_id_, ev->event);
    switch (mainte_sub_state_) {
        case kKWtl_MaintDelay:
            LsMaintDelayStateEProc(result, ev);
            break;
        case kKWtl_MaintSeize:
            LsMaintSeizeChannelEProc(result, ev);
            break;
        case kKWtl_MaintDialTone:
            LsMaintWaitDialToneEProc(result, ev);
            break;
        case kKWtl_MaintOutpulse:
            LsMaintOpFinalEProc(result, ev);
            break;
        case kKWtl_MaintConfirm:
            LsMaintWaitConfirmEProc(result, ev);
            break;
        default:
            EventLog(7, kKWtl_EvInformation, kKWtl_EvIdBadLineState, 0, nullptr,
                     "KWtl_CPcmLine maintState=%u(%s) event=0x%x(%s)", mainte_sub_state_,
                     KWtl_GetMainteStateText(mainte_sub_state_), ev->event, KWtl_GetEventText(ev->event));
            break;
    }
}

// Handles the events whose treatment does not depend on the progress of the operation. Returns
// true when the event is dealt with and the calling handler must stop; "who" only labels the
// trace.
bool KWtl_CPcmLine::MaintCommonRows(const char* who, DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLine %s: lineId=%u OpCode=%u Event=0x%x", who, line_id_,
               mainte_op_, ev->event);
    switch (ev->event) {
        case kKWtl_EvTapiMakeConn:
            LineMakeConn(ev);
            *result = kKWtl_Consumed;
            return true;
        case kKWtl_EvTapiFreeConn:
            LineFreeConn(ev);
            *result = kKWtl_Consumed;
            return true;
        case kKWtl_EvTapiDealloc:
            if (auto* c = dynamic_cast<KWtl_CCall*>(ev->pCall)) {
                DeleteCall(c);
                // DeleteCall has destroyed the object, so the event must not keep pointing at it.
                ev->pCall = nullptr;
            }
            *result = kKWtl_Consumed;
            return true;
        default:
            return false;
    }
}

// Works in two stages. Resync events first drive the signalling until the channel reads idle and
// is seized; a random pause follows, and then MaintSeizeAttempt tries for the seizure that the
// operation really uses. The sub-state stays Delay until that attempt succeeds.
void KWtl_CPcmLine::LsMaintDelayStateEProc(DWORD* result, KWtl_Event* ev) {
    if (MaintCommonRows("LsMaintDelayStateEProc", result, ev)) return;
    switch (ev->event) {
        case kKWtl_EvMainteResync: {
            const DWORD step = KWtl_EventWord(*ev, 0) + 1;
            const DWORD req = KWtl_EventWord(*ev, 1);
            *result = kKWtl_Consumed;
            // The counter travels in word 0 of each record. Records carrying 0 to 49 give steps 1
            // to 50 and are worked on; the one carrying 50 gives step 51 and fails the operation,
            // so a channel that never settles cannot loop for ever.
            if (step > kKWtl_MaintMaxSteps) {
                MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3274, kKWtl_MaintSubErrNone);
                KWtl_Trace(0, kKWtl_TrcFailure, 1,
                           "LsMaintDelayStateEProc - Recovery Retries Exceeded: lineId=%u event=0x%x",
                           line_id_, ev->event);
                return;
            }
            // Each pass makes one move and then waits for the channel to follow. A seized channel
            // goes off-hook and is looked at again after 250 ms; an off-hook or undetermined one
            // goes on-hook and gets 2000 ms. Only an idle one is seized and leaves the loop
            // through the pre-seize event. A seized channel can thus pass through off-hook,
            // on-hook and idle in successive steps.
            const DWORD sig = Op(kKWtl_TrkIdleQuery);
            DWORD next = kKWtl_EvMainteResync;
            DWORD ms = kKWtl_MaintOnHookStepMs;
            const char* what = "UNDETERMINED -> on-hook";
            if (sig == kKWtl_RcChanIdle) {
                Op(kKWtl_TrkSeize);
                next = kKWtl_EvMaintePreSeize;
                ms = kKWtl_MaintStepMs;
                what = "IDLE -> seize";
            } else if (sig == kKWtl_RcChanSeize) {
                Op(kKWtl_TrkOffHook);
                ms = kKWtl_MaintStepMs;
                what = "SEIZED -> off-hook";
            } else {
                Op(kKWtl_TrkOnHook);
                if (sig == kKWtl_RcChanOffHook) what = "OFFHOOK -> on-hook";
            }
            KWtl_Trace(
                0, kKWtl_TrcEvent, 2,
                "KWtl_CPcmLine::LsMaintDelayStateEProc - RESYNC_SIGNALLING: lineId=%u lineState=0x%x - %s",
                line_id_, state_, what);
            if (MaintArm(next, step, req, ms) != 0) {
                MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3353, kKWtl_MaintSubErrNone);
                EventLog(
                    5, kKWtl_EvWarning, kKWtl_EvIdMainteFailed, 0, nullptr,
                    "Fail to submit timer event during maintenance signalling re-sync operation. lineId=%u "
                    "MainteOpCode=%u(%s)",
                    line_id_, mainte_op_, KWtl_GetMainteOpText(mainte_op_));
            }
            return;
        }
        case kKWtl_EvMaintePreSeize: {
            // The pause lies between 3 and 15 seconds in steps of one second, which spreads out
            // the seizures of lines that enter maintenance together. Word 1 keeps passing the
            // request id along.
            const DWORD delay =
                KWtl_RandomInRange(kKWtl_MaintDelayMinMs, kKWtl_MaintDelayMaxMs, kKWtl_MaintDelayStepMs);
            KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLine LsMaintDelayStateEProc: lineId=%u delay=%u",
                       line_id_, delay);
            MaintArm(kKWtl_EvMainteRts, 3, KWtl_EventWord(*ev, 1), delay);
            *result = kKWtl_Consumed;
            return;
        }
        // All three events mean "try to seize now". A far-end disconnect is also what brings the
        // next attempt after MaintSeizeAttempt has forced a busy channel on-hook.
        case kKWtl_EvMainteBusy:
        case kKWtl_EvMainteRts:
        case kKWtl_EvFarEndDisconnect:
            MaintSeizeAttempt(ev);
            *result = kKWtl_Consumed;
            return;
        // The resync stage seizes the channel too, so an acknowledgement arriving here is consumed
        // without effect. Only one received in sub-state Seize may move the operation forward.
        case kKWtl_EvSeize:
            *result = kKWtl_Consumed;
            return;
        // The wait armed by MaintSeizeAttempt ran out while the channel had not yet been found
        // idle, so no further event brought a successful attempt.
        case kKWtl_EvTimeoutSeizure:
            EventLog(5, kKWtl_EvWarning, kKWtl_EvIdMainteFailed, 0, nullptr,
                     "Failed to seize channel due to FED timeout. lineId=%u MainteOpCode=%u(%s)", line_id_,
                     mainte_op_, KWtl_GetMainteOpText(mainte_op_));
            MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3149, kKWtl_MaintSubErrNone);
            seize_retries_ = 0;
            *result = kKWtl_Consumed;
            return;
        default:
            KWtl_Trace(0, kKWtl_TrcEvent, 1,
                       "KWtl_CPcmLine LsMaintDelayStateEProc: lineId=%u Ignored event=0x%x", line_id_,
                       ev->event);
            return;
    }
}

// Makes one attempt on the channel. If it is idle it is seized and the sub-state moves to Seize;
// if it is busy it is forced on-hook and the sub-state stays Delay, waiting for a far-end
// disconnect or for the timeout. Any other answer to the query ends the operation.
void KWtl_CPcmLine::MaintSeizeAttempt(KWtl_Event* ev) {
    // Drops whatever record is still pending, such as a resync step overtaken by a far-end
    // disconnect, so that it cannot interfere with this attempt.
    KWtl_GetCallServices().timer_remove(line_id_);
    // Armed before the channel is touched, so that each outcome that goes on waiting has a
    // 10-second limit. Word 1 is 0 because the maintenance request is kept in mainte_request_ and
    // not in the record.
    if (MaintArm(kKWtl_EvTimeoutSeizure, kKWtl_SeizureWaitKind, 0, kKWtl_MaintSeizeWaitMs) != 0) {
        EventLog(7, kKWtl_EvInformation, kKWtl_EvIdMainteFailed, 0, nullptr,
                 "Failed submit timer event. lineId=%u MainteOpCode=%u(%s)", line_id_, mainte_op_,
                 KWtl_GetMainteOpText(mainte_op_));
        MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3127, kKWtl_MaintSubErrNone);
        seize_retries_ = 0;
        return;
    }
    // The old value is tested: attempts with 0 and 1 already taken go ahead, and the third, with 2
    // taken, fails. The log below then prints 3, the value after the increment.
    const DWORD taken = seize_retries_++;
    if (taken >= kKWtl_MaintMaxSeizeAttempts) {
        // MainteOperationNack does not stop the timer, so the timeout armed above is removed
        // first; otherwise it would arrive after the operation has ended.
        KWtl_GetCallServices().timer_remove(line_id_);
        EventLog(7, kKWtl_EvInformation, kKWtl_EvIdMainteFailed, 0, nullptr,
                 "Failed to seize channel (retries exceeded (%u)). lineId=%u MainteOpCode=%u(%s)",
                 seize_retries_, line_id_, mainte_op_, KWtl_GetMainteOpText(mainte_op_));
        MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3115, kKWtl_MaintSubErrNone);
        seize_retries_ = 0;
        return;
    }
    const DWORD sig = Op(kKWtl_TrkIdleQuery);
    if (sig == kKWtl_RcChanIdle) {
        const DWORD rc = Op(kKWtl_TrkSeize);
        // On success the timeout stays armed on purpose: it now limits the wait for the switch's
        // acknowledgement in sub-state Seize.
        if (rc == 0) {
            SetMainteState(kKWtl_MaintSeize);
        } else {
            KWtl_GetCallServices().timer_remove(line_id_);
            EventLog(7, kKWtl_EvInformation, kKWtl_EvIdMainteFailed, 0, nullptr,
                     "Failed to seize channel. lineId=%u, MainteOpCode=%u(%s), ErrorCode=%u(%s)", line_id_,
                     mainte_op_, KWtl_GetMainteOpText(mainte_op_), rc, KWtl_GetRcText(rc));
            MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3049, kKWtl_MaintSubErrNone);
        }
        seize_retries_ = 0;
    } else if (sig == kKWtl_RcChanOffHook || sig == kKWtl_RcChanUndetermined) {
        Op(kKWtl_TrkOnHook);
        KWtl_Trace(
            0, kKWtl_TrcEvent, 1,
            "KWtl_CPcmLine LsMaintDelayStateEProc: lineId=%u OpCode=%u Event=0x%x, ss=%u = Off-Hook, Force "
            "On-Hook (%u X)",
            line_id_, mainte_op_, ev->event, sig, seize_retries_);
    } else if (sig == kKWtl_RcChanSeize) {
        // A seized channel is taken off-hook and straight back on-hook, whereas the off-hook and
        // undetermined cases above need only the on-hook.
        Op(kKWtl_TrkOffHook);
        KWtl_Trace(0, kKWtl_TrcEvent, 1,
                   "KWtl_CPcmLine LsMaintDelayStateEProc: lineId=%u OpCode=%u Event=0x%x, ss=%u = Seize, "
                   "Force On-Hook "
                   "(%u X)",
                   line_id_, mainte_op_, ev->event, sig, seize_retries_);
        Op(kKWtl_TrkOnHook);
    } else {
        KWtl_GetCallServices().timer_remove(line_id_);
        EventLog(7, kKWtl_EvInformation, kKWtl_EvIdMainteFailed, 0, nullptr,
                 "Failed to determine signalling state. lineId=%u, MainteOpCode=%u(%s), ErrorCode=%u(%s)",
                 line_id_, mainte_op_, KWtl_GetMainteOpText(mainte_op_), sig, KWtl_GetRcText(sig));
        MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3101, kKWtl_MaintSubErrNone);
        seize_retries_ = 0;
    }
}

// Waits for the switch to acknowledge the seizure. Without a code that completes the operation;
// with one, dial tone is awaited next.
void KWtl_CPcmLine::LsMaintSeizeChannelEProc(DWORD* result, KWtl_Event* ev) {
    if (MaintCommonRows("LsMaintSeizeChannelEProc", result, ev)) return;
    switch (ev->event) {
        case kKWtl_EvSeize: {
            KWtl_GetCallServices().timer_remove(line_id_);
            *result = kKWtl_Consumed;
            CAddr* addr = GetIdleAddr();
            // The codes are read again here and not remembered from LineMainte. If there is no
            // address, the step goes on to the tone detection, and LsMaintWaitDialToneEProc
            // refuses the operation there.
            if (addr && MaintCode(addr).empty()) {
                if (mainte_op_ == kKWtl_MaintOpDisable) {
                    // No on-hook is sent, so the channel remains seized while the line is out of
                    // service.
                    SetLineState(kKWtl_LsOutOfService);
                    SetLineRemoteInSv(0);
                } else {
                    SetLineState(kKWtl_LsIdle);
                    SetLineRemoteInSv(1);
                }
                SetMainteOpCode(kKWtl_MaintOpNone);
                SetMainteState(kKWtl_MaintNone);
                const DWORD req = mainte_request_;
                mainte_request_ = 0;
                Reply(req, 0);
                return;
            }
            // The detection gets 7500 ms, and its result arrives as the tone event that
            // LsMaintWaitDialToneEProc evaluates.
            if (Cptd(line_id_, 1, kKWtl_MaskDialAndErrorTone, kKWtl_MaintDialToneMs) == 0) {
                SetMainteState(kKWtl_MaintDialTone);
            } else {
                MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3701, kKWtl_MaintSubErrNone);
            }
            return;
        }
        case kKWtl_EvFarEndDisconnect:
            KWtl_Trace(0, kKWtl_TrcEvent, 1,
                       "KWtl_CPcmLine LsMaintSeizeChannelEProc: lineId=%u FED event=0x%x", line_id_,
                       ev->event);
            MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3742, kKWtl_MaintSubErrNone);
            return;
        case kKWtl_EvTimeoutSeizure:
            EventLog(5, kKWtl_EvWarning, kKWtl_EvIdMainteFailed, 0, nullptr,
                     "Failed to seize channel due to timeout. lineId=%u MainteOpCode=%u(%s)", line_id_,
                     mainte_op_, KWtl_GetMainteOpText(mainte_op_));
            MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3627, kKWtl_MaintSubErrNone);
            *result = kKWtl_Consumed;
            return;
        default:
            KWtl_Trace(0, kKWtl_TrcEvent, 1,
                       "KWtl_CPcmLine LsMaintSeizeChannelEProc: lineId=%u Ignored event=0x%x", line_id_,
                       ev->event);
            return;
    }
}

void KWtl_CPcmLine::LsMaintWaitDialToneEProc(DWORD* result, KWtl_Event* ev) {
    if (MaintCommonRows("LsMaintWaitDialToneEProc", result, ev)) return;
    switch (ev->event) {
        case kKWtl_EvCptd: {
            *result = kKWtl_Consumed;
            const BYTE cls = ev->data[0];
            CAddr* addr = GetIdleAddr();
            // Class 3 is the only result taken as dial tone. Any other class, a missing address, a
            // text above 71 characters or a refused outpulse request all end in the nack below,
            // with the class as its sub-error.
            if (cls == 3 && addr) {
                const std::string text = MaintText(addr);
                if (text.size() <= kKWtl_MaintLoginTextMax &&
                    KWtl_GetCallServices().outpulse(line_id_, 1, text.c_str()) == 0) {
                    SetMainteState(kKWtl_MaintOutpulse);
                    return;
                }
            }
            MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 4047, cls);
            return;
        }
        case kKWtl_EvFarEndDisconnect:
            KWtl_Trace(0, kKWtl_TrcEvent, 1,
                       "KWtl_CPcmLine LsMaintWaitDialToneEProc: lineId=%u FED event=0x%x", line_id_,
                       ev->event);
            MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 4081, kKWtl_MaintSubErrNone);
            return;
        default:
            KWtl_Trace(0, kKWtl_TrcEvent, 1,
                       "KWtl_CPcmLine LsMaintWaitDialToneEProc: lineId=%u Ignored event=0x%x", line_id_,
                       ev->event);
            return;
    }
}

void KWtl_CPcmLine::LsMaintOpFinalEProc(DWORD* result, KWtl_Event* ev) {
    if (MaintCommonRows("LsMaintOpFinalEProc", result, ev)) return;
    switch (ev->event) {
        case kKWtl_EvOutpulseDone: {
            *result = kKWtl_Consumed;
            const BYTE rc = ev->data[0];
            // The confirmation detection starts only if the digits went out with result 0, because
            // && skips Cptd otherwise. The sub-error is the outpulse result, so a 0 there means
            // that the detection itself could not be started.
            if (rc == 0 && Cptd(line_id_, 1, kKWtl_MaskMaintConfirm, kKWtl_MaintConfirmMs) == 0) {
                SetMainteState(kKWtl_MaintConfirm);
                return;
            }
            MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3483, rc);
            return;
        }
        case kKWtl_EvFarEndDisconnect:
            KWtl_Trace(0, kKWtl_TrcEvent, 1, "KWtl_CPcmLine LsMaintOpFinalEProc: lineId=%u FED event=0x%x",
                       line_id_, ev->event);
            MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3517, kKWtl_MaintSubErrNone);
            return;
        // Unlike the earlier sub-states, which ignore events they do not know, this one ends the
        // operation on them. *result is left as the caller set it.
        default:
            MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3527, kKWtl_MaintSubErrNone);
            KWtl_Trace(0, kKWtl_TrcEvent, 1,
                       "KWtl_CPcmLine LsMaintOpFinalEProc: lineId=%u Ignored event=0x%x", line_id_,
                       ev->event);
            return;
    }
}

// Decides by the tone heard after the code whether the switch took it. The decision is lenient:
// some results that are not the expected tone still count as success.
void KWtl_CPcmLine::LsMaintWaitConfirmEProc(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLine LsMaintWaitConfirmEProc: lineId=%u OpCode=%u Event=0x%x",
               line_id_, mainte_op_, ev->event);
    switch (ev->event) {
        case kKWtl_EvTapiMakeConn:
            LineMakeConn(ev);
            *result = kKWtl_Consumed;
            return;
        case kKWtl_EvTapiFreeConn:
            LineFreeConn(ev);
            *result = kKWtl_Consumed;
            return;
        case kKWtl_EvCptd: {
            *result = kKWtl_Consumed;
            const BYTE cls = ev->data[0];
            const BYTE mode = ev->data[1];
            KWtl_Trace(0, kKWtl_TrcEvent, 1,
                       "KWtl_CPcmLine LsMaintWaitConfirmEProc: lineId=%u, signalId=0x%x, signalMode=0x%x",
                       line_id_, cls, mode);
            // Classes 0 and 8 succeed without an entry in the event log. Voice (2) and busy tone
            // (4) also succeed but leave a warning, and any other class fails with that class as
            // the sub-error.
            if (cls == 0 || cls == 8) {
                MainteOperationAck();
            } else if (cls == 2 || cls == 4) {
                EventLog(5, kKWtl_EvWarning, kKWtl_EvIdMainteConfirm, 0, nullptr,
                         "LsMaintWaitConfirmEProc: Looking For Confirmation Tone (%s). lineId=%u, "
                         "MainteOpCode=%u(%s), signalId=0x%x(%s), signalMode=0x%x(%s)",
                         cls == 2 ? "Voice Detected" : "Busy Tone Detected", line_id_, mainte_op_,
                         KWtl_GetMainteOpText(mainte_op_), cls, KWtl_GetCptdSignalText(cls), mode,
                         KWtl_GetCptdModeText(mode));
                MainteOperationAck();
            } else {
                EventLog(5, kKWtl_EvWarning, kKWtl_EvIdMainteConfirm, 0, nullptr,
                         "LsMaintWaitConfirmEProc Failed. lineId=%u, MainteOpCode=%u(%s), signalId=0x%x(%s), "
                         "signalMode=0x%x(%s)",
                         line_id_, mainte_op_, KWtl_GetMainteOpText(mainte_op_), cls,
                         KWtl_GetCptdSignalText(cls), mode, KWtl_GetCptdModeText(mode));
                MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3893, cls);
            }
            return;
        }
        // A far-end disconnect has no case of its own in this sub-state and ends the operation
        // here too.
        default:
            MainteOperationNack(ev, LINEERR_OPERATIONFAILED, 3908, kKWtl_MaintSubErrNone);
            KWtl_Trace(0, kKWtl_TrcEvent, 1,
                       "KWtl_CPcmLine LsMaintWaitConfirmEProc: lineId=%u Unexpected event=0x%x", line_id_,
                       ev->event);
            return;
    }
}

// Ends a successful operation that sent a code. The channel goes on-hook in both directions, so a
// line logged out this way does not hold its channel seized, in contrast to a failed operation.
void KWtl_CPcmLine::MainteOperationAck() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine MainteOperationAck: lineId=%u", line_id_);
    Op(kKWtl_TrkOnHook);
    Cptd(line_id_, 0, 0, 0);
    if (mainte_op_ == kKWtl_MaintOpEnable) {
        SetLineState(kKWtl_LsIdle);
        SetLineRemoteInSv(1);
    } else {
        SetLineState(kKWtl_LsOutOfService);
        SetLineRemoteInSv(0);
    }
    SetMainteOpCode(kKWtl_MaintOpNone);
    SetMainteState(kKWtl_MaintNone);
    // The id is taken out and cleared before the reply, so one request cannot be answered twice.
    // The reply comes last, when the line has left Maint, so a LineMainte issued in response is
    // not refused for its state.
    const DWORD req = mainte_request_;
    mainte_request_ = 0;
    Reply(req, 0);
}

// Ends a failed operation. The line goes out of service whatever the operation was: an idle line
// whose login fails does not return to Idle, unlike after restore() in LineMainte. Each caller
// passes a different "source", so the log shows which step gave up; the sub-error appears only in
// the trace.
void KWtl_CPcmLine::MainteOperationNack(KWtl_Event* ev, LONG tapi_error, DWORD source, DWORD sub_error) {
    KWtl_Trace(0, kKWtl_TrcFailure, 1,
               "KWtl_CPcmLine MainteOperationNack: lineId=%u event=0x%x src=%u, subErr=0x%x", line_id_,
               ev->event, source, sub_error);
    // Must come before the resets below, since it prints the operation and sub-state that they
    // clear.
    EventLog(
        6, kKWtl_EvInformation, kKWtl_EvIdMainteFailed, 0, nullptr,
        "Mainte Failed: lineId=%u Operation=%u(%s) Substate=%u(%s) Event=0x%x(%s) Source=%u tapiError=0x%08X",
        line_id_, mainte_op_, KWtl_GetMainteOpText(mainte_op_), mainte_sub_state_,
        KWtl_GetMainteStateText(mainte_sub_state_), ev->event, KWtl_GetEventText(ev->event), source & 0xFFFF,
        static_cast<unsigned>(tapi_error));
    // The on-hook drops the seizure or call attempt in progress. The new seizure must follow it:
    // in the opposite order the on-hook would release the channel again.
    Op(kKWtl_TrkOnHook);
    Cptd(line_id_, 0, 0, 0);
    SetLineState(kKWtl_LsOutOfService);
    SetLineRemoteInSv(0);
    Op(kKWtl_TrkSeize);  // the switch sees the channel busy
    const DWORD req = mainte_request_;
    mainte_request_ = 0;
    SetMainteOpCode(kKWtl_MaintOpNone);
    SetMainteState(kKWtl_MaintNone);
    Reply(req, tapi_error);
}
