// The status-ping thread and the server's own status reports while it starts
// and stops, and the wake-up of the daemon on shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "directory/protocol/daemon/daemon.h"
#include "directory/protocol/server/ske.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"
#include "platform/osa/kwosa.h"
#include "platform/trace/qxldptrace.h"

namespace {

inline constexpr int kWakeConnectTimeoutMs = 1000;  // loopback: immediate unless something is badly wrong

std::atomic<unsigned long> g_checkpoint{0};
// Tick of the first shutdown report (0: none yet). Once the skeleton's stop
// wait has run out from there, the pings stop asking the service manager for
// more time: a server thread that never ends must not hold off the manager's
// own stop timeout for ever. Relaxed: only the ping thread compares against it.
std::atomic<std::uint32_t> g_shutdown_tick{0};

bool StopWaitIsOver() {
    const std::uint32_t since = g_shutdown_tick.load(std::memory_order_relaxed);
    return since != 0 && KWosa_GetTickCount() - since >= ske_state()->stop_wait_ms;
}
// The ping event and thread; one ping thread at a time. Guarded by g_ping_mu
// against a stop code and the daemon's end racing.
std::mutex g_ping_mu;
KWosa_tHandle g_ping_event = nullptr;
KWosa_tThread g_ping_thread;
// Ping threads alive, the current one and any that outlived its stop wait:
// the event is closed only when none is left to wait on it.
std::atomic<int> g_ping_threads{0};
// The event that the daemon's end left to ping threads still alive; the last
// of them closes it.
std::atomic<KWosa_tHandle> g_abandoned_event{nullptr};

bool PingThreadRunningLocked() {
    if (g_ping_thread.handle == nullptr) return false;
    unsigned long code = 0;
    return KWosa_ThreadGetExitCode(g_ping_thread.handle, &code) == 0 && code == KWosa_kStillActive;
}

int StartPingThreadLocked() {
    if (PingThreadRunningLocked()) return 0;
    if (g_ping_thread.handle != nullptr) KWosa_ThreadClose(g_ping_thread.handle);
    g_ping_thread = {};
    ++g_ping_threads;
    const int rc = KWosa_ThreadCreate(nullptr, 0, PingServiceStatus, g_ping_event, 0, &g_ping_thread);
    if (rc != 0) --g_ping_threads;
    return rc;
}

// Stops the ping thread: sets the event and waits up to 1000 ms for it.
// Returns whether the thread has ended.
bool StopPingThreadLocked() {
    if (g_ping_event != nullptr && KWosa_EventSet(g_ping_event, 0) != 0)
        tracer(65535, 0, "setevent failed\n");
    if (g_ping_thread.handle == nullptr) return true;
    const bool ended = KWosa_WaitForObject(g_ping_thread.handle, kSrvPingJoinMs) == KWosa_kWaitObject0;
    KWosa_ThreadClose(g_ping_thread.handle);
    g_ping_thread = {};
    return ended;
}

void WakeDaemon() {
    daemon_wake();
    const int port = daemon_listener_port();
    if (port <= 0) return;  // no listener open: the shutdown flag's own wake-up suffices
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        tracer(65535, 0, "service shutdown socket failed \n");
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        rc = (::poll(&p, 1, kWakeConnectTimeoutMs) == 1 &&
              ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                 ? 0
                 : -1;
    }
    if (rc != 0) tracer(65535, 0, "service shutdown connect failed\n");
    ::close(fd);
}

}  // namespace

unsigned long srv_PingCheckpoint() {
    return g_checkpoint.load();
}

int srv_StartPing() {
    g_checkpoint = 0;
    g_shutdown_tick = 0;
    ske_SetStatus(SERVICE_START_PENDING, 0, kSrvPingWaitHintMs);
    std::lock_guard<std::mutex> lock(g_ping_mu);
    if (g_ping_event == nullptr) {
        if (int rc = KWosa_EventCreate(0, 0, &g_ping_event); rc != 0) {
            srv_SetShutdown();
            return rc;
        }
    }
    if (int rc = StartPingThreadLocked(); rc != 0) {
        srv_SetShutdown();
        return rc;
    }
    return 0;
}

unsigned long PingServiceStatus(void* event) {
    auto* ping_event = static_cast<KWosa_tHandle>(event);
    if (ping_event != nullptr) {
        while (KWosa_WaitForObject(ping_event, kSrvPingIntervalMs) == KWosa_kWaitTimeout) {
            const bool stopping = srv_IsShutdown();
            if (stopping && StopWaitIsOver()) {
                tracer(65535, 0, "stop wait is over: no more wait hints\n");
                break;
            }
            const unsigned long checkpoint = ++g_checkpoint;
            ske_SetStatus(stopping ? SERVICE_STOP_PENDING : SERVICE_START_PENDING, checkpoint,
                          kSrvPingWaitHintMs);
        }
    }
    // Past the last use of the event.
    if (--g_ping_threads == 0 && ping_event != nullptr) {
        KWosa_tHandle expected = ping_event;
        if (g_abandoned_event.compare_exchange_strong(expected, nullptr)) KWosa_EventClose(ping_event);
    }
    return 0;
}

void srv_ServiceStarted() {
    {
        std::lock_guard<std::mutex> lock(g_ping_mu);
        // A ping thread still inside a slow report has not taken the event
        // yet: it stays set for it, or the thread would ping on for ever.
        if (StopPingThreadLocked() && g_ping_event != nullptr && KWosa_EventReset(g_ping_event) != 0)
            tracer(65535, 0, "Resetevent failed\n");
    }
    g_checkpoint = 1;
    ske_SetStatus(SERVICE_RUNNING, 1, kSkePendingWaitHintMs);
    // A service set up for a lengthy start-up waits for this before it counts
    // itself running and starts watching the server thread.
    ske_SignalStart();
}

void srv_ServiceStopping() {
    {
        std::lock_guard<std::mutex> lock(g_ping_mu);
        // A ping thread that did not end in time still waits on the event:
        // then the event is left to it instead of being closed under it.
        const bool ended = StopPingThreadLocked();
        if (g_ping_event != nullptr) {
            if (ended && g_ping_threads.load() == 0) {
                KWosa_EventClose(g_ping_event);
            } else {
                g_abandoned_event.store(g_ping_event);
            }
        }
        g_ping_event = nullptr;
    }
    g_checkpoint = 0;
    ske_SetStatus(SERVICE_STOP_PENDING, 0, kSrvPingWaitHintMs);
}

int srv_ServiceShutdown() {
    srv_SetShutdown();
    std::uint32_t none = 0;
    std::uint32_t now = KWosa_GetTickCount();
    g_shutdown_tick.compare_exchange_strong(none, now != 0 ? now : 1, std::memory_order_relaxed);
    g_checkpoint = 0;
    ske_SetStatus(SERVICE_STOP_PENDING, 0, kSrvPingWaitHintMs);
    {
        std::lock_guard<std::mutex> lock(g_ping_mu);
        if (StartPingThreadLocked() != 0) {
            tracer(65535, 0, "Error creating PingServiceStatus thread");
            return 0;
        }
    }
    WakeDaemon();
    return 1;
}
