// Result encoding, the PDU writer with its bounded wait for a full socket, and
// the closing and release of connection slots.
#include "directory/protocol/connection/result_send.h"

#include <atomic>
#include <string>
#include "platform/base/thread_id.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/records/entry.h"
#include "directory/protocol/records/filter.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/completion_port.h"

namespace {

std::atomic<SdSslSessionDestroyFn> g_ssl_destroy{nullptr};  // relaxed: set before connections exist
std::atomic<void (*)()> g_wait_notify{nullptr};             // relaxed: as above
std::atomic<bool> g_stopping{false};                        // seq_cst: read after the wake it pairs with
std::atomic<long> g_dropped_bytes{0};                       // relaxed: a statistic

const char* Empty(const char* s) {
    return s ? s : "";
}

const char* ErrorText(int err) {
    const char* text = (err > 0) ? std::strerror(err) : nullptr;
    return text ? text : "unknown";
}

// Frees what the slot held for its connection and the descriptor itself.
// REQUIRES: the slot lock is held and no worker handles the slot.
void ReleaseLocked(SdConnection* conn) {
    SdConnIo* io = sd_conn_io_at(sd_conn_index(conn));
    if (io->socket != -1) {
        UnbindIoCompletionPort(io->socket);
        io->socket = -1;
    }
    if (conn->c_head.sb_ssl) {
        SdSslSessionDestroyFn destroy = g_ssl_destroy.load(std::memory_order_relaxed);
        if (destroy) destroy(&conn->c_head.sb_ssl);
        conn->c_head.sb_ssl = nullptr;
    }
    if (conn->c_head.sb_sd != -1) ::close(conn->c_head.sb_sd);
    conn->c_head.sb_sd = -1;
    conn->c_version = 0;
    conn->c_ssl = 0;
    if (conn->c_current_pdu) {
        ber_free(conn->c_current_pdu, 1);
        conn->c_current_pdu = nullptr;
    }
    if (conn->c_out) {
        ber_free(conn->c_out, 1);
        conn->c_out = nullptr;
    }
    // No sender and no flush touches the queue now: neither a worker nor the
    // daemon holds the slot.
    for (BerElement* ber : conn->c_out_queue) ber_free(ber, 1);
    conn->c_out_queue.clear();
    g_dropped_bytes.fetch_add(conn->c_out_bytes.exchange(0, std::memory_order_relaxed),
                              std::memory_order_relaxed);
    conn->c_write_waiter.store(0, std::memory_order_relaxed);
    conn->c_read_paused = 0;
    conn->c_partial_since.store(0, std::memory_order_relaxed);
    conn->c_handshake_until.store(0, std::memory_order_relaxed);
}

// Octets of "ber" not written yet.
long Unwritten(const BerElement* ber) {
    const char* from = ber->ber_rwptr ? ber->ber_rwptr : ber->ber_buf;
    return ber->ber_ptr > from ? static_cast<long>(ber->ber_ptr - from) : 0;
}

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Puts "ber" (owned) behind the answers that wait already; the first one in
// an empty queue has the daemon watch the socket for room.
// REQUIRES: the PDU mutex is held.
void Enqueue(SdConnection* conn, BerElement* ber) {
    bool first = conn->c_out_queue.empty();
    conn->c_out_queue.push_back(ber);
    conn->c_out_bytes.fetch_add(Unwritten(ber), std::memory_order_relaxed);
    if (first) {
        conn->c_out_progress.store(Now(), std::memory_order_relaxed);
        conn->c_write_waiter.store(1, std::memory_order_relaxed);
        if (auto notify = g_wait_notify.load(std::memory_order_relaxed)) notify();
    }
}

enum class Pdu { kLast, kMore };

// Appends the encoded octets of "from" to "to" and frees "from". Returns false
// when memory is short (both are then freed).
bool Append(BerElement* to, BerElement* from) {
    ber_len_t n = static_cast<ber_len_t>(from->ber_ptr - from->ber_buf);
    bool ok = ber_write(to, from->ber_buf, n, 1) == static_cast<ber_slen_t>(n);
    ber_free(from, 1);
    if (!ok) ber_free(to, 1);
    return ok;
}

// Writes one encoded PDU and frees it. Search entries ("more": further PDUs of
// the same answer follow) are held in the connection's output buffer up to
// kCoalesceBytes and go out together with the next PDU, so that a search's
// answer takes a few socket calls instead of one per entry.
// Returns 0 when sent (or held), -1 when the connection failed (it is then
// closed) or is no longer the operation's.
int WritePdu(SdConnection* conn, SdOperation* op, BerElement* ber, const char* who, Pdu kind) {
    long size = static_cast<long>(ber->ber_ptr - ber->ber_buf);
    int result = 0;
    bool count = true;
    sd_mutex_lock(conn->c_pdu_mutex);
    if (conn->c_out) {
        BerElement* out = conn->c_out;
        conn->c_out = nullptr;
        ber = Append(out, ber) ? out : nullptr;
    }
    if (ber && kind == Pdu::kMore && ber->ber_ptr - ber->ber_buf < static_cast<long>(kCoalesceBytes) &&
        sd_conn_carries(conn, op->o_connid)) {
        conn->c_out = ber;
        sd_mutex_unlock(conn->c_pdu_mutex);
        sd_counters()->bytes_sent.fetch_add(size, std::memory_order_relaxed);
        return 0;
    }
    if (!ber) {
        tracer(65535, 0, "%s: no memory for the output buffer\n", who);
        close_connection(conn, op->o_connid, op->o_opid);
        result = -1;
        count = false;
    } else if (!sd_conn_carries(conn, op->o_connid)) {
        // The slot stays ours while this request runs (its descriptor is closed
        // only after the worker lets go), so the write needs no table lock; the
        // id check keeps a result from a connection closed meanwhile.
        ber_free(ber, 1);
        result = -1;
    } else if (!conn->c_out_queue.empty()) {
        Enqueue(conn, ber);  // behind the answers that wait already, in order
    } else {
        errno = 0;
        if (ber_flush(&conn->c_head, ber, 0) == 0) {
            ber_free(ber, 1);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The peer reads slower than we answer: the rest waits in the
            // connection's queue, and this worker goes on.
            tracer(16, 0, "%s: socket full, %ld octets queued\n", who, Unwritten(ber));
            Enqueue(conn, ber);
        } else {
            int err = errno;
            tracer(16, 0, "%s:ber_flush failed errno %d msg (%s)\n", who, err, ErrorText(err));
            ber_free(ber, 1);
            close_connection(conn, op->o_connid, op->o_opid);
            result = -1;
            count = false;
        }
    }
    sd_mutex_unlock(conn->c_pdu_mutex);
    if (count) sd_counters()->bytes_sent.fetch_add(size, std::memory_order_relaxed);
    return result;
}

BerElement* AllocFor(const SdConnection* conn) {
    return conn->c_version == kProtocolVersion30 ? ber_alloc_t(0) : der_alloc();
}

}  // namespace

ber_tag_t result_tag_for(ber_tag_t req_tag) {
    if (req_tag == 0x4A) return 0x6B;
    if (req_tag == 0x63) return 0x65;
    return req_tag + 1;
}

void send_ldap_result2(SdConnection* conn, SdOperation* op, int err, const char* matched, const char* text,
                       int /*nentries*/, LDAPControl** controls) {
    tracer(2, 0, "send_ldap_result %d:%s:%s\n", err, Empty(matched), Empty(text));
    ber_tag_t tag = result_tag_for(op->o_tag);
    BerElement* ber = AllocFor(conn);
    if (!ber) {
        tracer(65535, 0, "ber_alloc failed\n");
        return;
    }
    int rc;
    if (conn->c_version == kProtocolVersion30) {
        rc = ber_printf(ber, "{it{{ess}}}", op->o_msgid, tag, err, Empty(matched), Empty(text));
    } else if (!controls || !controls[0]) {
        rc = ber_printf(ber, "{it{ess}}", op->o_msgid, tag, err, Empty(matched), Empty(text));
    } else {
        rc = ber_printf(ber, "{it{ess}", op->o_msgid, tag, err, Empty(matched), Empty(text));
        if (rc != -1 && ctrls_put(nullptr, controls, 1, ber) != 0) rc = -1;
    }
    if (rc == -1) {
        tracer(65535, 0, "ber_printf failed\n");
        ber_free(ber, 1);
        return;
    }
    WritePdu(conn, op, ber, "send_ldap_result2", Pdu::kLast);
}

void send_ldap_result(SdConnection* conn, SdOperation* op, int err, const char* matched, const char* text) {
    send_ldap_result2(conn, op, err, matched, text, 0, nullptr);
}

void send_ldap_result_ctrls(SdConnection* conn, SdOperation* op, int err, const char* matched,
                            const char* text, LDAPControl** controls) {
    send_ldap_result2(conn, op, err, matched, text, 0, controls);
}

void send_ldap_search_result(SdConnection* conn, SdOperation* op, int err, const char* matched,
                             const char* text, int nentries) {
    send_ldap_result2(conn, op, err, matched, text, nentries, nullptr);
}

void send_ldap_search_result_ctrls(SdConnection* conn, SdOperation* op, int err, const char* matched,
                                   const char* text, int nentries, LDAPControl** controls) {
    send_ldap_result2(conn, op, err, matched, text, nentries, controls);
}

int send_search_entry(SdBackend* /*be*/, SdConnection* conn, SdOperation* op, SdEntry* e, char** /*attrs*/,
                      int attrsonly) {
    tracer(16, 0, "=> send_search_entry (%s)\n", Empty(e->dn));
    BerElement* ber = AllocFor(conn);
    if (!ber) {
        tracer(65535, 0, "ber_alloc failed\n");
        send_ldap_result(conn, op, 1, nullptr, "ber_alloc");
        return 1;
    }
    bool v30 = conn->c_version == kProtocolVersion30;
    const char* failed = nullptr;
    if (ber_printf(ber, v30 ? "{it{{s{" : "{it{s{", op->o_msgid, static_cast<ber_tag_t>(0x64),
                   Empty(e->dn)) == -1) {
        failed = "ber_printf dn";
    }
    for (SdAttribute* a = e->first_attr; a && !failed; a = a->next) {
        if (ber_printf(ber, "{s[", a->type) == -1) {
            failed = "ber_printf type";
            break;
        }
        if (!attrsonly) {
            for (SdValueNode* v = a->first; v; v = v->next) {
                if (ber_printf(ber, "o", v->value->bv_val, v->value->bv_len) == -1) {
                    failed = "ber_printf value";
                    break;
                }
            }
            if (failed) break;
        }
        if (ber_printf(ber, "]}") == -1) failed = "ber_printf type end";
    }
    if (!failed && ber_printf(ber, v30 ? "}}}}" : "}}}") == -1) failed = "ber_printf entry end";
    if (failed) {
        tracer(65535, 0, "ber_printf failed\n");
        ber_free(ber, 1);
        send_ldap_result(conn, op, 1, nullptr, failed);
        return 1;
    }
    if (WritePdu(conn, op, ber, "send_search_entry", Pdu::kMore) != 0) return -1;
    sd_counters()->entries_sent.fetch_add(1, std::memory_order_relaxed);
    return sd_conn_carries(conn, op->o_connid) ? 0 : -1;
}

namespace {
std::atomic<SdConnectionEndHook> g_connection_end_hook{nullptr};
}  // namespace

void sd_set_connection_end_hook(SdConnectionEndHook hook) {
    g_connection_end_hook.store(hook, std::memory_order_release);
}

void close_connection(SdConnection* conn, int conn_id, long /*opid*/) {
    bool closed = false;
    std::string bound;  // the bound context text of the connection that ended
    sd_mutex_lock(sd_conn_table_mutex());
    {
        std::lock_guard<std::mutex> slot(conn->c_slot_mutex);
        if (conn->c_open && conn->c_head.sb_sd != -1 && conn->c_conn_id == conn_id) {
            tracer(2, 0, "[%d]End Conn(%x): %s(%s)\n", qx::CurrentThreadId(),
                   static_cast<unsigned>(conn->c_head.sb_sd), Empty(conn->c_client_domain),
                   Empty(conn->c_client_addr));
            conn->c_open = 0;
            ::shutdown(conn->c_head.sb_sd, SHUT_RDWR);
            // A worker inside a request still reads and writes this descriptor:
            // it is released when that worker lets go.
            if (!conn->c_busy && !conn->c_flushing) ReleaseLocked(conn);
            closed = true;
        }
    }
    // The context lock is taken after the slot lock is released: the request
    // block reads the slot (a leaf lock) while it holds the context lock. The
    // table mutex still keeps the slot from a new connection meanwhile.
    if (closed) {
        sd_mutex_lock(conn->c_ctx_mutex);
        if (conn->c_bound_ctx) {
            tracer(2, 0, "in close_connection, clean up connection conn %d logindn %s\n", conn_id,
                   conn->c_bound_ctx);
            bound = conn->c_bound_ctx;
            sd_conn_set_bound(conn, nullptr);
        }
        sd_mutex_unlock(conn->c_ctx_mutex);
    }
    sd_mutex_unlock(sd_conn_table_mutex());
    // A sender waiting for this socket must not wait for a connection that is gone.
    if (closed) sd_event_signal(conn->c_write_event);
    SdConnectionEndHook hook = g_connection_end_hook.load(std::memory_order_acquire);
    if (!bound.empty() && hook != nullptr) hook(conn_id, bound.c_str());
}

int sd_conn_release(SdConnection* conn, int (*rearm)(SdConnection* conn)) {
    int rearmed = 0;
    int conn_id;
    {
        std::lock_guard<std::mutex> slot(conn->c_slot_mutex);
        conn->c_busy = 0;
        conn_id = conn->c_conn_id;
        if (!conn->c_open) {
            if (!conn->c_flushing) ReleaseLocked(conn);
            return 0;
        }
        rearmed = rearm ? rearm(conn) : 1;
    }
    if (!rearmed) close_connection(conn, conn_id, 0);
    return rearmed;
}

void send_flush(SdConnection* conn, SdOperation* op) {
    sd_mutex_lock(conn->c_pdu_mutex);
    BerElement* out = conn->c_out;
    conn->c_out = nullptr;
    sd_mutex_unlock(conn->c_pdu_mutex);
    // Its octets were counted when they were held.
    if (out) {
        long size = static_cast<long>(out->ber_ptr - out->ber_buf);
        WritePdu(conn, op, out, "send_flush", Pdu::kLast);
        sd_counters()->bytes_sent.fetch_sub(size, std::memory_order_relaxed);
    }
}

int sd_out_flush(SdConnection* conn) {
    sd_mutex_lock(conn->c_pdu_mutex);
    int conn_id;
    {
        std::lock_guard<std::mutex> slot(conn->c_slot_mutex);
        if (!conn->c_open || conn->c_head.sb_sd == -1 || conn->c_out_queue.empty()) {
            sd_mutex_unlock(conn->c_pdu_mutex);
            return 0;
        }
        conn->c_flushing = 1;  // the descriptor stays open while the daemon writes it
        conn_id = conn->c_conn_id;
    }
    int err = 0;
    while (!conn->c_out_queue.empty()) {
        BerElement* ber = conn->c_out_queue.front();
        long before = Unwritten(ber);
        errno = 0;
        int rc = ber_flush(&conn->c_head, ber, 0);
        err = errno;
        long after = rc == 0 ? 0 : Unwritten(ber);
        if (after < before) {
            conn->c_out_bytes.fetch_sub(before - after, std::memory_order_relaxed);
            conn->c_out_progress.store(Now(), std::memory_order_relaxed);
        }
        if (rc != 0) break;
        conn->c_out_queue.pop_front();
        ber_free(ber, 1);
        err = 0;
    }
    bool failed = err != 0 && err != EAGAIN && err != EWOULDBLOCK;
    if (conn->c_out_queue.empty()) conn->c_write_waiter.store(0, std::memory_order_relaxed);
    bool resume = false;
    {
        std::lock_guard<std::mutex> slot(conn->c_slot_mutex);
        conn->c_flushing = 0;
        if (!conn->c_open && !conn->c_busy) {
            ReleaseLocked(conn);
        } else {
            resume = conn->c_read_paused && !failed &&
                     conn->c_out_bytes.load(std::memory_order_relaxed) < kMaxOutputQueueBytes;
        }
    }
    if (failed) {
        tracer(16, 0, "sd_out_flush:ber_flush failed errno %d msg (%s)\n", err, ErrorText(err));
        close_connection(conn, conn_id, 0);
    }
    sd_mutex_unlock(conn->c_pdu_mutex);
    return resume ? 1 : 0;
}

long sd_out_take_dropped_bytes() {
    return g_dropped_bytes.exchange(0, std::memory_order_relaxed);
}

void sd_set_ssl_session_destroy(SdSslSessionDestroyFn fn) {
    g_ssl_destroy.store(fn, std::memory_order_relaxed);
}

void sd_wake_all_write_waiters(bool stopping) {
    if (stopping) g_stopping.store(true);
    for (int i = 0; i < sd_conn_table_size(); ++i) {
        SdConnection* c = sd_conn_at(i);
        if (c->c_write_waiter.load(std::memory_order_relaxed)) sd_event_signal(c->c_write_event);
    }
}

bool sd_senders_stopping() {
    return g_stopping.load();
}

void sd_senders_reset() {
    g_stopping.store(false);
}

void sd_set_write_wait_notify(void (*fn)()) {
    g_wait_notify.store(fn, std::memory_order_relaxed);
}
