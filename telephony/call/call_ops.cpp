// The TAPI call operations: they run on TAPI's threads, check the request
// against the call's state and hand the work to the state machine by posting
// a record; the call information and features are read here directly.
#include <cstring>
#include <memory>
#include <string>

#include "platform/text/text.h"
#include "telephony/call/call.h"
#include "telephony/call/call_services.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"

namespace {

// Keeps only as many bits as unsigned long holds, so on 64-bit Windows the upper half is lost; fit
// for trace lines, not for getting the pointer back.
unsigned long H(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p));
}

// Completes a request on the calling thread without a posted record. With no provider hooks
// installed the reply is silently dropped.
void Reply(DWORD request_id, LONG rc) {
    if (ProviderHooks* hooks = KWtl_GetProviderHooks()) hooks->AsyncReply(request_id, rc);
}

// Appends "text" with its wide NUL at info's used size; OUT: its size and offset.
void AppendWide(LINECALLINFO* info, const std::u16string& text, DWORD* size, DWORD* offset) {
    // The size counts the NUL: "5550101" takes (7 + 1) * 2 = 16 bytes, so a text placed at 324
    // puts the next one at 340. Nothing is bounds-checked here; GetCallInfo has compared the total
    // with the buffer beforehand.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    BYTE* base = reinterpret_cast<BYTE*>(info);
    std::memcpy(base + info->dwUsedSize, text.c_str(), bytes);
    *size = bytes;
    *offset = info->dwUsedSize;
    info->dwUsedSize += bytes;
}

// Has to agree with AppendWide's byte count, because GetCallInfo sizes the buffer with this one.
// An empty text still costs 2 bytes.
DWORD WideBytes(std::size_t chars) {
    return static_cast<DWORD>((chars + 1) * sizeof(char16_t));
}

}  // namespace

// Word 0 carries the request id for the later reply. The record holds a bare pointer to this call,
// so the call must outlive its processing. Zero means posted.
DWORD KWtl_CCall::PostOp(DWORD code, DRV_REQUESTID req) {
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = code;
    ev.pLine = line_;
    ev.pCall = this;
    KWtl_SetEventWord(ev, 0, req);
    KWtl_SetEventWord(ev, 1, 0);
    return KWtl_GetCallServices().post(ev);
}

// A positive request id tells TAPI that the result follows asynchronously; a negative LINEERR
// value ends the request at once. A failed post gives the same code here as a wrong state.
LONG KWtl_CCall::Answer(DRV_REQUESTID req, const char* /*uui*/, DWORD /*size*/) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CCall Answer: lineId=%u hCall=0x%lx requestId=%u", LineId(), H(this),
               req);
    if (state_ != LINECALLSTATE_OFFERING) return LINEERR_INVALCALLSTATE;
    if (PostOp(kKWtl_EvTapiAnswer, req) != 0) return LINEERR_INVALCALLSTATE;
    return static_cast<LONG>(req);
}

LONG KWtl_CCall::Dial(DRV_REQUESTID req, const char16_t* dest, DWORD /*country*/) {
    std::string dn;
    const bool converted = KWtl_CLine::AsciiDn(dest, kKWtl_CallDnChars, &dn);
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CCall Dial: lineId=%u hCall=0x%lx requestId=%u dn=%s", LineId(), H(this),
               req, dn.empty() ? "Blank Dn" : dn.c_str());
    if (!converted || !KWtl_CLine::ValidAsciiDn(dn.c_str())) return LINEERR_INVALADDRESS;
    if (state_ != LINECALLSTATE_DIALTONE) return LINEERR_INVALCALLSTATE;
    // Stored before the post, because the state machine may take the record and need the number
    // before PostOp returns. The failure path empties it again.
    CopyDn(called_dn_, dn.c_str());
    if (PostOp(kKWtl_EvTapiDial, req) != 0) {
        called_dn_[0] = '\0';
        return LINEERR_OPERATIONFAILED;
    }
    return static_cast<LONG>(req);
}

// There is no state check: a drop is posted even for an idle call, and the state machine decides
// what to do with it.
LONG KWtl_CCall::Drop(DRV_REQUESTID req, const char* /*uui*/, DWORD /*size*/) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CCall Drop: lineId=%u hCall=0x%lx requestId=%u", LineId(), H(this), req);
    if (PostOp(kKWtl_EvTapiDrop, req) != 0) return LINEERR_OPERATIONFAILED;
    return static_cast<LONG>(req);
}

// Creates the consultation call, links the two as partners and attaches the new one to the address
// before posting, so that the state machine finds the pair complete when it takes the record.
LONG KWtl_CCall::SetupTransfer(DRV_REQUESTID req, HTAPICALL consult, HDRVCALL* consult_out,
                               const LINECALLPARAMS* params) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CCall SetupTransfer: lineId=%u hCall=0x%lx requestId=%u", LineId(),
               H(this), req);
    if (state_ != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
    // Call parameters too short to hold their dial parameters are not read.
    if (params && params->dwTotalSize < sizeof(LINECALLPARAMS)) return LINEERR_INVALCALLPARAMS;
    LINEDIALPARAMS dial{};
    if (params) {
        dial = params->DialParams;
    } else {
        line_->GetDefaultDialParams(&dial);
    }
    // The new call starts with empty numbers and takes over this call's country, bearer, media and
    // flags. The nothrow form returns null when the allocation fails.
    auto* call = new (std::nothrow)
        KWtl_CCall(line_, dial, consult, addr_, "", "", LINECALLREASON_DIRECT, LINECALLORIGIN_OUTBOUND,
                   country_, bearer_mode_, media_mode_, call_param_flags_);
    if (!call) return LINEERR_NOMEM;
    SetPartnerCall(call);
    call->SetPartnerCall(this);
    if (addr_) addr_->AttachCall(call);
    if (PostOp(kKWtl_EvTapiSetupTransfer, req) != 0) {
        // The address and partner_ must let go of the new call before it is deleted, or they would
        // keep dangling pointers. The caller's handle is left untouched.
        if (addr_) addr_->DetachCall(call);
        partner_ = nullptr;
        delete call;
        return LINEERR_OPERATIONFAILED;
    }
    *consult_out = static_cast<CCall*>(call);
    return static_cast<LONG>(req);
}

LONG KWtl_CCall::CompleteXfer(DRV_REQUESTID req, KWtl_CTapiCall* consult, HTAPICALL /*conf*/,
                              HDRVCALL* /*conf_out*/, DWORD mode) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CCall CompleteXfer: linId=%u hCall=0x%lx requestId=%u hConsult=0x%lx",
               LineId(), H(this), req, H(consult));
    if (mode != LINETRANSFERMODE_TRANSFER) return LINEERR_OPERATIONUNAVAIL;
    if (state_ != LINECALLSTATE_ONHOLDPENDTRANSFER) return LINEERR_INVALCALLSTATE;
    if (!consult || static_cast<CCall*>(consult) != static_cast<CCall*>(partner_))
        return LINEERR_INVALCALLHANDLE;
    DWORD state = 0, state_mode = 0;
    consult->GetCallStateInfo(&state, &state_mode);
    // TAPI call states are single bits, so one AND tests all five: a dialing call (0x10) misses
    // the mask 0x3E0 and is refused, while ringback (0x20) passes.
    constexpr DWORD kReached = LINECALLSTATE_CONNECTED | LINECALLSTATE_RINGBACK | LINECALLSTATE_PROCEEDING |
                               LINECALLSTATE_SPECIALINFO | LINECALLSTATE_BUSY;
    if ((state & kReached) == 0) return LINEERR_INVALCALLSTATE;
    if (PostOp(kKWtl_EvTapiCompleteTransfer, req) != 0) return LINEERR_OPERATIONFAILED;
    return static_cast<LONG>(req);
}

LONG KWtl_CCall::Unhold(DRV_REQUESTID req) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CCall Unhold: lineId=%u hCall=0x%lx requestId=%u", LineId(), H(this),
               req);
    // With no partner there is nothing to take off hold, so the request is completed before its id
    // is returned. A connected call that has a partner falls through and is refused.
    if (state_ == LINECALLSTATE_CONNECTED && !partner_) {
        Reply(req, 0);
        return static_cast<LONG>(req);
    }
    if (state_ != LINECALLSTATE_ONHOLDPENDTRANSFER) return LINEERR_INVALCALLSTATE;
    if (PostOp(kKWtl_EvTapiUnhold, req) != 0) return LINEERR_OPERATIONFAILED;
    return static_cast<LONG>(req);
}

// Posts request id 0, as TAPI waits for no reply to a close. A result of 0 means that the release
// was posted, not that it has been carried out.
LONG KWtl_CCall::CloseCall() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CCall CloseCall: lineId=%u hCall=0x%lx", LineId(), H(this));
    if (PostOp(kKWtl_EvTapiDealloc, 0) != 0) return LINEERR_OPERATIONFAILED;
    return 0;
}

LONG KWtl_CCall::GetCallInfo(LINECALLINFO* info) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CCall GetCallInfo: CalledDN = %s, CallingDN = %s", called_dn_,
               calling_dn_);
    std::u16string dn, agent;
    if (addr_) addr_->GetAddrDn(&dn, &agent);
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CCall GetCallInfo: CalledDN = %s (%u), CallingDN = %s (%u)",
               qx::text::ToUtf8(dn).c_str(), static_cast<unsigned>(dn.size()),
               qx::text::ToUtf8(agent).c_str(), static_cast<unsigned>(agent.size()));
    // The call's numbers are ASCII of at most kKWtl_CallDnChars (CopyDn).
    const std::u16string calling = qx::text::U16(calling_dn_);
    const std::u16string called = qx::text::U16(called_dn_);
    // This is an upper limit: it counts the device-specific block and the NUL of an empty number
    // even if they are not written below. A call in dial tone may need 324 + 96 + 16 + 2 + 16 + 16
    // = 470 bytes and use 372.
    const DWORD needed = kKWtl_CallInfoFixedBytes + kKWtl_CallInfoDevSpecificBytes +
                         WideBytes(calling.size()) + WideBytes(called.size()) + WideBytes(agent.size()) +
                         WideBytes(dn.size());
    info->dwNeededSize = needed;
    if (info->dwTotalSize < needed) return LINEERR_STRUCTURETOOSMALL;

    const DWORD total = info->dwTotalSize;
    // Clearing the whole buffer wipes dwTotalSize too, hence the copy taken first. The zeroes also
    // give absent numbers their size and offset of 0 and blank the unused bytes of the device
    // block.
    std::memset(static_cast<void*>(info), 0, total);
    info->dwTotalSize = total;
    info->dwNeededSize = needed;
    info->dwUsedSize = kKWtl_CallInfoFixedBytes;
    info->dwLineDeviceID = LineId();
    info->dwAddressID = addr_ ? addr_->GetAddressId() : 0;
    info->dwBearerMode = bearer_mode_;
    info->dwMediaMode = media_mode_;
    info->dwCallParamFlags = call_param_flags_;
    info->DialParams = dial_params_;
    info->dwRate = kKWtl_CallInfoRate;
    info->dwCallID = call_id_;
    info->dwRelatedCallID = related_call_id_;
    info->dwCallStates = kKWtl_CallInfoStates;
    info->dwOrigin = origin_;
    info->dwReason = reason_;
    info->dwCountryCode = country_;
    info->dwTrunk = 0xFFFFFFFF;
    info->dwRedirectionIDFlags = LINECALLPARTYID_UNAVAIL;

    info->dwCallerIDFlags = LINECALLPARTYID_UNKNOWN;
    if (!calling.empty()) {
        info->dwCallerIDFlags = LINECALLPARTYID_ADDRESS;
        AppendWide(info, calling, &info->dwCallerIDSize, &info->dwCallerIDOffset);
    }
    info->dwCalledIDFlags = LINECALLPARTYID_UNKNOWN;
    if (!called.empty()) {
        info->dwCalledIDFlags = LINECALLPARTYID_ADDRESS;
        AppendWide(info, called, &info->dwCalledIDSize, &info->dwCalledIDOffset);
    }
    // These two ids are written even when the text is empty, with size 2 for the NUL, whereas an
    // empty caller or called number stays UNKNOWN with size 0.
    info->dwConnectedIDFlags = LINECALLPARTYID_ADDRESS;
    AppendWide(info, agent, &info->dwConnectedIDSize, &info->dwConnectedIDOffset);
    info->dwRedirectingIDFlags = LINECALLPARTYID_ADDRESS;
    AppendWide(info, dn, &info->dwRedirectingIDSize, &info->dwRedirectingIDOffset);

    if (state_ == LINECALLSTATE_CONNECTED && detected_media_ != 0) {
        switch (detected_media_) {
            case 0x11:
                info->dwMonitorMediaModes = LINEMEDIAMODE_INTERACTIVEVOICE;
                break;
            case 0x12:
                info->dwMonitorMediaModes = LINEMEDIAMODE_AUTOMATEDVOICE;
                break;
            case 0x14:
                info->dwMonitorMediaModes = LINEMEDIAMODE_G3FAX;
                break;
            // Another detected kind, such as 0x10, leaves the monitor modes at 0 but is still
            // reported in the device block.
            default:
                break;
        }
        BYTE* block = reinterpret_cast<BYTE*>(info) + info->dwUsedSize;
        const DWORD flag = 1;
        // Copied bytewise because the block may start off a DWORD boundary: an empty agent text
        // advances the used size by only 2.
        std::memcpy(block + kKWtl_CallInfoDevFlagAt, &flag, sizeof flag);
        block[kKWtl_CallInfoDevMediaAt] = detected_media_;
        info->dwDevSpecificSize = kKWtl_CallInfoDevSpecificBytes;
        info->dwDevSpecificOffset = info->dwUsedSize;
        info->dwUsedSize += kKWtl_CallInfoDevSpecificBytes;
    }
    return 0;
}

DWORD KWtl_CCall::GetAvailFeatures() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CCall GetAvailFeatures: lineId=%u hCall=0x%lx callState=0x%x", LineId(),
               H(this), state_);
    switch (state_) {
        // Offering nothing is normal in these two states, so they return quietly; the default
        // branch also returns 0 but logs the state.
        case LINECALLSTATE_IDLE:
        case LINECALLSTATE_CONFERENCED:
            return 0;
        case LINECALLSTATE_OFFERING:
            return LINECALLFEATURE_ANSWER;
        case LINECALLSTATE_DIALTONE:
            return LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP;
        case LINECALLSTATE_RINGBACK:
            return LINECALLFEATURE_DROP | LINECALLFEATURE_COMPLETETRANSF;
        case LINECALLSTATE_DIALING:
        case LINECALLSTATE_BUSY:
        case LINECALLSTATE_SPECIALINFO:
        case LINECALLSTATE_PROCEEDING:
        case LINECALLSTATE_DISCONNECTED:
        case LINECALLSTATE_UNKNOWN:
            return LINECALLFEATURE_DROP;
        case LINECALLSTATE_CONNECTED:
            return LINECALLFEATURE_DROP | LINECALLFEATURE_COMPLETETRANSF | LINECALLFEATURE_SETUPTRANSFER;
        case LINECALLSTATE_ONHOLDPENDTRANSFER:
            return LINECALLFEATURE_DROP | LINECALLFEATURE_UNHOLD;
        default:
            EventLog(7, kKWtl_EvInformation, kKWtl_EvIdBadCallState, 0, nullptr,
                     "GetAvailFeatures: callState=0x%08X", state_);
            return 0;
    }
}
