// Request decoders of the LDAP front end: for each request a connection
// delivers, the worker records an SdOperation and calls the decoder of its
// tag. A decoder reads the request's fields from the operation's element,
// normalises DNs and types, decodes the request controls, selects the back end
// and calls its slot; or it answers the request itself (malformed requests,
// the monitor entry, abandon).
//
// Every decoder takes (connection, operation), returns nothing, and frees what
// it allocated on every path; its outcome is the result it sends or the
// back-end call it makes.
//
// Thread-safety: decoders run on the worker threads, several at once on
// different connections, one at a time per connection.
#pragma once

#include <ctime>
#include <string>

struct SdConnection;
struct SdOperation;

// Request tags. Wire values: never renumber.
inline constexpr unsigned kReqBind = 0x60;
inline constexpr unsigned kReqUnbind = 0x42;
inline constexpr unsigned kReqUnbind30 = 0x62;
inline constexpr unsigned kReqSearch = 0x63;
inline constexpr unsigned kReqModify = 0x66;
inline constexpr unsigned kReqAdd = 0x68;
inline constexpr unsigned kReqDelete = 0x4A;
inline constexpr unsigned kReqDelete30 = 0x6A;
inline constexpr unsigned kReqModRdn = 0x6C;
inline constexpr unsigned kReqCompare = 0x6E;
inline constexpr unsigned kReqAbandon = 0x50;
inline constexpr unsigned kReqAbandon30 = 0x70;
inline constexpr unsigned kReqExtended = 0x77;

// An add request with more attributes than this is answered 2 "decoding
// error": each one is looked up in the entry's list, so the work grows with
// the square of the count, and no directory object has nearly so many.
inline constexpr int kMaxAddAttributes = 1024;
// A modify request with more modifications than this is answered 2 "decoding error".
inline constexpr int kMaxModifications = 1024;
// Text of the login-failure event: at most this many characters of the mailbox.
inline constexpr int kLoginFailedMailboxChars = 29;

void do_bind(SdConnection* conn, SdOperation* op);
void do_unbind(SdConnection* conn, SdOperation* op);
void do_search(SdConnection* conn, SdOperation* op);
void do_compare(SdConnection* conn, SdOperation* op);
void do_modify(SdConnection* conn, SdOperation* op);
void do_modrdn(SdConnection* conn, SdOperation* op);
void do_add(SdConnection* conn, SdOperation* op);
void do_delete(SdConnection* conn, SdOperation* op);
void do_abandon(SdConnection* conn, SdOperation* op);

// Answers a base search of "cn=monitor" with the server's statistics entry,
// then the search result 0.
void send_monitor_entry(SdConnection* conn, SdOperation* op);

// Returns "t" as local time in the monitor's form "%y%m%d%H%M%S" (as strftime
// gives it), without taking the C library's time-zone lock on every call.
std::string monitor_time_text(std::time_t t);
// The same twelve characters, unterminated, into "out".
inline constexpr std::size_t kMonitorTimeChars = 12;
void monitor_time_chars(std::time_t t, char out[kMonitorTimeChars]);

// Runs the decoder of "op"'s request tag. An unknown tag is traced "unknown
// request 0x%x\n" and gets no answer. Returns 1 when a decoder ran, 0 otherwise.
int request_decode(SdConnection* conn, SdOperation* op);
