// The control line: a line of a control link, with no address and no calls,
// that a TAPI application opens to receive the link-status messages of every
// PCM link and to ask for the maintenance login or logout of a whole link.
// Every call-related operation fails synchronously with
// LINEERR_OPERATIONUNAVAIL and an information entry.
//
// Thread-safety: as the line base. Ownership: the control link owns it; the
// provider's link-status line only borrows it while it is open.
#pragma once

#include "telephony/line/line.h"

// Capability bits of the control line template.
inline constexpr DWORD kKWtl_BearerNonCallSignaling = 0x20;  // LINEBEARERMODE_NONCALLSIGNALING
inline constexpr DWORD kKWtl_DevCapCloseDrop = 0x20;         // LINEDEVCAPFLAGS_CLOSEDROP
inline constexpr DWORD kKWtl_FeatureDevSpecific = 1;         // LINEFEATURE_DEVSPECIFIC
inline constexpr DWORD kKWtl_DevStateDevSpecific = 0x20;     // LINEDEVSTATE_DEVSPECIFIC
// The information entry of operations and records a control line or link cannot serve.
inline constexpr DWORD kKWtl_EvCtrlUnavail = 0x4001A5E1;

class KWtl_CCtrlLine : public KWtl_CLine {
  public:
    // No address; remote in service from the start.
    KWtl_CCtrlLine(DWORD link_id, DWORD chan_id, DWORD line_id, CLink* link);

    // Builds the process-wide capability template (idempotent).
    static void InitializeCaps();

    DWORD ConfigLine() override;
    void EventProcessor(DWORD* result, KWtl_Event* ev) override;
    // LINEERR_UNINITIALIZED when the link is not logged in; otherwise the line
    // becomes Idle and the provider's link-status line.
    LONG LineOpen(HTAPILINE ht, HDRVLINE* hd, DWORD version, LINEEVENT proc) override;
    LONG LineClose() override;
    // Operation 1 logs the link of hardware device "device" in without
    // auto-logout, 2 logs it out unless a line opening logged it in. Returns
    // the request id (answered 0) or LINEERR_OPERATIONFAILED.
    LONG LinkMainte(DRV_REQUESTID req, DWORD device, DWORD operation) override;
    // Sends LINE_DEVSPECIFIC (0x80003, device id, status) for message type 0x80003 only.
    void SendLinkStatus(DWORD msg_type, DWORD device_id, DWORD status);
    void SendLinkStatus(DWORD status) override;

    void GetDevCaps(LINEDEVCAPS* caps) override;
    void GetDefaultDialParams(LINEDIALPARAMS* params) override;
    DWORD GetLineFeatures() override;

    // The unavailable operations.
    CCall* GetActiveCall() override;
    CCall* GetActiveCall(DWORD address_id) override;
    CCall* GetHeldCall() override;
    WORD GetMsgDesk() override;
    WORD GetTermNum() override;
    void SendCallInfo(HTAPICALL ht, DWORD states) override;
    void SendNewCallEvent(CCall* call, HTAPICALL* ht) override;
    void SendCallState(HTAPICALL ht, DWORD state, DWORD mode, DWORD media_modes) override;
    DWORD LineSeize(DRV_REQUESTID req, DWORD timeout_ms) override;
    LONG MakeCall(DRV_REQUESTID req, HTAPICALL ht, HDRVCALL* hd, const char16_t* dest, DWORD country,
                  const LINECALLPARAMS* params) override;
    LONG SetMwi(DRV_REQUESTID req, const DWORD* block, DWORD size) override;
    LONG MakeRxConn(DRV_REQUESTID req, DWORD timeslot) override;
    LONG FreeRxConn(DRV_REQUESTID req) override;
    LONG GetTxConn(DRV_REQUESTID req, DWORD* timeslot) override;
    LONG LineSpecificOperation(DRV_REQUESTID req, const DWORD* block, DWORD size) override;
    LONG LineMainte(DRV_REQUESTID req, bool in_service) override;

  private:
    DWORD version_ = 0;
};
