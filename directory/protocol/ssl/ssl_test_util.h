// Shared pieces of the SSL tests: a layer that is fully stopped after each
// test, fixed host facts, and the library folder of the build.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "directory/protocol/ssl/ssl_layer.h"
#include "directory/protocol/ssl/ssl_setup.h"

namespace qx::ssltest {

inline bool TestHost(SslHostInfo* info) {
    info->host_name = "testhost";
    info->official_name = "testhost.example";
    info->address_text = "127.0.0.1";
    return true;
}

inline bool UnknownHost(SslHostInfo* info) {
    info->host_name = "testhost";
    return false;
}

inline void UseBuildLibraries() {
    ::setenv("QX_LIB_DIR", QX_BINARY_DIR "/lib", 1);
}

// Stops every start the test left behind and restores the defaults.
inline void StopLayer() {
    for (int i = 0; i < 16 && QXSSLIsStarted(); ++i) ssl_shutdown();
    ssl_set_lock_callbacks(nullptr, nullptr);
    ssl_set_host_resolver(nullptr);
    QXSSLSetLibraryNames("qxsslpi", "qxcertif");
}

}  // namespace qx::ssltest

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qx::ssltest {

// Runs a shell command quietly; true when it exits 0.
inline bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A test authority and server certificates it issues, made with the openssl
// command line in "dir" (the authority's key stays there, outside etc/certs).
class TestCa {
  public:
    explicit TestCa(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        ok_ = Run(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=QxTestCA"
            " -keyout " +
            (dir_ / "ca.key").string() + " -out " + (dir_ / "ca.crt").string());
        std::ofstream(dir_ / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    }
    bool ok() const { return ok_; }
    std::filesystem::path ca_cert() const { return dir_ / "ca.crt"; }

    // Writes server.crt and server.key with "serial" into "certs" (mode 0600 key).
    bool IssueServer(const std::filesystem::path& certs, int serial) const {
        std::filesystem::create_directories(certs);
        std::string key = (dir_ / "s.key").string(), csr = (dir_ / "s.csr").string(),
                    crt = (dir_ / "s.crt").string();
        if (!Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
                 "-keyout " +
                 key + " -out " + csr))
            return false;
        if (!Run("openssl x509 -req -in " + csr + " -CA " + ca_cert().string() + " -CAkey " +
                 (dir_ / "ca.key").string() + " -set_serial " + std::to_string(serial) +
                 " -days 2 -extfile " + (dir_ / "ext.cnf").string() + " -out " + crt))
            return false;
        std::error_code ec;
        std::filesystem::copy_file(crt, certs / "server.crt",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return false;
        std::filesystem::copy_file(key, certs / "server.key",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return false;
        std::filesystem::permissions(
            certs / "server.key", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::copy_file(ca_cert(), certs / "ca.crt",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        return !ec;
    }

  private:
    std::filesystem::path dir_;
    bool ok_ = false;
};

// A TLS client on one end of a socket pair, verifying against "ca".
class TestClient {
  public:
    TestClient(int fd, const std::filesystem::path& ca) : fd_(fd) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
    }
    ~TestClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connect() { return SSL_connect(ssl_) == 1; }
    bool Send(const std::string& bytes) {
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    // Reads exactly "n" octets (or fewer when the session ends).
    std::string Receive(std::size_t n) {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            int r = SSL_read(ssl_, out.data() + got, static_cast<int>(n - got));
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    }
    void Close() { SSL_shutdown(ssl_); }
    // Serial number of the server's certificate; -1 when none.
    long PeerSerial() const {
        X509* cert = SSL_get1_peer_certificate(ssl_);
        if (cert == nullptr) return -1;
        long serial = ASN1_INTEGER_get(X509_get_serialNumber(cert));
        X509_free(cert);
        return serial;
    }
    long VerifyResult() const { return SSL_get_verify_result(ssl_); }

  private:
    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

}  // namespace qx::ssltest
