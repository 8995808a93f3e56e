// KWtl_CCall: one TAPI call on one trunk-channel line, and its state machine.
// Every record that names the call is offered to EventProcessor on the event
// thread, which hands it to the handler of the call's TAPI call state. The
// handlers drive the channel (trunk operations), ask the media process for
// tone detection and outpulsing, match ringing with SMDI call information
// within kKWtl_CallInfoWaitMs, report call states and call-information
// changes through the call's line, and complete the TAPI requests that wait
// on the call.
//
// Thread-safety: the state machine runs on the event thread only, one record
// at a time; the TSPI operations (issue of the call operations) read single
// fields from TAPI's threads. The constructor and destructor enter and leave
// the provider's set of live calls under the provider's lock.
// Ownership: the line (its address or its idle-call list) owns the call; the
// call owns its waiting requests; the partner call and the address are borrowed.
#pragma once

#include <deque>
#include <initializer_list>
#include <memory>
#include <string>

#include "telephony/line/line.h"
#include "telephony/provider/provider.h"

// Named limits and fixed values.
inline constexpr DWORD kKWtl_CallInfoWaitMs = 12000;  // ringing and SMDI call information wait for each other
inline constexpr DWORD kKWtl_AnswerReplyDelayMs = 400;  // lineAnswer completes this long after the off-hook
inline constexpr DWORD kKWtl_DialToneWaitMs = 30000;
inline constexpr DWORD kKWtl_HookFlashToneWaitMs = 10000;
inline constexpr std::size_t kKWtl_CallDnChars = 34;  // CallingDN and CalledDN, without the terminator
// The media modes of every call-state report.
inline constexpr DWORD kKWtl_CallMediaModes = 0xAE;
// SMDI call information (0x5002): calling number at byte 0, forwarding
// number at byte 35 (both 35 bytes, NUL-terminated), reason in word 18.
inline constexpr std::size_t kKWtl_PciCallingAt = 0;
inline constexpr std::size_t kKWtl_PciForwardAt = 35;
inline constexpr std::size_t kKWtl_PciNumberBytes = 35;
inline constexpr std::size_t kKWtl_PciReasonWord = 18;
// Ring timer states.
inline constexpr DWORD kKWtl_RingNoWait = 0;
inline constexpr DWORD kKWtl_RingWaitsForPci = 1;
inline constexpr DWORD kKWtl_PciWaitsForRing = 2;
// Tone detection masks: bit n-1 for signal class n.
inline constexpr WORD kKWtl_MaskDialTone = 0x0004;
inline constexpr WORD kKWtl_MaskDialAndErrorTone = 0x0024;
inline constexpr WORD kKWtl_MaskAfterDialing = 0x00FA;
inline constexpr WORD kKWtl_MaskRevert = 0x8000;
// Event-log entries of the call.
inline constexpr DWORD kKWtl_EvIdRingNoPci = 0x4001A5DF;
inline constexpr DWORD kKWtl_EvIdPciNoRing = 0x4001A5E0;
inline constexpr DWORD kKWtl_EvIdUnexpected = 0x4001A602;
inline constexpr DWORD kKWtl_EvIdNoDialTone = 0x8001A5E5;
inline constexpr DWORD kKWtl_EvIdBadCallState = 0x8001A5B9;  // category 7, type 4
// lineGetCallInfo: the fixed part, the device-specific block after the party
// ids, and where in the block the "media detected" flag and the media sit.
inline constexpr DWORD kKWtl_CallInfoFixedBytes = 324;
inline constexpr DWORD kKWtl_CallInfoDevSpecificBytes = 96;
inline constexpr DWORD kKWtl_CallInfoDevFlagAt = 88;
inline constexpr DWORD kKWtl_CallInfoDevMediaAt = 92;
inline constexpr DWORD kKWtl_CallInfoStates = 0xE3FB;
inline constexpr DWORD kKWtl_CallInfoRate = 64;

class KWtl_CCall : public KWtl_CTapiCall {
  public:
    // Copies the arguments (numbers cut to kKWtl_CallDnChars), starts idle
    // with mode 0 and the first report pending, and enters the provider's set
    // of live calls. "line" must outlive the call; "addr" may be null in tests.
    KWtl_CCall(KWtl_CLine* line, const LINEDIALPARAMS& dial_params, HTAPICALL ht_call, CAddr* addr,
               const char* calling, const char* called, DWORD reason, DWORD origin, DWORD country,
               DWORD bearer_mode, DWORD media_mode, DWORD call_param_flags);
    // Completes every request still attached with LINEERR_OPERATIONFAILED and
    // leaves the set of live calls.
    ~KWtl_CCall() override;
    KWtl_CCall(const KWtl_CCall&) = delete;
    KWtl_CCall& operator=(const KWtl_CCall&) = delete;

    void EventProcessor(DWORD* result, KWtl_Event* ev) override;
    CLine* GetLine() override { return line_; }
    void GetCallStateInfo(DWORD* state, DWORD* mode) override;
    void SetPartnerCall(CCall* partner) override;
    bool GetAddressId(DWORD* address_id) override;

    // The TAPI call operations (call_ops.cpp). Each checks the request
    // against the call's state and posts a record for the state machine,
    // returning the request id (answered later through AsyncReply) or a
    // LINEERR_ value; a failed check changes nothing.
    LONG Answer(DRV_REQUESTID req, const char* uui, DWORD size) override;
    // REQUIRES: "dest" null or NUL-terminated. More than kKWtl_CallDnChars
    // characters is LINEERR_INVALADDRESS: a cut number would reach another party.
    LONG Dial(DRV_REQUESTID req, const char16_t* dest, DWORD country) override;
    LONG Drop(DRV_REQUESTID req, const char* uui, DWORD size) override;
    // Creates the consultation call, partner of this one, attached to the
    // same address; undone completely when its record cannot be posted.
    LONG SetupTransfer(DRV_REQUESTID req, HTAPICALL consult, HDRVCALL* consult_out,
                       const LINECALLPARAMS* params) override;
    LONG CompleteXfer(DRV_REQUESTID req, KWtl_CTapiCall* consult, HTAPICALL conf, HDRVCALL* conf_out,
                      DWORD mode) override;
    LONG Unhold(DRV_REQUESTID req) override;
    // Posts the deallocation (request id 0); returns 0 or LINEERR_OPERATIONFAILED.
    LONG CloseCall() override;
    // REQUIRES: info->dwTotalSize bytes are writable at "info".
    LONG GetCallInfo(LINECALLINFO* info) override;
    DWORD GetAvailFeatures() override;

    DWORD GetCallState() const { return state_; }
    DWORD GetCallStateMode() const { return mode_; }
    // Stores and reports a changed state or mode; an unchanged idle state is
    // reported once while the first report is pending.
    void SetCallState(DWORD state, DWORD mode, DWORD media_modes = kKWtl_CallMediaModes);
    // The LINECALLINFOSTATE_ flags that describe the call now.
    DWORD RetrieveCallInfo();
    // Takes the numbers and reason of SMDI call information "ev" (0x5002).
    void SavePciInfo(const KWtl_Event& ev);

    // The request list, first in first out.
    void RequestAttach(std::unique_ptr<CRequest> request);
    // The first request (null when none), taken off the list.
    std::unique_ptr<CRequest> RequestDetach();
    // "request" taken off the list (null when it is not in it).
    std::unique_ptr<CRequest> RequestDetach(CRequest* request);
    // The first request whose event code is "event" / one of "events", left in the list.
    CRequest* RequestRetrieve(DWORD event);
    CRequest* RequestRetrieve(std::initializer_list<DWORD> events);
    std::size_t RequestCount() const { return requests_.size(); }

    HTAPICALL ht_call() const { return ht_call_; }
    void set_ht_call(HTAPICALL ht) { ht_call_ = ht; }
    KWtl_CCall* partner() const { return partner_; }
    CAddr* address() const { return addr_; }
    const char* calling_dn() const { return calling_dn_; }
    const char* called_dn() const { return called_dn_; }
    DWORD reason() const { return reason_; }
    DWORD origin() const { return origin_; }
    DWORD ring_timer_state() const { return ring_timer_; }
    BYTE detected_media() const { return detected_media_; }
    const LINEDIALPARAMS& dial_params() const { return dial_params_; }

    // The handlers' building blocks, public for the call operations.
    DWORD ProcessCptd(KWtl_Event* ev);
    DWORD ProcessDeallocCall(KWtl_Event* ev);
    DWORD ProcessFarEndDisconnect(KWtl_Event* ev);
    DWORD ProcessServerDisconnect(KWtl_Event* ev);
    DWORD ProcessSmdiPci(KWtl_Event* ev);
    void LogUnknownEvent(DWORD event);

  private:
    DWORD CsIdleEProc(KWtl_Event* ev, DWORD result);
    DWORD CsOfferingEProc(KWtl_Event* ev, DWORD result);
    DWORD CsDialToneEProc(KWtl_Event* ev, DWORD result);
    DWORD CsDialingEProc(KWtl_Event* ev, DWORD result);
    DWORD CsProceedingEProc(KWtl_Event* ev, DWORD result, bool ringback);
    DWORD CsErrorToneEProc(KWtl_Event* ev, DWORD result);
    DWORD CsConnectedEProc(KWtl_Event* ev, DWORD result);
    DWORD CsOnHoldPendTransferEProc(KWtl_Event* ev, DWORD result);
    DWORD CsConferencedEProc(KWtl_Event* ev, DWORD result);
    DWORD CsDisconnectedEProc(KWtl_Event* ev, DWORD result);

    // The rules every handler but the conferenced one applies first: true
    // when "ev" was taken (0x200E/0x200F passed over, 0x200A dropped then
    // deallocated), with *result set.
    bool CommonRules(KWtl_Event* ev, DWORD* result);
    // Offering: the state, then the call information.
    void Offer();
    void SendCallInfo();
    // Arms the line's timer for the call-information wait of "kind"; false when it cannot.
    bool ArmCallInfoWait(DWORD kind);
    // Clears the ring timer state and the line's timer, when a wait is on.
    void ClearRingWait();
    DWORD OutgoingSetup(KWtl_Event* ev);
    DWORD DialToneWait(KWtl_Event* ev, DWORD result);
    // Completes the first request with code "event" with "rc", detaches and deletes it. False: none.
    bool CompleteRequest(DWORD event, LONG rc);
    // Completes every request with LINEERR_OPERATIONFAILED, however many there are.
    void FailAllRequests();
    // Posts "code" for this call: word 0 the request id, word 1 0 (the
    // partner is the call's own field). The event subsystem's result.
    DWORD PostOp(DWORD code, DRV_REQUESTID req);
    DWORD Op(WORD op) const;
    DWORD Cptd(BYTE enable, WORD mask, DWORD timeout_ms) const;
    DWORD LineId() const { return line_->GetLineId(); }
    static void CopyDn(char* dst, const char* src);

    DWORD call_id_ = 0;
    DWORD related_call_id_ = 0;
    DWORD state_ = LINECALLSTATE_IDLE;
    DWORD mode_ = 0;
    char calling_dn_[kKWtl_CallDnChars + 1] = {};
    char called_dn_[kKWtl_CallDnChars + 1] = {};
    DWORD reason_;
    DWORD origin_;
    DWORD country_;
    HTAPICALL ht_call_;
    KWtl_CCall* partner_ = nullptr;
    KWtl_CLine* line_;
    CAddr* addr_;
    DWORD bearer_mode_;
    DWORD media_mode_;
    DWORD call_param_flags_;
    LINEDIALPARAMS dial_params_;
    std::deque<std::unique_ptr<CRequest>> requests_;
    DWORD ring_timer_ = kKWtl_RingNoWait;
    BYTE detected_media_ = 0;
    bool first_report_pending_ = true;
};
