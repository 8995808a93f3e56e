#include "directory/protocol/ssl/ssl_setup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/ssl/ssl_host_lock.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr unsigned long kTraceDetail = 4096;
constexpr char kLockPrefix[] = "QXCERTIF-LOCK-";

// Deadline of the ssl_read running on this thread (steady clock, ms); 0: none.
thread_local long long t_read_deadline_ms = 0;

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sets the budget of one ssl_read for the receive callback, and clears it again.
class ReadBudget {
  public:
    ReadBudget() { t_read_deadline_ms = NowMs() + kSslReadBudgetMs; }
    ~ReadBudget() { t_read_deadline_ms = 0; }
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;
};

struct IdentityDeleter {
    void operator()(SslIdentity* id) const { SslIdentityFree(id); }
};

// Set-up state.
struct SetupState {
    int server = 1;
    int service = 0;
    std::unique_ptr<SslIdentity, IdentityDeleter> authority;
    std::unique_ptr<SslIdentity, IdentityDeleter> server_identity;
    std::unique_ptr<SslHostLock> host_lock;
    std::string lock_name;
    SslHostResolver resolver = nullptr;
    SslLockCallback on_lock = nullptr;
    SslLockCallback on_unlock = nullptr;
};
SetupState g_setup;

// The codec's SSL entry points are ours from the start.
struct InstallEntryPoints {
    InstallEntryPoints() { qx::ber::SetSslEntryPoints(ssl_read, ssl_write); }
} g_install;

void TraceSocketError(const char* call, int code) {
    tracer(2, 1, "Winsock error:%s, WIN32_RC=%d", call, code);
}

bool SystemHostInfo(SslHostInfo* info) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        TraceSocketError("gethostname", errno);
        return false;
    }
    info->host_name = name;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        TraceSocketError("gethostbyname", rc);
        return false;
    }
    if (res->ai_canonname != nullptr) info->official_name = res->ai_canonname;
    auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr) {
        info->address_text = text;
        info->address = sin->sin_addr.s_addr;
    } else {
        TraceSocketError("inet_ntoa", errno);
    }
    freeaddrinfo(res);
    return true;
}

int ssl_startup() {
    SslHostInfo info;
    ssl_host_info(&info);
    const std::string& host = info.official_name;

    g_setup.lock_name = (std::string(kLockPrefix) + host).substr(0, kSslLockNameChars);
    auto lock = std::make_unique<SslHostLock>(g_setup.lock_name, g_setup.on_lock, g_setup.on_unlock);
    if (lock->event == nullptr || !lock->event->valid()) {
        tracer(65535, 0, "SSL: the host lock %s can neither be created nor opened\n",
               g_setup.lock_name.c_str());
        return 0;
    }
    std::string authority_subject = host.empty() ? "" : "cn=" + host + ".authority";
    std::string server_subject = host.empty() ? "" : "cn=" + host;
    std::unique_ptr<SslIdentity, IdentityDeleter> authority(
        SslIdentityCreate(authority_subject.c_str(), g_setup.service ? 1 : 2, "ROOT", nullptr, nullptr));
    if (!authority) return 0;
    std::unique_ptr<SslIdentity, IdentityDeleter> server(
        SslIdentityCreate(server_subject.c_str(), 2, "MY", authority.get(), lock.get()));
    if (!server) return 0;

    int rc =
        QXSSLStartup(g_setup.server ? (kSslModeStarted | kSslModeServer) : (kSslModeStarted | kSslModeClient),
                     server.get(), ssl_trace_callback);
    if (rc != 0) {
        tracer(65535, 0, "Error returned by QXSSLStartup\r\n");
        return 0;
    }
    // The layer keeps a copy of the server identity that shares the authority
    // and the lock: those live here until the last shutdown.
    if (QXSSLGetIdentity() != nullptr && QXSSLGetIdentity()->host_lock == lock.get()) {
        g_setup.host_lock = std::move(lock);
        g_setup.authority = std::move(authority);
        g_setup.server_identity = std::move(server);
    }
    return 1;
}

}  // namespace

int ssl_start_server() {
    qx::ber::SetSslEntryPoints(ssl_read, ssl_write);
    g_setup.server = 1;
    return ssl_startup();
}

int ssl_start_default() {
    qx::ber::SetSslEntryPoints(ssl_read, ssl_write);
    g_setup.server = 0;
    return ssl_startup();
}

int ssl_reinit(int force) {
    return QXSSLReinit(QXSSLCredentials(g_setup.server), force, nullptr) == 0 ? 1 : 0;
}

int ssl_shutdown() {
    QXSSLShutdown();
    // Only a layer that stopped is done with the identities and the lock its
    // copy points to.
    if (!QXSSLIsStarted()) {
        g_setup.server_identity.reset();
        g_setup.authority.reset();
        g_setup.host_lock.reset();
    }
    return 1;
}

void ssl_set_lock_callbacks(SslLockCallback on_lock, SslLockCallback on_unlock) {
    g_setup.on_lock = on_lock;
    g_setup.on_unlock = on_unlock;
}

void ssl_set_service_mode(int service) {
    g_setup.service = service ? 1 : 0;
}

namespace {

SslSession* CreateSession(int* socket, int option, SslRecvFn recv) {
    SslSession* s = QXSSLSessionCreate(socket, g_setup.server, recv, nullptr);
    if (s == nullptr) return nullptr;
    QXSSLSetOption(s, kSslLevelSession, kSslOptRecvBuffer, nullptr, kSslRecvBufferBytes);
    if (QXSSLSessionStart(s, option) != 0) {
        QXSSLSessionDestroy(s);
        return nullptr;
    }
    return s;
}

}  // namespace

SslSession* ssl_session_create(int* socket, int option) {
    return CreateSession(socket, option, pvSSLfrecv);
}

SslSession* ssl_session_create_ready(int* socket, int option) {
    return CreateSession(socket, option, ssl_recv_ready);
}

int ssl_session_established(SslSession* session) {
    return session != nullptr && QXSSLSessionControl(session) == 1 ? 1 : 0;
}

int ssl_recv_ready(int* socket, void* buffer, int length, int flags) {
    ssize_t n;
    do {
        n = ::recv(*socket, buffer, static_cast<std::size_t>(length), flags | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int ssl_session_destroy(SslSession** session) {
    if (session != nullptr && *session != nullptr) {
        QXSSLSessionDestroy(*session);
        *session = nullptr;
    }
    return 1;
}

void* ssl_session_read_buffer(SslSession* session) {
    void* buffer = nullptr;
    int length = 0;
    if (QXSSLGetOption(session, kSslLevelSession, kSslOptRecvBuffer, &buffer, &length) == 0 &&
        buffer != nullptr)
        return buffer;
    QXSSLSetOption(session, kSslLevelSession, kSslOptRecvBuffer, nullptr, 0);
    buffer = nullptr;
    length = 0;
    if (QXSSLGetOption(session, kSslLevelSession, kSslOptRecvBuffer, &buffer, &length) != 0) return nullptr;
    return buffer;
}

int ssl_session_data_arrived(SslSession* session, int count) {
    if (count == 0) return 1;
    return QXSSLSetOption(session, kSslLevelSession, kSslOptBytesArrived, nullptr, count) == 0 ? 1 : 0;
}

int ssl_session_pending(SslSession* session) {
    if (session == nullptr) return 0;
    int held = session->stash_end - session->stash_begin;
    void* value = nullptr;
    int length = 0;
    if (QXSSLGetOption(session, kSslLevelSession, kSslOptPending, &value, &length) == 0)
        held += static_cast<int>(reinterpret_cast<std::intptr_t>(value));
    return held;
}

int ssl_read(void* session, void* buffer, int length) {
    auto* s = static_cast<SslSession*>(session);
    if (s == nullptr || buffer == nullptr || length < 1) {
        errno = EINVAL;
        return -1;
    }
    // Octets of an earlier widened read go first. They never go further than
    // the caller's length: the codec reads single octets into its PDU too.
    if (s->stash_end > s->stash_begin) {
        int n = std::min(length, s->stash_end - s->stash_begin);
        std::memcpy(buffer, s->stash + s->stash_begin, static_cast<std::size_t>(n));
        s->stash_begin += n;
        return n;
    }
    ReadBudget budget;
    int n;
    if (length == 1) {
        n = QXSSLRead(s, s->stash, kSslWidenedReadBytes, 0);
        if (n > 0) {
            s->stash_begin = 1;
            s->stash_end = n;
            *static_cast<char*>(buffer) = s->stash[0];
            return 1;
        }
    } else {
        n = QXSSLRead(s, buffer, length, 0);
        if (n > 0) return n;
    }
    if (n == 0) {
        errno = 0;  // an orderly close, never a stale EAGAIN
    } else if (errno == 0) {
        errno = EIO;
    }
    return n;
}

int ssl_write(void* session, const void* buffer, int length) {
    int n = QXSSLWrite(static_cast<SslSession*>(session), buffer, length, 0);
    if (n == 0) {
        errno = EPIPE;  // a closed session: a caller must not wait for room that never comes
    } else if (n < 0 && errno == 0) {
        errno = EIO;
    }
    return n;
}

int pvSSLfrecv(int* socket, void* buffer, int length, int flags) {
    pollfd p{};
    p.fd = *socket;
    p.events = POLLIN;
    int ready;
    do {
        int wait_ms = kSslRecvWaitMs;
        if (t_read_deadline_ms != 0) {
            long long left = t_read_deadline_ms - NowMs();
            wait_ms = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, kSslRecvWaitMs));
        }
        ready = ::poll(&p, 1, wait_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        // Nothing in time is no close: the caller tries again at the next readiness.
        if (ready == 0) errno = EAGAIN;
        return -1;
    }
    ssize_t n;
    do {
        n = ::recv(*socket, buffer, static_cast<std::size_t>(length), flags | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    int err = errno;
    tracer(kTraceDetail, 0, " ====> pvSSLfrecv : return value  = %d  \n", static_cast<int>(n));
    errno = err;
    return static_cast<int>(n);
}

void ssl_trace_callback(int flags, unsigned long level, const char* text, void*) {
    tracer(level, flags, "%s", text != nullptr ? text : "");
}

void ssl_set_host_resolver(SslHostResolver resolver) {
    g_setup.resolver = resolver;
}

bool ssl_host_info(SslHostInfo* info) {
    *info = SslHostInfo{};
    return g_setup.resolver != nullptr ? g_setup.resolver(info) : SystemHostInfo(info);
}

const SslIdentity* ssl_server_identity() {
    return g_setup.server_identity.get();
}

const char* ssl_lock_name() {
    return g_setup.lock_name.c_str();
}
