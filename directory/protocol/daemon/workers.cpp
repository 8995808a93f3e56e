// The completion-port workers and the request dispatch.
#include "directory/protocol/daemon/workers.h"
#include "platform/base/thread_id.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/config/server_state.h"
#include "directory/protocol/connection/result_send.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"
#include "directory/protocol/daemon/daemon_hooks.h"
#include "directory/protocol/daemon/daemon_settings.h"
#include "directory/protocol/records/filter.h"

#include "directory/protocol/requests/requests.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/completion_port.h"
#include "platform/win/named_event.h"

namespace {

constexpr DWORD kWaitMs = 10000;
constexpr int kIdleSleepMs = 10;

std::atomic<HANDLE> g_port{nullptr};  // acq_rel: workers read what the creator set up
std::vector<std::thread> g_workers;
std::atomic<int> g_item{0};

const char* ErrorText(int err) {
    const char* text = (err > 0) ? std::strerror(err) : nullptr;
    return text ? text : "unknown";
}

// Completion keys carry the slot and the connection id, so that a completion
// of a connection that is gone is never taken for the slot's next one.
ULONG_PTR KeyFor(int slot, int conn_id) {
    return (static_cast<ULONG_PTR>(static_cast<std::uint32_t>(conn_id)) << 32) |
           static_cast<std::uint32_t>(slot);
}

// Requests served from one TLS record before the next read is armed; a record
// holds at most 16 KiB, so this only guards against a session that never drains.
constexpr int kMaxRequestsFromSession = 4096;

// Arms the next one-byte read. REQUIRES: the slot lock is held and the caller owns the slot.
int PostReadLocked(SdConnection* conn, int first) {
    if (first && conn->c_current_pdu) {
        ber_free(conn->c_current_pdu, 1);
        conn->c_current_pdu = nullptr;
    }
    if (!conn->c_current_pdu) {
        conn->c_current_pdu = ber_alloc();
        if (!conn->c_current_pdu) {
            tracer(65535, 0, "ber_alloc failed\n");
            return 0;
        }
    }
    BerElement* ra = &conn->c_head.sb_ber;
    if (!ra->ber_buf) {
        ra->ber_buf = static_cast<char*>(std::malloc(qx::ber::kReadAheadBytes));
        if (!ra->ber_buf) return 0;
    }
    ra->ber_ptr = ra->ber_end = ra->ber_buf;
    int slot = sd_conn_index(conn);
    SdConnIo* io = sd_conn_io_at(slot);
    HANDLE port = g_port.load(std::memory_order_acquire);
    if (first && io->socket == -1) {
        if (!port || !CreateIoCompletionPort(conn->c_head.sb_sd, port, KeyFor(slot, conn->c_conn_id),
                                             static_cast<DWORD>(srv_config()->iocp_threads))) {
            tracer(2, 0, "CompletionPort Create Failed: %u\n", static_cast<unsigned>(GetLastError()));
            return 0;
        }
        io->socket = conn->c_head.sb_sd;
    }
    std::memset(&io->ov, 0, sizeof io->ov);
    void* buffer = ra->ber_buf;
    if (conn->c_ssl) {
        auto* read_buffer = daemon_hooks()->ssl_session_read_buffer;
        buffer = read_buffer ? read_buffer(conn->c_head.sb_ssl) : nullptr;
    }
    if (buffer && !ReadFile(io->socket, buffer, 1, nullptr, &io->ov) && GetLastError() == ERROR_IO_PENDING)
        return 1;
    tracer(2, 0, "ReadFile Failed. Error: %u\n", static_cast<unsigned>(GetLastError()));
    return 0;
}

// A posted completion of this record resumes a connection whose requests
// wait inside its SSL session (no socket readiness would come for them).
OVERLAPPED g_resume_ov;

// After a request: the next read, unless the connection's answers wait for
// its peer beyond the queue limit; the daemon resumes it once they drain.
int RearmLocked(SdConnection* conn) {
    if (conn->c_out_bytes.load(std::memory_order_relaxed) >= kMaxOutputQueueBytes) {
        tracer(16, 0, "CONN %d: %ld octets wait for the peer - not reading\n", conn->c_conn_id,
               conn->c_out_bytes.load(std::memory_order_relaxed));
        conn->c_read_paused = 1;
        return 1;
    }
    return PostReadLocked(conn, 0);
}

bool QueueFull(const SdConnection* conn) {
    return conn->c_out_bytes.load(std::memory_order_relaxed) >= kMaxOutputQueueBytes;
}

// Takes slot "slot" for the completion with "key". Returns the connection, or
// none for a completion of a connection that is gone.
SdConnection* TakeSlot(int slot, ULONG_PTR key) {
    SdConnection* conn = sd_conn_at(slot);
    std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
    if (!conn->c_open || conn->c_head.sb_sd == -1 || KeyFor(slot, conn->c_conn_id) != key || conn->c_busy)
        return nullptr;
    conn->c_busy = 1;
    return conn;
}

void CloseAndRelease(SdConnection* conn) {
    close_connection(conn, conn->c_conn_id, 0);
    sd_conn_release(conn, nullptr);
}

void HandleItem(DWORD bytes, ULONG_PTR key, BOOL ok, bool resume) {
    int slot = static_cast<int>(key & 0xFFFFFFFFu);
    int item = g_item.fetch_add(1, std::memory_order_relaxed) % 32767 + 1;
    QXldpTrace_SetKey(item);
    tracer(2, 0, "[%d]----------> do_work: item: %d, bytes: %d %d\n", qx::CurrentThreadId(), slot,
           static_cast<int>(bytes), 0);
    if (slot >= sd_conn_table_size()) {
        tracer(1, 0, "WorkItem out of the boundaries: %d\n", slot);
        return;
    }
    SdConnection* conn = TakeSlot(slot, key);
    if (!conn) {
        tracer(2, 0, "Invalid connection or socket for WorkItem: %d\n", slot);
        return;
    }
    if (resume) {
        // Requests that wait inside the SSL session, read before reading stopped.
    } else if (!ok || bytes == 0) {
        CloseAndRelease(conn);
        return;
    } else if (conn->c_ssl) {
        auto* arrived = daemon_hooks()->ssl_session_data_arrived;
        if (!arrived || !arrived(conn->c_head.sb_ssl, static_cast<int>(bytes))) {
            CloseAndRelease(conn);
            return;
        }
    } else {
        conn->c_head.sb_ber.ber_end += bytes;
    }
    conn->c_last_activity.store(sd_counters()->current_time.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
    if (!resume) connection_activity(conn);
    // Requests that arrived in one TLS record with the one just served sit in
    // the session, not in the socket: no completion would ever come for them.
    auto* pending = daemon_hooks()->ssl_session_pending;
    for (int n = 0;
         n < kMaxRequestsFromSession && conn->c_ssl && pending && !QueueFull(conn) &&
         sd_conn_carries(conn, conn->c_conn_id) && !sd_is_shutdown() && pending(conn->c_head.sb_ssl) > 0;
         ++n) {
        if (!conn->c_current_pdu && !(conn->c_current_pdu = ber_alloc())) break;
        connection_activity(conn);
    }
    if (conn->c_ssl && conn->c_handshake_until.load(std::memory_order_relaxed) != 0) {
        auto* established = daemon_hooks()->ssl_session_established;
        if (established && established(conn->c_head.sb_ssl))
            conn->c_handshake_until.store(0, std::memory_order_relaxed);
    }
    sd_conn_release(conn, RearmLocked);
}

}  // namespace

HANDLE workers_port() {
    return g_port.load(std::memory_order_acquire);
}

int workers_create() {
    workers_close();
    int n = srv_config()->iocp_threads;
    if (n < 1 || n > kMaxWorkerThreads) return 0;
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, static_cast<DWORD>(n));
    if (!port) return 0;
    g_port.store(port, std::memory_order_release);
    try {
        for (int i = 0; i < n; ++i) g_workers.emplace_back(do_work, nullptr);
    } catch (const std::system_error& e) {
        tracer(2, 0, "Create Worker Thread Failed: %d\n", e.code().value());
        return 0;
    }
    return 1;
}

void workers_close() {
    HANDLE port = g_port.exchange(nullptr, std::memory_order_acq_rel);
    // Closing the port wakes every worker waiting on it; each then sees the flag.
    if (port) CloseHandle(port);
    for (auto& t : g_workers)
        if (t.joinable()) t.join();
    g_workers.clear();
}

unsigned long do_work(void*) {
    QXldpTrace_SetLine(qx::CurrentThreadId());
    SdFrontEndSettings* settings = sd_settings();
    // The waiting priority is set once. A Linux thread cannot take back a lowered
    // priority without a privilege the service lacks, so the switch to the
    // working priority ("WDPriority") and back around each request is not made.
    if (settings->worker_wait_priority != 0) daemon_set_thread_priority(settings->worker_wait_priority);
    tracer(2, 0, "[%d]----------> do_work: start\n", qx::CurrentThreadId());
    HANDLE port = g_port.load(std::memory_order_acquire);
    while (!sd_is_shutdown() && !sd_senders_stopping()) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* ov = nullptr;
        BOOL ok = port ? GetQueuedCompletionStatus(port, &bytes, &key, &ov, kWaitMs) : FALSE;
        if (!ov) {
            if (port && GetLastError() == ERROR_ABANDONED_WAIT_0) break;  // the port was closed
            if (!port || GetLastError() != WAIT_TIMEOUT)
                std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
            continue;
        }
        if (sd_is_shutdown()) break;
        // A read ended by a close: its connection is gone already.
        if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) continue;
        HandleItem(bytes, key, ok, ov == &g_resume_ov);
    }
    tracer(2, 0, "%d WorkThread is exiting\n", qx::CurrentThreadId());
    return 1;
}

int connection_post_read(SdConnection* conn, int first) {
    int ok;
    int conn_id;
    {
        std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
        conn_id = conn->c_conn_id;
        ok = PostReadLocked(conn, first);
    }
    if (!ok) close_connection(conn, conn_id, 0);
    return ok;
}

void connection_resume_read(SdConnection* conn) {
    int ok = 1;
    int conn_id;
    {
        std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
        if (!conn->c_read_paused || !conn->c_open || conn->c_busy) return;
        conn->c_read_paused = 0;
        conn_id = conn->c_conn_id;
        int slot = sd_conn_index(conn);
        auto* pending = daemon_hooks()->ssl_session_pending;
        HANDLE port = g_port.load(std::memory_order_acquire);
        if (conn->c_ssl && pending && pending(conn->c_head.sb_ssl) > 0) {
            ok = port && PostQueuedCompletionStatus(port, 0, KeyFor(slot, conn_id), &g_resume_ov);
        } else {
            ok = PostReadLocked(conn, 0);
        }
    }
    tracer(16, 0, "CONN %d: queue drained - reading again\n", conn_id);
    if (!ok) close_connection(conn, conn_id, 0);
}

void connection_activity(SdConnection* conn) {
    errno = 0;
    ber_len_t len = 0;
    ber_tag_t tag = ber_get_next(&conn->c_head, &len, conn->c_current_pdu);
    int conn_id = conn->c_conn_id;
    if (tag != LBER_SEQUENCE) {
        int err = errno;
        BerElement* pdu = conn->c_current_pdu;
        tracer(2, 0, "ber_get_next on fd:%x failed: %d (%s)\n", static_cast<unsigned>(conn->c_head.sb_sd),
               err, ErrorText(err));
        tracer(2, 0, "[%d]*** tag: %d, got %d of %d so far\n", qx::CurrentThreadId(), static_cast<int>(tag),
               pdu && pdu->ber_rwptr && pdu->ber_buf ? static_cast<int>(pdu->ber_rwptr - pdu->ber_buf) : 0,
               pdu ? static_cast<int>(pdu->ber_len) : 0);
        // A non-blocking socket ran dry in the middle of a PDU: the rest comes
        // with the next completion, unless it stalls (the daemon's sweep).
        if (tag == LBER_DEFAULT && (err == EAGAIN || err == EWOULDBLOCK)) {
            bool started = pdu && (pdu->ber_rwptr != nullptr || pdu->ber_hdr_state != 0);
            if (!started) {
                conn->c_partial_since.store(0, std::memory_order_relaxed);
            } else if (conn->c_partial_since.load(std::memory_order_relaxed) == 0) {
                conn->c_partial_since.store(static_cast<std::int64_t>(std::time(nullptr)),
                                            std::memory_order_relaxed);
            }
            return;
        }
        if (pdu) ber_free(pdu, 1);
        conn->c_current_pdu = nullptr;
        errno = 0;
        close_connection(conn, conn_id, 0);
        return;
    }
    BerElement* ber = conn->c_current_pdu;
    conn->c_current_pdu = nullptr;
    conn->c_partial_since.store(0, std::memory_order_relaxed);
    ber_int_t msgid = 0;
    ber_tag_t got = ber_get_int(ber, &msgid);
    if (got != LBER_INTEGER) {
        tracer(65535, 0, "ber_get_int returns 0x%x\n", static_cast<unsigned>(got));
        ber_free(ber, 1);
        close_connection(conn, conn_id, 0);
        return;
    }
    ber_len_t op_len = 0;
    ber_tag_t req_tag = ber_peek_tag(ber, &op_len);
    if (req_tag == LBER_ERROR) {
        tracer(65535, 0, "ber_peek_tag returns 0x%x\n", static_cast<unsigned>(req_tag));
        ber_free(ber, 1);
        close_connection(conn, conn_id, 0);
        return;
    }
    if (conn->c_version == kProtocolVersion30) ber_skip_tag(ber, &op_len);
    sd_mutex_lock(conn->c_ctx_mutex);
    sd_mutex_unlock(conn->c_ctx_mutex);
    sd_mutex_lock(conn->c_ops_mutex);
    SdOperation* op = operation_add(&conn->c_ops, ber, msgid, req_tag, nullptr,
                                    conn->c_ops_initiated.load(std::memory_order_relaxed), conn_id);
    sd_mutex_unlock(conn->c_ops_mutex);
    if (!op) {
        tracer(65535, 0, "connection_activity: memory allocation error\n");
        ber_free(ber, 1);
        close_connection(conn, conn_id, 0);
        return;
    }
    SdServerState* state = srv_state();
    const char* refused = nullptr;
    int code = 53;
    if (state->server_disabled) {
        code = 81;
        refused = "server disabled";
    } else if (!conn->c_ssl && !state->plain_ldap_enabled) {
        refused = "non-SSL was disabled";
    } else if (conn->c_ssl && !state->ssl_ldap_enabled) {
        refused = "SSL was disabled";
    }
    if (refused) {
        send_ldap_result(conn, op, code, nullptr, refused);
        close_connection(conn, conn_id, 0);
        sd_mutex_lock(conn->c_ops_mutex);
        op_delete(&conn->c_ops, op);
        sd_mutex_unlock(conn->c_ops_mutex);
        return;
    }
    // The count is an atomic; the active-request mutex only pairs a waiting
    // sender's flag with its place in the count, so a request needs no lock here.
    sd_counters()->active_requests.fetch_add(1, std::memory_order_relaxed);
    SdDispatchArg arg{conn, op};
    connection_dispatch(&arg);
}

void connection_dispatch(SdDispatchArg* arg) {
    SdConnection* conn = arg->conn;
    SdOperation* op = arg->op;
    SdFrontEndCounters* counters = sd_counters();
    sd_mutex_lock(conn->c_ops_mutex);
    conn->c_ops_initiated.fetch_add(1, std::memory_order_relaxed);
    sd_mutex_unlock(conn->c_ops_mutex);
    counters->ops_initiated.fetch_add(1, std::memory_order_relaxed);
    try {
        request_decode(conn, op);
    } catch (...) {
        // A fault inside a request stops the server, as a worker's fault does.
        tracer(2, 0, "Tid %d, WorkThread %d caught exception %lu\n", qx::CurrentThreadId(),
               sd_conn_index(conn), 0ul);
        sd_set_shutdown();
        close_connection(conn, op->o_connid, 0);
    }
    send_flush(conn, op);  // entries of an answer that ended without its result
    sd_mutex_lock(conn->c_ops_mutex);
    conn->c_ops_completed.fetch_add(1, std::memory_order_relaxed);
    op_delete(&conn->c_ops, op);
    sd_mutex_unlock(conn->c_ops_mutex);
    counters->ops_completed.fetch_add(1, std::memory_order_relaxed);
    counters->active_requests.fetch_sub(1, std::memory_order_relaxed);
}
