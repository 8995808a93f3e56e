// The call's fields, requests, reports and the processing steps its state
// handlers share (call_handlers.cpp holds the handlers).
#include "telephony/call/call.h"

#include <algorithm>
#include <cstring>

#include "platform/text/text.h"
#include "telephony/call/call_services.h"
#include "telephony/code_texts.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/tone/tone_ss.h"
#include "telephony/trunk/trk_obj.h"

namespace {

// Reduces a pointer to a number for the trace lines. Where unsigned long is narrower than a
// pointer, as on 64-bit Windows, the upper half is lost, so the value serves to tell calls apart
// in a log and must not be turned back into a pointer.
unsigned long H(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p));
}

// Goes through the provider's hooks. While no hooks are installed the reply is dropped without a
// trace.
void Reply(DWORD request_id, LONG rc) {
    if (ProviderHooks* hooks = KWtl_GetProviderHooks()) hooks->AsyncReply(request_id, rc);
}

}  // namespace

// The call starts in the idle state with its first report still pending, so even a call that goes
// straight to idle is reported to TAPI once (see SetCallState).
KWtl_CCall::KWtl_CCall(KWtl_CLine* line, const LINEDIALPARAMS& dial_params, HTAPICALL ht_call, CAddr* addr,
                       const char* calling, const char* called, DWORD reason, DWORD origin, DWORD country,
                       DWORD bearer_mode, DWORD media_mode, DWORD call_param_flags)
    : reason_(reason),
      origin_(origin),
      country_(country),
      ht_call_(ht_call),
      line_(line),
      addr_(addr),
      bearer_mode_(bearer_mode),
      media_mode_(media_mode),
      call_param_flags_(call_param_flags),
      dial_params_(dial_params) {
    CopyDn(calling_dn_, calling);
    CopyDn(called_dn_, called);
    // AddCall makes the call visible to others, so it comes after both numbers are copied: whoever
    // finds the call in the set sees filled fields. Without a provider the call simply lives
    // outside the set.
    if (CProvider* p = KWtl_GetProvider()) p->AddCall(this);
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CCall (): lineId=%u addrId=%u hCall=0x%lx", LineId(),
               addr_ ? addr_->GetAddressId() : 0, H(this));
}

// Requests are answered first, then the partner link is cut, and the call leaves the provider's
// set last.
KWtl_CCall::~KWtl_CCall() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "~CCall (): lineId=%u addrId=%u hCall=0x%lx", LineId(),
               addr_ ? addr_->GetAddressId() : 0, H(this));
    // Finds an empty list when ProcessDeallocCall has already answered the requests; a call
    // deleted by another path still owes TAPI its replies.
    FailAllRequests();
    // The partner must not keep a pointer to a call that is gone.
    if (partner_ && partner_->partner_ == this) partner_->partner_ = nullptr;
    if (CProvider* p = KWtl_GetProvider()) p->RemoveCall(this);
}

// "dst" must hold kKWtl_CallDnChars + 1 = 35 bytes, as both number fields do. A null source is
// taken as an empty number.
void KWtl_CCall::CopyDn(char* dst, const char* src) {
    qx::text::CopyBounded(dst, kKWtl_CallDnChars + 1, src ? std::string_view(src) : std::string_view());
}

void KWtl_CCall::GetCallStateInfo(DWORD* state, DWORD* mode) {
    KWtl_Trace(0, kKWtl_TrcFlow, 3, "CCall GetCallStateInfo: lineId=%u hCall=0x%lx state=0x%x mode=%u",
               LineId(), H(this), state_, mode_);
    *state = state_;
    *mode = mode_;
}

// Links one direction only; the other call needs its own SetPartnerCall. A null argument, or a
// call of another class, clears the link because the cast yields null.
void KWtl_CCall::SetPartnerCall(CCall* partner) {
    partner_ = dynamic_cast<KWtl_CCall*>(partner);
}

// Without an address the output is left untouched, so the caller must test the result before using
// it.
bool KWtl_CCall::GetAddressId(DWORD* address_id) {
    if (!addr_) return false;
    *address_id = addr_->GetAddressId();
    return true;
}

// The one place that writes the state after construction, so TAPI is told of each change. For
// example, a new call (idle, mode 0) set to idle with mode 0 is reported through the second
// branch; the same request again sends nothing. Had the call been offering in between, the first
// branch would have cleared the pending flag.
void KWtl_CCall::SetCallState(DWORD state, DWORD mode, DWORD media_modes) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2,
               "CCall SetCallState: lineId=%u hCall=0x%lx oldState=0x%x new=0x%x data=%u", LineId(), H(this),
               state_, state, mode);
    if (state != state_ || mode != mode_) {
        // Stored before the report goes out, so code reached from SendCallState reads the new
        // state.
        state_ = state;
        mode_ = mode;
        line_->SendCallState(ht_call_, state, mode, media_modes);
        first_report_pending_ = false;
    } else if (first_report_pending_ && state == LINECALLSTATE_IDLE) {
        line_->SendCallState(ht_call_, state, mode, media_modes);
        first_report_pending_ = false;
    }
}

// Builds the flags from the fields as they stand, so callers update the numbers, reason and state
// first. Redirecting and connected id are reported unconditionally; the others depend on a filled
// field.
DWORD KWtl_CCall::RetrieveCallInfo() {
    KWtl_Trace(0, kKWtl_TrcFlow, 3, "CCall RetrieveCallInfo: lineId=%u hCall=0x%lx callState=0x%x", LineId(),
               H(this), state_);
    DWORD flags = LINECALLINFOSTATE_REDIRECTINGID | LINECALLINFOSTATE_CONNECTEDID;
    if (calling_dn_[0]) flags |= LINECALLINFOSTATE_CALLERID;
    if (called_dn_[0]) flags |= LINECALLINFOSTATE_CALLEDID;
    if (reason_ != LINECALLREASON_UNKNOWN) flags |= LINECALLINFOSTATE_REASON;
    if (origin_ != LINECALLORIGIN_UNKNOWN) flags |= LINECALLINFOSTATE_ORIGIN;
    // Detected media counts only while the call is connected, which is why ProcessCptd sends the
    // information after it has changed the state.
    if (state_ == LINECALLSTATE_CONNECTED && detected_media_ != 0) flags |= LINECALLINFOSTATE_DEVSPECIFIC;
    return flags;
}

// An empty number in the record does not erase one the call already has. The called number comes
// from the forwarding number if there is one; a direct call without it was made to this line's own
// address, so that address's number is used. With another reason and no forwarding number the
// called number stays as it was.
void KWtl_CCall::SavePciInfo(const KWtl_Event& ev) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CCall SavePciInfo: lineId=%u hCall=0x%lx callState=0x%x", LineId(),
               H(this), state_);
    // Both numbers are bounded by their fields: a record without a terminator reads no further.
    const auto number = [&](std::size_t at) {
        // The two fields cover bytes 0 to 34 and 35 to 69. A field filled to its last byte gives
        // 35 characters here, of which CopyDn keeps 34.
        const char* p = reinterpret_cast<const char*>(ev.data + at);
        return std::string(p, strnlen(p, kKWtl_PciNumberBytes));
    };
    const std::string calling = number(kKWtl_PciCallingAt);
    const std::string forward = number(kKWtl_PciForwardAt);
    const DWORD reason = KWtl_EventWord(ev, kKWtl_PciReasonWord);
    if (!calling.empty()) CopyDn(calling_dn_, calling.c_str());
    if (!forward.empty()) {
        CopyDn(called_dn_, forward.c_str());
    } else if (reason == LINECALLREASON_DIRECT && addr_) {
        std::string dn, agent;
        addr_->GetAddrDn(&dn, &agent);
        CopyDn(called_dn_, dn.c_str());
    }
    origin_ = LINECALLORIGIN_UNAVAIL;
    reason_ = reason;
}

// The call takes ownership and answers the request later, when the matching event arrives or when
// it is torn down. "request" must not be null, since the trace reads it.
void KWtl_CCall::RequestAttach(std::unique_ptr<CRequest> request) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine RequestAttach: lineId=%u hCall=0x%lx ReqId= %u Event=0x%x",
               LineId(), H(this), request->requestId, request->eventCode);
    requests_.push_back(std::move(request));
}

// Ownership passes to the caller, who has to reply before letting the pointer go: destroying the
// result here sends nothing by itself in this file's callers.
std::unique_ptr<CRequest> KWtl_CCall::RequestDetach() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine RequestDetach: lineId=%u hCall=0x%lx", LineId(), H(this));
    if (requests_.empty()) return nullptr;
    std::unique_ptr<CRequest> r = std::move(requests_.front());
    requests_.pop_front();
    return r;
}

// Matches by address, so it removes exactly the request that RequestRetrieve returned, even when
// another one has the same event code. A caller that ignores the result deletes the request.
std::unique_ptr<CRequest> KWtl_CCall::RequestDetach(CRequest* request) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine RequestDetach: lineId=%u hCall=0x%lx reqId=%u eventType=%x",
               LineId(), H(this), request ? request->requestId : 0, request ? request->eventCode : 0);
    auto it =
        std::find_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.get() == request; });
    if (it == requests_.end()) return nullptr;
    std::unique_ptr<CRequest> r = std::move(*it);
    requests_.erase(it);
    return r;
}

// The pointer is borrowed: it is good until the request is detached.
CRequest* KWtl_CCall::RequestRetrieve(DWORD event) {
    KWtl_Trace(0, kKWtl_TrcFlow, 3, "CLine RequestRetrieve: lineId=%u hCall=0x%lx reqEvent=0x%x", LineId(),
               H(this), event);
    for (auto& r : requests_)
        if (r && r->eventCode == event) return r.get();
    return nullptr;
}

// The order of the waiting requests decides, not the order of "events": the oldest match wins.
CRequest* KWtl_CCall::RequestRetrieve(std::initializer_list<DWORD> events) {
    KWtl_Trace(0, kKWtl_TrcFlow, 3, "CLine RequestRetrieve: lineId=%u hCall=0x%lx", LineId(), H(this));
    for (auto& r : requests_)
        if (r && std::find(events.begin(), events.end(), r->eventCode) != events.end()) return r.get();
    return nullptr;
}

// Answers one request only; a second one with the same code keeps waiting.
bool KWtl_CCall::CompleteRequest(DWORD event, LONG rc) {
    CRequest* r = RequestRetrieve(event);
    if (!r) return false;
    // The reply must come before the detach, because the owner returned by RequestDetach is
    // discarded at once and the request is deleted with it.
    r->Reply(rc);
    RequestDetach(r);
    return true;
}

// Each request is taken off the list before it is answered, so none is answered twice and a second
// run finds nothing to do.
void KWtl_CCall::FailAllRequests() {
    // Every waiting request is answered and freed, however many there are.
    while (std::unique_ptr<CRequest> r = RequestDetach()) r->Reply(LINEERR_OPERATIONFAILED);
}

void KWtl_CCall::LogUnknownEvent(DWORD event) {
    KWtl_Trace(0, kKWtl_TrcEvent, 1, "CCall LogUnknownEvent: lineId=%u hCall=0x%lx callState=0x%x event=0x%x",
               LineId(), H(this), state_, event);
}

// Runs a trunk operation on this line's channel. Callers take 0 as success, except for the idle
// query, whose result is compared with channel state codes.
DWORD KWtl_CCall::Op(WORD op) const {
    return KWtl_GetCallServices().operation(LineId(), op, 0);
}

// Switches tone detection on the line on or off. A result other than 0 means that the request was
// not accepted, and callers that depend on a tone then have to give up the step.
DWORD KWtl_CCall::Cptd(BYTE enable, WORD mask, DWORD timeout_ms) const {
    return KWtl_GetCallServices().cptd(LineId(), enable, mask, timeout_ms);
}

void KWtl_CCall::SendCallInfo() {
    line_->SendCallInfo(ht_call_, RetrieveCallInfo());
}

// On a call that is already offering, SetCallState sends nothing and only the call information
// goes out again.
void KWtl_CCall::Offer() {
    SetCallState(LINECALLSTATE_OFFERING, 0);
    SendCallInfo();
}

// Leaves ring_timer_ alone: the caller sets it only on success, otherwise the call would wait for
// a timeout that cannot come.
bool KWtl_CCall::ArmCallInfoWait(DWORD kind) {
    KWtl_Event wait = KWtl_EventTemplate();
    wait.event = kKWtl_EvTimeoutCallInfo;
    wait.pLine = line_;
    wait.pCall = this;
    // The kind travels with the timeout record, so CsIdleEProc can compare it with ring_timer_ and
    // ignore a timeout whose wait is over.
    KWtl_SetEventWord(wait, 0, kind);
    return KWtl_GetCallServices().timer_submit(LineId(), wait, kKWtl_CallInfoWaitMs) == 0;
}

// The timer is removed by line id alone, so the guard keeps a call without a wait from removing a
// timer that it did not arm.
void KWtl_CCall::ClearRingWait() {
    if (ring_timer_ == kKWtl_RingNoWait) return;
    ring_timer_ = kKWtl_RingNoWait;
    KWtl_GetCallServices().timer_remove(LineId());
}

// Turns a tone result into a call state: data byte 0 is the signal class, byte 1 its mode. Each
// case picks a state and mode, and one SetCallState at the end reports them, which sends nothing
// when neither changed.
DWORD KWtl_CCall::ProcessCptd(KWtl_Event* ev) {
    const BYTE cls = ev->data[0];
    const BYTE mode = ev->data[1];
    KWtl_Trace(0, kKWtl_TrcEvent, 2,
               "CCall ProcessCptd: lineId=%u hCall=0x%lx callState=0x%x SigId=%u SigMode=%u", LineId(),
               H(this), state_, cls, mode);
    // The result for cases that break without choosing: the failed class, an unexpected class, or
    // a class 7 mode that is not listed, such as 0x3D.
    DWORD new_state = LINECALLSTATE_SPECIALINFO;
    DWORD new_mode = LINESPECIALINFO_UNAVAIL;
    switch (cls) {
        case 0:
        case kKWtl_CptdFailedClass:
            EventLog(7, kKWtl_EvInformation, kKWtl_EvIdUnexpected, 0, nullptr,
                     "CCall ProcessCptd: Unexpected Cptd. lineId=%u signal=%u(%s) mode=%u(%s)", LineId(), cls,
                     KWtl_GetCptdSignalText(cls), mode, KWtl_GetCptdModeText(mode));
            break;
        case 2:
            // Detection has to be on again for the connected call; if that is refused, the call is
            // reported as special information instead of connected.
            if (Cptd(1, 0, 0) != 0) break;
            new_state = LINECALLSTATE_CONNECTED;
            // Mode 0x12, for example, gives an active connection with detected media 0x12, while a
            // mode outside 0x11 to 0x15 is recorded as 0x10 with mode 0.
            if (mode >= 0x11 && mode <= 0x13) {
                new_mode = LINECONNECTEDMODE_ACTIVE;
                detected_media_ = mode;
            } else if (mode == 0x14 || mode == 0x15) {
                new_mode = 0;
                detected_media_ = mode;
            } else {
                new_mode = 0;
                detected_media_ = 0x10;
            }
            break;
        case 3:
            // Class 3 is the dial tone class. On a connected call it means that the far end has
            // gone; before that it changes nothing.
            if (state_ == LINECALLSTATE_CONNECTED) return ProcessFarEndDisconnect(ev);
            new_state = state_;
            new_mode = mode_;
            break;
        case 4:
            new_state = mode == 0x22 ? LINECALLSTATE_SPECIALINFO : LINECALLSTATE_BUSY;
            // Any busy kind but the reorder tone is busy; only the plain busy tone says which.
            new_mode = mode == 0x22 ? LINESPECIALINFO_REORDER
                                    : (mode == 0x21 ? LINEBUSYMODE_UNKNOWN : LINEBUSYMODE_UNAVAIL);
            break;
        case 5:
            new_state = LINECALLSTATE_RINGBACK;
            new_mode = 0;
            break;
        case 6:
            new_mode = LINESPECIALINFO_CUSTIRREG;
            break;
        case 7:
            if (mode == 0x3A)
                new_mode = LINESPECIALINFO_NOCIRCUIT;
            else if (mode == 0x3C)
                new_mode = LINESPECIALINFO_REORDER;
            else if (mode == 0x39 || mode == 0x3B)
                new_mode = LINESPECIALINFO_CUSTIRREG;
            break;
        case 8:
            // Keeps the state, so no state report follows, though a connected call with detected
            // media still repeats its call information below.
            new_state = state_;
            new_mode = mode_;
            break;
        default:  // 1 (DTMF) and 9 to 254
            KWtl_Trace(0, kKWtl_TrcEvent, 1,
                       "CCall ProcessCptd: Unexpected Cptd. lineId=%u signal=%u(%s) mode=%u(%s)", LineId(),
                       cls, KWtl_GetCptdSignalText(cls), mode, KWtl_GetCptdModeText(mode));
            break;
    }
    SetCallState(new_state, new_mode, kKWtl_CallMediaModes);
    if (state_ == LINECALLSTATE_CONNECTED && detected_media_ != 0) SendCallInfo();
    return kKWtl_Consumed;
}

// Reports the disconnect first and goes on to idle only when the channel can be released.
// Otherwise the call stays disconnected until a drop arrives, which CsDisconnectedEProc handles.
DWORD KWtl_CCall::ProcessFarEndDisconnect(KWtl_Event* /*ev*/) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall ProcessFarEndDisconnect: lineId=%u hCall=0x%lx callState=0x%x",
               LineId(), H(this), state_);
    SetCallState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
    if (!partner_) {
        Cptd(0, 0, 0);
        // A pending drop puts the channel on-hook itself.
        if (!RequestRetrieve(kKWtl_EvTapiDrop) && Op(kKWtl_TrkOnHook) == 0)
            SetCallState(LINECALLSTATE_IDLE, 0);
    } else if (line_->GetActiveCall() == this && Op(kKWtl_TrkIdleQuery) == kKWtl_RcChanIdle) {
        // Both calls of a transfer sit on the same channel, so when the active one finds it idle,
        // both go idle. The held call alone does not get here.
        Cptd(0, 0, 0);
        Op(kKWtl_TrkOnHook);
        KWtl_CCall* partner = partner_;
        SetCallState(LINECALLSTATE_IDLE, 0);
        partner->SetCallState(LINECALLSTATE_IDLE, 0);
    }
    return kKWtl_OfferAgain;
}

// Carries out a drop. Word 0 of the record is the TAPI request id. A single call goes on-hook and
// is answered at once; a call with a partner needs a hook flash, and its request then waits on one
// of the two calls until the flash is done.
DWORD KWtl_CCall::ProcessServerDisconnect(KWtl_Event* ev) {
    const DWORD req = KWtl_EventWord(*ev, 0);
    KWtl_Trace(0, kKWtl_TrcEvent, 2,
               "CCall ProcessServerDisconnect: lineId=%u hCall=0x%lx callState=0x%x, reqId=%u", LineId(),
               H(this), state_, req);
    DWORD result = kKWtl_OfferAgain;
    LONG rc = 0;
    if (!partner_) {
        // A call that is already idle gets its reply of 0 without touching the channel.
        // CsOfferingEProc relies on this.
        if (state_ != LINECALLSTATE_IDLE) {
            Cptd(0, 0, kKWtl_DialToneWaitMs);
            if (Op(kKWtl_TrkOnHook) == 0)
                SetCallState(LINECALLSTATE_IDLE, 0);
            else
                rc = LINEERR_OPERATIONFAILED;
        }
        Reply(req, rc);
        return kKWtl_OfferAgain;
    }
    // Only the active call may flash the channel; a drop of the held one is refused with its state
    // unchanged.
    if (line_->GetActiveCall() != this) {
        rc = LINEERR_INVALCALLSTATE;
    } else if (Op(kKWtl_TrkHookFlash) != 0) {
        rc = LINEERR_OPERATIONFAILED;
    } else if (state_ == LINECALLSTATE_DIALTONE || state_ == LINECALLSTATE_IDLE ||
               state_ == LINECALLSTATE_UNKNOWN) {
        // The held call answers the drop when the flash completes.
        SetCallState(LINECALLSTATE_IDLE, 0);
        // CsOnHoldPendTransferEProc of the partner completes this request with 0 on the flash-done
        // record.
        partner_->RequestAttach(std::make_unique<CRequest>(req, kKWtl_EvTapiDrop));
        ev->event = kKWtl_EvTapiDrop;
        result = kKWtl_OfferAgain;
    } else {
        // The request stays here, and CsConferencedEProc sends a second flash when this one is
        // done.
        RequestAttach(std::make_unique<CRequest>(req, kKWtl_EvTapiDrop));
        SetCallState(LINECALLSTATE_CONFERENCED, 0);
        result = kKWtl_Consumed;
    }
    // A nonzero rc means that no request was attached, so the reply is due now. With rc 0 the
    // attached request carries the reply.
    if (rc != 0) Reply(req, rc);
    return result;
}

// Waiting requests are answered while the call still exists, since passing the record on leads to
// its deletion.
DWORD KWtl_CCall::ProcessDeallocCall(KWtl_Event* /*ev*/) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall ProcessDeallocCall: lineId=%u hCall=0x%lx callState=0x%x",
               LineId(), H(this), state_);
    FailAllRequests();
    return kKWtl_OfferAgain;  // the line removes and deletes the call
}

// For a call already offered: TAPI knows the call, so only the changed information is sent. It is
// saved first because the flags are computed from the fields.
DWORD KWtl_CCall::ProcessSmdiPci(KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CCall ProcessSmdiPci: lineId=%u hCall=0x%lx callState=0x%x", LineId(),
               H(this), state_);
    SavePciInfo(*ev);
    SendCallInfo();
    return kKWtl_Consumed;
}
