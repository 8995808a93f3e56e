// The connection table of the LDAP front end: one SdConnection slot per
// configured socket, a parallel SdConnIo record per slot for its completion-port
// binding, and the process-wide counters that the daemon, the workers, the
// result senders and the monitor entry share.
//
// A slot's life: free (socket -1 and SdConnIo socket -1), then open from the
// accept until close_connection, then "closing" until the worker that owns the
// connection's read lets go of the socket; only then is the descriptor closed
// and the slot free again. A descriptor is never closed while a thread may
// still read or write it, so a reclaimed slot's number cannot reach the next
// client's socket (Linux reuses descriptor numbers at once).
//
// Thread-safety: the slot lock (c_slot_mutex) guards c_open, c_busy, c_conn_id,
// the socket and the SdConnIo record; it is a leaf lock, taken last. The
// connection-table mutex serialises slot choice, accept and close; the other
// per-slot locks are as their fields say. Counters the monitor reads without
// locks are atomics (relaxed: each is a statistic on its own, ordering nothing).
// Lock order: PDU mutex, connection-table mutex, active-request mutex, context
// mutex, slot lock (never the context mutex while the slot lock is held).
// Ownership: the table owns every slot's texts, read buffer, partial request
// and operations; the daemon allocates and frees the table (sd_conn_table_*).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>

#include "directory/protocol/base/sd_thread.h"
#include "directory/protocol/ber/ber.h"
#include "platform/win/win_types.h"

struct SdOperation;

// One connection slot. The codec's head comes first, so ber_get_next and
// ber_flush take &c_head (or the slot itself, cast) as their connection:
// c_head.sb_sd is the socket, c_head.sb_ssl the SSL session, c_head.sb_ber the
// read-ahead buffer of kReadAheadBytes.
struct SdConnection {
    SdConnHead c_head;

    // Bound context text (malloc; none while unbound), under c_ctx_mutex.
    char* c_bound_ctx;
    sd_mutex_t c_ctx_mutex;
    // Whether c_bound_ctx is set: stored under c_ctx_mutex by every writer of
    // c_bound_ctx (sd_conn_set_bound), loaded by the monitor without the lock.
    std::atomic<bool> c_bound;

    // Protocol version set by the bind decoder: kProtocolVersion30 selects the
    // 3.0 framing; 0 again once the slot is closed. Read and written only by
    // the thread that handles the connection's current request.
    int c_version;

    char* c_client_addr;    // dotted IPv4 text (owned)
    char* c_client_domain;  // always the empty text (owned)

    // Operations in progress, oldest first, and the per-connection counters,
    // under c_ops_mutex (the counters are atomics so that the monitor may read them).
    SdOperation* c_ops;
    sd_mutex_t c_ops_mutex;
    std::atomic<long> c_ops_initiated;
    std::atomic<long> c_ops_completed;

    // Held while a result PDU is written or queued, and while the daemon
    // writes the output queue, so PDUs of one connection never interleave.
    sd_mutex_t c_pdu_mutex;
    // Auto-reset, created set; set when the connection closes (kept for the
    // tools that wait on a slot's close).
    sd_event_t c_write_event;
    // 1 while answers wait in the output queue for the socket to drain: the
    // daemon then watches the socket for room and writes them.
    std::atomic<int> c_write_waiter;
    // Encoded PDUs the socket had no room for, oldest first, each with its
    // resume point (owned), under c_pdu_mutex; c_out_bytes counts their octets
    // not written yet. No sender waits for the peer: a connection whose queue
    // holds kMaxOutputQueueBytes or more is not read until the queue drains.
    std::deque<BerElement*> c_out_queue;
    std::atomic<long> c_out_bytes;
    // When the queue last became non-empty or last got octets out (seconds
    // since 1970): the daemon closes a connection whose queue made no
    // progress for "WriteTimeout".
    std::atomic<std::int64_t> c_out_progress;
    // Since when the first octets of a request PDU have waited for the rest
    // (seconds since 1970; 0: no partial PDU); kPartialPduTimeoutS closes it.
    std::atomic<std::int64_t> c_partial_since;
    // SSL: until when the handshake may take (seconds since 1970; 0: done or
    // plain); kHandshakeTimeoutS after the accept.
    std::atomic<std::int64_t> c_handshake_until;

    BerElement* c_current_pdu;  // the request PDU being read (owned), or none
    // Search entries encoded but not written yet (owned), under c_pdu_mutex.
    BerElement* c_out;

    std::atomic<std::int64_t> c_start_time;     // seconds since 1970
    std::atomic<std::int64_t> c_last_activity;  // seconds since 1970

    // Guarded by c_slot_mutex:
    std::mutex c_slot_mutex;
    // 1 from the accept until close_connection. Written only under the slot
    // lock; an atomic so that the monitor may read it without that lock.
    std::atomic<int> c_open;
    int c_busy;         // 1 while a worker handles a completion of this slot
    int c_conn_id;      // given at accept, unique within the process run
    int c_ssl;          // 1 for a connection of the SSL listener
    int c_flushing;     // 1 while the daemon writes the output queue (the descriptor stays)
    int c_read_paused;  // 1 when no read is armed because the output queue is full

    // Allocation context of the connection's requests: always none in this
    // program; the request block counts its users.
    void* c_alloc_ctx;
    std::atomic<int> c_alloc_ctx_refs;
};

// The completion-port side of a slot.
struct SdConnIo {
    int socket;     // the descriptor bound to the completion port; -1 when none
    OVERLAPPED ov;  // the slot's pending one-byte read
};

// Process-wide counters and flags of the front end.
struct SdFrontEndCounters {
    // Requests being handled, not counting those whose sender waits for the
    // socket; changed under the active-request mutex, read without it.
    std::atomic<int> active_requests;
    std::atomic<long> ops_initiated;
    std::atomic<long> ops_completed;
    std::atomic<int> next_conn_id;  // connections accepted since start
    std::atomic<long> bytes_sent;
    std::atomic<long> entries_sent;
    // The daemon's time of its last wake-up with activity (seconds since 1970).
    std::atomic<std::int64_t> current_time;
};

// Settings of the front end. The back end's initialisation and the daemon set
// them before the listeners open; only read afterwards.
struct SdFrontEndSettings {
    int idle_timeout_s;        // "Idle Timeout": default 600; 10 or less is not taken
    int use_async_socket;      // "UseAsyncSocket" "Yes"
    int daemon_priority;       // "DPriority"
    int worker_wait_priority;  // "WPriority"
    int worker_work_priority;  // "WDPriority"
    // "WriteTimeout": how long a connection's queued answers may wait for the
    // socket to take octets before the connection is closed, so that clients
    // that stop reading cannot hold memory and a slot for ever. Default kDefaultWriteTimeoutS; 1 to
    // kMaxWriteTimeoutS.
    int write_timeout_s;
    // The server's version text and start time, for the monitor entry.
    char version_text[128];
    std::time_t server_start;
};

inline constexpr int kDefaultIdleTimeoutS = 600;
// Octets of answers one connection may have waiting for its peer before the
// server stops reading that connection's requests.
inline constexpr long kMaxOutputQueueBytes = 1L << 20;
// A request PDU whose first octets came longer ago than this without the rest
// closes its connection.
inline constexpr int kPartialPduTimeoutS = 30;
// An SSL connection whose handshake is not done this long after the accept is closed.
inline constexpr int kHandshakeTimeoutS = 10;
inline constexpr int kMinIdleTimeoutS = 11;  // 10 or less keeps the default
inline constexpr int kDefaultWriteTimeoutS = 60;
inline constexpr int kMaxWriteTimeoutS = 3600;  // a limit can be set, never switched off

SdFrontEndCounters* sd_counters();
SdFrontEndSettings* sd_settings();
// Restores the settings' defaults and zeroes the counters. For start-up and tests.
void sd_front_end_reset();

// The process-wide mutexes (recursive, base/sd_thread.h): created by
// globals_init_mutexes, never destroyed.
sd_mutex_t sd_conn_table_mutex();
sd_mutex_t sd_active_mutex();
sd_mutex_t sd_op_counter_mutex();
sd_mutex_t sd_sent_mutex();
// Creates the four mutexes once; later calls do nothing. Returns 0, 1 on failure.
int sd_init_mutexes();

// The connection table. Returns none / 0 while no table exists.
SdConnection* sd_conn_table();
SdConnIo* sd_conn_io_table();
int sd_conn_table_size();
// Returns slot "i", or none when out of range or no table exists.
SdConnection* sd_conn_at(int i);
SdConnIo* sd_conn_io_at(int i);
// Returns the slot index of "conn". REQUIRES: conn is a slot of the table.
int sd_conn_index(const SdConnection* conn);

// Allocates a table of "slots" free slots with their locks and events, each
// head prepared with the codec's limits (options LBER_NO_READ_AHEAD |
// LBER_MAX_INCOMING_SIZE). Returns 0; 1 when "slots" < 1 or a lock or event
// cannot be made (nothing is left allocated). REQUIRES: no table exists.
int sd_conn_table_create(int slots);
// Frees every slot's texts, read buffer, partial request, operations, locks and
// event, then the table. REQUIRES: no thread uses the table any more.
void sd_conn_table_destroy();

// Replaces the bound context text of "conn" with "text" (malloc or none; the
// slot takes it) and frees the old one. REQUIRES: c_ctx_mutex is held.
inline void sd_conn_set_bound(SdConnection* conn, char* text) {
    std::free(conn->c_bound_ctx);
    conn->c_bound_ctx = text;
    // The flag orders nothing: the monitor reads it as a statistic, and the
    // text itself is only read under c_ctx_mutex.
    conn->c_bound.store(text != nullptr, std::memory_order_relaxed);
}

// Returns 1 when "conn" has a request outstanding: a worker runs one, or
// answers wait in its output queue. Takes the slot lock.
int sd_conn_outstanding(SdConnection* conn);

// Returns 1 when slot "conn" is free (no socket, no binding). Takes the slot lock.
int sd_conn_is_free(SdConnection* conn);
// Returns 1 when "conn" is open and still carries "conn_id". Takes the slot lock.
int sd_conn_carries(SdConnection* conn, int conn_id);
