// The PCM line's capabilities and the requests it serves itself: outgoing
// calls, pre-seizure, timeslot connections and message waiting.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "telephony/call/call_services.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/link/ctrl_line.h"
#include "telephony/pcm/pcm_line.h"
#include "telephony/smdi/smdi.h"
#include "telephony/trunk/trk_obj.h"

namespace {

// If several threads ask at once, call_once lets one of them fill g_caps and holds the others
// until it is done, which is why later readers need no lock.
std::once_flag g_caps_once;
LINEDEVCAPS g_caps{};  // written once, read afterwards

// Completes an asynchronous request: 0 for success, a LINEERR code for failure. Without provider
// hooks the answer is dropped silently.
void Reply(DWORD request_id, LONG rc) {
    if (ProviderHooks* hooks = KWtl_GetProviderHooks()) hooks->AsyncReply(request_id, rc);
}

}  // namespace

// Each reader of the template calls this first, so no start-up order is needed: the first call
// fills it and later ones return at once. A reader that skipped it could copy an all-zero
// structure.
void KWtl_CPcmLine::InitializeCaps() {
    std::call_once(g_caps_once, [] {
        KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine InitializeCaps");
        g_caps = LINEDEVCAPS{};
        g_caps.dwStringFormat = STRINGFORMAT_UNICODE;
        g_caps.dwAddressModes = LINEADDRESSMODE_ADDRESSID;
        g_caps.dwNumAddresses = 1;
        g_caps.dwBearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_SPEECH;
        g_caps.dwMaxRate = 28800;
        g_caps.dwMediaModes = kKWtl_CallMediaModes;
        g_caps.dwGenerateToneModes = 9;
        g_caps.dwDevCapFlags = kKWtl_DevCapCloseDrop;
        g_caps.dwMaxNumActiveCalls = 1;
        g_caps.dwRingModes = 1;
        g_caps.dwLineStates = LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE;
        g_caps.MinDialParams = g_caps.MaxDialParams = g_caps.DefaultDialParams = kKWtl_PcmDialParams;
        g_caps.dwLineFeatures = 0x49;  // DEVSPECIFIC, MAKECALL, SETDEVSTATUS
    });
}

// The whole template is copied over *caps, so values the caller had stored there are lost. Nothing
// in the template depends on the line; line_id_ is only traced.
void KWtl_CPcmLine::GetDevCaps(LINEDEVCAPS* caps) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine GetDevCaps: lineId=%u", line_id_);
    InitializeCaps();
    *caps = g_caps;
}

// Narrower than dwLineFeatures in the capabilities: 0x49 is 1 + 8 + 0x40, while 9 is 1 + 8 and
// leaves out SETDEVSTATUS. The answer does not follow the line's state.
DWORD KWtl_CPcmLine::GetLineFeatures() {
    return 9;  // LINEFEATURE_DEVSPECIFIC, LINEFEATURE_MAKECALL
}

void KWtl_CPcmLine::GetDefaultDialParams(LINEDIALPARAMS* params) {
    InitializeCaps();
    *params = g_caps.DefaultDialParams;
}

namespace {

// The result may point into dn, so it is valid only while that string lives unchanged.
const char* TraceDn(const std::string& dn) {
    return dn.empty() ? "Blank Dn" : dn.c_str();
}

// The callers take 0 as queued. On any other value they fail the request at once, since no handler
// would answer it later.
DWORD Post(const KWtl_Event& ev) {
    return KWtl_GetCallServices().post(ev);
}

// Accepts exactly one mode. The modes are bits, so a combination such as 0x0C, interactive plus
// automated voice, matches no case and is refused, and so is 0; MakeCall replaces 0 by interactive
// voice before asking.
bool ValidMediaMode(DWORD mode) {
    switch (mode) {
        case LINEMEDIAMODE_UNKNOWN:
        case LINEMEDIAMODE_INTERACTIVEVOICE:
        case LINEMEDIAMODE_AUTOMATEDVOICE:
        case LINEMEDIAMODE_DATAMODEM:
        case LINEMEDIAMODE_G3FAX:
        case LINEMEDIAMODE_G4FAX:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Does the first half of an outgoing call: checks, creates the call and attaches it to an address.
// The posted kKWtl_EvTapiMakeCall record carries the rest to the event handlers. Returning the
// request id means the result comes later; a LINEERR code is final and leaves *hd untouched. With
// several bad parameters, the first check that fails decides the error.
LONG KWtl_CPcmLine::MakeCall(DRV_REQUESTID req, HTAPICALL ht, HDRVCALL* hd, const char16_t* dest,
                             DWORD country, const LINECALLPARAMS* params) {
    std::string dn;
    const bool converted = KWtl_CLine::AsciiDn(dest, kKWtl_CallDnChars, &dn);
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine MakeCall: lineId=%u reqId=%u cdn=%s", line_id_, req,
               TraceDn(dn));
    // Comes before every check, so even a call refused below ends a pending seizure wait. The
    // timer goes first because its expiry record names the request that is answered next.
    KWtl_GetCallServices().timer_remove(line_id_);
    // The seizure wait ends here: its request is answered, never left open.
    if (preseize_request_ != 0) {
        Reply(preseize_request_, LINEERR_OPERATIONFAILED);
        preseize_request_ = 0;
    }
    if (Link()->IsAlarmed() || (state_ != kKWtl_LsIdle && state_ != kKWtl_LsPreSeized))
        return LINEERR_INVALLINESTATE;
    // From here on a refusal leaves the line idle, also when it was pre-seized on entry; the
    // refusal above leaves the state as it was.
    SetLineState(kKWtl_LsIdle);
    // A null destination is allowed and gives the call an empty called number, so the conversion
    // result counts only when a destination was passed. An empty string is refused.
    if (dest && (!converted || !KWtl_CLine::ValidAsciiDn(dn.c_str()))) return LINEERR_INVALADDRESS;

    CAddr* addr = nullptr;
    DWORD bearer = LINEBEARERMODE_VOICE;
    DWORD media = LINEMEDIAMODE_INTERACTIVEVOICE;
    DWORD flags = 0;
    LINEDIALPARAMS dial{};
    if (!params) {
        addr = GetIdleAddr();
        if (!addr) return LINEERR_INUSE;
        GetDefaultDialParams(&dial);
    } else {
        // Parameters too short to hold the fields read are refused, not read past.
        if (params->dwTotalSize < sizeof(LINECALLPARAMS)) return LINEERR_INVALCALLPARAMS;
        if ((params->dwCallParamFlags & LINECALLPARAMFLAGS_IDLE) == 0) return LINEERR_INVALCALLPARAMS;
        if (params->dwAddressMode != 0 && params->dwAddressMode != LINEADDRESSMODE_ADDRESSID)
            return LINEERR_INVALADDRESSMODE;
        // The range check comes before the two lookups that use the id. Ids count from 0, so with
        // one address only 0 passes.
        if (params->dwAddressID >= GetNumAddresses()) return LINEERR_INVALADDRESSID;
        if (GetActiveCall(params->dwAddressID)) return LINEERR_INUSE;
        bearer = params->dwBearerMode == 0 ? LINEBEARERMODE_VOICE : params->dwBearerMode;
        if (bearer != LINEBEARERMODE_VOICE && bearer != LINEBEARERMODE_SPEECH) return LINEERR_INVALBEARERMODE;
        media = params->dwMediaMode == 0 ? LINEMEDIAMODE_INTERACTIVEVOICE : params->dwMediaMode;
        if (!ValidMediaMode(media)) return LINEERR_INVALMEDIAMODE;
        addr = GetAddrPtr(params->dwAddressID);
        if (!addr) return LINEERR_INVALADDRESSID;
        dial = params->DialParams;
        flags = params->dwCallParamFlags;
    }
    std::string addr_dn, agent_dn;
    addr->GetAddrDn(&addr_dn, &agent_dn);
    // The nothrow form returns null when memory runs out, which the check below relies on. Nothing
    // has been attached or posted by then, so there is nothing to undo. The address's agent number
    // becomes the calling number.
    auto* call = new (std::nothrow)
        KWtl_CCall(this, dial, ht, addr, agent_dn.c_str(), dn.c_str(), LINECALLREASON_DIRECT,
                   LINECALLORIGIN_OUTBOUND, country, bearer, media, flags);
    if (!call) return LINEERR_NOMEM;
    addr->AttachCall(call);
    SetLineState(kKWtl_LsCallP);

    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvTapiMakeCall;
    ev.pLine = this;
    ev.pCall = call;
    KWtl_SetEventWord(ev, 0, req);
    KWtl_SetEventWord(ev, 1, 0);
    // Without the record nobody would carry the call on, so everything is undone here. The call is
    // detached before it is deleted, or the address would keep a dangling pointer. The handle is
    // stored after this point as a CCall pointer, the type users of the handle must cast it back
    // to.
    if (Post(ev) != 0) {
        addr->DetachCall(call);
        SetLineState(kKWtl_LsIdle);
        delete call;
        Op(kKWtl_TrkOnHook);
        return LINEERR_OPERATIONFAILED;
    }
    *hd = static_cast<CCall*>(call);
    return static_cast<LONG>(req);
}

// Word 1 selects the operation and word 2 is its timeout in milliseconds; word 0 is copied but not
// looked at. The size is checked before the copy because the copy reads three words whatever the
// caller passed.
LONG KWtl_CPcmLine::LineSpecificOperation(DRV_REQUESTID req, const DWORD* block, DWORD size) {
    if (size < kKWtl_LineOpBytes) return LINEERR_INVALPARAM;  // words 1 and 2 lie inside the block
    DWORD words[3];
    std::memcpy(words, block, sizeof words);
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine LineSpecificOperation: lineId=%u reqId=%u operation=%x",
               line_id_, req, words[1]);
    switch (words[1]) {
        case 1:
            return static_cast<LONG>(LineSeize(req, words[2]));
        case 2:
            return LineOnHook(req, words[2]);
        default:
            return LINEERR_OPERATIONUNAVAIL;
    }
}

// Seizes the channel ahead of a call. The request ends in one of three ways: answered here when
// the channel is already seized, left open in preseize_request_ with a timer running, or refused
// through the return value. The wait is capped: 20000 ms becomes 5000, 1000 stays 1000.
DWORD KWtl_CPcmLine::LineSeize(DRV_REQUESTID req, DWORD timeout_ms) {
    const DWORD timeout = std::min(timeout_ms, kKWtl_LineSeizeMaxMs);
    const bool alarmed = Link()->IsAlarmed();
    KWtl_Trace(0, kKWtl_TrcFlow, 1,
               "KWtl_CPcmLine::LineSeize entered: lineId=%u, reqId=%u, alarm=%d, lineState=%x, timeout=%u",
               line_id_, req, alarmed ? 1 : 0, state_, timeout);
    if (alarmed || (state_ != kKWtl_LsIdle && state_ != kKWtl_LsPreSeized)) {
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine::LineSeize leaving: rc=%d, lineState=%u",
                   static_cast<int>(LINEERR_INVALLINESTATE), state_);
        return static_cast<DWORD>(LINEERR_INVALLINESTATE);
    }
    SetLineState(kKWtl_LsPreSeized);
    const DWORD sig = Op(kKWtl_TrkIdleQuery);
    if (sig == kKWtl_RcChanSeize) {
        KWtl_Trace(0, kKWtl_TrcFlow, 1,
                   "KWtl_CPcmLine::LineSeize leaving: The line is already pre-seized, line=%u", line_id_);
        // Nothing more will come for this request: it is answered now.
        Reply(req, 0);
        return req;
    }
    if (sig == kKWtl_RcChanIdle) {
        Op(kKWtl_TrkSeize);
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = kKWtl_EvTimeoutSeizure;
        ev.pLine = this;
        // Word 0 tells the expiry handler which kind of wait ran out and word 1 which request to
        // fail.
        KWtl_SetEventWord(ev, 0, kKWtl_SeizureWaitKind);
        KWtl_SetEventWord(ev, 1, req);
        const DWORD rc = KWtl_GetCallServices().timer_submit(line_id_, ev, timeout);
        if (rc == 0) {
            preseize_request_ = req;
            return req;
        }
        EventLog(5, kKWtl_EvWarning, kKWtl_EvIdPreSeizeTimeout, 0, nullptr,
                 "KWtl_CPcmLine::LineSeize: KWtl_TimerEventSubmit() failed, rc=%u, lineId=%u", rc, line_id_);
    } else {
        EventLog(5, kKWtl_EvWarning, kKWtl_EvIdPreSeizeTimeout, 0, nullptr,
                 "KWtl_CPcmLine::LineSeize: Failed to seize channel (not idle), rc=%u, lineId=%u", sig,
                 line_id_);
    }
    // Reached when the channel was not idle or the timer could not be armed. In the second case
    // the seizure is already under way, so the channel must be put on-hook or it would stay seized
    // with no request and no timer to end it.
    Op(kKWtl_TrkOnHook);
    SetLineState(kKWtl_LsIdle);
    preseize_request_ = 0;
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine::LineSeize leaving: rc=%d",
               static_cast<int>(LINEERR_OPERATIONFAILED));
    return static_cast<DWORD>(LINEERR_OPERATIONFAILED);
}

// Gives a pre-seized channel back. The channel must report off-hook, not merely seized, so a
// seizure the switch has not acknowledged yet is refused. The timeout is only traced.
LONG KWtl_CPcmLine::LineOnHook(DRV_REQUESTID req, DWORD timeout_ms) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1,
               "KWtl_CPcmLine::LineOnHook entered: lineId=%u, reqId=%u, alarm=%d, lineState=%x, timeout=%u",
               line_id_, req, Link()->IsAlarmed() ? 1 : 0, state_, timeout_ms);
    if (state_ != kKWtl_LsPreSeized) {
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine::LineOnHook leaving: rc=%d, lineState=%u",
                   static_cast<int>(LINEERR_INVALLINESTATE), state_);
        return LINEERR_INVALLINESTATE;
    }
    const DWORD sig = Op(kKWtl_TrkIdleQuery);
    if (sig != kKWtl_RcChanOffHook) {
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine::LineOnHook leaving: rc=%d, sigstate=%u",
                   static_cast<int>(LINEERR_INVALLINESTATE), sig);
        return LINEERR_INVALLINESTATE;
    }
    if (Op(kKWtl_TrkOnHook) != 0) {
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine::LineOnHook leaving: rc=%d",
                   static_cast<int>(LINEERR_OPERATIONFAILED));
        return LINEERR_OPERATIONFAILED;
    }
    SetLineState(kKWtl_LsIdle);
    Reply(req, 0);
    return static_cast<LONG>(req);
}

// Only queues the work; LineMakeConn does it and answers. The record holds the request id in word
// 0, zero in bytes 4 and 5 and the timeslot in bytes 6 and 7, so only the low 16 bits of the
// timeslot travel. LineMakeConn reads the same offsets, and both must change together.
LONG KWtl_CPcmLine::MakeRxConn(DRV_REQUESTID req, DWORD timeslot) {
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvTapiMakeConn;
    ev.pLine = this;
    KWtl_SetEventWord(ev, 0, req);
    const WORD zero = 0;
    const WORD slot = static_cast<WORD>(timeslot);
    std::memcpy(ev.data + 4, &zero, sizeof zero);
    std::memcpy(ev.data + 6, &slot, sizeof slot);
    if (Post(ev) != 0) return LINEERR_OPERATIONFAILED;
    return static_cast<LONG>(req);
}

LONG KWtl_CPcmLine::FreeRxConn(DRV_REQUESTID req) {
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvTapiFreeConn;
    ev.pLine = this;
    KWtl_SetEventWord(ev, 0, req);
    KWtl_SetEventWord(ev, 1, 0);
    if (Post(ev) != 0) return LINEERR_OPERATIONFAILED;
    return static_cast<LONG>(req);
}

// Works without a record: the timeslot is fetched and the request completed before the id is
// returned.
LONG KWtl_CPcmLine::GetTxConn(DRV_REQUESTID req, DWORD* timeslot) {
    if (KWtl_GetCallServices().get_tx_conn(line_id_, timeslot) != 0) return LINEERR_OPERATIONFAILED;
    Reply(req, 0);
    return static_cast<LONG>(req);
}

LONG KWtl_CPcmLine::SetMwi(DRV_REQUESTID req, const DWORD* block, DWORD size) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine SetMwi");
    KWtl_CSmdi* smdi = Link()->GetSmdi();
    if (!smdi) return LINEERR_OPERATIONUNAVAIL;
    if (size < kKWtl_MwiNumberAt) return LINEERR_INVALPARAM;
    DWORD activate = 0;
    std::memcpy(&activate, reinterpret_cast<const BYTE*>(block) + 4, sizeof activate);
    // The number is read inside the block only, and must end there.
    const BYTE* at = reinterpret_cast<const BYTE*>(block) + kKWtl_MwiNumberAt;
    // Whole UTF-16 units only; an odd last byte is ignored. Seven digits with terminator make 8 +
    // 16 = 24 bytes, hence 8 units, and the zero is found at index 7. Without the terminator there
    // are 7 units, the loop runs out and the block is refused.
    const std::size_t units = (size - kKWtl_MwiNumberAt) / sizeof(char16_t);
    std::u16string number;
    bool terminated = false;
    for (std::size_t i = 0; i < units; ++i) {
        char16_t c;
        std::memcpy(&c, at + i * sizeof c, sizeof c);
        if (c == 0) {
            terminated = true;
            break;
        }
        number.push_back(c);
    }
    if (!terminated) return LINEERR_INVALPARAM;
    if (number.empty()) return LINEERR_OPERATIONFAILED;
    // A number longer than the switch's 34 characters is refused rather than cut.
    std::string dn;
    if (!KWtl_CLine::AsciiDn(number.c_str(), kKWtl_CallDnChars, &dn) || !KWtl_CLine::ValidAsciiDn(dn.c_str()))
        return LINEERR_INVALPARAM;
    // Only the value 1 turns the indicator on; anything else turns it off. The request id goes
    // along because no answer is sent from here.
    if (smdi->SetMwi(dn.c_str(), activate == 1 ? 1 : 0, req) != 0) return LINEERR_OPERATIONFAILED;
    return static_cast<LONG>(req);
}

LONG KWtl_CPcmLine::LinkMainte(DRV_REQUESTID /*req*/, DWORD device, DWORD /*operation*/) {
    // Control lines serve link maintenance; a trunk line never does.
    EventLog(7, kKWtl_EvInformation, kKWtl_EvCtrlUnavail, 0, nullptr,
             "KWtl_CPcmLine::LinkMainte lineId=%u deviceId=0x%x", line_id_, device);
    return LINEERR_OPERATIONUNAVAIL;
}

// Event side of MakeRxConn. The request is answered on success and on failure alike, since its
// caller has already been told to wait.
void KWtl_CPcmLine::LineMakeConn(KWtl_Event* ev) {
    WORD slot = 0;
    std::memcpy(&slot, ev->data + 6, sizeof slot);
    const DWORD req = KWtl_EventWord(*ev, 0);
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine LineMakeConn: lineId=%u rxSlot=%u reqId=0x%x", line_id_,
               slot, req);
    const LONG rc = KWtl_GetCallServices().operation(line_id_, kKWtl_TrkMakeConn, slot) == 0
                        ? 0
                        : LINEERR_OPERATIONFAILED;
    Reply(req, rc);
}

// Event side of FreeRxConn. The channel goes on-hook when no address is idle, or when an idle
// address has a login code and the line is in service remotely; otherwise only the connection is
// freed. A failed step does not stop the later ones: rc keeps the failure and is reported once, at
// the end.
void KWtl_CPcmLine::LineFreeConn(KWtl_Event* ev) {
    const DWORD req = KWtl_EventWord(*ev, 0);
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine LineFreeConn: lineId=%u reqId=0x%x", line_id_, req);
    LONG rc = 0;
    CAddr* addr = GetIdleAddr();
    bool on_hook = addr == nullptr;
    if (addr) {
        char login[kKWtl_CallDnChars + 1] = {};
        char logout[kKWtl_CallDnChars + 1] = {};
        addr->GetFeatureAccessCodes(login, logout);
        on_hook = login[0] != '\0' && GetLineRemoteInSv() != 0;
    }
    if (on_hook && Op(kKWtl_TrkOnHook) != 0) rc = LINEERR_OPERATIONFAILED;
    if (Op(kKWtl_TrkFreeConn) != 0) rc = LINEERR_OPERATIONFAILED;
    KWtl_GetCallServices().tone_free_conn(line_id_);
    Reply(req, rc);
}
