#include "backup/outside/bk_net_share.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// A private smbd on a loopback port with the share "backups".
class ShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (system("command -v smbd >/dev/null && command -v smbpasswd >/dev/null") != 0)
            GTEST_SKIP() << "samba is not installed";
        if (geteuid() != 0) GTEST_SKIP() << "the private smbd needs root";
        port_ = FreePort();
        dir_ = root_.path().string() + "/smb";
        const std::string pid =
            Shell(std::string(QX_SOURCE_DIR) + "/backup/outside/testdata/smbd_fixture.sh " + dir_ + " " +
                  std::to_string(port_) + " Right-Pw1");
        pid_ = std::atoi(pid.c_str());
        ASSERT_GT(pid_, 0) << "smbd did not start";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\KTRZ\\Network", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        DWORD port = static_cast<DWORD>(port_);
        ASSERT_EQ(RegSetValueExW(key, u"SmbPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), 4), 0);
        RegCloseKey(key);
        user_ = BKString(std::u16string_view(qx::text::FromUtf8(Shell("id -un | tr -d '\\n'"))));
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0 && kill(pid_, 0) == 0; ++i)
                usleep(100000);
            kill(pid_, SIGKILL);
        }
    }

    qx::testing::TempRoot root_;
    std::string dir_;
    int port_ = 0;
    int pid_ = 0;
    BKString user_;
};

TEST_F(ShareTest, ConnectsWritesThroughTheFileLayerAndDisconnects) {
    BKNetShare share;
    ASSERT_TRUE(share.Connect(BKString(u"\\\\127.0.0.1\\backups"), user_, BKString(u"Right-Pw1"), 2))
        << share.GetErrorText().ToUtf8();
    HANDLE f = CreateFileW(u"\\\\127.0.0.1\\BACKUPS\\written.dat", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(f, "twelve bytes", 12, &done, nullptr));
    EXPECT_EQ(done, 12u);
    CloseHandle(f);
    const std::string listing = Shell("smbclient -s " + dir_ + "/smb.conf -p " + std::to_string(port_) +
                                      " //127.0.0.1/backups -U " + user_.ToUtf8() + "%Right-Pw1 -c ls 2>&1");
    EXPECT_NE(listing.find("written.dat"), std::string::npos) << listing;
    EXPECT_NE(listing.find("12"), std::string::npos);
    EXPECT_TRUE(share.Disconnect());
    EXPECT_FALSE(share.IsConnected());
    EXPECT_EQ(CreateFileW(u"\\\\127.0.0.1\\backups\\after.dat", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
}

TEST_F(ShareTest, ARefusedAccountGetsTheConnectTextTheSystemTextAndTheHint) {
    BKNetShare share;
    EXPECT_FALSE(share.Connect(BKString(u"\\\\127.0.0.1\\backups"), user_, BKString(u"wrong"), 2));
    EXPECT_EQ(share.GetErrorCode(), 1014u);
    EXPECT_EQ(share.GetExtendedError(), 1326u);
    EXPECT_EQ(
        share.GetErrorText().ToUtf8(),
        "Can not establish a network connection to (\\\\127.0.0.1\\backups) network location (net error = "
        "1014, Win32 error = 1326). The user name or password is incorrect.Please verify that specified user "
        "credentials are defined correctly.");
    EXPECT_EQ(share.GetErrorText().ToUtf8().find("wrong"), std::string::npos);
    EXPECT_FALSE(share.Connect(BKString(u"\\\\127.0.0.1\\nosuchshare"), user_, BKString(u"Right-Pw1"), 2));
    EXPECT_EQ(share.GetExtendedError(), 67u);
}

TEST(NetShareTest, ATapeDeviceConnectsNothing) {
    BKNetShare share;
    EXPECT_FALSE(share.Connect(BKString(u"\\\\h\\s"), BKString(u"u"), BKString(u"p"), 1));
    EXPECT_EQ(share.GetErrorCode(), 1019u);
    EXPECT_TRUE(share.Disconnect());
}

}  // namespace
