// Result encoding and sending: every PDU the server sends (LDAPResult, search
// result entries, the search-done result) is encoded here and written to its
// connection under the connection's PDU mutex; and close_connection, which
// ends a connection slot.
//
// A sender writes only while the slot still carries the operation's connection
// id (checked under the slot lock, not the connection-table mutex, so that
// flushing one connection never serialises the others). A sender never waits
// for its peer: what a full socket does not take waits in the connection's own
// output queue, which the daemon writes when the socket has room
// (sd_out_flush); the daemon also closes a connection whose queue made no
// progress for "WriteTimeout".
//
// Thread-safety: any worker thread. Lock order: PDU mutex, then the
// connection-table mutex (taken by close_connection), then the active-request
// mutex, then the slot lock.
// Ownership: the caller's texts, entries and controls stay the caller's.
#pragma once

#include <cstddef>

#include "directory/protocol/ber/ber.h"

struct SdConnection;
struct SdOperation;
struct SdEntry;
struct SdBackend;

// Returns the response tag for request tag "req_tag": 0x4A gives 0x6B, 0x63
// gives 0x65, every other tag gives itself + 1.
ber_tag_t result_tag_for(ber_tag_t req_tag);

// Send an LDAPResult for "op" on "conn": no matched DN or text is written as an
// empty OCTET STRING. "controls" NULL-terminated, or none (an empty array sends
// none). Connections in the 3.0 framing never get controls.
void send_ldap_result(SdConnection* conn, SdOperation* op, int err, const char* matched, const char* text);
void send_ldap_result_ctrls(SdConnection* conn, SdOperation* op, int err, const char* matched,
                            const char* text, LDAPControl** controls);
// The search-done result; "nentries" is not encoded.
void send_ldap_search_result(SdConnection* conn, SdOperation* op, int err, const char* matched,
                             const char* text, int nentries);
void send_ldap_search_result_ctrls(SdConnection* conn, SdOperation* op, int err, const char* matched,
                                   const char* text, int nentries, LDAPControl** controls);
// The common encoder and sender of the four above.
void send_ldap_result2(SdConnection* conn, SdOperation* op, int err, const char* matched, const char* text,
                       int nentries, LDAPControl** controls);

// Sends one search result entry: every attribute of "e" in its order with its
// values in list order, or with an empty SET when "attrsonly" is set. "be" and
// "attrs" are not used.
// Returns 0 when it was sent and the connection is still the operation's; 1 when
// the entry could not be encoded (a result 1 was sent); -1 when the connection
// failed, was closed or was reused meanwhile.
int send_search_entry(SdBackend* be, SdConnection* conn, SdOperation* op, SdEntry* e, char** attrs,
                      int attrsonly);

// Search entries wait in the connection's output buffer until the next PDU
// or until this much is held: one socket call per search answer, not per entry.
inline constexpr std::size_t kCoalesceBytes = 16 * 1024;

// Writes what the connection holds of an answer (entries not followed by a
// result yet). The worker calls it when a request ends.
void send_flush(SdConnection* conn, SdOperation* op);

// Closes "conn" when it still carries "conn_id": frees the bound context text,
// shuts the socket down, wakes a sender waiting on it and marks the slot
// closed. The descriptor and the SSL session are released at once when no
// worker handles the slot, else by that worker when it lets go (sd_conn_release).
// A slot that is free or carries another connection is not touched. "opid" is
// not used.
void close_connection(SdConnection* conn, int conn_id, long opid);

// Told by close_connection, after it let go of every lock, of a connection that
// ended with a bound context text: its id and that text. The back ends release
// what the connection alone held (an unbind has done so already). One hook for
// the process, set by the back-end table; none: nothing is told.
using SdConnectionEndHook = void (*)(int conn_id, const char* bound_ctx);
void sd_set_connection_end_hook(SdConnectionEndHook hook);

// Called by the worker that handled a completion of "conn" (c_busy set) when it
// lets go: for a closed slot, releases the SSL session and the descriptor and
// frees the slot (returns 0); for an open one, clears c_busy and runs
// "rearm(conn)" under the slot lock first (returns its result).
// REQUIRES: the calling thread set c_busy.
int sd_conn_release(SdConnection* conn, int (*rearm)(SdConnection* conn));

// For the daemon when the socket of a connection with queued answers has
// room: writes what the socket takes, without waiting, and closes the
// connection when the socket failed. Returns 1 when the queue fell below
// kMaxOutputQueueBytes on a connection whose reading was paused for it (the
// caller then resumes reading), else 0.
int sd_out_flush(SdConnection* conn);

// Octets of queued answers dropped with their closed connections since the
// last call (the daemon then hands the memory back to the system).
long sd_out_take_dropped_bytes();

// SSL session release used by close: set once by the daemon when SSL is wired
// in (none: sessions are plain pointers never made).
using SdSslSessionDestroyFn = int (*)(void** session);
void sd_set_ssl_session_destroy(SdSslSessionDestroyFn fn);

// Wakes every sender that waits for a socket; with "stopping" set, senders
// that wake give up (shutdown) instead of waiting again.
void sd_wake_all_write_waiters(bool stopping);
bool sd_senders_stopping();
void sd_senders_reset();  // for tests: senders wait again

// The daemon's wake-up hook: called when a sender starts to wait, so that the
// daemon adds its socket to the write set at once instead of after its idle
// wait. Set by the daemon; none: nothing is called.
void sd_set_write_wait_notify(void (*fn)());
