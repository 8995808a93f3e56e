// The event record that every source of work hands to the event thread, its
// codes, and the dispatch results of the event handlers.
//
// Thread-safety: records are values, copied at every hand-over. The template
// is reset by KWtl_EventSSBegin, before the provider's threads submit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/win/win_types.h"

class CCall;
class CLine;
class CLink;

// Size of the event-specific data. DO NOT CHANGE: handlers read fixed offsets.
inline constexpr std::size_t kKWtl_EventDataBytes = 100;
// What an unused data byte reads.
inline constexpr BYTE kKWtl_EventFill = 0xFD;

struct KWtl_Event {
    DWORD event;  // one of the codes below
    CLine* pLine;
    CLink* pLink;
    CCall* pCall;
    BYTE data[kKWtl_EventDataBytes];  // as bytes from 0, or as 32-bit words from 0
};

// Data word "i" (0 to 24) of "ev", in the machine's byte order.
inline DWORD KWtl_EventWord(const KWtl_Event& ev, std::size_t i) {
    DWORD w;
    std::memcpy(&w, ev.data + i * sizeof w, sizeof w);
    return w;
}
inline void KWtl_SetEventWord(KWtl_Event& ev, std::size_t i, DWORD w) {
    std::memcpy(ev.data + i * sizeof w, &w, sizeof w);
}

// Event codes: the high nibble of the low 16 bits names the source.
inline constexpr DWORD kKWtl_EvNull = 0x0000;
inline constexpr DWORD kKWtl_EvT1Alarm = 0x1001;
inline constexpr DWORD kKWtl_EvT1Status = 0x1002;
inline constexpr DWORD kKWtl_EvTapiFirst = 0x2001;  // TAPI requests carried out on the event thread
inline constexpr DWORD kKWtl_EvTapiLastWithRequestId = 0x200F;
// The TAPI requests, posted by the line and call operations (word 0 the request id).
inline constexpr DWORD kKWtl_EvTapiMakeCall = 0x2002;
inline constexpr DWORD kKWtl_EvTapiDial = 0x2003;
inline constexpr DWORD kKWtl_EvTapiAnswer = 0x2004;
inline constexpr DWORD kKWtl_EvTapiDrop = 0x2005;
inline constexpr DWORD kKWtl_EvTapiSetupTransfer = 0x2006;
inline constexpr DWORD kKWtl_EvTapiCompleteTransfer = 0x2007;
inline constexpr DWORD kKWtl_EvTapiUnhold = 0x2008;
inline constexpr DWORD kKWtl_EvTapiDealloc = 0x200A;
inline constexpr DWORD kKWtl_EvTapiMakeConn = 0x200E;
inline constexpr DWORD kKWtl_EvTapiFreeConn = 0x200F;
inline constexpr DWORD kKWtl_EvMakeCallFailed = 0x2021;
inline constexpr DWORD kKWtl_EvMainteBusy = 0x2031;
inline constexpr DWORD kKWtl_EvMainteRts = 0x2032;
inline constexpr DWORD kKWtl_EvMaintePreSeize = 0x2036;
inline constexpr DWORD kKWtl_EvMainteResync = 0x2037;
inline constexpr DWORD kKWtl_EvRinging = 0x3001;
inline constexpr DWORD kKWtl_EvConnected = 0x3002;
inline constexpr DWORD kKWtl_EvSeize = 0x3003;
inline constexpr DWORD kKWtl_EvFarEndDisconnect = 0x3004;
inline constexpr DWORD kKWtl_EvFlashDone = 0x3005;
inline constexpr DWORD kKWtl_EvCptd = 0x4001;  // data byte 0 signal class, byte 1 signal mode
inline constexpr DWORD kKWtl_EvOutpulseDone = 0x4002;
inline constexpr DWORD kKWtl_EvSmdiLinkStatus = 0x5001;
inline constexpr DWORD kKWtl_EvSmdiCallInfo = 0x5002;
inline constexpr DWORD kKWtl_EvTimeoutCallInfo = 0x6001;
inline constexpr DWORD kKWtl_EvTimeoutAsyncReply = 0x6002;  // word 0 request id, word 1 result
inline constexpr DWORD kKWtl_EvTimeoutSeizure = 0x6003;

// Dispatch results that an event handler sets.
inline constexpr DWORD kKWtl_NotHandled = 0;
inline constexpr DWORD kKWtl_OfferAgain = 1;
inline constexpr DWORD kKWtl_Consumed = 2;

// Returns a copy of the template: code 0, no objects, every data byte 0xFD.
// Submitters start from it and set what their event needs.
KWtl_Event KWtl_EventTemplate();
