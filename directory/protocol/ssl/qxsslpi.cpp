// The SSL plug-in libqxsslpi.so on OpenSSL: server and client credentials from
// the PEM files under etc/certs/ of the root, and one TLS session per
// connection over the layer's receive and send callbacks.
//
// A session reads through a BIO of its own: first the octets that the worker's
// one-octet read left in the session's receive buffer, then the receive
// callback. Callbacks that would block make the TLS call answer EAGAIN; the
// session resumes where it stopped at the next call.
//
// Thread-safety: credentials swap their TLS context under a mutex, so sessions
// may be created while another thread re-initialises; sessions made before keep
// the context they started with. A session is used by one thread at a time.
// Exports: ptCreateInterface only.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "directory/protocol/ssl/ssl_plugin.h"
#include "platform/base/root.h"

namespace {

constexpr unsigned long kTraceFailure = 65535;
constexpr unsigned long kTraceConnection = 2;  // one client's failure: a line of the connection's flow

class Tracer {
  public:
    void Set(SslTraceFn fn) { fn_ = fn; }
    void operator()(const std::string& text, unsigned long level = kTraceFailure) const {
        if (fn_ != nullptr) fn_(0, level, text.c_str(), nullptr);
    }

  private:
    SslTraceFn fn_ = nullptr;
};

// OpenSSL's queued errors as one line.
std::string TlsErrors() {
    std::string out;
    char buf[256];
    while (unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? "no detail" : out;
}

class OsslSession;

BIO_METHOD* SocketMethod();

class OsslSession final : public SslPiSession {
  public:
    OsslSession(SSL* ssl, bool server, int* socket, SslRecvFn recv, SslSendFn send, Tracer trace)
        : ssl_(ssl), server_(server), socket_(socket), recv_(recv), send_(send), trace_(trace) {
        BIO* bio = BIO_new(SocketMethod());
        BIO_set_data(bio, this);
        BIO_set_init(bio, 1);
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_quiet_shutdown(ssl_, 1);  // never a close alert on a socket number the daemon may have reused
    }
    ~OsslSession() { SSL_free(ssl_); }

    int Start(int how) override {
        if (how != 1) return 0;
        if (server_) {
            SSL_set_accept_state(ssl_);
        } else {
            SSL_set_connect_state(ssl_);
        }
        return 1;
    }

    int Read(void* buffer, int length, int, int, int) override {
        ERR_clear_error();
        errno = 0;
        int n = SSL_read(ssl_, buffer, length);
        if (n > 0) return n;
        return Failed(SSL_get_error(ssl_, n), false);
    }

    int Control() override { return SSL_is_init_finished(ssl_) ? 1 : 0; }

    int Write(const void* buffer, int length, int) override {
        ERR_clear_error();
        errno = 0;
        int n = SSL_write(ssl_, buffer, length);
        if (n > 0) return n;
        return Failed(SSL_get_error(ssl_, n), true);
    }

    int SetOption(int option, void* value, int length) override {
        switch (option) {
            case kSslOptRecvBuffer: {
                std::size_t want = length > 0 ? static_cast<std::size_t>(length) : kSslRecvBufferBytes;
                Compact();
                if (want < rx_end_) return 0;  // would drop octets not read yet
                rx_.resize(want);
                return 1;
            }
            case kSslOptBytesArrived:
                if (length < 0 || rx_end_ + static_cast<std::size_t>(length) > rx_.size()) return 0;
                rx_end_ += static_cast<std::size_t>(length);
                return 1;
            case kSslOptStart:
                start_option_ = reinterpret_cast<std::intptr_t>(value);
                return 1;
            default:
                return 0;
        }
    }

    int GetOption(int option, void** value, int* length, int) override {
        switch (option) {
            case kSslOptRecvBuffer:
                Compact();
                if (rx_end_ >= rx_.size()) {
                    *value = nullptr;
                    *length = 0;
                } else {
                    *value = rx_.data() + rx_end_;
                    *length = static_cast<int>(rx_.size() - rx_end_);
                }
                return 1;
            case kSslOptPending:
                *value = reinterpret_cast<void*>(static_cast<std::intptr_t>(SSL_pending(ssl_)) +
                                                 static_cast<std::intptr_t>(rx_end_ - rx_begin_));
                *length = static_cast<int>(sizeof(int));
                return 1;
            default:
                return 0;
        }
    }

    // BIO side.
    int BioRead(char* out, int length) {
        if (rx_end_ > rx_begin_) {
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), rx_end_ - rx_begin_);
            std::memcpy(out, rx_.data() + rx_begin_, n);
            rx_begin_ += n;
            return static_cast<int>(n);
        }
        return recv_(socket_, out, length, 0);
    }
    int BioWrite(const char* in, int length) { return send_(socket_, in, length, 0); }

  private:
    void Compact() {
        if (rx_begin_ == rx_end_) {
            rx_begin_ = rx_end_ = 0;
        } else if (rx_begin_ > 0) {
            std::memmove(rx_.data(), rx_.data() + rx_begin_, rx_end_ - rx_begin_);
            rx_end_ -= rx_begin_;
            rx_begin_ = 0;
        }
    }

    int Failed(int err, bool writing) {
        switch (err) {
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                errno = EAGAIN;
                return -1;
            case SSL_ERROR_ZERO_RETURN:
                if (writing) {
                    errno = EPIPE;
                    return 0;
                }
                errno = 0;
                return 0;
            case SSL_ERROR_SYSCALL:
                if (errno == 0) {  // the peer went away without a close alert
                    if (writing) {
                        errno = EPIPE;
                        return -1;
                    }
                    return 0;
                }
                return -1;
            default:
                // A handshake a client could not complete, or a damaged record:
                // the operator learns why from the trace (our texts, not the peer's).
                trace_(std::string("qxsslpi: TLS failure on socket ") + std::to_string(*socket_) + ": " +
                           TlsErrors() + "\n",
                       kTraceConnection);
                errno = EPROTO;
                return -1;
        }
    }

    SSL* ssl_;
    bool server_;
    int* socket_;
    SslRecvFn recv_;
    SslSendFn send_;
    std::vector<char> rx_;
    std::size_t rx_begin_ = 0, rx_end_ = 0;
    std::intptr_t start_option_ = 0;
    Tracer trace_;
};

int SocketRead(BIO* bio, char* out, int length) {
    BIO_clear_retry_flags(bio);
    auto* s = static_cast<OsslSession*>(BIO_get_data(bio));
    int n = s->BioRead(out, length);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return n;
}

int SocketWrite(BIO* bio, const char* in, int length) {
    BIO_clear_retry_flags(bio);
    auto* s = static_cast<OsslSession*>(BIO_get_data(bio));
    int n = s->BioWrite(in, length);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return n;
}

long SocketCtrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

// The BIO method lives as long as the library: freed when it is unloaded
// (the layer never unloads it while a session lives).
struct SocketMethodHolder {
    BIO_METHOD* method;
    SocketMethodHolder()
        : method(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qxsslpi socket")) {
        BIO_meth_set_read(method, SocketRead);
        BIO_meth_set_write(method, SocketWrite);
        BIO_meth_set_ctrl(method, SocketCtrl);
    }
    ~SocketMethodHolder() { BIO_meth_free(method); }
};

BIO_METHOD* SocketMethod() {
    static SocketMethodHolder holder;
    return holder.method;
}

class OsslCredentials final : public SslPiCredentials {
  public:
    explicit OsslCredentials(bool server) : server_(server) {}
    ~OsslCredentials() override { SSL_CTX_free(ctx_); }

    int Initialize() override { return Load(); }
    int Reinitialize() override { return Load(); }

    int SetOption(int option, const void* value, int) override {
        switch (option) {
            case kSslCredTrace:
                trace_.Set(reinterpret_cast<SslTraceFn>(const_cast<void*>(value)));
                return 1;
            case kSslCredStoreLocation:
                if (value == nullptr) return 0;
                store_location_ = *static_cast<const int*>(value);
                return 1;
            case kSslCredStoreName:
                if (value == nullptr) return 0;
                store_name_ = static_cast<const char*>(value);
                return 1;
            case kSslCredName:
                if (value == nullptr) return 0;
                name_ = static_cast<const char*>(value);
                return 1;
            default:
                return 0;
        }
    }

    SslPiSession* CreateSession(int* socket, SslRecvFn recv, SslSendFn send) override {
        if (socket == nullptr || recv == nullptr || send == nullptr) return nullptr;
        SSL* ssl;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (ctx_ == nullptr) return nullptr;
            ssl = SSL_new(ctx_);  // holds its own reference to the context
        }
        if (ssl == nullptr) return nullptr;
        // A handshake flight goes out as several records, each one send: with
        // Nagle's algorithm every flight after the first would wait for the
        // peer's delayed acknowledgement (some 40 ms per connection).
        int one = 1;
        (void)::setsockopt(*socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly off TCP
        return new (std::nothrow) OsslSession(ssl, server_, socket, recv, send, trace_);
    }

    void DestroySession(SslPiSession** session) override {
        if (session == nullptr || *session == nullptr) return;
        delete static_cast<OsslSession*>(*session);
        *session = nullptr;
    }

  private:
    // Builds a context from the files in force; the one in use stays on failure.
    int Load() {
        ERR_clear_error();
        SSL_CTX* ctx = server_ ? BuildServer() : BuildClient();
        if (ctx == nullptr) return 0;
        std::lock_guard<std::mutex> lock(mu_);
        SSL_CTX_free(ctx_);
        ctx_ = ctx;
        return 1;
    }

    static std::string Certs(const char* file) { return (qx::RootPath(kSslCertsFolder) / file).string(); }

    SSL_CTX* NewContext(const SSL_METHOD* method) {
        SSL_CTX* ctx = SSL_CTX_new(method);
        if (ctx == nullptr) return nullptr;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
        return ctx;
    }

    SSL_CTX* BuildServer() {
        if (store_name_ != "MY") {
            trace_("qxsslpi: server credentials need the store \"MY\", not \"" + store_name_ + "\"\n");
            return nullptr;
        }
        std::string cert = Certs(kSslServerCertFile), key = Certs(kSslServerKeyFile);
        struct stat st {};
        if (::stat(key.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            trace_("qxsslpi: " + key + " may be read by others than the service's user\n");
        SSL_CTX* ctx = NewContext(TLS_server_method());
        if (ctx == nullptr) return nullptr;
        static const unsigned char kSessionContext[] = "qxdirsrv";
        SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            trace_("qxsslpi: cannot load " + cert + " with " + key + " (" + name_ + "): " + TlsErrors() +
                   "\n");
            SSL_CTX_free(ctx);
            return nullptr;
        }
        return ctx;
    }

    SSL_CTX* BuildClient() {
        SSL_CTX* ctx = NewContext(TLS_client_method());
        if (ctx == nullptr) return nullptr;
        std::string ca = Certs(kSslRootCertFile);
        if (SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) == 1) {
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        } else {
            // Without an authority a client cannot tell a server from an impostor.
            trace_("qxsslpi: no authorities in " + ca + ": " + TlsErrors() + "\n");
            SSL_CTX_free(ctx);
            return nullptr;
        }
        return ctx;
    }

    bool server_;
    Tracer trace_;
    int store_location_ = 0;
    std::string store_name_ = "MY";
    std::string name_;
    std::mutex mu_;
    SSL_CTX* ctx_ = nullptr;  // guarded by mu_
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void* ptCreateInterface(const char* interface_name) {
    if (interface_name == nullptr) return nullptr;
    SslPiCredentials* creds = nullptr;
    if (std::strcmp(interface_name, kSslServerCredentials) == 0) {
        creds = new (std::nothrow) OsslCredentials(true);
    } else if (std::strcmp(interface_name, kSslClientCredentials) == 0) {
        creds = new (std::nothrow) OsslCredentials(false);
    }
    return creds;
}
