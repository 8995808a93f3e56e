// A private smbd for tests that need a real share: started by smbd_fixture.sh
// on a free loopback port with the share "backups" for the caller's account,
// told to the file layer through "SmbPort", stopped by the destructor.
// Tests skip when samba is missing or they do not run as root.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win/registry.h"
#include "tests/support/loopback_port.h"

namespace qx::backup::testing {

inline std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

class PrivateSmbd {
  public:
    // Why the tests cannot run here, or "" when they can.
    static std::string Unavailable() {
        if (system("command -v smbd >/dev/null && command -v smbpasswd >/dev/null") != 0)
            return "samba is not installed";
        if (geteuid() != 0) return "the private smbd needs root";
        return "";
    }
    // Starts smbd with its state in "dir", listening on "address"; false when it did not start.
    bool Start(const std::string& dir, const std::string& password,
               const std::string& address = "127.0.0.1") {
        dir_ = dir;
        port_ = qx::testing::FreeLoopbackPort();
        pid_ = std::atoi(Shell(std::string(QX_SOURCE_DIR) + "/backup/outside/testdata/smbd_fixture.sh " +
                               dir + " " + std::to_string(port_) + " " + password + " " + address)
                             .c_str());
        if (pid_ <= 0) return false;
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\KTRZ\\Network", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
            return false;
        DWORD port = static_cast<DWORD>(port_);
        const bool set =
            RegSetValueExW(key, u"SmbPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), 4) == 0;
        RegCloseKey(key);
        return set;
    }
    ~PrivateSmbd() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0 && kill(pid_, 0) == 0; ++i)
            usleep(100000);
        kill(pid_, SIGKILL);
    }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    // The folder the share "backups" serves.
    std::string share() const { return dir_ + "/share"; }
    static std::string User() { return Shell("id -un | tr -d '\\n'"); }

  private:
    std::string dir_;
    int port_ = 0;
    int pid_ = 0;
};

}  // namespace qx::backup::testing
