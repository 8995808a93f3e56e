// The call's state handlers: EventProcessor picks one by call state; each
// returns the dispatch result of the record it was offered.
#include <cstring>
#include <string>

#include "telephony/call/call.h"
#include "telephony/call/call_services.h"
#include "telephony/code_texts.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/link/link.h"
#include "telephony/tone/tone_ss.h"
#include "telephony/trunk/trk_obj.h"

namespace {

unsigned long H(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p));
}

void Reply(DWORD request_id, LONG rc) {
    if (ProviderHooks* hooks = KWtl_GetProviderHooks()) hooks->AsyncReply(request_id, rc);
}

// The link of "line" has an SMDI link, so ringing waits for call information.
bool HasSmdi(KWtl_CLine* line) {
    // The cast gives null for a missing link or one of another class; ringing is then offered at
    // once.
    auto* link = dynamic_cast<KWtl_CLink*>(line->link());
    return link && link->GetSmdi();
}

}  // namespace

// The state on entry selects the handler, even if that handler changes it. *result comes in as the
// answer for records that nobody takes: handlers hand it back unchanged for events they do not
// know, and an unknown state leaves it as it is.
void KWtl_CCall::EventProcessor(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall EventProcessor: lineId=%u hCall=0x%lx event=0x%x", LineId(),
               H(this), ev->event);
    DWORD r = *result;
    switch (state_) {
        case LINECALLSTATE_IDLE:
            r = CsIdleEProc(ev, r);
            break;
        case LINECALLSTATE_OFFERING:
            r = CsOfferingEProc(ev, r);
            break;
        case LINECALLSTATE_DIALTONE:
            r = CsDialToneEProc(ev, r);
            break;
        case LINECALLSTATE_DIALING:
            r = CsDialingEProc(ev, r);
            break;
        case LINECALLSTATE_PROCEEDING:
            r = CsProceedingEProc(ev, r, false);
            break;
        case LINECALLSTATE_RINGBACK:
            r = CsProceedingEProc(ev, r, true);
            break;
        case LINECALLSTATE_BUSY:
        case LINECALLSTATE_SPECIALINFO:
        case LINECALLSTATE_UNKNOWN:
            r = CsErrorToneEProc(ev, r);
            break;
        case LINECALLSTATE_CONNECTED:
            r = CsConnectedEProc(ev, r);
            break;
        case LINECALLSTATE_ONHOLDPENDTRANSFER:
            r = CsOnHoldPendTransferEProc(ev, r);
            break;
        case LINECALLSTATE_CONFERENCED:
            r = CsConferencedEProc(ev, r);
            break;
        case LINECALLSTATE_DISCONNECTED:
            r = CsDisconnectedEProc(ev, r);
            break;
        default:
            LogUnknownEvent(ev->event);
            break;
    }
    *result = r;
}

// Returns true with *result untouched for the line's own records. A deallocation is taken only
// outside idle: an idle call has nothing to drop, and CsIdleEProc must also end its ring wait.
bool KWtl_CCall::CommonRules(KWtl_Event* ev, DWORD* result) {
    if (ev->event == kKWtl_EvTapiMakeConn || ev->event == kKWtl_EvTapiFreeConn) return true;  // the line's
    if (ev->event == kKWtl_EvTapiDealloc && state_ != LINECALLSTATE_IDLE) {
        // Drop, then deallocate.
        KWtl_Event drop = KWtl_EventTemplate();
        drop.event = kKWtl_EvTapiDrop;
        drop.pLine = line_;
        drop.pCall = this;
        // No TAPI request stands behind this drop, hence request id 0.
        KWtl_SetEventWord(drop, 0, 0);
        KWtl_SetEventWord(drop, 1, 0);  // the partner is the call's own field
        // The channel is released while the call still exists. The outcome is ignored, so the
        // deallocation goes ahead even if the channel refuses to go on-hook.
        ProcessServerDisconnect(&drop);
        *result = ProcessDeallocCall(ev);
        return true;
    }
    return false;
}

// Joins ringing and SMDI call information, which may come in either order. Say ringing comes
// first: the timer is armed and ring_timer_ becomes 1; the call information then finds 1, ends the
// wait and offers the call with its numbers. In the other order ring_timer_ is 2 until ringing
// arrives. If the second half does not come within 12000 ms, the timeout offers the call with what
// is known. The same handler also starts outgoing and consultation calls, which are idle until
// dial tone.
DWORD KWtl_CCall::CsIdleEProc(KWtl_Event* ev, DWORD result) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall CsIdleEProc: lineId=%u hCall=0x%lx event=0x%x", LineId(), H(this),
               ev->event);
    if (CommonRules(ev, &result)) return result;
    switch (ev->event) {
        case kKWtl_EvRinging:
            if (!HasSmdi(line_)) {
                Offer();
            } else if (ring_timer_ == kKWtl_RingNoWait) {
                // When the timer cannot be armed the call is offered straight away, without
                // numbers, rather than left waiting with nothing to end the wait.
                if (ArmCallInfoWait(kKWtl_RingWaitsForPci))
                    ring_timer_ = kKWtl_RingWaitsForPci;
                else
                    Offer();
            } else if (ring_timer_ == kKWtl_PciWaitsForRing) {
                // The wait ends before the offer, so its timeout does not find a matching
                // ring_timer_ later.
                ClearRingWait();
                Offer();
            } else if (ring_timer_ != kKWtl_RingWaitsForPci) {
                // Reached only with a value other than the three ring timer states; the call is
                // still offered so that it is not lost.
                KWtl_Trace(0, kKWtl_TrcFailure, 1,
                           "CCallUnknown Timer: lineId=%u hCall=0x%lx timer=%u event=0x%x", LineId(), H(this),
                           ring_timer_, ev->event);
                ring_timer_ = kKWtl_RingNoWait;
                Offer();
            }
            // Ringing repeated during the wait for call information takes none of the branches:
            // the timer is not restarted, so the wait is counted from the first ring.
            return kKWtl_Consumed;
        case kKWtl_EvSmdiCallInfo:
            // Saved before any branch can offer the call, because Offer reports the numbers and
            // reason from the fields.
            SavePciInfo(*ev);
            if (ring_timer_ == kKWtl_RingNoWait || ring_timer_ == kKWtl_PciWaitsForRing) {
                // A repeated call information restarts the wait.
                if (ArmCallInfoWait(kKWtl_PciWaitsForRing))
                    ring_timer_ = kKWtl_PciWaitsForRing;
                else
                    Offer();
            } else if (ring_timer_ == kKWtl_RingWaitsForPci) {
                ClearRingWait();
                Offer();
            } else {
                KWtl_Trace(0, kKWtl_TrcFailure, 1,
                           "CCallUnknown Timer: lineId=%u hCall=0x%lx timer=%u event=0x%x", LineId(), H(this),
                           ring_timer_, ev->event);
                ring_timer_ = kKWtl_RingNoWait;
                Offer();
            }
            return kKWtl_Consumed;
        case kKWtl_EvTimeoutCallInfo: {
            // A timeout may already be under way when its wait is ended. It then carries kind 1,
            // say, while ring_timer_ is 0, matches neither test and is handed back with the
            // incoming result.
            const DWORD kind = KWtl_EventWord(*ev, 0);
            const bool ring_alone = ring_timer_ == kKWtl_RingWaitsForPci && kind == kKWtl_RingWaitsForPci;
            const bool pci_alone = ring_timer_ == kKWtl_PciWaitsForRing && kind == kKWtl_PciWaitsForRing;
            if (!ring_alone && !pci_alone) return result;
            EventLog(6, kKWtl_EvInformation, ring_alone ? kKWtl_EvIdRingNoPci : kKWtl_EvIdPciNoRing, 0,
                     nullptr, "lineId=%u hCall=0x%lx msgDesk=%u termNum=%u", LineId(), H(this),
                     line_->GetMsgDesk(), line_->GetTermNum());
            Offer();
            // Set directly and not through ClearRingWait: the timer has expired, so there is
            // nothing to remove.
            ring_timer_ = kKWtl_RingNoWait;
            // Call information without ringing: a channel that is idle means the caller has gone.
            if (pci_alone && Op(kKWtl_TrkIdleTest) == 0) {
                KWtl_Event fed = KWtl_EventTemplate();
                fed.event = kKWtl_EvFarEndDisconnect;
                fed.pLine = ev->pLine;
                fed.pLink = ev->pLink;
                fed.pCall = ev->pCall;
                // Posted, not handled here, so that the disconnect is processed as a record of its
                // own, after this one, by the handler of the offering state.
                KWtl_GetCallServices().post(fed);
            }
            return kKWtl_Consumed;
        }
        case kKWtl_EvTapiMakeCall:
            return OutgoingSetup(ev);
        case kKWtl_EvCptd:
            return DialToneWait(ev, result);
        case kKWtl_EvTapiDrop:
            // Without this the timeout could still offer a call that TAPI has dropped.
            ClearRingWait();
            return ProcessServerDisconnect(ev);
        case kKWtl_EvTapiDealloc:
            // The armed timer's record points to this call, so it has to be removed before the
            // line deletes the call.
            ClearRingWait();
            return ProcessDeallocCall(ev);
        case kKWtl_EvFarEndDisconnect:
            ClearRingWait();
            // This request marks a consultation call still waiting for dial tone. As in
            // DialToneWait, losing it does not fail the transfer set-up, so the reply is 0. The
            // pointer stays good across ProcessFarEndDisconnect, which looks at the request list
            // but removes nothing.
            if (CRequest* r = RequestRetrieve(kKWtl_EvTapiSetupTransfer)) {
                ProcessFarEndDisconnect(ev);
                r->Reply(0);
                RequestDetach(r);
            }
            return kKWtl_OfferAgain;
        case kKWtl_EvSeize:
            return kKWtl_OfferAgain;
        case kKWtl_EvFlashDone:
            // The flash that put the first call on hold is done, so dial tone for the consultation
            // call is due. Mask 0x0004 is bit 2, that is class 3, the one DialToneWait accepts. On
            // success the set-up request stays open until the tone result; on failure it is
            // answered here.
            if (Cptd(1, kKWtl_MaskDialTone, kKWtl_HookFlashToneWaitMs) != 0)
                CompleteRequest(kKWtl_EvTapiSetupTransfer, LINEERR_OPERATIONFAILED);
            return kKWtl_Consumed;
        default:
            LogUnknownEvent(ev->event);
            return result;
    }
}

// Arms tone detection, takes the channel and leaves the request open; DialToneWait finishes the
// job when the tone result arrives. A call that was not created as outbound is refused before
// anything is touched.
DWORD KWtl_CCall::OutgoingSetup(KWtl_Event* ev) {
    const DWORD req = KWtl_EventWord(*ev, 0);
    if (origin_ != LINECALLORIGIN_OUTBOUND) {
        EventLog(7, kKWtl_EvInformation, kKWtl_EvIdUnexpected, 0, nullptr,
                 "CCall CsIdleEProc: Unexpected Outgoing Request. lineId=%u hCall=0x%lx origin=0x%x",
                 LineId(), H(this), origin_);
        LogUnknownEvent(ev->event);
        return kKWtl_Consumed;
    }
    // Detection is on before the channel is seized, so a dial tone that follows at once is not
    // missed. Mask 0x0024 has bits 2 and 5, that is classes 3 and 6.
    bool ok = Cptd(1, kKWtl_MaskDialAndErrorTone, kKWtl_DialToneWaitMs) == 0;
    if (ok) {
        const DWORD sig = Op(kKWtl_TrkIdleQuery);
        // An idle channel has to be seized; one that is already off-hook needs nothing more.
        // Another state means that the channel cannot be used, and the set-up fails.
        if (sig == kKWtl_RcChanIdle) {
            ok = Op(kKWtl_TrkSeize) == 0;
        } else if (sig != kKWtl_RcChanOffHook) {
            KWtl_Trace(0, kKWtl_TrcFailure, 1,
                       "CCall CsIdleEProc: Invalid Line Signalling State - lineId=%u hCall=0x%lx event=0x%x "
                       "sigState=0x%x",
                       LineId(), H(this), ev->event, sig);
            ok = false;
        }
        // Takes back the detection armed above. It sits inside the outer test because there is
        // nothing to undo when arming itself failed.
        if (!ok) Cptd(0, 0, kKWtl_DialToneWaitMs);
    }
    if (ok) {
        // TAPI's request stays open until the tone result.
        RequestAttach(std::make_unique<CRequest>(req, kKWtl_EvTapiMakeCall));
        return kKWtl_Consumed;
    }
    // The record is turned into a failure notice and offered again, so those who see it next learn
    // that the call did not come about. No request was attached, hence the direct reply.
    ev->event = kKWtl_EvMakeCallFailed;
    Reply(req, LINEERR_OPERATIONFAILED);
    return kKWtl_OfferAgain;
}

// Takes the tone result for an outgoing or consultation call. Without either request nobody is
// waiting for a tone, and the record is handed back. On each path below, the request found here is
// answered once and then deleted by RequestDetach.
DWORD KWtl_CCall::DialToneWait(KWtl_Event* ev, DWORD result) {
    CRequest* r = RequestRetrieve({kKWtl_EvTapiMakeCall, kKWtl_EvTapiSetupTransfer});
    if (!r) return result;
    const BYTE cls = ev->data[0];
    const BYTE mode = ev->data[1];
    KWtl_Trace(0, kKWtl_TrcEvent, 2,
               "CCall CsIdleEProc: lineId=%u hCall=0x%lx pRequest=0x%lx RequestEvent=0x%x", LineId(), H(this),
               H(r), r->eventCode);
    bool failed = false;
    // Class 3 is the only good outcome; any other class, a failed detection included, counts as no
    // dial tone.
    if (cls == 3) {
        SetCallState(LINECALLSTATE_DIALTONE, 0);
        if (called_dn_[0]) {
            // A called number of 555 is sent as 555#.
            const std::string digits = std::string(called_dn_) + "#";
            if (KWtl_GetCallServices().outpulse(LineId(), 1, digits.c_str()) == 0) {
                r->Reply(0);
                RequestDetach(r);
                // Sent past SetCallState, which would suppress it: the state is already dial tone,
                // and only the media mode differs. It has to precede the change to dialing.
                line_->SendCallState(ht_call_, LINECALLSTATE_DIALTONE, 0, LINEMEDIAMODE_INTERACTIVEVOICE);
                SetCallState(LINECALLSTATE_DIALING, 0);
            } else {
                failed = true;
            }
        } else {
            // Without a number the set-up ends here with success. The call stays in the dial tone
            // state, where CsDialToneEProc waits for a dial record.
            r->Reply(0);
            RequestDetach(r);
            line_->SendCallState(ht_call_, LINECALLSTATE_DIALTONE, 0, LINEMEDIAMODE_INTERACTIVEVOICE);
        }
    } else {
        EventLog(5, kKWtl_EvWarning, kKWtl_EvIdNoDialTone, 0, nullptr,
                 "CsIdleEProc: Unexpected Cptd during OutCall (No Dialtone). lineId=%u hCall=0x%lx "
                 "signal=0x%x(%s) "
                 "mode=0x%x(%s)",
                 LineId(), H(this), cls, KWtl_GetCptdSignalText(cls), mode, KWtl_GetCptdModeText(mode));
        failed = true;
    }
    if (!failed) return kKWtl_Consumed;
    LONG rc = LINEERR_OPERATIONFAILED;
    DWORD out = kKWtl_Consumed;
    // The code is read while the request still exists, since it decides the outcome: a failed
    // outgoing call gives back the channel and is passed on as a failure, while a consultation
    // call keeps the channel it shares with the held call.
    if (r->eventCode == kKWtl_EvTapiMakeCall) {
        ev->event = kKWtl_EvMakeCallFailed;
        out = kKWtl_OfferAgain;
        Op(kKWtl_TrkOnHook);
        Cptd(0, 0, kKWtl_DialToneWaitMs);
    } else {
        // A consultation call without dial tone does not fail the transfer set-up.
        SetCallState(LINECALLSTATE_UNKNOWN, 0);
        rc = 0;
    }
    // Answered after the channel and the state are settled, so TAPI does not hear the result ahead
    // of the clean-up.
    r->Reply(rc);
    RequestDetach(r);
    return out;
}

// The call has been announced but the channel is still on-hook. Answering takes it off-hook;
// further ringing changes nothing.
DWORD KWtl_CCall::CsOfferingEProc(KWtl_Event* ev, DWORD result) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall CsOfferingEProc: lineId=%u hCall=0x%lx event=0x%x", LineId(),
               H(this), ev->event);
    if (CommonRules(ev, &result)) return result;
    switch (ev->event) {
        case kKWtl_EvRinging:
            return kKWtl_Consumed;
        case kKWtl_EvSmdiCallInfo:
            return ProcessSmdiPci(ev);
        case kKWtl_EvTapiAnswer: {
            LONG rc = LINEERR_OPERATIONFAILED;
            if (Op(kKWtl_TrkOffHook) == 0) {
                SetCallState(LINECALLSTATE_CONNECTED, 0);
                rc = 0;
            }
            // Success and failure alike are answered after 400 ms. When the off-hook failed the
            // call is still offering and can be answered again.
            line_->DelayedAsyncReply(this, KWtl_EventWord(*ev, 0), rc, kKWtl_AnswerReplyDelayMs);
            return kKWtl_Consumed;
        }
        case kKWtl_EvFarEndDisconnect:
            return ProcessFarEndDisconnect(ev);
        case kKWtl_EvTapiDrop:
            // The channel was never taken: going idle is all a drop needs.
            SetCallState(LINECALLSTATE_IDLE, 0);
            // Called after the change to idle on purpose: for a call without a partner it now only
            // sends the reply of 0 and does not operate the trunk. Its result is dropped, so the
            // record ends here.
            ProcessServerDisconnect(ev);
            return kKWtl_Consumed;
        default:
            LogUnknownEvent(ev->event);
            return result;
    }
}

// Reached when there was no number to send at set-up, or while a tone result is still to be acted
// on.
DWORD KWtl_CCall::CsDialToneEProc(KWtl_Event* ev, DWORD result) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall CsDialToneEProc: lineId=%u hCall=0x%lx event=0x%x", LineId(),
               H(this), ev->event);
    if (CommonRules(ev, &result)) return result;
    switch (ev->event) {
        case kKWtl_EvCptd:
            return ProcessCptd(ev);
        case kKWtl_EvTapiDrop:
            return ProcessServerDisconnect(ev);
        // The number is read from the call, not from the record. An empty number or a refused
        // outpulse is answered with an error and leaves the state alone, so another dial can
        // follow. The reply goes out directly; no request is attached.
        case kKWtl_EvTapiDial: {
            LONG rc = LINEERR_OPERATIONFAILED;
            if (called_dn_[0]) {
                const std::string digits = std::string(called_dn_) + "#";
                if (KWtl_GetCallServices().outpulse(LineId(), 1, digits.c_str()) == 0) {
                    rc = 0;
                    SetCallState(LINECALLSTATE_DIALING, 0);
                }
            }
            Reply(KWtl_EventWord(*ev, 0), rc);
            return kKWtl_Consumed;
        }
        case kKWtl_EvSeize:
            return kKWtl_OfferAgain;
        case kKWtl_EvFlashDone:
            return kKWtl_Consumed;
        default:
            LogUnknownEvent(ev->event);
            return result;
    }
}

// Waits for the digits to go out, then turns on detection for the progress of the call.
DWORD KWtl_CCall::CsDialingEProc(KWtl_Event* ev, DWORD result) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall CsDialingEProc: lineId=%u hCall=0x%lx event=0x%x", LineId(),
               H(this), ev->event);
    if (CommonRules(ev, &result)) return result;
    switch (ev->event) {
        case kKWtl_EvOutpulseDone:
            // Data byte 0 is 0 when the digits were sent. Mask 0x00FA then covers classes 2 and 4
            // to 8, leaving out dial tone, class 3. If either step fails the call stays in
            // dialing, and a drop or a far-end disconnect still ends it.
            if (ev->data[0] == 0 && Cptd(1, kKWtl_MaskAfterDialing, kKWtl_DialToneWaitMs) == 0)
                SetCallState(LINECALLSTATE_PROCEEDING, 0);
            return kKWtl_Consumed;
        case kKWtl_EvCptd:
            // A tone result shows that dialing has taken effect, so a request still open is
            // answered with success, whatever the tone says. ProcessCptd then reports the actual
            // outcome as a call state.
            if (CRequest* r = RequestRetrieve({kKWtl_EvTapiMakeCall, kKWtl_EvTapiDial})) {
                r->Reply(0);
                RequestDetach(r);
            }
            return ProcessCptd(ev);
        case kKWtl_EvTapiDrop:
            return ProcessServerDisconnect(ev);
        case kKWtl_EvFarEndDisconnect:
            return ProcessFarEndDisconnect(ev);
        case kKWtl_EvSeize:
            return kKWtl_OfferAgain;
        case kKWtl_EvFlashDone:
            return kKWtl_Consumed;
        default:
            LogUnknownEvent(ev->event);
            return result;
    }
}

// Serves both proceeding and ringback; "ringback" affects only the trace. The tone result moves
// the call on, for example class 5 to ringback or class 2 to connected.
DWORD KWtl_CCall::CsProceedingEProc(KWtl_Event* ev, DWORD result, bool ringback) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall %s: lineId=%u hCall=0x%lx event=0x%x",
               ringback ? "CsRingBackEProc" : "CsProceedingEProc", LineId(), H(this), ev->event);
    if (CommonRules(ev, &result)) return result;
    switch (ev->event) {
        case kKWtl_EvCptd:
            return ProcessCptd(ev);
        case kKWtl_EvTapiDrop:
            return ProcessServerDisconnect(ev);
        case kKWtl_EvFarEndDisconnect:
            return ProcessFarEndDisconnect(ev);
        case kKWtl_EvFlashDone:
            if (ringback) KWtl_Trace(0, kKWtl_TrcEvent, 1, "CCall CsRingBackEProc: HookFlash Done Ignored");
            return kKWtl_Consumed;
        default:
            LogUnknownEvent(ev->event);
            return result;
    }
}

// Handles busy, special information and unknown. The call can only be ended from here: a further
// tone result is logged and handed back, so it does not change the state.
DWORD KWtl_CCall::CsErrorToneEProc(KWtl_Event* ev, DWORD result) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall CsErrorToneEProc: lineId=%u hCall=0x%lx event=0x%x", LineId(),
               H(this), ev->event);
    if (CommonRules(ev, &result)) return result;
    if (ev->event == kKWtl_EvTapiDrop) return ProcessServerDisconnect(ev);
    if (ev->event == kKWtl_EvFarEndDisconnect) return ProcessFarEndDisconnect(ev);
    LogUnknownEvent(ev->event);
    return result;
}

// Besides ending the call, this state starts a transfer: the channel is flashed, this call goes on
// hold and the consultation call takes over the waiting request.
DWORD KWtl_CCall::CsConnectedEProc(KWtl_Event* ev, DWORD result) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall CsConnectedEProc: lineId=%u event=0x%x", LineId(), ev->event);
    if (CommonRules(ev, &result)) return result;
    switch (ev->event) {
        case kKWtl_EvTapiDrop:
            return ProcessServerDisconnect(ev);
        case kKWtl_EvTapiSetupTransfer: {
            // A record's word cannot carry a call on this machine: the
            // consultation call is the partner that lineSetupTransfer set.
            const DWORD req = KWtl_EventWord(*ev, 0);
            // The partner is tested first, so without one the channel is not flashed.
            if (partner_ && Op(kKWtl_TrkHookFlash) == 0) {
                // Attached to the partner because the dial tone comes for the consultation call:
                // its idle handler arms the detection on flash-done and answers the request from
                // DialToneWait.
                partner_->RequestAttach(std::make_unique<CRequest>(req, kKWtl_EvTapiSetupTransfer));
                SetCallState(LINECALLSTATE_ONHOLDPENDTRANSFER, 0);
            } else {
                Reply(req, LINEERR_OPERATIONFAILED);
            }
            return kKWtl_Consumed;
        }
        case kKWtl_EvRinging:
            return kKWtl_Consumed;
        case kKWtl_EvFarEndDisconnect:
            return ProcessFarEndDisconnect(ev);
        case kKWtl_EvFlashDone:
            // After a flash the channel may turn out to be idle, which is taken as the far end
            // having hung up. The disconnect is posted as a record of its own and reaches the call
            // through EventProcessor.
            if (Op(kKWtl_TrkIdleTest) == 0) {
                KWtl_Trace(0, kKWtl_TrcEvent, 1,
                           "CCall CsConnectedEProc: CheckIdleCode - Assumed FarEnd Disconnect");
                KWtl_Event fed = KWtl_EventTemplate();
                fed.event = kKWtl_EvFarEndDisconnect;
                fed.pLine = ev->pLine;
                fed.pLink = ev->pLink;
                fed.pCall = ev->pCall;
                KWtl_GetCallServices().post(fed);
            }
            return kKWtl_Consumed;
        case kKWtl_EvCptd:
            // The media process out of reach says nothing about a connected call.
            if (ev->data[0] == kKWtl_CptdFailedClass) return kKWtl_Consumed;
            // Class 3 ends up in ProcessFarEndDisconnect here, since the call is connected.
            return ProcessCptd(ev);
        default:
            LogUnknownEvent(ev->event);
            return result;
    }
}

// This is the first call of a transfer, held while its partner is the consultation call. The
// transfer is completed, the call is taken back, or the far end goes.
DWORD KWtl_CCall::CsOnHoldPendTransferEProc(KWtl_Event* ev, DWORD result) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall CsOnHoldPendTransferEProc: lineId=%u hCall=0x%lx event=0x%x",
               LineId(), H(this), ev->event);
    if (CommonRules(ev, &result)) return result;
    switch (ev->event) {
        case kKWtl_EvTapiCompleteTransfer: {
            Cptd(0, 0, kKWtl_DialToneWaitMs);
            LONG rc = LINEERR_OPERATIONFAILED;
            DWORD out = kKWtl_Consumed;
            // Going on-hook is what completes the transfer, so both calls become idle only after
            // it succeeds. If it fails, both keep their states and the request gets an error.
            if (Op(kKWtl_TrkOnHook) == 0) {
                KWtl_CCall* partner = partner_;
                SetCallState(LINECALLSTATE_IDLE, 0);
                if (partner) partner->SetCallState(LINECALLSTATE_IDLE, 0);
                rc = 0;
                out = kKWtl_OfferAgain;
            }
            Reply(KWtl_EventWord(*ev, 0), rc);
            return out;
        }
        case kKWtl_EvTapiUnhold:
            // The reply below is 0 whatever this returns; detection is not a condition for taking
            // the call back.
            Cptd(1, kKWtl_MaskRevert, 0);
            SetCallState(LINECALLSTATE_CONNECTED, 0);
            Reply(KWtl_EventWord(*ev, 0), 0);
            return kKWtl_OfferAgain;
        case kKWtl_EvFlashDone:
            // Answers the drop of the consultation call, which ProcessServerDisconnect moved to
            // this call before the flash. Nothing happens when no drop is waiting. The call stays
            // on hold; it is the unhold record that reconnects it.
            CompleteRequest(kKWtl_EvTapiDrop, 0);
            return kKWtl_Consumed;
        case kKWtl_EvFarEndDisconnect:
            return ProcessFarEndDisconnect(ev);
        case kKWtl_EvCptd:
            // Tone results say nothing about the held call, so they are handed back without a log
            // entry.
            return result;
        default:
            LogUnknownEvent(ev->event);
            return result;
    }
}

// Second half of a drop that ProcessServerDisconnect began with a flash. CommonRules is not
// applied, so a deallocation in this state is logged and handed back.
DWORD KWtl_CCall::CsConferencedEProc(KWtl_Event* ev, DWORD result) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall CsConferencedEProc: lineId=%u event=0x%x", LineId(), ev->event);
    if (ev->event == kKWtl_EvFlashDone) {
        if (CRequest* r = RequestRetrieve(kKWtl_EvTapiDrop)) {
            // The first flash joined the calls; this one splits them again. The delayed reply is
            // given the request id, not the request, so the request can be deleted right after.
            if (Op(kKWtl_TrkHookFlash) == 0)
                line_->DelayedAsyncReply(this, r->requestId, 0, kKWtl_AnswerReplyDelayMs);
            else
                r->Reply(LINEERR_OPERATIONFAILED);
            RequestDetach(r);
            // The call goes idle whether or not the second flash succeeded; only the reply tells
            // the two apart.
            SetCallState(LINECALLSTATE_IDLE, 0);
            // Passed on as a drop, because the flash-done record has served its purpose for this
            // call. Without a waiting drop the record goes on unchanged.
            ev->event = kKWtl_EvTapiDrop;
        }
        return kKWtl_OfferAgain;
    }
    // Class 2, which would connect a call in other states, is absorbed here; other tone results
    // are handed back.
    if (ev->event == kKWtl_EvCptd) return ev->data[0] == 2 ? kKWtl_Consumed : result;
    LogUnknownEvent(ev->event);
    return result;
}

// Reached when ProcessFarEndDisconnect left the call short of idle: a drop was waiting, the
// on-hook failed, or a partner kept the channel in use.
DWORD KWtl_CCall::CsDisconnectedEProc(KWtl_Event* ev, DWORD result) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall CsDisconnectedEProc: lineId=%u hCall=0x%lx event=0x%x", LineId(),
               H(this), ev->event);
    if (CommonRules(ev, &result)) return result;
    // For a call without a partner this tries the on-hook again and, if that works, brings the
    // call to idle.
    if (ev->event == kKWtl_EvTapiDrop) return ProcessServerDisconnect(ev);
    LogUnknownEvent(ev->event);
    return result;
}
