/*
 * Implements a line without addresses that carries no calls and instead controls links and reports
 * their status to TAPI. LineOpen stores TAPI's handle and callback and registers the line with the
 * provider for link status; SendLinkStatus then passes status on through that callback until
 * LineClose withdraws it. LinkMainte turns a device id into a link object and logs that link in or
 * out. The call operations only trace, log an information entry and answer with an error, null or
 * zero. The capabilities are the same for every control line, so one shared copy is filled on
 * first use.
 */
#include "telephony/link/ctrl_line.h"

#include <mutex>

#include "platform/text/text.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/link/link.h"
#include "telephony/provider/provider.h"

namespace {

// Makes the first caller fill g_caps while others wait, so the later reads need no lock.
std::once_flag g_caps_once;
LINEDEVCAPS g_caps{};  // written once, read afterwards

// Logs the information entry of an operation a control line cannot serve.
void Unavail(const char* text) {
    // The text goes in as an argument and not as the format, so a percent sign in it would be
    // printed as it is.
    EventLog(7, kKWtl_EvInformation, kKWtl_EvCtrlUnavail, 0, nullptr, "%s", text);
}

}  // namespace

// Has to run before any read of g_caps, which is why both readers below call it first. Repeated
// calls cost almost nothing. Fields not set here stay zero, among them the sizes and the dial
// parameters.
void KWtl_CCtrlLine::InitializeCaps() {
    std::call_once(g_caps_once, [] {
        g_caps = LINEDEVCAPS{};
        g_caps.dwStringFormat = STRINGFORMAT_UNICODE;
        g_caps.dwAddressModes = LINEADDRESSMODE_ADDRESSID;
        g_caps.dwBearerModes = kKWtl_BearerNonCallSignaling;
        g_caps.dwDevCapFlags = kKWtl_DevCapCloseDrop;
        g_caps.dwLineStates = LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE;
        g_caps.dwLineFeatures = kKWtl_FeatureDevSpecific;
    });
}

KWtl_CCtrlLine::KWtl_CCtrlLine(DWORD link_id, DWORD chan_id, DWORD line_id, CLink* link)
    : KWtl_CLine(link_id, chan_id, line_id, link, 0) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine (): linkId=%u, chanId=%u, lineId=%u numAddrs=%d", link_id,
               chan_id, line_id, 0);
    // The line counts as in service from the start. No callback is installed yet, so this causes
    // no report.
    SetLineRemoteInSv(1);
}

// With no address there is no channel record to read, so configuration always succeeds.
DWORD KWtl_CCtrlLine::ConfigLine() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine ConfigLine: lineId=%u", line_id_);
    return 0;
}

void KWtl_CCtrlLine::EventProcessor(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CCtrlLine EventProcessor: lineId=%u Event=0x%x", line_id_,
               ev->event);
    EventLog(7, kKWtl_EvInformation, kKWtl_EvCtrlUnavail, 0, nullptr,
             "KWtl_CCtrlLine::EventProcessor event=0x%x", ev->event);
    *result = kKWtl_OfferAgain;
}

// The link is checked before anything is stored, so a refused open leaves the line as it was. The
// cast gives null for a missing link as well as for one of another type, and both are answered
// like a link that is not logged in.
LONG KWtl_CCtrlLine::LineOpen(HTAPILINE ht, HDRVLINE* hd, DWORD version, LINEEVENT proc) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLine LineOpen: lineId=%u", line_id_);
    auto* link = dynamic_cast<KWtl_CLink*>(link_);
    if (!link || !link->IsLoggedIn()) return LINEERR_UNINITIALIZED;
    SetTapiLine(ht, proc);
    *hd = static_cast<CLine*>(this);
    version_ = version;
    SetLineState(1);
    // The provider keeps a single status line, so the control line opened last takes over the
    // reports.
    if (CProvider* p = KWtl_GetProvider()) p->SetLinkStatusLine(this);
    return 0;
}

// Withdraws the callback first, so that the steps after it have nobody to report to. Closing a
// line that was never opened does no harm and also returns 0.
LONG KWtl_CCtrlLine::LineClose() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLine LineClose: lineId=%u", line_id_);
    SetTapiLine(nullptr, nullptr);
    version_ = 0;
    SetLineState(0);
    // Only this line's own registration is cleared: another open control line keeps its own.
    if (CProvider* p = KWtl_GetProvider(); p && p->GetLinkStatusLine() == this) p->SetLinkStatusLine(nullptr);
    return 0;
}

// Operation 1 logs the link in and 2 logs it out; another value fails. An error is returned
// directly and no reply is sent for it; on success the reply goes out before the function returns
// the request id.
LONG KWtl_CCtrlLine::LinkMainte(DRV_REQUESTID req, DWORD device, DWORD operation) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1,
               "KWtl_CCtrlLine LinkMainte: lineId=%u halDeviceId=0x%x reqId=0x%x operation=%u", line_id_,
               device, req, operation);
    DWORD dir_link_id = 0;
    CProvider* p = KWtl_GetProvider();
    // Without a provider there is neither a link table nor a way to reply, so the request fails
    // before the directory is asked.
    if (!p || !KWtl_CDb::GetLinkId(device, &dir_link_id)) return LINEERR_OPERATIONFAILED;
    // The directory names the link by its own id; the provider's table by its 1-based number.
    const DWORD number = KWtl_CDb::GetLinkNumber(dir_link_id);
    // The marker for "no number" is tested before the lookup, so it is never used as an index. The
    // two ids really differ: in the line tests, the link with directory id 11 is addressed as link
    // 1.
    auto* link = number == kKWtl_NoLinkNumber ? nullptr : dynamic_cast<KWtl_CLink*>(p->GetLink(number));
    if (!link) return LINEERR_OPERATIONFAILED;
    DWORD rc = 0;
    if (operation == 1) {
        rc = link->LinkLogin(false);
    } else if (operation == 2) {
        // LinkLogout is called only when AutoLogout returns false. When it returns true, rc stays
        // 0 and the request counts as done.
        if (!link->AutoLogout()) rc = link->LinkLogout();
    } else {
        return LINEERR_OPERATIONFAILED;
    }
    // The link's own error code is not passed on; the caller sees the same general error for each
    // failure.
    if (rc != 0) return LINEERR_OPERATIONFAILED;
    p->AsyncReply(req, 0);
    return static_cast<LONG>(req);
}

// Message types other than link status are dropped after the trace. The state mask appears only in
// the trace and does not hold the message back. Without an open line the callback is null and
// nothing is sent.
void KWtl_CCtrlLine::SendLinkStatus(DWORD msg_type, DWORD device_id, DWORD status) {
    KWtl_Trace(0, kKWtl_TrcEvent, 1,
               "KWtl_CCtrlLine SendLinkStatus sendmsg=%u msgType=0x%x linkDeviceId=%u status=0x%x",
               line_state_mask_ & kKWtl_DevStateDevSpecific, msg_type, device_id, status);
    if (msg_type != kKWtl_MsgLinkStatus) return;
    // The pointer is read once, so the test and the call use the same value even if the member is
    // cleared in between.
    if (LINEEVENT proc = event_proc_)
        proc(ht_line_, nullptr, LINE_DEVSPECIFIC, kKWtl_MsgLinkStatus, device_id, status);
}

// The form without a device sends 0 as the device id, so the receiver cannot tell from it which
// link is meant.
void KWtl_CCtrlLine::SendLinkStatus(DWORD status) {
    SendLinkStatus(kKWtl_MsgLinkStatus, 0, status);
}

// Overwrites the whole structure, including the caller's total size, which becomes 0. The line
// base has to put the sizes back afterwards.
void KWtl_CCtrlLine::GetDevCaps(LINEDEVCAPS* caps) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine GetDevCaps: lineId=%u", line_id_);
    InitializeCaps();
    *caps = g_caps;
}

// InitializeCaps sets no dial parameters, so all of them are returned as zero.
void KWtl_CCtrlLine::GetDefaultDialParams(LINEDIALPARAMS* params) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine GetDefaultDialParams: lineId=%u", line_id_);
    InitializeCaps();
    *params = g_caps.DefaultDialParams;
}

DWORD KWtl_CCtrlLine::GetLineFeatures() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine GetLineFeatures: lineId=%u", line_id_);
    // Must stay equal to dwLineFeatures in InitializeCaps, or the line's status and its
    // capabilities would contradict each other.
    return kKWtl_FeatureDevSpecific;
}

// ---- The unavailable operations ----

CCall* KWtl_CCtrlLine::GetActiveCall() {
    // An unavailable query still returns a value: null for a call and 0 for a number. Callers must
    // therefore check for null before they use the call.
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine GetActiveCall: lineId=%u", line_id_);
    Unavail("KWtl_CCtrlLine::GetActiveCall");
    return nullptr;
}
CCall* KWtl_CCtrlLine::GetActiveCall(DWORD address_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine GetActiveCall: lineId=%u addrId=%u", line_id_,
               address_id);
    Unavail("KWtl_CCtrlLine::GetActiveCall (DWORD)");
    return nullptr;
}
CCall* KWtl_CCtrlLine::GetHeldCall() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine GetHeldCall: lineId=%u", line_id_);
    Unavail("KWtl_CCtrlLine::GetHeldCall");
    return nullptr;
}
WORD KWtl_CCtrlLine::GetMsgDesk() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine GetMsgDesk: lineId=%u", line_id_);
    Unavail("KWtl_CCtrlLine::GetMsgDesk");
    return 0;
}
WORD KWtl_CCtrlLine::GetTermNum() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine GetTermNum: lineId=%u", line_id_);
    Unavail("KWtl_CCtrlLine::GetTermNum");
    return 0;
}
void KWtl_CCtrlLine::SendCallInfo(HTAPICALL ht, DWORD states) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine SendCallInfo: lineId=%u htCall=0x%p states=0x%x",
               line_id_, static_cast<void*>(ht), states);
    Unavail("KWtl_CCtrlLine::SendCallInfo");
}
void KWtl_CCtrlLine::SendNewCallEvent(CCall* call, HTAPICALL* ht) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine SendNewCallEvent: lineId=%u pCall=0x%p", line_id_,
               static_cast<void*>(call));
    Unavail("KWtl_CCtrlLine::SendNewCallEvent");
    // Clears the handle so that the caller does not go on with an old value; a caller that passes
    // no place for it is accepted.
    if (ht) *ht = nullptr;
}
void KWtl_CCtrlLine::SendCallState(HTAPICALL ht, DWORD state, DWORD /*mode*/, DWORD /*media_modes*/) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine SendCallState: lineId=%u htCall=0x%p state=0x%x",
               line_id_, static_cast<void*>(ht), state);
    Unavail("KWtl_CCtrlLine::SendCallState");
}
DWORD KWtl_CCtrlLine::LineSeize(DRV_REQUESTID /*req*/, DWORD /*timeout_ms*/) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CCtrlLine LineSeize: lineId=%u", line_id_);
    Unavail("KWtl_CCtrlLine::LineSeize");
    // The error is a negative LONG and becomes a large unsigned number here, so a caller has to
    // convert it back before testing the sign.
    return static_cast<DWORD>(LINEERR_OPERATIONUNAVAIL);
}
LONG KWtl_CCtrlLine::MakeCall(DRV_REQUESTID req, HTAPICALL /*ht*/, HDRVCALL* /*hd*/, const char16_t* dest,
                              DWORD /*country*/, const LINECALLPARAMS* /*params*/) {
    // The null test comes before the first character is read. A missing and an empty number are
    // traced alike, and UTF-16 is converted because the trace takes narrow text.
    const std::string cdn = dest && *dest ? qx::text::ToUtf8(dest) : std::string("Blank Dn");
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLine MakeCall: lineId=%u reqId=%u cdn=%s", line_id_, req,
               cdn.c_str());
    Unavail("KWtl_CCtrlLine::MakeCall");
    // The error is the whole answer to the request: no asynchronous reply follows, here or in the
    // operations below.
    return LINEERR_OPERATIONUNAVAIL;
}
LONG KWtl_CCtrlLine::SetMwi(DRV_REQUESTID req, const DWORD* /*block*/, DWORD size) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLine SetMwi: lineId=%u reqId=%u size=%u", line_id_, req, size);
    Unavail("KWtl_CCtrlLine::SetMwi");
    return LINEERR_OPERATIONUNAVAIL;
}
LONG KWtl_CCtrlLine::MakeRxConn(DRV_REQUESTID req, DWORD timeslot) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLine MakeRxConn: lineId=%u reqId=%u timeslot=%u", line_id_,
               req, timeslot);
    Unavail("KWtl_CCtrlLine::MakeRxConn");
    return LINEERR_OPERATIONUNAVAIL;
}
LONG KWtl_CCtrlLine::FreeRxConn(DRV_REQUESTID req) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLine FreeRxConn: lineId=%u reqId=%u", line_id_, req);
    Unavail("KWtl_CCtrlLine::FreeRxConn");
    return LINEERR_OPERATIONUNAVAIL;
}
// The caller's timeslot is not written, so it must not be read after this error.
LONG KWtl_CCtrlLine::GetTxConn(DRV_REQUESTID req, DWORD* /*timeslot*/) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLine GetTxConn: lineId=%u reqId=%u", line_id_, req);
    Unavail("KWtl_CCtrlLine::GetTxConn");
    return LINEERR_OPERATIONUNAVAIL;
}
LONG KWtl_CCtrlLine::LineSpecificOperation(DRV_REQUESTID req, const DWORD* /*block*/, DWORD size) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLine LineSpecificOperation: lineId=%u reqId=%u size=%u",
               line_id_, req, size);
    Unavail("KWtl_CCtrlLine::LineSpecificOperation");
    return LINEERR_OPERATIONUNAVAIL;
}
// Refuses the request and leaves the line's own service state untouched; maintenance through a
// control line acts on links, by LinkMainte.
LONG KWtl_CCtrlLine::LineMainte(DRV_REQUESTID req, bool in_service) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLine LineMainte: lineId=%u reqId=%u inService=%d", line_id_,
               req, in_service ? 1 : 0);
    Unavail("KWtl_CCtrlLine::LineMainte");
    return LINEERR_OPERATIONUNAVAIL;
}
