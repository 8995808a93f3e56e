// The simulated board's test controls: its spans and channels, what the
// provider sent and set, and the far end (received bits, alarms, dial
// completions, failures), all by device id.
//
// Configuration: etc/kwhal.conf of the runtime root (QX_ROOT), read at the
// first KWhal_stiAcquireInterface after a reset; one entry a line, "#" starts
// a comment:
//   span <device id> T1|E1|<trunk type 0 to 255>
//   channel <device id> <span device id>
//   volume <position> <weight>   (the volume configuration, kwhal_cfg.h)
// Without the file the board is the demo site: span 1 (T1) with channels 101
// to 104.
//
// Thread-safety: every control may be called from any thread. Ownership:
// values are copies.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct KWhalSim_Device {
    bool known = false;
    bool open = false;
    bool span = false;
    int trunk_type = 0;          // spans: 1 T1, 2 E1
    std::uint16_t sent = 0;      // A bit 0 to D bit 3
    std::uint16_t received = 0;  // A bit 0 to D bit 3
    int idle = -1;               // last KWhal_stiSetIdle, -1 never
    int signal_mode = -1;
    int alarm = -1;
    int listen = -1;  // timeslot listened to, -1 none
    std::int32_t tx_timeslot = 0;
    std::vector<std::pair<int, std::uint32_t>> params;  // in the order set
    std::vector<std::uint32_t> block;                   // the last T1 block
    std::map<int, unsigned> masks;                      // group -> bits
    std::set<int> handlers;                             // enabled event types
    std::vector<std::string> dialled;
    std::vector<std::uint16_t> patterns;  // every KWhal_stiSetSignalBit
};

// Forgets every device, handle, event and count; the configuration is read again.
void KWhalSim_Reset();
// Replaces the configuration (the file's format). False on a bad line (nothing changed).
bool KWhalSim_Configure(const std::string& text);
// The far end sends A and B: the bits change and, when the channel's handler
// is enabled, a signalling change with the change word is queued.
void KWhalSim_SetRxBits(std::uint32_t id, int a, int b);
void KWhalSim_RaiseAlarm(std::uint32_t span_id, std::uint32_t code);
void KWhalSim_CompleteDial(std::uint32_t id);
// Queues an event of any type with "data" as its first word (needs an
// enabled handler of that type on the device).
void KWhalSim_PostEvent(std::uint32_t id, int type, std::uint32_t data);
// The next call of "function" (e.g. "KWhal_stiOpen") fails with "code";
// codes 4 and 11 carry "errno_value" as the system detail.
void KWhalSim_FailNext(const std::string& function, int code, int errno_value = 0);
// Calls of "function" since the reset.
int KWhalSim_Calls(const std::string& function);
KWhalSim_Device KWhalSim_Get(std::uint32_t id);
// While held, KWhal_stiRtWaitEvent does not return (a stuck library).
void KWhalSim_HoldWait(bool hold);
// The handle of device "id" while it is open, else -1.
std::int32_t KWhalSim_Handle(std::uint32_t id);
