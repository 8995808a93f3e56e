// The server's side of SSL: start-up with the host's certificate identities,
// refresh and shutdown, and the per-connection session functions that the
// daemon, the workers and the BER codec call.
//
// How a connection uses it: the daemon makes a session at accept
// (ssl_session_create) over the address of the slot's socket field; the worker's
// one-octet read lands in ssl_session_read_buffer and is announced with
// ssl_session_data_arrived; the codec then reads and writes through ssl_read /
// ssl_write (its SSL entry points, installed at start-up). Because TLS records
// are decrypted whole, a session may hold octets of the next request that the
// socket no longer shows: after a request, a connection whose
// ssl_session_pending is above 0 must be served again at once instead of
// waiting for the socket to turn readable.
//
// Thread-safety: start, refresh and shutdown run on the daemon's thread (the
// layer lock serialises them anyway); the session functions on any worker,
// one connection's calls at a time as the daemon arranges. Ownership: sessions
// belong to the connection until ssl_session_destroy.
#pragma once

#include <string>

#include "directory/protocol/ssl/ssl_host_lock.h"
#include "directory/protocol/ssl/ssl_layer.h"

// select(2) wait of the receive callback, per call.
inline constexpr int kSslRecvWaitMs = 3000;
// All waits of one ssl_read together: a client that sends a byte now and then
// must not hold a worker for longer than this per read.
inline constexpr int kSslReadBudgetMs = 3000;

// Starts SSL with server credentials. Returns 1 started, 0 failed (then nothing
// stays started or counted).
int ssl_start_server();
// The same with client credentials; not used by the server.
int ssl_start_default();
// Refreshes the credentials in use (forced, or when the certificates
// changed). Returns 1 on success, 0 on failure.
int ssl_reinit(int force);
// Stops SSL; at the last stop releases the identities and the host lock.
// Returns 1.
int ssl_shutdown();

// The host lock's callbacks, from the daemon: on lock ssl_take_reinit_request
// (1 when a refresh was asked for in this process, now taken), on unlock
// ssl_note_reloaded (announces changed certificates to the other processes).
// None: answered 0. Call before ssl_start_server.
void ssl_set_lock_callbacks(SslLockCallback on_lock, SslLockCallback on_unlock);

// Where the authority's store is: 1 in service mode, 2 in console mode (the
// default). Call before ssl_start_server.
void ssl_set_service_mode(int service);

// A started server session over the socket at "socket" (the slot's socket
// field, which must outlive the session). "option": kept by the plug-in; the
// daemon passes 0. Returns the session, or none.
SslSession* ssl_session_create(int* socket, int option);
// The same over ssl_recv_ready, for a server whose reads are driven by the
// socket's readiness: no read of the session ever waits for the peer, so a
// peer that stops half-way through a handshake or a record holds no thread.
SslSession* ssl_session_create_ready(int* socket, int option);
// 1 when the session's handshake is done, else 0.
int ssl_session_established(SslSession* session);
// Destroys "*session" when there is one and clears the pointer. Returns 1.
int ssl_session_destroy(SslSession** session);
// The receive buffer into which the next octet of the socket is to be read;
// none when the session has none.
void* ssl_session_read_buffer(SslSession* session);
// Announces "count" octets read into ssl_session_read_buffer. Returns 1 (at
// once for 0), or 0 when the session refused them (the connection must close).
int ssl_session_data_arrived(SslSession* session, int count);
// Octets the session holds for reading that the socket does not show any more.
int ssl_session_pending(SslSession* session);

// The codec's SSL entry points ("session" is an SslSession). ssl_read: octets
// read, 0 when the peer closed (errno 0), or -1 with errno (EAGAIN: wait for
// the socket; also when kSslReadBudgetMs passed). A one-octet read asks the plug-in for up to
// kSslWidenedReadBytes octets and keeps the rest for the next reads. ssl_write:
// octets written, or a value below 1 with errno set, never stale (EAGAIN: the
// socket is full; EPIPE: the session is closed).
int ssl_read(void* session, void* buffer, int length);
int ssl_write(void* session, const void* buffer, int length);

// The receive callback of server sessions: waits up to kSslRecvWaitMs for the
// socket to turn readable (less when the budget of the ssl_read it serves runs
// out first), then recv. Returns octets, 0 when the peer closed, or -1 with
// errno (EAGAIN when nothing came in time).
int pvSSLfrecv(int* socket, void* buffer, int length, int flags);

// A receive callback that never waits: recv of what the socket holds, or -1
// with EAGAIN when it holds nothing.
int ssl_recv_ready(int* socket, void* buffer, int length, int flags);

// Trace callback of the credentials: the text at "level" through tracer.
void ssl_trace_callback(int flags, unsigned long level, const char* text, void* argument);

// Host facts of the identities. Texts empty when unknown.
struct SslHostInfo {
    std::string host_name;      // gethostname
    std::string official_name;  // canonical name of the host lookup
    std::string address_text;   // first IPv4 address, dotted
    unsigned int address = 0;   // the same, network order
};
// Fills "info" through "resolver" (tests) or the system's host lookup.
using SslHostResolver = bool (*)(SslHostInfo* info);
void ssl_set_host_resolver(SslHostResolver resolver);
bool ssl_host_info(SslHostInfo* info);

// The set-up state, for tests: the server identity and the host lock in use
// (none when stopped), and the lock name last used.
const SslIdentity* ssl_server_identity();
const char* ssl_lock_name();
