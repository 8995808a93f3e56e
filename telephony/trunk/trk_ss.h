// The trunk subsystem: the provider's one gateway to the trunk boards. It
// acquires the board library, owns one CTrkObj per link, maps device handles
// to link and channel (trkIdx: link in bits 8 to 15, channel in bits 0 to 7,
// channel 0 the span), and runs the board event thread, which sleeps while no
// device is open and otherwise waits in KWhal_stiRtWaitEvent, where the
// callbacks route each event to the link that owns the device.
//
// Thread-safety: the flat functions may be called from any thread; one lock
// serialises every CTrkObj and the device map. Ownership: link and line
// objects are borrowed; the subsystem owns its CTrkObj objects and thread.
#pragma once

#include <functional>
#include <memory>

#include "telephony/trunk/trk_obj.h"

// Named limits.
inline constexpr DWORD kKWtl_TrkSleepMs = 3000;       // one sleep or wait of the event thread
inline constexpr DWORD kKWtl_TrkThreadStopMs = 6000;  // how long End waits for the thread

// What Begin needs besides the counts; empty members take the defaults
// (the directory's configuration, KWtl_EventSubmit, no line lookup, the
// line's own GetTrkLinkId and GetChannelId).
struct KWtl_TrkSSOptions {
    std::shared_ptr<KWtl_TrkConfig> config;
    std::function<void(const KWtl_Event&)> post;
    std::function<CLine*(DWORD line_id)> find_line;  // the provider's line table
    // The line's link identifier and channel (false: it has none).
    std::function<bool(CLine*, DWORD* link, DWORD* chan)> line_place;
};

// Starts the subsystem: 0; 4 when it runs already (the first is kept); 2 when
// the board library or the thread failed (logged); or Init's result.
DWORD KWtl_TrkSSBegin(WORD num_links, DWORD link_base, KWtl_TrkSSOptions options = {});
// Stops it (a thread stuck in the library is logged and left to end on its own). 0.
DWORD KWtl_TrkSSEnd();
// Each returns 4 without a running subsystem and 5 for an empty object or
// unknown line; then the link's result (5 for a link id out of range, 4 for an
// empty link slot).
DWORD KWtl_TrkSSLinkLogin(DWORD link_id, CLink* link);
DWORD KWtl_TrkSSLinkLogout(DWORD link_id);
DWORD KWtl_TrkSSLineLogin(DWORD line_id, CLine* line);
DWORD KWtl_TrkSSLineLogout(DWORD line_id);
DWORD KWtl_TrkSSOperation(DWORD line_id, WORD op, DWORD data);
DWORD KWtl_TrkSSGetTxConn(DWORD line_id, DWORD* timeslot);
// Pulse dialling: the digits up to the first "#".
DWORD KWtl_TrkSSDial(DWORD line_id, const char* digits);
// The board library's callback for event types 8265, 8268 and 8269.
int KWtl_TrkEventProc();

// Tests only: routes one event as the callback would; how long End waits.
DWORD KWtl_TrkSSEventProcForTesting(KWhal_Dev dev, int type);
void KWtl_SetTrkThreadStopWaitForTesting(DWORD ms);
// Tests only: one wait in the board library (kKWtl_TrkSleepMs by default), so
// a stop need not sit out a full wait.
void KWtl_SetTrkBoardWaitForTesting(DWORD ms);
// Tests only: runs "f" on the link's object under the lock (false: none).
bool KWtl_TrkSSWithLinkForTesting(DWORD link_id, const std::function<void(CTrkObj&)>& f);
