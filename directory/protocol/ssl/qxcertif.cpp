// The certificate manager libqxcertif.so: checks a certificate identity's files
// under etc/certs/ of the root and tells whether they changed since its
// previous run in this process (a digest of their contents, so a file replaced
// with the same bytes is no change, and a rewrite within the same second is).
//
// Store "MY" needs its certificate and key; store "ROOT" its authority file,
// when there is one. Files are read up to a limit; larger ones are refused.
//
// Thread-safety: the layer runs the manager under its locks; a mutex of its own
// guards the memory of earlier runs anyway. Exports: ptheCertifMgr only.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "directory/protocol/ssl/ssl_plugin.h"
#include "platform/base/root.h"

namespace {

// Named limit: no certificate or key file of ours comes near it.
constexpr std::size_t kMaxCertFileBytes = 1u << 20;

enum class FileState { kMissing, kTooLarge, kRead };

// Appends "path"'s contents to the digest.
FileState Digest(EVP_MD_CTX* md, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return FileState::kMissing;
    char buf[4096];
    std::size_t total = 0;
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        total += static_cast<std::size_t>(in.gcount());
        if (total > kMaxCertFileBytes) return FileState::kTooLarge;
        EVP_DigestUpdate(md, buf, static_cast<std::size_t>(in.gcount()));
    }
    EVP_DigestUpdate(md, path.data(), path.size());  // which file it was, too
    return FileState::kRead;
}

class FileCertifMgr final : public SslCertifMgr {
  public:
    void Set(const SslIdentity* identity, int* changed) {
        identity_ = identity;
        changed_ = changed;
    }

    int Run() override {
        std::lock_guard<std::mutex> lock(mu_);
        if (changed_ != nullptr) *changed_ = 0;
        if (identity_ == nullptr || identity_->store_name == nullptr) return -1;
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(md);
            return -1;
        }
        std::string store = identity_->store_name;
        int rc = 0;
        auto path = [](const char* file) { return (qx::RootPath(kSslCertsFolder) / file).string(); };
        if (store == "MY") {
            for (const char* file : {kSslServerCertFile, kSslServerKeyFile}) {
                if (Digest(md, path(file)) != FileState::kRead) rc = 1;
            }
        }
        // The authority's file is optional: a server certificate may come from
        // an authority that the clients know and this host does not keep.
        if (Digest(md, path(kSslRootCertFile)) == FileState::kTooLarge) rc = 1;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digest_len = 0;
        EVP_DigestFinal_ex(md, digest, &digest_len);
        EVP_MD_CTX_free(md);
        if (rc != 0) return rc;

        std::string key = store + "/" + (identity_->subject != nullptr ? identity_->subject : "");
        std::string now(reinterpret_cast<const char*>(digest), digest_len);
        auto it = last_.find(key);
        if (it != last_.end() && it->second != now && changed_ != nullptr) *changed_ = 1;
        last_[key] = now;
        return 0;
    }

  private:
    std::mutex mu_;
    const SslIdentity* identity_ = nullptr;
    int* changed_ = nullptr;
    std::map<std::string, std::string> last_;  // digest per store and subject, guarded by mu_
};

FileCertifMgr g_manager;

}  // namespace

extern "C" __attribute__((visibility("default"))) SslCertifMgr* ptheCertifMgr(const SslIdentity* identity,
                                                                              int* changed) {
    g_manager.Set(identity, changed);
    return &g_manager;
}
