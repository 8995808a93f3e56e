// The line and address base: KWtl_CLine is what a trunk channel line and the
// control line share (ids, TAPI's handle and callback, state, the remote
// in-service flag, addresses), the common part of LINEDEVCAPS and
// LINEDEVSTATUS, the line-state reports, delayed request replies and the
// directory-number check. Each derived line gives the operations its link
// needs (the pure virtual members below, in the order the line classes list
// them); the base gives the rest.
//
// Thread-safety: no lock. The event thread changes a line's state; the TSPI
// entry points that touch a line directly (capabilities, status, status
// messages, media detection) read single words. Ownership: the link owns the
// line, the line owns its addresses, an address its calls.
#pragma once

#include <memory>
#include <vector>

#include "telephony/line/addr.h"
#include "telephony/line/tapi_objects.h"
#include "telephony/provider_hooks.h"
#include "telephony/tapi/tapi.h"

// The fixed texts of LINEDEVCAPS and the line name's prefix.
inline constexpr const char* kKWtl_ProviderInfo = "KWTL TSP";
inline constexpr const char* kKWtl_SwitchInfo = "MVX-300";
inline constexpr const char* kKWtl_LineNamePrefix = "KWTL_LINE_";
// The media modes a line detects until TAPI sets them (LINEMEDIAMODE_UNKNOWN).
inline constexpr DWORD kKWtl_DefaultMediaModes = 0x00000002;

class KWtl_CLine : public KWtl_CTapiLine {
  public:
    // Creates "num_addresses" addresses with ids 0 upwards: 1 for a trunk
    // channel line, 0 for the control line. "link" may be null in tests.
    KWtl_CLine(DWORD link_id, DWORD chan_id, DWORD line_id, CLink* link, DWORD num_addresses);
    // Destroys every address (and the calls still attached to them).
    ~KWtl_CLine() override;
    KWtl_CLine(const KWtl_CLine&) = delete;
    KWtl_CLine& operator=(const KWtl_CLine&) = delete;

    // The operations each line class gives.
    virtual DWORD ConfigLine() = 0;
    virtual CCall* GetActiveCall(DWORD address_id) = 0;
    using CLine::GetActiveCall;
    virtual CCall* GetHeldCall() = 0;
    virtual WORD GetMsgDesk() = 0;
    virtual WORD GetTermNum() = 0;
    virtual void GetDefaultDialParams(LINEDIALPARAMS* params) = 0;
    // LINE_CALLINFO with "states" (LINECALLINFOSTATE_ bits) for TAPI's call "ht"; nothing for 0.
    virtual void SendCallInfo(HTAPICALL ht, DWORD states) = 0;
    // LINE_NEWCALL for "call". OUT: "*ht" TAPI's handle of the call (0: TAPI refused it).
    virtual void SendNewCallEvent(CCall* call, HTAPICALL* ht) = 0;
    // LINE_CALLSTATE for TAPI's call "ht"; nothing for 0.
    virtual void SendCallState(HTAPICALL ht, DWORD state, DWORD mode, DWORD media_modes) = 0;
    virtual void SendLinkStatus(DWORD status) = 0;
    // Fills the fixed part of "caps" (252 bytes, room checked by the caller).
    virtual void GetDevCaps(LINEDEVCAPS* caps) = 0;
    virtual DWORD GetLineFeatures() = 0;
    // Pre-seizes the channel for an outgoing call within "timeout_ms".
    virtual DWORD LineSeize(DRV_REQUESTID req, DWORD timeout_ms) = 0;

    // TSPI operations the base answers.
    LONG LineGetDevCaps(LINEDEVCAPS* caps) override;
    LONG GetLineDevStatus(LINEDEVSTATUS* status) override;
    // Adds "line_states" to the line-state message mask (bits are never
    // removed); address states are ignored. Returns 0.
    LONG LineSetStatusMessage(DWORD line_states, DWORD address_states) override;
    DWORD GetNumAddresses() override { return static_cast<DWORD>(addrs_.size()); }
    bool FindAddress(const char16_t* dn, DWORD* address_id) override;
    bool GetAddressDn(DWORD address_id, std::u16string* dn) override;

    DWORD GetLineId() const override { return line_id_; }
    void GetLinkAndChan(DWORD* link_id, DWORD* chan_id) const;
    // A trunk channel line answers its link and channel; the control line link 0.
    DWORD GetTrkLinkId() const override { return addrs_.empty() ? 0 : link_id_; }
    DWORD GetChannelId() const override { return chan_id_; }

    // The address, or null when "address_id" is not below the number of addresses.
    CAddr* GetAddrPtr(DWORD address_id);
    // The first address whose number, as wide text, equals "dn" exactly; null when none.
    CAddr* GetAddrPtr(const char16_t* dn);
    // The first address without an active call; the last when all have one;
    // null for a line without addresses.
    CAddr* GetIdleAddr();

    DWORD GetLineState() const { return state_; }
    void SetLineState(DWORD state);
    BYTE GetLineRemoteInSv() const { return remote_in_sv_; }
    // Keeps the current flag as the previous one, stores "flag" (0 or 1) and
    // reports it (INSERVICE for 1, OUTOFSERVICE for 0).
    void SetLineRemoteInSv(BYTE flag);
    // Takes the previous flag back and reports it.
    void RestoreLineRemoteInSv();
    // Set when the line opened while its link held back an alarm during boot.
    BYTE GetBootAlarm() const { return flag_; }
    void SetBootAlarm(BYTE flag) { flag_ = flag; }

    // Calls the event callback with LINE_LINEDEVSTATE when "state" meets the
    // line-state mask and a callback is set; sends the bits asked for.
    void SendLineDevState(DWORD state, DWORD_PTR param2, DWORD_PTR param3);

    // Answers request "request_id" with "result" after "delay_ms": id 0 does
    // nothing; delay 0, or a timer that cannot be armed, answers before the
    // return. Arming replaces any other pending timer of the line.
    void DelayedAsyncReply(CCall* call, DWORD request_id, LONG result, DWORD delay_ms);
    void RejectCall();

    // True when "text" is not null nor empty and holds only decimal digits,
    // ',', '*' and '#'.
    static bool ValidAsciiDn(const char* text);
    // OUT: "wide" as single-byte text. False when it is null, holds a
    // character beyond ASCII, or is longer than "max_chars" (never cut: a cut
    // number reaches another party).
    static bool AsciiDn(const char16_t* wide, std::size_t max_chars, std::string* out);

    HTAPILINE ht_line() const { return ht_line_; }
    LINEEVENT event_proc() const { return event_proc_; }
    DWORD line_state_mask() const { return line_state_mask_; }
    CLink* link() const { return link_; }

  protected:
    // A derived LineOpen stores TAPI's handle and callback here; LineClose clears them.
    void SetTapiLine(HTAPILINE ht, LINEEVENT proc) {
        ht_line_ = ht;
        event_proc_ = proc;
    }
    void ReportRemoteInSv();

    DWORD state_ = 0;  // 0: not open
    BYTE remote_in_sv_ = 0;
    BYTE prev_remote_in_sv_ = 0;
    BYTE flag_ = 0;  // for the derived classes
    HTAPILINE ht_line_ = nullptr;
    DWORD line_id_;
    DWORD line_state_mask_ = 0;
    DWORD link_id_;
    DWORD chan_id_;
    LINEEVENT event_proc_ = nullptr;
    std::vector<std::unique_ptr<CAddr>> addrs_;
    CLink* link_;
};
