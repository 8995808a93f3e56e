// The connection table, the front end's counters and settings, and its
// process-wide mutexes.
#include "directory/protocol/connection/sd_connection.h"

#include <cstdlib>
#include <new>

#include "directory/protocol/connection/sd_operation.h"

namespace {

SdFrontEndCounters g_counters;
SdFrontEndSettings g_settings;

// Null until sd_init_mutexes has run; this one also serves as its mark that all four exist.
sd_mutex_t g_table_mutex = nullptr;
sd_mutex_t g_active_mutex = nullptr;
sd_mutex_t g_op_counter_mutex = nullptr;
sd_mutex_t g_sent_mutex = nullptr;
std::mutex g_init_mutex;

// Non-null exactly while a table exists. g_io has the same length, and one index names the same
// slot in both arrays.
SdConnection* g_conns = nullptr;
SdConnIo* g_io = nullptr;
int g_size = 0;

// Leaves version_text and server_start as they are, so sd_front_end_reset keeps them too.
void SetDefaults(SdFrontEndSettings* s) {
    s->idle_timeout_s = kDefaultIdleTimeoutS;
    s->use_async_socket = 0;
    s->daemon_priority = 0;
    s->worker_wait_priority = 0;
    s->worker_work_priority = -1;
    s->write_timeout_s = kDefaultWriteTimeoutS;
}

// Runs during static initialisation, so the defaults are in place before main without a call to
// sd_front_end_reset.
struct DefaultsAtStart {
    DefaultsAtStart() { SetDefaults(&g_settings); }
} g_defaults_at_start;

// Frees what the slot holds, not the slot itself. It also takes a slot whose set-up stopped half
// way: handles that were not made are null and skipped.
void FreeSlot(SdConnection* c) {
    while (c->c_ops) {
        SdOperation* op = c->c_ops;
        // Unlinked first, since o_next cannot be read once the operation is freed.
        c->c_ops = op->o_next;
        operation_free(op);
    }
    std::free(c->c_bound_ctx);
    std::free(c->c_client_addr);
    std::free(c->c_client_domain);
    if (c->c_current_pdu) ber_free(c->c_current_pdu, 1);
    if (c->c_out) ber_free(c->c_out, 1);
    for (BerElement* ber : c->c_out_queue) ber_free(ber, 1);
    c->c_out_queue.clear();
    qx::ber::FreeConnHead(&c->c_head);
    if (c->c_ctx_mutex) sd_mutex_destroy(c->c_ctx_mutex);
    if (c->c_ops_mutex) sd_mutex_destroy(c->c_ops_mutex);
    if (c->c_pdu_mutex) sd_mutex_destroy(c->c_pdu_mutex);
    if (c->c_write_event) sd_event_destroy(c->c_write_event);
}

}  // namespace

SdFrontEndCounters* sd_counters() {
    return &g_counters;
}

SdFrontEndSettings* sd_settings() {
    return &g_settings;
}

void sd_front_end_reset() {
    SetDefaults(&g_settings);
    g_counters.active_requests = 0;
    g_counters.ops_initiated = 0;
    g_counters.ops_completed = 0;
    g_counters.next_conn_id = 0;
    g_counters.bytes_sent = 0;
    g_counters.entries_sent = 0;
    g_counters.current_time = 0;
}

// All or nothing: the globals are set only after the four mutexes were made, so after a failure a
// later call starts afresh.
int sd_init_mutexes() {
    std::lock_guard<std::mutex> lock(g_init_mutex);
    if (g_table_mutex) return 0;
    sd_mutex_t m[4] = {};
    for (auto& one : m) {
        if (sd_mutex_init(&one) != 0) {
            for (auto& made : m)
                if (made) sd_mutex_destroy(made);
            return 1;
        }
    }
    g_table_mutex = m[0];
    g_active_mutex = m[1];
    g_op_counter_mutex = m[2];
    g_sent_mutex = m[3];
    return 0;
}

sd_mutex_t sd_conn_table_mutex() {
    return g_table_mutex;
}
sd_mutex_t sd_active_mutex() {
    return g_active_mutex;
}
sd_mutex_t sd_op_counter_mutex() {
    return g_op_counter_mutex;
}
sd_mutex_t sd_sent_mutex() {
    return g_sent_mutex;
}

SdConnection* sd_conn_table() {
    return g_conns;
}
SdConnIo* sd_conn_io_table() {
    return g_io;
}
int sd_conn_table_size() {
    return g_size;
}

SdConnection* sd_conn_at(int i) {
    return (g_conns && i >= 0 && i < g_size) ? &g_conns[i] : nullptr;
}

SdConnIo* sd_conn_io_at(int i) {
    return (g_io && i >= 0 && i < g_size) ? &g_io[i] : nullptr;
}

// Plain pointer arithmetic without a range check; a pointer from outside the table gives a
// meaningless index.
int sd_conn_index(const SdConnection* conn) {
    return static_cast<int>(conn - g_conns);
}

int sd_conn_table_create(int slots) {
    if (slots < 1 || g_conns) return 1;
    if (sd_init_mutexes() != 0) return 1;
    // The trailing parentheses zero every slot, which is what lets FreeSlot tell missing locks and
    // events from made ones.
    auto* conns = new (std::nothrow) SdConnection[slots]();
    auto* io = new (std::nothrow) SdConnIo[slots]();
    if (!conns || !io) {
        delete[] conns;
        delete[] io;
        return 1;
    }
    bool ok = true;
    for (int i = 0; i < slots; ++i) {
        SdConnection* c = &conns[i];
        qx::ber::InitConnHead(&c->c_head, -1);
        io[i].socket = -1;
        if (sd_mutex_init(&c->c_ctx_mutex) != 0 || sd_mutex_init(&c->c_ops_mutex) != 0 ||
            sd_mutex_init(&c->c_pdu_mutex) != 0 || sd_event_init(&c->c_write_event) != 0) {
            // The loop goes on after a failure so that each head is prepared before FreeSlot
            // releases it below.
            ok = false;
        }
    }
    if (!ok) {
        for (int i = 0; i < slots; ++i) FreeSlot(&conns[i]);
        delete[] conns;
        delete[] io;
        return 1;
    }
    // Published only when complete, so the accessors never hand out a half-built table.
    g_conns = conns;
    g_io = io;
    g_size = slots;
    return 0;
}

void sd_conn_table_destroy() {
    if (!g_conns) return;
    for (int i = 0; i < g_size; ++i) FreeSlot(&g_conns[i]);
    delete[] g_conns;
    delete[] g_io;
    // Back to null so that sd_conn_table_create accepts a new table; the process-wide mutexes
    // stay.
    g_conns = nullptr;
    g_io = nullptr;
    g_size = 0;
}

// A socket of -1 is not enough: a worker or a flush may still be using the slot. Needs an existing
// table for g_io, and the caller must not hold the slot lock, which is not recursive.
int sd_conn_is_free(SdConnection* conn) {
    std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
    return conn->c_head.sb_sd == -1 && g_io[sd_conn_index(conn)].socket == -1 && !conn->c_busy &&
           !conn->c_flushing;
}

int sd_conn_outstanding(SdConnection* conn) {
    std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
    return conn->c_busy || conn->c_flushing || conn->c_out_bytes.load(std::memory_order_relaxed) > 0;
}

// The id guards against reuse: if connection 7 ended and the slot now carries 8, asking for 7
// gives 0. The answer holds only until the lock is released, unless another lock keeps the slot
// from closing.
int sd_conn_carries(SdConnection* conn, int conn_id) {
    std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
    return conn->c_open && conn->c_conn_id == conn_id;
}
