// The daily and on-request refresh of the SSL credentials, with the state the
// daemon keeps for it: the refresh request (control code 174 "SSL refresh"),
// the just-reloaded mark and the day of the month of the last check.
//
// A refresh that found changed certificates announces them with control code
// 174 to the other processes of the product (the broadcast callback); that
// broadcast comes back to this server as 174 too, and the just-reloaded mark
// absorbs it, so one change reloads each process once.
//
// Thread-safety: the request and the mark are atomics; ssl_refresh_request may
// be called from the control-handler thread, the rest from the daemon's thread.
#pragma once

// Asks for a refresh at the daemon's next pass (control code 174).
void ssl_refresh_request();
// On-lock callback of the host lock: 1 when a request was pending (now taken),
// else 0. "value" is not used.
int ssl_refresh_take_request(int value);
// On-unlock callback: when "flag" is set, sets the just-reloaded mark and
// broadcasts code 174. Returns 0.
int ssl_refresh_note_reloaded(int flag);
// The broadcast behind ssl_refresh_note_reloaded (srv_BroadcastToSM); none:
// nothing is broadcast.
void ssl_refresh_set_broadcast(int (*broadcast)());

// One pass of the daemon with SSL enabled, "mday" the local day of the month
// (1..31): on a new day or a pending request runs ssl_reinit (forced when
// requested), unless the mark says this process has just reloaded, which
// clears mark and request instead. The first pass only remembers the day.
// Returns 1 when SSL stays in service, 0 when the refresh failed: the daemon
// then closes the SSL listener and disables SSL.
int ssl_refresh_pass(int mday);
// The local day of the month now.
int ssl_refresh_today();

// Back to the state at process start (tests).
void ssl_refresh_reset();
