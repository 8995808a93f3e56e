// KWtl_CPcmLine: the TAPI line of one voice channel of a T1/E1 span. It owns
// the channel's line-state machine: LineOpen and LineClose register and
// unregister the channel with the trunk, tone and SMDI layers; ringing and
// SMDI call information on an idle line become new TAPI calls; calls that end
// are kept in the idle-call list until TAPI deallocates them. The requests the
// line serves itself (making calls, seizing, timeslots, message waiting) and
// its maintenance come with their own modules: until then they answer
// LINEERR_OPERATIONUNAVAIL (pcm_line_requests.cpp is their seam).
//
// Thread-safety: the state handlers, the idle-call list and the calls run on
// the event thread; LineOpen and LineClose on TAPI's threads, which never
// overlap a line's events (the telephony service's promise). Ownership: the
// PCM link owns the line; the line owns its idle calls (its address owns the
// active and held call).
#pragma once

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
    DWORD LineSeize() override;
    LONG LinkMainte(DRV_REQUESTID req, DWORD device, DWORD operation) override;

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
