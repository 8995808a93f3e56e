/*
 * Tests BKNetShare and the Win32-style file calls against a real SMB server, started for each test
 * on a loopback port. A test connects first, since the file calls reach the share's paths only
 * while the connection is open, and then checks the outcome from the server's side, in its folder
 * or through smbclient. Refused logins and tape devices cover the error codes and texts.
 */
#include "backup/outside/bk_net_share.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/outside/testdata/private_smbd.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

using qx::backup::testing::PrivateSmbd;
using qx::backup::testing::Shell;

// Writes straight into the server's folder, past the connection under test, so a test can set up
// files that the client did not make.
void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
// Reads from the server's folder, so it shows what really arrived there; a missing file gives an
// empty string.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A private smbd on a loopback port with the share "backups".
class ShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves SetUp at once and the test body does not run, so a machine that cannot
        // run smbd reports a skip and not a failure.
        if (std::string why = PrivateSmbd::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(smbd_.Start(root_.path().string() + "/smb", "Right-Pw1")) << "smbd did not start";
        dir_ = smbd_.dir();
        port_ = smbd_.port();
        user_ = BKString(std::u16string_view(qx::text::FromUtf8(PrivateSmbd::User())));
    }

    // Declared before smbd_ and therefore destroyed after it: the server's files lie in this
    // folder.
    qx::testing::TempRoot root_;
    PrivateSmbd smbd_;
    std::string dir_;
    int port_ = 0;
    BKString user_;
};

TEST_F(ShareTest, ConnectsWritesThroughTheFileLayerAndDisconnects) {
    BKNetShare share;
    ASSERT_TRUE(share.Connect(BKString(u"\\\\127.0.0.1\\backups"), user_, BKString(u"Right-Pw1"), 2))
        << share.GetErrorText().ToUtf8();
    // Connected as "backups" but opened as "BACKUPS": share names must match without regard to
    // case.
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
    // The same kind of path that worked above must now fail, which shows that Disconnect really
    // ends access and does not just clear the flag.
    EXPECT_EQ(CreateFileW(u"\\\\127.0.0.1\\backups\\after.dat", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
}

// The calls the disk device makes on a share: seek and size, flush, rename
// over an existing file, folder search, attributes, folder creation, free
// space, and delete-on-close.
TEST_F(ShareTest, TheFileCallsOfADiskDeviceWorkOnTheShare) {
    BKNetShare share;
    ASSERT_TRUE(share.Connect(BKString(u"\\\\127.0.0.1\\backups"), user_, BKString(u"Right-Pw1"), 2))
        << share.GetErrorText().ToUtf8();
    HANDLE f = CreateFileW(u"\\\\127.0.0.1\\backups\\a.tmp", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(f, "0123456789", 10, &done, nullptr));
    EXPECT_TRUE(FlushFileBuffers(f));
    // Starts at 7 so that the check below can tell a written 0 from an untouched variable.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(f, &high), 10u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(f, 4, nullptr, FILE_BEGIN), 4u);
    char got[4] = {};
    ASSERT_TRUE(ReadFile(f, got, 3, &done, nullptr));
    // Reading three bytes from offset 4 of "0123456789" gives "456" and leaves the position at 7.
    EXPECT_EQ(std::string(got, done), "456");
    // Two back from the end of ten bytes is 8. The next seek would go to 8 - 20 = -12, before the
    // start of the file, and must fail.
    EXPECT_EQ(SetFilePointer(f, -2, nullptr, FILE_END), 8u);
    EXPECT_EQ(SetFilePointer(f, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    CloseHandle(f);
    // Puts an older file at the target name, so the plain rename fails and the one with the
    // replace flag has something to replace.
    Spit(dir_ + "/share/a.bkp", "old");
    EXPECT_FALSE(MoveFileExW(u"\\\\127.0.0.1\\backups\\a.tmp", u"\\\\127.0.0.1\\backups\\a.bkp", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExW(u"\\\\127.0.0.1\\backups\\a.tmp", u"\\\\127.0.0.1\\backups\\a.bkp",
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        << GetLastError();
    EXPECT_EQ(Slurp(dir_ + "/share/a.bkp"), "0123456789");
    // Leaving the share for D: is refused even with the copy flag; the caller has to copy the file
    // itself.
    EXPECT_FALSE(MoveFileExW(u"\\\\127.0.0.1\\backups\\a.bkp", u"D:\\a.bkp", MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));

    EXPECT_TRUE(CreateDirectoryW(u"\\\\127.0.0.1\\backups\\sub", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"\\\\127.0.0.1\\backups\\sub", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    Spit(dir_ + "/share/B.BKP", "12345");
    Spit(dir_ + "/share/c.dat", "x");
    WIN32_FIND_DATAW e{};
    HANDLE find = FindFirstFileW(u"\\\\127.0.0.1\\backups\\*.bkp", &e);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<std::string> names;
    // FindFirstFileW has already filled in the first entry, so it is recorded before the next one
    // is asked for.
    do {
        names.push_back(qx::text::ToUtf8(std::u16string(e.cFileName)) + ":" + std::to_string(e.nFileSizeLow));
    } while (FindNextFileW(find, &e));
    // Read before FindClose, which could change the last error. This code tells a finished search
    // from a broken one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(find);
    // "B.BKP" matches "*.bkp" because case is ignored, while c.dat and the folder stay out. The
    // order is part of the check too.
    EXPECT_EQ(names, (std::vector<std::string>{"a.bkp:10", "B.BKP:5"}));
    EXPECT_EQ(FindFirstFileW(u"\\\\127.0.0.1\\backups\\*.none", &e), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The folder itself is absent here, which must give a different code from an existing folder
    // without a match, as above.
    EXPECT_EQ(FindFirstFileW(u"\\\\127.0.0.1\\backups\\absent\\*", &e), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // Compared for equality, so a folder on the share must carry no other attribute bit.
    EXPECT_EQ(GetFileAttributesW(u"\\\\127.0.0.1\\backups\\sub"),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(u"\\\\127.0.0.1\\backups\\c.dat") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(GetFileAttributesW(u"\\\\127.0.0.1\\backups\\absent"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ULONGLONG free = 0, total = 0;
    // The last argument is null: the caller may leave out a number it does not need.
    EXPECT_TRUE(GetDiskFreeSpaceExW(u"\\\\127.0.0.1\\backups\\", &free, &total, nullptr)) << GetLastError();
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);

    HANDLE probe = CreateFileW(u"\\\\127.0.0.1\\backups\\probe.dev", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(probe, INVALID_HANDLE_VALUE);
    // The file has to exist on the server while the handle is open; otherwise its absence after
    // CloseHandle would prove nothing.
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/share/probe.dev"));
    CloseHandle(probe);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/share/probe.dev"));
}

TEST_F(ShareTest, ARefusedAccountGetsTheConnectTextTheSystemTextAndTheHint) {
    BKNetShare share;
    EXPECT_FALSE(share.Connect(BKString(u"\\\\127.0.0.1\\backups"), user_, BKString(u"wrong"), 2));
    // 1014 is the library's own code for a failed connection, and 1326 the system's reason behind
    // it; the text shows both.
    EXPECT_EQ(share.GetErrorCode(), 1014u);
    EXPECT_EQ(share.GetExtendedError(), 1326u);
    EXPECT_EQ(
        share.GetErrorText().ToUtf8(),
        "Can not establish a network connection to (\\\\127.0.0.1\\backups) network location (net error = "
        "1014, Win32 error = 1326). The user name or password is incorrect.Please verify that specified user "
        "credentials are defined correctly.");
    // The password must not find its way into a message that may be shown or logged.
    EXPECT_EQ(share.GetErrorText().ToUtf8().find("wrong"), std::string::npos);
    // The same object is used again after a failure, so the new extended error must replace the
    // 1326 of the first call.
    EXPECT_FALSE(share.Connect(BKString(u"\\\\127.0.0.1\\nosuchshare"), user_, BKString(u"Right-Pw1"), 2));
    EXPECT_EQ(share.GetExtendedError(), 67u);
}

// Needs no server and so stands outside the fixture: it runs even where smbd is unavailable.
TEST(NetShareTest, ATapeDeviceConnectsNothing) {
    BKNetShare share;
    EXPECT_FALSE(share.Connect(BKString(u"\\\\h\\s"), BKString(u"u"), BKString(u"p"), 1));
    EXPECT_EQ(share.GetErrorCode(), 1019u);
    // Nothing was opened, so there is nothing to close and the call succeeds.
    EXPECT_TRUE(share.Disconnect());
}

}  // namespace
