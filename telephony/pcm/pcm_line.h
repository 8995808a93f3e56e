// KWtl_CPcmLine: the TAPI line of one voice channel of a T1/E1 span. It owns
// the channel's line-state machine: LineOpen and LineClose register and
// unregister the channel with the trunk, tone and SMDI layers; ringing and
// SMDI call information on an idle line become new TAPI calls; calls that end
// are kept in the idle-call list until TAPI deallocates them. The requests the
// line serves itself (making calls, seizing, timeslots, message waiting) and
// its maintenance have their own files (pcm_line_requests.cpp,
// pcm_line_mainte.cpp).
//
// Thread-safety: the state handlers, the idle-call list and the calls run on
// the event thread; LineOpen and LineClose on TAPI's threads, which never
// overlap a line's events (the telephony service's promise). Ownership: the
// PCM link owns the line; the line owns its idle calls (its address owns the
// active and held call).
#pragma once

#include <string>
#include <vector>

#include "telephony/call/call.h"
#include "telephony/line/line.h"
#include "telephony/link/link.h"

// Line states of a trunk channel line.
inline constexpr DWORD kKWtl_LsNil = 0;
inline constexpr DWORD kKWtl_LsIdle = 1;
inline constexpr DWORD kKWtl_LsCallP = 2;
inline constexpr DWORD kKWtl_LsMaint = 3;
inline constexpr DWORD kKWtl_LsOutOfService = 4;
inline constexpr DWORD kKWtl_LsPreSeized = 5;
// Event-log entries of the line.
inline constexpr DWORD kKWtl_EvIdLineOpenFailed = 0x8001A5B8;   // category 4, type 1
inline constexpr DWORD kKWtl_EvIdBadLineState = 0x8001A5B7;     // category 7, type 4
inline constexpr DWORD kKWtl_EvIdPreSeizeTimeout = 0x8001A5E3;  // category 5, type 2
// The longest wait for the switch to acknowledge a pre-seizure.
inline constexpr DWORD kKWtl_LineSeizeMaxMs = 5000;
// The seizure wait's record (0x6003): word 0 is this kind, word 1 the request id.
inline constexpr DWORD kKWtl_SeizureWaitKind = 4;
// Device-specific blocks: SetMwi's number starts at word 2; the line
// operation reads words 1 and 2.
inline constexpr DWORD kKWtl_MwiNumberAt = 8;
inline constexpr DWORD kKWtl_LineOpBytes = 12;
// Line maintenance: sub-states, operation codes, timers and limits.
inline constexpr DWORD kKWtl_MaintNone = 0;
inline constexpr DWORD kKWtl_MaintDelay = 1;
inline constexpr DWORD kKWtl_MaintSeize = 2;
inline constexpr DWORD kKWtl_MaintDialTone = 3;
inline constexpr DWORD kKWtl_MaintOutpulse = 4;
inline constexpr DWORD kKWtl_MaintConfirm = 5;
inline constexpr DWORD kKWtl_MaintOpNone = 0;
inline constexpr DWORD kKWtl_MaintOpEnable = 1;
inline constexpr DWORD kKWtl_MaintOpDisable = 2;
inline constexpr DWORD kKWtl_MaintStepMs = 250;
inline constexpr DWORD kKWtl_MaintOnHookStepMs = 2000;
inline constexpr DWORD kKWtl_MaintDelayMinMs = 3000;
inline constexpr DWORD kKWtl_MaintDelayMaxMs = 15000;
inline constexpr DWORD kKWtl_MaintDelayStepMs = 1000;
inline constexpr DWORD kKWtl_MaintSeizeWaitMs = 10000;
inline constexpr DWORD kKWtl_MaintDialToneMs = 7500;
inline constexpr DWORD kKWtl_MaintConfirmMs = 5000;
inline constexpr DWORD kKWtl_MaintMaxSteps = 50;
inline constexpr DWORD kKWtl_MaintMaxSeizeAttempts = 2;
inline constexpr WORD kKWtl_MaskMaintConfirm = 0x00EA;
inline constexpr DWORD kKWtl_MaintSubErrNone = 0xFDFDFDFD;
// The login text: code (34), ",,", group number (34), "#"; well inside the pipe's message.
inline constexpr std::size_t kKWtl_MaintLoginTextMax = 71;
inline constexpr DWORD kKWtl_EvIdBadFeatureCode = 0x8001A5B4;  // category 4, type 1
inline constexpr DWORD kKWtl_EvIdMainteFailed = 0x8001A5C4;
inline constexpr DWORD kKWtl_EvIdMainteConfirm = 0x8001A5E5;  // category 5, type 2
// The line's default dial parameters: pause, speed, digit duration, dial-tone wait.
inline constexpr LINEDIALPARAMS kKWtl_PcmDialParams = {2000, 50, 50, 0};

class KWtl_CPcmLine : public KWtl_CLine {
  public:
    KWtl_CPcmLine(DWORD link_id, DWORD chan_id, DWORD line_id, KWtl_CLink* link);
    // Deletes the calls of the idle-call list (the base deletes the address and its calls).
    ~KWtl_CPcmLine() override;

    // Builds the process-wide capability template (idempotent).
    static void InitializeCaps();

    // Reads the channel's message desk and terminal and configures the
    // address. Returns 0, or 2 when the channel record is missing or the
    // address cannot be configured.
    DWORD ConfigLine() override;
    void EventProcessor(DWORD* result, KWtl_Event* ev) override;
    // Logs the link in when needed and registers the channel with the trunk,
    // tone and SMDI layers; on any failure undoes what succeeded, logs the
    // three results and returns LINEERR_OPERATIONFAILED (also in CallP and Maint).
    LONG LineOpen(HTAPILINE ht, HDRVLINE* hd, DWORD version, LINEEVENT proc) override;
    // Deletes the idle calls, reports the active and held calls idle and keeps
    // them for TAPI's deallocation, unregisters the channel, forgets TAPI's
    // callback, and logs the link out when a line logged it in. Returns 0.
    LONG LineClose() override;

    CCall* GetActiveCall() override;
    CCall* GetActiveCall(DWORD address_id) override;
    CCall* GetHeldCall() override;
    WORD GetMsgDesk() override { return msg_desk_; }
    WORD GetTermNum() override { return term_num_; }
    void SendCallInfo(HTAPICALL ht, DWORD states) override;
    void SendNewCallEvent(CCall* call, HTAPICALL* ht) override;
    void SendCallState(HTAPICALL ht, DWORD state, DWORD mode, DWORD media_modes) override;
    void SendLinkStatus(DWORD status) override;

    // The capabilities and the requests of the line (pcm_line_requests.cpp).
    void GetDevCaps(LINEDEVCAPS* caps) override;
    DWORD GetLineFeatures() override;
    void GetDefaultDialParams(LINEDIALPARAMS* params) override;
    // Checks the call parameters in the order TAPI's applications rely on,
    // creates the call on its address and posts its set-up; a failed post
    // deletes the call, leaves the line Idle and the channel on-hook.
    // Cancels a pending seizure wait and answers its request with
    // LINEERR_OPERATIONFAILED. "params", when given, holds dwTotalSize bytes.
    LONG MakeCall(DRV_REQUESTID req, HTAPICALL ht, HDRVCALL* hd, const char16_t* dest, DWORD country,
                  const LINECALLPARAMS* params) override;
    // Word 1 = 1: LineSeize (word 2 the time-out), 2: LineOnHook.
    LONG LineSpecificOperation(DRV_REQUESTID req, const DWORD* block, DWORD size) override;
    // Seizes an idle channel and waits at most kKWtl_LineSeizeMaxMs for the
    // switch; a channel already seized completes the request at once.
    DWORD LineSeize(DRV_REQUESTID req, DWORD timeout_ms) override;
    // Releases an acknowledged seizure; completes before it returns.
    LONG LineOnHook(DRV_REQUESTID req, DWORD timeout_ms);
    LONG MakeRxConn(DRV_REQUESTID req, DWORD timeslot) override;
    LONG FreeRxConn(DRV_REQUESTID req) override;
    LONG GetTxConn(DRV_REQUESTID req, DWORD* timeslot) override;
    // Word 1 = 1 lights the indicator; the number, wide and NUL-terminated,
    // follows from word 2 and must end inside the "size" bytes of the block.
    LONG SetMwi(DRV_REQUESTID req, const DWORD* block, DWORD size) override;
    LONG LinkMainte(DRV_REQUESTID req, DWORD device, DWORD operation) override;
    // Puts the line into service (logs the channel in at the switch) or out
    // of it (logs it out), asynchronously through the maintenance sub-states
    // (pcm_line_mainte.cpp); without a code only the service state changes.
    LONG LineMainte(DRV_REQUESTID req, bool in_service) override;

    // The idle-call list. Insert reports the call idle; a call may be in it
    // more than once. Delete removes every entry of "call" without deleting it.
    // CleanUp deletes every call of the list.
    void IdleCallInsert(KWtl_CCall* call);
    void IdleCallDelete(KWtl_CCall* call);
    void IdleCallCleanUp();
    std::size_t IdleCallCount() const { return idle_calls_.size(); }

    DWORD MainteSubState() const { return mainte_sub_state_; }
    DWORD MainteOperation() const { return mainte_op_; }

  protected:
    // Timeslot connection requests (0x200E, 0x200F) and maintenance events,
    // served by the line's requests and maintenance.
    virtual void LineMakeConn(KWtl_Event* ev);
    virtual void LineFreeConn(KWtl_Event* ev);
    virtual void LsMaintEProc(DWORD* result, KWtl_Event* ev);

  private:
    void LsNilEProc(DWORD* result, KWtl_Event* ev);
    void LsIdleEProc(DWORD* result, KWtl_Event* ev);
    void LsCallPEProc(DWORD* result, KWtl_Event* ev);
    void IncomingCall(DWORD* result, KWtl_Event* ev);
    // Takes "call" from its address into the idle-call list.
    void ReleaseCall(KWtl_CCall* call);
    // Detaches "call", takes it out of the idle-call list and deletes it.
    void DeleteCall(KWtl_CCall* call);
    void SeizureAcknowledged();
    void Idle();
    // Maintenance (pcm_line_mainte.cpp).
    bool MaintCommonRows(const char* who, DWORD* result, KWtl_Event* ev);
    void LsMaintDelayStateEProc(DWORD* result, KWtl_Event* ev);
    void LsMaintSeizeChannelEProc(DWORD* result, KWtl_Event* ev);
    void LsMaintWaitDialToneEProc(DWORD* result, KWtl_Event* ev);
    void LsMaintOpFinalEProc(DWORD* result, KWtl_Event* ev);
    void LsMaintWaitConfirmEProc(DWORD* result, KWtl_Event* ev);
    void MaintSeizeAttempt(KWtl_Event* ev);
    void MainteOperationAck();
    void MainteOperationNack(KWtl_Event* ev, LONG tapi_error, DWORD source, DWORD sub_error);
    void SetMainteState(DWORD value);
    void SetMainteOpCode(DWORD value);
    // Arms the line's timer with maintenance record "code" (words w0, w1); the timer's result.
    DWORD MaintArm(DWORD code, DWORD w0, DWORD w1, DWORD ms);
    // The code the operation outpulses (empty: none), and the whole text to send.
    std::string MaintCode(CAddr* addr) const;
    std::string MaintText(CAddr* addr) const;
    DWORD Op(WORD op) const;
    KWtl_CLink* Link() const;

    std::vector<KWtl_CCall*> idle_calls_;  // owned
    DWORD mainte_request_ = 0;
    WORD msg_desk_ = 0;
    WORD term_num_ = 0;
    DWORD mainte_sub_state_ = 0;
    DWORD mainte_op_ = 0;
    DWORD seize_retries_ = 0;
    DWORD preseize_request_ = 0;
    DWORD version_ = 0;
};
