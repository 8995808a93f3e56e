// What the event and timer subsystems need of the provider, its lines, links
// and calls, as interfaces: the provider, the line and address base and the
// call state machine implement them (tests put recording fakes behind them).
// The provider classes derive from these and add the rest of their members.
//
// Thread-safety: as each member says. Ownership: the provider owns its links,
// a link its lines, a line its calls; the subsystems only borrow them, and
// check a call against the provider's live calls before they touch it.
#pragma once

#include "platform/win/win_types.h"
#include "telephony/event.h"
#include "telephony/tapi/tapi.h"

// The TAPI result that answers a request the provider could not carry out
// (0x80000018, used before, is LINEERR_INVALCALLHANDLE).
inline constexpr LONG kLINEERR_INVALCALLSTATE = LINEERR_INVALCALLSTATE;

class CCall {
  public:
    virtual ~CCall() = default;
    // Event thread only. Sets *result to a dispatch result.
    virtual void EventProcessor(DWORD* result, KWtl_Event* ev) = 0;
    // The call's line; never null.
    virtual CLine* GetLine() = 0;
    // OUT: the call's state and mode.
    virtual void GetCallStateInfo(DWORD* state, DWORD* mode) = 0;
    // The call that this one transfers to or from (null: none). The address
    // clears it when it takes a call out of the held place.
    virtual void SetPartnerCall(CCall* /*partner*/) {}
};

class CLine {
  public:
    virtual ~CLine() = default;
    // Event thread only. Sets *result to a dispatch result.
    virtual void EventProcessor(DWORD* result, KWtl_Event* ev) = 0;
    // The call that is active on the line, or null.
    virtual CCall* GetActiveCall() = 0;
    // The TAPI line device id.
    virtual DWORD GetLineId() const = 0;
    // The trunk link (1 to the number of links) and channel (1 to 30) of the
    // line; link 0 when the line has no trunk channel.
    virtual DWORD GetTrkLinkId() const { return 0; }
    virtual DWORD GetChannelId() const { return 0; }
};

class CLink {
  public:
    virtual ~CLink() = default;
    // Event thread only. Sets *result to a dispatch result.
    virtual void EventProcessor(DWORD* result, KWtl_Event* ev) = 0;
    virtual DWORD GetLinkId() const = 0;
};

class ProviderHooks {
  public:
    virtual ~ProviderHooks() = default;
    // Whether "call" is in the provider's set of live calls (read under the
    // provider's lock). Any thread.
    virtual bool IsValidCall(CCall* call) = 0;
    // The provider's own handler, offered every record last. Event thread only.
    virtual void EventProcessor(DWORD* result, KWtl_Event* ev) = 0;
    // OUT: the number of lines and the first line device id.
    virtual void GetConfigData(DWORD* line_count, DWORD* line_id_base) = 0;
    // Completes the pending TAPI request "request_id" with "result". The
    // provider completes each request id at most once: a second reply of an id,
    // or a reply of an id that is not pending, is dropped.
    virtual void AsyncReply(DWORD request_id, LONG result) = 0;
    // TAPI's permanent id of this provider (0 when it has none). Any thread.
    virtual DWORD GetPermanentProviderId() { return 0; }
};

// Sets the provider that the subsystems call (null: none). Set it before
// KWtl_EventSSBegin and KWtl_TimerSSBegin, clear it after their End.
void KWtl_SetProviderHooks(ProviderHooks* hooks);
ProviderHooks* KWtl_GetProviderHooks();
