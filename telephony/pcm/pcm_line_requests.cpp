// The PCM line's capabilities, and the seam of the requests it serves itself:
// until the line requests and the line maintenance exist, MakeCall, the
// device-specific requests and LineMainte keep the line base's
// LINEERR_OPERATIONUNAVAIL, and the timeslot records are answered with it.
#include <mutex>

#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/link/ctrl_line.h"
#include "telephony/pcm/pcm_line.h"

namespace {

std::once_flag g_caps_once;
LINEDEVCAPS g_caps{};  // written once, read afterwards

void Reply(DWORD request_id, LONG rc) {
    if (ProviderHooks* hooks = KWtl_GetProviderHooks()) hooks->AsyncReply(request_id, rc);
}

}  // namespace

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

void KWtl_CPcmLine::GetDevCaps(LINEDEVCAPS* caps) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_CPcmLine GetDevCaps: lineId=%u", line_id_);
    InitializeCaps();
    *caps = g_caps;
}

DWORD KWtl_CPcmLine::GetLineFeatures() {
    return 9;  // LINEFEATURE_DEVSPECIFIC, LINEFEATURE_MAKECALL
}

void KWtl_CPcmLine::GetDefaultDialParams(LINEDIALPARAMS* params) {
    InitializeCaps();
    *params = g_caps.DefaultDialParams;
}

DWORD KWtl_CPcmLine::LineSeize() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine LineSeize: lineId=%u (not served yet)", line_id_);
    return static_cast<DWORD>(LINEERR_OPERATIONUNAVAIL);
}

LONG KWtl_CPcmLine::LinkMainte(DRV_REQUESTID /*req*/, DWORD device, DWORD /*operation*/) {
    // Control lines serve link maintenance; a trunk line never does.
    EventLog(7, kKWtl_EvInformation, kKWtl_EvCtrlUnavail, 0, nullptr,
             "KWtl_CPcmLine::LinkMainte lineId=%u deviceId=0x%x", line_id_, device);
    return LINEERR_OPERATIONUNAVAIL;
}

void KWtl_CPcmLine::LineMakeConn(KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine LineMakeConn: lineId=%u reqId=0x%x (not served yet)",
               line_id_, KWtl_EventWord(*ev, 0));
    Reply(KWtl_EventWord(*ev, 0), LINEERR_OPERATIONUNAVAIL);
}

void KWtl_CPcmLine::LineFreeConn(KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLine LineFreeConn: lineId=%u reqId=0x%x (not served yet)",
               line_id_, KWtl_EventWord(*ev, 0));
    Reply(KWtl_EventWord(*ev, 0), LINEERR_OPERATIONUNAVAIL);
}

void KWtl_CPcmLine::LsMaintEProc(DWORD* /*result*/, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 1, "KWtl_CPcmLine LsMaintEProc: lineId=%u Unknown event=0x%x", line_id_,
               ev->event);
}
