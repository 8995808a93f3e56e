/*
 * Runs one voice channel of a PCM link as a TAPI line: it opens and closes the line, turns ringing
 * and SMDI records into calls, and reports them through TAPI's callback. EventProcessor is the way
 * in for events. It picks a handler by state_, and the handler marks the record consumed, asks for
 * it to be offered again, or leaves the result alone. Trunk, tone and timer work goes through the
 * KWtl_CallServices table, keyed by line_id_. A call that ends goes by ReleaseCall into
 * idle_calls_, where it stays allocated until DeleteCall, IdleCallCleanUp or the destructor frees
 * it. ConfigLine has to run before LineOpen, since the SMDI login uses the desk and terminal
 * numbers it loads.
 */
#include "telephony/pcm/pcm_line.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "telephony/call/call_services.h"
#include "telephony/code_texts.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/provider/provider.h"
#include "telephony/trunk/trk_obj.h"

namespace {

// Only for the %lx of log texts. Where unsigned long has 32 bits, as on Windows, the upper half of
// a 64-bit address is cut off, so the value must not be turned back into a pointer.
unsigned long H(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p));
}

// A number of an SMDI record, bounded by its field.
std::string PciNumber(const KWtl_Event& ev, std::size_t at) {
    const char* p = reinterpret_cast<const char*>(ev.data + at);
    // A number that fills its field has no terminating zero, so the search for one stops at the
    // field's end. A shorter number ends at its first zero byte.
    return std::string(p, strnlen(p, kKWtl_PciNumberBytes));
}

// A call handed out more than once may sit in the list twice: sort, then drop the repeats.
void SortUnique(std::vector<KWtl_CCall*>* v) {
    // std::unique drops only equal neighbours, so the sort must come first: B, A, B becomes A, B,
    // B and then A, B. The list is left in address order, not in the order the calls ended.
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
}

// The most calls an address holds (active and held); bounds the moves to the idle list.
constexpr int kMaxCallsOnAddress = 2;

}  // namespace

// The final 1 gives the base class a single address, so address 0 is the one ReleaseCall and
// DeleteCall fall back on.
KWtl_CPcmLine::KWtl_CPcmLine(DWORD link_id, DWORD chan_id, DWORD line_id, KWtl_CLink* link)
    : KWtl_CLine(link_id, chan_id, line_id, link, 1) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine (): linkId=%u, chanId=%u, lineId=%u numAddrs=%d", link_id,
               chan_id, line_id, 1);
    InitializeCaps();
}

KWtl_CPcmLine::~KWtl_CPcmLine() {
    // The idle calls are the line's own: nobody else would free them.
    SortUnique(&idle_calls_);
    // A pointer still listed twice would be freed twice here, which is why the repeats are dropped
    // first.
    for (KWtl_CCall* c : idle_calls_) delete c;
    idle_calls_.clear();
}

KWtl_CLink* KWtl_CPcmLine::Link() const {
    return static_cast<KWtl_CLink*>(link_);  // a PCM line is made by its link only
}

// Sends one trunk operation for this channel and hands back the service's own code. Callers that
// set the hook ignore the code; those that ask whether the channel is idle decide by it.
DWORD KWtl_CPcmLine::Op(WORD op) const {
    return KWtl_GetCallServices().operation(line_id_, op, 0);
}

// Loads the channel's settings and returns 0, or 2 on the first failure. Link and channel numbers
// start at 1: with two links, 1 and 2 pass while 0 and 3 give 2.
DWORD KWtl_CPcmLine::ConfigLine() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine ConfigLine: lineId=%u", line_id_);
    // The configuration's getters index their tables unchecked.
    if (link_id_ == 0 || link_id_ > KWtl_CDb::GetNumLinks()) return 2;
    // The channel count is looked up by link number, so this test may run only after the link
    // number has passed its own.
    if (chan_id_ == 0 || chan_id_ > KWtl_CDb::GetNumChannels(link_id_)) return 2;
    KWtl_T1Channel ch{};
    if (KWtl_CDb::GetChannelInfo(link_id_, chan_id_, &ch) != 0) return 2;
    // This pair identifies the line to SMDI. LineOpen logs in with it and LineClose logs out with
    // it, so it must not change while the line is open.
    msg_desk_ = ch.msgDesk;
    term_num_ = ch.termNum;
    for (auto& a : addrs_)
        if (!a->ConfigAddr(link_id_, chan_id_)) return 2;
    return 0;
}

CCall* KWtl_CPcmLine::GetActiveCall() {
    for (auto& a : addrs_)
        if (CCall* c = a->GetActiveCall()) return c;
    return nullptr;
}

CCall* KWtl_CPcmLine::GetActiveCall(DWORD address_id) {
    // Address ids count from 0, and an id past the end gives null instead of an access outside the
    // vector.
    CAddr* a = address_id < addrs_.size() ? addrs_[address_id].get() : nullptr;
    return a ? a->GetActiveCall() : nullptr;
}

CCall* KWtl_CPcmLine::GetHeldCall() {
    for (auto& a : addrs_)
        if (CCall* c = a->GetHeldCall()) return c;
    return nullptr;
}

// ---- TAPI's reports; each tests the callback, which LineClose clears ----

void KWtl_CPcmLine::SendNewCallEvent(CCall* call, HTAPICALL* ht) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLine SendNewCallEvent: lineId=%u pCall=0x%lx", line_id_,
               H(call));
    // Stays null when no callback is set or when TAPI declines the call. IncomingCall takes a null
    // handle as a refusal and deletes the call.
    HTAPICALL tapi_call = nullptr;
    // The callback is copied to a local, so the pointer tested is the pointer called.
    if (LINEEVENT proc = event_proc_)
        proc(ht_line_, nullptr, LINE_NEWCALL, reinterpret_cast<DWORD_PTR>(call),
             reinterpret_cast<DWORD_PTR>(&tapi_call), 0);
    *ht = tapi_call;
}

void KWtl_CPcmLine::SendCallState(HTAPICALL ht, DWORD state, DWORD mode, DWORD media_modes) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2,
               "KWtl_CPcmLine SendCallState: lineId=%u htCall=0x%lx state=0x%x mode=0x%x", line_id_, H(ht),
               state, mode);
    // A call for which TAPI has given no handle cannot be named in a report, so nothing is sent
    // for it.
    if (!ht) return;
    if (LINEEVENT proc = event_proc_) proc(ht_line_, ht, LINE_CALLSTATE, state, mode, media_modes);
}

void KWtl_CPcmLine::SendCallInfo(HTAPICALL ht, DWORD states) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLine SendCallInfo: lineId=%u htCall=0x%lx states=0x%x",
               line_id_, H(ht), states);
    if (!ht) return;
    if (LINEEVENT proc = event_proc_) proc(ht_line_, ht, LINE_CALLINFO, states, 0, 0);
}

void KWtl_CPcmLine::SendLinkStatus(DWORD status) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLine SendLinkStatus msgType=0x%x linkDeviceId=%u status=0x%x",
               kKWtl_MsgLinkStatus, 0u, status);
}

// ---- Open and close ----

LONG KWtl_CPcmLine::LineOpen(HTAPILINE ht, HDRVLINE* hd, DWORD version, LINEEVENT proc) {
    // Opens in this order: link login, state check, the three service logins, TAPI's handle and
    // callback, then the first line state. Failures return before the callback is stored.
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine LineOpen: lineId=%u state=%u", line_id_, state_);
    KWtl_CLink* link = Link();
    if (!link->IsLoggedIn() && link->LinkLogin(true) != 0) return LINEERR_OPERATIONFAILED;
    KWtl_CSmdi* smdi = link->GetSmdi();
    // A line with a call in progress or under maintenance is refused before any service login is
    // tried.
    if (state_ == kKWtl_LsCallP || state_ == kKWtl_LsMaint) return LINEERR_OPERATIONFAILED;

    const KWtl_CallServices& s = KWtl_GetCallServices();
    const DWORD trk_rc = s.trk_login(line_id_, this);
    const DWORD tone_rc = s.tone_login(line_id_, this);
    // A link without SMDI counts as a successful login, so the line can open without one.
    const DWORD smdi_rc = smdi ? smdi->LoginLine(msg_desk_, term_num_, this) : 0;
    // All three logins are tried before any result is looked at, and only those that returned 0
    // are undone. If trunk and SMDI return 0 and tone returns 5, SMDI and trunk are logged out and
    // tone is left alone.
    if (trk_rc != 0 || tone_rc != 0 || smdi_rc != 0) {
        // The pointer is tested as well because a result of 0 also stands for a link that has no
        // SMDI.
        if (smdi && smdi_rc == 0) smdi->LogoutLine(msg_desk_, term_num_, this);
        if (tone_rc == 0) s.tone_logout(line_id_);
        if (trk_rc == 0) s.trk_logout(line_id_);
        EventLog(4, kKWtl_EvError, kKWtl_EvIdLineOpenFailed, 0, nullptr,
                 "lineId=%u trkRc=%u(%s) toneRc=%u(%s) smdiRc=%u(%s)", line_id_, trk_rc,
                 KWtl_GetRcText(trk_rc), tone_rc, KWtl_GetRcText(tone_rc), smdi_rc, KWtl_GetRcText(smdi_rc));
        return LINEERR_OPERATIONFAILED;
    }
    SetTapiLine(ht, proc);
    *hd = static_cast<CLine*>(this);
    version_ = version;
    // Null when the link is of another class; the alarm test below is then skipped.
    auto* pcm_link = dynamic_cast<KWtl_CPcmLink*>(link);
    DWORD system_state = 1;
    CProvider* p = KWtl_GetProvider();
    // The order of the tests matters: the two pointers are checked before use, and the system
    // status is asked for only when the link has a postponed alarm.
    if (pcm_link && pcm_link->PostponedAlarm() != 0 && p && p->GetSystemStatus(&system_state) == 0 &&
        system_state == kKWtl_SystemBooting) {
        KWtl_Trace(
            0, kKWtl_TrcFlow, 1,
            "==>>KWtl_CPcmLine LineOpen: link alarm is ON. System state is booting... lineId=%u state=%u",
            line_id_, state_);
        SetBootAlarm(1);
    }
    // The far end's service state decides how the line starts. In service, it goes on hook and can
    // take calls; otherwise it starts out of service, where LsNilEProc handles events and a
    // ringing record makes no call.
    if (remote_in_sv_) {
        Op(kKWtl_TrkOnHook);
        SetLineState(kKWtl_LsIdle);
    } else {
        // The switch must see a channel that is out of service as busy.
        Op(kKWtl_TrkSeize);
        SetLineState(kKWtl_LsOutOfService);
    }
    return 0;
}

LONG KWtl_CPcmLine::LineClose() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine LineClose: lineId=%u state=%u", line_id_, state_);
    // This has to come before the releases below. They put calls into the same list for TAPI to
    // deallocate later, and a cleanup after them would free those calls too early.
    IdleCallCleanUp();
    // Calls still on the address are reported idle while TAPI's callback is
    // still set, and wait in the idle list for TAPI's deallocation: none may
    // reach a callback that is gone.
    for (int i = 0; i < kMaxCallsOnAddress; ++i) {
        // The count ends the loop even if an address went on returning an active call after a
        // detach.
        auto* c = dynamic_cast<KWtl_CCall*>(GetActiveCall());
        if (!c) break;
        ReleaseCall(c);
    }
    if (auto* c = dynamic_cast<KWtl_CCall*>(GetHeldCall())) ReleaseCall(c);
    KWtl_CLink* link = Link();
    if (KWtl_CSmdi* smdi = link->GetSmdi()) smdi->LogoutLine(msg_desk_, term_num_, this);
    const KWtl_CallServices& s = KWtl_GetCallServices();
    // A maintenance operation or seizure wait still open ends here: nothing
    // would ever answer its request once the line is closed.
    if (mainte_request_ != 0 || preseize_request_ != 0) {
        // The timer goes first, so that its expiry does not arrive for a request that is answered
        // here.
        s.timer_remove(line_id_);
        ProviderHooks* hooks = KWtl_GetProviderHooks();
        for (DWORD* req : {&mainte_request_, &preseize_request_}) {
            // Zero means that no request is open, so only a real request id gets a reply. Both ids
            // are reset even when there are no hooks to reply through.
            if (*req != 0 && hooks) hooks->AsyncReply(*req, LINEERR_OPERATIONFAILED);
            *req = 0;
        }
        mainte_sub_state_ = kKWtl_MaintNone;
        mainte_op_ = kKWtl_MaintOpNone;
    }
    s.tone_logout(line_id_);
    s.trk_logout(line_id_);
    // From here on the Send methods find no callback and report nothing, so every report to TAPI
    // must be made above this line.
    SetTapiLine(nullptr, nullptr);
    version_ = 0;
    SetLineState(kKWtl_LsNil);
    // The link is logged out only if it asks for that. A failed logout is just traced, and the
    // close still returns 0.
    if (link->AutoLogout()) {
        const DWORD rc = link->LinkLogout();
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine LineClose: linkLogoutRc=%u", rc);
    }
    return 0;
}

// ---- The idle-call list ----

void KWtl_CPcmLine::IdleCallInsert(KWtl_CCall* call) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine IdleCallInsert: lineId=%u pCall=0x%lx", line_id_, H(call));
    // The call is set idle before it is listed. The push does not look for an earlier entry, so
    // releasing a call twice lists it twice; the methods that walk the list drop repeats first.
    call->SetCallState(LINECALLSTATE_IDLE, 0, kKWtl_CallMediaModes);
    idle_calls_.push_back(call);
}

// Takes the call off the list but does not free it; DeleteCall does that afterwards. A call that
// is not listed changes nothing.
void KWtl_CPcmLine::IdleCallDelete(KWtl_CCall* call) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine IdleCallDelete: lineId=%u pCall=0x%lx", line_id_, H(call));
    if (idle_calls_.empty()) return;
    SortUnique(&idle_calls_);
    idle_calls_.erase(std::remove(idle_calls_.begin(), idle_calls_.end(), call), idle_calls_.end());
}

void KWtl_CPcmLine::IdleCallCleanUp() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine IdleCallCleanUp: lineId=%u", line_id_);
    if (idle_calls_.empty()) return;
    SortUnique(&idle_calls_);
    // Every call is deleted, however many there are.
    while (!idle_calls_.empty()) {
        KWtl_CCall* c = idle_calls_.front();
        KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine IdleCallCleanUp: lineId=%u pCall=0x%lx", line_id_,
                   H(c));
        EventLog(7, kKWtl_EvInformation, kKWtl_EvIdCallTopology, 0, nullptr,
                 "IdleCallCleanUp lineId=%u, pCall=0x%lx", line_id_, H(c));
        // The entry is erased before the call is deleted, so the list does not hold a pointer to
        // freed memory while the destructor runs.
        idle_calls_.erase(idle_calls_.begin());
        delete c;
    }
}

// Ends a call without freeing it: the call leaves its address and waits in the idle list, so the
// pointer TAPI holds stays valid until deallocation.
void KWtl_CPcmLine::ReleaseCall(KWtl_CCall* call) {
    // A call made while no address was idle has a null address, so address 0 stands in for it.
    CAddr* a = call->address() ? call->address() : GetAddrPtr(DWORD{0});
    if (a) a->DetachCall(call);
    IdleCallInsert(call);
}

// Frees the call for good. Callers must not use the pointer afterwards, and the event handlers
// clear ev->pCall for that reason.
void KWtl_CPcmLine::DeleteCall(KWtl_CCall* call) {
    CAddr* a = call->address() ? call->address() : GetAddrPtr(DWORD{0});
    // Only a call the address still holds is detached, so no topology entry is logged for the others.
    if (a && (a->GetActiveCall() == call || a->GetHeldCall() == call)) a->DetachCall(call);
    // The call must leave the list before it is freed, or a later cleanup or the destructor would
    // delete it a second time.
    IdleCallDelete(call);
    delete call;
}

// Puts the channel on hook once its last active call is gone. If another call is still active,
// neither the hook nor the state changes.
void KWtl_CPcmLine::Idle() {
    if (!GetActiveCall()) {
        Op(kKWtl_TrkOnHook);
        SetLineState(kKWtl_LsIdle);
    }
}

// Answers the open pre-seizure request with 0 for success and clears it. A second seize event then
// finds no request and sends no second reply.
void KWtl_CPcmLine::SeizureAcknowledged() {
    if (preseize_request_ == 0) return;
    if (ProviderHooks* hooks = KWtl_GetProviderHooks()) hooks->AsyncReply(preseize_request_, 0);
    preseize_request_ = 0;
}

// ---- Dispatch ----

void KWtl_CPcmLine::EventProcessor(DWORD* result, KWtl_Event* ev) {
    // The handlers write to *result only for events they deal with, so for other events the
    // caller's value stands.
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLine::EventProcessor: lineId=%u, Event=0x%x", line_id_,
               ev->event);
    // On a closed line, a record that names neither link nor call counts as consumed even if
    // LsNilEProc does not know its event.
    if (state_ == kKWtl_LsNil && !ev->pLink && !ev->pCall) *result = kKWtl_Consumed;
    switch (state_) {
        case kKWtl_LsNil:
        case kKWtl_LsOutOfService:
            // Both states share one handler, which makes no calls: ringing and SMDI records end in
            // its default branch.
            LsNilEProc(result, ev);
            break;
        case kKWtl_LsIdle:
            LsIdleEProc(result, ev);
            break;
        case kKWtl_LsPreSeized: {
            // Anything that reaches the line ends the seizure wait.
            KWtl_GetCallServices().timer_remove(line_id_);
            // Copied first, because the handler is free to change the record and the test and log
            // entry below need the event that ended the wait.
            const DWORD event = ev->event;
            LsIdleEProc(result, ev);
            // With its expiry gone, a request the switch has not acknowledged
            // would stay open for ever: it fails now, as at the expiry.
            if (preseize_request_ != 0 && event != kKWtl_EvSeize) {
                // Take ringing with request 7 open: IncomingCall moves the line to call
                // processing, then request 7 fails here. The id is cleared before the reply, so
                // code called by the hook finds no open request.
                const DWORD req = preseize_request_;
                preseize_request_ = 0;
                if (ProviderHooks* hooks = KWtl_GetProviderHooks())
                    hooks->AsyncReply(req, LINEERR_OPERATIONFAILED);
                EventLog(
                    5, kKWtl_EvWarning, kKWtl_EvIdPreSeizeTimeout, 0, nullptr,
                    "Pre-seizure wait ended by event 0x%x before the switch acknowledged. lineId=%u reqId=%u",
                    event, line_id_, req);
                // True only if the handler left the state alone, as a drop without a call does.
                // After an accepted call the state is already call processing, and going on hook
                // here would cut that call off.
                if (state_ == kKWtl_LsPreSeized) {
                    Op(kKWtl_TrkOnHook);
                    SetLineState(kKWtl_LsIdle);
                }
            }
            break;
        }
        case kKWtl_LsCallP:
            LsCallPEProc(result, ev);
            break;
        case kKWtl_LsMaint:
            LsMaintEProc(result, ev);
            break;
        default:
            EventLog(7, kKWtl_EvInformation, kKWtl_EvIdBadLineState, 0, nullptr,
                     "KWtl_CPcmLine state=%u event=%x", state_, ev->event);
            break;
    }
}

void KWtl_CPcmLine::LsNilEProc(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CLine LsNilEProc: lineId=%u event=0x%x", line_id_, ev->event);
    switch (ev->event) {
        case kKWtl_EvTapiMakeConn:
            LineMakeConn(ev);
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTapiFreeConn:
            LineFreeConn(ev);
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTapiDrop:
            // A drop that names a call is left unconsumed, unlike in the idle and call states.
            if (!ev->pCall) *result = kKWtl_Consumed;
            break;
        case kKWtl_EvSeize:
        case kKWtl_EvFarEndDisconnect:
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTapiDealloc:
            // A call kept at close for TAPI's deallocation: it goes now.
            if (auto* c = dynamic_cast<KWtl_CCall*>(ev->pCall)) {
                DeleteCall(c);
                // The call has just been freed, so the record must not carry its pointer back to
                // the caller.
                ev->pCall = nullptr;
                *result = kKWtl_Consumed;
            }
            break;
        default:
            KWtl_Trace(0, kKWtl_TrcEvent, 1, "CLine LsNilEProc: lineId=%u Unknown event=0x%x", line_id_,
                       ev->event);
            break;
    }
}

// Also serves the pre-seized state, for which EventProcessor has already removed the timer.
void KWtl_CPcmLine::LsIdleEProc(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLine LsIdleEProc: lineId=%u event=0x%x", line_id_, ev->event);
    // Null when the record has no call or one of another class; the branches below test it before
    // use.
    auto* call = dynamic_cast<KWtl_CCall*>(ev->pCall);
    switch (ev->event) {
        case kKWtl_EvRinging:
        case kKWtl_EvSmdiCallInfo:
            IncomingCall(result, ev);
            break;
        case kKWtl_EvSeize:
            SeizureAcknowledged();
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTimeoutSeizure:
            // An expiry that comes after the request was answered does nothing but is still
            // consumed.
            if (preseize_request_ != 0) {
                if (ProviderHooks* hooks = KWtl_GetProviderHooks())
                    hooks->AsyncReply(preseize_request_, LINEERR_OPERATIONFAILED);
                preseize_request_ = 0;
                // The request id is read from the record because the member is already zero.
                EventLog(5, kKWtl_EvWarning, kKWtl_EvIdPreSeizeTimeout, 0, nullptr,
                         "Timeout - Failed to pre-seize channel. lineId=%u reqId=%u", line_id_,
                         KWtl_EventWord(*ev, 1));
                Op(kKWtl_TrkOnHook);
                SetLineState(kKWtl_LsIdle);
            }
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTapiDrop:
        case kKWtl_EvFarEndDisconnect:
            // The call only moves to the idle list; it is freed when TAPI's deallocation arrives.
            if (call) ReleaseCall(call);
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTapiDealloc:
            if (call) {
                DeleteCall(call);
                ev->pCall = nullptr;
                Idle();
            }
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvFlashDone: {
            // This result is only traced. The decision below asks the trunk again, so the traced
            // value can differ from the one acted on.
            const DWORD first = Op(kKWtl_TrkIdleTest);
            KWtl_Trace(0, kKWtl_TrcEvent, 1, "KWtl_CPcmLine LsIdleEProc: HookFlashDone CheckIdle=%u", first);
            // Any answer but 0 leaves the hook untouched and the event unconsumed.
            if (Op(kKWtl_TrkIdleTest) == 0) {
                Op(kKWtl_TrkOnHook);
                *result = kKWtl_Consumed;
            }
            break;
        }
        case kKWtl_EvTapiMakeConn:
            LineMakeConn(ev);
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTapiFreeConn:
            LineFreeConn(ev);
            *result = kKWtl_Consumed;
            break;
        default:
            KWtl_Trace(0, kKWtl_TrcEvent, 1, "KWtl_CPcmLine LsIdleEProc: lineId=%u Unknown event=0x%x",
                       line_id_, ev->event);
            break;
    }
}

// Makes a call from a ringing or an SMDI record, offers it to TAPI, and only then clears the line
// for it. Under an alarm, or if TAPI gives no handle, the call is rejected and the line goes idle.
void KWtl_CPcmLine::IncomingCall(DWORD* result, KWtl_Event* ev) {
    const bool pci = ev->event == kKWtl_EvSmdiCallInfo;
    // Leaving the pre-seized state here also keeps EventProcessor from putting the channel on hook
    // once this method returns.
    if (state_ == kKWtl_LsPreSeized) {
        KWtl_GetCallServices().timer_remove(line_id_);
        SetLineState(kKWtl_LsIdle);
    }
    if (Link()->IsAlarmed()) {
        if (pci)
            EventLog(5, kKWtl_EvWarning, kKWtl_EvIdPciNoRing, 0, nullptr,
                     "Call (PCI) Discarded - Alarm Condition: lineId=%u msgDesk=%u termNum=%u", line_id_,
                     msg_desk_, term_num_);
        else
            EventLog(5, kKWtl_EvWarning, kKWtl_EvIdRingNoPci, 0, nullptr,
                     "Call (Ringing) Discarded - Alarm Condition: lineId=%u msgDesk=%u terminalNum=%u",
                     line_id_, msg_desk_, term_num_);
        RejectCall();
        *result = kKWtl_Consumed;
        SetLineState(kKWtl_LsIdle);
        return;
    }
    CAddr* addr = GetIdleAddr();
    std::string calling, called;
    // Plain ringing brings no numbers and no reason, so these defaults stay: two empty strings and
    // an unavailable reason.
    DWORD reason = LINECALLREASON_UNAVAIL;
    if (pci) {
        calling = PciNumber(*ev, kKWtl_PciCallingAt);
        called = PciNumber(*ev, kKWtl_PciForwardAt);
        reason = KWtl_EventWord(*ev, kKWtl_PciReasonWord);
    }
    LINEDIALPARAMS dial{};
    GetDefaultDialParams(&dial);
    auto* call =
        new KWtl_CCall(this, dial, nullptr, addr, calling.c_str(), called.c_str(), reason,
                       LINECALLORIGIN_UNAVAIL, 0, LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE, 0);
    HTAPICALL ht = nullptr;
    // TAPI is asked before the old calls are released, so a refusal does not take them off their
    // address.
    SendNewCallEvent(call, &ht);
    if (!ht) {
        RejectCall();
        // The new call is on no address and in no list yet, so a plain delete is enough.
        delete call;
        *result = kKWtl_Consumed;
        SetLineState(kKWtl_LsIdle);
        return;
    }
    // A call still on the line is taken off first, reported idle.
    for (int i = 0; i < kMaxCallsOnAddress; ++i) {
        auto* old = dynamic_cast<KWtl_CCall*>(GetActiveCall());
        if (!old) break;
        ReleaseCall(old);
    }
    if (auto* held = dynamic_cast<KWtl_CCall*>(GetHeldCall())) ReleaseCall(held);
    // The handle is stored before the record is offered again, because SendCallState and
    // SendCallInfo drop reports that have none.
    call->set_ht_call(ht);
    if (addr) addr->AttachCall(call);
    ev->pCall = call;
    *result = kKWtl_OfferAgain;  // the new call turns the same record into an offering call
    SetLineState(kKWtl_LsCallP);
}

void KWtl_CPcmLine::LsCallPEProc(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CLine LsCpbEProc: lineId=%u event=0x%x", line_id_, ev->event);
    auto* call = dynamic_cast<KWtl_CCall*>(ev->pCall);
    switch (ev->event) {
        case kKWtl_EvTapiDrop:
        case kKWtl_EvFarEndDisconnect:
            if (call) ReleaseCall(call);
            // With no active call left the channel is freed. Otherwise the trunk is asked, and if
            // it reports the channel idle, the remaining call is released as well.
            if (!GetActiveCall()) {
                SetLineState(kKWtl_LsIdle);
                Op(kKWtl_TrkOnHook);
            } else if (Op(kKWtl_TrkIdleQuery) == kKWtl_RcChanIdle) {
                // The channel under this call is already idle, so keeping the call would leave the
                // line in call processing with nothing connected.
                if (auto* active = dynamic_cast<KWtl_CCall*>(GetActiveCall())) ReleaseCall(active);
                SetLineState(kKWtl_LsIdle);
                Op(kKWtl_TrkOnHook);
            }
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTapiDealloc:
        case kKWtl_EvMakeCallFailed:
            if (call) {
                // A make-call that failed is freed at once, just like a deallocated call; it does
                // not pass through the idle list.
                DeleteCall(call);
                ev->pCall = nullptr;
                Idle();
            }
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTapiCompleteTransfer:
        case kKWtl_EvTapiUnhold:
            // Completing a transfer and taking a call off hold are handled alike, by RevertCalls
            // on the call's address.
            if (call && call->address()) call->address()->RevertCalls();
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvOutpulseDone:
            // A nonzero first data byte ends the call; zero means there is nothing to do but
            // consume the event.
            if (ev->data[0] != 0) {
                if (call) ReleaseCall(call);
                if (!GetActiveCall()) SetLineState(kKWtl_LsIdle);  // the channel is left as it is
            }
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvSeize:
            SeizureAcknowledged();
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTimeoutSeizure:
            // Unlike in the idle state, only the request fails. Hook and line state stay as they
            // are, because a call is using the channel.
            if (preseize_request_ != 0) {
                if (ProviderHooks* hooks = KWtl_GetProviderHooks())
                    hooks->AsyncReply(preseize_request_, LINEERR_OPERATIONFAILED);
                preseize_request_ = 0;
                EventLog(5, kKWtl_EvWarning, kKWtl_EvIdPreSeizeTimeout, 0, nullptr,
                         "Timeout - Failed to pre-seize channel.. lineId=%u reqId=%u", line_id_,
                         KWtl_EventWord(*ev, 1));
            }
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTapiMakeConn:
            LineMakeConn(ev);
            *result = kKWtl_Consumed;
            break;
        case kKWtl_EvTapiFreeConn:
            LineFreeConn(ev);
            *result = kKWtl_Consumed;
            break;
        default:
            // An unknown event is only traced, and *result keeps the value it came in with.
            KWtl_Trace(0, kKWtl_TrcEvent, 1, "CLine LsCpbEProc: lineId=%u Unknown event=0x%x", line_id_,
                       ev->event);
            break;
    }
}
