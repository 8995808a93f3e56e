#include "platform/kwsvcnet/kwsvcnet.h"

#include <libsmbclient.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace qx::kwsvcnet {

struct Share {
    std::string server, share;  // as given, compared without regard to case
    SMBCCTX* ctx = nullptr;
    std::string user, password;  // for the library's reconnects only

    ~Share() {
        if (ctx) smbc_free_context(ctx, 1);
        explicit_bzero(user.data(), user.size());
        explicit_bzero(password.data(), password.size());
    }
};

}  // namespace qx::kwsvcnet

namespace qx::kwsvcnet {
void EnableShareFiles();
SMBCCTX* ContextOf(Share* s);
}  // namespace qx::kwsvcnet

namespace {

using qx::kwsvcnet::Share;

constexpr DWORD kBadNetName = 67;
constexpr DWORD kBadNetPath = 53;
constexpr DWORD kLogonFailure = 1326;
constexpr DWORD kUnreachable = 1231;

std::mutex g_mu;
std::list<std::unique_ptr<Share>> g_shares;

// The share port: the setting, else 445; 0 when the registry cannot be read
// (the connection then fails with the store's error instead of trying 445).
DWORD SmbPort() {
    auto port = qx::reg::ReadDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\Network", u"SmbPort");
    if (qx::reg::IsStoreError(port.status())) return 0;
    return port.ok() && *port > 0 && *port < 65536 ? *port : 445;
}

// "\\server\share[\...]" into its parts; false for anything else.
bool SplitUnc(std::u16string_view path, std::string* server, std::string* share, std::string* rest) {
    if (path.size() < 5 || path[0] != u'\\' || path[1] != u'\\') return false;
    const std::string p = qx::text::ToUtf8(path.substr(2));
    const auto a = p.find('\\');
    if (a == std::string::npos || a == 0) return false;
    const auto b = p.find('\\', a + 1);
    *server = p.substr(0, a);
    *share = p.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (share->empty()) return false;
    if (rest) {
        *rest = b == std::string::npos ? "" : p.substr(b);
        for (char& c : *rest) c = c == '\\' ? '/' : c;
    }
    return true;
}

void Auth(SMBCCTX* ctx, const char*, const char*, char* workgroup, int wglen, char* username, int unlen,
          char* password, int pwlen) {
    auto* s = static_cast<Share*>(smbc_getOptionUserData(ctx));
    if (!s) return;
    if (wglen > 0) workgroup[0] = 0;
    std::snprintf(username, static_cast<std::size_t>(unlen), "%s", s->user.c_str());
    std::snprintf(password, static_cast<std::size_t>(pwlen), "%s", s->password.c_str());
}

DWORD MapErrno(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return kLogonFailure;
        case ENOENT:
        case ENODEV:
            return kBadNetName;
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ETIMEDOUT:
            return kUnreachable;
        default:
            return kBadNetPath;
    }
}

DWORD Connect(const char16_t* path, std::string user, std::string password, DWORD timeout_ms, Share** out,
              DWORD* ext) {
    *ext = 0;
    auto s = std::make_unique<Share>();
    if (!path || !SplitUnc(path, &s->server, &s->share, nullptr)) {
        *ext = ERROR_INVALID_PARAMETER;
        return kNetConnectFailed;
    }
    const DWORD port = SmbPort();
    if (port == 0) {
        *ext = ERROR_REGISTRY_IO_FAILED;
        return kNetConnectFailed;
    }
    s->user = std::move(user);
    s->password = std::move(password);
    s->ctx = smbc_new_context();
    if (!s->ctx) {
        *ext = ERROR_NOT_ENOUGH_MEMORY;
        return kNetConnectFailed;
    }
    smbc_setOptionUserData(s->ctx, s.get());
    smbc_setFunctionAuthDataWithContext(s->ctx, Auth);
    smbc_setOptionNoAutoAnonymousLogin(s->ctx, s->user.empty() ? 0 : 1);
    smbc_setOptionUseKerberos(s->ctx, 0);
    smbc_setOptionFallbackAfterKerberos(s->ctx, 1);
    smbc_setPort(s->ctx, static_cast<std::uint16_t>(port));
    smbc_setTimeout(s->ctx, static_cast<int>(timeout_ms ? timeout_ms : 5000));
    smbc_setDebug(s->ctx, 0);
    if (!smbc_init_context(s->ctx)) {
        *ext = MapErrno(errno);
        return kNetConnectFailed;
    }
    // Listing the share proves the account and the share.
    const std::string url = "smb://" + s->server + "/" + s->share;
    SMBCFILE* dir = smbc_getFunctionOpendir(s->ctx)(s->ctx, url.c_str());
    if (!dir) {
        *ext = MapErrno(errno);
        return kNetConnectFailed;
    }
    smbc_getFunctionClosedir(s->ctx)(s->ctx, dir);
    qx::kwsvcnet::EnableShareFiles();
    std::lock_guard<std::mutex> lock(g_mu);
    *out = s.get();
    g_shares.push_back(std::move(s));
    return kNetOk;
}

DWORD Close(void* token, DWORD* ext) {
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto it = g_shares.begin(); it != g_shares.end(); ++it) {
        if (it->get() == token) {
            g_shares.erase(it);
            return kNetOk;
        }
    }
    if (ext) *ext = ERROR_INVALID_HANDLE;
    return kNetCloseFailed;
}

}  // namespace

DWORD OpenNetworkResource(const char16_t* path, const char16_t* user, const char16_t* password, void** token,
                          DWORD timeout_ms, DWORD* ext_error) {
    DWORD ext = 0;
    Share* s = nullptr;
    DWORD rc = kNetUnexpected;
    try {
        rc = Connect(path, user ? qx::text::ToUtf8(user) : "", password ? qx::text::ToUtf8(password) : "",
                     timeout_ms, &s, &ext);
    } catch (...) {
        ext = 0x80040205;
    }
    if (token) *token = rc == kNetOk ? s : nullptr;
    if (ext_error) *ext_error = ext;
    return rc;
}

DWORD OpenNetworkResource(KWsvcnet_tResource* resource) {
    if (!resource) return kNetConnectFailed;
    DWORD ext = 0;
    Share* s = nullptr;
    try {
        const DWORD rc = Connect(resource->path, "guest", "", 5000, &s, &ext);
        resource->handle = rc == kNetOk ? s : nullptr;
        return rc;
    } catch (...) {
        return kNetUnexpected;
    }
}

DWORD CloseNetworkResource(void* resource_handle) {
    return Close(resource_handle, nullptr);
}

DWORD CloseNetworkResource(const char16_t*, void* token, DWORD* ext_error) {
    if (ext_error) *ext_error = 0;
    return Close(token, ext_error);
}

qx::kwsvcnet::Share* qx::kwsvcnet::ShareFor(const std::u16string& unc_path, std::string* url) {
    std::string server, share, rest;
    if (!SplitUnc(unc_path, &server, &share, &rest)) return nullptr;
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto& s : g_shares) {
        if (strcasecmp(s->server.c_str(), server.c_str()) == 0 &&
            strcasecmp(s->share.c_str(), share.c_str()) == 0) {
            if (url) *url = "smb://" + s->server + "/" + s->share + rest;
            return s.get();
        }
    }
    return nullptr;
}

SMBCCTX* qx::kwsvcnet::ContextOf(Share* s) {
    return s->ctx;
}
