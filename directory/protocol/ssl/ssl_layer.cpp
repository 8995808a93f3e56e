#include "directory/protocol/ssl/ssl_layer.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "directory/protocol/ssl/ssl_host_lock.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/critical_section.h"
#include "platform/win/library.h"

namespace {

constexpr unsigned long kTraceDetail = 4096;  // per-call diagnosis, trace level 3

// A run-time loaded library: loads once when asked (an empty name loads
// nothing), finds entry points by name, unloads when destroyed.
class SslLibrary {
  public:
    explicit SslLibrary(std::string name) : name_(std::move(name)) {}
    virtual ~SslLibrary() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    SslLibrary(const SslLibrary&) = delete;
    SslLibrary& operator=(const SslLibrary&) = delete;

    bool Load() {
        if (tried_) return handle_ != nullptr;
        tried_ = true;
        if (name_.empty()) return false;
        std::string path = (Folder() / ("lib" + name_ + ".so")).string();
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) tracer(65535, 0, "SSL: cannot load %s: %s\n", path.c_str(), dlerror());
        return handle_ != nullptr;
    }
    bool loaded() const { return handle_ != nullptr; }
    void* Find(const char* symbol) const { return handle_ != nullptr ? dlsym(handle_, symbol) : nullptr; }

  private:
    static std::filesystem::path Folder() { return qx::win::LibraryFolder(); }

    std::string name_;
    void* handle_ = nullptr;
    bool tried_ = false;
};

// The plug-in's library: loaded at creation.
class SslPluginLibrary : public SslLibrary {
  public:
    explicit SslPluginLibrary(std::string name) : SslLibrary(std::move(name)) { Load(); }
    // ptCreateInterface is looked up at each use.
    void* CreateInterface(const char* interface_name) const {
        auto fn = reinterpret_cast<SslCreateInterfaceFn>(Find(kSslCreateInterfaceName));
        return fn != nullptr ? fn(interface_name) : nullptr;
    }
};

// What a stopped layer could not release yet because sessions still use it.
struct Retired {
    std::unique_ptr<SslPiCredentials> server, client;
    SslIdentity* identity = nullptr;
    std::unique_ptr<SslPluginLibrary> plugin;
    std::unique_ptr<SslLibrary> certif;
    ~Retired() {
        server.reset();
        client.reset();
        SslIdentityFree(identity);
    }
};

struct LayerState {
    std::atomic<int> mode{0};  // relaxed readers: the credentials it guards are set before it
    int use_count = 0;
    SslTraceFn trace = nullptr;
    SslIdentity* identity = nullptr;
    std::atomic<SslPiCredentials*> server{nullptr};  // acquire/release with the mode
    std::atomic<SslPiCredentials*> client{nullptr};
    std::unique_ptr<SslPluginLibrary> plugin;
    std::unique_ptr<SslLibrary> certif;
    SslCertifMgrFn certif_entry = nullptr;
    std::string plugin_name = "qxsslpi";
    std::string certif_name = "qxcertif";
    std::vector<std::unique_ptr<Retired>> retired;  // under the layer lock
};

CQXCriticalSection g_layer_lock;
LayerState g_layer;
std::atomic<int> g_live_sessions{0};  // acq_rel: the last one releases what was retired

char* Dup(const char* s) {
    if (s == nullptr) s = "";
    std::size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, s, n);
    return copy;
}

bool Started() {
    return (g_layer.mode.load(std::memory_order_acquire) & kSslModeStarted) != 0;
}

// Releases credentials, identity copy and libraries of a layer that stopped;
// keeps them aside while sessions live. REQUIRES: the layer lock.
void ReleaseLocked() {
    auto r = std::make_unique<Retired>();
    r->server.reset(g_layer.server.exchange(nullptr));
    r->client.reset(g_layer.client.exchange(nullptr));
    r->identity = g_layer.identity;
    g_layer.identity = nullptr;
    r->plugin = std::move(g_layer.plugin);
    r->certif = std::move(g_layer.certif);
    g_layer.certif_entry = nullptr;
    g_layer.mode.store(0, std::memory_order_release);
    if (g_live_sessions.load(std::memory_order_acquire) > 0) {
        g_layer.retired.push_back(std::move(r));
    }
}

// Certificate manager run under the host lock. Returns the manager's result,
// -1 when the lock failed, -2 / -3 when the library or its entry is missing.
int certmgr_run(const SslIdentity* identity, int* changed) {
    if (!g_layer.certif) g_layer.certif = std::make_unique<SslLibrary>(g_layer.certif_name);
    if (!g_layer.certif->Load()) return -2;
    if (g_layer.certif_entry == nullptr) {
        g_layer.certif_entry = reinterpret_cast<SslCertifMgrFn>(g_layer.certif->Find(kSslCertifMgrName));
        if (g_layer.certif_entry == nullptr) return -3;
    }
    SslHostLock* host_lock = identity != nullptr ? identity->host_lock : nullptr;
    clAutoLock lock(host_lock, true);
    if (host_lock != nullptr && host_lock->failed) {
        lock.unlock(false);
        return -1;
    }
    SslCertifMgr* mgr = g_layer.certif_entry(identity, changed);
    int rc = mgr != nullptr ? mgr->Run() : 1;
    if (host_lock != nullptr) {
        // A refresh asked for in this process reloads, but is not announced:
        // the other processes were asked already.
        if (host_lock->changed) {
            *changed = 1;
            host_lock->value = 0;
        } else {
            host_lock->value = *changed;
        }
    }
    return rc;  // the lock's unlock runs the on-unlock callback, then signals
}

int credentials_setup(SslPiCredentials* creds, const SslIdentity* identity) {
    int location = static_cast<int>(identity->store_location);
    if (!creds->SetOption(kSslCredTrace, reinterpret_cast<const void*>(g_layer.trace), sizeof(void*)))
        return -2;
    if (!creds->SetOption(kSslCredStoreLocation, &location, sizeof location)) return -3;
    if (!creds->SetOption(kSslCredStoreName, identity->store_name,
                          static_cast<int>(std::strlen(identity->store_name))))
        return -4;
    if (!creds->SetOption(kSslCredName, identity->name, static_cast<int>(std::strlen(identity->name))))
        return -5;
    if (!creds->Initialize()) return -6;
    return 0;
}

// Makes one side's credentials. Returns them, or none.
SslPiCredentials* MakeCredentials(const char* interface_name, const SslIdentity* identity) {
    if (!g_layer.plugin) return nullptr;
    auto* creds = static_cast<SslPiCredentials*>(g_layer.plugin->CreateInterface(interface_name));
    if (creds == nullptr) return nullptr;
    if (credentials_setup(creds, identity) != 0) {
        delete creds;
        return nullptr;
    }
    return creds;
}

}  // namespace

SslIdentity* SslIdentityCreate(const char* subject, int store_location, const char* store_name,
                               SslIdentity* issuer, SslHostLock* host_lock) {
    auto* id = static_cast<SslIdentity*>(std::calloc(1, sizeof(SslIdentity)));
    if (id == nullptr) return nullptr;
    id->subject = Dup(subject);
    id->store_name = Dup(store_name != nullptr && *store_name != '\0' ? store_name : "MY");
    if (id->subject == nullptr || id->store_name == nullptr) {
        SslIdentityFree(id);
        return nullptr;
    }
    const char* eq = std::strchr(id->subject, '=');
    id->name = eq != nullptr ? const_cast<char*>(eq + 1) : id->subject;
    id->store_location = store_location;
    id->issuer = issuer;
    id->host_lock = host_lock;
    return id;
}

SslIdentity* SslIdentityCopy(const SslIdentity& from) {
    SslIdentity* id = SslIdentityCreate(from.subject, static_cast<int>(from.store_location), from.store_name,
                                        from.issuer, from.host_lock);
    if (id != nullptr && from.subject != nullptr && from.name != nullptr)
        id->name = id->subject + (from.name - from.subject);
    return id;
}

void SslIdentityFree(SslIdentity* identity) {
    if (identity == nullptr) return;
    std::free(identity->subject);
    std::free(identity->store_name);
    std::free(identity);
}

int QXSSLStartup(int mode, const SslIdentity* identity, SslTraceFn trace) {
    if (mode == 0) return -1;
    clAutoLock2 lock(&g_layer_lock, true);
    ++g_layer.use_count;
    if (Started() && g_layer.use_count > 1) return 0;  // shared with an earlier start

    // Every failure below undoes this start, so that a later one runs in full
    // instead of answering at once without credentials.
    auto fail = [](int rc) {
        --g_layer.use_count;
        ReleaseLocked();
        return rc;
    };
    g_layer.trace = trace;
    if (!g_layer.plugin) g_layer.plugin = std::make_unique<SslPluginLibrary>(g_layer.plugin_name);
    if (mode != kSslModeStarted && identity == nullptr) return fail(-2);
    if (mode == kSslModeStarted) {
        g_layer.mode.store(mode, std::memory_order_release);
        return 0;
    }
    g_layer.identity = SslIdentityCopy(*identity);
    if (g_layer.identity == nullptr) return fail(-3);
    int changed = 0;
    if (certmgr_run(g_layer.identity, &changed) < 0) return fail(-3);
    if ((mode & kSslModeServer) != 0) {
        SslPiCredentials* creds = MakeCredentials(kSslServerCredentials, g_layer.identity);
        if (creds == nullptr) return fail(-4);
        g_layer.server.store(creds, std::memory_order_release);
    }
    if ((mode & kSslModeClient) != 0) {
        SslPiCredentials* creds = MakeCredentials(kSslClientCredentials, g_layer.identity);
        if (creds == nullptr) return fail(-5);
        g_layer.client.store(creds, std::memory_order_release);
    }
    g_layer.mode.store(mode, std::memory_order_release);
    return 0;
}

int QXSSLShutdown() {
    clAutoLock2 lock(&g_layer_lock, true);
    if (g_layer.use_count < 1) return -1;
    if (--g_layer.use_count == 0 && Started()) ReleaseLocked();
    return 0;
}

int QXSSLReinit(SslPiCredentials* credentials, int force, const SslIdentity* identity) {
    clAutoLock2 lock(&g_layer_lock, true);
    int changed = 0;
    if (certmgr_run(identity != nullptr ? identity : g_layer.identity, &changed) != 0) return -2;
    if (!force && !changed) return 0;
    if (credentials == nullptr || !credentials->Reinitialize()) return -3;
    return 0;
}

SslPiCredentials* QXSSLCredentials(int server) {
    return (server ? g_layer.server : g_layer.client).load(std::memory_order_acquire);
}

const SslIdentity* QXSSLGetIdentity() {
    return Started() ? g_layer.identity : nullptr;
}

bool QXSSLIsStarted() {
    return Started();
}

SslSession* QXSSLSessionCreate(int* socket, int server, SslRecvFn recv, SslSendFn send) {
    if (!Started() || socket == nullptr || *socket == -1) return nullptr;
    SslPiCredentials* creds = QXSSLCredentials(server);
    if (creds == nullptr) return nullptr;
    auto* s = new (std::nothrow) SslSession;
    if (s == nullptr) return nullptr;
    s->server = server ? 1 : 0;
    s->identity = g_layer.identity;
    s->credentials = creds;
    s->session = creds->CreateSession(socket, recv != nullptr ? recv : ssl_default_recv,
                                      send != nullptr ? send : ssl_default_send);
    if (s->session == nullptr) {
        delete s;
        return nullptr;
    }
    g_live_sessions.fetch_add(1, std::memory_order_acq_rel);
    return s;
}

int QXSSLSessionStart(SslSession* session, int option) {
    if (!Started() || session == nullptr || session->session == nullptr) return -2;
    std::lock_guard<std::mutex> guard(session->mu);
    try {
        if (option != 0 &&
            !session->session->SetOption(kSslOptStart, reinterpret_cast<void*>(std::intptr_t{option}),
                                         static_cast<int>(sizeof(int))))
            return -1;
        return session->session->Start(1) ? 0 : -2;
    } catch (...) {
        tracer(65535, 0, "QXSSLSessionStart: the plug-in threw\n");
        return -2;
    }
}

int QXSSLSessionDestroy(SslSession* session) {
    if (session == nullptr) return -1;
    {
        std::lock_guard<std::mutex> guard(session->mu);
        if (session->session != nullptr) session->credentials->DestroySession(&session->session);
    }
    delete session;
    if (g_live_sessions.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        clAutoLock2 lock(&g_layer_lock, true);
        if (g_live_sessions.load(std::memory_order_acquire) == 0) g_layer.retired.clear();
    }
    return 0;
}

int QXSSLSetOption(SslSession* session, int level, int option, void* value, int length) {
    if (!Started() || session == nullptr) return 1;
    std::lock_guard<std::mutex> guard(session->mu);
    if (level == kSslLevelCredentials) {
        if (session->credentials == nullptr) return -1;
        return session->credentials->SetOption(option, value, length) ? 0 : -1;
    }
    if (level == kSslLevelSession) {
        if (session->session == nullptr) return -2;
        return session->session->SetOption(option, value, length) ? 0 : -2;
    }
    return 1;
}

int QXSSLGetOption(SslSession* session, int level, int option, void** value, int* length) {
    if (level != kSslLevelSession) return 1;
    if (session == nullptr || session->session == nullptr || value == nullptr || length == nullptr) return -1;
    std::lock_guard<std::mutex> guard(session->mu);
    return session->session->GetOption(option, value, length, *length) ? 0 : -1;
}

namespace {

bool Usable(SslSession* session, const void* buffer, int length) {
    if (!Started() || session == nullptr || buffer == nullptr || length < 1 ||
        session->credentials == nullptr || session->session == nullptr) {
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace

int QXSSLRead(SslSession* session, void* buffer, int length, int flags) {
    if (!Usable(session, buffer, length)) return -1;
    std::lock_guard<std::mutex> guard(session->mu);
    try {
        return session->session->Read(buffer, length, 0, 0, flags);
    } catch (...) {
        errno = EIO;
        return -1;
    }
}

int QXSSLWrite(SslSession* session, const void* buffer, int length, int flags) {
    if (!Usable(session, buffer, length)) return -1;
    std::lock_guard<std::mutex> guard(session->mu);
    try {
        return session->session->Write(buffer, length, flags);
    } catch (...) {
        errno = EIO;
        return -1;
    }
}

int QXSSLSessionControl(SslSession* session) {
    if (!Started() || session == nullptr || session->credentials == nullptr || session->session == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(session->mu);
    try {
        return session->session->Control();
    } catch (...) {
        return -1;
    }
}

int ssl_default_recv(int* socket, void* buffer, int length, int flags) {
    ssize_t n;
    do {
        n = ::recv(*socket, buffer, static_cast<std::size_t>(length), flags | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    int err = errno;
    tracer(kTraceDetail, 0, " ====> frecv WSAGetLastError = %d : return value = %d \n", n < 0 ? err : 0,
           static_cast<int>(n));
    errno = err;
    return static_cast<int>(n);
}

int ssl_default_send(int* socket, const void* buffer, int length, int flags) {
    ssize_t n;
    do {
        n = ::send(*socket, buffer, static_cast<std::size_t>(length), flags | MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    int err = errno;
    tracer(kTraceDetail, 0, " ====> fsend WSAGetLastError = %d : return value = %d \n", n < 0 ? err : 0,
           static_cast<int>(n));
    errno = err;
    return static_cast<int>(n);
}

void QXSSLSetLibraryNames(const char* plugin, const char* certif) {
    clAutoLock2 lock(&g_layer_lock, true);
    g_layer.plugin_name = plugin != nullptr ? plugin : "";
    g_layer.certif_name = certif != nullptr ? certif : "";
    if (!Started()) {
        g_layer.plugin.reset();
        g_layer.certif.reset();
        g_layer.certif_entry = nullptr;
    }
}

int QXSSLLiveSessions() {
    return g_live_sessions.load(std::memory_order_acquire);
}
