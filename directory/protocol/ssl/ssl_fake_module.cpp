// See ssl_fake_module.h.
#include "directory/protocol/ssl/ssl_fake_module.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "directory/protocol/ssl/ssl_plugin.h"

namespace {

SslFakeControl g_control;

class FakeSession final : public SslPiSession {
  public:
    int Start(int) override {
        if (g_control.start_throws) throw std::runtime_error("start");
        return 1;
    }
    int Read(void* buffer, int length, int, int, int) override {
        g_control.last_read_length = length;
        if (g_control.read_throws) throw std::runtime_error("read");
        if (g_control.read_result > 0) {
            int n = g_control.read_result < length ? g_control.read_result : length;
            std::memset(buffer, 'x', static_cast<std::size_t>(n));
            return n;
        }
        if (g_control.read_result < 0) errno = EAGAIN;
        return g_control.read_result;
    }
    int Control() override { return 7; }
    int Write(const void*, int length, int) override { return length; }
    int SetOption(int, void*, int) override {
        ++g_control.set_options;
        return 1;
    }
    int GetOption(int option, void** value, int* length, int) override {
        if (option == kSslOptPending) {
            *value = nullptr;
            *length = 0;
            return 1;
        }
        *value = buffer_;
        *length = sizeof buffer_;
        return 1;
    }
    ~FakeSession() = default;

  private:
    char buffer_[16] = {};
};

class FakeCredentials final : public SslPiCredentials {
  public:
    FakeCredentials() { ++g_control.created; }
    ~FakeCredentials() override { ++g_control.deleted; }
    int Initialize() override {
        ++g_control.initialized;
        return g_control.init_fails ? 0 : 1;
    }
    int Reinitialize() override {
        ++g_control.reinitialized;
        return g_control.reinit_fails ? 0 : 1;
    }
    int SetOption(int, const void*, int) override { return 1; }
    SslPiSession* CreateSession(int*, SslRecvFn, SslSendFn) override {
        if (g_control.no_session) return nullptr;
        ++g_control.sessions;
        return new FakeSession;
    }
    void DestroySession(SslPiSession** session) override {
        if (*session == nullptr) return;
        delete static_cast<FakeSession*>(*session);
        *session = nullptr;
        --g_control.sessions;
    }
};

class FakeCertifMgr final : public SslCertifMgr {
  public:
    int* changed = nullptr;
    int Run() override {
        ++g_control.certif_runs;
        if (changed != nullptr) *changed = g_control.certif_changed;
        return g_control.certif_result;
    }
};
FakeCertifMgr g_manager;

}  // namespace

extern "C" __attribute__((visibility("default"))) SslFakeControl* qxssl_fake_control() {
    return &g_control;
}

extern "C" __attribute__((visibility("default"))) void* ptCreateInterface(const char* name) {
    if (std::strcmp(name, kSslServerCredentials) != 0 && std::strcmp(name, kSslClientCredentials) != 0)
        return nullptr;
    return static_cast<SslPiCredentials*>(new FakeCredentials);
}

extern "C" __attribute__((visibility("default"))) SslCertifMgr* ptheCertifMgr(const SslIdentity*,
                                                                              int* changed) {
    g_manager.changed = changed;
    return &g_manager;
}
