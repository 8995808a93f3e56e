// The daemon loop: listeners, accepts into the connection table, write
// waiters, the daily SSL refresh and the shutdown order.
#include "directory/protocol/daemon/daemon.h"
#include "platform/base/thread_id.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "directory/backend/salloc.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/config/server_state.h"
#include "directory/protocol/connection/result_send.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/daemon/daemon_hooks.h"
#include "directory/protocol/daemon/daemon_settings.h"
#include "directory/protocol/daemon/workers.h"
#include "directory/protocol/records/entry_alloc.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr unsigned long kEventComponent = 19101;
// Bursts of connects must not overflow the queue of the listener: a dropped
// SYN costs the client a retransmission (a second or more).
constexpr int kListenBacklog = SOMAXCONN;
constexpr int kBufferBytes = 65536;
// The daemon wakes at least this often to close stalled connections.
constexpr int kIdleWaitMs = 1000;
constexpr long kTrimAfterBytes = 8L << 20;

std::atomic<int> g_plain_listener{-1};  // seq_cst: the control thread changes them
std::atomic<int> g_ssl_listener{-1};
std::atomic<int> g_last_port{0};
std::atomic<int> g_ssl_port{0};
std::atomic<bool> g_ssl_started{false};
std::atomic<bool> g_ssl_refresh{false};
std::atomic<bool> g_ssl_reloaded{false};
int g_ssl_check_day = -1;
std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_reconfigure{false};  // a reload waits for the daemon's next pass

// Requests allocate from their connection's allocation context; both the
// records and the codec take their memory through the same interface.
void* ContextAlloc(void* ctx, std::size_t size) {
    return salloc_alloc(static_cast<SallocContext*>(ctx), size);
}

const char* ErrorText(int err) {
    const char* text = (err > 0) ? std::strerror(err) : nullptr;
    return text ? text : "unknown";
}

void CloseListener(std::atomic<int>* listener) {
    int fd = listener->exchange(-1);
    if (fd != -1) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

int ListenerPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd == -1 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

bool OpenInto(std::atomic<int>* listener, int port) {
    int fd = -1;
    int ok = listener_open(&fd, port);
    if (fd != -1) {
        int old = listener->exchange(fd);
        if (old != -1) ::close(old);
    }
    if (ok) {
        g_last_port = ListenerPort(fd);
        daemon_wake();
    }
    return ok == 1;
}

bool StartSsl() {
    SdDaemonHooks* hooks = daemon_hooks();
    return hooks->ssl_start_server && hooks->ssl_start_server() == 1;
}

void DrainWake() {
    std::uint64_t n = 0;
    int fd = g_wake_fd.load();
    if (fd != -1) (void)!::read(fd, &n, sizeof n);
}

// The sockets limit: 0, or more than the descriptors this process may open, gives 32.
int SlotCount() {
    int slots = srv_config()->sockets;
    rlimit lim{};
    long max_fds = (::getrlimit(RLIMIT_NOFILE, &lim) == 0) ? static_cast<long>(lim.rlim_cur) : 1024;
    if (slots <= 0 || slots > max_fds) slots = kDefaultSockets;
    return slots;
}

// Chooses the slot for a new connection. A full table sheds the connection
// that has been idle longest among those with no request outstanding, however
// short its idle time: refusing every new client instead would let a few idle
// peers lock everyone out. None only when every connection has work running
// or answers waiting. REQUIRES: the connection-table mutex is held.
SdConnection* ChooseSlot() {
    int n = sd_conn_table_size();
    for (int i = 0; i < n; ++i)
        if (sd_conn_is_free(sd_conn_at(i))) return sd_conn_at(i);
    for (int tries = 0; tries < 2; ++tries) {
        SdConnection* oldest = nullptr;
        int oldest_id = 0;
        std::int64_t oldest_at = 0;
        for (int i = 0; i < n; ++i) {
            SdConnection* c = sd_conn_at(i);
            int id;
            {
                std::lock_guard<std::mutex> slot(c->c_slot_mutex);
                if (!c->c_open) continue;
                id = c->c_conn_id;
            }
            if (sd_conn_outstanding(c)) continue;
            // Seconds tie often: the older connection (lower id) goes first.
            std::int64_t at = c->c_last_activity.load();
            if (!oldest || at < oldest_at || (at == oldest_at && id < oldest_id)) {
                oldest = c;
                oldest_id = id;
                oldest_at = at;
            }
        }
        if (!oldest) return nullptr;
        tracer(2, 0, "Connection Timeout - force shutdown CONN # %d\n", sd_conn_index(oldest));
        close_connection(oldest, oldest_id, 0);
        if (sd_conn_is_free(oldest)) return oldest;
        // A worker took it up meanwhile and frees it when it lets go: try another.
    }
    return nullptr;
}

// Accepts one connection from "listener" into a slot. Returns false when the
// loop must end (shutdown).
bool AcceptOne(int listener, bool ssl, std::int64_t now) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (!sd_is_shutdown())
            tracer(65535, 0, "accept failed (shutdown?) errno: %d (%s)\n", errno, ErrorText(errno));
        return true;
    }
    // An answer goes out as several writes (entries, then the result): without
    // this each later write waits for the client's delayed acknowledgement.
    int nodelay = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay) != 0)
        tracer(65535, 0, "setsockopt(TCP_NODELAY) failed errno %d (%s)", errno, ErrorText(errno));
    SdConnection* conn = ChooseSlot();
    if (!conn) {
        tracer(2, 0, "Exceeded max number of sockets allowed\n");
        ::close(fd);
        return true;
    }
    if (sd_is_shutdown()) {
        ::close(fd);
        return false;
    }
    int slot = sd_conn_index(conn);
    QXldpTrace_SetKey(-slot);
    tracer(16, 0, " ===>  New CONN # %d on Socket number %d\n", slot, fd);
    void* session = nullptr;
    if (ssl) {
        SdDaemonHooks* hooks = daemon_hooks();
        // The session reads the socket through the slot's field for its whole
        // life, so it gets that field's address, never that of a local.
        {
            std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
            conn->c_head.sb_sd = fd;
        }
        session = hooks->ssl_session_create ? hooks->ssl_session_create(&conn->c_head.sb_sd, 0) : nullptr;
        if (!session) {
            tracer(2, 0, "Error creating the SSL context\n");
            {
                std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
                conn->c_head.sb_sd = -1;
            }
            ::close(fd);
            return true;
        }
    }
    int conn_id = sd_counters()->next_conn_id.fetch_add(1, std::memory_order_relaxed);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::free(conn->c_client_addr);
        std::free(conn->c_client_domain);
        conn->c_client_addr = strdup(text);
        conn->c_client_domain = strdup("");
        tracer(2, 0, "[thread: %d] ==> New %s CONN # %d Socket number %x: %s(%s)\n", qx::CurrentThreadId(),
               ssl ? "SSL " : "", slot, static_cast<unsigned>(fd), "", text);
    }
    sd_mutex_lock(conn->c_ctx_mutex);
    tracer(2, 0, "New connection %d size %d clean up old logindn %s\n", slot, sd_conn_table_size(),
           conn->c_bound_ctx ? conn->c_bound_ctx : "");
    sd_conn_set_bound(conn, nullptr);
    sd_mutex_unlock(conn->c_ctx_mutex);
    conn->c_start_time = now;
    conn->c_last_activity = now;
    conn->c_ops_initiated = 0;
    conn->c_ops_completed = 0;
    conn->c_write_waiter = 0;
    conn->c_out_bytes = 0;
    conn->c_partial_since = 0;
    conn->c_handshake_until = (ssl && daemon_hooks()->ssl_session_established) ? now + kHandshakeTimeoutS : 0;
    conn->c_version = 0;
    sd_event_signal(conn->c_write_event);  // created set: a new connection starts set again
    {
        std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
        conn->c_head.sb_sd = fd;
        conn->c_head.sb_ssl = session;
        conn->c_ssl = ssl ? 1 : 0;
        conn->c_conn_id = conn_id;
        conn->c_open = 1;
        conn->c_busy = 0;
        conn->c_read_paused = 0;
    }
    if (sd_is_shutdown()) return false;
    connection_post_read(conn, 1);
    return true;
}

void SslRefreshPass(SdServerState* state) {
    if (!state->ssl_ldap_enabled) return;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    bool first = g_ssl_check_day == -1;
    bool day_changed = !first && tm.tm_mday != g_ssl_check_day;
    g_ssl_check_day = tm.tm_mday;
    if (!day_changed && !g_ssl_refresh.load()) return;
    if (g_ssl_reloaded.exchange(false)) {
        g_ssl_refresh = false;
        return;
    }
    bool requested = g_ssl_refresh.exchange(false);
    SdDaemonHooks* hooks = daemon_hooks();
    if (!hooks->ssl_reinit || hooks->ssl_reinit(requested ? 1 : 0) != 1) {
        tracer(65535, 0, "Error reinitializing the SSL Socket\n");
        CloseListener(&g_ssl_listener);
        state->ssl_ldap_enabled = 0;
    }
}

// Writes the queued answers of the connections whose socket has room, and
// reads again from those whose queue drained below its limit.
void FlushWriters(const std::vector<pollfd>& fds, std::size_t first_conn, const std::vector<int>& slots) {
    for (std::size_t i = first_conn; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        SdConnection* c = sd_conn_at(slots[i - first_conn]);
        tracer(16, 0, "writing the queue of %d\n", fds[i].fd);
        if (sd_out_flush(c)) connection_resume_read(c);
    }
}

// Closes the connections that stall: answers that made no progress for
// "WriteTimeout", a request PDU begun and not finished, an SSL handshake not
// done in time. None of them holds a worker; each holds a slot and memory.
void CloseStalled(std::int64_t now) {
    int write_timeout = sd_settings()->write_timeout_s;
    for (int i = 0; i < sd_conn_table_size(); ++i) {
        SdConnection* c = sd_conn_at(i);
        int id;
        {
            std::lock_guard<std::mutex> slot(c->c_slot_mutex);
            if (!c->c_open) continue;
            id = c->c_conn_id;
        }
        std::int64_t partial = c->c_partial_since.load(std::memory_order_relaxed);
        std::int64_t handshake = c->c_handshake_until.load(std::memory_order_relaxed);
        if (c->c_write_waiter.load() && now - c->c_out_progress.load() > write_timeout) {
            tracer(2, 0, "CONN %d: socket not writable for %d s - closing\n", id, write_timeout);
        } else if (partial != 0 && now - partial > kPartialPduTimeoutS) {
            tracer(2, 0, "CONN %d: request not complete after %d s - closing\n", id, kPartialPduTimeoutS);
        } else if (handshake != 0 && now > handshake) {
            tracer(2, 0, "CONN %d: SSL handshake not done in %d s - closing\n", id, kHandshakeTimeoutS);
        } else {
            continue;
        }
        close_connection(c, id, 0);
    }
}

// Applies a reload on the daemon thread, so that no listener is closed under
// the daemon's own wait or accept.
void ApplyReconfigure() {
    SdServerState* state = srv_state();
    tracer(2, 0, "listeners_reconfigure: plain %d (changed %d), ssl %d (changed %d)\n",
           state->plain_ldap_enabled.load(), state->changed[0].load(), state->ssl_ldap_enabled.load(),
           state->changed[1].load());
    if (state->changed[0]) {
        state->changed[0] = 0;
        // The first load of the flags leaves its changed flags set, so a later
        // reload may find the listener open already: it is kept, never bound twice.
        if (state->plain_ldap_enabled) {
            if (g_plain_listener.load() == -1 && !OpenInto(&g_plain_listener, daemon_settings_plain_port())) {
                tracer(65535, 0, "Error configuring the plain connection");
                state->plain_ldap_enabled = 0;
            }
        } else {
            CloseListener(&g_plain_listener);
        }
    }
    if (state->changed[1]) {
        state->changed[1] = 0;
        if (state->ssl_ldap_enabled) {
            if (!g_ssl_started.load() && !StartSsl()) {
                tracer(65535, 0, "Error configuring the SSL connection - 1");
                state->ssl_ldap_enabled = 0;
                for (auto& changed : state->changed) changed = 0;
                state->further_changed = 0;
                return;
            }
            g_ssl_started = true;
            if (g_ssl_listener.load() == -1) {
                if (!OpenInto(&g_ssl_listener, daemon_hooks()->ssl_port)) {
                    tracer(65535, 0, "Error configuring the SSL connection - 2");
                    state->ssl_ldap_enabled = 0;
                } else {
                    g_ssl_port = ListenerPort(g_ssl_listener.load());
                }
            }
        } else {
            CloseListener(&g_ssl_listener);
        }
    }
    for (int i = 2; i < kSdStateFlagCount; ++i) state->changed[i] = 0;
    state->further_changed = 0;
}

void MainLoop(SdServerState* state) {
    std::vector<pollfd> fds;
    std::vector<int> slots;
    std::int64_t last_sweep = 0;
    while (!sd_is_shutdown()) {
        if (g_reconfigure.exchange(false)) ApplyReconfigure();
        SslRefreshPass(state);
        fds.clear();
        slots.clear();
        fds.push_back({g_wake_fd.load(), POLLIN, 0});
        int plain = state->plain_ldap_enabled ? g_plain_listener.load() : -1;
        int ssl = state->ssl_ldap_enabled ? g_ssl_listener.load() : -1;
        fds.push_back({plain, POLLIN, 0});  // a negative descriptor is ignored by poll
        fds.push_back({ssl, POLLIN, 0});
        std::size_t first_conn = fds.size();
        sd_mutex_lock(sd_conn_table_mutex());
        for (int i = 0; i < sd_conn_table_size(); ++i) {
            SdConnection* c = sd_conn_at(i);
            if (!c->c_write_waiter.load()) continue;
            std::lock_guard<std::mutex> lock(c->c_slot_mutex);
            if (c->c_open && c->c_head.sb_sd != -1 && sd_conn_io_at(i)->socket != -1) {
                fds.push_back({c->c_head.sb_sd, POLLOUT, 0});
                slots.push_back(i);
            }
        }
        sd_mutex_unlock(sd_conn_table_mutex());
        // A sender that queues answers wakes this wait at once (daemon_wake),
        // so the socket is watched for room from then on.
        timespec timeout{};
        timeout.tv_sec = kIdleWaitMs / 1000;
        int n = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (n < 0) {
            if (errno != EINTR) tracer(16, 0, "select failed errno %d (%s)\n", errno, ErrorText(errno));
            continue;
        }
        std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        sd_counters()->current_time.store(now, std::memory_order_relaxed);
        if (n > 0) {
            tracer(16, 0, "select activity\n");
            if (fds[0].revents) DrainWake();
            bool go_on = true;
            sd_mutex_lock(sd_conn_table_mutex());
            // Both listeners in one pass: a flood of connects on one must not
            // starve the other.
            if (plain != -1 && fds[1].revents) go_on = AcceptOne(plain, false, now);
            if (go_on && ssl != -1 && fds[2].revents) go_on = AcceptOne(ssl, true, now);
            sd_mutex_unlock(sd_conn_table_mutex());
            if (!go_on) break;
            if (fds.size() > first_conn) FlushWriters(fds, first_conn, slots);
        }
        if (now != last_sweep) {
            last_sweep = now;
            CloseStalled(now);
            // Queues of closed non-readers may have held megabytes each: give
            // the freed pages back rather than keep them for the process's life.
            if (sd_out_take_dropped_bytes() >= kTrimAfterBytes) ::malloc_trim(0);
        }
    }
}

void ShutdownSequence() {
    SdDaemonHooks* hooks = daemon_hooks();
    CloseListener(&g_plain_listener);
    CloseListener(&g_ssl_listener);
    g_last_port = 0;
    if (g_ssl_started.exchange(false) && hooks->ssl_shutdown) hooks->ssl_shutdown();
    // Every connection closes; senders waiting for a socket give up.
    for (int i = 0; i < sd_conn_table_size(); ++i) {
        SdConnection* c = sd_conn_at(i);
        int id;
        {
            std::lock_guard<std::mutex> lock(c->c_slot_mutex);
            id = c->c_conn_id;
        }
        close_connection(c, id, 0);
    }
    sd_wake_all_write_waiters(true);

    // Wait for the requests still running, and for every worker to let go of its
    // connection, before the back ends close under them.
    sd_mutex_lock(sd_active_mutex());
    tracer(65535, 0, "slapd shutting down - waiting for %d threads to terminate\n",
           sd_counters()->active_requests.load());
    sd_mutex_unlock(sd_active_mutex());
    for (;;) {
        bool busy = sd_counters()->active_requests.load() > 0;
        for (int i = 0; i < sd_conn_table_size() && !busy; ++i) busy = !sd_conn_is_free(sd_conn_at(i));
        if (!busy) break;
        sd_wake_all_write_waiters(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tracer(2, 0, "slapd shutting down - waiting for backends to close down\n");
    if (hooks->backends_close) hooks->backends_close();
    if (hooks->conf_free_line) hooks->conf_free_line();
    workers_close();
    sd_conn_table_destroy();
    int fd = g_wake_fd.exchange(-1);
    if (fd != -1) ::close(fd);
    tracer(2, 0, "LDAP stopped - PID: %u\n", static_cast<unsigned>(::getpid()));
    tracerEventCode(2, kEventComponent, 36201, 0, "%u", static_cast<unsigned>(::getpid()));
    if (hooks->is_service_mode && hooks->is_service_mode() && hooks->service_stopping)
        hooks->service_stopping();
}

// Opens the listeners. Returns false when the server must stop.
bool OpenListeners(SdServerState* state, int port) {
    if (state->plain_ldap_enabled && !OpenInto(&g_plain_listener, port)) {
        tracer(65535, 0, "Error configuring the plain connection");
        state->plain_ldap_enabled = 0;
    }
    if (state->ssl_ldap_enabled) {
        if (StartSsl()) {
            g_ssl_started = true;
        } else {
            state->ssl_ldap_enabled = 0;
        }
    }
    if (state->ssl_ldap_enabled) {
        if (!OpenInto(&g_ssl_listener, daemon_hooks()->ssl_port)) {
            tracer(65535, 0, "Error configuring the SSL connection");
            return false;
        }
        g_ssl_port = ListenerPort(g_ssl_listener.load());
    }
    if (!state->plain_ldap_enabled && !state->ssl_ldap_enabled) {
        tracer(65535, 0, "No active network connections to listen on\n");
        return false;
    }
    return true;
}

}  // namespace

int listener_open(int* listener, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *listener = fd;
    if (fd < 0) {
        tracer(65535, 0, "socket() failed errno %d (%s)", errno, ErrorText(errno));
        return 0;
    }
    int one = 1;
    int size = kBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
        tracer(65535, 0, "setsockopt(SO_KEEPALIVE) failed errno %d (%s)", errno, ErrorText(errno));
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        tracer(65535, 0, "setsockopt(SO_REUSEADDR) failed errno %d (%s)", errno, ErrorText(errno));
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
        tracer(65535, 0, "setsockopt(SO_SNDBUF) failed errno %d (%s)", errno, ErrorText(errno));
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        tracer(65535, 0, "setsockopt(SO_RCVBUF) failed errno %d (%s)", errno, ErrorText(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        tracer(65535, 0, "bind() failed errno %d (%s)\n", errno, ErrorText(errno));
        return 0;
    }
    if (::listen(fd, kListenBacklog) != 0) {
        tracer(65535, 0, "listen() failed errno %d (%s)", errno, ErrorText(errno));
        return 0;
    }
    return 1;
}

void globals_init_mutexes() {
    sd_init_mutexes();
}

void daemon_wake() {
    int fd = g_wake_fd.load();
    if (fd != -1) {
        std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
}

int daemon_listener_port() {
    return g_last_port.load();
}

int daemon_ssl_listener_port() {
    return g_ssl_listener.load() != -1 ? g_ssl_port.load() : 0;
}

void ssl_request_reinit() {
    g_ssl_refresh = true;
    daemon_wake();
}

int ssl_take_reinit_request() {
    return g_ssl_refresh.exchange(false) ? 1 : 0;
}

int ssl_note_reloaded(int flag) {
    if (flag) {
        g_ssl_reloaded = true;
        SdDaemonHooks* hooks = daemon_hooks();
        if (hooks->broadcast_to_sm) hooks->broadcast_to_sm();
    }
    return 0;
}

void ldap_shutdown_signal(int) {
    // Only async-signal-safe work here: the flag's owner wakes the daemon.
    sd_set_shutdown();
    daemon_wake();
}

void listeners_reconfigure(void*) {
    g_reconfigure = true;
    daemon_wake();
}

void ldap_daemon(int port) {
    SdDaemonHooks* hooks = daemon_hooks();
    SdServerState* state = srv_state();
    QXldpTrace_SetLine(qx::CurrentThreadId());
    port = daemon_settings_read(port);
    if (sd_settings()->daemon_priority != 0) daemon_set_thread_priority(sd_settings()->daemon_priority);
    qxfe::SetRecordContextAllocator(ContextAlloc);
    qx::ber::SetContextAllocator(ContextAlloc);
    sd_senders_reset();
    g_ssl_check_day = -1;
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_wake_fd = wake;
    sd_set_write_wait_notify(daemon_wake);
    if (hooks->ssl_session_destroy) sd_set_ssl_session_destroy(hooks->ssl_session_destroy);
    bool run = true;
    if (sd_conn_table_create(SlotCount()) != 0) {
        tracer(65535, 0, "Error creating Thread Workers");
        run = false;
    } else if (!workers_create()) {
        tracer(65535, 0, "Error creating Thread Workers");
        run = false;
    }
    if (run) run = OpenListeners(state, port);
    if (run) {
        tracer(2, 0, "LDAP initialized - PID: %u\n", static_cast<unsigned>(::getpid()));
        tracerEventCode(2, kEventComponent, 36200, 0, "%u", static_cast<unsigned>(::getpid()));
        if (hooks->is_service_mode && hooks->is_service_mode() && hooks->service_started)
            hooks->service_started();
        if (hooks->write_run_files) hooks->write_run_files();
        // Named once the workers exist (a thread inherits its creator's name), so that
        // operators and load figures can tell the daemon's CPU time from theirs.
        pthread_setname_np(pthread_self(), "qx-daemon");
        try {
            MainLoop(state);
        } catch (...) {
            sd_set_shutdown();
            tracer(2, 0, "LDAP Daemon Catch Block rc=%lu\n", 0ul);
        }
    }
    sd_set_shutdown();
    ShutdownSequence();
}
